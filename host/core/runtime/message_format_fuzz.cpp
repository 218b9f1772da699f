// Fuzz target for message formatting with declared arguments (scripts/fuzz).
//
// Input: a byte for the number of arguments (modulo 8), one kind byte for
// each (d, l or s), then the message text. Oracles: every conversion the
// scanner lets through is one of the safe set, and the kind it asks for is
// the kind its written form takes in C (checked here apart from the host's
// own table), so no conversion is ever formatted with an argument of
// another kind; a refused text keeps no '%'; `fits` holds exactly when the
// arguments are as many as the conversions and each of its kind.
#include <string>
#include <vector>

#include "config/message_conversions.h"
#include "fuzz_check.h"
#include "runtime/message_format.h"

namespace {

// The kind C's printf reads for a conversion written as `w`, or 0 when `w`
// is outside the safe set: %[-+ #0]*[0-9]{0,3}(.[0-9]{0,3})?l?[diuxXcs].
char kind_of(std::string_view w) {
    if (w.size() < 2 || w[0] != '%') return 0;
    size_t i = 1;
    while (i < w.size() && std::string_view("-+ #0").find(w[i]) != std::string_view::npos) ++i;
    size_t digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
    if (digits > 3) return 0;
    if (i < w.size() && w[i] == '.') {
        ++i, digits = 0;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
        if (digits > 3) return 0;
    }
    bool is_long = i < w.size() && w[i] == 'l';
    if (is_long) ++i;
    if (i + 1 != w.size()) return 0;
    char c = w[i];
    if (std::string_view("diuxX").find(c) != std::string_view::npos) return is_long ? 'l' : 'd';
    if (is_long) return 0;
    if (c == 'c') return 'd';
    if (c == 's') return 's';
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t count = data[0] % 8;
    if (count > size - 1) count = size - 1;
    static const char kText[] = "text";
    static const std::string kLong(1500, 'x');  // longer than one conversion's buffer
    std::vector<message_argument> args;
    for (size_t i = 0; i < count; ++i) {
        char kind = "dls"[data[1 + i] % 3];
        args.push_back(message_argument{kind, static_cast<long>(static_cast<int8_t>(data[1 + i])) * 1000003L,
                                        kind == 's' ? ((data[1 + i] & 0x80) != 0 ? kLong.c_str() : kText) : nullptr});
    }
    const std::string_view text(reinterpret_cast<const char *>(data + 1 + count), size - 1 - count);

    std::vector<bbs::Conversion> conversions;
    std::string why;
    size_t offset = 0;
    const bool safe = bbs::scan_conversions(text, conversions, why, offset);
    bool fits = true;
    const std::string out = bbs::format_message(text, args.data(), static_cast<int>(args.size()), fits);
    if (!safe) {
        if (out.find('%') != std::string::npos) fuzz::fault("a refused text kept a '%'", text);
        if (fits) fuzz::fault("a refused text fits", text);
        if (offset > text.size() || text[offset] != '%') fuzz::fault("the refusal points at no '%'", text);
        return 0;
    }
    const std::string kinds = bbs::conversion_kinds(text);
    if (kinds.size() != conversions.size()) fuzz::fault("conversion kinds and conversions differ in number", text);
    bool all_match = args.size() == conversions.size();
    for (size_t i = 0; i < conversions.size(); ++i) {
        const bbs::Conversion &c = conversions[i];
        char k = kind_of(c.written);
        if (k == 0) fuzz::fault("a conversion outside the safe set let through", c.written);
        if (k != kinds[i]) fuzz::fault("a conversion asks for an argument of another kind", c.written);
        if (text.substr(c.offset, c.written.size()) != c.written) fuzz::fault("a conversion not where it is said to be", text);
        if (i >= args.size() || args[i].kind != k) all_match = false;
    }
    if (fits != all_match) fuzz::fault("fits does not tell whether the arguments match", text);
    if (bbs::conversion_misfit(text, std::string(kinds)).size() != 0) fuzz::fault("the text misfits its own kinds", text);
    return 0;
}
