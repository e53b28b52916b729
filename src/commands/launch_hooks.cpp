#include "commands/launch_hooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <utility>

#include "commands/shared_states.hpp"
#include "db/execution_logs.hpp"
#include "db/pending_prompts.hpp"
#include "db/schedules.hpp"
#include "execution/run_recovery.hpp"
#include "runner/launch_files.hpp"
#include "runner/launch_queue.hpp"
#include "runner/schedule_firing.hpp"
#include "schedule/schedule_changes.hpp"
#include "schedule/scheduler.hpp"
#include "updater/staging_folder.hpp"
#include "updater/updater_settings.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::commands {
namespace {

// How long a start alone on the data folder waits for the runs of a program
// that has just ended: the process that ends their last processes holds
// them until every one has exited.
constexpr std::chrono::milliseconds kHeldRecordWait{5000};

// The database of the last start that was alone on its data folder.
std::atomic<const db::DbState*> started_alone = nullptr;

void hide_main_window(HostSurface& surface) {
  if (HostWindow* main = surface.window(kMainWindowLabel)) main->hide();
}

// Brings the program's own launch files to the user once the host has made
// its windows: on a thread of its own after a delay, or at once when the
// system refuses the thread (the main window is hidden already).
void start_after_start_thread(app::AppHandle& app, bool runner_on) {
  const auto bring = [&app, runner_on](std::chrono::milliseconds delay) {
    if (runner_on) {
      runner::open_runner_after_start(app, delay);
    } else {
      runner::dispatch_launch_queue_after_start(app, delay);
    }
  };
  auto threads = app.states().find<BackgroundThreads>();
  if (!threads) return;
  if (auto started = threads->start([bring] { bring(runner::kAfterStartDelay); }); !started) {
    fmt::print(stderr, "The launch files are brought up at once: {}\n", started.error());
    bring(std::chrono::milliseconds(0));
  }
}

// What the start leaves for later waits on its thread until the host has
// given its first answer (or kStartWorkHold at most): the first answer has
// the database and the processors to itself.
class StartWorkHold {
 public:
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, kStartWorkHold, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool released_ = false;
};

// On one thread, once the first answer is given: what an update install
// killed midway left beside the program folder (removing it may take a while
// for a large package), then what earlier runs left. From then on the runs of
// a program beside that ends before them are finished too.
void start_leftover_work(app::AppHandle& app, const db::DbHandle& db) {
  auto threads = app.states().find<BackgroundThreads>();
  if (!threads) return;
  auto hold = std::make_shared<StartWorkHold>();
  app.states().manage(hold);
  auto waiting = execution::files_waiting_for_documents();
  if (auto started = execution::finish_leftover_runs(
          *threads, db, waiting,
          [hold, db, stop = threads->stop_token()] {
            hold->wait(stop);
            // Off the start's path: its connection reads the schema again.
            if (!stop.stop_requested()) db->checkpoint_in_background();
            shell::remove_leftover_staging_folders(config::updater_settings().install_dir);
          },
          // A dead run's end also ends its firing.
          [&app] { schedule::announce_schedule_change(app); },
          started_alone.load() == db.get() ? kHeldRecordWait : std::chrono::milliseconds{});
      !started) {
    // Refused by the system: the next start or install removes them.
    fmt::print(stderr, "The update's leftover folders stay for now: {}\n", started.error());
  }
  execution::watch_for_dead_runs(app, db, std::move(waiting));
}

}  // namespace

void recover_earlier_program(db::DbState& db) {
  started_alone.store(&db);
  // Most starts find nothing left: then nothing is written, and the folders
  // in the temporary folder (many, on a shared machine) are not opened, as
  // an earlier version's run folder is taken only for a log still running.
  if (auto left = db::has_rows_left_running(db, "[]"); left && !*left) return;
  // The runs with a record are finished from it, after the first answer.
  std::string waiting = execution::recorded_run_ids(db);
  // An earlier version's run folder is taken only for a log that no record
  // names: when every log left running has one (a killed program's many
  // runs), the temporary folder's run folders are not looked into.
  if (auto unnamed = db::has_logs_left_running(db, waiting); !unnamed || *unnamed) {
    if (execution::adopt_older_run_folders(db) > 0) waiting = execution::recorded_run_ids(db);
  }
  if (auto left = db::has_rows_left_running(db, waiting); left && !*left) return;
  // Runs an earlier version left without a record: their ends are unknown.
  if (auto finished = db::finish_interrupted_execution_logs(
          db, now_rfc3339(), std::string(execution::kInterruptedRunExplanation), waiting);
      !finished) {
    fmt::print(stderr, "Failed to finish interrupted execution logs: {}\n", finished.error());
  }
  // A schedule's run ended with the program, as its log did.
  if (auto finished = db::finish_interrupted_schedule_runs(
          db, now_rfc3339(), std::string(runner::kRunFailure),
          std::string(execution::kInterruptedRunExplanation), waiting);
      !finished) {
    fmt::print(stderr, "Failed to finish interrupted schedule runs: {}\n", finished.error());
  }
  if (auto returned = db::return_opened_prompts(db, now_rfc3339()); !returned) {
    fmt::print(stderr, "Failed to return opened pending prompts: {}\n", returned.error());
  }
}

void run_launch_setup(app::AppHandle& app, HostSurface& surface, db::DbHandle db,
                      const std::vector<std::string>& args,
                      const std::function<void()>& create_tray) {
  std::vector<execution::LaunchEntry> entries = runner::parse_launch_arguments(args);
  const bool has_launches = !entries.empty();
  auto presence = std::make_shared<TrayPresence>();
  app.states().manage(presence);
  app.states().manage(std::make_shared<PendingTabRequest>());
  if (!has_launches && std::ranges::find(args, kTrayArgument) != args.end()) {
    presence->hide_when_shown = true;
    if (HostWindow* main = surface.window(kMainWindowLabel)) main->minimize();
  }
  const bool runner_on = runner::read_runner_window_on(*db);
  start_leftover_work(app, db);
  register_setup_states(app.states(), std::move(db), std::move(entries));
  if (create_tray) create_tray();
  app.refresh_tray_badge();
  if (!has_launches) return;
  hide_main_window(surface);
  start_after_start_thread(app, runner_on);
}

void show_pending_prompts(app::AppHandle& app) {
  if (auto request = app.states().find<PendingTabRequest>()) request->asked = true;
  app.open_runner_window();
  app.emit(kShowPendingEvent, nlohmann::ordered_json(nullptr), std::string(kRunnerWindowLabel));
}

bool take_pending_tab_request(app::AppHandle& app) {
  auto request = app.states().find<PendingTabRequest>();
  return request && request->asked.exchange(false);
}

bool tray_shown(app::AppHandle& app) {
  auto presence = app.states().find<TrayPresence>();
  return presence && presence->shown.load();
}

void tray_presence_changed(app::AppHandle& app, HostSurface& surface, bool shown) {
  auto presence = app.states().find<TrayPresence>();
  if (!presence) return;
  const bool was = presence->shown.exchange(shown);
  if (shown && presence->hide_when_shown.exchange(false)) {
    // Only while the user has not brought the window up meanwhile.
    HostWindow* main = surface.window(kMainWindowLabel);
    if (main && main->is_minimized()) main->hide();
  }
  if (was != shown) {
    app.emit(kTrayPresenceEvent, nlohmann::ordered_json{{"shown", shown}});
  }
}

std::vector<execution::LaunchEntry> read_hand_over(std::vector<std::string> args,
                                                   const std::filesystem::path& working_folder) {
  return runner::parse_launch_arguments(
      runner::resolve_launch_arguments(std::move(args), working_folder));
}

void take_hand_over(app::AppHandle& app, HostSurface& surface,
                    std::vector<execution::LaunchEntry> entries) {
  if (!app.states().find<db::DbState>()) return;
  if (!entries.empty()) {
    runner::forward_launch_entries(app, std::move(entries));
    return;
  }
  if (HostWindow* main = surface.window(kMainWindowLabel)) {
    main->show();
    main->focus();
  }
}

void start_scheduler(app::AppHandle& app,
                     std::optional<std::chrono::milliseconds> first_look_hold) {
  if (app.states().find<schedule::Scheduler>()) return;
  auto scheduler = std::make_shared<schedule::Scheduler>(app, &runner::fire_schedule);
  app.states().manage(scheduler);
  if (first_look_hold) scheduler->hold_first_look(*first_look_hold);
  if (auto started = scheduler->start(); !started) {
    fmt::print(stderr, "Schedules cannot fire: {}\n", started.error());
  }
}

void release_scheduler(app::AppHandle& app) {
  if (auto scheduler = app.states().find<schedule::Scheduler>()) scheduler->release_first_look();
}

void first_answer_given(app::AppHandle& app) {
  if (auto hold = app.states().find<StartWorkHold>()) hold->release();
  release_scheduler(app);
}

void wake_scheduler(app::AppHandle& app) {
  if (auto scheduler = app.states().find<schedule::Scheduler>()) scheduler->wake();
}

}  // namespace dovex::commands
