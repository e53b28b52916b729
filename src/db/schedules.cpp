/*
 * Reads and writes the rows of schedules and schedule_runs, and turns them into JSON.
 * record_schedule_firing starts a firing's run row; one stored as "prompt_pending" is found by
 * select_prompt_schedule_run, moved to "running" by take_waiting_schedule_run, and moved back by
 * give_back_waiting_schedule_run if its run did not start. A run ends through finish_schedule_run,
 * finish_interrupted_schedule_runs or finish_firing_of_run. Functions that must change a run and
 * its schedule together do so in one transaction, their own or the caller's, and the ones that end
 * runs update the schedule first, because they find it through runs still marked "running".
 * next_run_at doubles as the token by which programs sharing the database compete for a firing.
 */
#include "db/schedules.hpp"

#include "db/pending_prompts.hpp"
#include "db/query.hpp"
#include "json/write.hpp"

namespace dovex::db {

using json::optional_value;

// Each entry is a pair that begins with a string, which makes the list a JSON object, and
// ordered_json keeps the keys in the order written here. last_fired_at is left out on purpose,
// being for internal use.
nlohmann::ordered_json to_json(const Schedule& s) {
  return {
      {"id", s.id},
      {"name", s.name},
      {"script_id", optional_value(s.script_id)},
      {"batch_id", optional_value(s.batch_id)},
      {"trigger_type", s.trigger_type},
      {"cron_expr", optional_value(s.cron_expr)},
      {"interval_seconds", optional_value(s.interval_seconds)},
      {"enabled", s.enabled},
      {"run_once_per_day", s.run_once_per_day},
      {"catch_up", s.catch_up},
      {"startup_delay_sec", s.startup_delay_sec},
      {"last_run_at", optional_value(s.last_run_at)},
      {"last_status", optional_value(s.last_status)},
      {"next_run_at", optional_value(s.next_run_at)},
      {"run_count", s.run_count},
      {"created_at", s.created_at},
      {"updated_at", s.updated_at},
      {"target_name", optional_value(s.target_name)},
      {"runtime_prompt_mode", s.runtime_prompt_mode},
      {"waiting_since", optional_value(s.waiting_since)},
  };
}

nlohmann::ordered_json to_json(const ScheduleRun& run) {
  return {
      {"id", run.id},
      {"schedule_id", run.schedule_id},
      {"started_at", run.started_at},
      {"finished_at", optional_value(run.finished_at)},
      {"status", run.status},
      {"error_message", optional_value(run.error_message)},
      {"execution_log_id", optional_value(run.execution_log_id)},
  };
}

namespace {

// Column order is a contract with read_schedule_row, which reads by position from 0 (sc.id) to 20
// (last_fired_at). The text ends without a space or a WHERE, so callers append a clause that
// starts with a space. The left joins keep a schedule whose script or batch row is gone, with
// target_name then null. MIN over no rows is null, so waiting_since is empty when nothing waits.
constexpr std::string_view kScheduleSelect =
    "SELECT sc.id, sc.name, sc.script_id, sc.batch_id, sc.trigger_type, sc.cron_expr, "
    "sc.interval_seconds, sc.enabled, sc.run_once_per_day, sc.catch_up, sc.startup_delay_sec, "
    "sc.last_run_at, sc.last_status, sc.next_run_at, sc.run_count, sc.created_at, sc.updated_at, "
    "COALESCE(s.name, b.name) AS target_name, sc.runtime_prompt_mode, "
    // A prompt waits while its firing's row does: a dismissed prompt no
    // longer waits, and one whose run started waits no more.
    "(SELECT MIN(p.triggered_at) FROM pending_prompts p JOIN schedule_runs r "
    "ON r.schedule_id = p.schedule_id AND r.started_at = p.triggered_at "
    "WHERE p.schedule_id = sc.id AND p.status IN ('pending', 'opened') "
    "AND r.status = 'prompt_pending') AS waiting_since, "
    "(SELECT r.started_at FROM schedule_runs r WHERE r.schedule_id = sc.id "
    "AND r.status <> 'skipped_busy' ORDER BY r.started_at DESC LIMIT 1) AS last_fired_at "
    "FROM schedules sc LEFT JOIN scripts s ON s.id = sc.script_id "
    "LEFT JOIN batches b ON b.id = sc.batch_id";

// The positions are those of kScheduleSelect: a column added in the middle there shifts each later
// index here. The opt_ readers stand where the column or the subquery can be null.
Result<Schedule> read_schedule_row(RowReader& r) {
  Schedule s;
  s.id = r.text(0);
  s.name = r.text(1);
  s.script_id = r.opt_text(2);
  s.batch_id = r.opt_text(3);
  s.trigger_type = r.text(4);
  s.cron_expr = r.opt_text(5);
  s.interval_seconds = r.opt_i64(6);
  s.enabled = r.boolean(7);
  s.run_once_per_day = r.boolean(8);
  s.catch_up = r.boolean(9);
  s.startup_delay_sec = r.i64(10);
  s.last_run_at = r.opt_text(11);
  s.last_status = r.opt_text(12);
  s.next_run_at = r.opt_text(13);
  s.run_count = r.i64(14);
  s.created_at = r.text(15);
  s.updated_at = r.text(16);
  s.target_name = r.opt_text(17);
  s.runtime_prompt_mode = r.text(18);
  s.waiting_since = r.opt_text(19);
  s.last_fired_at = r.opt_text(20);
  return r.finish(std::move(s));
}

// Shared by select_schedule_runs and select_prompt_schedule_run, so both must select the same
// seven columns in this order.
Result<ScheduleRun> read_schedule_run_row(RowReader& r) {
  ScheduleRun run;
  run.id = r.text(0);
  run.schedule_id = r.text(1);
  run.started_at = r.text(2);
  run.finished_at = r.opt_text(3);
  run.status = r.text(4);
  run.error_message = r.opt_text(5);
  run.execution_log_id = r.opt_text(6);
  return r.finish(std::move(run));
}

}  // namespace

Result<std::vector<Schedule>> select_schedules(DbState& db) {
  std::string sql = std::string(kScheduleSelect) + " ORDER BY sc.updated_at DESC";
  return query_list(db, sql, {}, read_schedule_row);
}

Result<std::vector<std::string>> select_schedule_ids(DbState& db) {
  return query_list(db, "SELECT id FROM schedules", {},
                    [](RowReader& r) { return r.finish(r.text(0)); });
}

// Answers an empty optional, not an error, when no schedule has the id.
Result<std::optional<Schedule>> select_schedule(DbState& db, const std::string& schedule_id) {
  std::string sql = std::string(kScheduleSelect) + " WHERE sc.id = ?1";
  return query_first(db, sql, {schedule_id}, read_schedule_row);
}

// An id that matches nothing is no error in SQL, and no row count is passed back, so the caller
// cannot tell whether a schedule was there.
Status delete_schedule_row(DbState& db, const std::string& schedule_id) {
  return execute(db, "DELETE FROM schedules WHERE id = ?1", {schedule_id});
}

Result<std::vector<ScheduleRun>> select_schedule_runs(DbState& db, const std::string& schedule_id,
                                                      std::int64_t limit) {
  return query_list(db,
                    "SELECT id, schedule_id, started_at, finished_at, status, error_message, "
                    "execution_log_id FROM schedule_runs WHERE schedule_id = ?1 "
                    "ORDER BY started_at DESC LIMIT ?2",
                    {schedule_id, limit}, read_schedule_run_row);
}

Result<std::vector<std::string>> select_recent_run_statuses(DbState& db,
                                                            const std::string& schedule_id,
                                                            std::int64_t limit) {
  return query_list(db,
                    "SELECT status FROM schedule_runs WHERE schedule_id = ?1 "
                    "ORDER BY started_at DESC LIMIT ?2",
                    {schedule_id, limit}, [](RowReader& r) { return r.finish(r.text(0)); });
}

// The sixteen columns take fourteen parameters: run_count starts as a literal 0, and ?13 (now)
// fills both created_at and updated_at. last_run_at and last_status are not named, so they start
// at the table's defaults.
Status insert_schedule(DbState& db, const std::string& id, const ScheduleFields& f,
                       const std::string& now) {
  return execute(
      db,
      "INSERT INTO schedules (id, name, script_id, batch_id, trigger_type, cron_expr, "
      "interval_seconds, enabled, run_once_per_day, catch_up, startup_delay_sec, next_run_at, "
      "run_count, created_at, updated_at, runtime_prompt_mode) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0, ?13, ?13, ?14)",
      {id, f.name, f.script_id, f.batch_id, f.trigger_type, f.cron_expr, f.interval_seconds,
       f.enabled, f.run_once_per_day, f.catch_up, f.startup_delay_sec, f.next_run_at, now,
       f.runtime_prompt_mode});
}

// The history columns (last_run_at, last_status, run_count, created_at) are left as they are, so
// saving a schedule does not reset its past. Parameters are numbered by position in the list, with
// the id last as ?14.
Result<std::int64_t> update_schedule_row(DbState& db, const std::string& id,
                                         const ScheduleFields& f, const std::string& now) {
  return execute_counted(
      db,
      "UPDATE schedules SET name = ?1, script_id = ?2, batch_id = ?3, trigger_type = ?4, "
      "cron_expr = ?5, interval_seconds = ?6, enabled = ?7, run_once_per_day = ?8, catch_up = ?9, "
      "startup_delay_sec = ?10, next_run_at = ?11, runtime_prompt_mode = ?12, updated_at = ?13 "
      "WHERE id = ?14",
      {f.name, f.script_id, f.batch_id, f.trigger_type, f.cron_expr, f.interval_seconds, f.enabled,
       f.run_once_per_day, f.catch_up, f.startup_delay_sec, f.next_run_at, f.runtime_prompt_mode,
       now, id});
}

// The switch and the planned time change in one statement, so no reader sees one without the
// other. updated_at stays, which means that switching a schedule on or off does not move it in the
// order of select_schedules.
Result<std::int64_t> update_schedule_enabled(DbState& db, const std::string& id, bool enabled,
                                             const std::optional<std::string>& next_run_at) {
  return execute_counted(db, "UPDATE schedules SET enabled = ?1, next_run_at = ?2 WHERE id = ?3",
                         {enabled, next_run_at, id});
}

// COALESCE keeps a log linked earlier by set_schedule_run_log when the caller passes none, while
// an absent error does clear error_message. The schedule's own last_status is not touched here.
Status finish_schedule_run(DbState& db, const std::string& run_id, const std::string& finished_at,
                           const std::string& status, const std::optional<std::string>& error,
                           const std::optional<std::string>& execution_log_id) {
  return execute(db,
                 "UPDATE schedule_runs SET finished_at = ?2, status = ?3, error_message = ?4, "
                 "execution_log_id = COALESCE(?5, execution_log_id) WHERE id = ?1",
                 {run_id, finished_at, status, error, execution_log_id});
}

Result<std::int64_t> finish_interrupted_schedule_runs(DbState& db, const std::string& finished_at,
                                                      const std::string& status,
                                                      const std::string& explanation,
                                                      const std::string& spared_logs) {
  // The IS NOT NULL test matters because this condition is negated below. For a run without a log,
  // NULL IN a non-empty list is NULL, and NOT NULL is still NULL, so the run would be passed over
  // instead of finished.
  const std::string spared =
      "r.id IN (SELECT value FROM json_each(?2)) OR (r.execution_log_id IS NOT NULL AND "
      "r.execution_log_id IN (SELECT value FROM json_each(?2)))";
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::int64_t> {
      // As when a run ends: the schedule's last status is that of its newest
      // run, and one that still says "running" was this run's.
      DOVEX_CHECK(conn.execute(
          "UPDATE schedules SET last_status = ?1 WHERE id IN ("
          "SELECT r.schedule_id FROM schedule_runs r WHERE r.status = 'running' AND NOT (" +
              spared +
              ") AND (schedules.last_status = 'running' OR NOT EXISTS ("
              "SELECT 1 FROM schedule_runs n WHERE n.schedule_id = r.schedule_id "
              "AND n.started_at > r.started_at)))",
          {status, spared_logs}));
      // Must follow the update of schedules, whose subquery looks for runs still "running": after
      // this statement it would find none of them. The count answered is that of runs, not of
      // schedules.
      return conn.execute_counted(
          "UPDATE schedule_runs AS r SET status = ?1, finished_at = ?3, error_message = ?4 "
          "WHERE r.status = 'running' AND NOT (" +
              spared + ")",
          {status, spared_logs, finished_at, explanation});
    });
  });
}

// Any finished log status other than 'success' counts as a failure. Without a run_id, the
// comparison id = ?1 is NULL and matches nothing, so the run is then found through its log alone.
Status finish_firing_of_run(Connection& conn, const std::optional<std::string>& run_id,
                            const std::string& log_id, const std::string& finished_at,
                            const std::string& error) {
  // The firing's run: still running, and its log finished.
  const std::string firing =
      "status = 'running' AND (id = ?1 OR execution_log_id = ?2) AND EXISTS ("
      "SELECT 1 FROM execution_logs WHERE id = ?2 AND status <> 'running')";
  // As the log ended.
  const std::string succeeded = "(SELECT status FROM execution_logs WHERE id = ?2) = 'success'";
  // As when a run ends: the schedule's last status is that of its newest
  // run, and one that still says "running" was this run's.
  DOVEX_CHECK(conn.execute(
      "UPDATE schedules SET last_status = CASE WHEN " + succeeded +
          " THEN ?3 ELSE ?4 END WHERE id IN (SELECT r.schedule_id FROM schedule_runs r WHERE "
          "r." +
          firing +
          " AND (schedules.last_status = 'running' OR NOT EXISTS (SELECT 1 FROM schedule_runs "
          "n WHERE n.schedule_id = r.schedule_id AND n.started_at > r.started_at)))",
      {run_id, log_id, std::string(kFiringSucceeded), std::string(kFiringFailed)}));
  // Runs second, since it takes away the "running" status by which the statement above found the
  // schedule. It also links the log to a row that was matched by its id only, and clears the error
  // when the log succeeded.
  DOVEX_CHECK(
      conn.execute("UPDATE schedule_runs SET status = CASE WHEN " + succeeded +
                       " THEN ?3 ELSE ?4 END, finished_at = ?5, error_message = CASE WHEN " +
                       succeeded + " THEN NULL ELSE ?6 END, execution_log_id = ?2 WHERE " + firing,
                   {run_id, log_id, std::string(kFiringSucceeded), std::string(kFiringFailed),
                    finished_at, error}));
  // A run that is no longer "running" was skipped by both updates above, yet may still lack its
  // log. This link has no condition on status, and the IS NULL test keeps a log that is already
  // set.
  if (!run_id) return {};
  return conn.execute(
      "UPDATE schedule_runs SET execution_log_id = ?2 WHERE id = ?1 AND execution_log_id IS NULL",
      {*run_id, log_id});
}

// Replaces whatever log was linked before, unlike the guarded link in finish_firing_of_run.
Status set_schedule_run_log(DbState& db, const std::string& run_id,
                            const std::string& execution_log_id) {
  return execute(db, "UPDATE schedule_runs SET execution_log_id = ?2 WHERE id = ?1",
                 {run_id, execution_log_id});
}

// No key ties a prompt to its run: they are matched by schedule and by equal times, started_at
// against triggered_at. Both must therefore be stored as the very same text. A prompt of another
// script, or a run in another status, gives an empty result.
Result<std::optional<ScheduleRun>> select_prompt_schedule_run(DbState& db,
                                                              const std::string& prompt_id,
                                                              const std::string& script_id,
                                                              const std::string& status) {
  return query_first(db,
                     "SELECT r.id, r.schedule_id, r.started_at, r.finished_at, r.status, "
                     "r.error_message, r.execution_log_id FROM pending_prompts p "
                     "JOIN schedule_runs r ON r.schedule_id = p.schedule_id "
                     "AND r.started_at = p.triggered_at "
                     "WHERE p.id = ?1 AND p.script_id = ?2 AND r.status = ?3",
                     {prompt_id, script_id, status}, read_schedule_run_row);
}

Result<std::optional<CountedRun>> take_waiting_schedule_run(DbState& db, const std::string& run_id,
                                                            const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::optional<CountedRun>> {
      auto select = conn.prepare(
          "SELECT sc.id, sc.last_run_at, sc.last_status FROM schedule_runs r "
          "JOIN schedules sc ON sc.id = r.schedule_id WHERE r.id = ?1 "
          "AND r.status = 'prompt_pending'");
      if (!select) return fail(select.error());
      // Read before the updates below overwrite these values, because the caller needs them to
      // undo the take.
      auto before = DOVEX_TRY(select->first({run_id}, [](RowReader& r) {
        return r.finish(CountedRun{r.text(0), r.opt_text(1), r.opt_text(2)});
      }));
      if (!before) return std::nullopt;
      // started_at keeps the time of the firing, which the match with the prompt depends on; the
      // time the run really began goes to the schedule's last_run_at instead.
      DOVEX_CHECK(
          conn.execute("UPDATE schedule_runs SET status = 'running' WHERE id = ?1", {run_id}));
      DOVEX_CHECK(
          conn.execute("UPDATE schedules SET last_run_at = ?2, last_status = 'running', "
                       "run_count = run_count + 1 WHERE id = ?1",
                       {before->schedule_id, now}));
      return before;
    });
  });
}

// `before` must be what take_waiting_schedule_run answered for this same run. For example, a
// schedule with run_count 4 and last status "success" goes to 5 and "running" when taken, and
// returns to 4 and "success" here.
Status give_back_waiting_schedule_run(DbState& db, const std::string& run_id,
                                      const CountedRun& before) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Status {
      auto back = DOVEX_TRY(conn.execute_counted(
          "UPDATE schedule_runs SET status = 'prompt_pending' WHERE id = ?1 AND status = 'running'",
          {run_id}));
      // The run has ended or changed status in the meantime, so it did count and the schedule must
      // keep it.
      if (back == 0) return {};
      return conn.execute(
          "UPDATE schedules SET last_run_at = ?2, last_status = ?3, "
          "run_count = MAX(run_count - 1, 0) WHERE id = ?1",
          {before.schedule_id, before.last_run_at, before.last_status});
    });
  });
}

Status set_schedule_last_status(DbState& db, const std::string& schedule_id,
                                const std::string& status) {
  return execute(db, "UPDATE schedules SET last_status = ?2 WHERE id = ?1", {schedule_id, status});
}

// Writes without looking at the stored time; where another program may have moved it,
// replace_schedule_next_run is the guarded form.
Status set_schedule_next_run(DbState& db, const std::string& schedule_id,
                             const std::optional<std::string>& next_run_at) {
  return execute(db, "UPDATE schedules SET next_run_at = ?2 WHERE id = ?1",
                 {schedule_id, next_run_at});
}

// IS, unlike =, treats two NULLs as equal, so an empty `seen` matches a schedule that has no
// planned time yet. A missing schedule and a time changed by someone else both answer false.
Result<bool> replace_schedule_next_run(DbState& db, const std::string& schedule_id,
                                       const std::optional<std::string>& seen,
                                       const std::optional<std::string>& next_run_at) {
  auto changed = DOVEX_TRY(execute_counted(
      db, "UPDATE schedules SET next_run_at = ?3 WHERE id = ?1 AND next_run_at IS ?2",
      {schedule_id, seen, next_run_at}));
  return changed > 0;
}

Result<bool> record_schedule_firing(DbState& db, const FiringRecord& record,
                                    const std::optional<ScheduleClaim>& claim) {
  const ScheduleRun& run = record.run;
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<bool> {
      if (claim) {
        // Writing the same value would still count as one changed row, so two programs could each
        // believe they had won. Two empty times are equal as well and end here.
        if (claim->next == claim->due) return false;
        // With due 09:00 and next 10:00, the first program changes one row; a second one then
        // finds 10:00 stored, changes none and gives up. This comes before the other writes so
        // that a lost claim leaves nothing behind.
        auto moved = DOVEX_TRY(conn.execute_counted(
            "UPDATE schedules SET next_run_at = ?3 WHERE id = ?1 AND next_run_at IS ?2",
            {run.schedule_id, claim->due, claim->next}));
        if (moved == 0) return false;
      }
      DOVEX_CHECK(conn.execute(
          "INSERT INTO schedule_runs (id, schedule_id, started_at, finished_at, status, "
          "error_message, execution_log_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          {run.id, run.schedule_id, run.started_at, run.finished_at, run.status, run.error_message,
           run.execution_log_id}));
      // A firing that waits for input or is skipped can be recorded without counting; a waiting
      // one is counted later by take_waiting_schedule_run.
      if (record.counts_as_run) {
        DOVEX_CHECK(conn.execute(
            "UPDATE schedules SET last_run_at = ?2, run_count = run_count + 1 WHERE id = ?1",
            {run.schedule_id, run.started_at}));
      }
      if (record.last_status) {
        DOVEX_CHECK(conn.execute("UPDATE schedules SET last_status = ?2 WHERE id = ?1",
                                 {run.schedule_id, *record.last_status}));
      }
      // Passing run.started_at as the prompt's time is what lets select_prompt_schedule_run and
      // waiting_since find this run again; a fresh timestamp would break the match.
      if (record.prompt) {
        DOVEX_CHECK(insert_pending_prompt(conn, record.prompt->id, run.schedule_id,
                                          record.prompt->script_id, run.started_at));
      }
      return true;
    });
  });
}

}  // namespace dovex::db
