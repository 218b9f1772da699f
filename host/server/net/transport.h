// The ways callers reach the board. Telnet, SSH and the web terminal each
// carry calls onto the same lines: one LINES limit, one numbering (the
// core's free_line), one gate. The core writes to one TerminalPort, the
// router, which hands each line's output to the transport that owns it.
// Every call here is made on the host's thread.
#ifndef BBS_TRANSPORT_H
#define BBS_TRANSPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"

namespace bbs {

// What a way in does for the lines it carries: the core's terminal port
// for them (send, hang up, free room, echo, what is typed), and what
// serving asks of it. CallTable (call_table.h) does the part every way in
// shares.
struct Transport : TerminalPort {
    virtual const char *name() const = 0;          // "TELNET", "SSH", "WEB"
    virtual int32_t baud_code() const = 0;          // the line's baud_rate while it carries a call
    virtual void check_stalled() = 0;               // drop callers whose output has not moved too long
    virtual void stop_accepting() = 0;
    virtual size_t open_connections() const = 0;
    virtual void close_all() = 0;                   // every connection, at once
    // A program joined to the line: its bytes as they are (telnet doubles
    // IAC), and the line made 8-bit clean while it runs.
    virtual void send_raw(int, std::string_view) {}
    virtual size_t queued_bytes(int) { return 0; }
    virtual void set_binary(int, bool) {}
};

class ProgramRunner;

// The core's one TerminalPort: who owns which line.
class LineRouter : public TerminalPort {
public:
    explicit LineRouter(int lines)
        : owners_(static_cast<size_t>(lines > 0 ? lines : 0), nullptr), held_(owners_.size()) {}

    // A line for a new call from `address` on `transport`: the gate is
    // asked first, then a free line taken. -1 with the text to tell the
    // caller when the call is refused (the refusal is audited).
    int open_call(Transport &transport, const std::string &address, std::string &told);
    // The transport is ready for the line's output: the host greets the caller.
    void connected(int line, const std::string &address);
    // The transport has let the line go (hung up by either side).
    void release(int line, const Transport &transport);
    Transport *owner(int line) const;

    void send(int line, std::string_view bytes) override;
    void hang_up(int line) override;
    int free_room(int line) override;
    void set_echo(int line, bool on) override;
    std::string typed(int line) override;
    std::string way_in(int line) override;

    // Transfers: a program joined to a line by `programs` (set once, before
    // calls come), a link by the way in that owns the line.
    void set_programs(ProgramRunner *programs) { programs_ = programs; }
    int transfer_way(int line) override;
    bool start_program(int line, const ProgramRequest &request, std::string &error) override;
    bool offer_link(int line, const std::string &path, int seconds, std::string &url, std::string &error) override;
    bool offer_upload(int line, const UploadOffer &offer, std::string &url, std::string &error) override;
    void end_transfer(int line) override;
    // What a caller with a program on his line sends goes to it: true when
    // it was taken so.
    bool program_input(int line, std::string_view bytes);
    // The program's side (ProgramLine).
    void program_output(int line, std::string_view bytes);
    void program_ended(int line, bool completed);
    void door_ended(int line, ProgramEnd why, int status);
    void resize_program(int line, int width, int height) override;
    // The line's output moved: a program waiting for room looks again now.
    void program_room(int line);
    size_t queued_bytes(int line) {
        Transport *t = owner(line);
        return t == nullptr ? 0 : t->queued_bytes(line);
    }

private:
    void unjoin(int line);
    std::vector<Transport *> owners_;
    ProgramRunner *programs_ = nullptr;
    // The host's own output to a line with a program on it, sent after.
    std::vector<std::string> held_;
};

// What a caller types, made into lines of input the way a plain terminal
// would: echo, backspace, Ctrl-U (the whole line) and Ctrl-W (the word
// before the cursor) with the erased characters wiped on screen, cursor and
// function keys (CSI and SS3 sequences, parameters and all) dropped whole,
// CR LF as one end of line, overlong lines cut. A cursor-position report
// (the terminal's answer to ESC [ 6 n) is dropped as well, and noted.
class LineEditor {
public:
    explicit LineEditor(int input_limit) : limit_(input_limit) {}
    // Feeds bytes; `echo` receives what to show the caller (nothing while a
    // password is typed), `line` each finished line. Stops early when
    // `stop()` turns true (the host hung the line up while handling input).
    // `now_ms` (a monotonic time; -1: not known) lets an ESC that nothing
    // followed for a moment count as a lone ESC key, so that it never eats
    // the next key the caller types.
    template <class Echo, class Line, class Stop>
    void feed(std::string_view bytes, bool hidden, Echo &&echo, Line &&line, Stop &&stop, int64_t now_ms = -1);
    // What the caller has typed of his next line so far.
    const std::string &typed() const { return input_; }
    // Whether a cursor-position report came in since the last asking.
    bool take_cursor_report() {
        bool seen = cursor_report_;
        cursor_report_ = false;
        return seen;
    }
    static constexpr int64_t kLoneEscapeMs = 300;
    // What a transport does with a line's typing: the editor follows the
    // line's character set and width, each finished line goes to the core,
    // a cursor-position report tells the core the terminal takes ANSI.
    // `line` is the connection's own field, read again at each step: the
    // host may hang the line up (-1) while it handles a line of input.
    template <class Echo, class Stop>
    void input_for(const int &line, std::string_view bytes, bool hidden, Echo &&echo, Stop &&stop, int64_t now_ms) {
        if (line < 0) return;
        set_single_byte(line_single_byte(line));
        word_wrap_for(line);
        feed(bytes, hidden, echo, [&](const std::string &text) { line_input(line, text); }, stop, now_ms);
        if (take_cursor_report() && line >= 0) line_cursor_reported(line);
    }
    // A caller whose terminal sends one byte a character (CP437): a
    // backspace takes back one byte, not one UTF-8 character.
    void set_single_byte(bool on) { single_byte_ = on; }

    // The line the typed text goes to, whose word wrap applies (-1: none).
    void word_wrap_for(int line) { wrap_line_ = line; }

private:
    enum class Escape { none, started, csi, ss3, other };
    // The steps of feed(), one byte each.
    // Whether the byte belongs to an escape sequence (and is dropped with it).
    bool escape_byte(unsigned char b, int64_t now_ms);
    bool sequence_byte(unsigned char b);  // inside a sequence begun
    // Characters an erasing key takes back (Backspace, DEL, Ctrl-U, Ctrl-W);
    // kNotErasing for any other key.
    static constexpr size_t kNotErasing = static_cast<size_t>(-1);
    size_t erased_by(unsigned char key) const;
    template <class Echo, class Line>
    void end_line(unsigned char b, Echo &echo, Line &line);
    template <class Echo, class Line>
    void add_char(char ch, bool hidden, Echo &echo, Line &line);
    // Bytes of the last character of the input (UTF-8: a lead byte and its
    // continuation bytes).
    size_t last_char_size() const {
        if (single_byte_) return 1;
        size_t n = 1;
        while (n < input_.size() && (static_cast<unsigned char>(input_[input_.size() - n]) & 0xC0) == 0x80) ++n;
        return n;
    }
    // Takes the last `count` characters off the input; echoes their erasing.
    template <class Echo>
    void erase_chars(size_t count, bool hidden, Echo &echo) {
        for (size_t i = 0; i < count && !input_.empty(); ++i) {
            input_.resize(input_.size() - last_char_size());
            if (!hidden) echo(std::string_view("\b \b"));
        }
    }
    int limit_;
    bool single_byte_ = false;
    int wrap_line_ = -1;
    bool after_cr_ = false;
    Escape escape_ = Escape::none;
    int64_t escape_ms_ = 0;
    std::string params_;  // of the CSI sequence being read, to know a cursor-position report
    bool cursor_report_ = false;
    size_t skip_ = 0;  // continuation bytes of a character left out at the limit
    std::string input_;
};

// The host's LF made into CR LF for a terminal; a CR alone becomes
// `lone_cr` (telnet sends it as CR NUL).
std::string terminal_text(std::string_view bytes, std::string_view lone_cr = "\r");

// Word wrap as a caller types: when `input` with the byte `ch` added would
// pass `width` columns, the row ends at its last blank and the word begun
// moves to the next row, as it would on paper (a row without a blank is
// left to the terminal's own wrap). True when it wrapped: `done`
// is the finished row to hand in, `input` holds the word carried over (with
// `ch`), `echo` erases the word from the row and shows it on the next.
bool wrap_typed(std::string &input, char ch, int width, std::string &done, std::string &echo);

template <class Echo, class Line, class Stop>
void LineEditor::feed(std::string_view bytes, bool hidden, Echo &&echo, Line &&line, Stop &&stop, int64_t now_ms) {
    // A key that sends an escape sequence sends it whole, at once: an ESC
    // left waiting since an earlier read was the ESC key alone.
    if (escape_ != Escape::none && now_ms >= 0 && now_ms - escape_ms_ > kLoneEscapeMs) escape_ = Escape::none;
    for (char ch : bytes) {
        if (stop()) return;
        unsigned char b = static_cast<unsigned char>(ch);
        if (after_cr_) {
            after_cr_ = false;
            if (b == '\n' || b == 0) continue;
        }
        if (escape_byte(b, now_ms)) continue;
        if (b == '\r' || b == '\n') {
            end_line(b, echo, line);
        } else if (size_t count = erased_by(b); count != kNotErasing) {
            erase_chars(count, hidden, echo);
        } else if (b >= 32) {  // other controls are dropped
            add_char(ch, hidden, echo, line);
        }
    }
}

template <class Echo, class Line>
void LineEditor::end_line(unsigned char b, Echo &echo, Line &line) {
    after_cr_ = b == '\r';
    echo(std::string_view("\r\n"));
    std::string text;
    text.swap(input_);
    line(text);
}

template <class Echo, class Line>
void LineEditor::add_char(char ch, bool hidden, Echo &echo, Line &line) {
    // The rest of a long line is cut, a character whole: a lead byte is
    // taken only with room for its continuation bytes.
    const unsigned char b = static_cast<unsigned char>(ch);
    if (skip_ > 0 && (b & 0xC0) == 0x80) {
        --skip_;
        return;
    }
    skip_ = 0;
    size_t need = !single_byte_ && b >= 0xC0 ? (b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2) : 1;
    if (input_.size() + need > static_cast<size_t>(std::max(limit_, 0))) {
        skip_ = need - 1;
        return;
    }
    if (std::string done, shown; !hidden && wrap_line_ >= 0 && wrap_typed(input_, ch, typed_wrap_width(wrap_line_), done, shown)) {
        echo(std::string_view(shown));
        line(done);
        return;
    }
    input_.push_back(ch);
    if (!hidden) echo(std::string_view(&ch, 1));
}

}  // namespace bbs

#endif
