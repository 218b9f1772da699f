// The sysop's screens on a caller's screen: the welcome before the log-on
// prompt, the one after log-on, the menu's head, the goodbye and the ones
// menu choices name, each in the form the caller's terminal takes best, with
// a few codes filled in, laid out as drawn (never wrapped) and shown a
// screen at a time when longer than his.
#ifndef BBS_SCREENS_H
#define BBS_SCREENS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "screens/screen_file.h"

namespace bbs {

struct Line;

// The screens folder of the BBS directory.
std::string screens_folder();

// Screen `name` in the best form for the line's terminal; false when the
// name is empty or no form of it is there.
bool load_screen(const Line &line, const std::string &name, ScreenText &out);

// The codes a screen may hold, filled for the line: @USER@ (his user-ID),
// @LASTCALL@ (his last call before this one), @BOARD@, @SYSOP@ and
// @CALLERS@ (the callers signed up).
std::string fill_screen_codes(std::string_view text, const Line &line);

// Shows screen `name` to line n and then runs `then` (at once when there
// is no such screen, after the last page when there is). True when shown.
bool show_screen(int n, const std::string &name, std::function<void(int line)> then);

// The screen ENTRY_SCREENS names for a menu choice; empty: none.
std::string entry_screen(std::string_view choice);
// The CHOICE=SCREEN pairs of ENTRY_SCREENS; the pieces that are no such
// pair go to `faults`.
std::vector<std::pair<std::string, std::string>> entry_screen_pairs(const std::string &setting,
                                                                     std::vector<std::string> *faults);

// The accounts of the board, in user-ID order.
std::vector<account_record> all_accounts();

}  // namespace bbs

#endif
