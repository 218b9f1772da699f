// The screens offered to plug-ins (host.h): a plug-in shows the sysop's art
// the way the host shows its own, and learns when a screen last changed, so
// that what a caller has not seen yet can be told from what he has.
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <string>

#include "runtime/dates.h"
#include "runtime/state.h"
#include "screens/screens.h"
#include "terminal/date_format.h"

using namespace bbs;

namespace {

// A screen's name is a file name's stem, never a path.
bool is_screen_name(const char *name) {
    if (name == nullptr || *name == '\0') return false;
    for (const char *p = name; *p != '\0'; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '_') return false;
    return true;
}

// Seconds since 1970 on the board's clock for a file time: the machine's
// local time of it, moved as the board's clock is moved.
int64_t board_local(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    return static_cast<int64_t>(t) + local.tm_gmtoff + core().clock_offset;
}

}  // namespace

extern "C" {

long long screen_changed(const char *name) {
    if (!is_screen_name(name)) return -1;
    const std::string folder = screens_folder();
    long long newest = -1;
    for (ScreenForm form : {ScreenForm::utf8_ansi, ScreenForm::cp437_ansi, ScreenForm::plain}) {
        std::string path = screen_file_path(folder, name, form);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
        const long long since_1980 = board_local(st.st_mtime) - days_from_civil(1980, 1, 1) * 86400;
        if (since_1980 > newest) newest = since_1980;
    }
    return newest;
}

int show_screen_to_caller(const char *name, plain_routine_t done) {
    const int n = usrnum;
    Line *line = line_at(n);
    ScreenText probe;
    if (line == nullptr || !is_screen_name(name) || !load_screen(*line, name, probe)) return 0;
    outprf(n);
    const uint64_t call = line->call.number;
    show_screen(n, name, [done, call](int shown) {
        Line *l = line_at(shown);
        // The caller may have hung up at the "more" prompt and another called.
        if (done == nullptr || l == nullptr || l->call.number != call) return;
        plugin_call(shown, [&] { done(); });
    });
    return 1;
}

char *board_date_text(uint16_t date) {
    static std::string buffer;
    buffer = shown_date(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    return buffer.data();
}

}  // extern "C"
