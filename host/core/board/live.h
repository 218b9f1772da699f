// The board's own log-offs (a kick, the clean-up, a shutdown) and what it
// remembers of them; its console; the warnings before the clean-up.
#ifndef BBS_LIVE_H
#define BBS_LIVE_H

#include <string>

namespace bbs {

struct Line;

void console_line(const std::string &text);
void init_board_logoffs();
void register_host_pseudo_keys();
void note_call_ended(const Line &line);
// Marks a line for the board to log off, for `reason` (on the console),
// after telling the caller `told`.
void end_by_board(int line, const std::string &reason, const std::string &told);
void warn_of_cleanup(bool due_today);
// A new start: no warning given yet of any day's clean-up.
void forget_cleanup_warnings();

}  // namespace bbs

#endif
