// What the Lobby's dialogue files share: its settings, its bulletins, the
// board's clock, and the steps each file offers the others.
#ifndef BBS_LOBBY_PARTS_H
#define BBS_LOBBY_PARTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "lobby_bulletins.h"

struct lobby_settings {
    int last_callers = 20;
    int oneliner_columns = 70;
    int oneliners_per_day = 3;
    int wall_lines = 10;
    std::string hide_key;
};
lobby_settings &settings();
std::vector<bulletin> &bulletins();

// Seconds since 1980 on the board's clock (today() and now()), the scale of
// screen_changed().
int64_t board_seconds();
// A packed date and time as callers are shown them: the board's DATE_FORMAT
// and HH:MM.
std::string shown_date(uint16_t date);
std::string shown_time(uint16_t time);
std::string current_user();
message_block *lobby_block();
// When the caller on line `chan` called before this call; -1: never.
int64_t &call_before(int chan);
void show_menu();

// A list a screen at a time (lobby_pages.cpp): `head` once, then as many
// rows as the caller's screen holds, a "more" prompt between the pages;
// `then` after the last (the menu when it is empty). Each row shows one row
// of text.
void show_rows(std::function<void()> head, std::vector<std::function<void()>> rows,
               std::function<void()> then = nullptr);
// At the "more" prompt: `c` 0 for Enter (the next page), 'Q' to stop.
void more_rows(int c);
void forget_rows(int chan);

// The lists (lobby_lists.cpp).
void show_last_callers();
void show_wall();
void list_users(const std::string &part);

// The bulletins on a caller's screen (lobby_reading.cpp).
void list_bulletins();
void pick_bulletin(const std::string &typed);
// Bulletins changed after `since` (seconds of board_seconds()).
long new_bulletins(int64_t since);

// Writing on the wall (lobby_wall.cpp); the caller's choices of the lists
// he is in (lobby_privacy.cpp).
void ask_oneliner();
void write_oneliner(const std::string &typed);
void show_privacy();
void privacy_choice(int c);

// The operator's command "lobby" (lobby_operator.cpp).
int lobby_operator_command(int argc, char **argv, const char *in);

#endif
