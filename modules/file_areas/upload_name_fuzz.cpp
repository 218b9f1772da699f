// Fuzz target for the names uploaders give (scripts/fuzz).
//
// Oracles: a kept name is 1 to 70 bytes ("upload" before at most 64), of
// letters, digits, '.', '-' and '_' alone, so no '/' and no control byte;
// it never starts with '.' and is never the description file, whatever the
// case; cleaning it again changes nothing; a name already clean is kept as
// given.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "area_config.h"
#include "fuzz_check.h"
#include "listing.h"

namespace {

bool clean_byte(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }

bool already_clean(const std::string &name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || strcasecmp(name.c_str(), file_areas::kDescriptions) == 0)
        return false;
    for (unsigned char c : name)
        if (!clean_byte(c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    const std::string kept = file_areas::clean_name(name);
    if (kept.empty() || kept.size() > 70) fuzz::fault("a kept name of the wrong length", kept);
    for (unsigned char c : kept)
        if (!clean_byte(c)) fuzz::fault("a kept name with a byte outside its set", kept);
    if (kept[0] == '.') fuzz::fault("a kept name that hides itself", kept);
    if (strcasecmp(kept.c_str(), file_areas::kDescriptions) == 0) fuzz::fault("an upload kept as the description file", kept);
    if (file_areas::clean_name(kept) != kept) fuzz::fault("a kept name cleaned again changes", kept);
    if (already_clean(name) && kept != name) fuzz::fault("a clean name not kept as given", name);
    return 0;
}
