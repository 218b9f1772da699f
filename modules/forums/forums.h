// The Forums module's option and message numbers in KRVFORUM.MCV.
#ifndef BBS_FORUMS_H
#define BBS_FORUMS_H

#include "host.h"

// Options, read once at start-up.
constexpr int FORUM_CONFIG_FILE = 2;       // text: the areas' file
constexpr int FORUM_STORE_FILE = 3;        // text: the posts' SQLite file
constexpr int FORUM_POSTS_PER_MINUTE = 4;  // number: posts a caller may make in a minute (0: no limit)
constexpr int FORUM_POSTS_PER_DAY = 5;     // number: and in a day
constexpr int FORUM_DELETE_MINUTES = 6;    // number: how long an author may delete his post
constexpr int FORUM_SEARCH_RESULTS = 7;    // number: posts a search lists at most
constexpr int FORUM_SEED_FILE = 8;         // text: posts a new store starts with (JSON Lines)

// Messages.
constexpr int FORUM_MENU = 10;
constexpr int FORUM_HELP = 11;
constexpr int FORUM_LIST_HEAD = 12;
constexpr int FORUM_LIST_ROW = 13;         // number, name, new, total, description
constexpr int FORUM_NO_AREAS = 14;
constexpr int FORUM_WHICH_AREA = 15;
constexpr int FORUM_NO_SUCH_AREA = 16;     // what was typed
constexpr int FORUM_POST_HEAD = 17;        // id, area, author, date, subject
constexpr int FORUM_MORE = 18;
constexpr int FORUM_MORE_MODERATOR = 19;
constexpr int FORUM_END_OF_AREA = 20;      // area
constexpr int FORUM_NO_NEW = 21;
constexpr int FORUM_NO_WRITE = 22;         // area
constexpr int FORUM_TOO_MANY_MINUTE = 23;  // limit
constexpr int FORUM_TOO_MANY_DAY = 24;     // limit
constexpr int FORUM_SAVED = 25;            // id, area
constexpr int FORUM_NOT_SAVED = 26;
constexpr int FORUM_TOO_SHORT = 27;        // length, area, minimum
constexpr int FORUM_LOCKED = 28;
constexpr int FORUM_SEARCH_PROMPT = 29;
constexpr int FORUM_SEARCH_ROW = 30;       // number, id, area, author, subject
constexpr int FORUM_SEARCH_NONE = 31;      // words
constexpr int FORUM_SEARCH_PICK = 32;
constexpr int FORUM_MARKED = 33;
constexpr int FORUM_DELETED = 34;          // id
constexpr int FORUM_NOT_YOURS = 35;        // minutes
constexpr int FORUM_MOVED = 36;            // id, area
constexpr int FORUM_LOCK_DONE = 37;        // "locked" or "unlocked"
constexpr int FORUM_NEW_AT_LOGON = 38;     // count
constexpr int FORUM_MAIL_SENT = 39;        // user-ID
constexpr int FORUM_NEW_IN_AREA = 40;      // area, count
constexpr int FORUM_MODERATORS_ONLY = 41;
constexpr int FORUM_END_OF_THREAD = 42;
constexpr int FORUM_MAIL_NOT_SENT = 43;

constexpr message_declaration FORUM_MESSAGES[] = {
    {FORUM_MENU, ""},          {FORUM_HELP, ""},           {FORUM_LIST_HEAD, ""},
    {FORUM_LIST_ROW, "dslls"}, {FORUM_NO_AREAS, ""},       {FORUM_WHICH_AREA, ""},
    {FORUM_NO_SUCH_AREA, "s"}, {FORUM_POST_HEAD, "lssss"}, {FORUM_MORE, ""},
    {FORUM_MORE_MODERATOR, ""}, {FORUM_END_OF_AREA, "s"},  {FORUM_NO_NEW, ""},
    {FORUM_NO_WRITE, "s"},     {FORUM_TOO_MANY_MINUTE, "d"}, {FORUM_TOO_MANY_DAY, "d"},
    {FORUM_SAVED, "ls"},       {FORUM_NOT_SAVED, ""},      {FORUM_TOO_SHORT, "dsd"},
    {FORUM_LOCKED, ""},        {FORUM_SEARCH_PROMPT, ""},  {FORUM_SEARCH_ROW, "dlsss"},
    {FORUM_SEARCH_NONE, "s"},  {FORUM_SEARCH_PICK, ""},    {FORUM_MARKED, ""},
    {FORUM_DELETED, "l"},      {FORUM_NOT_YOURS, "d"},     {FORUM_MOVED, "ls"},
    {FORUM_LOCK_DONE, "s"},    {FORUM_NEW_AT_LOGON, "l"},  {FORUM_MAIL_SENT, "s"},
    {FORUM_NEW_IN_AREA, "sl"}, {FORUM_MODERATORS_ONLY, ""}, {FORUM_END_OF_THREAD, ""},
    {FORUM_MAIL_NOT_SENT, ""},
};

// module_substate values.
constexpr int FORUM_ENTERING = 0;
constexpr int FORUM_AT_MENU = 1;
constexpr int FORUM_PICK_READ = 2;
constexpr int FORUM_PICK_POST = 3;
constexpr int FORUM_READING = 4;
constexpr int FORUM_SEARCH_WORDS = 5;
constexpr int FORUM_SEARCH_CHOICE = 6;
constexpr int FORUM_PICK_MOVE = 7;

constexpr int FORUM_TOPIC_SIZE = 51;

#endif
