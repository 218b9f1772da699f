// Colour and cursor control for the callers whose terminals take them.
#include "state.h"
#include "terminal.h"

namespace bbs {

std::string ansi_filter(Line &, std::string_view bytes) { return std::string(bytes); }

}  // namespace bbs
