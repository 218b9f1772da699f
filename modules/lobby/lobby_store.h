// The Lobby's SQLite file: the calls for the list of last callers, each
// caller's last call and his choices of what to be left out of, and the
// one-liners' wall.
#ifndef BBS_LOBBY_STORE_H
#define BBS_LOBBY_STORE_H

#include <cstdint>
#include <string>
#include <vector>

// Lists a caller may ask to be left out of.
enum class listing { user_list = 1, last_callers = 2 };

struct lobby_call {
    std::string user, way;
    uint16_t date = 0, time = 0;  // packed, as today() and now() give them
};

struct oneliner {
    int64_t id = 0;
    std::string user, text;
    uint16_t date = 0;
};

bool lobby_open(const std::string &path, std::string &why);
void lobby_close();

// Writing (lobby_store.cpp). Each is whole or not at all; false when not.
// A call for the list, which keeps only the `keep` latest.
bool record_call(const lobby_call &call, int keep);
// When the caller last called, in seconds since 1980 on the board's clock.
bool set_last_seen(const std::string &user, int64_t at);
// Leaving last callers takes his calls already listed off it too.
bool set_left_out(const std::string &user, listing list, bool left_out);
// The new line's id; 0 when it was not stored.
int64_t add_oneliner(const oneliner &line);
bool delete_oneliner(int64_t id);
// Everything kept of a caller whose account is deleted.
void forget_caller(const std::string &user);

// Reading (lobby_queries.cpp).
// -1 when he has not called since the Lobby began keeping calls.
int64_t last_seen(const std::string &user);
// The latest `count` calls, the newest first.
std::vector<lobby_call> latest_calls(int count);
bool left_out(const std::string &user, listing list);
// The user-IDs left out of `list`, in upper case.
std::vector<std::string> left_out_of(listing list);
int oneliners_by_on(const std::string &user, uint16_t date);
// The latest `count` one-liners, the oldest of them first.
std::vector<oneliner> latest_oneliners(int count);
bool find_oneliner(int64_t id, oneliner &out);

#endif
