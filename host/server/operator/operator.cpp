// The operator's commands other than serving: init, class list, purge and
// the clean-up (user …: operator_user.cpp; check: operator_check.cpp).
#include "operator/operator.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "config/key_value.h"
#include "data/datafile.h"
#include "operator/common.h"
#include "net/ssh_server.h"
#include "runtime/state.h"
#include "runtime/text_util.h"

namespace fs = std::filesystem;

namespace bbs {

std::string program_directory() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "." : p.parent_path().string();
}

// Installed, the plug-ins live in their own folder (lib/bbshost beside
// bin/); in the build tree they sit beside bbshost.
std::string plugin_directory() {
    std::string programs = program_directory();
    std::error_code ec;
    fs::path installed = fs::path(programs) / BBS_PLUGIN_RELATIVE;
    return fs::is_directory(installed, ec) ? installed.lexically_normal().string() : programs;
}

// The demo template `init` copies. Installed, it is one folder
// (share/bbshost/demo) that holds the plug-ins' message and descriptor files
// too; in the build tree it is the source tree's demo/ and modules/.
DemoSource demo_source() {
    std::error_code ec;
    fs::path installed = fs::path(program_directory()) / BBS_DEMO_RELATIVE;
    if (fs::is_regular_file(installed / "WGSERV.CFG", ec)) return {installed.lexically_normal().string(), ""};
    return {BBS_DEMO_DIR, BBS_MODULES_DIR};
}

namespace {

std::string random_password() {
    std::random_device rd;
    const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string password;
    for (int i = 0; i < 12; ++i) password.push_back(alphabet[pick(rd)]);
    return password;
}

// Copies the demo BBS and the plug-ins' message and descriptor files into
// `dir`, WGSERV.CFG aside: it is written last, so that a directory without
// it is never taken for a finished BBS.
bool copy_demo(const DemoSource &from, const std::string &dir, std::string &why) {
    std::error_code ec;
    for (const std::string &src : {from.demo, from.modules}) {
        if (src.empty()) continue;
        bool demo_file = src == from.demo;
        for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code inner;
            if (!it->is_regular_file(inner)) continue;
            std::string name = it->path().filename().string();
            std::string ext = upper_cased(it->path().extension().string());
            if (!demo_file && ext != ".MCV" && ext != ".MDF") continue;
            if (demo_file && upper_cased(name) == "WGSERV.CFG") continue;
            fs::path target = fs::path(dir) / (demo_file ? fs::relative(it->path(), src) : fs::path(name));
            fs::create_directories(target.parent_path(), inner);
            if (!inner) fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, inner);
            // A door's folder is read by the door's own user: its files
            // keep their execute bit and are readable, its folders open.
            bool door_file = demo_file && fs::relative(it->path(), src).string().rfind("doors/", 0) == 0;
            if (!inner && door_file) {
                bool program = (it->status(inner).permissions() & fs::perms::owner_exec) != fs::perms::none;
                fs::permissions(target, program ? fs::perms(0755) : fs::perms(0644), inner);
                for (fs::path p = target.parent_path(); !inner && p != fs::path(dir); p = p.parent_path())
                    fs::permissions(p, fs::perms(0755), inner);
            } else if (!inner) {
                fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, inner);
            }
            if (inner) {
                why = "cannot copy " + it->path().string() + " to " + target.string() + ": " + inner.message();
                return false;
            }
        }
        // No plug-in folder at all is no fault: the demo then has no plug-ins' files.
        if (ec && !(src == from.modules && ec == std::errc::no_such_file_or_directory)) {
            why = "cannot read " + src + ": " + ec.message();
            return false;
        }
        ec.clear();
    }
    return true;
}

// A directory that already holds a BBS is never made again.
int refuse_existing_bbs(const std::string &dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return fail(dir + " exists and is not a directory");
    if (fs::is_directory(dir, ec)) {
        set_bbs_directory(dir);
        if (fs::exists(find_file_ignoring_case("WGSERV.CFG"), ec))
            return fail(dir + " already holds a BBS (WGSERV.CFG); nothing changed");
    }
    return 0;
}

// The Sysop's password: typed on a terminal, else made at random (and
// shown once).
int sysop_password(bool typed, std::string &password) {
    std::string why;
    if (!typed) {
        password = random_password();
        return 0;
    }
    return read_new_password("Sysop", password, why) ? 0 : fail(why + "; nothing made");
}

// Passwords and mail are kept in it: other users of the machine may not
// even list it.
int make_private_directory(const std::string &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot make " + dir + ": " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail("cannot make " + dir + " private (chmod 700): " + ec.message());
    return 0;
}

int make_sysop_account(const std::string &dir, const std::string &password) {
    HostSettings settings;
    settings.classes = load_classes(dir + "/CLASSES.CFG").classes;
    bool made = false;
    {
        HostFiles files;
        if (!files.open(dir, settings)) return kFailed;
        CallTransaction t;
        account_record a{};
        stlcpy(a.user_id, "Sysop", sizeof a.user_id);
        stlcpy(a.class_name, "SYSOP", sizeof a.class_name);
        a.account_date = today();
        a.screen_width = 80;
        a.screen_length = 24;
        a.account_flags = ACCOUNT_NO_DEADBEAT;
        if (const ClassDefinition *cls = class_definition(a.class_name)) a.credit_balance = cls->credits;
        made = save_account(a) && set_password(a.user_id, password);
        if (!made) report_data_error(data_error().empty() ? "the password could not be hashed" : data_error());
    }
    if (!made || !data_error().empty()) return fail("could not make the Sysop account in " + dir + ": " + data_error());
    return 0;
}

// WGSERV.CFG goes last: it makes the directory a finished BBS.
int write_host_config(const DemoSource &from, const std::string &dir) {
    std::error_code ec;
    fs::copy_file(from.demo + "/WGSERV.CFG", fs::path(dir) / "WGSERV.CFG",
                  fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(fs::path(dir) / "WGSERV.CFG", fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return fail("cannot write " + dir + "/WGSERV.CFG: " + ec.message() + " (run init again)");
    return 0;
}

}  // namespace

int command_init(const std::string &dir) {
    if (int status = refuse_existing_bbs(dir); status != 0) return status;
    // The password first: nothing is made until it is in hand.
    const bool typed = isatty(STDIN_FILENO);
    std::string password, why;
    if (int status = sysop_password(typed, password); status != 0) return status;
    if (int status = make_private_directory(dir); status != 0) return status;
    const DemoSource from = demo_source();
    if (!copy_demo(from, dir, why)) return fail(why);
    if (int status = make_sysop_account(dir, password); status != 0) return status;
    bool key_made = false;
    if (!ensure_ssh_host_key(dir, key_made, why)) return fail(why + " (run init again)");
    if (int status = write_host_config(from, dir); status != 0) return status;
    if (typed)
        std::printf("BBS made in %s\nSysop account: user-ID Sysop, with the password you typed\n", dir.c_str());
    else
        std::printf("BBS made in %s\nSysop account: user-ID Sysop, password %s (shown once: note it now)\n",
                    dir.c_str(), password.c_str());
    return 0;
}

int command_class(const std::string &dir, const std::vector<std::string> &args) {
    if (args.size() != 1 || args[0] != "list") return usage_error("class takes one word: list");
    if (!check_bbs_directory(dir)) return kFailed;
    ClassesConfig classes = load_classes(find_file_ignoring_case("CLASSES.CFG"));
    if (!classes.errors.empty()) {
        for (const std::string &e : classes.errors) std::fprintf(stderr, "%s\n", e.c_str());
        return fail("CLASSES.CFG of " + dir + " has faults (listed above)");
    }
    HostConfig host = load_host_config(find_file_ignoring_case("WGSERV.CFG"));
    std::printf("%-16s %11s %5s  %-15s %-20s %s\n", "Class", "Credits", "Flags", "Auto-switch", "Keys", "Description");
    bool switching = false;
    for (const ClassDefinition &c : classes.classes) {
        std::string keys;
        for (const std::string &k : c.keys) keys += (keys.empty() ? "" : ",") + k;
        bool for_new = same_key(c.name, host.new_user_class);
        char flags[8];
        std::snprintf(flags, sizeof flags, "%02X", c.flags);
        std::printf("%-16s %11ld %5s  %-15s %-20s %s\n", (c.name + (for_new ? "*" : "")).c_str(),
                    static_cast<long>(c.credits), flags, c.auto_switch.empty() ? "-" : c.auto_switch.c_str(),
                    keys.empty() ? "-" : keys.c_str(), c.description.c_str());
        switching = switching || (c.flags & CLASS_AUTO_SWITCH) != 0;
    }
    std::printf("%zu classes. * the class of new accounts (NEW_USER_CLASS)\n", classes.classes.size());
    if (switching) std::printf("Flags 10: switch to the auto-switch class when credits are posted\n");
    return 0;
}

int command_purge(const std::string &dir) {
    DirectoryLock lock;
    HostSettings settings;
    if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "purge") || !read_settings(dir, settings, true))
        return kFailed;
    PluginHost host;
    if (!host.start(dir, settings)) return kFailed;
    return purge_now();
}

int purge_now() {
    clear_data_error();
    std::vector<std::string> removed;
    int count = purge_tagged_accounts(&removed);
    for (const std::string &id : removed) say_out("removed %s\n", id.c_str());
    say_out("%d account%s removed\n", count, count == 1 ? "" : "s");
    if (!data_error().empty()) return fail("the data files failed: " + data_error() + "; run purge again");
    return 0;
}

int command_cleanup(const std::string &dir) {
    DirectoryLock lock;
    HostSettings settings;
    if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "cleanup") || !read_settings(dir, settings, true))
        return kFailed;
    PluginHost host;
    if (!host.start(dir, settings)) return kFailed;
    return cleanup_now();
}

int cleanup_now() {
    clear_data_error();
    run_daily_cleanup();
    if (!data_error().empty()) return fail("the data files failed during the clean-up: " + data_error());
    say_out("daily clean-up done\n");
    return 0;
}

}  // namespace bbs
