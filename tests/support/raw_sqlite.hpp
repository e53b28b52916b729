#pragma once

// Direct access to a database file for fixtures and checks, independent of the
// code under test: build old schemas by hand, read back what was stored.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovex::testing {

using Cell = std::optional<std::string>;  // NULL is nullopt; numbers as their text
using Rows = std::vector<std::vector<Cell>>;

class RawSqlite {
 public:
  explicit RawSqlite(const std::filesystem::path& file);
  ~RawSqlite();
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  // Runs SQL and fails the test on error.
  void exec(const std::string& sql);
  // Runs SQL and answers the engine's error text, or "" on success.
  std::string try_exec(const std::string& sql);
  Rows query(const std::string& sql);
  // The first column of the first row; nullopt for NULL or no row.
  Cell scalar(const std::string& sql);
  std::string type_of(const std::string& sql);  // storage class of the first cell
  std::vector<std::string> column_names(const std::string& table);

  // Acts as another process's writer: takes the write lock now (a write in an
  // open transaction) and commits it from a thread after `hold`. Leave this
  // connection alone until the thread is joined.
  std::jthread hold_write_lock(std::chrono::milliseconds hold);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace dovex::testing
