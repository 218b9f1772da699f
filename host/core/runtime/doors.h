// The core's side of doors (runtime/doors.cpp): what the road and the operator do with a line that has one.
#ifndef BBS_DOORS_H
#define BBS_DOORS_H

#include <string>
#include <vector>

#include "runtime/sandbox.h"

namespace bbs {

// A door's box: its folder read-only at /door (its working folder) but for
// the `writable` folders inside it, its line's drop files at /drop; paths
// absolute, "" for none.
SandboxPlan door_sandbox(const std::string &board, const std::string &folder, const std::vector<std::string> &writable,
                         const std::string &drop, const std::vector<std::string> &argv);

bool door_running(int line);
std::string door_name(int line);
// Ends the line's door now for `why` (DOOR_...): its tree is ended and the
// plug-in told.
void end_door(int line, int why);
void door_window_changed(int line, int width, int length);

}  // namespace bbs

#endif
