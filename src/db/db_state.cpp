#include "db/db_state.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>
#include <utility>

#include "util/thread_start.hpp"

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

// The length of log (in pages) past which a commit asks for a checkpoint:
// SQLite's own.
constexpr int kCheckpointLogPages = 1000;

}  // namespace

DbState::~DbState() {
  stop_checkpoints();
}

void DbState::checkpoint_in_background() {
  std::lock_guard started(checkpoints_mutex_);
  std::lock_guard lock(mutex_);
  if (!connection_.is_open() || checkpoints_.joinable()) return;
  const char* name = sqlite3_db_filename(connection_.raw(), "main");
  if (name == nullptr || *name == '\0') return;  // a database in memory has no log
  // The thread opens its connection itself: opening reads the file's schema,
  // which the program's start need not wait for.
  auto thread = start_thread([this, file = std::string(name)] { run_checkpoints(file); });
  // Refused by the system: SQLite's automatic checkpoint stays.
  if (!thread) return;
  checkpoints_ = std::move(*thread);
  // The hook takes the place of SQLite's automatic checkpoint.
  sqlite3_wal_hook(connection_.raw(), &DbState::on_commit, this);
}

int DbState::on_commit(void* self, sqlite3* db, const char* name, int log_pages) {
  if (log_pages >= kCheckpointLogPages) {
    auto& state = *static_cast<DbState*>(self);
    if (state.checkpoints_failed_.load()) {
      // Without the thread's connection: inside the commit, as SQLite's own
      // checkpoint would.
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    state.checkpoint_wanted_.store(true);
    state.checkpoint_wanted_.notify_one();
  }
  return SQLITE_OK;
}

void DbState::run_checkpoints(const std::string& file) {
  auto checkpoints = Connection::open(file);
  // A read opens the connection's view of the log, which a checkpoint works on.
  if (!checkpoints || !checkpoints->set_busy_timeout(5000) ||
      !checkpoints->execute_batch("SELECT count(*) FROM sqlite_master")) {
    checkpoints_failed_.store(true);
    return;
  }
  for (;;) {
    checkpoint_wanted_.wait(false);
    if (checkpoints_ending_.load()) return;
    checkpoint_wanted_.store(false);
    // Passive: it copies what no reader still needs and never waits for the
    // main connection; what it leaves, the next checkpoint copies.
    (void)sqlite3_wal_checkpoint_v2(checkpoints->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
  }
}

void DbState::stop_checkpoints() {
  std::lock_guard ending(checkpoints_mutex_);
  if (!checkpoints_.joinable()) return;
  checkpoints_ending_.store(true);
  checkpoint_wanted_.store(true);
  checkpoint_wanted_.notify_one();
  checkpoints_.join();
}

Status DbState::close() {
  stop_checkpoints();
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

void release_cached_pages(DbState& db) {
  (void)db.with_connection([](Connection& conn) -> Status {
    sqlite3_db_release_memory(conn.raw());
    return {};
  });
#if defined(__GLIBC__)
  // Freed pages amid the heap stay with the process until the allocator is
  // told to return them.
  malloc_trim(0);
#endif
}

std::filesystem::path database_file(DbState& db) {
  std::filesystem::path file;
  (void)db.with_connection([&](Connection& conn) -> Status {
    const char* name = sqlite3_db_filename(conn.raw(), "main");
    if (name != nullptr) file = name;
    return {};
  });
  return file;
}

Status close_db(DbState& db) {
  return db.close();
}

}  // namespace dovex::db
