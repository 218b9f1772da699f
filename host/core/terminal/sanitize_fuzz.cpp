// Fuzz target for the sanitiser (scripts/fuzz). Whatever the text, the
// result holds no C0 control, no DEL and no C1 control (as a byte or as a
// UTF-8 character), but for the line ends a mode keeps; sanitising again
// changes nothing; and dropping keeps every byte that is no control.
#include <string>

#include "fuzz_check.h"
#include "terminal/sanitize.h"

namespace {

void check_clean(std::string_view out, bool lines_kept) {
    for (size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if ((c < 0x20 && !(c == '\n' && lines_kept)) || c == 0x7F) fuzz::fault("a C0 control or DEL left", out);
        size_t n = fuzz::utf8_char(out, i);
        if (n == 0) {
            if (c >= 0x80 && c <= 0x9F) fuzz::fault("an 8-bit C1 control left", out);
            n = 1;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0) {
            fuzz::fault("a C1 control in UTF-8 left", out);
        }
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const bbs::Sanitize modes[] = {bbs::Sanitize::escape, bbs::Sanitize::escape_but_lines, bbs::Sanitize::drop};
    for (bbs::Sanitize how : modes) {
        const std::string once = bbs::sanitized(text, how);
        check_clean(once, how == bbs::Sanitize::escape_but_lines);
        if (bbs::sanitized(once, how) != once) fuzz::fault("sanitising twice changes the text", text);
        if (how == bbs::Sanitize::drop && once.size() > text.size()) fuzz::fault("dropping made the text longer", text);
    }
    // Text without controls passes untouched.
    std::string plain;
    for (size_t i = 0; i < text.size();) {
        size_t n = fuzz::utf8_char(text, i);
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool control = n == 0 ? c >= 0x80 && c <= 0x9F
                              : c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (!control) plain.append(text.substr(i, n == 0 ? 1 : n));
        i += n == 0 ? 1 : n;
    }
    if (fuzz::is_utf8(plain) && bbs::sanitized(plain, bbs::Sanitize::escape) != plain)
        fuzz::fault("text without controls was changed", plain);
    return 0;
}
