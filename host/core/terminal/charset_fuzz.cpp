// Fuzz target for the caller's character set (scripts/fuzz): output put
// into his set piece by piece, what he types taken out of it, and cutting
// UTF-8 to a limit.
//
// Input: a flag byte (bit 0: the caller takes CP437), a length byte, that
// many bytes of cut points, then the text. Oracles:
// - every byte read as CP437, made UTF-8 and put back into CP437 is itself;
// - a UTF-8 caller only ever gets well-formed UTF-8, however the text is cut;
// - a well-formed UTF-8 text cut anywhere converts the same as whole;
// - a CP437 caller's typing becomes well-formed UTF-8;
// - utf8_cut stays within its limit and never splits a character.
#include <string>

#include "cp437.h"
#include "fuzz_check.h"
#include "runtime/state.h"
#include "terminal/charset.h"

namespace {

std::string converted(bbs::Charset set, std::string_view text, std::string_view cuts) {
    bbs::Line line;
    line.call.terminal.profile.charset = set;
    std::string out;
    fuzz::in_pieces(text, cuts, [&](std::string_view piece) { out += bbs::charset_filter(line, piece); });
    out += bbs::charset_flush(line);
    if (!line.call.terminal.charset_carry.empty()) fuzz::fault("bytes held back after the flush");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool cp437_caller = (data[0] & 1) != 0;
    size_t cut_count = data[1];
    if (cut_count > size - 2) cut_count = size - 2;
    const std::string_view cuts(reinterpret_cast<const char *>(data + 2), cut_count);
    const std::string_view text(reinterpret_cast<const char *>(data + 2 + cut_count), size - 2 - cut_count);
    const bbs::Charset set = cp437_caller ? bbs::Charset::cp437 : bbs::Charset::utf8;

    // CP437 -> UTF-8 -> CP437.
    const std::string as_utf8 = bbs_cp437::to_utf8(text);
    if (!fuzz::is_utf8(as_utf8)) fuzz::fault("CP437 made into malformed UTF-8", text);
    if (converted(bbs::Charset::cp437, as_utf8, cuts) != text) fuzz::fault("CP437 -> UTF-8 -> CP437 is not the identity", text);

    const std::string whole = converted(set, text, {});
    const std::string cut = converted(set, text, cuts);
    if (!cp437_caller && (!fuzz::is_utf8(whole) || !fuzz::is_utf8(cut))) fuzz::fault("a UTF-8 caller got malformed UTF-8", text);
    if (fuzz::is_utf8(text) && whole != cut) fuzz::fault("UTF-8 cut into pieces converts otherwise than whole", text);
    if (cp437_caller && fuzz::is_utf8(text) && whole.size() > text.size()) fuzz::fault("CP437 output longer than the UTF-8 text", text);

    bbs::Line typist;
    typist.call.terminal.profile.charset = set;
    const std::string typed = bbs::charset_input(typist, text);
    if (cp437_caller && !fuzz::is_utf8(typed)) fuzz::fault("a CP437 caller's typing made malformed UTF-8", text);
    if (!cp437_caller && typed != text) fuzz::fault("a UTF-8 caller's typing was changed", text);

    for (size_t limit : {size_t{0}, size_t{1}, cut_count, text.size() / 2, text.size()}) {
        size_t at = bbs::utf8_cut(text, limit);
        if (at > limit || at > text.size()) fuzz::fault("utf8_cut past its limit", text);
        if (fuzz::is_utf8(text) && fuzz::continuation_at(text, at)) fuzz::fault("utf8_cut splits a character", text);
        if (fuzz::is_utf8(text) && limit >= 4 && limit < text.size() && limit - at > 3) fuzz::fault("utf8_cut gave up more than a character", text);
    }
    return 0;
}
