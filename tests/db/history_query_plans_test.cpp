// The statements a run and its history read and write find their rows through
// an index: with half a million logs, one statement that reads the whole table
// would cost every run a noticeable pause. The statements are the ones the code
// really prepares (traced on its connection), so a new or changed one is checked
// too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_fixture.hpp"
#include "db/execution_logs.hpp"
#include "db/input_fields.hpp"
#include "db/scripts.hpp"

namespace dovex::testing {
namespace {

using ::testing::IsEmpty;

class HistoryQueryPlansTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    add_script("s");
    raw().exec(
        "INSERT INTO input_fields (id, script_id, name, label, field_type, sort_order) VALUES "
        "('f', 's', 'path', 'Path', 'text', 0)");
    (void)db().with_connection([&](db::Connection& conn) -> Status {
      sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, &HistoryQueryPlansTest::on_statement,
                       &statements_);
      return {};
    });
  }

  void TearDown() override {
    (void)db().with_connection([](db::Connection& conn) -> Status {
      sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
      return {};
    });
  }

  static int on_statement(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) static_cast<std::vector<std::string>*>(context)->push_back(sql);
    return 0;
  }

  // Every traced statement on the history tables whose plan reads a whole
  // table (a list of ids handed in as JSON, json_each, is no table).
  std::vector<std::string> scanning_statements() {
    std::vector<std::string> scanning;
    for (const auto& sql : statements_) {
      if (sql.find("execution_logs") == std::string::npos &&
          sql.find("input_fields") == std::string::npos) {
        continue;
      }
      for (const auto& row : raw().query("EXPLAIN QUERY PLAN " + sql)) {
        const std::string detail = row[3].value_or("");
        if (detail.starts_with("SCAN ") && !detail.starts_with("SCAN json_each ")) {
          scanning.push_back(detail + " in: " + sql);
        }
      }
    }
    return scanning;
  }

  std::vector<std::string> statements_;
};

TEST_F(HistoryQueryPlansTest, ARunAndItsHistoryReadNoWholeTable) {
  db::ExecutionLog log{
      .id = "l1", .script_id = "s", .started_at = "2026-01-01T00:00:00+00:00", .status = "running"};
  ASSERT_TRUE(db::record_run_start(
      db(),
      {.script_id = "s", .last_values = {{"path", "/tmp"}}, .log = log, .schedule_id = "sc"}));
  db::RunFinish finish{.log_id = "l1",
                       .script_id = "s",
                       .finished_at = "2026-01-01T00:00:01+00:00",
                       .status = "success",
                       .stdout_text = "out"};
  ASSERT_TRUE(db::record_run_finish(db(), finish));
  log.id = "l2";
  ASSERT_TRUE(db::insert_execution_log(db(), log));
  ASSERT_TRUE(db::trim_execution_logs(db(), "s", "l2"));
  // An end written late sets the last status only while its log is the newest.
  finish.late = true;
  ASSERT_TRUE(db::record_run_finish(db(), finish));
  ASSERT_TRUE(db::select_execution_logs(db(), "s"));
  ASSERT_TRUE(db::select_input_fields(db(), "s"));
  ASSERT_TRUE(db::finish_interrupted_execution_logs(db(), "2026-01-01T00:00:02+00:00", "ended"));
  ASSERT_GE(statements_.size(), 6u);
  EXPECT_THAT(scanning_statements(), IsEmpty());
}

}  // namespace
}  // namespace dovex::testing
