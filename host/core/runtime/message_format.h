// Formatting a message text with a plug-in's arguments, each conversion
// only with an argument of the kind it takes.
#ifndef BBS_MESSAGE_FORMAT_H
#define BBS_MESSAGE_FORMAT_H

#include <string>
#include <string_view>

#include "host.h"

namespace bbs {

// `text` with its conversions filled from `arguments`. A conversion whose
// argument is missing or of another kind is shown as '?'; `fits` is false
// then, and also when an argument is left over. A text that holds a
// conversion outside the safe set (see scan_conversions) has every '%'
// shown as '?'.
std::string format_message(std::string_view text, const message_argument *arguments, int count, bool &fits);

}  // namespace bbs

#endif
