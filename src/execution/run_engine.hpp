#pragma once

// A run from the command that asks for it to the end of its child process:
// preparation (log row, last values, temporary folder with "script.py" and
// "inputs.json"), the Python child with its output streamed to the pages line
// by line, and the end (log, last status, events, temporary folder removed).

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "db/execution_logs.hpp"
#include "db/scripts.hpp"
#include "execution/file_changes.hpp"
#include "execution/run_recovery.hpp"
#include "execution/running_processes.hpp"

namespace dovex::execution {

// Shown in place of a password's value in the run's log.
inline constexpr std::string_view kMaskedValue = "****";
// What a browser script prints on standard error while it waits for its
// browser to be closed.
inline constexpr std::string_view kBrowserWaitMarker = "__DOVEX_BROWSER_WAIT__";

// The interpreter shipped beside the programs: "resources/python/bin/python3"
// when it exists, else "python/bin/python3" (not tested).
std::filesystem::path interpreter_path(const std::filesystem::path& resource_dir);

// The source a run gets from execute_script's `source` argument: runner and
// schedule_popup are kept, everything else (or none) is manual.
LaunchSource run_source_for(std::optional<LaunchSource> requested);

// How a run ended, for whoever started it and waits for it.
struct RunEnd {
  std::string execution_id;
  bool success = false;
  // Of a failed run: the last lines of its standard error, when it wrote any.
  std::optional<std::string> detail;
};

// What a caller that follows its run is told, on the run's own threads: each
// output line (without its line break; `is_error` for standard error) as it
// comes, and the end once the script has left the table of running jobs.
struct RunObserver {
  std::function<void(std::string_view line, bool is_error)> on_line;
  std::function<void(const RunEnd&)> on_end;
  // Before that, once the script has left the table and before the run's end
  // event is published: what must hold by the time the pages learn of the
  // end. Called once, also for a run whose end went wrong.
  std::function<void(const RunEnd&)> on_left;
};

// A start beyond the page's own: what it answers, what triggered it, who follows it.
struct RunOptions {
  std::optional<std::string> pending_prompt_id;
  std::optional<std::string> schedule_id;      // written into the run's log
  std::optional<std::string> schedule_run_id;  // the schedule's firing, in the run's record
  LaunchSource source = LaunchSource::Manual;
  RunObserver observer;
  // The caller is a worker of the host's BackgroundThreads that waits for
  // nothing once this call is done (an asynchronous command): that thread
  // follows the run afterwards, instead of a new one.
  bool follow_on_calling_thread = false;
};

// What a failed run's standard error gets below its traceback when the script
// read the keyboard (Python's input() at the end of standard input, which a
// run never fills): why, and that values come from input fields. Lines end in
// line feeds, except the last; none for any other failure.
std::optional<std::string> keyboard_read_hint(std::string_view error_text, bool japanese);

// A script's place in the table of running jobs, from the first check until
// its run has started: a second start of the script is refused meanwhile, and
// a cancel meanwhile ends the run the moment it starts. Given back when
// dropped before the run has started.
class RunReservation {
 public:
  RunReservation(RunReservation&& other) noexcept;
  RunReservation& operator=(RunReservation&&) = delete;
  RunReservation(const RunReservation&) = delete;
  ~RunReservation();

  const std::string& script_id() const { return script_id_; }
  const std::string& execution_id() const { return execution_id_; }
  const std::shared_ptr<RunningProcesses>& running() const { return running_; }

 private:
  friend Result<RunReservation> reserve_run(std::shared_ptr<RunningProcesses> running,
                                            const std::string& script_id);
  RunReservation(std::shared_ptr<RunningProcesses> running, std::string script_id,
                 std::string execution_id)
      : running_(std::move(running)),
        script_id_(std::move(script_id)),
        execution_id_(std::move(execution_id)) {}

  std::shared_ptr<RunningProcesses> running_;
  std::string script_id_;
  std::string execution_id_;
};

// Reserves the script for a run with a new execution id; refused with "This
// script is already running" while the script has a job.
Result<RunReservation> reserve_run(std::shared_ptr<RunningProcesses> running,
                                   const std::string& script_id);

// Starts a run of the script and answers its execution id once the child runs.
// Refused with "This script is already running" while the script has a job;
// the script id stays reserved from that check until the run has ended, so
// two starts of one script can never both pass.
Result<std::string> start_execution(const std::string& script_id, const nlohmann::json& inputs,
                                    app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                    std::shared_ptr<RunningProcesses> running, RunOptions options);
// The same for a script reserved beforehand (reserve_run).
Result<std::string> start_execution(RunReservation reservation, const nlohmann::json& inputs,
                                    app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                    RunOptions options);

// Ends the script's running process tree and every process that still holds
// the run's output pipes; its run then ends with "error".
void cancel_execution(RunningProcesses& running, const std::string& script_id);

// The script ids that have a job, in no particular order.
std::vector<std::string> get_running_scripts(RunningProcesses& running);

Result<std::vector<db::ExecutionLog>> get_execution_logs(db::DbState& db,
                                                         const std::string& script_id);

}  // namespace dovex::execution
