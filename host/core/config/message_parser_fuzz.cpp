// Fuzz target for the message file parser (scripts/fuzz). Oracles: every
// fault names the file and a line inside it; whatever the parser accepts,
// written back in the file's own format and parsed again, gives the same
// entries; and a message text it accepts holds only safe conversions.
#include <string>
#include <vector>

#include "config/message_conversions.h"
#include "config/message_parser.h"
#include "fuzz_check.h"

namespace {

// Writes s as a quoted text that read_quoted decodes back to the same bytes. The six characters
// read_quoted has a short escape for take that escape, and other control bytes and 0x7F become
// \xHH. A NUL would come out as \x00, which the parser refuses, but an accepted text never holds
// one: read_quoted refuses both a raw NUL and \x00. Reading bytes as unsigned char keeps bytes of
// 0x80 and above out of the c < 0x20 test, so they are copied as they stand.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            // Two uppercase hex digits, as read_quoted wants after \x; for example 0x1B is written
            // \x1B.
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// A value in the notation the file uses for its kind: uppercase hexadecimal without a prefix for
// hex (31 is written 1F), decimal with a sign for the rest, which parse_number reads back.
std::string written(long long v, bbs::EntryKind kind) {
    char buf[32];
    std::snprintf(buf, sizeof buf, kind == bbs::EntryKind::hex ? "%llX" : "%lld", v);
    return buf;
}

// The file written back from its entries.
std::string print(const bbs::MessageFile &file) {
    // A comment line, which the parser skips, so the first entry still starts at the beginning of
    // its own line.
    std::string out = "# written back\n";
    // Entries come out in number order because the map is keyed by number.
    for (const auto &[number, e] : file.entries) {
        out += std::to_string(number) + " " + e.name + " " + bbs::entry_kind_word(e.kind);
        bool ranged = e.kind == bbs::EntryKind::number || e.kind == bbs::EntryKind::long_number || e.kind == bbs::EntryKind::hex;
        // Only number, long and hex take a range; read_range refuses MIN..MAX after any other
        // kind.
        if (ranged) out += " " + written(e.minimum, e.kind) + ".." + written(e.maximum, e.kind);
        // An accepted option always has non-empty help, so it is always written. A message's help
        // is optional, and writing nothing for an empty one reads back as the same empty help.
        if (!e.help.empty() || e.kind != bbs::EntryKind::message) out += " " + quoted(e.help);
        out += " = ";
        // The joined text goes out as one quoted piece on the head line, so no continuation lines
        // are needed on the way back.
        if (e.kind == bbs::EntryKind::message || e.kind == bbs::EntryKind::text)
            out += quoted(e.text);
        else if (e.kind == bbs::EntryKind::yesno)
            out += e.value != 0 ? "yes" : "no";
        else
            out += written(e.value, e.kind);
        out += "\n";
    }
    return out;
}

// Compares every field but line, since the written-back file has a header line and puts each entry
// on one line, so lines differ. Both maps are ordered by number, so they are walked in step once
// their sizes match.
bool same_entries(const bbs::MessageFile &a, const bbs::MessageFile &b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (auto ia = a.entries.begin(), ib = b.entries.begin(); ia != a.entries.end(); ++ia, ++ib) {
        const bbs::MessageEntry &x = ia->second, &y = ib->second;
        if (ia->first != ib->first || x.number != y.number || x.name != y.name || x.kind != y.kind || x.help != y.help ||
            x.minimum != y.minimum || x.maximum != y.maximum || x.text != y.text || x.value != y.value)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> errors;
    // A fixed file name, so every error can be checked for that prefix.
    std::optional<bbs::MessageFile> file = bbs::parse_message_text("M.MCV", text, errors);
    fuzz::check_fault_lines(errors, "M.MCV", text, {false, true});
    // A result is expected exactly when no error was reported.
    if (file.has_value() != errors.empty()) fuzz::fault("a file both refused and read, or neither", text);
    if (!file) return 0;
    for (const auto &[number, e] : file->entries) {
        // The map key must be the entry's own number and lie within 0..kMaxEntryNumber.
        if (number != e.number || number < 0 || number > bbs::kMaxEntryNumber) fuzz::fault("an entry out of its place", text);
        if (e.line < 1 || static_cast<size_t>(e.line) > fuzz::line_count(text)) fuzz::fault("an entry on a line outside the file", text);
        // yesno is left out because its minimum and maximum stay 0 while its value may be 1.
        if (e.kind != bbs::EntryKind::message && e.kind != bbs::EntryKind::text && e.kind != bbs::EntryKind::yesno &&
            (e.value < e.minimum || e.value > e.maximum))
            fuzz::fault("an option outside its range accepted", text);
        std::vector<bbs::Conversion> conversions;
        std::string why;
        size_t offset = 0;
        // The parser's own check rerun on the accepted text; a message that fails it here was let
        // through.
        if (e.kind == bbs::EntryKind::message && !bbs::scan_conversions(e.text, conversions, why, offset))
            fuzz::fault("a message with an unsafe conversion accepted", e.text);
        // find must return the address of the stored entry, not a copy.
        if (file->find(number) != &e) fuzz::fault("an entry not found by its number", text);
        if (e.kind == bbs::EntryKind::message) {
            // The kinds its arguments must be fit it; another kind does not.
            const std::string kinds = bbs::conversion_kinds(e.text);
            // conversion_kinds is expected to give one kind per conversion.
            if (kinds.size() != conversions.size()) fuzz::fault("kinds and conversions differ in number", e.text);
            if (!bbs::conversion_misfit(e.text, kinds).empty()) fuzz::fault("a message misfits its own kinds", e.text);
            // A kind list expected not to fit: its first kind flips between s and d. A message
            // without conversions gets "s", one argument more than it takes.
            std::string other = kinds.empty() ? "s" : kinds;
            other[0] = other[0] == 's' ? 'd' : 's';
            if (bbs::conversion_misfit(e.text, other).empty()) fuzz::fault("a message fits arguments of another kind", e.text);
            if (bbs::kinds_in_words(kinds).empty()) fuzz::fault("kinds without words", e.text);
            // In test mode the text shows its number and each conversion.
            std::string shown = "<" + std::to_string(number);
            for (const bbs::Conversion &c : conversions) shown += "|" + c.written;
            if (bbs::test_mode_text(number, e.text) != shown + ">") fuzz::fault("the test-mode text is not the conversions", e.text);
        }
    }
    // Round trip: printed in the file's format, parsed again, and compared field by field.
    const std::string again = print(*file);
    std::vector<std::string> errors2;
    std::optional<bbs::MessageFile> reread = bbs::parse_message_text("M.MCV", again, errors2);
    if (!reread) fuzz::fault("the file written back is refused", errors2.empty() ? again : errors2.front());
    if (!same_entries(*file, *reread)) fuzz::fault("the file written back reads otherwise", again);
    return 0;
}
