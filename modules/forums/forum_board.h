// What the caller's dialogue and the operator's commands share: the areas
// of FORUMS.CFG, the board's clock in seconds, and bringing posts in from
// JSON Lines.
#ifndef BBS_FORUM_BOARD_H
#define BBS_FORUM_BOARD_H

#include <cstdint>
#include <string>
#include <vector>

#include "forum_config.h"
#include "forum_store.h"

std::vector<forum_area> &forum_areas();
// The area named `name` (case ignored); null when there is none.
const forum_area *find_area(const std::string &name);
// Seconds since 1980 on the board's clock (today() and now()).
int64_t board_seconds();
// "2026-12-11 12:00" for a time of board_seconds().
std::string board_time_text(int64_t seconds);

// Stores each line of `lines` (JSON Lines) as a new post, in `area` when it
// is not empty, else in the area each line names; replies keep to their
// threads among the posts brought in. The number stored; the faults, one per
// refused line as "line N: why", in `faults`.
int import_posts(const std::string &lines, const std::string &area, std::vector<std::string> &faults);

// The operator's command "forums".
int forum_operator_command(int argc, char **argv, const char *in);

#endif
