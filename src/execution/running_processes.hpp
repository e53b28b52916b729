#pragma once

#include <mutex>

namespace dovex::execution {

// The runs in progress, by script id. Registered at start-up; the run engine
// keeps its jobs here, and a script with an entry cannot be started again.
struct RunningProcesses {
  std::mutex mutex;
};

// The batches in progress.
struct RunningBatches {
  std::mutex mutex;
};

}  // namespace dovex::execution
