// The sandbox's command line. The door and the protocol program get the
// same view of the system; what differs between them is only which of the
// board's folders they see and where.
#include "runtime/sandbox.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bbs {

const char *const kSandboxProgram = "/usr/bin/bwrap";

namespace {

const char *const kStage = "/mnt";

bool is_folder(const char *path) {
    struct stat st{};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> sandbox_arguments(const SandboxPlan &plan) {
    std::vector<std::string> a = {kSandboxProgram, "--unshare-all", "--die-with-parent"};
    if (!plan.hostname.empty()) a.insert(a.end(), {"--hostname", plan.hostname});
    a.insert(a.end(), {"--ro-bind", "/usr", "/usr"});
    // The system, read-only; where /bin and the like are links into /usr
    // they stay links.
    for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/etc"}) {
        char target[256];
        ssize_t n = readlink(top, target, sizeof target - 1);
        if (n > 0) {
            a.insert(a.end(), {"--symlink", std::string(target, static_cast<size_t>(n)), top});
        } else if (is_folder(top)) {
            a.insert(a.end(), {"--ro-bind", top, top});
        }
    }
    // A board kept under the system's folders is hidden all the same.
    if (!plan.board.empty())
        for (const char *top : {"/usr/", "/etc/"})
            if (plan.board.rfind(top, 0) == 0) a.insert(a.end(), {"--tmpfs", plan.board});
    if (plan.proc) a.insert(a.end(), {"--proc", "/proc"});
    a.insert(a.end(), {"--dev", "/dev"});
    if (plan.tmp_bytes > 0) a.insert(a.end(), {"--size", std::to_string(plan.tmp_bytes)});
    a.insert(a.end(), {"--tmpfs", "/tmp"});
    for (const SandboxPlan::Folder &f : plan.folders)
        a.insert(a.end(), {f.writable ? "--bind-fd" : "--ro-bind-fd", "@" + f.path, f.at});
    a.insert(a.end(), {"--chdir", plan.cwd, "--"});
    a.insert(a.end(), plan.argv.begin(), plan.argv.end());
    return a;
}

std::string stage_name(size_t i) { return std::string(kStage) + "/" + std::to_string(i); }

// When the board runs as root, the child binds each folder first onto a
// stage of its own private mounts (kStage/0, kStage/1, ...), and the box,
// made by the program's own user, binds it from there.
std::vector<std::string> take_folders(std::vector<std::string> &words, bool staged) {
    std::vector<std::string> sources;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1] == "--") break;  // the program's own arguments
        bool by_fd = words[i - 1] == "--bind-fd" || words[i - 1] == "--ro-bind-fd";
        if (!by_fd || words[i].size() < 2 || words[i][0] != '@') continue;
        words[i - 1] = words[i - 1] == "--bind-fd" ? "--bind" : "--ro-bind";
        sources.push_back(words[i].substr(1));
        words[i] = staged ? stage_name(sources.size() - 1) : sources.back();
    }
    return sources;
}

bool stage_folders(const std::vector<const char *> &sources, const std::vector<const char *> &stages) {
    if (stages.empty()) return true;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", kStage, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64k") != 0)
        return false;
    for (size_t i = 0; i < stages.size(); ++i)
        if (mkdir(stages[i], 0755) != 0 || mount(sources[i], stages[i], nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return false;
    return true;
}

SandboxStage::SandboxStage(std::vector<std::string> &words, bool staged) : folders(take_folders(words, staged)) {
    for (size_t i = 0; staged && i < folders.size(); ++i) stage_names.push_back(stage_name(i));
    for (const std::string &f : folders) sources.push_back(f.c_str());
    for (const std::string &f : stage_names) stages.push_back(f.c_str());
}

}  // namespace bbs
