#pragma once

// The process groups of runs end with this program, however it ends: also
// when it is killed outright and has no chance to end them itself. A small
// process forked from this one (in a group of its own, so that a terminal's
// signals do not reach it) holds the list of the groups and learns of this
// program's end when the socket only this program holds closes; it then
// kills every group still listed, with every process below its leader (also
// one that left the group), and ends.

#include <sys/types.h>

namespace dovex::platform {

// Lists the process group that `leader` leads. The leader must stay unreaped
// until the group is released, so that its id cannot name a later group.
// Without the watcher (it could not be started) nothing is listed.
void tie_group_to_program(pid_t leader);

// Takes the group off the list: call it before the leader is reaped.
void release_group(pid_t leader);

}  // namespace dovex::platform
