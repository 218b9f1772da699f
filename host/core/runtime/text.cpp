// Words, input parsing, dates and times as text, the BBS clock.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/state.h"

namespace bbs {
namespace {
// parsin splits a copy of the input line, so `input` itself stays as typed.
char g_words[INPUT_SIZE];
// `input` as parsin found it, for rstrin.
char g_parsed[INPUT_SIZE];
// The command-concatenation reader's position in `input`.
size_t g_cnc = 0;

// ASCII-only lowering that ignores the locale, so sameas and sameto match only A-Z against a-z and
// compare every other byte exactly.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day is
    // the last day of its year. Worked for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
    // doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floor division for negative years. Eras are 400-year cycles of 146097 days each.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Its results go into y, m and d.
void civil_from_days(int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes back the leap days of the 4-, 100- and 400-year rules, so every year of the era counts
    // 365 days.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March. An mp of 10 or 11 is January or February, which belongs to the
    // next civil year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Without a clock port the base is 0, and the time is the offset alone. In the BBS clock mode,
// set_time_of_day moves only clock_offset.
int64_t local_seconds() {
    Core &c = core();
    int64_t base = c.clock != nullptr ? c.clock->local_seconds() : 0;
    return base + c.clock_offset;
}

// Packed date: years from 1980 in bits 9-15, month in bits 5-8, day in bits 0-4. Packed time: hour
// in bits 11-15, minute in bits 5-10, and seconds halved in bits 0-4, hence the *2.
int64_t seconds_from_packed(uint16_t date, uint16_t time) {
    int y = 1980 + (date >> 9), m = (date >> 5) & 15, d = date & 31;
    return days_from_civil(y, m, d) * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
}

uint16_t packed_date_after(uint16_t date, int days) {
    int64_t day = seconds_from_packed(date, 0) / 86400 + days;
    int y, m, d;
    civil_from_days(day, y, m, d);
    // The result is clamped to what seven year bits can hold, 1980 to 2107. 0x21 is (1 << 5) | 1.
    if (y < 1980) return 0x21;  // 1980-01-01
    if (y > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

// Puts back the line as parsin last saw it, undoing anything written into `input` since.
void restore_parsed_input() { std::memcpy(input, g_parsed, INPUT_SIZE); }

}  // namespace bbs

extern "C" {

// Null on either side never matches. The loop stops at the shorter text, so the texts match only
// if both end there.
int sameas(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return 0;
    for (; *a && *b; ++a, ++b)
        if (bbs::lower(static_cast<unsigned char>(*a)) != bbs::lower(static_cast<unsigned char>(*b))) return 0;
    return *a == *b;
}

// True when `text` begins with `prefix`, ignoring case. An empty prefix matches any text, and a
// text shorter than the prefix fails.
int sameto(const char *prefix, const char *text) {
    if (prefix == nullptr || text == nullptr) return 0;
    for (; *prefix; ++prefix, ++text)
        if (*text == '\0' ||
            bbs::lower(static_cast<unsigned char>(*prefix)) != bbs::lower(static_cast<unsigned char>(*text)))
            return 0;
    return 1;
}

// ASCII letters and digits only, so bytes above 127 are false.
int isuidc(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Ends `input` at its last byte so that both copies and every word stay inside the buffer. Blanks
// are overwritten with NULs in g_words. After MAX_ARGS words the loop stops before cutting the
// last word, so that word runs on to the end of the line.
void parsin(void) {
    input[INPUT_SIZE - 1] = '\0';
    std::memcpy(bbs::g_words, input, INPUT_SIZE);
    std::memcpy(bbs::g_parsed, input, INPUT_SIZE);
    margc = 0;
    char *p = bbs::g_words;
    while (*p != '\0' && margc < MAX_ARGS) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (*p == '\0') break;
        margv[margc++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    for (int i = margc; i < MAX_ARGS; ++i) margv[i] = bbs::g_words + INPUT_SIZE - 1;  // an empty word
    bbs::g_cnc = 0;
}

void bgncnc(void) { bbs::g_cnc = 0; }

static void skip_blanks() {
    while (bbs::g_cnc < INPUT_SIZE && (input[bbs::g_cnc] == ' ' || input[bbs::g_cnc] == '\t')) ++bbs::g_cnc;
}

// Returns one character, upper-cased, and steps past it; 0 when only blanks remain. From "f  yes"
// it gives 'F' and leaves the reader before "yes".
int cncchr(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0') return 0;
    int c = static_cast<unsigned char>(input[bbs::g_cnc++]);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Hands back the rest of the line from its first non-blank and moves the reader to the end of it,
// so endcnc then returns true. The clamp keeps the pointer inside the buffer.
char *cncall(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE) bbs::g_cnc = INPUT_SIZE - 1;
    char *rest = input + bbs::g_cnc;
    bbs::g_cnc += std::strlen(rest);
    return rest;
}

// Takes one word up to a blank. Only Y, YES, N and NO consume the whole word; any other word
// consumes one character, as cncchr does.
int cncyesno(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0') return 0;
    size_t start = bbs::g_cnc;
    size_t end = start;
    while (end < INPUT_SIZE && input[end] != '\0' && input[end] != ' ' && input[end] != '\t') ++end;
    std::string word(input + start, input + end);
    for (char &ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (word == "Y" || word == "YES") { bbs::g_cnc = end; return 'Y'; }
    if (word == "N" || word == "NO") { bbs::g_cnc = end; return 'N'; }
    // Not a yes or no word: its first character, as cncchr would give it,
    // unless that is Y or N ("yesterday", "nothing"): never taken for an
    // answer the caller did not give.
    ++bbs::g_cnc;
    // `word` is upper-cased, so "yesterday" gives 'Y' here and the answer is '?', while "x" gives
    // 'X'.
    const int first = static_cast<unsigned char>(word[0]);
    return first == 'Y' || first == 'N' ? '?' : first;
}

// Skips the remaining blanks as a side effect. It is true on an empty or all-blank rest.
int endcnc(void) {
    skip_blanks();
    return bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0';
}

// Floor division, so a negative time lands on the day before. A year outside 1980 to 2107 is
// clamped while its month and day are kept.
uint16_t today(void) {
    int y, m, d;
    bbs::civil_from_days(bbs::local_seconds() >= 0 ? bbs::local_seconds() / 86400 : (bbs::local_seconds() - 86399) / 86400, y, m, d);
    if (y < 1980) y = 1980;
    if (y > 2107) y = 2107;
    return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}

// The remainder is made non-negative before packing. Seconds are halved, so 23:59:59 packs as
// 23:59:58.
uint16_t now(void) {
    int64_t s = bbs::local_seconds() % 86400;
    if (s < 0) s += 86400;
    return static_cast<uint16_t>(((s / 3600) << 11) | (((s / 60) % 60) << 5) | ((s % 60) / 2));
}

// Four static buffers are used in turn, so four results can be held at once, as in one printf. A
// fifth call overwrites the first. The format is MM/DD/YY, and 2027-03-05 gives "03/05/27".
char *ncdate(uint16_t date) {
    static char buffers[4][16];
    static int next = 0;
    char *b = buffers[next];
    next = (next + 1) % 4;
    std::snprintf(b, 16, "%02u/%02u/%02u", (date >> 5) & 15u, date & 31u, (1980u + (date >> 9)) % 100u);
    return b;
}

char *nctime(uint16_t time) {
    static char buffers[4][16];
    static int next = 0;
    char *b = buffers[next];
    next = (next + 1) % 4;
    std::snprintf(b, 16, "%02u:%02u:%02u", (time >> 11) & 31u, (time >> 5) & 63u, (time & 31u) * 2u);
    return b;
}

// Returns 0xFFFF for every rejected text. "12:30:40" packs as (12 << 11) | (30 << 5) | 20. "12"
// fails with one field, and "1:2:3:4" fails because '4' is left after three fields.
uint16_t dctime(const char *text) {
    // "H:MM", "HH:MM" or "HH:MM:SS", 24-hour clock.
    if (text == nullptr) return 0xFFFF;
    int field[3] = {0, 0, 0};
    int count = 0;
    const char *p = text;
    while (count < 3) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0xFFFF;
        int value = 0, digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 3) value = value * 10 + (*p++ - '0'), ++digits;
        if (digits > 2) return 0xFFFF;
        field[count++] = value;
        if (*p == ':') { ++p; continue; }
        break;
    }
    if (*p != '\0' || count < 2) return 0xFFFF;
    if (field[0] > 23 || field[1] > 59 || field[2] > 59) return 0xFFFF;
    return static_cast<uint16_t>((field[0] << 11) | (field[1] << 5) | (field[2] / 2));
}

// Splits at the last '/' only. For a name with no '/', part 2 is empty and part 1 is the whole
// name. The result is copied into `buffer` with stlcpy, limited by `size`.
char *fileparts(int part, const char *path, char *buffer, int size) {
    // 1: the file name with its extension; 2: the directory; otherwise the
    // whole path.
    if (buffer == nullptr || size <= 0) return buffer;
    std::string p = path ? path : "";
    std::string result = p;
    size_t slash = p.find_last_of('/');
    if (part == 1) result = slash == std::string::npos ? p : p.substr(slash + 1);
    else if (part == 2) result = slash == std::string::npos ? std::string() : p.substr(0, slash);
    return stlcpy(buffer, result.c_str(), size);
}

// Hundredths are ignored. In system mode the machine's clock gets `wanted` minus the offset,
// because local_seconds adds the offset back. Otherwise only the BBS clock moves: from 12:00:00 to
// 08:15:00, clock_offset grows by -13500.
int set_time_of_day(int hour, int minute, int second, int hundredths) {
    (void)hundredths;
    bbs::Core &c = bbs::core();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
    int64_t current = bbs::local_seconds();
    // The double modulo gives midnight even for a negative time.
    int64_t day_start = current - ((current % 86400) + 86400) % 86400;
    int64_t wanted = day_start + hour * 3600 + minute * 60 + second;
    if (c.settings.clock_mode == bbs::ClockMode::system && c.clock != nullptr) {
        std::string error;
        if (c.clock->set_system_time(wanted - c.clock_offset, error)) return 1;
        bbs::write_audit("CLOCK NOT SET", "The machine's clock could not be set: " + error);
        return 0;
    }
    c.clock_offset += wanted - current;
    return 1;
}

}  // extern "C"
