// The box an outside program runs in (runtime/sandbox.cpp): bubblewrap's
// command line for it, one for the doors and the file areas' protocol
// programs alike, and the binding of the board's own folders into it.
#ifndef BBS_SANDBOX_H
#define BBS_SANDBOX_H

#include <string>
#include <vector>

namespace bbs {

extern const char *const kSandboxProgram;  // bubblewrap

// What the box shows the program, as absolute paths.
struct SandboxPlan {
    struct Folder {
        std::string path;  // a folder of the board's
        std::string at;    // where the program sees it
        bool writable = false;
    };
    std::string board;            // the BBS directory: never shown as itself
    std::vector<Folder> folders;  // bound in this order (a folder inside another after it)
    std::string cwd = "/tmp";     // the program's working folder in the box
    std::string hostname;         // "": the board's own name is not hidden
    bool proc = false;            // a /proc of the box's own processes
    long long tmp_bytes = 0;      // the private /tmp's size; 0: the system's default
    std::vector<std::string> argv;  // the program's command inside the box
};

// The sandbox's command line that runs plan.argv in its box: the system
// read-only, no network, no other process, a private /tmp, and of the
// board only plan.folders. Each of those is named "@path" after
// --bind-fd or --ro-bind-fd: take_folders makes it a plain bind.
std::vector<std::string> sandbox_arguments(const SandboxPlan &plan);

// The box's binds of the board's folders ("@path") made plain in `words`;
// the folders in order. Staged: bound from a private stage (the board runs
// as root and the program as another user, who may not pass through the
// private BBS directory).
std::vector<std::string> take_folders(std::vector<std::string> &words, bool staged);
// The stage's folder for the i-th of take_folders' folders.
std::string stage_name(size_t i);
// In a child process, before it takes the program's user: the stage made.
// Only system calls.
bool stage_folders(const std::vector<const char *> &sources, const std::vector<const char *> &stages);

// What a child needs to stage `words`' folders, made before the fork.
struct SandboxStage {
    SandboxStage(std::vector<std::string> &words, bool staged);
    SandboxStage(const SandboxStage &) = delete;  // sources and stages point into it
    SandboxStage &operator=(const SandboxStage &) = delete;
    std::vector<std::string> folders, stage_names;
    std::vector<const char *> sources, stages;
};

}  // namespace bbs

#endif
