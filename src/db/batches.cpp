/*
 * Stores batches and their ordered script lists in the database and turns them into JSON. Reads
 * map result columns to struct fields by position, so each SELECT list and its reader must change
 * together. Creating or replacing a batch writes the batch row first and then its items, inside
 * one transaction on one connection. Ids of batches and the current time come from the caller,
 * while item ids are made here.
 */
#include "db/batches.hpp"

#include "db/query.hpp"
#include "json/write.hpp"
#include "util/ids.hpp"

namespace dovex::db {

using json::optional_value;

// ordered_json keeps insertion order, so the keys come out in the order listed here.
nlohmann::ordered_json to_json(const Batch& b) {
  return {
      {"id", b.id},
      {"name", b.name},
      {"mode", b.mode},
      {"group_name", optional_value(b.group_name)},
      {"execution_count", b.execution_count},
      {"created_at", b.created_at},
      {"updated_at", b.updated_at},
  };
}

nlohmann::ordered_json to_json(const BatchItem& item) {
  return {
      {"id", item.id},
      {"batch_id", item.batch_id},
      {"script_id", item.script_id},
      {"sort_order", item.sort_order},
      {"script_name", optional_value(item.script_name)},
  };
}

nlohmann::ordered_json to_json(const BatchWithItems& b) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const BatchItem& item : b.items) items.push_back(to_json(item));
  return {{"batch", to_json(b.batch)}, {"items", std::move(items)}};
}

namespace {

// Shared by select_batches and select_batch, whose column lists must both keep this order. Only
// column 3 is read as optional; the queries replace a null mode or count with a default before it
// gets here.
Result<Batch> read_batch_row(RowReader& r) {
  Batch b;
  b.id = r.text(0);
  b.name = r.text(1);
  b.mode = r.text(2);
  b.group_name = r.opt_text(3);
  b.execution_count = r.i64(4);
  b.created_at = r.text(5);
  b.updated_at = r.text(6);
  return r.finish(std::move(b));
}

}  // namespace

// Puts the most recently updated batch first.
Result<std::vector<Batch>> select_batches(DbState& db) {
  return query_list(
      db,
      "SELECT id, name, COALESCE(mode, 'sequential'), group_name, COALESCE(execution_count, 0), "
      "created_at, updated_at FROM batches ORDER BY updated_at DESC",
      {}, read_batch_row);
}

// The LEFT JOIN keeps an item whose script row is gone; its name column is then null, which is why
// it is read as optional text. An inner join would silently drop such items from the batch.
Result<std::vector<BatchItem>> select_batch_items(DbState& db, const std::string& batch_id) {
  return query_list(
      db,
      "SELECT batch_items.id, batch_items.batch_id, batch_items.script_id, batch_items.sort_order, "
      "scripts.name FROM batch_items LEFT JOIN scripts ON scripts.id = batch_items.script_id "
      "WHERE batch_items.batch_id = ?1 ORDER BY batch_items.sort_order ASC",
      {batch_id}, [](RowReader& r) {
        BatchItem item;
        item.id = r.text(0);
        item.batch_id = r.text(1);
        item.script_id = r.text(2);
        item.sort_order = r.i32(3);
        item.script_name = r.opt_text(4);
        return r.finish(std::move(item));
      });
}

// An id that matches no row is not an error in SQL, and the number of deleted rows is not
// reported.
Status delete_batch_row(DbState& db, const std::string& batch_id) {
  return execute(db, "DELETE FROM batches WHERE id = ?1", {batch_id});
}

namespace {

// Runs inside the caller's transaction, on the connection passed in. One prepared statement serves
// all rows, and the list index becomes sort_order: scripts "a", "b", "a" get 0, 1 and 2, each
// under a new id. An empty list inserts nothing.
Status insert_items(Connection& conn, const std::string& batch_id,
                    const std::vector<std::string>& script_ids) {
  auto insert = conn.prepare(
      "INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return fail(insert.error());
  for (std::size_t position = 0; position < script_ids.size(); ++position) {
    DOVEX_CHECK(insert->run(
        {new_uuid_v4(), batch_id, script_ids[position], static_cast<std::int64_t>(position)}));
  }
  return {};
}

}  // namespace

// The optional is there for an unknown id, which is a normal answer and not a failure.
Result<std::optional<Batch>> select_batch(DbState& db, const std::string& batch_id) {
  return query_first(db,
                     "SELECT id, name, COALESCE(mode, 'sequential'), group_name, "
                     "COALESCE(execution_count, 0), created_at, updated_at FROM batches "
                     "WHERE id = ?1",
                     {batch_id}, read_batch_row);
}

Status insert_batch(DbState& db, const std::string& id, const std::string& name,
                    const std::string& mode, const std::optional<std::string>& group_name,
                    const std::vector<std::string>& script_ids, const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Status {
      // The count starts at 0, and ?5 fills both time columns, so a new batch has equal created_at
      // and updated_at.
      DOVEX_CHECK(conn.execute(
          "INSERT INTO batches (id, name, mode, group_name, execution_count, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5)",
          {id, name, mode, group_name, now}));
      return insert_items(conn, id, script_ids);
    });
  });
}

// created_at and execution_count are not in the UPDATE, so they survive a replacement. Items are
// written anew and do not keep their old ids.
Result<bool> replace_batch(DbState& db, const std::string& id, const std::string& name,
                           const std::string& mode, const std::optional<std::string>& group_name,
                           const std::vector<std::string>& script_ids, const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Result<bool> {
      auto changed = DOVEX_TRY(conn.execute_counted(
          "UPDATE batches SET name = ?1, mode = ?2, group_name = ?3, updated_at = ?4 WHERE id = ?5",
          {name, mode, group_name, now, id}));
      // No row changed means no such batch; leaving here keeps items from being inserted for an id
      // without a batch.
      if (changed == 0) return false;
      // The old items must go before the new ones are added, or both lists would mix under
      // overlapping sort_order values.
      DOVEX_CHECK(conn.execute("DELETE FROM batch_items WHERE batch_id = ?1", {id}));
      DOVEX_CHECK(insert_items(conn, id, script_ids));
      return true;
    });
  });
}

// The database does the addition in one statement, so no count is read and written back
// separately. A null count becomes 1. updated_at is left alone, so a run does not move the batch
// in select_batches.
Status increment_batch_execution_count(DbState& db, const std::string& batch_id) {
  return execute(db,
                 "UPDATE batches SET execution_count = COALESCE(execution_count, 0) + 1 "
                 "WHERE id = ?1",
                 {batch_id});
}

}  // namespace dovex::db
