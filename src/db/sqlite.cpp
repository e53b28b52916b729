/*
 * Wraps the SQLite C interface in owning types that return errors as text. A Connection prepares a
 * Statement, which binds Param values and steps; after a step that returned true, a RowReader
 * reads the columns of the current row. A strict reader records the first column that does not
 * fit, while a lenient one puts an empty value in its place. Error texts come from engine_error,
 * which asks the connection about its latest failure and so has to run before any other call on
 * it.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "util/utf8.hpp"

namespace dovex::db {

namespace {

// Names the type of the stored value, which in SQLite can differ from the declared type of its
// column.
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

// SQLite names a full disk only where it writes pages of its own files; where
// it makes or grows the shared-memory index of the write-ahead log (on every
// opening of a database) it says "disk I/O error". The system's reason is the
// one the user can act on.
bool full_disk_behind(sqlite3* db, int code) {
  // Extended codes carry the basic code in their low byte: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, which is SQLITE_IOERR. A used-up disk quota counts as a full disk too.
  if (!db || (code & 0xff) != SQLITE_IOERR) return false;
  const int reason = sqlite3_system_errno(db);
  return reason == ENOSPC || reason == EDQUOT;
}

}  // namespace

// Tries the full-disk case first, then the message of the connection, and last the general text
// for the code, which also serves when there is no handle. The result is a copy, as SQLite may
// overwrite its own message on the next call.
std::string engine_error(sqlite3* db, int code) {
  if (full_disk_behind(db, code)) return sqlite3_errstr(SQLITE_FULL);
  if (db) {
    const char* message = sqlite3_errmsg(db);
    if (message && *message) return message;
  }
  return sqlite3_errstr(code);
}

// ---- Param ----

Param::Param(const std::optional<std::string>& text) {
  // Keeps a view and no copy, so the string must live until bind has run. An empty optional sets
  // nothing here.
  if (text) value_ = std::string_view(*text);
}

Param::Param(const std::optional<double>& number) {
  if (number) value_ = *number;
}

Param::Param(const std::optional<std::int64_t>& number) {
  if (number) value_ = *number;
}

// The index counts from 1. SQLITE_TRANSIENT makes SQLite copy the text during the call, so the
// caller's string need not last until the statement is stepped.
int Param::bind(sqlite3_stmt* stmt, int index) const {
  return std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, v);
        } else {
          return sqlite3_bind_double(stmt, index, v);
        }
      },
      value_);
}

// ---- RowReader ----

void RowReader::record(std::string text) {
  // Later errors are dropped, so the message names the first column that failed.
  if (!error_) error_ = std::move(text);
}

// Runs before the value is fetched, because SQLite would otherwise convert it silently. A NULL in
// column 3 named code is reported as "Invalid column type Null at index: 3, name: code".
bool RowReader::check_type(int col, int expected_type, bool allow_null) {
  int type = sqlite3_column_type(stmt_, col);
  if (type == expected_type || (allow_null && type == SQLITE_NULL)) return true;
  if (mode_ == ReadMode::lenient) return false;
  const char* name = sqlite3_column_name(stmt_, col);
  record(fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(type), col,
                     name ? name : ""));
  return false;
}

// The content of a column known to hold text.
std::string RowReader::text_content(int col) {
  // The text is fetched before its length, since fetching may convert it and change the byte
  // count. Using that length keeps any zero bytes inside the text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (auto bad = utf8_error(value)) {
    if (mode_ == ReadMode::lenient) return utf8_with_replacement(value);
    record(fmt::format("Conversion error from type Text at index: {}, {}", col, *bad));
    return {};
  }
  return value;
}

std::string RowReader::text(int col) {
  if (!check_type(col, SQLITE_TEXT, false)) return {};
  return text_content(col);
}

std::optional<std::string> RowReader::opt_text(int col) {
  if (!check_type(col, SQLITE_TEXT, true)) return std::nullopt;
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  std::string value = text_content(col);
  // An error noted for an earlier column also ends here, so a strict reader gives no value once
  // anything has failed.
  if (!ok()) return std::nullopt;
  return value;
}

std::int64_t RowReader::i64(int col) {
  if (!check_type(col, SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> RowReader::opt_i64(int col) {
  if (!check_type(col, SQLITE_INTEGER, true)) return std::nullopt;
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

std::int32_t RowReader::i32(int col) {
  std::int64_t value = i64(col);
  if (!ok()) return 0;
  // 3000000000 is above the limit of 2147483647: a strict reader records an error, a lenient one
  // returns 0 without a word.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    if (mode_ == ReadMode::strict) {
      record(fmt::format("Integer {} out of range at index {}", value, col));
    }
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<double> RowReader::opt_f64(int col) {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      // Whole numbers may be stored as integers, so a 5 is accepted and read as 5.0.
      return static_cast<double>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, col);
    default:
      // Called only to record the error in strict mode; text and blobs give no value either way.
      check_type(col, SQLITE_FLOAT, true);
      return std::nullopt;
  }
}

// Unlike i64 it never records an error, whatever the mode, and leaves the fallback to the caller.
std::optional<std::int64_t> RowReader::try_i64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

// The view points into SQLite's memory, or into scratch if the text had to be repaired. It ends
// with the next step, reset or finalize of the statement, or once scratch is written again.
std::optional<std::string_view> RowReader::try_text_view(int col, std::string& scratch) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string_view value(data ? data : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!utf8_error(value)) return value;
  scratch = utf8_with_replacement(value);
  return scratch;
}

std::optional<std::int32_t> RowReader::try_i32(int col) const {
  auto value = try_i64(col);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

// Finalizes its own statement before taking the other, whose pointer becomes null, so each
// statement is finalized once.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(Params params) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. The result is
  // ignored because reset only repeats the error of the previous step.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // This is the highest parameter number, not the count of places: a statement using ?9 twice and
  // ending at ?10 needs ten values. Too few would otherwise leave NULLs unnoticed.
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != needed) {
    return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                            params.size(), needed));
  }
  int index = 1;
  for (const Param& param : params) {
    int rc = param.bind(stmt_, index++);
    if (rc != SQLITE_OK) return fail(engine_error(db_, rc));
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(engine_error(db_, rc));
}

Status Statement::run(Params params) {
  if (auto bound = bind(params); !bound) return bound;
  // Steps to the end even if rows come back, since a statement has finished its work only when
  // SQLite reports it done.
  for (;;) {
    auto has_row = step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return {};
  }
}

// ---- Connection ----

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // This form of close accepts statements that are still open and frees the handle when the last
    // of them is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // c_str would end the path at the zero byte and open some other file.
  if (auto nul = native.find('\0'); nul != std::string::npos) {
    return fail(fmt::format("nul byte found in provided data at position: {}", nul));
  }
  if (utf8_error(native)) return fail("Invalid path: " + native);

  sqlite3* raw = nullptr;
  // With NOMUTEX SQLite does not lock the connection itself, so two threads must never use it at
  // the same time. With URI a path starting with file: is read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return fail(engine_error(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

// Unlike the destructor it reports failure, for instance when statements are still open. The
// connection counts as closed either way, so a second call succeeds and does nothing.
Status Connection::close() {
  if (!db_) return {};
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return {};
  // Read before the second close, after which the handle may be gone.
  std::string error = engine_error(db, rc);
  sqlite3_close_v2(db);
  return fail(std::move(error));
}

Status Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return fail(engine_error(db_, rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled and the rest is ignored; execute_batch is for
  // several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(engine_error(db_, rc));
  }
  return Statement(stmt, db_);
}

Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied before it is freed, and a full disk takes precedence over it.
    // Statements that ran before the failing one keep their effect unless the batch or caller
    // opened a transaction.
    std::string error = message && !full_disk_behind(db_, rc) ? message : engine_error(db_, rc);
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Status Connection::execute(std::string_view sql, Params params) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run(params);
}

Result<std::int64_t> Connection::execute_counted(std::string_view sql, Params params) {
  if (auto done = execute(sql, params); !done) return fail(done.error());
  // Read at once, before another statement on this connection can change the count.
  return changes();
}

}  // namespace dovex::db
