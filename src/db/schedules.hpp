#pragma once

// Schedules (what fires a script or a batch, and when) and the record of each firing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"

namespace dovex::db {

struct Schedule {
  std::string id;
  std::string name;
  std::optional<std::string> script_id;
  std::optional<std::string> batch_id;
  std::string trigger_type;  // "cron", "startup" or "interval"
  std::optional<std::string> cron_expr;
  std::optional<std::int64_t> interval_seconds;
  bool enabled = true;
  bool run_once_per_day = false;
  bool catch_up = false;
  std::int64_t startup_delay_sec = 10;
  // The last run, its status ("running" while it runs) and the number of
  // runs count runs that started, or whose start failed: a firing that waits
  // for the user's input is no run until the run that answers it starts.
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> next_run_at;
  std::int64_t run_count = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> target_name;  // the script's or the batch's name
  std::string runtime_prompt_mode;
  // When the oldest firing that still waits for the user's input fired (its
  // prompt pending, or open in the runner window with no run started yet).
  std::optional<std::string> waiting_since;
  // When the schedule last fired, waiting for input or not (a firing skipped
  // as busy aside): what the schedules' thread looks back on. Not shown.
  std::optional<std::string> last_fired_at;
};

struct ScheduleRun {
  std::string id;
  std::string schedule_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::string> execution_log_id;
};

nlohmann::ordered_json to_json(const Schedule& schedule);
nlohmann::ordered_json to_json(const ScheduleRun& run);

Result<std::vector<Schedule>> select_schedules(DbState& db);
// The ids alone, in no order: what a start notes of the schedules there are.
Result<std::vector<std::string>> select_schedule_ids(DbState& db);
Result<std::optional<Schedule>> select_schedule(DbState& db, const std::string& schedule_id);
Status delete_schedule_row(DbState& db, const std::string& schedule_id);

// Newest first; a negative limit means every run.
Result<std::vector<ScheduleRun>> select_schedule_runs(DbState& db, const std::string& schedule_id,
                                                      std::int64_t limit);
Result<std::vector<std::string>> select_recent_run_statuses(DbState& db,
                                                            const std::string& schedule_id,
                                                            std::int64_t limit);

// The stored members of a schedule that its save commands write.
struct ScheduleFields {
  std::string name;
  std::optional<std::string> script_id;
  std::optional<std::string> batch_id;
  std::string trigger_type;
  std::optional<std::string> cron_expr;
  std::optional<std::int64_t> interval_seconds;
  bool enabled = true;
  bool run_once_per_day = false;
  bool catch_up = false;
  std::int64_t startup_delay_sec = 10;
  std::string runtime_prompt_mode = "queue";
  std::optional<std::string> next_run_at;
};

Status insert_schedule(DbState& db, const std::string& id, const ScheduleFields& fields,
                       const std::string& now);
// Answers the number of rows changed (0 when no schedule has the id).
Result<std::int64_t> update_schedule_row(DbState& db, const std::string& id,
                                         const ScheduleFields& fields, const std::string& now);
Result<std::int64_t> update_schedule_enabled(DbState& db, const std::string& id, bool enabled,
                                             const std::optional<std::string>& next_run_at);

// ---- firings ----

// How a firing's run ended, as its schedule run and its schedule's last
// status tell it.
inline constexpr std::string_view kFiringSucceeded = "success";
inline constexpr std::string_view kFiringFailed = "failure";

// The end of a run: its status, finished_at, error and run log.
Status finish_schedule_run(DbState& db, const std::string& run_id, const std::string& finished_at,
                           const std::string& status, const std::optional<std::string>& error,
                           const std::optional<std::string>& execution_log_id);
// Finishes every run still "running" with `status`, `finished_at` and
// `explanation` as its error, but those `spared_logs` names (a JSON array of
// ids: a schedule run's own, or its run's log's), and records that status as
// the last one of each schedule whose newest run it was or whose last status
// still says "running", in one transaction; answers how many there were.
Result<std::int64_t> finish_interrupted_schedule_runs(DbState& db, const std::string& finished_at,
                                                      const std::string& status,
                                                      const std::string& explanation,
                                                      const std::string& spared_logs = "[]");
// The firing of a run whose program ended before the run did: the schedule
// run `run_id`, or the one linked to the run's log, while it is still
// "running" and the log is finished, ends as the log did (`error` as the
// error of a failed one), and so does its schedule's last status while it is
// the schedule's newest run; the schedule run `run_id` is linked to the log
// when nothing linked it yet (a start that finished it without its log). In
// the caller's transaction.
Status finish_firing_of_run(Connection& conn, const std::optional<std::string>& run_id,
                            const std::string& log_id, const std::string& finished_at,
                            const std::string& error);
Status set_schedule_run_log(DbState& db, const std::string& run_id,
                            const std::string& execution_log_id);
// The run row of the firing that asked for the pending prompt of the script
// (the row the firing wrote at the prompt's time), while its status is `status`.
Result<std::optional<ScheduleRun>> select_prompt_schedule_run(DbState& db,
                                                              const std::string& prompt_id,
                                                              const std::string& script_id,
                                                              const std::string& status);
// The schedule's last run as it stood before a run was counted.
struct CountedRun {
  std::string schedule_id;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_status;
};

// The run that answers a waiting firing takes its row: the row goes from
// "prompt_pending" to "running", and the schedule counts the run, started at
// `now` and "running", in one transaction. Answers what the schedule held
// before, or none, having changed nothing, when the row no longer waits.
Result<std::optional<CountedRun>> take_waiting_schedule_run(DbState& db, const std::string& run_id,
                                                            const std::string& now);
// Undoes that when the run did not start: the row waits again (only while it
// is still "running") and the schedule's last run is as it was.
Status give_back_waiting_schedule_run(DbState& db, const std::string& run_id,
                                      const CountedRun& before);
Status set_schedule_last_status(DbState& db, const std::string& schedule_id,
                                const std::string& status);
Status set_schedule_next_run(DbState& db, const std::string& schedule_id,
                             const std::optional<std::string>& next_run_at);
// Stores a planned time only while the stored one is still `seen`, and
// answers whether it did: a plan that fires nothing (a first plan, a time
// skipped, a time shown anew after the clock was set). Whatever another
// program stored meanwhile stands.
Result<bool> replace_schedule_next_run(DbState& db, const std::string& schedule_id,
                                       const std::optional<std::string>& seen,
                                       const std::optional<std::string>& next_run_at);

// The planned time a firing takes: next_run_at moves from `due`, exactly as
// it is stored (none: nothing is stored), to `next`. Programs that share the
// data folder all follow the stored time; the one whose write moves it off
// the time it fires has claimed that firing, and no other can.
struct ScheduleClaim {
  std::optional<std::string> due;
  std::optional<std::string> next;
};

// The rows a firing writes before it announces or starts anything.
struct FiringRecord {
  ScheduleRun run;
  bool counts_as_run = false;  // last_run_at becomes the run's start, run_count grows
  std::optional<std::string> last_status;
  struct Prompt {
    std::string id;
    std::string script_id;
  };
  std::optional<Prompt> prompt;  // a pending prompt, at the run's start
};

// Writes the firing's rows, in one transaction with its claim when it has
// one: a firing is recorded exactly when its planned time moved, so a program
// that dies at any point leaves either both or neither. Answers false, having
// written nothing, when the claim was not won: the stored time is no longer
// `due`, or `next` would not move it.
Result<bool> record_schedule_firing(DbState& db, const FiringRecord& record,
                                    const std::optional<ScheduleClaim>& claim);

}  // namespace dovex::db
