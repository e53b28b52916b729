#include "execution/running_processes.hpp"

#include "commands/app_handle.hpp"

namespace dovex::execution {

void publish_execution_event(commands::AppHandle& app, const ExecutionEvent& event,
                             LaunchSource source) {
  auto hooks = app.states().find<ExecutionHooks>();
  if (!hooks) return;
  for (const auto& receiver : hooks->receivers) receiver(event, source, app);
}

bool ExecutionJob::start(std::uint32_t process_id, StopFlag stop, commands::AppHandle& app) {
  if (state != ExecutionState::Pending) return false;
  state = ExecutionState::Running;
  pid = process_id;
  browser_watch_stop = std::move(stop);
  publish_execution_event(app, Started{script_id, script_name}, source);
  return true;
}

bool ExecutionJob::mark_start_failed(std::string error, commands::AppHandle& app) {
  if (state != ExecutionState::Pending) return false;
  state = ExecutionState::StartFailed;
  publish_execution_event(app, StartRefused{script_id, script_name, std::move(error)}, source);
  return true;
}

bool ExecutionJob::mark_succeeded(std::optional<std::string> file_changes,
                                  commands::AppHandle& app) {
  if (state != ExecutionState::Running) return false;
  state = ExecutionState::Succeeded;
  browser_watch_stop.reset();
  publish_execution_event(app, Succeeded{script_id, script_name, std::move(file_changes)}, source);
  return true;
}

bool ExecutionJob::mark_failed(std::optional<std::string> detail, std::string message,
                               std::optional<std::string> file_changes, commands::AppHandle& app) {
  if (state != ExecutionState::Running) return false;
  state = ExecutionState::Failed;
  browser_watch_stop.reset();
  publish_execution_event(
      app, Failed{script_id, script_name, std::move(message), std::move(detail), std::move(file_changes)},
      source);
  return true;
}

}  // namespace dovex::execution
