// Fuzz target for the KEY=VALUE reader and the WGSERV.CFG and CLASSES.CFG
// parsers (scripts/fuzz). The same text is read as both files. Oracles:
// every fault names the file, and a line inside it unless it is a fault of
// the whole file; the meaningful lines, written back on their own line
// numbers, read the same; and each file written back so gives the same
// settings, classes and faults.
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/key_value.h"
#include "fuzz_check.h"

namespace {

// The meaningful lines written back, each on its own line number.
std::string written_back(const std::vector<bbs::ConfigLine> &lines) {
    std::string out;
    int at = 1;
    // A section is written as its key in brackets and a setting as key=value. Any other kind of
    // line, such as a malformed one, is written as its value alone.
    for (const bbs::ConfigLine &l : lines) {
        for (; at < l.number; ++at) out += "\n";
        if (l.type == bbs::ConfigLine::section)
            out += "[" + l.key + "]";
        else if (l.type == bbs::ConfigLine::setting)
            out += l.key + "=" + l.value;
        else
            out += l.value;
    }
    return out;
}

// Joins each compared field of a host configuration into one string, with every value followed by
// '|'. Two parses therefore match only when each field, list entry and fault agrees, in order.
std::string describe(const bbs::HostConfig &c) {
    std::string s;
    // The if constexpr picks a branch per argument type at compile time. Strings go in as they
    // are, the clock mode as its enum's integer, and numbers and bools through std::to_string.
    auto add = [&](const auto &v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
            s += v;
        else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bbs::ClockMode>)
            s += std::to_string(static_cast<int>(v));
        else
            s += std::to_string(v);
        s += '|';
    };
    // Each DLL carries the line it was read on, so written_back must keep every line on its
    // original number.
    for (const bbs::DllLine &d : c.dlls) add(d.name), add(d.line);
    add(c.address), add(c.port), add(c.lines);
    for (int ch : c.channels) add(ch);
    add(c.cleanup_minutes), add(c.clock_mode), add(c.idle_warn_seconds), add(c.cleanup_warning_seconds);
    add(c.idle_limit_seconds), add(c.output_buffer), add(c.line_output_room), add(c.new_user_class), add(c.sample_key);
    add(c.input_limit), add(c.output_stall_seconds), add(c.logon_timeout_seconds), add(c.new_user_timeout_seconds);
    add(c.max_lines_per_address), add(c.calls_per_minute), add(c.call_burst), add(c.sign_ups_per_hour);
    add(c.logon_failures_before_delay), add(c.logon_failure_delay_seconds), add(c.logon_failures_before_lockout);
    add(c.lockout_minutes);
    for (const std::string &a : c.exempt_addresses) add(a);
    add(c.hash_threads), add(c.files_area), add(c.date_format), add(c.ssh_port), add(c.ssh_login_direct), add(c.web_port);
    add(c.mail_per_minute), add(c.mail_per_day), add(c.mailbox_limit), add(c.pages_per_minute);
    add(c.room_command_character), add(c.room_flood_lines), add(c.room_flood_seconds);
    for (const std::string &e : c.errors) add(e);
    return s;
}

// Writes one line per class with its fields and keys, then one line per fault, so class order,
// keys and fault text all count.
std::string describe(const bbs::ClassesConfig &c) {
    std::string s;
    for (const bbs::ClassDefinition &d : c.classes) {
        s += d.name + "|" + d.description + "|" + d.auto_switch + "|" + std::to_string(d.flags) + "|" +
             std::to_string(d.credits) + "|" + std::to_string(d.line) + "|";
        for (const std::string &k : d.keys) s += k + ",";
        s += "\n";
    }
    for (const std::string &e : c.errors) s += e + "\n";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The input bytes are viewed, not copied, and may hold any byte, NUL included.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::vector<bbs::ConfigLine> lines = bbs::read_config_lines(text);
    // Each line number must lie between 1 and the number of lines in the text.
    for (const bbs::ConfigLine &l : lines)
        if (l.number < 1 || static_cast<size_t>(l.number) > fuzz::line_count(text)) fuzz::fault("a line numbered outside the file", text);
    const std::string again = written_back(lines);
    const std::vector<bbs::ConfigLine> reread = bbs::read_config_lines(again);
    // The comparison below pairs lines by index, so both reads must give the same count first.
    if (reread.size() != lines.size()) fuzz::fault("the lines written back read as another number of lines", again);
    for (size_t i = 0; i < lines.size(); ++i)
        if (reread[i].number != lines[i].number || reread[i].type != lines[i].type || reread[i].key != lines[i].key ||
            reread[i].value != lines[i].value)
            fuzz::fault("a line written back reads otherwise", again);

    const bbs::HostConfig host = bbs::parse_host_config("WGSERV.CFG", text);
    fuzz::check_fault_lines(host.errors, "WGSERV.CFG", text, {true, true});
    // The text written back must give the same settings and faults as the original, so each
    // fault's line number must survive the rewrite.
    if (describe(bbs::parse_host_config("WGSERV.CFG", again)) != describe(host)) fuzz::fault("WGSERV.CFG written back reads otherwise", again);

    const bbs::ClassesConfig classes = bbs::parse_classes("CLASSES.CFG", text);
    fuzz::check_fault_lines(classes.errors, "CLASSES.CFG", text, {true, true});
    // Each class kept must have a name of 1 to kMaxClassName characters.
    for (const bbs::ClassDefinition &c : classes.classes)
        if (c.name.empty() || c.name.size() > bbs::kMaxClassName) fuzz::fault("a class name outside its size accepted", c.name);
    if (describe(bbs::parse_classes("CLASSES.CFG", again)) != describe(classes)) fuzz::fault("CLASSES.CFG written back reads otherwise", again);
    return 0;
}
