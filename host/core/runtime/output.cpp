// Pending output, the audit trail, and the texts the host formats.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "terminal/sanitize.h"
#include "runtime/state.h"

namespace bbs {
namespace {
// The one pending-output buffer that prf and prfmsg fill and outprf and
// injoth empty. It never holds more than outbsz - 1 bytes: what does not
// fit is dropped, never written past the end.
std::string g_pending;

void append_formatted(const char *format, va_list args) {
    note_polling_work();
    if (format == nullptr) return;
    size_t limit = outbsz > 1 ? static_cast<size_t>(outbsz - 1) : 0;
    if (g_pending.size() >= limit) return;
    char stack_buffer[1024];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(stack_buffer, sizeof stack_buffer, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text;
    if (static_cast<size_t>(n) < sizeof stack_buffer) {
        text.assign(stack_buffer, n);
    } else {
        text.resize(n + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(n);
    }
    size_t room = limit - g_pending.size();
    if (text.size() > room) text.resize(room);
    g_pending += text;
}

}  // namespace

void append_pending(std::string_view text) {
    size_t limit = outbsz > 1 ? static_cast<size_t>(outbsz - 1) : 0;
    if (g_pending.size() >= limit) return;
    g_pending.append(text.substr(0, limit - g_pending.size()));
}

namespace {
std::string take_pending() {
    std::string out;
    out.swap(g_pending);
    return out;
}

// Rotating result buffers for the routines that return a formatted text
// (spr, ncdate, nctime, baudat): a caller may hold a few at once.
char *next_text_buffer() {
    static char buffers[8][2048];
    static int next = 0;
    char *b = buffers[next];
    next = (next + 1) % 8;
    return b;
}
}  // namespace

namespace {
// A prompt is short; a longer stretch of output without a line end is text
// that is not shown again after a notice.
constexpr size_t kPromptLimit = 240;

// Keeps what the line's output leaves after its last line end.
void note_prompt(Line &line, std::string_view bytes) {
    size_t end = bytes.rfind('\n');
    if (end != std::string_view::npos) {
        line.prompt.assign(bytes.substr(end + 1));
        line.prompt_whole = true;
    } else if (line.prompt_whole) {
        line.prompt.append(bytes);
    }
    if (line.prompt.size() > kPromptLimit) {
        line.prompt.clear();
        line.prompt_whole = false;
    }
}
}  // namespace

void deliver(int n, std::string_view bytes) {
    note_polling_work();
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || c.terminal == nullptr || bytes.empty()) return;
    note_prompt(*line, bytes);
    std::string shown = for_terminal(*line, bytes);
    if (!shown.empty()) c.terminal->send(n, shown);
}

void note_input_line(Line &line) {
    line.prompt_before_input = line.prompt_whole ? line.prompt : std::string();
    line.prompt.clear();
    line.prompt_whole = true;
}

// The notice goes on a line of its own: with ANSI the line the caller is
// on (his prompt and what he typed) is erased and the notice written in its
// place; without, a line end is written first unless the cursor already
// stands at the start of a line. Then the prompt and his typing are shown
// again, so he can go on where he was. His typing is sent as his terminal
// gave it (it was echoed so), past the filters.
void deliver_notice(int n, std::string_view text) {
    note_polling_work();
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || c.terminal == nullptr || text.empty()) return;
    std::string typed = c.terminal->typed(n);
    // The line ends a notice starts with are ours to write; a bell ahead of
    // them stays ahead.
    size_t bells = 0;
    while (bells < text.size() && text[bells] == '\a') ++bells;
    size_t start = text.find_first_not_of("\r\n", bells);
    if (start == std::string_view::npos) start = text.size();
    std::string out;
    bool redraw = line->prompt_whole;
    if (line->terminal.ansi && redraw)
        out = "\r\x1b[K";
    else if (!redraw || text_columns(line->prompt) > 0 || !typed.empty())
        out = "\n";
    out.append(text.substr(0, bells));
    out.append(text.substr(start));
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    if (redraw) out += line->prompt;
    // A sequence the line's last output left unfinished waits for its rest,
    // which comes after the notice.
    std::string held;
    held.swap(line->ansi_carry);
    std::string shown = for_terminal(*line, out);
    line->ansi_carry.swap(held);
    if (redraw) shown += typed;
    if (!redraw) note_prompt(*line, out);
    c.terminal->send(n, shown);
}

// An entry is two lines whatever it holds: a line end or control that a
// caller typed (or that a record of his holds) is shown as text, both in
// AUDIT.TXT and to the listener (the operator's console). The file is opened
// for each entry, so that the operator may rotate it while the host serves.
void write_audit(const std::string &summary, const std::string &detail) {
    Core &c = core();
    AuditEntry e;
    e.date = ncdate(today());
    e.time = nctime(now());
    e.summary = sanitized(summary);
    e.detail = sanitized(detail);
    std::string entry = e.date + ' ' + e.time + "  " + e.summary + '\n' + "                   " + e.detail + '\n';
    // Readable by the owner only, whatever the umask: the trail names users.
    int fd = open(find_file_ignoring_case("AUDIT.TXT").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        for (size_t done = 0; done < entry.size();) {
            ssize_t n = write(fd, entry.data() + done, entry.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    if (c.audit_listener) c.audit_listener(e);
}

std::string way_in(int32_t baud_rate) {
    switch (baud_rate) {
    case kTelnetBaud: return "TELNET";
    case kSshBaud: return "SSH";
    case kWebBaud: return "WEB";
    default: return std::to_string(baud_rate);
    }
}

namespace {
// Events audited at most once a minute for each subject; the ones held
// back are counted and told with the next entry or by the next tick.
struct Coalesced {
    int64_t minute = -1;
    int held_back = 0;
    std::string detail;
};
std::map<std::pair<std::string, std::string>, Coalesced> g_coalesced;

std::string held_back_text(int n) {
    return " (and " + std::to_string(n) + " more like it in the minute of the previous entry)";
}
}  // namespace

void audit_once_a_minute(const std::string &summary, const std::string &subject, const std::string &detail) {
    int64_t minute = local_seconds() / 60;
    Coalesced &c = g_coalesced[{summary, subject}];
    if (c.minute == minute) {
        ++c.held_back;
        c.detail = detail;
        return;
    }
    std::string text = detail + (c.held_back > 0 ? held_back_text(c.held_back) : "");
    c = Coalesced{minute, 0, detail};
    write_audit(summary, text);
}

// A new start begins with no events held back.
void forget_audit_counts() { g_coalesced.clear(); }

namespace {
// Writes the counts held back, of minutes that are over (or of all, when
// the host stops), and forgets those subjects.
void write_held_back(bool all) {
    int64_t minute = local_seconds() / 60;
    for (auto it = g_coalesced.begin(); it != g_coalesced.end();) {
        Coalesced &c = it->second;
        if (c.minute == minute && !all) {
            ++it;
            continue;
        }
        if (c.held_back > 0)
            write_audit(it->first.first, std::to_string(c.held_back) + " more like this one in the minute before: " +
                                             c.detail);
        it = g_coalesced.erase(it);
    }
}
}  // namespace

void flush_audit_counts() { write_held_back(false); }
void flush_all_audit_counts() { write_held_back(true); }

}  // namespace bbs

using bbs::Line;

extern "C" {

void prf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    bbs::append_formatted(format, args);
    va_end(args);
}

void gprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    bbs::append_formatted(format, args);
    va_end(args);
}

// Output for the line whose routine is running goes out as it is; output
// for any other line (a timer's notice, one caller's words to another) is a
// notice to that caller.
int outprf(int chan) {
    std::string text = bbs::take_pending();
    if (bbs::line_at(chan) == nullptr) return 0;
    if (chan == usrnum)
        bbs::deliver(chan, text);
    else
        bbs::deliver_notice(chan, text);
    return 1;
}

int injoth(void) { return outprf(othusn); }

char *spr(const char *format, ...) {
    char *buffer = bbs::next_text_buffer();
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, 2048, format ? format : "", args);
    va_end(args);
    return buffer;
}

char *stzcpy(char *destination, const char *source, int size) {
    if (destination == nullptr || size <= 0) return destination;
    int i = 0;
    if (source != nullptr)
        for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    std::memset(destination + i, 0, size - i);  // the rest of the field is cleared
    return destination;
}

char *stlcpy(char *destination, const char *source, int size) {
    if (destination == nullptr || size <= 0) return destination;
    int i = 0;
    if (source != nullptr)
        for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return destination;
}

void shocst(const char *summary, const char *format, ...) {
    char detail[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format ? format : "", args);
    va_end(args);
    bbs::write_audit(summary ? summary : "", detail);
}

// The status of the current line as the who list shows it while the caller
// logs on. The speed text is the plug-in's rendering of the line's speed,
// which the host already knows; only the text and its number are kept.
void shochl(const char *text, int number, const char *) {
    Line *line = bbs::line_at(usrnum);
    if (line == nullptr) return;
    line->status_text = text != nullptr ? text : "";
    line->status_number = number;
}

char *baudat(int32_t speed, int) {
    char *buffer = bbs::next_text_buffer();
    std::snprintf(buffer, 2048, "%s", bbs::way_in(speed).c_str());
    return buffer;
}

// The line's input as parsin last found it: a routine may have written into
// `input` since (text.cpp).
void rstrin(void) { bbs::restore_parsed_input(); }

char *makhdl(char *user_id) {
    // A user-ID as the host stores it: blanks at either end removed, the
    // first letter of each word in upper case.
    if (user_id == nullptr) return user_id;
    size_t n = std::strlen(user_id);
    size_t start = 0;
    while (start < n && user_id[start] == ' ') ++start;
    while (n > start && user_id[n - 1] == ' ') --n;
    std::memmove(user_id, user_id + start, n - start);
    user_id[n - start] = '\0';
    bool word_start = true;
    for (char *p = user_id; *p; ++p) {
        if (word_start && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        word_start = (*p == ' ');
    }
    return user_id;
}

int bbsdsc(int chan) {
    Line *line = bbs::line_at(chan);
    if (line == nullptr || line->road == bbs::Road::Free) return 0;
    if (line->end_reason.empty()) line->end_reason = "disconnected by a plug-in";
    line->drop_requested = true;
    bbs::finish_drops();  // at once when no routine is running
    return 1;
}

}  // extern "C"
