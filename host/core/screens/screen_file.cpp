// Screen files: SAUCE, the forms of a screen, the text a terminal gets.
#include "screens/screen_file.h"

#include <filesystem>
#include <system_error>

#include "cp437.h"
#include <cctype>

namespace bbs {

namespace {

// A SAUCE record is the last 128 bytes of a file; strip_sauce reads its fields at fixed offsets
// from the start of that block.
constexpr size_t kSauceSize = 128;
constexpr char kEndOfFile = '\x1A';

unsigned byte_at(const std::string &s, size_t i) { return static_cast<unsigned char>(s[i]); }

const char *suffix(ScreenForm form) {
    switch (form) {
    case ScreenForm::utf8_ansi: return ".UTF8.ANS";
    case ScreenForm::cp437_ansi: return ".ANS";
    case ScreenForm::plain: return ".ASC";
    }
    return "";
}

// File names are compared byte by byte with ASCII case folded, after the lengths match, so
// "welcome.asc" is found for WELCOME plus ".ASC".
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The escape sequence at i (text[i] is ESC): its end; `forward` the columns
// of a cursor-forward, 0 for any other.
size_t escape_end(std::string_view text, size_t i, size_t &forward) {
    forward = 0;
    // An ESC as the last byte runs to the end of the text.
    if (i + 1 >= text.size()) return text.size();
    // A line end or other control byte is never part of a sequence: a
    // broken one ends before it, and the line still ends.
    if (static_cast<unsigned char>(text[i + 1]) < 0x20) return i + 1;
    // An escape that is not a CSI is ESC and one printable byte, so it ends after that byte.
    if (text[i + 1] != '[') return i + 2;
    size_t k = i + 2, n = 0;
    bool digits = false, plain = true;
    // Parameter and intermediate bytes (0x20 to 0x3F) are scanned. Digits build n, which stops
    // growing once it reaches 1000, so it stays at most 9999.
    for (; k < text.size() && text[k] >= 0x20 && text[k] <= 0x3F; ++k) {
        if (text[k] >= '0' && text[k] <= '9') {
            digits = true;
            if (n < 1000) n = n * 10 + static_cast<size_t>(text[k] - '0');
        } else {
            // Any byte other than a digit, such as ';' or '?', means no plain count, so "ESC[1;3C"
            // gives no blanks.
            plain = false;
        }
    }
    // A CSI with no final byte before the end runs to the end.
    if (k >= text.size()) return text.size();
    if (static_cast<unsigned char>(text[k]) < 0x20) return k;
    // "ESC[3C" gives 3. "ESC[C" and "ESC[0C" give 1, since the cursor moves at least one column.
    if (text[k] == 'C' && plain) forward = digits && n > 0 ? n : 1;
    return k + 1;
}

}  // namespace

int strip_sauce(std::string &bytes) {
    int width = 0;
    // A record is recognised only by "SAUCE00" at the start of the last 128 bytes. A shorter file
    // gets only the end-of-file cut below.
    if (bytes.size() >= kSauceSize && bytes.compare(bytes.size() - kSauceSize, 7, "SAUCE00") == 0) {
        const size_t at = bytes.size() - kSauceSize;
        const unsigned data_type = byte_at(bytes, at + 94), file_type = byte_at(bytes, at + 95);
        // The width is a little-endian 16-bit field: bytes 0x84 and 0x00 give 132.
        const unsigned info1 = byte_at(bytes, at + 96) | byte_at(bytes, at + 97) << 8;
        if (data_type == 1 && file_type <= 2) width = static_cast<int>(info1);  // character: ASCII, ANSI, ANSImation
        // Binary text gets its width from the file type, doubled: a file type of 80 gives 160.
        if (data_type == 5) width = static_cast<int>(file_type) * 2;            // binary text: its width halved
        const unsigned comments = byte_at(bytes, at + 104);
        size_t cut = at;
        // A comment block is "COMNT" plus 64 bytes per comment line, placed just before the
        // record. Two comments move the cut 133 bytes further back. If the bounds or the tag do
        // not match, only the record is cut.
        if (comments > 0 && at >= 5 + 64 * comments && bytes.compare(at - 5 - 64 * comments, 5, "COMNT") == 0)
            cut = at - 5 - 64 * comments;
        bytes.resize(cut);
    }
    // With the record gone, the first end-of-file byte ends the art. This also drops whatever lay
    // between that byte and the record.
    size_t eof = bytes.find(kEndOfFile);
    if (eof != std::string::npos) bytes.resize(eof);
    return width;
}

std::string screen_file_path(const std::string &folder, const std::string &name, ScreenForm form) {
    const std::string wanted = name + suffix(form);
    std::error_code ec;
    // The error_code forms mean a missing or unreadable folder ends the walk without throwing, and
    // the result is empty.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!same_ignoring_case(it->path().filename().string(), wanted)) continue;
        // A match that is not a regular file, such as a directory, is passed over.
        if (it->is_regular_file(ec)) return it->path().string();
    }
    return "";
}

std::vector<ScreenForm> forms_for(bool ansi, bool utf8_terminal) {
    using F = ScreenForm;
    // Without ANSI the plain form comes first, then the ANSI form in the terminal's own charset.
    if (!ansi) return {F::plain, utf8_terminal ? F::utf8_ansi : F::cp437_ansi, utf8_terminal ? F::cp437_ansi : F::utf8_ansi};
    if (utf8_terminal) return {F::utf8_ansi, F::cp437_ansi, F::plain};
    return {F::cp437_ansi, F::utf8_ansi, F::plain};
}

std::string screen_as_text(const ScreenText &screen, bool ansi) {
    // Only CP437 art is converted, so the loop below works on UTF-8 whatever the form.
    std::string text = screen.form == ScreenForm::cp437_ansi ? bbs_cp437::to_utf8(screen.text) : screen.text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // CR LF and a lone CR each become one LF. A lone LF is kept by the last branch.
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c == '\x1B' && !ansi) {
            // The sequence is copied whole, after one blank per forward column. i moves to its
            // last byte so the loop's ++i lands after it. A CR that breaks a sequence is still
            // seen on the next pass.
            size_t forward;
            size_t end = escape_end(text, i, forward);
            out.append(forward, ' ');
            out.append(text, i, end - i);  // the output filter takes it out for this caller
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

size_t screen_columns_used(const ScreenText &screen) {
    // This uses the ANSI text so that escapes stay in and a cursor-forward counts as columns
    // rather than as blanks.
    std::string text = screen_as_text(screen, true);
    size_t widest = 0, column = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            column = 0;
            ++i;
        } else if (c == 0x1B) {
            size_t forward;
            i = escape_end(text, i, forward);
            column += forward;
        } else {
            // Only UTF-8 lead bytes count a column and continuation bytes count none, so "café" is
            // 4.
            if ((c & 0xC0) != 0x80) ++column;
            ++i;
        }
        // This is checked after every step, so a move at the end of a line counts: 40 dashes, then
        // ESC[50C, then '|' gives 91.
        if (column > widest) widest = column;
    }
    return widest;
}

}  // namespace bbs
