// File Areas (KRVFILES): message numbers and options in krvfiles.mcv, the
// dialogue's states and the record each caller keeps in krvfiles.dat.
#ifndef KRVFILES_FILE_AREAS_H
#define KRVFILES_FILE_AREAS_H

#include <cstdint>

#include "host.h"

// Options.
constexpr int FA_SZ_PROGRAM = 1;          // text: the ZMODEM sender
constexpr int FA_RZ_PROGRAM = 2;          // text: the ZMODEM receiver
constexpr int FA_UPLOAD_FILE_KB = 3;      // long: largest upload, kB
constexpr int FA_UPLOAD_DAY_KB = 4;       // long: uploads a caller may send a day, kB
constexpr int FA_TRANSFERS_PER_HOUR = 5;  // number: downloads and uploads a caller may start an hour
constexpr int FA_UPLOAD_CREDITS = 6;      // long: credits an uploader gets for each file accepted
constexpr int FA_MIN_FREE_MB = 7;         // number: free disk space an upload must leave, MB

// Messages.
constexpr int FA_NO_AREAS = 10;
constexpr int FA_AREA_LINE = 11;          // number, name, description
constexpr int FA_ASK_AREA = 12;
constexpr int FA_NO_SUCH_AREA = 13;
constexpr int FA_AREA_MENU = 14;          // name, description
constexpr int FA_COMMAND_PROMPT = 15;
constexpr int FA_LIST_HEADER = 16;        // name, files shown
constexpr int FA_MORE_PROMPT = 17;
constexpr int FA_LIST_EMPTY = 18;
constexpr int FA_ASK_SEARCH = 19;
constexpr int FA_ASK_DOWNLOAD = 20;
constexpr int FA_NO_SUCH_FILE = 21;       // name
constexpr int FA_NO_KEY = 22;
constexpr int FA_TOO_FEW_CREDITS = 23;    // cost, balance
constexpr int FA_TOO_MANY_TRANSFERS = 24; // limit
constexpr int FA_START_ZMODEM_DOWN = 25;  // name, size, cost
constexpr int FA_LINK_OFFERED = 26;       // name, size, cost
constexpr int FA_DOWNLOAD_DONE = 27;      // name, cost, balance
constexpr int FA_DOWNLOAD_BROKEN = 28;    // name
constexpr int FA_NO_TRANSFER_WAY = 29;
constexpr int FA_START_ZMODEM_UP = 30;    // largest kB
constexpr int FA_UPLOAD_DONE = 31;        // files, bytes
constexpr int FA_UPLOAD_BROKEN = 32;
constexpr int FA_UPLOAD_DAY_FULL = 33;    // limit kB
constexpr int FA_DISK_FULL = 34;
constexpr int FA_REFUSED_FILE = 35;       // name
constexpr int FA_NOT_STARTED = 36;
constexpr int FA_UPLOAD_CREDITED = 37;    // credits, files
constexpr int FA_UPLOAD_LINK = 38;        // largest kB

constexpr message_declaration FA_MESSAGES[] = {
    {FA_NO_AREAS, ""},           {FA_AREA_LINE, "dss"},         {FA_ASK_AREA, ""},
    {FA_NO_SUCH_AREA, ""},       {FA_AREA_MENU, "ss"},          {FA_COMMAND_PROMPT, ""},
    {FA_LIST_HEADER, "sd"},      {FA_MORE_PROMPT, ""},          {FA_LIST_EMPTY, ""},
    {FA_ASK_SEARCH, ""},         {FA_ASK_DOWNLOAD, ""},         {FA_NO_SUCH_FILE, "s"},
    {FA_NO_KEY, ""},             {FA_TOO_FEW_CREDITS, "ll"},    {FA_TOO_MANY_TRANSFERS, "d"},
    {FA_START_ZMODEM_DOWN, "sll"}, {FA_LINK_OFFERED, "sll"},    {FA_DOWNLOAD_DONE, "sll"},
    {FA_DOWNLOAD_BROKEN, "s"},   {FA_NO_TRANSFER_WAY, ""},      {FA_START_ZMODEM_UP, "l"},
    {FA_UPLOAD_DONE, "dl"},      {FA_UPLOAD_BROKEN, ""},        {FA_UPLOAD_DAY_FULL, "l"},
    {FA_DISK_FULL, ""},          {FA_REFUSED_FILE, "s"},        {FA_NOT_STARTED, ""},
    {FA_UPLOAD_CREDITED, "ld"},  {FA_UPLOAD_LINK, "l"},
};

// module_substate values.
constexpr int FA_ENTERING = 0;
constexpr int FA_AREA = 1;         // the area's number or name
constexpr int FA_COMMAND = 2;      // L N S D U X
constexpr int FA_PAGING = 3;       // Enter for more, X to stop
constexpr int FA_SEARCH = 4;       // the words to look for
constexpr int FA_DOWNLOAD = 5;     // the file's name
constexpr int FA_TRANSFER = 6;     // a transfer under way

// What the board keeps of each caller: his calls (for "new since his last
// call"), his transfers this hour, his uploads today, credits owed to him.
struct files_user_record {
    char user_id[UIDSIZ];
    uint16_t previous_call;        // packed date of the call before this one
    uint16_t this_call;            // packed date of this call
    uint16_t upload_day;           // packed date of upload_bytes
    uint16_t reserved_a;
    int64_t upload_bytes;          // uploaded on upload_day
    int32_t transfer_hour;         // hours since the board's epoch of transfers_in_hour
    int32_t transfers_in_hour;
    char reserved_b[32];
};
static_assert(sizeof(files_user_record) == 88, "krvfiles.dat's record is 88 bytes");

#endif
