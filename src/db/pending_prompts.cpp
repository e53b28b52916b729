/*
 * Keeps the queue of prompts in the pending_prompts table and moves them from one status to
 * another. A prompt is inserted as "pending"; it can then be opened, completed, or given back
 * after it was opened. Operations that choose a row first and then change it do both in one
 * transaction on one connection, while the plain ones run a single statement through the query
 * helpers. Both ways of giving prompts back share return_prompt, so the rule for choosing between
 * "pending" and "cancelled" stands in one SQL statement. The current time comes from the caller as
 * text and is stored as given.
 */
#include "db/pending_prompts.hpp"

#include "db/query.hpp"
#include "json/write.hpp"

namespace dovex::db {

using json::optional_value;

// An ordered_json keeps its members in the order listed here, so moving a line changes the written
// output.
nlohmann::ordered_json to_json(const PendingPrompt& p) {
  return {
      {"id", p.id},
      {"schedule_id", p.schedule_id},
      {"script_id", p.script_id},
      {"triggered_at", p.triggered_at},
      {"status", p.status},
      {"updated_at", p.updated_at},
      {"schedule_name", optional_value(p.schedule_name)},
      {"script_name", optional_value(p.script_name)},
  };
}

namespace {

// The left joins keep a prompt in the queue even when no schedule or script row matches it; its
// name columns are then NULL, which is why those two are read as optional. The text has to end
// with the ORDER BY clause, because take_next_pending_prompt appends " LIMIT 1" to it.
constexpr std::string_view kPendingQueue =
    "SELECT pp.id, pp.schedule_id, pp.script_id, pp.triggered_at, pp.status, pp.updated_at, "
    "sc.name AS schedule_name, s.name AS script_name FROM pending_prompts pp "
    "LEFT JOIN schedules sc ON sc.id = pp.schedule_id LEFT JOIN scripts s ON s.id = pp.script_id "
    "WHERE pp.status = 'pending' ORDER BY pp.triggered_at ASC";

// Reads by position: the indexes 0 to 7 follow the select list of kPendingQueue, so a column added
// or moved there has to be changed here as well.
Result<PendingPrompt> read_prompt_row(RowReader& r) {
  PendingPrompt p;
  p.id = r.text(0);
  p.schedule_id = r.text(1);
  p.script_id = r.text(2);
  p.triggered_at = r.text(3);
  p.status = r.text(4);
  p.updated_at = r.text(5);
  p.schedule_name = r.opt_text(6);
  p.script_name = r.opt_text(7);
  return r.finish(std::move(p));
}

// The prompt's new status is decided in the same statement that writes it, so
// no other pending prompt of its schedule can appear in between.
constexpr std::string_view kReturnPrompt =
    "UPDATE pending_prompts SET status = CASE WHEN EXISTS (SELECT 1 FROM pending_prompts AS other "
    "WHERE other.schedule_id = pending_prompts.schedule_id AND other.status = 'pending' "
    "AND other.id <> pending_prompts.id) THEN 'cancelled' ELSE 'pending' END, updated_at = ?2 "
    "WHERE id = ?1 RETURNING status";

// Works on the caller's connection, so that several prompts can be given back within one
// transaction. The single row that RETURNING yields carries the status just written; an id that
// matches no row yields none. The statement leaves the prompt itself out of its search, so one
// that is already pending does not cancel itself.
Result<std::optional<std::string>> return_prompt(Connection& conn, const std::string& id,
                                                 const std::string& now) {
  auto stmt = conn.prepare(kReturnPrompt);
  if (!stmt) return fail(stmt.error());
  return stmt->first({id, now}, [](RowReader& r) { return r.finish(r.text(0)); });
}

}  // namespace

Result<std::vector<PendingPrompt>> select_pending_prompts(DbState& db) {
  return query_list(db, kPendingQueue, {}, read_prompt_row);
}

Result<std::int64_t> pending_prompt_count(DbState& db) {
  auto count = query_first(db, "SELECT COUNT(*) FROM pending_prompts WHERE status = 'pending'", {},
                           [](RowReader& r) { return r.finish(r.i64(0)); });
  if (!count) return fail(count.error());
  // COUNT(*) yields a row even for an empty table, so a missing row is an error here and not a
  // count of zero.
  if (!*count) return fail(std::string(kNoRowsError));
  return **count;
}

Result<std::optional<PendingPrompt>> take_next_pending_prompt(DbState& db, const std::string& now) {
  std::string sql = std::string(kPendingQueue) + " LIMIT 1";
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::optional<PendingPrompt>> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return fail(stmt.error());
      auto next = stmt->first({}, read_prompt_row);
      // A failed read and an empty queue both leave here, before anything is written.
      if (!next || !*next) return next;
      // The id alone is enough: the row was read as pending earlier in this same transaction. The
      // record in `next` is not touched, so it still says "pending" and carries the old
      // updated_at.
      auto opened = conn.execute(
          "UPDATE pending_prompts SET status = 'opened', updated_at = ?1 WHERE id = ?2",
          {now, (*next)->id});
      if (!opened) return fail(opened.error());
      return next;
    });
  });
}

Status set_pending_prompt_status(DbState& db, const std::string& id, const std::string& status,
                                 const std::string& now) {
  return execute(db, "UPDATE pending_prompts SET status = ?1, updated_at = ?2 WHERE id = ?3",
                 {status, now, id});
}

// Prompts of the schedule that are already opened, completed or cancelled do not match the status
// condition and keep their status and time.
Status complete_schedule_prompt(DbState& db, const std::string& schedule_id,
                                const std::string& now) {
  return execute(db,
                 "UPDATE pending_prompts SET status = 'completed', updated_at = ?2 "
                 "WHERE schedule_id = ?1 AND status = 'pending'",
                 {schedule_id, now});
}

Result<std::optional<std::string>> open_pending_prompt(DbState& db, const std::string& id,
                                                       const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::optional<std::string>> {
      auto stmt = conn.prepare(
          "SELECT script_id FROM pending_prompts WHERE id = ?1 AND status = 'pending'");
      if (!stmt) return fail(stmt.error());
      auto script_id = stmt->first({id}, [](RowReader& r) { return r.finish(r.text(0)); });
      // An id that is unknown or no longer pending gives an empty optional, and the update below
      // is skipped.
      if (!script_id || !*script_id) return script_id;
      auto opened = conn.execute(
          "UPDATE pending_prompts SET status = 'opened', updated_at = ?1 WHERE id = ?2", {now, id});
      if (!opened) return fail(opened.error());
      return script_id;
    });
  });
}

Result<std::optional<std::string>> return_pending_prompt(DbState& db, const std::string& id,
                                                         const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&] { return return_prompt(conn, id, now); });
  });
}

// The order decides which prompt survives. Say one schedule has prompts opened from firings at
// 09:00 and 10:00: the 10:00 one is handled first, finds no other pending and becomes "pending";
// the 09:00 one then finds it and becomes "cancelled". Ascending order would keep the older one.
Result<std::size_t> return_opened_prompts(DbState& db, const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<std::size_t> {
      auto stmt = conn.prepare(
          "SELECT id FROM pending_prompts WHERE status = 'opened' ORDER BY triggered_at DESC");
      if (!stmt) return fail(stmt.error());
      // The ids are gathered in full before the first update, since the updates change the very
      // status this query selects on.
      auto ids = stmt->collect({}, [](RowReader& r) { return r.finish(r.text(0)); });
      if (!ids) return fail(ids.error());
      for (const auto& id : *ids) {
        if (auto returned = return_prompt(conn, id, now); !returned) return fail(returned.error());
      }
      // Counts each prompt handled, including those that ended as "cancelled".
      return ids->size();
    });
  });
}

// The fourth parameter fills both triggered_at and updated_at, so a new prompt starts with the two
// equal.
Status insert_pending_prompt(Connection& conn, const std::string& id,
                             const std::string& schedule_id, const std::string& script_id,
                             const std::string& now) {
  return conn.execute(
      "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', ?4)",
      {id, schedule_id, script_id, now});
}

Result<bool> schedule_has_pending_prompt(DbState& db, const std::string& schedule_id) {
  auto found = DOVEX_TRY(query_first(
      db, "SELECT 1 FROM pending_prompts WHERE schedule_id = ?1 AND status = 'pending' LIMIT 1",
      {schedule_id}, [](RowReader& r) { return r.finish(r.i64(0)); }));
  // The selected constant 1 carries no meaning; whether a row came back is the answer.
  return found.has_value();
}

}  // namespace dovex::db
