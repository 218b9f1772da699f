// From the operator's files to the settings the core runs with.
#include "config/settings.h"

#include "config/config_files.h"
#include "config/key_value.h"

namespace bbs {
namespace {

// NEW_USER_CLASS must name a class of CLASSES.CFG: only both files together
// tell.
void check_new_user_class(const HostSettings &settings, std::vector<std::string> &errors) {
    if (settings.new_user_class.empty()) return;
    bool known = false;
    for (const ClassDefinition &c : settings.classes) known = known || same_key(c.name, settings.new_user_class);
    if (!known) errors.push_back("WGSERV.CFG: NEW_USER_CLASS=" + settings.new_user_class + " is not a class of CLASSES.CFG");
}

}  // namespace

bool load_settings(const std::string &directory, HostSettings &settings, std::vector<std::string> &errors) {
    set_bbs_directory(directory);
    HostConfig config = load_host_config(find_file_ignoring_case("WGSERV.CFG"));
    ClassesConfig classes = load_classes(find_file_ignoring_case("CLASSES.CFG"));
    errors.insert(errors.end(), config.errors.begin(), config.errors.end());
    errors.insert(errors.end(), classes.errors.begin(), classes.errors.end());
    settings = HostSettings{};
    static_cast<SettingValues &>(settings) = config;
    for (const DllLine &d : config.dlls) settings.dlls.push_back(d.name);
    settings.classes = classes.classes;
    check_new_user_class(settings, errors);
    return errors.empty();
}

}  // namespace bbs
