// The caller's character set: what the host sends put into it, what he
// types taken out of it.
#include "state.h"
#include "terminal.h"

namespace bbs {

std::string charset_filter(Line &, std::string_view bytes) { return std::string(bytes); }

}  // namespace bbs
