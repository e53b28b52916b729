#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "db/db_state.hpp"

namespace dovex::db {

// How many logs each script keeps; older ones go when a new one is added.
inline constexpr int kLogsKeptPerScript = 50;

struct ExecutionLog {
  std::string id;
  std::string script_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;
  std::optional<std::string> input_json;
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::optional<std::string> file_changes;
};

nlohmann::ordered_json to_json(const ExecutionLog& log);

// Adds the log and prunes the script's older logs, in one transaction. The new
// log itself is never pruned: it is the record of a run that is still going.
Status insert_execution_log(DbState& db, const ExecutionLog& log);

// What the start of a run writes, in one transaction committed without
// waiting for the disk (sync_run_records follows, off the run's way): the
// script's run count, the last values of its fields and, once the run got
// that far, its log (linked to its schedule). Older logs are left for
// trim_execution_logs, after the start.
struct RunStart {
  std::string script_id;
  std::map<std::string, std::string> last_values;
  std::optional<ExecutionLog> log;
  std::optional<std::string> schedule_id;
};
// Count and last values are kept even when they cannot be written (a warning
// on standard error); only a log that cannot be written fails, and then
// nothing of the transaction stays.
Status record_run_start(DbState& db, const RunStart& start);
// Removes what insert_execution_log prunes, keeping `kept_id` (the run just
// started), a batch of rows per statement, so that a script with a long
// history never holds other uses of the database for long. Returns early,
// leaving the rest for the next trim, once `stop` is requested. Answers how
// many logs it removed.
inline constexpr int kTrimBatchRows = 200;
Result<std::int64_t> trim_execution_logs(DbState& db, const std::string& script_id,
                                         const std::string& kept_id, std::stop_token stop = {},
                                         int batch_rows = kTrimBatchRows);

// What the end of a run writes, in one transaction committed without waiting
// for the disk (sync_run_records follows, once the end has been told): the
// end of its log, the script's last status and, for a run that answered a
// pending prompt, that prompt's completion.
struct RunFinish {
  std::string log_id;
  std::string script_id;
  std::string finished_at;
  std::string status;  // "success" or "error"
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> file_changes;
  std::optional<std::string> completed_prompt_id;
  // An end written late (the database refused it at first) finishes only a
  // log still "running", and is the script's last status only while its log
  // is still the script's newest.
  bool late = false;
};
// Only the log must be written (a log that no row holds is no failure); the
// last status and the prompt are kept silently when they cannot be written.
Status record_run_finish(DbState& db, const RunFinish& finish);
// The texts of a log that may be added to after its run's end was written.
struct LogTexts {
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::optional<std::string> file_changes;
};
// Reads the log's texts, hands them to `change` and writes back what it made
// of them, in one transaction committed without waiting for the disk
// (sync_run_records follows). A log that no row holds is no failure.
Status update_log_texts(DbState& db, const std::string& log_id,
                        const std::function<void(LogTexts&)>& change);
// Puts what record_run_start and record_run_finish committed on the disk,
// without holding the connection while the disk works.
void sync_run_records(DbState& db);

// Newest first, at most kLogsKeptPerScript.
Result<std::vector<ExecutionLog>> select_execution_logs(DbState& db, const std::string& script_id);

// Finishes every log still "running" as "error" with `explanation` added to
// its standard error, but those `spared` names (a JSON array of their ids),
// and records that outcome as the last run of each script whose newest log
// it was, in one transaction; answers how many there were.
Result<std::int64_t> finish_interrupted_execution_logs(DbState& db, const std::string& finished_at,
                                                       const std::string& explanation,
                                                       const std::string& spared = "[]");

// A run whose program ended before it did, as found later.
struct InterruptedRun {
  std::string log_id;
  std::string script_id;
  std::string finished_at;
  // What the run printed, as far as it was kept; `explanation` is added to
  // its errors.
  std::string stdout_text;
  std::string stderr_text;
  std::string explanation;
};
// What a later program writes of such a run: the end the run kept when the
// database refused it (a late end, `late` set), or else the run finished as
// interrupted; and the schedule's firing it belongs to.
struct DeadRunEnd {
  std::variant<RunFinish, InterruptedRun> end;
  std::optional<std::string> firing_id;
  std::string firing_finished_at;
  // The error a failed run's firing tells.
  std::string firing_error;
  const std::string& log_id() const;
};
// Writes the ends of many such runs in one transaction, committed without
// waiting for the disk (sync_run_records follows, before what the runs kept
// of their ends goes): a start that finds many would otherwise wait for the
// disk once per run. An interrupted run finishes its log only while it is
// still "running", and a late end only a log that nothing finished
// meanwhile, so writing the same ends again changes nothing; each firing
// ends as finish_firing_of_run ends it. Nothing is written when one fails.
Status write_dead_run_ends(DbState& db, std::span<const DeadRunEnd> ends);
// Whether anything an ended program left unfinished is in the database: a
// log still "running" but those `spared` names (a JSON array of their ids), a
// schedule run still "running", or a pending prompt still "opened". A start
// that finds none has nothing to finish.
Result<bool> has_rows_left_running(DbState& db, const std::string& spared);
// Whether a log but those `spared` is still "running".
Result<bool> has_logs_left_running(DbState& db, const std::string& spared);
// Whether the log is the script's and still "running".
Result<bool> is_running_log_of(DbState& db, const std::string& log_id,
                               const std::string& script_id);
// The script of the log, while the log is still "running".
Result<std::optional<std::string>> script_of_running_log(DbState& db, const std::string& log_id);

}  // namespace dovex::db
