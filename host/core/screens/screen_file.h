// An art screen as the sysop drew it: a file of the screens folder in one of
// three forms (NAME.ANS: CP437 with ANSI, NAME.UTF8.ANS: UTF-8 with ANSI,
// NAME.ASC: plain), its SAUCE record read for the width and never shown,
// and the text a caller's terminal gets of it. Nothing here knows a line.
#ifndef BBS_SCREEN_FILE_H
#define BBS_SCREEN_FILE_H

#include <string>
#include <string_view>
#include <vector>

namespace bbs {

enum class ScreenForm { utf8_ansi, cp437_ansi, plain };

struct ScreenText {
    std::string text;    // as read, the SAUCE record and what follows the end-of-file byte taken off
    int sauce_width = 0; // the width the SAUCE record gives; 0: none
    ScreenForm form = ScreenForm::plain;
};

// Takes the end-of-file byte and what follows it (a SAUCE record and its
// comments) off `bytes`; the width a character or binary-text SAUCE record
// gives, 0 when there is none.
int strip_sauce(std::string &bytes);

// The file of each form of screen `name` in `folder`, case ignored; empty
// for a form that is not there.
std::string screen_file_path(const std::string &folder, const std::string &name, ScreenForm form);

// Which forms a terminal takes, best first: an ANSI terminal the ANSI forms
// (UTF-8 art first for a UTF-8 terminal, CP437 art first for a CP437 one),
// then the plain one; a terminal without ANSI the plain one, then the ANSI
// forms shown without their escapes.
std::vector<ScreenForm> forms_for(bool ansi, bool utf8_terminal);

// The screen as UTF-8 text for a terminal: CP437 converted, line ends made
// LF, a cursor-forward made blanks when the terminal has no ANSI (the other
// escape sequences are then taken out by the output filter).
std::string screen_as_text(const ScreenText &screen, bool ansi);

// The widest line of a screen as a terminal shows it: escape sequences take
// no column, a cursor-forward its count.
size_t screen_columns_used(const ScreenText &screen);

}  // namespace bbs

#endif
