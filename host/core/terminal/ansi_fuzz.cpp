// Fuzz target for the ANSI filter and the colour markup (scripts/fuzz).
//
// Input: a flag byte (bit 0: the text goes through the markup first), a
// length byte, that many bytes of cut points, then the text. Oracles: a
// caller without ANSI never gets an ESC, an 8-bit CSI that is not inside a
// UTF-8 character, nor the CSI written in UTF-8, however the output is cut;
// the text cut into pieces comes out as it does whole (up to the length of
// what is kept between pieces); and a caller with
// ANSI gets every byte as written.
#include <string>

#include "fuzz_check.h"
#include "runtime/state.h"
#include "terminal/ansi.h"
#include "terminal/profile.h"

namespace {

void check_no_escape(std::string_view out, std::string_view text) {
    int continuation = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) fuzz::fault("an ESC reached a caller without ANSI", text);
        if (b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0x9B)
            fuzz::fault("a UTF-8 CSI reached a caller without ANSI", text);
        if (b == 0x9B && continuation == 0) fuzz::fault("an 8-bit CSI reached a caller without ANSI", text);
        if (b >= 0xC0 && b <= 0xF7)
            continuation = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        else if (b >= 0x80 && b <= 0xBF && continuation > 0)
            --continuation;
        else
            continuation = 0;
    }
}

std::string filtered(bool ansi, std::string_view text, std::string_view cuts) {
    bbs::Line line;
    line.call.terminal.profile.ansi = ansi;
    std::string out;
    fuzz::in_pieces(text, cuts, [&](std::string_view piece) {
        std::string part = bbs::ansi_filter(line, piece);
        if (!ansi) check_no_escape(part, text);
        out += part;
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t cut_count = data[1];
    if (cut_count > size - 2) cut_count = size - 2;
    const std::string_view cuts(reinterpret_cast<const char *>(data + 2), cut_count);
    std::string text(reinterpret_cast<const char *>(data + 2 + cut_count), size - 2 - cut_count);
    if ((data[0] & 1) != 0) text = bbs::ansi_markup(text);

    const std::string whole = filtered(false, text, {});
    const std::string cut = filtered(false, text, cuts);
    check_no_escape(cut, text);
    // An unfinished sequence longer than what is kept between pieces is
    // dropped, so that a broken one cannot hide the rest of the call: cut
    // and whole agree on any text shorter than that.
    if (text.size() <= 512 && whole != cut) fuzz::fault("the filter cuts otherwise in pieces than whole", text);
    if (filtered(true, text, cuts) != text) fuzz::fault("a caller with ANSI did not get the bytes as written", text);
    // A terminal found to take ANSI in the middle of the output (the
    // cursor-position answer): what was held back goes first, then every
    // byte as written; nothing before the switch holds an escape.
    {
        bbs::Line line;
        std::string before, after;
        size_t at = 0, k = 0;
        fuzz::in_pieces(text, cuts, [&](std::string_view piece) {
            if (k++ == cuts.size() / 2) line.call.terminal.profile.ansi = true;
            if (line.call.terminal.profile.ansi) {
                after += bbs::ansi_filter(line, piece);
            } else {
                std::string part = bbs::ansi_filter(line, piece);
                check_no_escape(part, text);
                before += part;
                at += piece.size();
            }
        });
        if (line.call.terminal.profile.ansi && after.size() < text.size() - at) fuzz::fault("bytes lost when the terminal took ANSI", text);
    }
    // What a terminal type tells: nothing for no type, and the plain types
    // tell (no ANSI) whatever their case.
    const std::string type(text.substr(0, 20));
    if (bbs::terminal_type_tells("") || bbs::terminal_type_tells("unknown")) fuzz::fault("an empty or unknown type told");
    if (!bbs::terminal_type_tells("DUMB") || !bbs::terminal_type_tells("vt100")) fuzz::fault("a known type told nothing");
    (void)bbs::terminal_type_tells(type);
    // Text without any escape passes untouched.
    if (text.find('\x1b') == std::string::npos && text.find('\x9b') == std::string::npos && whole.size() != text.size() &&
        fuzz::is_utf8(text))
        fuzz::fault("text without escapes was changed", text);
    return 0;
}
