#pragma once

// Which process may finish the runs that an earlier process left "running".
//
// Every process that opens a data folder (the desktop program, dovex-headless)
// holds a lock on one file there for as long as it lives, shared with the
// others. At start, a process that can take that lock exclusively knows that
// no other process is alive on the folder, so every run still marked running
// was left by a process that has ended: it finishes them while it holds the
// lock alone, then shares it. A process that finds the lock held leaves the
// runs alone: they may be another process's live runs.

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace dovex::platform {

// The lock file beside the database file "dovex.db".
inline constexpr const char* kDataFolderLockName = "dovex.db.lock";

// How long a start waits for another process's recovery to end.
inline constexpr std::chrono::milliseconds kDataFolderLockWait{10000};

class DataFolderLock {
 public:
  // Opens (creating it, mode 0600) the lock file and takes the lock. When it is
  // taken exclusively, `recover_runs` is called while it is held so, and the
  // lock is then shared; otherwise the lock is shared once no other process
  // holds it exclusively (waiting up to kDataFolderLockWait).
  static Result<DataFolderLock> acquire(const std::filesystem::path& file,
                                        const std::function<void()>& recover_runs);

  // Whether this process was the only one on the folder at its start and so
  // recovered the runs.
  bool recovers_runs() const { return recovers_runs_; }

 private:
  DataFolderLock(UniqueFd fd, bool recovers_runs)
      : fd_(std::move(fd)), recovers_runs_(recovers_runs) {}

  UniqueFd fd_;  // closing it releases the lock
  bool recovers_runs_ = false;
};

}  // namespace dovex::platform
