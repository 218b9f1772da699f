// The caller's character set: what the host sends put into it, what he
// types taken out of it.
//
// Text reaches a caller as the host and the plug-ins wrote it: the host's
// own texts and a UTF-8 file are UTF-8, an operator's art file or message
// file may be CP437. Each piece of output is taken as UTF-8 when it is
// well-formed UTF-8, and as CP437 when it is not: a CP437 text of any length
// nearly always holds a pair of bytes that UTF-8 forbids ("═╬" is CD CE).
// Output reaches deliver() in pieces, so a piece that is UTF-8 but for a
// character cut at its very end keeps those bytes back (CallTerminal::charset_carry)
// and puts them before the next piece; should that one not go on with them,
// they were CP437 after all.
#include "terminal/charset.h"

#include "cp437.h"
#include "runtime/state.h"
#include "terminal/profile.h"

namespace bbs {
namespace {

enum class Form { ascii, utf8, cp437 };

// What `text` is, and where a well-formed UTF-8 character cut by the end of
// the text begins (text.size() when none is).
Form classify(std::string_view text, size_t &cut) {
    cut = text.size();
    bool multi = false;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        int n = bbs_cp437::utf8_sequence(text, i, cp);
        if (n == 0) return Form::cp437;
        if (n < 0) {
            cut = i;
            break;
        }
        multi = true;
        i += static_cast<size_t>(n);
    }
    return multi || cut < text.size() ? Form::utf8 : Form::ascii;
}

// UTF-8 text in CP437: each character the set lacks becomes the fallback.
std::string utf8_to_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        int n = bbs_cp437::utf8_sequence(text, i, cp);
        if (n <= 0) {  // not for a text classify() took as UTF-8; kept safe all the same
            out.push_back(bbs_cp437::kFallback);
            ++i;
            continue;
        }
        int byte = bbs_cp437::from_unicode(cp);
        out.push_back(byte >= 0 ? static_cast<char>(byte) : bbs_cp437::kFallback);
        i += static_cast<size_t>(n);
    }
    return out;
}

std::string in_charset(Charset charset, Form form, std::string_view text) {
    if (form == Form::ascii) return std::string(text);
    if (form == Form::cp437) return charset == Charset::cp437 ? std::string(text) : bbs_cp437::to_utf8(text);
    return charset == Charset::utf8 ? std::string(text) : utf8_to_cp437(text);
}

}  // namespace

std::string charset_filter(Line &line, std::string_view bytes) {
    std::string joined;
    if (!line.call.terminal.charset_carry.empty()) {
        joined = line.call.terminal.charset_carry + std::string(bytes);
        line.call.terminal.charset_carry.clear();
        bytes = joined;
    }
    size_t cut;
    Form form = classify(bytes, cut);
    if (form == Form::utf8 && cut < bytes.size()) {
        line.call.terminal.charset_carry.assign(bytes.substr(cut));
        bytes = bytes.substr(0, cut);
    }
    return in_charset(line.call.terminal.profile.charset, form, bytes);
}

std::string charset_flush(Line &line) {
    if (line.call.terminal.charset_carry.empty()) return {};
    std::string held;
    held.swap(line.call.terminal.charset_carry);
    // A start of a character that nothing finished: CP437 bytes.
    return in_charset(line.call.terminal.profile.charset, Form::cp437, held);
}

std::string charset_input(const Line &line, std::string_view typed) {
    if (line.call.terminal.profile.charset != Charset::cp437) return std::string(typed);
    return bbs_cp437::to_utf8(typed);
}

bool line_single_byte(int n) {
    const Line *line = line_at(n);
    return line != nullptr && line->call.terminal.profile.charset == Charset::cp437;
}

size_t utf8_cut(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t at = limit;
    // Back to the first byte of the character the limit falls in.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && limit - at < 3) --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return limit;  // no character there to keep whole
    return at;
}

}  // namespace bbs
