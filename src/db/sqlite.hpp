#pragma once

// A thin RAII layer over the SQLite C interface. Its error texts are the
// database layer's own: the engine's message for a failure of the engine, and
// the fixed texts below for the layer's own conditions. Callers pass them on
// to the pages unchanged.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace dovex::db {

inline constexpr std::string_view kNoRowsError = "Query returned no rows";

// A value bound to a positional parameter. Texts are bound as they are.
class Param {
 public:
  Param(std::nullptr_t) : value_(std::monostate{}) {}
  Param(std::string_view text) : value_(text) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(std::int64_t number) : value_(number) {}
  Param(int number) : value_(static_cast<std::int64_t>(number)) {}
  Param(double number) : value_(number) {}
  Param(bool flag) : value_(static_cast<std::int64_t>(flag ? 1 : 0)) {}
  Param(const std::optional<std::string>& text);
  Param(const std::optional<double>& number);
  Param(const std::optional<std::int64_t>& number);

  int bind(sqlite3_stmt* stmt, int index) const;

 private:
  std::variant<std::monostate, std::string_view, std::int64_t, double> value_;
};

using Params = std::initializer_list<Param>;

class RowReader;

// How a row's columns are read. Strict reads fail at the first value that does
// not fit its field; lenient reads give the field's default for it instead ("" for
// a text, 0 or false for a number or flag, no value for an optional one) and
// replace bytes that are not UTF-8 with U+FFFD, so one odd row never hides the
// others of a list.
enum class ReadMode { strict, lenient };

template <class Map>
using mapped_t = typename std::invoke_result_t<Map, RowReader&>::value_type;

// Column reads with the layer's conversions. Each strict read either gives the
// value or records the first failure; `finish` then answers the record or that
// failure, so a mapper reads its columns in field order and the first bad one
// decides. Lenient reads never record a failure.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* stmt, ReadMode mode = ReadMode::strict)
      : stmt_(stmt), mode_(mode) {}

  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  std::int64_t i64(int col);
  std::optional<std::int64_t> opt_i64(int col);
  std::int32_t i32(int col);
  std::optional<double> opt_f64(int col);
  bool boolean(int col) { return i64(col) != 0; }

  // Reads that never fail: anything but a valid value gives no value.
  std::optional<std::int64_t> try_i64(int col) const;
  // A text column as a lenient read gives it, without a copy where it can: no
  // value unless the column holds text; its bytes when they are UTF-8, else the
  // repaired copy, kept in `scratch`. The view lasts until the next step.
  std::optional<std::string_view> try_text_view(int col, std::string& scratch) const;
  std::optional<std::int32_t> try_i32(int col) const;

  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }

  template <class T>
  Result<T> finish(T value) {
    if (error_) return fail(*error_);
    return value;
  }

 private:
  bool check_type(int col, int expected_type, bool allow_null);
  std::string text_content(int col);
  void record(std::string text);

  sqlite3_stmt* stmt_;
  ReadMode mode_;
  std::optional<std::string> error_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds ?1..?n; the count must match exactly.
  Status bind(Params params);

  // Steps once: true when a row is ready, false when done.
  Result<bool> step();

  // Runs a statement that yields no rows it cares about.
  Status run(Params params);

  RowReader row(ReadMode mode = ReadMode::strict) const { return RowReader(stmt_, mode); }

  // Steps through every row and maps each (map: RowReader& -> Result<T>); the
  // first failure fails the whole list.
  template <class Map>
  auto collect(Params params, Map&& map, ReadMode mode = ReadMode::strict)
      -> Result<std::vector<mapped_t<Map>>>;

  // Steps once and maps the first row; no row gives no value.
  template <class Map>
  auto first(Params params, Map&& map) -> Result<std::optional<mapped_t<Map>>>;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens read-write, creating the file, URI names accepted, no engine mutex,
  // extended result codes.
  static Result<Connection> open(const std::filesystem::path& path);

  // Closes the handle now and answers the engine's error, if any; the handle is
  // gone either way (statements still alive close it when they are finalised).
  Status close();
  bool is_open() const { return db_ != nullptr; }

  Result<Statement> prepare(std::string_view sql);
  Status execute_batch(std::string_view sql);
  Status execute(std::string_view sql, Params params = {});
  // Runs a write and answers the number of rows it changed.
  Result<std::int64_t> execute_counted(std::string_view sql, Params params = {});
  Status set_busy_timeout(int milliseconds);

  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  // BEGIN IMMEDIATE, the body, COMMIT; any failure (of the commit too) rolls
  // back while a transaction is still open and answers the first error.
  // Every transaction here writes. Taking the write lock at the start lets the
  // busy time-out wait for another process's writer; a transaction that read
  // first could only fail at once when it then tried to write.
  template <class Body>
  auto transaction(Body&& body) -> std::invoke_result_t<Body>;

  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

std::string engine_error(sqlite3* db, int code);

// ---- templates ----

template <class Map>
auto Statement::collect(Params params, Map&& map, ReadMode mode)
    -> Result<std::vector<mapped_t<Map>>> {
  if (auto bound = bind(params); !bound) return fail(bound.error());
  std::vector<mapped_t<Map>> out;
  for (;;) {
    auto has_row = step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) break;
    RowReader reader = row(mode);
    auto item = map(reader);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

template <class Map>
auto Statement::first(Params params, Map&& map) -> Result<std::optional<mapped_t<Map>>> {
  if (auto bound = bind(params); !bound) return fail(bound.error());
  auto has_row = step();
  if (!has_row) return fail(has_row.error());
  if (!*has_row) return std::optional<mapped_t<Map>>{};
  RowReader reader = row();
  auto item = map(reader);
  if (!item) return fail(item.error());
  return std::optional<mapped_t<Map>>(std::move(*item));
}

template <class Body>
auto Connection::transaction(Body&& body) -> std::invoke_result_t<Body> {
  using R = std::invoke_result_t<Body>;
  if (auto begun = execute_batch("BEGIN IMMEDIATE"); !begun) return R(fail(begun.error()));
  auto rollback = [this] {
    // An error of the rollback itself is of no further use to the caller.
    if (in_transaction()) (void)execute_batch("ROLLBACK");
  };
  R result = [&]() -> R {
    try {
      return body();
    } catch (...) {
      rollback();
      throw;
    }
  }();
  if (!result) {
    rollback();
    return result;
  }
  if (auto committed = execute_batch("COMMIT"); !committed) {
    rollback();
    return R(fail(committed.error()));
  }
  return result;
}

}  // namespace dovex::db
