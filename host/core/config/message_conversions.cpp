// The conversions a message text may hold. The host formats message texts
// with the plug-in's arguments, so each printf conversion in a message must
// be one the plug-ins can only pass plain numbers, characters and texts to;
// anything else (%n, %*d, %f, %p, ...) is refused when the file is read.
#include "config/message_conversions.h"

#include "config/message_text.h"

namespace bbs {
namespace {

using message_text::printable;

// One conversion as written, from its '%' to its conversion letter.
struct ConversionParts {
    std::string flags;
    size_t width_digits = 0;
    size_t precision_digits = 0;
    bool precision = false;
    bool is_long = false;
    char conversion = '\0';  // '\0': the text ends before the letter
};

// Reads the parts of the conversion whose '%' stands just before `i`;
// leaves `i` on its conversion letter (or at the end of the text).
ConversionParts read_conversion(std::string_view t, size_t &i) {
    ConversionParts p;
    while (i < t.size() && std::string_view("-+ 0#").find(t[i]) != std::string_view::npos) p.flags += t[i++];
    while (i < t.size() && is_digit(t[i])) ++i, ++p.width_digits;
    if (i < t.size() && t[i] == '.') {
        p.precision = true;
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++p.precision_digits;
    }
    p.is_long = i < t.size() && t[i] == 'l';
    if (p.is_long) ++i;
    if (i < t.size()) p.conversion = t[i];
    return p;
}

// Why a conversion is outside the safe set; empty when it is in it.
// `written` is the conversion as written, `rest` the text from its '%'.
std::string conversion_fault(const ConversionParts &p, std::string_view written, std::string_view rest) {
    static constexpr std::string_view kAllowed =
        "; allowed are %d %i %u %x %X %c %s, l before d i u x X, and %% for a percent sign";
    if (p.conversion == '\0')
        return "'" + printable(rest) + "' at the end of the text is not a conversion" + std::string(kAllowed);
    const char conversion = p.conversion;
    const std::string quoted = "'" + printable(written) + "'";
    if (std::string_view("diuxXcs").find(conversion) == std::string_view::npos)
        return quoted + " is not an allowed conversion" + std::string(kAllowed);
    if (p.width_digits > 3 || p.precision_digits > 3) return quoted + ": width and precision are at most 999";
    if (p.is_long && (conversion == 'c' || conversion == 's')) return quoted + ": l goes only before d i u x X";
    if (p.precision && conversion == 'c') return quoted + ": a precision does not go with c";
    // The flags C defines for each conversion; others are undefined.
    std::string_view defined = conversion == 'd' || conversion == 'i' ? "-+ 0"
                               : conversion == 'u'                    ? "-0"
                               : conversion == 'x' || conversion == 'X' ? "-0#"
                                                                        : "-";
    for (char f : p.flags)
        if (defined.find(f) == std::string_view::npos)
            return quoted + ": flag '" + f + "' does not go with " + conversion;
    return "";
}

const char *kind_word(char kind) {
    switch (kind) {
    case 'd': return "an int";
    case 'l': return "a long";
    case 's': return "a text";
    }
    return "an argument of no known kind";
}

}  // namespace

bool scan_conversions(std::string_view t, std::vector<Conversion> &out, std::string &why, size_t &offset) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') continue;
        const size_t start = i++;
        if (i < t.size() && t[i] == '%') continue;
        const ConversionParts parts = read_conversion(t, i);
        offset = start;
        const std::string_view written = t.substr(start, i - start + 1);
        std::string fault = conversion_fault(parts, written, t.substr(start));
        if (!fault.empty()) {
            why = std::move(fault);
            return false;
        }
        out.push_back({start, std::string(written)});
    }
    return true;
}

std::string test_mode_text(int number, std::string_view real_text) {
    std::vector<Conversion> conversions;
    std::string why;
    size_t offset = 0;
    scan_conversions(real_text, conversions, why, offset);  // texts that reach here were checked when parsed
    std::string out = "<" + std::to_string(number);
    for (const Conversion &c : conversions) out += "|" + c.written;
    return out + ">";
}

std::string conversion_kinds(std::string_view text) {
    std::vector<Conversion> conversions;
    std::string why;
    size_t offset = 0;
    scan_conversions(text, conversions, why, offset);
    std::string kinds;
    for (const Conversion &c : conversions) {
        const char letter = c.written.back();
        kinds += letter == 's' ? 's' : c.written.find('l') != std::string::npos ? 'l' : 'd';
    }
    return kinds;
}

std::string kinds_in_words(std::string_view kinds) {
    if (kinds.empty()) return "no argument";
    std::string out;
    for (char k : kinds) out += (out.empty() ? "" : ", ") + std::string(kind_word(k));
    return out;
}

std::string conversion_misfit(std::string_view text, std::string_view kinds) {
    std::vector<Conversion> conversions;
    std::string why;
    size_t offset = 0;
    if (!scan_conversions(text, conversions, why, offset)) return why;
    const std::string wanted = conversion_kinds(text);
    std::string out;
    auto add = [&](const std::string &what) { out += (out.empty() ? "" : "; ") + what; };
    for (size_t i = 0; i < wanted.size() || i < kinds.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        if (i >= kinds.size()) {
            add("'" + conversions[i].written + "' (conversion " + n + ") has no argument");
        } else if (i >= wanted.size()) {
            add("argument " + n + " (" + kind_word(kinds[i]) + ") has no conversion");
        } else if (wanted[i] != kinds[i]) {
            add("'" + conversions[i].written + "' (conversion " + n + ") takes " + kind_word(wanted[i]) +
                ", the plug-in passes " + kind_word(kinds[i]) + " there");
        }
    }
    return out;
}

}  // namespace bbs
