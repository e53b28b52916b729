#pragma once

// Whether a run's process group still has live processes, asked at the end of
// every run. Only a reading of every process in /proc answers it, and many
// runs may end at once: the runs that ask while a reading goes on share the
// next one, so runs ending together cost one or two readings, not one each.

#include <sys/types.h>

namespace dovex::platform {

// Whether a process other than `leader` that has not exited (a zombie has)
// is in the process group, as a reading of /proc begun after this call finds.
bool group_has_live_members(pid_t group, pid_t leader);

}  // namespace dovex::platform
