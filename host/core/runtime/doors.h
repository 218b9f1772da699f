// The core's side of doors (runtime/doors.cpp): the sandbox a door runs in,
// and what the road and the operator do with a line that has one.
#ifndef BBS_DOORS_H
#define BBS_DOORS_H

#include <string>
#include <vector>

namespace bbs {

// What the box shows a door, as absolute paths.
struct SandboxPlan {
    std::string board;                  // the BBS directory: never shown
    std::string folder;                 // the door's own, at /door ("" none)
    std::vector<std::string> writable;  // inside folder
    std::string drop;                   // the line's drop files, at /drop
    std::vector<std::string> argv;      // the door's command inside the box
    long long tmp_bytes = 16LL << 20;
};

// The sandbox's command line that runs plan.argv in its box.
std::vector<std::string> sandbox_arguments(const SandboxPlan &plan);

bool door_running(int line);
std::string door_name(int line);
// Ends the line's door now for `why` (DOOR_...): its tree is ended and the
// plug-in told.
void end_door(int line, int why);
void door_window_changed(int line, int width, int length);

}  // namespace bbs

#endif
