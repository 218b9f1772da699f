// Callers meeting each other: a page from one caller to another
// (page_command.cpp) and the chat room (chat_room.cpp). Nothing here is seen outside
// the core, except what core.h declares for the operator.
#ifndef BBS_MEET_H
#define BBS_MEET_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/token_bucket.h"

namespace bbs {

// What the host keeps of a call for its meeting places (a part of the
// line's Call: a new call on the line starts afresh).
struct CallerMeet {
    TokenBucket pages;               // pages sent (PAGES_PER_MINUTE)
    TokenBucket pages_received;      // pages shown to him (PAGES_RECEIVED_PER_MINUTE), from everyone
    TokenBucket room_lines;          // lines said in the room (ROOM_FLOOD_LINES)
    bool in_room = false;
    bool busy_set_by_editor = false;
};
CallerMeet &meet_of(int n);

// The host's own global commands (PAGE), tried after every plug-in's. True
// when the line was one of them.
bool host_global_command(int n, std::string_view text);

// The host's global commands and what each does, one line each, for a help
// listing: {"PAGE name message", "..."}.
std::vector<std::pair<std::string, std::string>> host_command_help();

// Whether the caller of line n takes pages (PAGE ON / PAGE OFF, kept with
// his account).
bool takes_pages(int n);

// A name typed after a command word: one word, or several in double quotes
// for a user-ID with blanks. `rest` is left at what follows it, blanks
// skipped. Empty when nothing is there.
std::string take_name(std::string_view &rest);

// Looks `name` up among the callers signed on, as the plug-ins look up a
// user they are given: the whole user-ID, or the leading part of exactly
// one. The line found, or -1 with `answer` set to what to tell the caller.
int find_caller(const std::string &name, std::string &answer);

// The chat room (chat_room.cpp). Entering it from the menu; a line typed there;
// a caller leaving it because his call ends (hung up, kicked, the board
// closing), with `why` for the others and the audit trail.
void enter_room(int n);
void room_input(int n, std::string_view text);
void leave_room_at_hang_up(int n, const std::string &why);
bool in_room(int n);

// The host sets the busy bit of a caller in the line editor (and clears
// what it set once he leaves it), so that a page finds him busy and the
// Busy Notifier can wait for him. Brought up to date after each input.
void follow_editor_busy(int n);

}  // namespace bbs

#endif
