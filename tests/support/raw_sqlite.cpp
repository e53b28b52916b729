/*
 * Gives tests plain SQL access to a database file over a connection of their own. Statements run
 * through try_exec, which returns the error text, or exec, which turns it into a test failure;
 * scalar, type_of and column_names are built on query.
 */
#include "support/raw_sqlite.hpp"

#include <gtest/gtest.h>

namespace dovex::testing {

RawSqlite::RawSqlite(const std::filesystem::path& file) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
  }
  sqlite3_busy_timeout(db_, 5000);
  // SQLite keeps this setting per connection, so it has to be made on this one too.
  exec("PRAGMA foreign_keys=ON");
}

RawSqlite::~RawSqlite() {
  sqlite3_close_v2(db_);
}

std::string RawSqlite::try_exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
  std::string text = message ? message : "error";
  sqlite3_free(message);
  return text;
}

void RawSqlite::exec(const std::string& sql) {
  std::string error = try_exec(sql);
  // ASSERT_EQ returns from exec only; the caller carries on.
  ASSERT_EQ(error, "") << sql;
}

Rows RawSqlite::query(const std::string& sql) {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

Cell RawSqlite::scalar(const std::string& sql) {
  Rows rows = query(sql);
  // No row and a NULL value look the same to the caller.
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::string RawSqlite::type_of(const std::string& sql) {
  // The inner parentheses make a SELECT a scalar subquery, so its first row counts and no row
  // gives "null".
  return scalar("SELECT typeof((" + sql + "))").value_or("");
}

std::vector<std::string> RawSqlite::column_names(const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : query("SELECT name FROM pragma_table_info('" + table + "')")) {
    names.push_back(row[0].value_or(""));
  }
  return names;
}

std::jthread RawSqlite::hold_write_lock(std::chrono::milliseconds hold) {
  // BEGIN IMMEDIATE takes the write lock before this returns, so the caller can count on it being
  // held. This object must outlive the returned thread, which commits through it.
  exec(
      "BEGIN IMMEDIATE; "
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('other-writer', '1')");
  return std::jthread([this, hold] {
    std::this_thread::sleep_for(hold);
    exec("COMMIT");
  });
}

}  // namespace dovex::testing
