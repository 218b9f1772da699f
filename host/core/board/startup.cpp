// Starting and stopping the host: the BBS directory entered, its files
// opened, the host's own parts installed, the plug-ins loaded (loader.cpp);
// the host's tick; and everything closed again at the stop.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "board/board.h"
#include "board/live.h"
#include "config/descriptor.h"
#include "config/message_blocks.h"
#include "data/datafile.h"
#include "gate/gate.h"
#include "gate/hash_pool.h"
#include "road/road.h"
#include "runtime/audit.h"
#include "runtime/dates.h"
#include "runtime/events.h"
#include "runtime/state.h"
#include "terminal/ansi.h"

namespace bbs {

namespace {
std::string g_sample_key;
// The working directory the host found, given back when it stops.
std::string g_previous_directory;
// The system variables as they were last stored, so that a call that
// changed them can store them before its transaction ends.
system_variables g_stored_sv2;
bool g_sv2_loaded = false;  // sv2 holds the directory's own: start_host read it

// While serving, the host's working directory is the BBS directory: a
// plug-in that names a file of its own (a report) finds it there. False
// with the reason when the directory cannot be entered.
bool enter_bbs_directory(const std::string &directory, std::string &absolute, std::string &why) {
    std::error_code ec;
    absolute = std::filesystem::absolute(directory, ec).lexically_normal().string();
    if (ec) {
        why = "cannot find the BBS directory " + directory + ": " + ec.message();
        return false;
    }
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    if (g_previous_directory.empty()) {
        char *cwd = getcwd(nullptr, 0);
        g_previous_directory = cwd != nullptr ? cwd : "";
        free(cwd);
    }
    if (chdir(absolute.c_str()) != 0) {
        why = "cannot enter the BBS directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void leave_bbs_directory() {
    if (!g_previous_directory.empty() && chdir(g_previous_directory.c_str()) != 0) {
        // The directory we came from is gone; staying where we are is harmless.
    }
    g_previous_directory.clear();
}

bool lines_allowed(const HostSettings &settings, std::vector<std::string> &errors) {
    if (settings.lines >= 1 && settings.lines <= MAX_LINES) return true;
    errors.push_back("LINES=" + std::to_string(settings.lines) + " is refused: the host serves 1 to " +
                     std::to_string(MAX_LINES) + " lines (the plug-ins keep one table entry per line)");
    return false;
}

// Nothing of an earlier run stays: its errors, message blocks, descriptors,
// registrations, lines, counts and plug-ins.
void reset_for_start(const std::string &absolute, const HostSettings &settings, TerminalPort *terminal,
                     ClockPort *clock) {
    Core &c = core();
    set_bbs_directory(absolute);
    c.settings = settings;
    c.terminal = terminal;
    c.clock = clock;
    c.clock_offset = 0;
    forget_plugins();
    forget_cleanup_troubles();
    forget_cleanup_warnings();
    forget_kept_accounts();
    forget_audit_counts();
    gate_reset();
    start_hash_pool(settings.hash_threads);
    forget_signed_up_accounts();
    set_after_hashes(make_signed_up_accounts);
    outbsz = settings.output_buffer;
    c.vdatmp_buffer.assign(outbsz, 0);
    reset_registrations();
    set_line_count(settings.lines);
}

// The system variables as the files keep them. A new BBS has missed no
// clean-up: its first is at the next clean-up time.
void load_system_variables(const HostSettings &settings) {
    std::memset(&sv2, 0, sizeof sv2);
    if (!load_blob("sv2", &sv2, sizeof sv2)) {
        int minutes = (now() >> 11) * 60 + ((now() >> 5) & 63);
        sv2.cleanup_date = minutes >= settings.cleanup_minutes ? today() : packed_date_after(today(), -1);
        save_system_variables();
    }
    note_system_variables_stored();
    g_sv2_loaded = true;
}

// The data store and the host's own files in it: accounts, mail, the
// board's log-offs, the system variables, the clock's offset.
bool open_board_files(const std::string &directory, const std::string &absolute, const HostSettings &settings,
                      std::vector<std::string> &errors) {
    Core &c = core();
    if (!open_data_store(absolute)) {
        errors.push_back("cannot open the data files in " + directory + ": " + data_error());
        leave_bbs_directory();
        return false;
    }
    CallTransaction t;
    accbb = dfaOpen("ACCBB.DAT", sizeof(account_record), nullptr);
    init_accounts();
    init_mail();
    init_board_logoffs();
    load_system_variables(settings);
    load_blob("clock_offset", &c.clock_offset, sizeof c.clock_offset);
    return true;
}

// The host's own parts, before any plug-in: classes, the sample key, its
// checks at the end of the chains, its menu and pseudo-keys.
void install_host_parts(const HostSettings &settings) {
    init_classes();
    g_sample_key = settings.sample_key;
    sampky = g_sample_key.data();
    install_host_checks();
    register_menu();
    register_host_pseudo_keys();
}

// Any fault of the start stops the host again; else it serves, a clean-up
// missed while it was down run first.
bool finish_start(const HostSettings &settings, std::vector<std::string> &errors) {
    for (const std::string &e : startup_errors()) errors.push_back(e);
    if (!data_error().empty()) errors.push_back("data files: " + data_error());
    if (!errors.empty()) {
        stop_host("");
        return false;
    }
    confirm_data_files();
    watch_account_file();
    core().running = true;
    if (settings.run_missed_cleanup && cleanup_due()) run_daily_cleanup();
    return true;
}
}  // namespace

void save_system_variables() {
    if (store_blob("sv2", &sv2, sizeof sv2)) note_system_variables_stored();
}

void note_system_variables_stored() { std::memcpy(&g_stored_sv2, &sv2, sizeof sv2); }

bool start_host(const std::string &directory, const HostSettings &settings, const std::string &plugin_directory,
                TerminalPort *terminal, ClockPort *clock, std::vector<std::string> &errors) {
    errors.clear();
    if (!lines_allowed(settings, errors)) return false;
    clear_startup_errors();
    clear_data_error();  // a failure of an earlier run is not this start's
    reset_message_blocks();
    forget_descriptors();
    std::string absolute, why;
    if (!enter_bbs_directory(directory, absolute, why)) {
        errors.push_back(why);
        leave_bbs_directory();
        return false;
    }
    reset_for_start(absolute, settings, terminal, clock);
    set_data_busy_wait(kServingBusyWaitMs);
    // A start that fails leaves no hashing thread behind: the process ends
    // with its clear message and status, not in std::terminate.
    if (!open_board_files(directory, absolute, settings, errors)) {
        stop_hash_pool();
        return false;
    }
    install_host_parts(settings);
    load_plugins(settings.dlls, plugin_directory);
    if (finish_start(settings, errors)) return true;
    stop_hash_pool();
    return false;
}

bool open_host_files(const std::string &directory, const HostSettings &settings, ClockPort *clock,
                     std::string &error) {
    Core &c = core();
    clear_startup_errors();
    clear_data_error();
    set_bbs_directory(directory);
    c.settings = settings;
    c.terminal = nullptr;
    c.clock = clock;
    c.clock_offset = 0;
    if (!open_data_store(directory)) {
        error = "cannot open the data files in " + directory + ": " + data_error();
        return false;
    }
    {
        CallTransaction t;
        accbb = dfaOpen("ACCBB.DAT", sizeof(account_record), nullptr);
        init_accounts();
        init_mail();
        load_blob("clock_offset", &c.clock_offset, sizeof c.clock_offset);
    }
    init_classes();
    std::string why = !startup_errors().empty() ? startup_errors().front() : data_error();
    if (accbb == nullptr && why.empty()) why = "cannot open ACCBB.DAT";
    if (!why.empty()) {
        error = "the data files in " + directory + ": " + why;
        close_host_files();
        return false;
    }
    confirm_data_files();
    return true;
}

void close_host_files() {
    close_data_store();
    accbb = nullptr;
    core().clock = nullptr;
}

void stop_host(const std::string &farewell) {
    Core &c = core();
    // Hashes still running belong to calls that end now.
    stop_hash_pool();
    forget_signed_up_accounts();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        if (c.lines[i]->road == Road::Free) continue;
        end_by_board(static_cast<int>(i), "shutdown", farewell);
        hang_up_now(static_cast<int>(i));
    }
    if (c.running)
        for (size_t i = 1; i < c.modules.size(); ++i)
            if (auto routine = c.modules[i]->shutdown_routine) plugin_call(-1, [&] { routine(); });
    if (c.running) gate_flush();
    save_kept_accounts();
    forget_kept_accounts();
    flush_all_audit_counts();
    if (data_store_open()) {
        CallTransaction t;
        if (g_sv2_loaded) save_system_variables();
        store_blob("clock_offset", &c.clock_offset, sizeof c.clock_offset);
    }
    g_sv2_loaded = false;
    reset_registrations();
    unload_plugins();
    reset_message_blocks();
    close_data_store();
    accbb = nullptr;
    chkuid = nullptr;
    chkpsw = nullptr;
    c.running = false;
    leave_bbs_directory();
}

void store_changed_system_variables() {
    if (!g_sv2_loaded || !data_store_open() || std::memcmp(&g_stored_sv2, &sv2, sizeof sv2) == 0) return;
    save_system_variables();
}

bool host_running() { return core().running; }

void set_audit_listener(std::function<void(const AuditEntry &)> listener) { core().audit_listener = std::move(listener); }
void set_mail_listener(std::function<void(const mail_header &, const std::string &)> listener) {
    core().mail_listener = std::move(listener);
}

void host_tick() {
    if (!core().running) return;
    flush_audit_counts();
    save_kept_accounts();
    count_call_seconds();
    finish_hashes();
    run_due_timers();
    start_due_checks();
    check_idle_lines();
    ask_cursor_positions();
    gate_tick();
    warn_of_cleanup(sv2.cleanup_date != today() && !cleanup_failed_today());
    if (cleanup_due()) run_daily_cleanup();
}

}  // namespace bbs
