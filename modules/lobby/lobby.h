// The Lobby's option and message numbers in KRVLOBBY.MCV, and where a
// caller stands in it.
#ifndef BBS_LOBBY_H
#define BBS_LOBBY_H

#include "host.h"

// Options, read once at start-up.
constexpr int LOBBY_STORE_FILE = 2;          // text: the SQLite file of calls, lines and choices
constexpr int LOBBY_BULLETIN_FILE = 3;       // text: the list of bulletins
constexpr int LOBBY_LAST_CALLERS = 4;        // number: callers the list of last callers shows
constexpr int LOBBY_ONELINER_COLUMNS = 5;    // number: the widest one-liner
constexpr int LOBBY_ONELINERS_PER_DAY = 6;   // number: one-liners a caller may write in a day
constexpr int LOBBY_WALL_LINES = 7;          // number: one-liners the wall shows
constexpr int LOBBY_HIDE_KEY = 8;            // text: the key that lets a caller leave last callers

// Messages.
constexpr int LOBBY_MENU = 10;
constexpr int LOBBY_HELP = 11;
constexpr int LOBBY_NEW_BULLETINS = 12;      // count
constexpr int LOBBY_NEW_BULLETIN = 13;
constexpr int LOBBY_BULLETIN_HEAD = 14;
constexpr int LOBBY_BULLETIN_ROW = 15;       // number, title, " (new)" or ""
constexpr int LOBBY_NO_BULLETINS = 16;
constexpr int LOBBY_WHICH_BULLETIN = 17;
constexpr int LOBBY_NO_SUCH_BULLETIN = 18;   // what was typed
constexpr int LOBBY_CALLERS_HEAD = 19;
constexpr int LOBBY_CALLER_ROW = 20;         // user-ID, way in, date, time
constexpr int LOBBY_NO_CALLERS = 21;
constexpr int LOBBY_WALL_HEAD = 22;
constexpr int LOBBY_WALL_ROW = 23;           // date, user-ID, text
constexpr int LOBBY_WALL_EMPTY = 24;
constexpr int LOBBY_WRITE_PROMPT = 25;       // columns
constexpr int LOBBY_TOO_LONG = 26;           // columns taken, columns allowed
constexpr int LOBBY_DAY_LIMIT = 27;          // limit
constexpr int LOBBY_SAVED = 28;
constexpr int LOBBY_NOT_SAVED = 29;
constexpr int LOBBY_USERS_PROMPT = 30;
constexpr int LOBBY_USERS_HEAD = 31;
constexpr int LOBBY_USER_ROW = 32;           // user-ID, class, last call
constexpr int LOBBY_NO_USERS = 33;           // what was looked for
constexpr int LOBBY_MORE = 34;
constexpr int LOBBY_PRIVACY = 35;            // "shown"/"hidden" in the user list, in last callers
constexpr int LOBBY_PRIVACY_PROMPT = 36;
constexpr int LOBBY_PRIVACY_PROMPT_KEY = 37; // the same for a caller who may leave last callers
constexpr int LOBBY_KEY_NEEDED = 38;
constexpr int LOBBY_EMPTY_LINE = 39;

constexpr message_declaration LOBBY_MESSAGES[] = {
    {LOBBY_MENU, ""},              {LOBBY_HELP, ""},           {LOBBY_NEW_BULLETINS, "l"},
    {LOBBY_NEW_BULLETIN, ""},      {LOBBY_BULLETIN_HEAD, ""},  {LOBBY_BULLETIN_ROW, "dss"},
    {LOBBY_NO_BULLETINS, ""},      {LOBBY_WHICH_BULLETIN, ""}, {LOBBY_NO_SUCH_BULLETIN, "s"},
    {LOBBY_CALLERS_HEAD, ""},      {LOBBY_CALLER_ROW, "ssss"}, {LOBBY_NO_CALLERS, ""},
    {LOBBY_WALL_HEAD, ""},         {LOBBY_WALL_ROW, "sss"},    {LOBBY_WALL_EMPTY, ""},
    {LOBBY_WRITE_PROMPT, "d"},     {LOBBY_TOO_LONG, "dd"},     {LOBBY_DAY_LIMIT, "d"},
    {LOBBY_SAVED, ""},             {LOBBY_NOT_SAVED, ""},      {LOBBY_USERS_PROMPT, ""},
    {LOBBY_USERS_HEAD, ""},        {LOBBY_USER_ROW, "sss"},    {LOBBY_NO_USERS, "s"},
    {LOBBY_MORE, ""},              {LOBBY_PRIVACY, "ss"},      {LOBBY_PRIVACY_PROMPT, ""},
    {LOBBY_PRIVACY_PROMPT_KEY, ""}, {LOBBY_KEY_NEEDED, ""},    {LOBBY_EMPTY_LINE, ""},
};

constexpr option_name_declaration LOBBY_OPTION_NAMES[] = {{LOBBY_HIDE_KEY, OPTION_NAMES_KEY}};

// module_substate values.
constexpr int LOBBY_ENTERING = 0;
constexpr int LOBBY_AT_MENU = 1;
constexpr int LOBBY_PICK_BULLETIN = 2;
constexpr int LOBBY_WRITING = 3;
constexpr int LOBBY_USERS_FOR = 4;
constexpr int LOBBY_PAGING = 5;
constexpr int LOBBY_PRIVACY_CHOICE = 6;

#endif
