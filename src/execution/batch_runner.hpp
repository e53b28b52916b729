#pragma once

// A batch run: the batch's scripts one after another ("sequential", the first
// that fails or cannot start ends the batch) or all at once ("parallel"), on a
// thread of the batch's own, through the run engine. The pages follow it by
// the events "batch-progress" and "batch-stdout"; its end is published as
// BatchFinished.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "execution/running_processes.hpp"
#include "util/result.hpp"

namespace dovex::execution {

inline constexpr std::string_view kBatchNotFound = "Batch not found";
inline constexpr std::string_view kBatchAlreadyRunning = "This batch is already running";
inline constexpr std::string_view kBatchProgressEvent = "batch-progress";
inline constexpr std::string_view kBatchOutputEvent = "batch-stdout";
// Put before each standard-error line of a batch's output.
inline constexpr std::string_view kBatchErrorPrefix = "[ERR] ";

// Called on the batch's thread once it has ended, with "success" or "error".
using BatchFinishedHook = std::function<void(const std::string& status)>;

struct BatchStart {
  std::string batch_id;
  // Script id to an object of input values; scripts not named get none.
  nlohmann::json runtime_inputs = nlohmann::json::object();
  BatchFinishedHook on_finished;
};

// Checks the batch exists and is not running, counts the run, and starts it
// on its own thread; answers the batch id without waiting for any script. The
// scripts that start first (the first of a sequential batch, every one of a
// parallel batch) are reserved before it answers, so that a cancel handled
// after this call finds their runs. A batch without items ends at once with
// "success".
Result<std::string> start_batch(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                std::shared_ptr<RunningProcesses> running,
                                std::shared_ptr<RunningBatches> batches, BatchStart start);

// Whether the batch has a run in progress.
bool batch_is_running(RunningBatches& batches, const std::string& batch_id);

// Cancels the batch's run in progress, when it has one: its runs are ended as
// cancel_execution ends them (one still being prepared the moment it starts),
// none of its scripts starts any more, and it ends with "error".
void cancel_batch(RunningBatches& batches, RunningProcesses& running, const std::string& batch_id);

}  // namespace dovex::execution
