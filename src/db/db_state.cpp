#include "db/db_state.hpp"

namespace dovex::db {

namespace {

// A checkpoint that cannot finish (a reader of another process still needs the
// log) answers the engine's busy text.
Status checkpoint_truncate(Connection& conn) {
  int rc =
      sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(engine_error(conn.raw(), rc));
  return {};
}

}  // namespace

Status DbState::close() {
  std::lock_guard lock(mutex_);
  if (!connection_.is_open()) return {};
  Status checkpointed;
  // A connection left inside a transaction (a poisoned one) has nothing to
  // checkpoint that should be kept: closing rolls the transaction back.
  if (!connection_.in_transaction()) checkpointed = checkpoint_truncate(connection_);
  Status closed = connection_.close();
  if (!checkpointed) return checkpointed;
  return closed;
}

Status close_db(DbState& db) {
  return db.close();
}

}  // namespace dovex::db
