// The Clock's option and message numbers in krvclock.mcv.
#ifndef BBS_CLOCK_H
#define BBS_CLOCK_H

#include "host.h"

#include <cstddef>

// Options, read once at start-up.
constexpr int CLOCK_KEY = 2;           // text: who may set the time and sees the log-on notice
constexpr int CLOCK_COMMAND = 4;       // text: the command word

// Text options that name a class or a key of CLASSES.CFG.
constexpr option_name_declaration CLOCK_NAMED_OPTIONS[] = {
    {CLOCK_KEY, OPTION_NAMES_KEY},
};

// Messages.
constexpr int CLOCK_LOGON_NOTICE = 6;  // the version, the command word
constexpr int CLOCK_NO_ACCESS = 7;     // none
constexpr int CLOCK_USAGE = 8;         // the command word
constexpr int CLOCK_BAD_TIME = 9;      // the time as typed
constexpr int CLOCK_TIME_SET = 10;     // the time as typed
constexpr int CLOCK_NOT_SET = 11;      // the time as typed: the machine's clock refused it

// The arguments of each message it shows, in order: d an int, l a long,
// s a text (messages.h). Every call is checked against this table.
constexpr message_declaration CLOCK_MESSAGES[] = {
    {CLOCK_LOGON_NOTICE,  "ss"},
    {CLOCK_NO_ACCESS,     ""},
    {CLOCK_USAGE,         "s"},
    {CLOCK_BAD_TIME,      "s"},
    {CLOCK_TIME_SET,      "s"},
    {CLOCK_NOT_SET,       "s"},
};

// The longest time text handed to dctime ("HH:MM:SS" and one more).
constexpr size_t CLOCK_TIME_TEXT_MAX = 9;

#endif
