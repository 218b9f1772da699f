// The printf conversions of a message text: which ones the host lets a
// message file hold, the arguments they take, and the text a message shows
// in test mode. Pure text rules, built into the message-file parser's
// library (no core needed).
#ifndef BBS_CONFIG_MESSAGE_CONVERSIONS_H
#define BBS_CONFIG_MESSAGE_CONVERSIONS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// One printf conversion of a message text.
struct Conversion {
    size_t offset = 0;   // where its '%' stands in the text
    std::string written; // as written: "%-10s", "%ld"
};

// The conversions of a message text, in order ("%%" is none). False, with
// `why` describing the first offending conversion and `offset` where it
// starts, when the text holds one outside the safe set: d i u x X c s, l
// before d i u x X, flags, width and precision where C defines them for the
// conversion, width and precision at most 999, and "%%".
bool scan_conversions(std::string_view text, std::vector<Conversion> &out, std::string &why, size_t &offset);

// The text a message shows in test mode: "<N|%s|%d...>", the number and each conversion as written.
std::string test_mode_text(int number, std::string_view real_text);

// What the arguments of a message must be, one kind letter each ('d' an
// int, 'l' a long, 's' a text), for the conversions of `text`.
std::string conversion_kinds(std::string_view text);

// Why a message text does not fit the kinds of the arguments a plug-in
// passes ("'%s' (conversion 3) takes a text, the plug-in passes an int
// there"); empty when it fits.
std::string conversion_misfit(std::string_view text, std::string_view kinds);

// "a text, an int", or "no argument".
std::string kinds_in_words(std::string_view kinds);

}  // namespace bbs

#endif
