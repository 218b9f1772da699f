// Doors: the caller chooses a door of DOORS.CFG that his keys open, and the
// host runs it for him on his line in a sandbox, with the drop files of his
// call in a folder of his line's own. Credits are taken once the door has
// run, as a download's are once it has arrived; before it starts he is
// refused when they fall short. A door for one caller at a time is refused
// to a second while the first is in it.
#include <sys/stat.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door_config.h"
#include "doors.h"
#include "host.h"
#include "frame.h"

namespace {

using namespace doors;

int input_routine();
void shutdown_routine();

module_descriptor descriptor = {"", {}, nullptr, input_routine, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, shutdown_routine};
int module_number;
message_block *block;
std::vector<Door> all_doors;
std::vector<int> in_door(64, -1);  // by door: the line of its one caller (-1: none)

int line_door[MAX_LINES];          // by line: the door running (-1: none)

template <int Number, typename... Args>
void say(Args... args) {
    put<DR_MESSAGES, Number>(args...);
}

bool holds(const std::string &key) { return key.empty() || haskey(key.c_str()) != 0; }

std::vector<int> open_doors() {
    std::vector<int> out;
    for (size_t i = 0; i < all_doors.size(); ++i)
        if (holds(all_doors[i].key)) out.push_back(static_cast<int>(i));
    return out;
}

void show_doors() {
    std::vector<int> open = open_doors();
    if (open.empty()) {
        say<DR_NO_DOORS>();
        return;
    }
    int n = 0;
    for (int i : open) {
        const Door &d = all_doors[static_cast<size_t>(i)];
        std::string note = d.credits > 0 ? " (" + std::to_string(d.credits) + " credits)" : "";
        say<DR_DOOR_LINE>(++n, d.name.c_str(), d.description.c_str(), note.c_str());
    }
    say<DR_ASK_DOOR>();
}

const char *why_text(int why, int status) {
    switch (why) {
    case DOOR_EXITED: return status == 127 ? "it could not be run" : "it is over";
    case DOOR_HUNG_UP: return "you hung up";
    case DOOR_TIME_LIMIT: return "its time was up";
    case DOOR_IDLE: return "you typed nothing for too long";
    case DOOR_KICKED: return "the Sysop ended it";
    default: return "your line took none of its output";
    }
}

void door_done(int why, int status, long) {
    setmbk(block);
    int index = line_door[usrnum];
    line_door[usrnum] = -1;
    if (index < 0) return;
    const Door &d = all_doors[static_cast<size_t>(index)];
    if (in_door[static_cast<size_t>(index)] == usrnum) in_door[static_cast<size_t>(index)] = -1;
    if (why == DOOR_HUNG_UP) return;
    say<DR_ENDED>(d.name.c_str(), why_text(why, status));
    // A door that ran is paid for; one that never ran is not.
    bool ran = !(why == DOOR_EXITED && status == 127);
    if (ran && d.credits > 0) {
        long balance = usaptr->credit_balance;
        long taken = d.credits < balance ? d.credits : balance;
        usaptr->credit_balance -= static_cast<int32_t>(taken);
        shocst("KRV DOOR CREDITS", "User-ID: %s, Door: %s, Credits: %ld", usaptr->user_id, d.name.c_str(), taken);
        say<DR_CHARGED>(taken, static_cast<long>(usaptr->credit_balance));
    }
    show_doors();
    outprf(usrnum);
}

void open_door(int index) {
    const Door &d = all_doors[static_cast<size_t>(index)];
    if (d.credits > 0 && !tstcrd(d.credits)) return say<DR_TOO_FEW_CREDITS>(d.credits, static_cast<long>(usaptr->credit_balance));
    if (d.single && in_door[static_cast<size_t>(index)] >= 0) return say<DR_BUSY>(d.name.c_str());
    Caller caller;
    caller.user_id = usaptr->user_id;
    caller.real_name.assign(usaptr->real_name, strnlen(usaptr->real_name, sizeof usaptr->real_name));
    caller.line = usrnum;
    caller.width = usaptr->screen_width > 0 ? usaptr->screen_width : 80;
    caller.height = usaptr->screen_length > 0 ? usaptr->screen_length : 24;
    caller.minutes_left = d.time_limit_seconds > 0 ? (d.time_limit_seconds + 59) / 60 : 60;
    caller.credits = usaptr->credit_balance;
    caller.security = haskey("SYSOP") ? 255 : 10;
    std::string drop = std::string(kDropRoot) + "/line" + std::to_string(usrnum);
    mkdir(kDropRoot, 0755);
    chmod(kDropRoot, 0755);
    std::string error;
    if (!write_drop_files(d, caller, drop, error)) {
        shocst("KRV DOOR NOT STARTED", "Door: %s, %s", d.name.c_str(), error.c_str());
        return say<DR_NOT_STARTED>(d.name.c_str());
    }
    std::vector<std::string> words = door_command(d, caller, "/drop");
    std::vector<const char *> argv, writable;
    for (const std::string &w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    for (const std::string &w : d.writable) writable.push_back(w.c_str());
    writable.push_back(nullptr);
    door_run run{};
    run.name = d.name.c_str();
    run.argv = argv.data();
    run.folder = d.folder.c_str();
    run.writable = writable.data();
    run.drop_folder = drop.c_str();
    run.cp437 = d.cp437 ? 1 : 0;
    run.time_limit_seconds = d.time_limit_seconds;
    say<DR_OPENING>(d.name.c_str());
    outprf(usrnum);
    if (run_door(usrnum, &run, door_done) == 0) return say<DR_NOT_STARTED>(d.name.c_str());
    line_door[usrnum] = index;
    if (d.single) in_door[static_cast<size_t>(index)] = usrnum;
}

int input_routine() {
    setmbk(block);
    if (margc == 0 && usrptr->module_substate == 0) {
        usrptr->module_substate = 1;
        show_doors();
        outprf(usrnum);
        return open_doors().empty() ? 0 : 1;
    }
    if (margc == 0) return 0;
    std::string choice = margv[0];
    std::vector<int> open = open_doors();
    int found = -1;
    char *end = nullptr;
    long n = std::strtol(choice.c_str(), &end, 10);
    if (*end == '\0' && n >= 1 && n <= static_cast<long>(open.size())) found = open[static_cast<size_t>(n - 1)];
    for (int i : open)
        if (strcasecmp(all_doors[static_cast<size_t>(i)].name.c_str(), choice.c_str()) == 0) found = i;
    if (found < 0) {
        say<DR_NO_SUCH_DOOR>();
        say<DR_ASK_DOOR>();
    } else {
        open_door(found);
        if (line_door[usrnum] < 0) say<DR_ASK_DOOR>();
    }
    outprf(usrnum);
    return 1;
}

void shutdown_routine() { clsmsg(block); }

std::string read_text(const char *name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// DOORS.CFG as start-up and `bbshost check` read it: a fault stops the
// board, a door whose folder or program is missing as well.
void read_doors() {
    std::vector<DoorFault> faults;
    all_doors = parse_doors(read_text(kConfigFile), faults);
    for (const DoorFault &f : faults) report_file_fault(kConfigFile, f.line, f.text.c_str());
    for (const Door &d : all_doors) {
        struct stat st {};
        if (!d.folder.empty() && (stat(d.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            report_file_fault(kConfigFile, 0, ("[" + d.name + "]: there is no folder " + d.folder).c_str());
        for (const std::string &w : d.writable) {
            std::string path = d.folder + "/" + w;
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                report_file_fault(kConfigFile, 0, ("[" + d.name + "]: there is no folder " + path).c_str());
        }
        // A program from the system is checked here; one in the door's
        // folder is seen there at /door.
        const std::string &program = d.command[0];
        std::string here = program.rfind("/door/", 0) == 0 ? d.folder + program.substr(5) : program;
        if (stat(here.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
            report_file_fault(kConfigFile, 0, ("[" + d.name + "]: " + program + " is not a program").c_str());
    }
    in_door.assign(all_doors.size(), -1);
}

}  // namespace

BBS_EXPORT void init__krvdoors() {
    set_module_name(descriptor, gmdnam("KRVDOORS.MDF"));
    module_number = register_module(&descriptor);
    block = opnmsg("krvdoors.mcv");
    declare<DR_MESSAGES>();
    rstmbk();
    for (int &d : line_door) d = -1;
    read_doors();
}
