#include "db/pending_prompts.hpp"

#include "db/query.hpp"
#include "json/write.hpp"

namespace dovex::db {

using json::optional_value;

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

constexpr std::string_view kPendingQueue =
    "SELECT pp.id, pp.schedule_id, pp.script_id, pp.triggered_at, pp.status, pp.updated_at, "
    "sc.name AS schedule_name, s.name AS script_name FROM pending_prompts pp "
    "LEFT JOIN schedules sc ON sc.id = pp.schedule_id LEFT JOIN scripts s ON s.id = pp.script_id "
    "WHERE pp.status = 'pending' ORDER BY pp.triggered_at ASC";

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

}  // namespace

Result<std::vector<PendingPrompt>> select_pending_prompts(DbState& db) {
  return query_list(db, kPendingQueue, {}, read_prompt_row);
}

Result<std::int64_t> pending_prompt_count(DbState& db) {
  auto count = query_first(db, "SELECT COUNT(*) FROM pending_prompts WHERE status = 'pending'", {},
                           [](RowReader& r) { return r.finish(r.i64(0)); });
  if (!count) return fail(count.error());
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
      if (!next || !*next) return next;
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

}  // namespace dovex::db
