// Command-line entry of KRVTOP: works in the current directory. Once it has
// rewritten WGSERV.CFG it says so on stderr, with what the host needs.
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "module_order.h"

namespace {
// WGSERV.CFG is replaced by a rename when it is rewritten: its inode changes.
ino_t config_inode() {
    struct stat st {};
    return stat("WGSERV.CFG", &st) == 0 ? st.st_ino : 0;
}
}  // namespace

int main(int argc, char *argv[]) {
    const ino_t before = config_inode();
    int status = krvtop::run(argc, argv, ".", std::cout);
    std::cout.flush();
    const ino_t after = config_inode();
    if (status == 0 && argc >= 2 && after != 0 && after != before)
        std::cerr << krvtop::rewrite_note(".", argv[1],
                                          argc == 3 && (std::string(argv[2]) == "/B" || std::string(argv[2]) == "/b"));
    return status;
}
