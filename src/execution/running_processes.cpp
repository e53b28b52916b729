/*
 * Moves a run's job through its states, announces its start or refusal, and kills its processes on
 * request. A job leaves Pending through start or mark_start_failed, which publish at once, and
 * leaves Running through end_succeeded or end_failed, which hand the event back. Ending a run only
 * signals and kills; the state stays Running until one of those end transitions is called.
 */
#include "execution/running_processes.hpp"

#include "app/app_handle.hpp"
#include "platform/process.hpp"

namespace dovex::execution {

void publish_execution_event(app::AppHandle& app, const ExecutionEvent& event,
                             LaunchSource source) {
  auto hooks = app.states().find<ExecutionHooks>();
  if (!hooks) return;
  for (const auto& receiver : hooks->receivers) receiver(event, source, app);
}

bool ExecutionJob::start(std::uint32_t process_id, StopFlag stop, app::AppHandle& app) {
  if (state != ExecutionState::Pending) return false;
  state = ExecutionState::Running;
  pid = process_id;
  browser_watch_stop = std::move(stop);
  // Receivers run inside this call, so one that locks RunningProcesses would deadlock if the
  // caller already held that mutex.
  publish_execution_event(app, Started{script_id, script_name, execution_id}, source);
  return true;
}

bool ExecutionJob::mark_start_failed(std::string error, app::AppHandle& app) {
  if (state != ExecutionState::Pending) return false;
  state = ExecutionState::StartFailed;
  publish_execution_event(app, StartRefused{script_id, script_name, std::move(error)}, source);
  return true;
}

std::optional<ExecutionEvent> ExecutionJob::end_succeeded(std::optional<std::string> file_changes) {
  if (state != ExecutionState::Running) return std::nullopt;
  state = ExecutionState::Succeeded;
  browser_watch_stop.reset();
  return Succeeded{script_id, script_name, std::move(file_changes)};
}

std::optional<ExecutionEvent> ExecutionJob::end_failed(std::optional<std::string> detail,
                                                       std::string message,
                                                       std::optional<std::string> file_changes) {
  if (state != ExecutionState::Running) return std::nullopt;
  state = ExecutionState::Failed;
  browser_watch_stop.reset();
  // Failed takes message before detail, the reverse of this method's parameters.
  return Failed{script_id, script_name, std::move(message), std::move(detail),
                std::move(file_changes)};
}

void end_job_processes(ExecutionJob& job) {
  if (job.state == ExecutionState::Pending) {
    job.end_requested = true;
    return;
  }
  if (job.state != ExecutionState::Running) return;
  if (job.browser_watch_stop) job.browser_watch_stop->store(true);
  // The child is not reaped while its job is in the table, so this pid is still ours.
  platform::kill_run_processes(static_cast<pid_t>(job.pid), job.pipe_inodes);
}

void end_all_runs(RunningProcesses& running) {
  std::lock_guard lock(running.mutex);
  // Set under the same lock as the sweep: a job is either in the table now and handled below, or
  // is placed later and start_job_in_table sees the flag.
  running.ending = true;
  for (auto& [script_id, job] : running.jobs) end_job_processes(job);
}

void start_job_in_table(RunningProcesses& running, ExecutionJob job) {
  auto reserved = running.jobs.find(job.script_id);
  // Read before the assignment below overwrites the reservation and its end_requested. The
  // execution ids must match, so a cancel kept for run A ends A, but not a run B of the same
  // script.
  const bool cancelled = reserved != running.jobs.end() &&
                         reserved->second.execution_id == job.execution_id &&
                         reserved->second.end_requested;
  const std::string script_id = job.script_id;
  ExecutionJob& placed = running.jobs[script_id] = std::move(job);
  if (cancelled || running.ending) end_job_processes(placed);
}

}  // namespace dovex::execution
