#pragma once

// One firing of a schedule, whether its time came or the user asked for it:
// the script starts silently, or waits for the user's input as a pending
// prompt, or the batch starts; a busy target is skipped. Each firing leaves
// one schedule_runs row, written before anything is announced, so that the
// notifications' repeat filter already sees it.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "db/schedules.hpp"
#include "execution/run_engine.hpp"
#include "util/result.hpp"

namespace dovex::runner {

inline constexpr std::string_view kScheduleNotFound = "Schedule not found";

// Statuses of a schedule run (and of a schedule's last_status).
inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunSuccess = db::kFiringSucceeded;
inline constexpr std::string_view kRunFailure = db::kFiringFailed;
inline constexpr std::string_view kRunSkippedBusy = "skipped_busy";
inline constexpr std::string_view kRunPromptPending = "prompt_pending";

// Fires the schedule once at `now` and answers the id of its schedule run.
// Uses the database, the table of running jobs and of running batches, and the
// launch queue as the application has them registered. A failure of the
// firing itself is recorded and announced, not answered; only a database
// that cannot record it is. With a claim, the firing of a planned time, its
// record is written together with the claim (db::record_schedule_firing):
// when another program has claimed that time, nothing is done and none is
// answered.
Result<std::optional<std::string>> fire_schedule(app::AppHandle& app, const db::Schedule& schedule,
                                                 std::chrono::system_clock::time_point now,
                                                 const std::optional<db::ScheduleClaim>& claim);

// Starts a run as execution::start_execution does. A run that answers the
// pending prompt of a schedule's firing is that firing's run, as one that
// needed no input is: it takes the firing's row (from "prompt_pending" to
// "running", and back when it does not start) and counts as the schedule's
// last run from its start, its log names the schedule, and its end is written
// into the row and the schedule's last status.
Result<std::string> start_prompted_run(const std::string& script_id, const nlohmann::json& inputs,
                                       app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                       std::shared_ptr<execution::RunningProcesses> running,
                                       execution::RunOptions options);
// The same for a script reserved beforehand (execution::reserve_run).
Result<std::string> start_prompted_run(execution::RunReservation reservation,
                                       const nlohmann::json& inputs, app::AppHandle& app,
                                       std::shared_ptr<db::DbState> db,
                                       execution::RunOptions options);

// The command: any schedule, at once, its next planned time untouched.
Result<std::string> run_schedule_now(app::AppHandle& app, db::DbState& db, const std::string& id);

}  // namespace dovex::runner
