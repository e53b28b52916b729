#pragma once

// Runs in progress: the job of each run, the events a run announces, and the
// receivers those announcements go to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "execution/launch_source.hpp"

namespace dovex::app {
class AppHandle;
}

namespace dovex::execution {

// ---- events ----

struct Started {
  std::string script_id, script_name;
  std::string execution_id;  // also the id of the run's log row
};
struct Succeeded {
  std::string script_id, script_name;
  std::optional<std::string> file_changes;
};
struct Failed {
  std::string script_id, script_name;
  std::string message;                // the run's whole standard error
  std::optional<std::string> detail;  // its last three lines
  std::optional<std::string> file_changes;
};
struct StartRefused {
  std::string script_id, script_name, error;
};
struct ScheduleFailed {
  std::string schedule_id, name;
  std::optional<std::string> error;
};
struct ScheduleSkipped {
  std::string schedule_id, name;
};
struct ScheduleWaiting {
  std::string name;
};
struct PendingPromptsUpdated {};
struct BatchFinished {
  std::string batch_id, batch_name, status;
  std::uint64_t script_count = 0;
};

using ExecutionEvent =
    std::variant<Started, Succeeded, Failed, StartRefused, ScheduleFailed, ScheduleSkipped,
                 ScheduleWaiting, PendingPromptsUpdated, BatchFinished>;

// A receiver of every event; it returns nothing and keeps what fails inside it.
using ExecutionHook = std::function<void(const ExecutionEvent&, LaunchSource, app::AppHandle&)>;

// The ordered receivers, built once at set-up and never changed.
struct ExecutionHooks {
  std::vector<ExecutionHook> receivers;
};

// Calls every registered receiver in order on this thread; without
// ExecutionHooks registered the event is dropped.
void publish_execution_event(app::AppHandle& app, const ExecutionEvent& event, LaunchSource source);

// ---- jobs ----

using StopFlag = std::shared_ptr<std::atomic<bool>>;

enum class ExecutionState { Pending, Running, Succeeded, Failed, StartFailed };

// One run from its preparation to its end.
struct ExecutionJob {
  std::string execution_id;
  std::string script_id;
  std::string script_name;
  std::optional<std::string> pending_prompt_id;
  std::optional<std::string> schedule_id;
  // The schedule's firing the run belongs to: a program beside finishes it
  // when this program ends before the run.
  std::optional<std::string> schedule_run_id;
  LaunchSource source = LaunchSource::Manual;

  ExecutionState state = ExecutionState::Pending;
  std::uint32_t pid = 0;        // while Running
  StopFlag browser_watch_stop;  // while Running, for browser runs
  // While Running: the inodes of the child's two output pipes, by which the
  // processes that still hold them are found when the run is ended.
  std::vector<std::uint64_t> pipe_inodes;
  // While Pending: the run was cancelled before it started. The cancel is
  // kept and applied the moment the run starts, so it is never lost.
  bool end_requested = false;

  // Each transition checks the state it starts from; when that does not
  // hold it changes nothing, publishes nothing and answers false (no event).
  bool start(std::uint32_t process_id, StopFlag stop, app::AppHandle& app);
  bool mark_start_failed(std::string error, app::AppHandle& app);

  // The end transitions answer the event to publish rather than publishing it,
  // so that the end of a run changes its job under RunningProcesses' lock and
  // publishes after releasing it.
  std::optional<ExecutionEvent> end_succeeded(std::optional<std::string> file_changes);
  std::optional<ExecutionEvent> end_failed(std::optional<std::string> detail, std::string message,
                                           std::optional<std::string> file_changes);
};

// The jobs by script id: at most one per script. A script id is reserved (a
// Pending job) while its run is prepared, so a second start of the same script
// is refused from the first check on.
struct RunningProcesses {
  std::mutex mutex;
  std::unordered_map<std::string, ExecutionJob> jobs;
  // Set once the program ends its runs: a run that starts after that (it was
  // being prepared) is ended the moment it starts.
  bool ending = false;
};

// Ends the processes of a Running job as a cancellation does: its browser
// watch stopped, its process tree and whatever still holds its output pipes
// killed. Its run then ends with "error". A Pending job is marked instead, and
// ended when it starts (start_job_in_table). Call it with `running` locked.
void end_job_processes(ExecutionJob& job);

// Ends every running job's processes (end_job_processes) under the lock, and
// every run that starts later: for the hosts when the program quits, so that
// no run is left behind orphaned and nothing waits for a run nobody ends.
void end_all_runs(RunningProcesses& running);

// Puts a job that has just started in the table in place of its reservation,
// and ends it at once when it was cancelled while being prepared or the
// program is ending. Call it with `running` locked.
void start_job_in_table(RunningProcesses& running, ExecutionJob job);

// The batches in progress, by batch id: at most one run of a batch at a time.
// `stopping` is set when the program ends, so that no batch starts its next
// script while the runs are being ended.
struct RunningBatch {
  std::string name;
  std::string mode;
  // Set by a cancel of the batch: none of its scripts starts any more.
  bool cancelled = false;
  // The runs the batch has reserved, by script id and execution id: what a
  // cancel of the batch ends (those that have ended are no longer found).
  std::vector<std::pair<std::string, std::string>> runs;
};
struct RunningBatches {
  std::mutex mutex;
  std::unordered_map<std::string, RunningBatch> batches;
  std::atomic<bool> stopping{false};
};

}  // namespace dovex::execution
