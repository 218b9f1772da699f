// bbshost check: every file the operator edits, read the way start-up reads
// it, and then start-up itself, plug-ins and all, on a scratch copy of those
// files: whatever serve would refuse, check reports. The BBS's own data
// files are only read, for the accounts' classes.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "screens/screens.h"
#include "config/config_files.h"
#include "config/key_value.h"
#include "config/descriptor.h"
#include "config/message_blocks.h"
#include "config/message_parser.h"
#include "operator/operator.h"
#include "operator/common.h"
#include "config/settings.h"
#include "net/ssh_server.h"
#include "web/web_server.h"
#include "system_clock.h"
#include "data/datafile.h"

namespace fs = std::filesystem;

namespace bbs {

namespace {

bool has_extension(const std::string &name, const char *ext) {
    size_t n = std::strlen(ext);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// Faults in the order of the files, and within a file in the order of its
// lines ("FILE:LINE: ..."; a fault of a whole file comes first).
void sort_faults(std::vector<std::string> &faults) {
    std::map<std::string, size_t> rank;
    std::vector<std::pair<std::pair<size_t, long>, std::string>> keyed;
    for (const std::string &f : faults) {
        size_t colon = f.find(':');
        std::string file = f.substr(0, colon);
        long line = 0;
        if (colon != std::string::npos) line = std::strtol(f.c_str() + colon + 1, nullptr, 10);
        size_t r = rank.try_emplace(file, rank.size()).first->second;
        keyed.push_back({{r, line}, f});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < faults.size(); ++i) faults[i] = keyed[i].second;
}

std::string count(size_t n, const std::string &one, const std::string &more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    if (from.empty()) return s;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The files start-up reads (the operator's .CFG files, a plug-in's own list
// among them), copied to a directory of their own: check runs
// start-up itself there, plug-ins and all, so that it refuses what serve
// refuses, and the BBS's data files and audit trail are never touched.
class ScratchCopy {
public:
    ~ScratchCopy() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    bool make(const std::string &dir, std::string &why) {
        char pattern[] = "/tmp/bbshost-check-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            why = std::string("cannot make a scratch directory: ") + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec)) {
            std::error_code inner;
            const std::string name = entry.path().filename().string();
            // The plug-ins' own lists (DOORS.CFG, FILEAREAS.CFG, ...) name folders of the
            // board, which start-up looks at: seen through links, never copied.
            if (entry.is_directory(inner)) {
                fs::create_directory_symlink(entry.path(), path_ + "/" + name, inner);
                if (inner) {
                    why = "cannot link " + name + ": " + inner.message();
                    return false;
                }
                continue;
            }
            if (!entry.is_regular_file(inner)) continue;
            if (has_extension(name, ".CFG") || has_extension(name, ".MCV") || has_extension(name, ".MDF"))
                fs::copy_file(entry.path(), path_ + "/" + name, inner);
            if (inner) {
                why = "cannot copy " + name + ": " + inner.message();
                return false;
            }
        }
        if (ec) {
            why = dir + ": cannot list the directory: " + ec.message();
            return false;
        }
        return true;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

bool granted_by_a_class(const HostSettings &settings, const std::string &key) {
    for (const ClassDefinition &c : settings.classes)
        for (const std::string &k : c.keys)
            if (same_key(k, key)) return true;
    return false;
}

bool is_class(const HostSettings &settings, const std::string &name) {
    for (const ClassDefinition &c : settings.classes)
        if (same_key(c.name, name)) return true;
    return false;
}

// Start-up on a scratch copy: its refusals are faults; the class and key
// names that the plug-ins' options give and CLASSES.CFG lacks are warnings.
void dry_start(const std::string &dir, const HostSettings &settings, bool settings_read, std::vector<std::string> &faults,
               std::vector<std::string> &warnings) {
    ScratchCopy copy;
    std::string why;
    if (!copy.make(dir, why)) {
        faults.push_back(why + " (start-up was not tried)");
        return;
    }
    HostSettings dry = settings;
    dry.run_missed_cleanup = false;
    // Settings with faults (reported already) still let the plug-ins start,
    // so that their files are checked in the same run.
    if (!settings_read) dry.lines = std::clamp(dry.lines, 1, MAX_LINES);
    SystemClock clock;
    NoTerminal terminal;
    std::vector<std::string> errors;
    set_audit_listener(nullptr);
    const bool started = start_host(copy.path(), dry, plugin_directory(), &terminal, &clock, errors);
    const std::string absolute = fs::absolute(dir).lexically_normal().string();
    for (const std::string &e : errors) faults.push_back(replace_all(e, copy.path(), absolute));
    for (const LoadedModule &m : loaded_modules())
        if (m.status != "loaded" && m.status.find("not found") == std::string::npos)
            faults.push_back("WGSERV.CFG: DLL=" + m.dll + " " + m.status);
    if (!started) {
        // A refused start has let go of what the plug-ins registered.
        warnings.push_back("the class and key names in the plug-ins' options are checked once start-up succeeds");
        return;
    }
    std::vector<std::string> pseudo = registered_pseudo_keys();
    for (const NamedOption &o : named_options()) {
        if (o.value.empty()) continue;
        const std::string where = o.file + ":" + std::to_string(o.line) + ": option " + std::to_string(o.number) +
                                  " (" + o.name + ")";
        if (o.names == OPTION_NAMES_CLASS && !is_class(settings, o.value))
            warnings.push_back(where + " names the class " + o.value + ", which CLASSES.CFG lacks");
        if (o.names == OPTION_NAMES_KEY && !granted_by_a_class(settings, o.value) &&
            std::none_of(pseudo.begin(), pseudo.end(), [&](const std::string &p) { return same_key(p, o.value); }))
            warnings.push_back(where + " names the key " + o.value +
                               ", which no class of CLASSES.CFG grants and no plug-in answers as a pseudo-key");
    }
    stop_host("");
}

// Accounts in a class that CLASSES.CFG lacks: the host keeps them, but they
// hold no class's keys until the class is back or they are moved.
void accounts_in_missing_classes(const std::string &dir, const HostSettings &settings,
                                 std::vector<std::string> &warnings) {
    bool have_accounts = false;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        have_accounts = have_accounts || strcasecmp(entry.path().filename().c_str(), "BBSHOST.DB") == 0;
    if (!have_accounts) return;  // a BBS no one has called yet
    SystemClock clock;
    std::string why;
    if (!open_host_files(dir, settings, &clock, why)) {
        warnings.push_back("the accounts were not read: " + why);
        return;
    }
    std::map<std::string, std::vector<std::string>> by_class;
    {
        CallTransaction t;
        account_record a;
        dfaSetBlk(accbb);
        for (int ok = dfaStepLock(&a, DFA_STEP_FIRST, 0); ok; ok = dfaStepLock(&a, DFA_STEP_NEXT, 0)) {
            char name[sizeof a.class_name + 1];
            stlcpy(name, a.class_name, sizeof name);
            if (!is_class(settings, name)) by_class[name].push_back(a.user_id);
        }
        dfaRstBlk();
    }
    close_host_files();
    for (const auto &[name, ids] : by_class) {
        std::string list;
        for (size_t i = 0; i < ids.size() && i < 5; ++i) list += (i ? ", " : "") + ids[i];
        if (ids.size() > 5) list += ", ...";
        warnings.push_back(count(ids.size(), "account is", "accounts are") + " in the class " + name +
                           ", which CLASSES.CFG lacks (" + list + ")");
    }
}

// Every DLL= line names a plug-in that the host finds.
void check_plugins_found(const HostConfig &host, std::vector<std::string> &faults) {
    std::string programs = plugin_directory();
    for (const DllLine &d : host.dlls)
        if (find_plugin(programs, d.name).empty())
            faults.push_back("WGSERV.CFG:" + std::to_string(d.line) + ": DLL=" + d.name + ": there is no " + d.name +
                             ".so in " + programs + " (the host would skip it)");
}

// The files area: callers can read nothing when it is not a folder.
void check_files_area(const std::string &dir, const HostSettings &settings, std::vector<std::string> &faults) {
    std::error_code ec;
    if (!settings.files_area.empty() && !fs::is_directory(fs::path(dir) / settings.files_area, ec))
        faults.push_back("WGSERV.CFG: FILES_AREA=" + settings.files_area + ": there is no folder " +
                         settings.files_area + " in " + dir + " (callers could open no file)");
}

// Each screen a setting names has a file, and one wider than 80 columns
// says its width in a SAUCE record (a caller's terminal would wrap it).
void check_screens(const std::string &dir, const HostSettings &settings, std::vector<std::string> &faults,
                   std::vector<std::string> &warnings) {
    std::vector<std::pair<std::string, std::string>> named = {
        {"WELCOME_SCREEN", settings.welcome_screen}, {"LOGON_SCREEN", settings.logon_screen},
        {"MENU_SCREEN", settings.menu_screen}, {"GOODBYE_SCREEN", settings.goodbye_screen}};
    for (const auto &[choice, screen] : entry_screen_pairs(settings.entry_screens, &faults))
        named.emplace_back("ENTRY_SCREENS " + choice, screen);
    const std::string folder = dir + "/" + settings.screens_folder;
    for (const auto &[key, name] : named) {
        if (name.empty()) continue;
        bool found = false;
        for (ScreenForm form : {ScreenForm::utf8_ansi, ScreenForm::cp437_ansi, ScreenForm::plain}) {
            std::string path = screen_file_path(folder, name, form);
            if (path.empty()) continue;
            found = true;
            std::ifstream in(path, std::ios::binary);
            ScreenText screen{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), 0, form};
            screen.sauce_width = strip_sauce(screen.text);
            size_t width = screen_columns_used(screen);
            if (width > 80 && screen.sauce_width == 0)
                warnings.push_back(path + ": " + std::to_string(width) +
                                   " columns wide without a SAUCE width (a caller's terminal would wrap it)");
        }
        if (!found)
            faults.push_back("WGSERV.CFG: " + key + "=" + name + ": there is no " + name + ".ANS, " + name +
                             ".UTF8.ANS or " + name + ".ASC in " + folder);
    }
}

// The ways in: one port each, and the SSH host key when SSH is on.
void check_ways_in(const std::string &dir, const HostSettings &settings, std::vector<std::string> &faults,
                   std::vector<std::string> &warnings) {
    std::map<int, std::string> ports;
    for (auto [key, port] : {std::pair<const char *, int>{"PORT", settings.port}, {"SSH_PORT", settings.ssh_port},
                             {"WEB_PORT", settings.web_port}}) {
        if (port == 0) continue;
        auto [at, fresh] = ports.try_emplace(port, key);
        if (!fresh)
            faults.push_back(std::string("WGSERV.CFG: ") + key + "=" + std::to_string(port) + " is also " +
                             at->second + " (each way in needs a port of its own)");
    }
    if (settings.ssh_port > 0) {
        std::error_code ec;
        std::string key_path = (fs::path(dir) / kSshHostKeyFile).string(), why;
        if (!fs::exists(key_path, ec))
            warnings.push_back(std::string(kSshHostKeyFile) + " is missing; serve makes one at its next start");
        else if (!check_ssh_host_key(key_path, why))
            faults.push_back(std::string(kSshHostKeyFile) + ": " + why);
    }
    if (settings.web_port > 0 && !settings.web_tls_cert.empty() && !settings.web_tls_key.empty()) {
        std::string why;
        if (!check_web_tls((fs::path(dir) / settings.web_tls_cert).string(),
                           (fs::path(dir) / settings.web_tls_key).string(), why))
            faults.push_back("WEB_TLS_CERT/WEB_TLS_KEY: " + why);
    }
}

// The plug-ins' message and descriptor files of the directory, each list in
// order, and the faults of each.
void check_plugin_files(const std::string &dir, std::vector<std::string> &messages,
                        std::vector<std::string> &descriptors, std::vector<std::string> &faults) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::error_code inner;
        if (!entry.is_regular_file(inner)) continue;
        std::string name = entry.path().filename().string();
        if (has_extension(name, ".MCV")) messages.push_back(entry.path().string());
        if (has_extension(name, ".MDF")) descriptors.push_back(entry.path().string());
    }
    if (ec) faults.push_back(dir + ": cannot list the directory: " + ec.message());
    std::sort(messages.begin(), messages.end());
    std::sort(descriptors.begin(), descriptors.end());
    for (const std::string &path : messages)
        for (const std::string &e : check_message_file(path)) faults.push_back(e);
    for (const std::string &path : descriptors) parse_descriptor_file(path, faults);
}

// Start-up reads the files again and finds some faults a second time. A
// descriptor's help that names an option the message file has commented out
// is the same fault once more: the message file's line is the one to mend.
void drop_repeated_faults(std::vector<std::string> &faults) {
    std::set<std::string> seen;
    auto echoed = [&](const std::string &f) {
        size_t has = f.find(" has no option ");
        if (has == std::string::npos) return false;
        size_t file_at = f.rfind(": ", has);
        if (file_at == std::string::npos) return false;
        const std::string file = f.substr(file_at + 2, has - file_at - 2);
        const std::string name = "(" + f.substr(has + 15) + ") is commented out";
        return std::any_of(faults.begin(), faults.end(), [&](const std::string &other) {
            return other.rfind(file + ":", 0) == 0 && other.find(name) != std::string::npos;
        });
    };
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&](const std::string &f) { return !seen.insert(f).second || echoed(f); }),
                 faults.end());
}

// The faults and warnings, what was checked, and the verdict as the status.
int report_check(const std::vector<std::string> &faults, const std::vector<std::string> &warnings,
                 const HostConfig &host, const HostSettings &settings, size_t messages, size_t descriptors) {
    for (const std::string &f : faults) std::printf("%s\n", f.c_str());
    for (const std::string &w : warnings) std::printf("warning: %s\n", w.c_str());
    std::printf("checked WGSERV.CFG (%s), CLASSES.CFG (%s), %s, %s\n",
                count(host.dlls.size(), "plug-in", "plug-ins").c_str(),
                count(settings.classes.size(), "class", "classes").c_str(),
                count(messages, "message file", "message files").c_str(),
                count(descriptors, "descriptor file", "descriptor files").c_str());
    if (faults.empty()) {
        std::printf("no faults found%s\n",
                    warnings.empty() ? "" : (" (" + count(warnings.size(), "warning", "warnings") + ")").c_str());
        return 0;
    }
    std::printf("%s found\n", count(faults.size(), "fault", "faults").c_str());
    return kFailed;
}

}  // namespace

int command_check(const std::string &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail(dir + ": no such directory");
    std::vector<std::string> faults, warnings;

    // WGSERV.CFG, CLASSES.CFG and what one says of the other.
    HostSettings settings;
    const bool settings_read = load_settings(dir, settings, faults);
    HostConfig host = load_host_config(find_file_ignoring_case("WGSERV.CFG"));
    check_plugins_found(host, faults);
    check_files_area(dir, settings, faults);
    check_screens(dir, settings, faults, warnings);
    // A fault in the settings does not hide the rest: the checks below run
    // with what was read (a faulty value left at its default), so that one
    // run reports everything.
    check_ways_in(dir, settings, faults, warnings);
    std::vector<std::string> messages, descriptors;
    check_plugin_files(dir, messages, descriptors, faults);
    dry_start(dir, settings, settings_read, faults, warnings);
    if (settings_read) accounts_in_missing_classes(dir, settings, warnings);
    drop_repeated_faults(faults);
    // The host's private files: other users of the machine may not read them.
    for (const std::string &f : files_open_to_others(fs::absolute(dir).lexically_normal().string()))
        warnings.push_back(f);
    sort_faults(faults);
    return report_check(faults, warnings, host, settings, messages.size(), descriptors.size());
}

}  // namespace bbs
