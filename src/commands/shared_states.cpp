#include "commands/shared_states.hpp"

#include <cstdio>

#include "commands/updater_commands.hpp"
#include "editor/code_recording.hpp"
#include "editor/editor_state.hpp"
#include "editor/jedi_server.hpp"
#include "execution/notifications.hpp"
#include "execution/running_processes.hpp"
#include "runner/launch_queue.hpp"
#include "schedule/schedule_changes.hpp"
#include "schedule/scheduler.hpp"
#include "util/background_threads.hpp"

namespace dovex::commands {

void register_run_states(app::StateRegistry& states) {
  states.manage(std::make_shared<BackgroundThreads>());
  states.manage(std::make_shared<execution::RunningProcesses>());
  states.manage(std::make_shared<execution::RunningBatches>());
  states.manage(std::make_shared<editor::JediState>());
  states.manage(std::make_shared<editor::CodegenState>());
  states.manage(std::make_shared<FoundUpdates>());
  states.manage(std::make_shared<schedule::ScheduleChanges>());
}

void register_setup_states(app::StateRegistry& states, db::DbHandle db,
                           std::vector<execution::LaunchEntry> launch_entries) {
  states.manage(std::move(db));
  auto queue = std::make_shared<execution::LaunchQueue>();
  queue->entries.assign(launch_entries.begin(), launch_entries.end());
  states.manage(std::move(queue));
  states.manage(std::make_shared<execution::ClaimedPrompts>());
  states.manage(std::make_shared<runner::HeldLaunches>());
  states.manage(std::make_shared<execution::ExecutionHooks>(execution::register_execution_hooks()));
}

void shut_down_shared_states(app::StateRegistry& states) {
  // Nothing fires any more while the runs are being ended.
  if (auto scheduler = states.find<schedule::Scheduler>()) scheduler->stop();
  auto threads = states.find<BackgroundThreads>();
  // Work waiting on the network ends now instead of at its time-out.
  if (threads) threads->request_stop();
  auto running = states.find<execution::RunningProcesses>();
  // A thread being joined may still start a run (an asynchronous command that
  // was starting one): each round ends the runs that exist, until no thread is left.
  auto recording = states.find<editor::CodegenState>();
  // No batch starts its next script once the runs are being ended.
  if (auto batches = states.find<execution::RunningBatches>()) batches->stopping = true;
  do {
    if (running) execution::end_all_runs(*running);
    // Its watcher waits for it: it must end before the watcher can be joined.
    if (recording) editor::end_recording(*recording);
  } while (threads && threads->join_started());
  // Nothing uses the language server any more.
  if (auto lsp = states.find<editor::JediState>()) editor::end_jedi_server(*lsp);
  if (auto db = states.find<db::DbState>()) {
    if (auto closed = db::close_db(*db); !closed) {
      std::fprintf(stderr, "Failed to close the database: %s\n", closed.error().c_str());
    }
  }
}

void register_shared_states(app::StateRegistry& states, db::DbHandle db,
                            std::vector<execution::LaunchEntry> launch_entries) {
  register_run_states(states);
  register_setup_states(states, std::move(db), std::move(launch_entries));
}

}  // namespace dovex::commands
