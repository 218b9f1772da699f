// The bulletins: the screens the sysop lists in his bulletin file, each
// with a title, numbered in the order of the file.
#ifndef BBS_LOBBY_BULLETINS_H
#define BBS_LOBBY_BULLETINS_H

#include <string>
#include <vector>

struct bulletin {
    std::string screen;  // a screen of the screens folder
    std::string title;
};

// The bulletin file's lines are "SCREEN Title of the bulletin"; blank lines
// and lines that begin with '#' are skipped. Each refused line goes to
// `faults` as "LINE: why".
std::vector<bulletin> parse_bulletins(const std::string &text, std::vector<std::string> &faults);

#endif
