// bbshost door test NAME: runs a door of DOORS.CFG on the operator's own
// terminal, in the box a caller's door runs in, for a made-up caller, so
// that a door can be tried before callers see it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "door_config.h"
#include "operator/operator.h"
#include "runtime/doors.h"

namespace bbs {

int command_door(const std::string &dir, const std::vector<std::string> &args) {
    // Exactly "test NAME" is accepted; anything else is a usage error with status 2.
    if (args.size() != 2 || args[0] != "test") {
        std::fprintf(stderr, "usage: bbshost door test NAME\n");
        return 2;
    }
    std::ifstream in(dir + "/" + doors::kConfigFile);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<doors::DoorFault> faults;
    std::vector<doors::Door> list = doors::parse_doors(text.str(), faults);
    // Faults are only printed, so a door on a good line can still be tested.
    for (const doors::DoorFault &f : faults) std::fprintf(stderr, "%s:%d: %s\n", doors::kConfigFile, f.line, f.text.c_str());
    const doors::Door *door = nullptr;
    // Names match without regard to case, and the last matching door wins.
    for (const doors::Door &d : list)
        if (strcasecmp(d.name.c_str(), args[1].c_str()) == 0) door = &d;
    if (door == nullptr) {
        std::fprintf(stderr, "there is no door %s in %s\n", args[1].c_str(), doors::kConfigFile);
        return 1;
    }
    doors::Caller caller;
    caller.user_id = "Tester";
    caller.real_name = "Door Tester";
    winsize size{};
    // The size is taken only when stdin reports a width above zero; otherwise the Caller's own
    // values stay.
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        caller.width = size.ws_col;
        caller.height = size.ws_row;
    }
    // Rounds up to whole minutes, so 90 seconds gives (90+59)/60 = 2. Without a limit the caller
    // gets 60 minutes.
    caller.minutes_left = door->time_limit_seconds > 0 ? (door->time_limit_seconds + 59) / 60 : 60;
    std::string root = dir + "/" + doors::kDropRoot;
    mkdir(root.c_str(), 0755);
    std::string error;
    if (!doors::write_drop_files(*door, caller, root + "/test", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string folder = door->folder.empty() ? std::string() : dir + "/" + door->folder;
    SandboxPlan plan = door_sandbox(dir, folder, door->writable, root + "/test", doors::door_command(*door, caller, "/drop"));
    // 16 << 20 bytes, that is 16 MiB.
    plan.tmp_bytes = 16LL << 20;
    std::vector<std::string> words = sandbox_arguments(plan);
    bool root_user = geteuid() == 0;
    SandboxStage stage(words, root_user);
    std::vector<char *> argv;
    // argv points into the strings of words, which must stay unchanged until execv.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const uid_t nobody = 65534;
    // As root, the writable entries are handed to uid 65534, the user the child becomes; a failed
    // chown is ignored.
    if (root_user)
        for (const std::string &w : door->writable) (void)!chown((folder + "/" + w).c_str(), nobody, nobody);
    std::printf("door %s: %s (Ctrl-C ends it)\n", door->name.c_str(), door->command[0].c_str());
    std::fflush(stdout);
    // The parent ignores Ctrl-C so that only the door ends; the child restores the default before
    // exec.
    signal(SIGINT, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        if (!stage_folders(stage.sources, stage.stages)) _exit(127);
        // 512 MiB of address space, 600 s of CPU time soft and 601 s hard, and no core files.
        rlimit memory{rlim_t{512} << 20, rlim_t{512} << 20}, cpu{600, 601}, core_size{0, 0};
        setrlimit(RLIMIT_AS, &memory);
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_CORE, &core_size);
        // Groups are cleared and the gid set before setuid, while the process still may change
        // them; any failure ends the child with 127.
        if (root_user && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(127);
        rlimit processes{64, 64};
        setrlimit(RLIMIT_NPROC, &processes);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
    // A door killed by a signal reports 128 plus the signal, so SIGINT (2) gives 130.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("\ndoor %s ended with status %d\n", door->name.c_str(), code);
    return 0;
}

}  // namespace bbs
