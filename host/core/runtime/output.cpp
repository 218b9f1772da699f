// Pending output: the one buffer prf fills, delivered to a line or as a
// notice to another; and the texts the host formats (spr, baudat).
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/state.h"
#include "terminal/layout.h"
#include "terminal/output_fit.h"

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
        line.call.prompt.text.assign(bytes.substr(end + 1));
        line.call.prompt.whole = true;
    } else if (line.call.prompt.whole) {
        line.call.prompt.text.append(bytes);
    }
    if (line.call.prompt.text.size() > kPromptLimit) {
        line.call.prompt.text.clear();
        line.call.prompt.whole = false;
    }
}
}  // namespace

namespace {
// The text as the caller's terminal takes it, wrapped at his width when
// `wrap`, and his cursor moved past it.
std::string fitted(Line &line, std::string_view shown, bool wrap) {
    return fit_piece(shown, static_cast<size_t>(screen_columns(line)), wrap && plugin_wrap(line),
                     line.call.terminal.profile.charset == Charset::cp437, output_cursor(line));
}

// The host's own texts come laid out (fit_to_screen, art as drawn) and are
// only followed; a plug-in's are wrapped at the caller's width as they go
// out.
void deliver_fitted(int n, std::string_view bytes, bool wrap) {
    note_polling_work();
    Core &c = core();
    Line *line = line_at(n);
    if (line == nullptr || line->road == Road::Free || c.terminal == nullptr || bytes.empty()) return;
    note_prompt(*line, bytes);
    std::string shown = fitted(*line, for_terminal(*line, bytes), wrap);
    if (!shown.empty()) c.terminal->send(n, shown);
}
}  // namespace

void deliver(int n, std::string_view bytes) { deliver_fitted(n, bytes, false); }

void note_input_line(Line &line) {
    // His Enter was echoed as a line end.
    to_row_start(output_cursor(line));
    line.call.prompt.before_input = line.call.prompt.whole ? line.call.prompt.text : std::string();
    line.call.prompt.text.clear();
    line.call.prompt.whole = true;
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
    bool redraw = line->call.prompt.whole;
    if (line->call.terminal.profile.ansi && redraw)
        out = "\r\x1b[K";
    else if (!redraw || text_columns(line->call.prompt.text) > 0 || !typed.empty())
        out = "\n";
    out.append(text.substr(0, bells));
    out.append(text.substr(start));
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    if (redraw) out += line->call.prompt.text;
    // A sequence the line's last output left unfinished waits for its rest,
    // which comes after the notice.
    std::string held, held_escape;
    held.swap(line->call.terminal.ansi_carry);
    OutputCursor &cursor = output_cursor(*line);
    held_escape.swap(cursor.open_escape);
    // The notice starts a row of its own; it is wrapped as a plug-in's text
    // is (the host's notices come laid out and fit already).
    std::string shown = fitted(*line, for_terminal(*line, out), true);
    line->call.terminal.ansi_carry.swap(held);
    if (redraw) shown += fitted(*line, typed, false);
    cursor.open_escape.swap(held_escape);
    if (!redraw) note_prompt(*line, out);
    c.terminal->send(n, shown);
}

std::string way_in(int32_t baud_rate) {
    switch (baud_rate) {
    case kTelnetBaud: return "TELNET";
    case kSshBaud: return "SSH";
    case kWebBaud: return "WEB";
    default: return std::to_string(baud_rate);
    }
}

}  // namespace bbs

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
        bbs::deliver_fitted(chan, text, true);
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

char *baudat(int32_t speed, int) {
    char *buffer = bbs::next_text_buffer();
    std::snprintf(buffer, 2048, "%s", bbs::way_in(speed).c_str());
    return buffer;
}

}  // extern "C"
