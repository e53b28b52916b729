#include "db/execution_logs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>
#include <variant>

#include "db/input_fields.hpp"
#include "db/query.hpp"
#include "db/schedules.hpp"
#include "json/write.hpp"

namespace dovex::db {

using json::optional_value;

nlohmann::ordered_json to_json(const ExecutionLog& log) {
  return {
      {"id", log.id},
      {"script_id", log.script_id},
      {"started_at", log.started_at},
      {"finished_at", optional_value(log.finished_at)},
      {"status", log.status},
      {"input_json", optional_value(log.input_json)},
      {"stdout", optional_value(log.stdout_text)},
      {"stderr", optional_value(log.stderr_text)},
      {"file_changes", optional_value(log.file_changes)},
  };
}

namespace {

// The script's logs past the newest kept ones, oldest last, at most `limit`
// of them (-1: all). The log `kept_id` counts among the kept whatever its
// start: a log whose start lies before all the kept ones is still the run in
// progress.
constexpr std::string_view kDeleteLogsPastTheKept =
    "DELETE FROM execution_logs WHERE rowid IN ("
    "SELECT rowid FROM execution_logs WHERE script_id = ?1 AND id <> ?2 "
    "ORDER BY started_at DESC LIMIT ?3 OFFSET ?4)";

// Whether the script holds any log the trim would remove.
constexpr std::string_view kAnyLogPastTheKept =
    "SELECT 1 FROM execution_logs WHERE script_id = ?1 AND id <> ?2 "
    "ORDER BY started_at DESC LIMIT 1 OFFSET ?3";

Result<std::int64_t> delete_logs_past_the_kept(Connection& conn, const std::string& script_id,
                                               const std::string& kept_id, int limit) {
  return conn.execute_counted(kDeleteLogsPastTheKept,
                              {script_id, kept_id, limit, kLogsKeptPerScript - 1});
}

// Runs `work` with its commits not waiting for the disk, then puts back
// SQLite's own setting, which every other commit of the connection keeps.
template <class Work>
auto without_waiting_for_the_disk(Connection& conn, Work&& work) -> std::invoke_result_t<Work> {
  DOVEX_CHECK(conn.execute_batch("PRAGMA synchronous=NORMAL"));
  auto done = std::forward<Work>(work)();
  (void)conn.execute_batch("PRAGMA synchronous=FULL");
  return done;
}

// A batch of the trim: one that a crash undoes is removed again by the next
// trim, so its commit need not wait for the disk as the other commits do.
Result<std::int64_t> delete_without_waiting_for_the_disk(Connection& conn,
                                                         const std::string& script_id,
                                                         const std::string& kept_id, int limit) {
  return without_waiting_for_the_disk(
      conn, [&] { return delete_logs_past_the_kept(conn, script_id, kept_id, limit); });
}

Status insert_log_row(Connection& conn, const ExecutionLog& log) {
  return conn.execute(
      "INSERT INTO execution_logs (id, script_id, started_at, finished_at, status, input_json, "
      "stdout, stderr, file_changes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {log.id, log.script_id, log.started_at, log.finished_at, log.status, log.input_json,
       log.stdout_text, log.stderr_text, log.file_changes});
}

void warn(std::string_view what, const Status& status) {
  if (!status)
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 status.error().c_str());
}

// A run's own rows are committed without waiting for the disk, which would
// stand between the user and the run at each of its ends: with write-ahead
// logging the database stays whole whatever happens, and the commit survives
// a crash of the program; only a power cut before sync_run_records could take
// it back (a start lost whole, or an end lost, which the next start-up
// finishes as interrupted). Every other commit of the connection waits.
template <class Body>
Status commit_without_waiting(Connection& conn, Body&& body) {
  return without_waiting_for_the_disk(conn,
                                      [&] { return conn.transaction(std::forward<Body>(body)); });
}

// The statements of record_run_finish, in the caller's transaction.
Status write_run_finish(Connection& conn, const RunFinish& finish) {
  constexpr std::string_view kLastRun =
      "UPDATE scripts SET last_status = ?1, last_executed_at = ?2 WHERE id = ?3";
  // Of a late end: only while no later run of the script has been recorded.
  constexpr std::string_view kLastRunIfNewest =
      "UPDATE scripts SET last_status = ?1, last_executed_at = ?2 WHERE id = ?3 AND ?4 = ("
      "SELECT id FROM execution_logs WHERE script_id = ?3 ORDER BY started_at DESC LIMIT 1)";
  // A late end finishes only a log that nothing finished meanwhile.
  const std::int64_t written = DOVEX_TRY(conn.execute_counted(
      "UPDATE execution_logs SET finished_at = ?1, status = ?2, stdout = ?3, stderr = ?4, "
      "file_changes = ?5 WHERE id = ?6 AND (?7 = 0 OR status = 'running')",
      {finish.finished_at, finish.status, finish.stdout_text, finish.stderr_text,
       finish.file_changes, finish.log_id, static_cast<std::int64_t>(finish.late)}));
  if (finish.late && written == 0) return {};
  if (finish.late) {
    (void)conn.execute(kLastRunIfNewest,
                       {finish.status, finish.finished_at, finish.script_id, finish.log_id});
  } else {
    (void)conn.execute(kLastRun, {finish.status, finish.finished_at, finish.script_id});
  }
  if (finish.completed_prompt_id) {
    (void)conn.execute(
        "UPDATE pending_prompts SET status = 'completed', updated_at = ?1 WHERE id = ?2",
        {finish.finished_at, *finish.completed_prompt_id});
  }
  return {};
}

// Finishes the log as "error" while it is still "running", and the script's
// last status with it while the log is the script's newest, in the caller's
// transaction; answers whether the log was still running.
Result<bool> write_interrupted_run(Connection& conn, const InterruptedRun& run) {
  std::string errors = run.stderr_text;
  if (!errors.empty() && !errors.ends_with('\n')) errors += '\n';
  errors += run.explanation;
  const std::int64_t finished = DOVEX_TRY(conn.execute_counted(
      "UPDATE execution_logs SET status = 'error', finished_at = ?1, stdout = ?2, stderr = ?3 "
      "WHERE id = ?4 AND status = 'running'",
      {run.finished_at, run.stdout_text, errors, run.log_id}));
  if (finished == 0) return false;
  DOVEX_CHECK(conn.execute(
      "UPDATE scripts SET last_status = 'error', last_executed_at = ?1 WHERE id = ?2 AND ?3 = ("
      "SELECT id FROM execution_logs WHERE script_id = ?2 ORDER BY started_at DESC LIMIT 1)",
      {run.finished_at, run.script_id, run.log_id}));
  return true;
}

}  // namespace

Status insert_execution_log(DbState& db, const ExecutionLog& log) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Status {
      DOVEX_CHECK(insert_log_row(conn, log));
      DOVEX_TRY(delete_logs_past_the_kept(conn, log.script_id, log.id, -1));
      return {};
    });
  });
}

Result<std::int64_t> trim_execution_logs(DbState& db, const std::string& script_id,
                                         const std::string& kept_id, std::stop_token stop,
                                         int batch_rows) {
  // Most runs find nothing to remove: the trim then writes nothing, since a
  // delete of no row would still be a commit of its own beside the run's.
  const bool any = DOVEX_TRY(db.with_connection([&](Connection& conn) -> Result<bool> {
    auto statement = DOVEX_TRY(conn.prepare(kAnyLogPastTheKept));
    auto row = DOVEX_TRY(statement.first({script_id, kept_id, kLogsKeptPerScript - 1},
                                         [](RowReader&) -> Result<bool> { return true; }));
    return row.has_value();
  }));
  std::int64_t removed_in_all = 0;
  if (!any) return removed_in_all;
  for (;;) {
    if (stop.stop_requested()) return removed_in_all;
    // Each batch is a statement of its own, taken after whoever waits for the
    // connection: any other use of the database waits one batch at most.
    const std::int64_t removed =
        DOVEX_TRY(db.with_connection_after_waiting_calls([&](Connection& conn) {
          return delete_without_waiting_for_the_disk(conn, script_id, kept_id, batch_rows);
        }));
    removed_in_all += removed;
    if (removed < batch_rows) return removed_in_all;
  }
}

Status record_run_start(DbState& db, const RunStart& start) {
  return db.with_connection([&](Connection& conn) {
    return commit_without_waiting(conn, [&]() -> Status {
      warn("Failed to count the run",
           conn.execute("UPDATE scripts SET execution_count = execution_count + 1 WHERE id = ?1",
                        {start.script_id}));
      if (!start.last_values.empty()) {
        warn("Failed to update last values",
             update_last_value_rows(conn, start.script_id, start.last_values));
      }
      if (!start.log) return {};
      DOVEX_CHECK(insert_log_row(conn, *start.log));
      if (start.schedule_id) {
        warn("Failed to set schedule_id on execution log",
             conn.execute("UPDATE execution_logs SET schedule_id = ?1 WHERE id = ?2",
                          {*start.schedule_id, start.log->id}));
      }
      return {};
    });
  });
}

Status record_run_finish(DbState& db, const RunFinish& finish) {
  return db.with_connection([&](Connection& conn) {
    return commit_without_waiting(conn, [&] { return write_run_finish(conn, finish); });
  });
}

Status update_log_texts(DbState& db, const std::string& log_id,
                        const std::function<void(LogTexts&)>& change) {
  return db.with_connection([&](Connection& conn) {
    return commit_without_waiting(conn, [&]() -> Status {
      auto stmt =
          conn.prepare("SELECT stdout, stderr, file_changes FROM execution_logs WHERE id = ?1");
      if (!stmt) return fail(stmt.error());
      auto found = DOVEX_TRY(stmt->first({log_id}, [](RowReader& r) {
        LogTexts texts;
        texts.stdout_text = r.opt_text(0);
        texts.stderr_text = r.opt_text(1);
        texts.file_changes = r.opt_text(2);
        return r.finish(std::move(texts));
      }));
      if (!found) return {};
      change(*found);
      return conn.execute(
          "UPDATE execution_logs SET stdout = ?1, stderr = ?2, file_changes = ?3 WHERE id = ?4",
          {found->stdout_text, found->stderr_text, found->file_changes, log_id});
    });
  });
}

void sync_run_records(DbState& db) {
  std::string log_file;
  (void)db.with_connection([&](Connection& conn) -> Status {
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    if (file != nullptr && *file != '\0') log_file = std::string(file) + "-wal";
    return {};
  });
  if (log_file.empty()) return;
  // A sync reaches the file whichever descriptor asks for it, so the
  // connection (and every command waiting for it) is not held meanwhile.
  const int fd = ::open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // no log: what was committed is in the database file
  (void)::fdatasync(fd);
  ::close(fd);
}

Result<std::vector<ExecutionLog>> select_execution_logs(DbState& db, const std::string& script_id) {
  return query_list(
      db,
      "SELECT id, script_id, started_at, finished_at, status, input_json, stdout, stderr, "
      "file_changes FROM execution_logs WHERE script_id = ?1 ORDER BY started_at DESC LIMIT ?2",
      {script_id, kLogsKeptPerScript}, [](RowReader& r) {
        ExecutionLog log;
        log.id = r.text(0);
        log.script_id = r.text(1);
        log.started_at = r.text(2);
        log.finished_at = r.opt_text(3);
        log.status = r.text(4);
        log.input_json = r.opt_text(5);
        log.stdout_text = r.opt_text(6);
        log.stderr_text = r.opt_text(7);
        log.file_changes = r.opt_text(8);
        return r.finish(std::move(log));
      });
}

Result<std::int64_t> finish_interrupted_execution_logs(DbState& db, const std::string& finished_at,
                                                       const std::string& explanation,
                                                       const std::string& spared) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::int64_t> {
      // The script's last run is the one that ended this way, as when a run
      // finishes; unless a newer run of it has been recorded since.
      DOVEX_CHECK(conn.execute(
          "UPDATE scripts SET last_status = 'error', last_executed_at = ?1 WHERE id IN ("
          "SELECT e.script_id FROM execution_logs e WHERE e.status = 'running' "
          "AND e.id NOT IN (SELECT value FROM json_each(?2)) AND NOT EXISTS ("
          "SELECT 1 FROM execution_logs n WHERE n.script_id = e.script_id "
          "AND n.started_at > e.started_at))",
          {finished_at, spared}));
      return conn.execute_counted(
          "UPDATE execution_logs SET status = 'error', finished_at = ?1, "
          "stderr = COALESCE(stderr, '') || ?2 WHERE status = 'running' "
          "AND id NOT IN (SELECT value FROM json_each(?3))",
          {finished_at, explanation, spared});
    });
  });
}

Status write_dead_run_ends(DbState& db, std::span<const DeadRunEnd> ends) {
  if (ends.empty()) return {};
  // Taken after whoever waits for the connection: a batch holds it longer
  // than any one call.
  return db.with_connection_after_waiting_calls([&](Connection& conn) {
    return commit_without_waiting(conn, [&]() -> Status {
      for (const DeadRunEnd& dead : ends) {
        if (const auto* kept = std::get_if<RunFinish>(&dead.end)) {
          DOVEX_CHECK(write_run_finish(conn, *kept));
        } else {
          DOVEX_CHECK(write_interrupted_run(conn, std::get<InterruptedRun>(dead.end)));
        }
        DOVEX_CHECK(finish_firing_of_run(conn, dead.firing_id, dead.log_id(),
                                         dead.firing_finished_at, dead.firing_error));
      }
      return {};
    });
  });
}

const std::string& DeadRunEnd::log_id() const {
  return std::visit([](const auto& written) -> const std::string& { return written.log_id; }, end);
}

Result<bool> has_rows_left_running(DbState& db, const std::string& spared) {
  auto found = DOVEX_TRY(
      query_first(db,
                  "SELECT 1 WHERE EXISTS (SELECT 1 FROM execution_logs WHERE status = 'running' "
                  "AND id NOT IN (SELECT value FROM json_each(?1))) "
                  "OR EXISTS (SELECT 1 FROM schedule_runs WHERE status = 'running') "
                  "OR EXISTS (SELECT 1 FROM pending_prompts WHERE status = 'opened')",
                  {spared}, [](RowReader& r) { return r.finish(true); }));
  return found.has_value();
}

Result<bool> has_logs_left_running(DbState& db, const std::string& spared) {
  auto found = DOVEX_TRY(query_first(db,
                                     "SELECT 1 FROM execution_logs WHERE status = 'running' "
                                     "AND id NOT IN (SELECT value FROM json_each(?1)) LIMIT 1",
                                     {spared}, [](RowReader& r) { return r.finish(true); }));
  return found.has_value();
}

Result<bool> is_running_log_of(DbState& db, const std::string& log_id,
                               const std::string& script_id) {
  auto found = DOVEX_TRY(query_first(
      db, "SELECT 1 FROM execution_logs WHERE id = ?1 AND script_id = ?2 AND status = 'running'",
      {log_id, script_id}, [](RowReader& r) { return r.finish(true); }));
  return found.has_value();
}

Result<std::optional<std::string>> script_of_running_log(DbState& db, const std::string& log_id) {
  return query_first(db,
                     "SELECT script_id FROM execution_logs WHERE id = ?1 AND status = 'running'",
                     {log_id}, [](RowReader& r) {
                       auto id = r.text(0);
                       return r.finish(std::move(id));
                     });
}

}  // namespace dovex::db
