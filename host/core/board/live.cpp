// The operator's work on lines while the board is served: who is on, a
// word to a line, logging a caller off; the console's log-on and log-off
// lines; the warnings before the daily clean-up; and what the board
// remembers of the calls it ended itself.
#include <algorithm>
#include <cstring>

#include "road/meet.h"
#include "terminal/sanitize.h"
#include "road/road.h"
#include "data/sql.h"

namespace bbs {

const char *const kBoardLogoffKey = "BOARD_LOGOFF";

namespace {

std::function<void(const std::string &)> g_console;

// A call the board ended counts for this long: the longest wait Call Back
// can be set to.
constexpr int64_t kBoardLogoffSeconds = 7200;

// The day and the warnings given for that day's clean-up (1: the first, 2:
// the last).
uint16_t g_warned_day = 0;
int g_warned = 0;

int64_t local_now() {
    Core &c = core();
    return c.clock != nullptr ? c.clock->local_seconds() + c.clock_offset : 0;
}

std::string where_is(const Line &l) {
    Core &c = core();
    if (!l.call.signed_on) {
        if (l.road == Road::NewUserId || l.road == Road::NewPassword || l.road == Road::NewPasswordAgain)
            return "New-user form";
        return l.status.text.empty() ? "Logging on" : l.status.text;
    }
    if (l.road == Road::MailMenu) return "Mail";
    if (l.road == Road::EditorTopic || l.road == Road::EditorText) return "Editor";
    if (l.road == Road::Room) return "Chat room";
    int m = l.session.current_module;
    if (l.road == Road::InModule && m > 0 && m < static_cast<int>(c.modules.size())) return c.modules[m]->name;
    return "Main menu";
}

// Whether the board ended this user's last call less than two hours ago.
bool board_ended_last_call(const char *user_id) {
    if (!join_transaction()) return false;
    Statement st("SELECT at FROM board_logoffs WHERE user_id = ?1");
    st.bind(1, user_id);
    if (!st.row()) return false;
    int64_t at = st.integer(0);
    int64_t t = local_now();
    return at <= t && t - at < kBoardLogoffSeconds;
}

int board_logoff_key(int chan, const char *) {
    Line *line = line_at(chan);
    if (line == nullptr || line->road == Road::Free) return 0;
    if (line->call.user.keys.count("SYSOP") > 0 || line->call.user.keys.count(kBoardLogoffKey) > 0) return 1;
    return line->call.user.held && board_ended_last_call(line->account.user_id) ? 1 : 0;
}

void warn_all(const std::string &text) {
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i)
        if (c.lines[i]->road != Road::Free && c.lines[i]->road != Road::Leaving)
            deliver_notice(static_cast<int>(i), fit_to_screen(static_cast<int>(i), text));
}

}  // namespace

void set_console_listener(std::function<void(const std::string &)> listener) { g_console = std::move(listener); }

void console_line(const std::string &text) {
    if (g_console) g_console(text);
}

void init_board_logoffs() {
    if (!Statement("CREATE TABLE IF NOT EXISTS board_logoffs(user_id TEXT PRIMARY KEY COLLATE NOCASE,"
                   " at INTEGER NOT NULL)")
             .run())
        report_startup_error(std::string("host database: ") + data_error());
}

void register_host_pseudo_keys() { core().pseudo_keys.push_back({kBoardLogoffKey, board_logoff_key}); }

// Part of the hang-up's unit of work: a call the board ended is remembered,
// one the caller ended forgets the last.
void note_call_ended(const Line &line) {
    if (!line.call.user.held) return;
    if (line.call.ended_by_board)
        Statement("INSERT OR REPLACE INTO board_logoffs(user_id, at) VALUES(?1, ?2)")
            .bind(1, line.account.user_id)
            .bind(2, local_now())
            .run();
    else
        Statement("DELETE FROM board_logoffs WHERE user_id = ?1").bind(1, line.account.user_id).run();
}

std::vector<LineReport> lines_in_use() {
    Core &c = core();
    std::vector<LineReport> out;
    int64_t now_ms = c.clock != nullptr ? c.clock->monotonic_ms() : 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const Line &l = *c.lines[i];
        if (l.road == Road::Free) continue;
        LineReport r;
        r.line = static_cast<int>(i);
        r.channel = channel[i] & 0xFF;
        r.user_id = std::string(l.account.user_id, strnlen(l.account.user_id, UIDSIZ));
        r.where = where_is(l);
        r.seconds = std::max<int64_t>(0, (now_ms - l.call.connected_ms) / 1000);
        r.pages = !l.call.signed_on ? "-" : takes_pages(r.line) ? "yes" : "no";
        r.way = c.terminal != nullptr ? c.terminal->way_in(r.line) : "";
        if (r.way.empty()) r.way = "-";
        r.address = l.call.address.empty() ? "-" : l.call.address;
        out.push_back(r);
    }
    return out;
}

bool say_to_line(int n, const std::string &text) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving) return false;
    // The operator's text is cleaned as a caller's is: C1 controls in UTF-8
    // (a string command's introducer, its terminator) reach no screen either.
    std::string clean = utf8_repaired(sanitized(text, Sanitize::drop));
    deliver_notice(n, fit_to_screen(n, "\n*** Message from the Sysop: " + clean + "\n"));
    return true;
}

int say_to_all(const std::string &text) {
    int count = 0;
    for (size_t i = 0; i < core().lines.size(); ++i) count += say_to_line(static_cast<int>(i), text) ? 1 : 0;
    return count;
}

void end_by_board(int n, const std::string &reason, const std::string &told) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving) return;
    if (!told.empty()) deliver(n, fit_to_screen(n, told));
    line->call.ended_by_board = true;
    line->call.end_reason = reason;
    line->call.drop_requested = true;
}

bool kick_line(int n, const std::string &why) {
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving) return false;
    end_by_board(n, "logged off by the operator",
                 "\n" + (why.empty() ? std::string("The Sysop has logged you off. You may call again at once.") : why) +
                     "\n");
    finish_drops();
    return true;
}

int log_off_account(const char *user_id, const std::string &why) {
    Core &c = core();
    int count = 0;
    for (size_t i = 0; i < c.lines.size(); ++i)
        if (line_holds_account(*c.lines[i], user_id) && kick_line(static_cast<int>(i), why)) ++count;
    return count;
}

// Warnings at CLEANUP_WARNING_SECONDS and at one minute before the clean-up
// time, once each, to every caller on.
void forget_cleanup_warnings() {
    g_warned_day = 0;
    g_warned = 0;
}

void warn_of_cleanup(bool due_today) {
    Core &c = core();
    int lead = c.settings.cleanup_warning_seconds;
    if (lead <= 0 || !due_today) return;
    uint16_t t = now();
    int64_t seconds = (t >> 11) * 3600 + ((t >> 5) & 63) * 60 + (t & 31) * 2;
    int64_t left = int64_t{c.settings.cleanup_minutes} * 60 - seconds;
    if (left <= 0 || left > lead) return;
    if (g_warned_day != today()) {
        g_warned_day = today();
        g_warned = 0;
    }
    int stage = left <= 60 && lead > 60 ? 2 : 1;
    if (g_warned >= stage) return;
    g_warned = stage;
    int64_t minutes = (left + 59) / 60;
    warn_all("\n*** The BBS closes for its daily clean-up in " + std::to_string(minutes) + " minute" +
             (minutes == 1 ? "" : "s") + ". Please finish what you are doing.\n");
}

}  // namespace bbs
