#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace dovex::db {

// Answered by every operation once the connection has been left unusable.
inline constexpr std::string_view kPoisonedError =
    "Database connection is unusable: an earlier operation failed while using it";
// Answered by every operation once the connection has been closed.
inline constexpr std::string_view kClosedError = "Database connection is closed";

// The one connection of the process behind one lock (besides the one that
// only moves the log into the file, see checkpoint_in_background). Shared by
// reference count: components that reach the database from other threads keep
// a pointer of their own.
//
// The lock is the innermost lock of the process: nothing that holds it takes
// another lock or calls another data-store operation.
class DbState {
 public:
  explicit DbState(Connection connection) : connection_(std::move(connection)) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;
  ~DbState();

  // From now on the write-ahead log is moved into the database file by a
  // thread of this state with a connection of its own, once a commit has left
  // the log long (SQLite would do it inside that commit: writing and syncing
  // the file there holds the connection, and every command waiting for it,
  // for as long as the disk takes). Without that second connection (the
  // thread could not be started, or could not open it) checkpoints are made
  // inside the commits, as SQLite's own.
  void checkpoint_in_background();

  // Runs `work(Connection&)` under the lock and answers its result. When the work
  // ends with an exception, the connection is marked poisoned and every later call
  // answers kPoisonedError instead of running on a connection left mid-way.
  template <class Work>
  auto with_connection(Work&& work) -> std::invoke_result_t<Work, Connection&>;

  // The same for one piece of long work done in the background: every call
  // of with_connection already waiting for the lock goes first, so the
  // pieces never keep a command waiting longer than one piece (a mutex alone
  // would let this thread take the lock again at once, again and again).
  template <class Work>
  auto with_connection_after_waiting_calls(Work&& work) -> std::invoke_result_t<Work, Connection&>;

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Ends the background checkpoints, moves everything of the write-ahead log
  // into the database file, emptying the log, and closes the connection; every
  // later call answers kClosedError.
  // Answers the first error; the connection is closed even then. Closing twice
  // does nothing.
  Status close();

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int log_pages);
  void run_checkpoints(const std::string& file);
  void stop_checkpoints();

  std::mutex checkpoints_mutex_;  // starting and ending the thread; taken before mutex_
  mutable std::mutex mutex_;
  std::atomic<int> waiting_calls_ = 0;  // with_connection calls waiting for mutex_
  bool poisoned_ = false;
  Connection connection_;
  // Set by a commit that leaves the log long (from under mutex_, so only
  // atomics: the checkpoint thread never takes mutex_), and to end the thread.
  std::atomic<bool> checkpoint_wanted_ = false;
  std::atomic<bool> checkpoints_ending_ = false;
  // The thread could not open its connection.
  std::atomic<bool> checkpoints_failed_ = false;
  std::thread checkpoints_;
};

using DbHandle = std::shared_ptr<DbState>;

// Opens (creating when missing) the database file, switches on write-ahead
// logging and foreign keys, and creates and migrates the schema in one
// transaction. The only caller is the application's set-up step.
Result<DbHandle> init_db(const std::filesystem::path& path);

// Gives back the memory of the connection's cached pages (those no statement
// holds). What a run's output or a trim of old logs brings into the cache is
// seldom read again, and kept it would fill the cache, run after run, to its
// full size; a list read afterwards reads its pages from the file again.
void release_cached_pages(DbState& db);

// The database's file; empty for a database without one.
std::filesystem::path database_file(DbState& db);

// The end of the database's life in a process that ends normally: see
// DbState::close. Other holders of the handle then get kClosedError.
Status close_db(DbState& db);

template <class Work>
auto DbState::with_connection(Work&& work) -> std::invoke_result_t<Work, Connection&> {
  using R = std::invoke_result_t<Work, Connection&>;
  waiting_calls_.fetch_add(1);
  std::unique_lock lock(mutex_);
  waiting_calls_.fetch_sub(1);
  if (poisoned_) return R(fail(std::string(kPoisonedError)));
  if (!connection_.is_open()) return R(fail(std::string(kClosedError)));
  try {
    return work(connection_);
  } catch (...) {
    // A transaction may be left open; nobody may run on this connection again.
    poisoned_ = true;
    throw;
  }
}

template <class Work>
auto DbState::with_connection_after_waiting_calls(Work&& work)
    -> std::invoke_result_t<Work, Connection&> {
  // Slept rather than spun: the lock may be held long by a third caller.
  while (waiting_calls_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return with_connection(std::forward<Work>(work));
}

}  // namespace dovex::db
