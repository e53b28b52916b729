#include "runner/launch_queue.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/settings.hpp"
#include "db/input_fields.hpp"
#include "execution/run_engine.hpp"
#include "execution/running_processes.hpp"
#include "shell/setup_rules.hpp"

namespace dovex::runner {
namespace {

using execution::LaunchEntry;
using execution::LaunchQueue;
using execution::LaunchSource;

// Only the queue's own changes happen under its lock: whoever reads the queue
// (the runner window's commands) may be the one we are about to call.
void append_entries(LaunchQueue& queue, std::vector<LaunchEntry> entries) {
  std::lock_guard lock(queue.mutex);
  std::ranges::move(entries, std::back_inserter(queue.entries));
}

std::vector<LaunchEntry> take_entries(LaunchQueue& queue) {
  std::lock_guard lock(queue.mutex);
  std::vector<LaunchEntry> taken(std::make_move_iterator(queue.entries.begin()),
                                 std::make_move_iterator(queue.entries.end()));
  queue.entries.clear();
  return taken;
}

void announce_to_runner(app::AppHandle& app) {
  app.emit(kRunnerLaunchEvent, nlohmann::ordered_json(nullptr));
  app.open_runner_window();
}

// A script whose fields cannot be read starts anyway: its run reads them again
// and reports the fault where the user sees it, instead of waiting unseen in
// the queue.
bool needs_runtime_input(db::DbState& db, const std::string& script_id) {
  try {
    auto fields = db::select_input_fields(db, script_id);
    if (!fields) return false;
    return std::ranges::any_of(*fields,
                               [](const db::InputField& field) { return field.timing == "runtime"; });
  } catch (...) {
    return false;
  }
}

// A schedule's entry that reaches the dispatch needs no input, so it runs as
// a silent schedule run does; everything else here came from a launch file or
// a second start.
LaunchSource run_source_of(const LaunchEntry& entry) {
  if (entry.source == LaunchSource::ScheduleSilent || entry.source == LaunchSource::SchedulePopup) {
    return LaunchSource::ScheduleSilent;
  }
  return LaunchSource::DovexRun;
}

}  // namespace

bool read_runner_window_on(app::AppHandle& app) {
  auto db = app.states().find<db::DbState>();
  if (!db) return true;
  try {
    auto value = db::select_setting(*db, std::string(kShowRunnerWindowSetting));
    if (!value || !value->has_value()) return true;
    return shell::runner_window_on(std::string_view(**value));
  } catch (...) {
    return true;
  }
}

void forward_launch_entries(app::AppHandle& app, std::vector<LaunchEntry> entries) {
  const bool runner_on = read_runner_window_on(app);
  if (auto queue = app.states().find<LaunchQueue>()) append_entries(*queue, std::move(entries));
  if (runner_on) {
    announce_to_runner(app);
  } else {
    dispatch_launch_queue(app);
  }
}

void dispatch_launch_queue(app::AppHandle& app) {
  auto queue = app.states().find<LaunchQueue>();
  auto db = app.states().find<db::DbState>();
  auto running = app.states().find<execution::RunningProcesses>();
  if (!queue || !db || !running) return;

  std::vector<LaunchEntry> for_runner;
  for (auto& entry : take_entries(*queue)) {
    if (needs_runtime_input(*db, entry.script_id)) {
      for_runner.push_back(std::move(entry));
      continue;
    }
    // The launch came from outside every window, so there is nobody to give
    // the outcome to; a refused start (the script runs already) is dropped.
    (void)execution::start_execution(entry.script_id, nlohmann::json::object(),
                                     entry.pending_prompt_id, app, db, running,
                                     run_source_of(entry));
  }
  if (for_runner.empty()) return;
  append_entries(*queue, std::move(for_runner));
  announce_to_runner(app);
}

void open_runner_after_start(app::AppHandle& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  app.open_runner_window();
}

void dispatch_launch_queue_after_start(app::AppHandle& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  dispatch_launch_queue(app);
}

}  // namespace dovex::runner
