// From the operator's files to the settings the core runs with.
#include "config/settings.h"

#include "config/config_files.h"
#include "config/key_value.h"

namespace bbs {

bool load_settings(const std::string &directory, HostSettings &settings, std::vector<std::string> &errors) {
    set_bbs_directory(directory);
    HostConfig config = load_host_config(find_file_ignoring_case("WGSERV.CFG"));
    ClassesConfig classes = load_classes(find_file_ignoring_case("CLASSES.CFG"));
    errors.insert(errors.end(), config.errors.begin(), config.errors.end());
    errors.insert(errors.end(), classes.errors.begin(), classes.errors.end());
    settings = HostSettings{};
    for (const DllLine &d : config.dlls) settings.dlls.push_back(d.name);
    settings.address = config.address;
    settings.port = config.port;
    settings.lines = config.lines;
    settings.channels = config.channels;
    settings.cleanup_minutes = config.cleanup_minutes;
    settings.clock_system = config.clock_mode == ClockMode::system;
    settings.idle_warn_seconds = config.idle_warn_seconds;
    settings.cleanup_warning_seconds = config.cleanup_warning_seconds;
    settings.idle_limit_seconds = config.idle_limit_seconds;
    settings.output_buffer = config.output_buffer;
    settings.line_output_room = config.line_output_room;
    settings.new_user_class = config.new_user_class;
    settings.sample_key = config.sample_key;
    settings.input_limit = config.input_limit;
    settings.output_stall_seconds = config.output_stall_seconds;
    settings.files_area = config.files_area;
    settings.date_format = config.date_format;
    settings.mail_per_minute = config.mail_per_minute;
    settings.mail_per_day = config.mail_per_day;
    settings.mailbox_limit = config.mailbox_limit;
    settings.pages_per_minute = config.pages_per_minute;
    if (!config.room_command_character.empty()) settings.room_command_character = config.room_command_character[0];
    settings.room_flood_lines = config.room_flood_lines;
    settings.room_flood_seconds = config.room_flood_seconds;
    settings.classes = classes.classes;
    settings.logon_timeout_seconds = config.logon_timeout_seconds;
    settings.new_user_timeout_seconds = config.new_user_timeout_seconds;
    settings.max_lines_per_address = config.max_lines_per_address;
    settings.calls_per_minute = config.calls_per_minute;
    settings.call_burst = config.call_burst;
    settings.sign_ups_per_hour = config.sign_ups_per_hour;
    settings.logon_failures_before_delay = config.logon_failures_before_delay;
    settings.logon_failure_delay_seconds = config.logon_failure_delay_seconds;
    settings.logon_failures_before_lockout = config.logon_failures_before_lockout;
    settings.lockout_minutes = config.lockout_minutes;
    settings.exempt_addresses = config.exempt_addresses;
    settings.hash_threads = config.hash_threads;
    settings.ssh_port = config.ssh_port;
    settings.ssh_login_direct = config.ssh_login_direct;
    settings.web_port = config.web_port;
    if (!settings.new_user_class.empty()) {
        bool known = false;
        for (const ClassDefinition &c : settings.classes) known = known || same_key(c.name, settings.new_user_class);
        if (!known) errors.push_back("WGSERV.CFG: NEW_USER_CLASS=" + settings.new_user_class + " is not a class of CLASSES.CFG");
    }
    return errors.empty();
}

}  // namespace bbs
