/*
 * Tests the layer that the other queries run on: column reads, parameter binding, rollback,
 * refusal after a fault, and closing. Column reads are driven by tables of ReadCase: each
 * expression is selected as v, read_as calls the reader the case names, and the outcome becomes a
 * text to compare. The same reads are strict through query_first and lenient through query_list.
 * The later tests break or close the connection, then look at the data through raw() or a copy of
 * the file.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "db/db_fixture.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"

namespace dovex::testing {
namespace {

// One column read of every kind against every storage class: the value read,
// or the layer's error text.
struct ReadCase {
  std::string stored;  // SQL expression
  // Names the RowReader method that read_as calls. An unlisted name gives "unknown kind", which
  // fails the case.
  std::string kind;
  std::string expected;  // "=value", "none" for no value, or the error text
};

// The column is read while the argument for show is evaluated, so by the time show asks r.ok() the
// outcome of that read is known. An error takes precedence over the value returned with it.
std::string read_as(db::RowReader& r, const std::string& kind) {
  auto show = [&](const auto& v) -> std::string {
    if (!r.ok()) return *r.error();
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::string>) {
      return "=" + v;
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      return v ? "=" + *v : "none";
    } else if constexpr (std::is_same_v<V, std::optional<std::int64_t>> ||
                         std::is_same_v<V, std::optional<std::int32_t>>) {
      return v ? "=" + std::to_string(*v) : "none";
    } else if constexpr (std::is_same_v<V, std::optional<double>>) {
      // Formatting through fmt gives 2.5 as "2.5", where std::to_string would give "2.500000".
      return v ? fmt::format("={}", *v) : "none";
    } else {
      // Plain integers and booleans end up here, and fmt writes a boolean as "true" or "false", as
      // the expected texts do.
      return fmt::format("={}", v);
    }
  };
  if (kind == "text") return show(r.text(0));
  if (kind == "opt_text") return show(r.opt_text(0));
  if (kind == "i64") return show(r.i64(0));
  if (kind == "opt_i64") return show(r.opt_i64(0));
  if (kind == "i32") return show(r.i32(0));
  if (kind == "opt_f64") return show(r.opt_f64(0));
  if (kind == "boolean") return show(r.boolean(0));
  if (kind == "try_i32") return show(r.try_i32(0));
  return "unknown kind";
}

TEST_F(DbTest, ColumnReadsConvertOrFailWithTheLayersText) {
  // The alias v and index 0 recur in the errors because each query has that one column. Range
  // cases sit at the edge: 2147483647 is the largest 32-bit integer and fits, while -2147483649 is
  // one below the smallest and fails. The try_i32 cases give no value for a wrong type or an
  // integer too large, where i32 gives an error.
  const std::vector<ReadCase> cases = {
      {"'abc'", "text", "=abc"},
      {"NULL", "text", "Invalid column type Null at index: 0, name: v"},
      {"1", "text", "Invalid column type Integer at index: 0, name: v"},
      {"1.5", "text", "Invalid column type Real at index: 0, name: v"},
      {"x'00'", "text", "Invalid column type Blob at index: 0, name: v"},
      {"CAST(x'61ff' AS TEXT)", "text",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index "
       "1"},
      {"NULL", "opt_text", "none"},
      {"''", "opt_text", "="},
      {"2", "opt_text", "Invalid column type Integer at index: 0, name: v"},
      {"42", "i64", "=42"},
      {"'42'", "i64", "Invalid column type Text at index: 0, name: v"},
      {"4.0", "i64", "Invalid column type Real at index: 0, name: v"},
      {"NULL", "i64", "Invalid column type Null at index: 0, name: v"},
      {"NULL", "opt_i64", "none"},
      {"-7", "opt_i64", "=-7"},
      {"2147483647", "i32", "=2147483647"},
      {"-2147483649", "i32", "Integer -2147483649 out of range at index 0"},
      {"NULL", "opt_f64", "none"},
      {"3", "opt_f64", "=3"},
      {"2.5", "opt_f64", "=2.5"},
      {"'2.5'", "opt_f64", "Invalid column type Text at index: 0, name: v"},
      {"0", "boolean", "=false"},
      {"-3", "boolean", "=true"},
      {"NULL", "boolean", "Invalid column type Null at index: 0, name: v"},
      {"'yes'", "try_i32", "none"},
      {"4294967296", "try_i32", "none"},
      {"9", "try_i32", "=9"},
  };
  for (const auto& c : cases) {
    auto got = db::query_first(db(), "SELECT " + c.stored + " AS v", {}, [&](db::RowReader& r) {
      // The callback reports success even for a failed read, so the error text arrives as a value
      // and can be compared.
      return Result<std::string>(read_as(r, c.kind));
    });
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->value_or("no row"), c.expected) << c.kind << " of " << c.stored;
  }
}

// Lenient reads (of the lists) never fail: a value that does not fit gives the
// field's default.
TEST_F(DbTest, LenientReadsGiveTheFieldsDefault) {
  // An integer out of range becomes 0 and is not clipped to the nearest limit. In a text only the
  // invalid byte is replaced, by U+FFFD, so the a and b around it survive.
  const std::vector<ReadCase> cases = {
      {"'abc'", "text", "=abc"},
      {"NULL", "text", "="},
      {"1", "text", "="},
      {"x'00'", "text", "="},
      {"CAST(x'61ff62' AS TEXT)", "text", "=a\uFFFDb"},
      {"NULL", "opt_text", "none"},
      {"2", "opt_text", "none"},
      {"CAST(x'ff' AS TEXT)", "opt_text", "=\uFFFD"},
      {"42", "i64", "=42"},
      {"'42'", "i64", "=0"},
      {"4.0", "i64", "=0"},
      {"NULL", "i64", "=0"},
      {"'x'", "opt_i64", "none"},
      {"-7", "opt_i64", "=-7"},
      {"-2147483649", "i32", "=0"},
      {"NULL", "i32", "=0"},
      {"'2.5'", "opt_f64", "none"},
      {"2.5", "opt_f64", "=2.5"},
      {"NULL", "boolean", "=false"},
      {"'yes'", "boolean", "=false"},
      {"-3", "boolean", "=true"},
  };
  for (const auto& c : cases) {
    // The callback is the same as in the strict test, so the lenient behavior comes from
    // query_list alone.
    auto got = db::query_list(db(), "SELECT " + c.stored + " AS v", {}, [&](db::RowReader& r) {
      return Result<std::string>(read_as(r, c.kind));
    });
    ASSERT_TRUE(got.has_value()) << got.error();
    // A value that does not fit must not drop its row from the list.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front(), c.expected) << c.kind << " of " << c.stored;
  }
}

TEST_F(DbTest, ParameterCountMustMatch) {
  auto few = db::execute(db(), "UPDATE settings SET value = ?1 WHERE key = ?2", {"x"});
  ASSERT_FALSE(few.has_value());
  EXPECT_EQ(few.error(), "Wrong number of parameters passed to query. Got 1, needed 2");
  // Surplus parameters are refused as well, even for a statement that takes none.
  auto many = db::execute(db(), "DELETE FROM settings", {"x"});
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), "Wrong number of parameters passed to query. Got 1, needed 0");
}

TEST_F(DbTest, TextsBindUnchanged) {
  // The explicit length keeps the NUL from ending the text early. It counts 30 characters plus the
  // literal's closing NUL, so the bound value has one NUL before the z and one after it.
  const std::string tricky = std::string("a'b\"c; DROP TABLE scripts;--\0z", 31) + "日本";
  ASSERT_TRUE(db::execute(db(), "INSERT INTO settings (key, value) VALUES (?1, ?2)", {"k", tricky})
                  .has_value());
  auto back = db::query_first(db(), "SELECT value FROM settings WHERE key = 'k'", {},
                              [](db::RowReader& r) { return r.finish(r.text(0)); });
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, tricky);
  // The table still exists, so the DROP inside the text was stored as data and not run.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'scripts'"), "1");
}

TEST_F(DbTest, AFaultWhileHoldingTheConnectionLeavesItUnusable) {
  // The exception leaves with_connection while a transaction opened by hand is still pending, so
  // the connection's state can no longer be relied on.
  EXPECT_THROW(db().with_connection([](db::Connection& conn) -> Status {
    (void)conn.execute_batch("BEGIN; INSERT INTO settings (key, value) VALUES ('half', 'done')");
    throw std::runtime_error("fault in the middle");
  }),
               std::runtime_error);
  EXPECT_TRUE(db().poisoned());
  // Even a simple statement is now refused with the fixed error.
  auto later = db::execute(db(), "DELETE FROM settings");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), db::kPoisonedError);
  // The transaction was never committed, so the half-done row is not visible.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM settings WHERE key = 'half'"), "0");
}

TEST_F(DbTest, AFaultInsideATransactionRollsItBack) {
  // Here transaction() owns the BEGIN, so it can undo the insert as the exception passes through.
  // The exception still reaches the caller.
  EXPECT_THROW(db().with_connection([](db::Connection& conn) {
    return conn.transaction([&]() -> Status {
      (void)conn.execute("INSERT INTO settings (key, value) VALUES ('half', 'done')");
      throw std::runtime_error("fault");
    });
  }),
               std::runtime_error);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM settings WHERE key = 'half'"), "0");
}

// With another connection open (another process), closing does not remove the
// log by itself: the checkpoint must have moved everything into the file.
TEST_F(DbTest, ClosingMovesTheLogIntoTheFileAndLaterCallsAreRefused) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(db::upsert_setting(db(), "kept", "yes").has_value());
  const fs::path wal = file().string() + "-wal";
  // The write must still be in the log at this point, or the checks after closing would prove
  // nothing.
  ASSERT_GT(fs::file_size(wal), 0u);

  auto closed = db::close_db(db());
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // Either outcome will do: the log file is gone, or it is still there but empty.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  // Only the main file is copied, without its log, so the value can be found in the copy only if
  // closing moved it there.
  fs::copy_file(file(), dir_ / "alone.db");
  EXPECT_EQ(RawSqlite(dir_ / "alone.db").scalar("SELECT value FROM settings WHERE key = 'kept'"),
            "yes");

  auto later = db::select_setting(db(), "kept");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), db::kClosedError);
  // Closing a second time succeeds, while other calls get the closed error.
  EXPECT_TRUE(db::close_db(db()).has_value());
}

}  // namespace
}  // namespace dovex::testing
