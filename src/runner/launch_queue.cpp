#include "runner/launch_queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "db/db_state.hpp"
#include "db/input_fields.hpp"
#include "db/pending_prompts.hpp"
#include "db/scripts.hpp"
#include "db/settings.hpp"
#include "execution/run_engine.hpp"
#include "execution/running_processes.hpp"
#include "runner/pending_prompts.hpp"
#include "runner/schedule_firing.hpp"
#include "shell/setup_rules.hpp"
#include "util/ids.hpp"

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

std::optional<LaunchEntry> take_first(LaunchQueue& queue) {
  std::lock_guard lock(queue.mutex);
  if (queue.entries.empty()) return std::nullopt;
  LaunchEntry first = std::move(queue.entries.front());
  queue.entries.pop_front();
  return first;
}

void put_back_first(LaunchQueue& queue, LaunchEntry entry) {
  std::lock_guard lock(queue.mutex);
  queue.entries.push_front(std::move(entry));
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

// Whether the script can start without the runner window: none of its fields
// is filled at run time. A script whose fields cannot be read waits for the
// window too: started here it would run without the inputs it may need, and
// the window shows the user what is wrong.
bool starts_without_runner(db::DbState& db, const std::string& script_id) {
  try {
    auto fields = db::select_input_fields(db, script_id);
    if (!fields) return false;
    return std::ranges::none_of(
        *fields, [](const db::InputField& field) { return field.timing == "runtime"; });
  } catch (...) {
    return false;
  }
}

// A prompt whose run did not start must not stay "opened" where nobody can
// answer it: it goes back to the user's list.
void give_back_prompt(app::AppHandle& app, db::DbState& db, const std::string& id) {
  if (auto returned = db::return_pending_prompt(db, id, now_rfc3339()); !returned) {
    fmt::print(stderr, "Failed to return pending prompt {}: {}\n", id, returned.error());
  }
  publish_prompts_changed(app);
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
  return !db || read_runner_window_on(*db);
}

bool read_runner_window_on(db::DbState& db) {
  try {
    auto value = db::select_setting(db, std::string(kShowRunnerWindowSetting));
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
    if (!starts_without_runner(*db, entry.script_id)) {
      for_runner.push_back(std::move(entry));
      continue;
    }
    // The launch came from outside every window, so there is nobody to give
    // the outcome to; a refused start (the script runs already) is dropped,
    // and only a prompt it would have answered is kept for the user.
    auto started = start_prompted_run(
        entry.script_id, nlohmann::json::object(), app, db, running,
        {.pending_prompt_id = entry.pending_prompt_id, .source = run_source_of(entry)});
    if (!started && entry.pending_prompt_id) give_back_prompt(app, *db, *entry.pending_prompt_id);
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

std::optional<LaunchEntry> get_launch_entry(app::AppHandle& app) {
  auto queue = app.states().find<LaunchQueue>();
  auto db = app.states().find<db::DbState>();
  if (!queue || !db) return std::nullopt;
  while (auto entry = take_first(*queue)) {
    auto script = db::select_script(*db, entry->script_id);
    if (!script) {
      // Not known to be gone: the entry and its prompt wait for a later drain.
      put_back_first(*queue, std::move(*entry));
      return std::nullopt;
    }
    if (*script) {
      if (entry->pending_prompt_id) {
        if (auto claimed = app.states().find<execution::ClaimedPrompts>()) {
          std::lock_guard lock(claimed->mutex);
          claimed->ids.insert(*entry->pending_prompt_id);
        }
      }
      return entry;
    }
    if (entry->pending_prompt_id) {
      (void)db::set_pending_prompt_status(*db, *entry->pending_prompt_id, "completed",
                                          now_rfc3339());
      publish_prompts_changed(app);
    }
  }
  return std::nullopt;
}

Status complete_launch_entry(app::AppHandle& app, db::DbState& db, const std::string& id) {
  DOVEX_CHECK(db::set_pending_prompt_status(db, id, "completed", now_rfc3339()));
  release_claim(app, id);
  publish_prompts_changed(app);
  return {};
}

Status requeue_launch_entry(app::AppHandle& app, db::DbState& db, const std::string& id) {
  DOVEX_CHECK(db::return_pending_prompt(db, id, now_rfc3339()));
  release_claim(app, id);
  publish_prompts_changed(app);
  return {};
}

void set_held_launches(app::AppHandle& app, std::uint32_t count) {
  if (auto held = app.states().find<HeldLaunches>()) held->count = count;
}

bool holds_launches(app::AppHandle& app) {
  auto held = app.states().find<HeldLaunches>();
  return held && held->count > 0;
}

void return_claimed_prompts(app::AppHandle& app) {
  auto claimed = app.states().find<execution::ClaimedPrompts>();
  if (!claimed) return;
  std::vector<std::string> ids = execution::take_claimed_prompts(*claimed);
  if (ids.empty()) return;
  const std::string now = now_rfc3339();
  if (auto db = app.states().find<db::DbState>()) {
    for (const auto& id : ids) (void)db::return_pending_prompt(*db, id, now);
  }
  publish_prompts_changed(app);
}

}  // namespace dovex::runner
