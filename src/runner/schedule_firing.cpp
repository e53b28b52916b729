/*
 * Turns one firing of a schedule into a stored run row and, when the target is free, a started
 * script or batch. fire_schedule gathers the firing's data in a Firing and passes it to
 * fire_script or fire_batch, which check the target before anything is written. The first write
 * goes through record, which also settles the claim, so a lost claim ends the firing before a
 * start or an event. Later writes find the row by its run id, and the end of a run arrives through
 * a callback that calls record_end. start_prompted_run joins in later, when a waiting prompt is
 * answered, and takes over the row that prompt_for_input wrote.
 */
#include "runner/schedule_firing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "db/batches.hpp"
#include "db/input_fields.hpp"
#include "db/pending_prompts.hpp"
#include "db/scripts.hpp"
#include "execution/batch_runner.hpp"
#include "execution/run_engine.hpp"
#include "runner/pending_prompts.hpp"
#include "schedule/schedule_changes.hpp"
#include "util/ids.hpp"

namespace dovex::runner {
namespace {

using execution::LaunchSource;

// For steps whose failure must not undo or stop what has already happened, such as linking a log
// to a script that is already running.
void log_failure(std::string_view what, const std::string& error) {
  fmt::print(stderr, "{}: {}\n", what, error);
}

// Everything one firing works with.
struct Firing {
  // The end callbacks keep this reference after the Firing itself is gone, so the application
  // handle has to outlive the runs it starts.
  app::AppHandle& app;
  // Shared, because the end callbacks hold their own copy and may write long after fire_schedule
  // has returned.
  std::shared_ptr<db::DbState> db;
  db::Schedule schedule;
  std::optional<db::ScheduleClaim> claim;
  // Made before any write, so the row, the end callback and the answer to the caller all carry the
  // same id.
  std::string run_id = new_uuid_v4();
  std::string at;
};

// The run id, or none when another program claimed the planned time.
using Fired = Result<std::optional<std::string>>;

// Builds only the run row; callers add counts_as_run, last_status or a prompt where their case
// needs them. With `finished`, the end time is the start time: a firing skipped at 09:00:00 is
// stored as started and finished at 09:00:00.
db::FiringRecord firing_record(const Firing& f, std::string_view status,
                               const std::optional<std::string>& error = std::nullopt,
                               bool finished = false) {
  return {.run = {.id = f.run_id,
                  .schedule_id = f.schedule.id,
                  .started_at = f.at,
                  .finished_at = finished ? std::optional(f.at) : std::nullopt,
                  .status = std::string(status),
                  .error_message = error,
                  .execution_log_id = std::nullopt}};
}

// The firing's first write, with its claim: whether it was won.
Result<bool> record(Firing& f, const db::FiringRecord& rows) {
  return db::record_schedule_firing(*f.db, rows, f.claim);
}

// Sets neither counts_as_run nor last_status, unlike a start or a failure: a skip leaves a
// finished row but is not presented as a run of the schedule.
Fired skip_busy(Firing& f) {
  const bool won = DOVEX_TRY(record(f, firing_record(f, kRunSkippedBusy, std::nullopt, true)));
  // Leaves before the event, so a planned time claimed elsewhere is not announced here as well.
  if (!won) return std::nullopt;
  execution::publish_execution_event(
      f.app, execution::ScheduleSkipped{f.schedule.id, f.schedule.name}, LaunchSource::Manual);
  return f.run_id;
}

// The target is missing, or its preparation or start failed. The run row may
// exist already ("running", written before the start was tried).
Fired record_failure(Firing& f, const std::string& error, bool row_written) {
  // The claim was settled when the "running" row was written, so that row is closed by its id
  // instead of recording the firing again. The end time is read afresh, since the start was tried
  // after `at`.
  if (row_written) {
    DOVEX_CHECK(db::finish_schedule_run(*f.db, f.run_id, now_rfc3339(), std::string(kRunFailure),
                                        error, std::nullopt));
    DOVEX_CHECK(db::set_schedule_last_status(*f.db, f.schedule.id, std::string(kRunFailure)));
  } else {
    // Nothing is stored yet, so this is the firing's first write and has to carry the claim. It
    // counts as a run although nothing was started.
    db::FiringRecord rows = firing_record(f, kRunFailure, error, true);
    rows.counts_as_run = true;
    rows.last_status = std::string(kRunFailure);
    const bool won = DOVEX_TRY(record(f, rows));
    if (!won) return std::nullopt;
  }
  execution::publish_execution_event(
      f.app, execution::ScheduleFailed{f.schedule.id, f.schedule.name, error},
      LaunchSource::Manual);
  // The caller gets a run id, not an error: once the failure is recorded, the firing itself is
  // complete.
  return f.run_id;
}

// Writes the end of a started run: the row and the schedule's last status;
// then the pages read the row again.
void record_end(app::AppHandle& app, const std::shared_ptr<db::DbState>& db,
                const std::string& schedule_id, const std::string& run_id, bool success,
                const std::optional<std::string>& error,
                const std::optional<std::string>& execution_log_id) {
  const std::string status(success ? kRunSuccess : kRunFailure);
  // The schedule first: whoever sees the run row finished finds its schedule
  // up to date too.
  if (auto done = db::set_schedule_last_status(*db, schedule_id, status); !done) {
    // Only logged, so that the row below still gets its end. The callbacks that lead here have no
    // caller to hand an error to.
    log_failure("Failed to set the schedule's last status", done.error());
  }
  if (auto done =
          db::finish_schedule_run(*db, run_id, now_rfc3339(), status, error, execution_log_id);
      !done) {
    log_failure("Failed to finish schedule run", done.error());
  }
  schedule::announce_schedule_change(app);
}

// A missing table is an error, not "not running", so fire_script records a failure instead of
// starting blindly. The lock is released on return, so the answer is only a snapshot, and
// start_script must still handle a start that fails.
Result<bool> script_is_running(app::AppHandle& app, const std::string& script_id) {
  auto running = app.states().find<execution::RunningProcesses>();
  if (!running) return fail("The table of running scripts is missing");
  std::lock_guard lock(running->mutex);
  return running->jobs.contains(script_id);
}

// The script waits for the user's input: a pending prompt, shown at once to a
// "popup" schedule's user. It is no run yet: the run that answers it counts,
// when it starts (start_prompted_run); a prompt dismissed never does.
Fired prompt_for_input(Firing& f, const std::string& script_id) {
  const std::string prompt_id = new_uuid_v4();
  db::FiringRecord rows = firing_record(f, kRunPromptPending);
  // The prompt travels in the same record as the run row, so a lost claim returns below without
  // opening or announcing a prompt.
  rows.prompt = db::FiringRecord::Prompt{prompt_id, script_id};
  const bool won = DOVEX_TRY(record(f, rows));
  if (!won) return std::nullopt;
  publish_prompts_changed(f.app);
  execution::publish_execution_event(f.app, execution::ScheduleWaiting{f.schedule.name},
                                     LaunchSource::Manual);
  if (f.schedule.runtime_prompt_mode == "popup") {
    // The prompt is already stored at this point, so failing to open it does not fail the firing,
    // and the window is opened all the same.
    if (auto opened = open_pending_prompt(f.app, *f.db, prompt_id); !opened) {
      log_failure("Failed to open the pending prompt", opened.error());
    }
    f.app.open_runner_window();
  }
  return f.run_id;
}

// The run row, "running", before the start is tried: the schedule's last run
// is this one, running, until its end (or its failed start) is written.
Result<bool> record_start(Firing& f) {
  db::FiringRecord rows = firing_record(f, kRunRunning);
  rows.counts_as_run = true;
  rows.last_status = std::string(kRunRunning);
  return record(f, rows);
}

Fired start_script(Firing& f, const std::string& script_id) {
  // The claim is settled before the launch; the other way round, two programs could both start the
  // script for one planned time.
  const bool won = DOVEX_TRY(record_start(f));
  if (!won) return std::nullopt;
  auto running = f.app.states().find<execution::RunningProcesses>();
  // The callback outlives `f`, so it copies the ids and the shared database pointer instead of
  // referring to the Firing.
  execution::RunObserver observer{.on_end = [&app = f.app, db = f.db, schedule_id = f.schedule.id,
                                             run_id = f.run_id](const execution::RunEnd& end) {
    record_end(app, db, schedule_id, run_id, end.success, end.success ? std::nullopt : end.detail,
               end.execution_id);
  }};
  auto started =
      execution::start_execution(script_id, nlohmann::json::object(), f.app, f.db, running,
                                 execution::RunOptions{.schedule_id = f.schedule.id,
                                                       .schedule_run_id = f.run_id,
                                                       .source = LaunchSource::ScheduleSilent,
                                                       .observer = std::move(observer)});
  // `true` because record_start has already written the row; `false` would record the same run id
  // a second time.
  if (!started) return record_failure(f, started.error(), true);
  if (auto linked = db::set_schedule_run_log(*f.db, f.run_id, *started); !linked) {
    log_failure("Failed to link the schedule run to its log", linked.error());
  }
  return f.run_id;
}

// The checks run from missing to busy to needing input, and none of them writes a row. Each
// failure up to here therefore passes `false` to record_failure.
Fired fire_script(Firing& f, const std::string& script_id) {
  auto script = db::select_script(*f.db, script_id);
  if (!script) return record_failure(f, script.error(), false);
  if (!*script) return record_failure(f, "Script not found", false);

  auto running = script_is_running(f.app, script_id);
  if (!running) return record_failure(f, running.error(), false);
  // An unanswered prompt makes the schedule busy even though no script runs. If the 09:00 firing
  // still waits for input at 10:00, the 10:00 firing is skipped instead of adding a second prompt.
  auto prompt_waits = db::schedule_has_pending_prompt(*f.db, f.schedule.id);
  if (!prompt_waits) return record_failure(f, prompt_waits.error(), false);
  if (*running || *prompt_waits) return skip_busy(f);

  auto fields = db::select_input_fields(*f.db, script_id);
  if (!fields) return record_failure(f, fields.error(), false);
  // One "runtime" field is enough to ask the user. With no fields, or only fields of other
  // timings, any_of is false and the script starts with an empty input object.
  const bool needs_input = std::ranges::any_of(
      *fields, [](const db::InputField& field) { return field.timing == "runtime"; });
  return needs_input ? prompt_for_input(f, script_id) : start_script(f, script_id);
}

Fired fire_batch(Firing& f, const std::string& batch_id) {
  auto batch = db::select_batch(*f.db, batch_id);
  if (!batch) return record_failure(f, batch.error(), false);
  if (!*batch) return record_failure(f, std::string(execution::kBatchNotFound), false);
  auto batches = f.app.states().find<execution::RunningBatches>();
  auto running = f.app.states().find<execution::RunningProcesses>();
  // Both tables are checked before record_start, because start_batch needs both and no row should
  // say "running" without them.
  if (!batches || !running)
    return record_failure(f, "The table of running batches is missing", false);
  if (execution::batch_is_running(*batches, batch_id)) return skip_busy(f);

  const bool won = DOVEX_TRY(record_start(f));
  if (!won) return std::nullopt;
  auto started = execution::start_batch(
      f.app, f.db, running, batches,
      {.batch_id = batch_id,
       .on_finished = [&app = f.app, db = f.db, schedule_id = f.schedule.id,
                       run_id = f.run_id](const std::string& status) {
         // Any status other than "success" ends the row as a failure with the fixed text below. No
         // execution id is passed, so the row of a batch gets no log link.
         const bool success = status == "success";
         record_end(app, db, schedule_id, run_id, success,
                    success ? std::nullopt
                            : std::optional<std::string>("The batch stopped after an error"),
                    std::nullopt);
       }});
  if (!started) return record_failure(f, started.error(), true);
  return f.run_id;
}

}  // namespace

Result<std::optional<std::string>> fire_schedule(app::AppHandle& app, const db::Schedule& schedule,
                                                 std::chrono::system_clock::time_point now,
                                                 const std::optional<db::ScheduleClaim>& claim) {
  auto db = app.states().find<db::DbState>();
  // The one failure that cannot be recorded, as there is nowhere to write it, so it goes back to
  // the caller.
  if (!db) return fail("The database is not open");
  Firing firing{.app = app,
                .db = std::move(db),
                .schedule = schedule,
                .claim = claim,
                .at = rfc3339_utc(now)};
  // A script id wins if both targets are set. With neither, the firing is still recorded, as a
  // failure.
  Fired fired = schedule.script_id  ? fire_script(firing, *schedule.script_id)
                : schedule.batch_id ? fire_batch(firing, *schedule.batch_id)
                                    : record_failure(firing, "The schedule has no target", false);
  // Recorded: the row has a new last run, next time or waiting line.
  if (fired && *fired) schedule::announce_schedule_change(app);
  return fired;
}

Result<std::string> start_prompted_run(const std::string& script_id, const nlohmann::json& inputs,
                                       app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                       std::shared_ptr<execution::RunningProcesses> running,
                                       execution::RunOptions options) {
  // Reserving comes first: if it fails, the error returns before the waiting row has been touched.
  auto reservation = DOVEX_TRY(execution::reserve_run(std::move(running), script_id));
  return start_prompted_run(std::move(reservation), inputs, app, std::move(db), std::move(options));
}

Result<std::string> start_prompted_run(execution::RunReservation reservation,
                                       const nlohmann::json& inputs, app::AppHandle& app,
                                       std::shared_ptr<db::DbState> db,
                                       execution::RunOptions options) {
  const std::string script_id = reservation.script_id();
  std::optional<db::ScheduleRun> firing;
  // Holds what taking the row replaced, so that a failed start can put it back.
  db::CountedRun before;
  if (options.pending_prompt_id) {
    // The row must belong to this prompt and script and still be "prompt_pending". Otherwise, or
    // if the lookup fails, the run starts as an ordinary one without a schedule.
    auto found = db::select_prompt_schedule_run(*db, *options.pending_prompt_id, script_id,
                                                std::string(kRunPromptPending));
    if (!found) log_failure("Failed to find the schedule run of a prompt", found.error());
    // Taken before the start: an end that comes at once finds the row running.
    if (found && *found) {
      auto taken = db::take_waiting_schedule_run(*db, (*found)->id, now_rfc3339());
      if (!taken) log_failure("Failed to start the schedule run of a prompt", taken.error());
      if (taken && *taken) {
        before = std::move(**taken);
        // Set only once the row has really been taken. From here on, a filled `firing` means this
        // call must either finish the row or give it back.
        firing = std::move(*found);
      }
    }
  }
  if (!firing) {
    return execution::start_execution(std::move(reservation), inputs, app, std::move(db),
                                      std::move(options));
  }
  options.schedule_id = firing->schedule_id;
  options.schedule_run_id = firing->id;
  // The caller's own callback is moved into `then` while the lambda is built, before the
  // assignment replaces it. The new callback therefore wraps the old one instead of calling
  // itself.
  options.observer.on_end = [&app, db, schedule_id = firing->schedule_id, run_id = firing->id,
                             then =
                                 std::move(options.observer.on_end)](const execution::RunEnd& end) {
    record_end(app, db, schedule_id, run_id, end.success, end.success ? std::nullopt : end.detail,
               end.execution_id);
    // Runs after record_end, so the caller's callback comes once the writes of the end have been
    // tried. It may be empty, hence the check.
    if (then) then(end);
  };
  // `db` is copied here, not moved as in the ordinary start above, because giving back or linking
  // the row still needs it.
  auto started =
      execution::start_execution(std::move(reservation), inputs, app, db, std::move(options));
  if (!started) {
    // The prompt goes back to the user, and its firing waits with it, no run.
    if (auto back = db::give_back_waiting_schedule_run(*db, firing->id, before); !back) {
      log_failure("Failed to give back the schedule run of a prompt", back.error());
    }
    return started;
  }
  // The firing no longer waits: its run is the schedule's last.
  schedule::announce_schedule_change(app);
  // The script is already running, so a failed link is logged and the caller still gets the
  // started run.
  if (auto linked = db::set_schedule_run_log(*db, firing->id, *started); !linked) {
    log_failure("Failed to link the schedule run to its log", linked.error());
  }
  return started;
}

// `db` serves only to look up the schedule; the firing uses the database registered with the
// application. A target that fails to start still answers a run id, since that failure is recorded
// in the row.
Result<std::string> run_schedule_now(app::AppHandle& app, db::DbState& db, const std::string& id) {
  auto schedule = DOVEX_TRY(db::select_schedule(db, id));
  if (!schedule) return fail(std::string(kScheduleNotFound));
  // Claiming nothing, it always fires.
  auto fired =
      DOVEX_TRY(fire_schedule(app, *schedule, std::chrono::system_clock::now(), std::nullopt));
  return fired.value_or(std::string());
}

}  // namespace dovex::runner
