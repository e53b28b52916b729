#pragma once

// The process groups of runs end with this program, however it ends: also
// when it is killed outright and has no chance to end them itself. A small
// process forked from this one (in a group of its own, so that a terminal's
// signals do not reach it) holds the list of the groups and learns of this
// program's end when the socket only this program holds closes; it then
// kills every group still listed, with every process below its leader (also
// one that left the group), waits until each of them has ended, and ends.
//
// A run's process lists its own group, between its making and the exec of
// its program, through its copy of that socket: the watcher cannot hear of
// the program's end before it has heard of the group, whenever the program is
// killed, and no code of the run's program runs untied. With its group the
// process may hand the watcher a descriptor to keep, such as the lock on the
// run's record: the watcher lets it go when the group is released, or once
// every process of the group has ended after the program's end, so that the
// lock holds for as long as any of them can still write.

#include <sys/types.h>

#include <shared_mutex>

#include "util/result.hpp"

namespace dovex::platform {

// Starts the watcher when there is none (or it has died), so that the first
// run need not wait for it. Cheapest early, while the program is small: the
// watcher is a copy of it. A failure is left for the next run to meet.
void start_group_watcher();

// The watcher's socket, held for the making of one process: the watcher is not
// replaced meanwhile.
class GroupListing {
 public:
  // Starts the watcher when needed; the failure text is the system's.
  static Result<GroupListing> take();

  // In the new process, once it leads its group and before its exec: lists
  // the group, with `kept` (a descriptor, or -1) for the watcher to keep.
  // Makes system calls only, so it is safe in a child of a program with
  // threads. Answers 0, or the errno of the failure.
  int list_own_group(int kept) const noexcept;

 private:
  GroupListing(std::shared_lock<std::shared_mutex> held, int socket)
      : held_(std::move(held)), socket_(socket) {}

  std::shared_lock<std::shared_mutex> held_;
  int socket_;
};

// Takes the group off the list, and lets go of what was kept with it: call
// it before the leader is reaped, so that its id cannot name a later group.
void release_group(pid_t leader);

}  // namespace dovex::platform
