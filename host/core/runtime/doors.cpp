// Doors: a terminal program run for one caller on his line, shut in a
// sandbox. The front end joins it to the line in a pseudo-terminal; the core
// builds the box, keeps which line is in which door, audits its start and
// end, and tells the plug-in once why it ended.
#include "runtime/doors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/sandbox.h"
#include "runtime/state.h"

namespace bbs {

namespace {

// Accepts only a relative path in which no slash-separated part is exactly "..". It walks each
// part up to the end, including an empty last part after a trailing slash. For example,
// "games/../etc" is refused at its second part, while "games//data" passes.
bool inside_directory(const std::string &name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// lstat does not follow a symbolic link, so a link to a directory is not counted as a folder, and
// such a door folder is refused.
bool is_folder(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any code other than the five listed, DOOR_STALLED included, reads as "output stalled" in the
// audit.
const char *why_text(int why) {
    switch (why) {
    case DOOR_EXITED: return "exited";
    case DOOR_HUNG_UP: return "caller hung up";
    case DOOR_TIME_LIMIT: return "time limit";
    case DOOR_IDLE: return "idle";
    case DOOR_KICKED: return "ended by the operator";
    default: return "output stalled";
    }
}

// Any ProgramEnd not listed here maps to DOOR_STALLED.
int door_why(ProgramEnd why) {
    switch (why) {
    case ProgramEnd::exited: return DOOR_EXITED;
    case ProgramEnd::hung_up: return DOOR_HUNG_UP;
    case ProgramEnd::time_limit: return DOOR_TIME_LIMIT;
    case ProgramEnd::idle: return DOOR_IDLE;
    case ProgramEnd::stopped: return DOOR_KICKED;
    default: return DOOR_STALLED;
    }
}

// The door is forgotten before its done routine runs, so that the routine
// may start another.
void tell_door_done(int chan, Line &line, int why, int status) {
    // The transfer is copied and then cleared, so door_running is already false inside the done
    // routine. The time is in whole seconds, truncated, and 0 when there is no clock. For example,
    // a start at 10500 ms and an end at 73900 ms gives 63 s.
    Core &c = core();
    CallTransfer t = line.call.transfer;
    line.call.transfer = CallTransfer{};
    long seconds = c.clock != nullptr ? static_cast<long>((c.clock->monotonic_ms() - t.door_started_ms) / 1000) : 0;
    write_audit("DOOR END", t.door_name + " on line " + std::to_string(chan) + ", User-ID: " + line.account.user_id +
                                ", " + why_text(why) + ", status " + std::to_string(status) + ", " +
                                std::to_string(seconds) + " s");
    if (t.door_done != nullptr) plugin_call(chan, [&] { t.door_done(why, status, seconds); });
}

}  // namespace

// The writable folders are mounted only when there is a door folder: with folder "" neither /door
// nor a working folder is set and `writable` is ignored. Each writable folder keeps its place
// under /door.
SandboxPlan door_sandbox(const std::string &board, const std::string &folder, const std::vector<std::string> &writable,
                         const std::string &drop, const std::vector<std::string> &argv) {
    SandboxPlan plan;
    plan.board = board;
    plan.hostname = "door";
    plan.proc = true;
    if (!folder.empty()) {
        plan.folders.push_back({folder, "/door", false});
        for (const std::string &w : writable) plan.folders.push_back({folder + "/" + w, "/door/" + w, true});
        plan.cwd = "/door";
    }
    if (!drop.empty()) plan.folders.push_back({drop, "/drop", false});
    plan.argv = argv;
    return plan;
}

// A set done routine is the one mark of a running door. end_door, line_door_ended and run_door's
// success path all rely on it.
bool door_running(int chan) {
    Line *line = line_at(chan);
    return line != nullptr && line->call.transfer.door_done != nullptr;
}

std::string door_name(int chan) {
    Line *line = line_at(chan);
    return line != nullptr ? line->call.transfer.door_name : std::string();
}

// The exit status is unknown here, so the plug-in gets -1. Because tell_door_done clears the mark,
// a second end_door, or the front end's later line_door_ended, does nothing.
void end_door(int chan, int why) {
    Line *line = line_at(chan);
    if (line == nullptr || line->call.transfer.door_done == nullptr) return;
    Core &c = core();
    if (c.terminal != nullptr) c.terminal->end_transfer(chan);
    tell_door_done(chan, *line, why, -1);
}

void door_window_changed(int chan, int width, int length) {
    Core &c = core();
    if (door_running(chan) && c.terminal != nullptr) c.terminal->resize_program(chan, width, length);
}

// Drops that the done routine asked for are carried out here, once no routine is running.
void line_door_ended(int chan, ProgramEnd why, int status) {
    Line *line = line_at(chan);
    if (line == nullptr || line->call.transfer.door_done == nullptr) return;
    tell_door_done(chan, *line, door_why(why), status);
    finish_drops();
}

}  // namespace bbs

using namespace bbs;

const char *terminal_type(int chan) {
    Line *line = line_at(chan);
    return line != nullptr ? line->call.terminal.type.c_str() : "";
}

// Returns 1 once the program has started and 0 otherwise. Refusals before the name is known, or
// while a transfer is under way, leave no audit entry.
int run_door(int chan, const door_run *door, door_done_t done) {
    Core &c = core();
    Line *line = line_at(chan);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving || !line->call.signed_on ||
        door == nullptr || door->argv == nullptr || door->argv[0] == nullptr || done == nullptr || c.terminal == nullptr)
        return 0;
    std::string name = door->name != nullptr ? door->name : door->argv[0];
    // A line already in any transfer, a door or otherwise, cannot start another.
    if (line->call.transfer.way != TRANSFER_NONE) return 0;
    auto refuse = [&](const std::string &why) {
        write_audit("DOOR NOT STARTED", name + " on line " + std::to_string(chan) + ": " + why);
        return 0;
    };
    if (access(kSandboxProgram, X_OK) != 0) return refuse(std::string("no sandbox (") + kSandboxProgram + ")");
    const std::string board = bbs_directory();
    std::string folder = door->folder != nullptr ? door->folder : "";
    std::string own;  // the door's folder, absolute
    // The folder must be relative, have no ".." part, and be a real directory in the BBS
    // directory. It is then turned into an absolute path.
    if (!folder.empty()) {
        if (!inside_directory(folder) || !is_folder(board + "/" + folder))
            return refuse("no folder " + folder + " in the BBS directory");
        own = board + "/" + folder;
    }
    std::vector<std::string> writable;
    // A null list means no writable folders. A writable folder is refused when the door has no
    // folder.
    for (const char *const *w = door->writable; w != nullptr && *w != nullptr; ++w) {
        if (own.empty() || !inside_directory(*w) || !is_folder(own + "/" + *w))
            return refuse(std::string("no writable folder ") + *w + " in " + folder);
        writable.emplace_back(*w);
    }
    std::string drop = door->drop_folder != nullptr ? door->drop_folder : "";
    if (!drop.empty()) {
        if (!inside_directory(drop) || !is_folder(board + "/" + drop))
            return refuse("no drop folder " + drop);
        drop = board + "/" + drop;
    }
    std::vector<std::string> argv;
    for (const char *const *a = door->argv; *a != nullptr; ++a) argv.emplace_back(*a);
    SandboxPlan plan = door_sandbox(board, own, writable, drop, argv);
    // Megabytes to bytes, with the cast made before the shift. For example, 64 becomes 67108864.
    plan.tmp_bytes = static_cast<long long>(c.settings.door_tmp_mb) << 20;

    ProgramRequest request;
    request.argv = sandbox_arguments(plan);
    request.folder = "/";
    request.pty = true;
    // Telnet clients tend to report their type in capitals; terminfo
    // names are lower case.
    request.term = line->call.terminal.type;
    for (char &ch : request.term) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The terminal's reported window size wins. When it is 0 or less, the account's screen size is
    // used: window_width 0 with screen_width 80 gives 80.
    request.width = line->call.terminal.window_width > 0 ? line->call.terminal.window_width : line->account.screen_width;
    request.height =
        line->call.terminal.window_length > 0 ? line->call.terminal.window_length : line->account.screen_length;
    request.door_cp437 = door->cp437 != 0;
    request.caller_cp437 = line->call.terminal.profile.charset == Charset::cp437;
    // A time limit of 0 or less is passed on as 0.
    request.time_limit_seconds = door->time_limit_seconds > 0 ? door->time_limit_seconds : 0;
    request.idle_seconds = static_cast<int>(c.settings.door_idle_seconds);
    // For example, a grace of 5 seconds becomes 5000 ms.
    request.grace_ms = static_cast<int>(c.settings.door_grace_seconds) * 1000;
    request.cpu_seconds = c.settings.program_cpu_seconds;
    request.max_file_bytes = c.settings.program_file_limit;
    request.memory_bytes = static_cast<long long>(c.settings.door_memory_mb) << 20;
    request.processes = static_cast<int>(c.settings.door_processes);
    if (geteuid() == 0) {
        // Never root in the box: the door's user owns only what it may write.
        request.uid = request.gid = static_cast<int>(c.settings.door_uid);
        for (const std::string &w : writable)
            if (chown((own + "/" + w).c_str(), static_cast<uid_t>(request.uid), static_cast<gid_t>(request.gid)) != 0)
                return refuse("cannot hand " + w + " to the door's user");
    }
    std::string error;
    // The transfer fields are set only after a successful start, so a refused door leaves the line
    // free for another transfer.
    if (!c.terminal->start_program(chan, request, error)) return refuse(error);
    line->call.transfer.way = TRANSFER_BY_PROGRAM;
    line->call.transfer.door_done = done;
    line->call.transfer.door_name = name;
    // The start time from which the DOOR END entry counts its seconds.
    line->call.transfer.door_started_ms = c.clock != nullptr ? c.clock->monotonic_ms() : 0;
    write_audit("DOOR START", name + " on line " + std::to_string(chan) + ", User-ID: " + line->account.user_id);
    return 1;
}
