// Fuzz target for the descriptor file parser (scripts/fuzz). Oracles: every
// fault names the file, and a line inside it when it names one; whatever
// the parser accepts, written back as KEY=VALUE lines and parsed again,
// gives the same description.
#include <string>
#include <vector>

#include "config/descriptor.h"
#include "fuzz_check.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> errors;
    std::optional<bbs::ModuleDescription> d = bbs::parse_descriptor_text("D.MDF", text, errors);
    fuzz::check_fault_lines(errors, "D.MDF", text, {true, false});
    if (d.has_value() != errors.empty()) fuzz::fault("a descriptor both refused and read, or neither", text);
    if (!d) return 0;
    std::string again = "NAME=" + d->name + "\nDESCRIPTION=" + d->description + "\nMENU=" + (d->on_menu ? "yes" : "no") + "\n";
    if (!d->messages.empty()) again += "MESSAGES=" + d->messages + "\n";
    if (!d->help.empty()) again += "HELP=" + d->help + "\n";
    if (!d->help_key.empty()) again += "HELP_KEY=" + d->help_key + "\n";
    std::vector<std::string> errors2;
    std::optional<bbs::ModuleDescription> e = bbs::parse_descriptor_text("D.MDF", again, errors2);
    if (!e) fuzz::fault("the descriptor written back is refused", errors2.empty() ? again : errors2.front());
    if (e->name != d->name || e->description != d->description || e->on_menu != d->on_menu || e->messages != d->messages ||
        e->help != d->help || e->help_key != d->help_key)
        fuzz::fault("the descriptor written back reads otherwise", again);
    return 0;
}
