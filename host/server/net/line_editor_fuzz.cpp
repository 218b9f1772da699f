// Fuzz target for the line editor (scripts/fuzz), in two ways.
//
// Keys: the input is a list of keys (printable characters, UTF-8
// characters, backspace, Ctrl-U, Ctrl-W, line ends, cursor and function
// keys, Alt keys) typed in reads cut anywhere; the lines handed on must be
// those of a plain model of a terminal line: a character that no longer
// fits the limit is left out whole, a key's escape sequence never types
// anything, backspace takes one character, Ctrl-U the line, Ctrl-W the
// word.
// Bytes: any bytes; the lines handed on hold no control byte and never
// more bytes than the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/transport.h"

namespace {

const char *const kChars[] = {"a", "Z", "7", " ", "~", "\xc3\xa9", "\xe2\x95\x90", "\xf0\x9f\x98\x80", "\xc2\xa0"};
const char *const kKeys[] = {"\x1b[A", "\x1b[1;5C", "\x1bOP", "\x1b[15~", "\x1b[200~", "\x1bx", "\x1b[12;40R"};

struct Model {
    size_t limit;
    std::string input;
    std::vector<std::string> lines;
    size_t last_char() const {
        size_t n = 1;
        while (n < input.size() && (static_cast<unsigned char>(input[input.size() - n]) & 0xC0) == 0x80) ++n;
        return n;
    }
    void type(std::string_view ch) {
        if (input.size() + ch.size() <= limit) input += ch;
    }
    void backspace() {
        if (!input.empty()) input.resize(input.size() - last_char());
    }
    void kill_word() {
        while (!input.empty() && input.back() == ' ') input.pop_back();
        while (!input.empty() && input.back() != ' ') backspace();
    }
    void end() {
        lines.push_back(input);
        input.clear();
    }
};

std::vector<std::string> edited(int limit, std::string_view bytes, std::string_view cuts, bool hidden) {
    bbs::LineEditor editor(limit);
    std::vector<std::string> lines;
    fuzz::in_pieces(bytes, cuts, [&](std::string_view piece) {
        editor.feed(piece, hidden, [](std::string_view) {}, [&](const std::string &l) { lines.push_back(l); }, [] { return false; });
    });
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int limit = in.ConsumeIntegralInRange(1, 80);
    const bool hidden = in.ConsumeBool();
    const std::string cuts = in.ConsumeRandomLengthString(32);
    if (in.ConsumeBool()) {
        const std::string bytes = in.ConsumeRemainingBytesAsString();
        for (const std::string &l : edited(limit, bytes, cuts, hidden)) {
            if (l.size() > static_cast<size_t>(limit)) fuzz::fault("a line longer than the limit", l);
            for (unsigned char c : l)
                if (c < 0x20 || c == 0x7F) fuzz::fault("a control byte in a line", l);
        }
        return 0;
    }
    Model model{static_cast<size_t>(limit), {}, {}};
    std::string bytes;
    bool after_cr = false;  // a LF (or NUL) right after a CR ends no second line
    while (in.remaining_bytes() > 0) {
        const bool cr_before = after_cr;
        after_cr = false;
        switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0: case 1: {
            std::string_view ch = kChars[in.ConsumeIntegralInRange<size_t>(0, std::size(kChars) - 1)];
            bytes += ch;
            model.type(ch);
            break;
        }
        case 2: bytes += in.ConsumeBool() ? '\b' : '\x7f'; model.backspace(); break;
        case 3: bytes += '\x15'; model.input.clear(); break;
        case 4: bytes += '\x17'; model.kill_word(); break;
        case 5:
            after_cr = in.ConsumeBool();
            bytes += after_cr ? "\r" : "\r\n";
            model.end();
            break;
        case 6:
            bytes += '\n';
            if (!cr_before) model.end();
            break;
        case 7: bytes += kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)]; break;
        default: bytes += std::string_view("\r\0", 2); model.end(); break;
        }
    }
    const std::vector<std::string> lines = edited(limit, bytes, cuts, hidden);
    if (lines != model.lines) fuzz::fault("the lines differ from a plain terminal line's", bytes);
    for (const std::string &l : lines)
        if (!fuzz::is_utf8(l)) fuzz::fault("a line with a split character", l);
    return 0;
}
