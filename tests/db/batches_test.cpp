/*
 * Runs the batch and schedule queries against a migrated temporary database, with most rows
 * planted by raw SQL on a second connection and read back through the db functions. Planting them
 * this way allows items whose script is gone and positions of the wrong type. After deletes the
 * tables are checked through the raw connection, which shows what is stored and not what the
 * queries make of it.
 */
#include "db/batches.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/schedules.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;

class BatchesTest : public DbTest {
 protected:
  // Keeps the order in which the query returns the rows, so callers can check the sorting.
  std::vector<std::string> batch_ids() {
    auto batches = db::select_batches(db());
    EXPECT_TRUE(batches.has_value()) << batches.error();
    std::vector<std::string> ids;
    for (const auto& b : batches.value_or(std::vector<db::Batch>{})) ids.push_back(b.id);
    return ids;
  }
};

TEST_F(BatchesTest, EmptyTablesGiveEmptyAnswers) {
  EXPECT_TRUE(db::select_batches(db()).value().empty());
  EXPECT_TRUE(db::select_batch_items(db(), "b").value().empty());
  EXPECT_TRUE(db::select_schedules(db()).value().empty());
  // An unknown schedule is a successful result holding nothing, not an error.
  EXPECT_EQ(db::select_schedule(db(), "x").value(), std::nullopt);
  EXPECT_TRUE(db::select_schedule_runs(db(), "x", 50).value().empty());
  EXPECT_TRUE(db::select_recent_run_statuses(db(), "x", 5).value().empty());
  // Deleting an id that matches no row succeeds as well.
  EXPECT_TRUE(db::delete_batch_row(db(), "x").has_value());
  EXPECT_TRUE(db::delete_schedule_row(db(), "x").has_value());
}

TEST_F(BatchesTest, BatchesWithItemsAndTheirJson) {
  add_script("s1", "t", "NULL", "First");
  raw().exec("PRAGMA foreign_keys=OFF");  // lets an item name a script that no longer exists
  // Both pairs go in against the expected order: "new" has the later updated_at and "i1" the lower
  // sort_order, so plain insertion order would fail the checks.
  raw().exec(R"sql(
    INSERT INTO batches (id, name, created_at, updated_at, mode, group_name, execution_count)
      VALUES ('old', 'Old', 'c', '2026-01-01', NULL, 'Ops', 0);
    INSERT INTO batches (id, name, created_at, updated_at, mode) VALUES ('new', 'New', 'c', '2026-02-01', 'parallel');
    INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES ('i2', 'old', 's1', 2);
    INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES ('i1', 'old', 'gone', 1);
  )sql");
  EXPECT_THAT(batch_ids(), ElementsAre("new", "old"));

  auto batches = db::select_batches(db()).value();
  // This is the batch "old", whose mode is stored as NULL.
  EXPECT_EQ(batches[1].mode, "sequential");

  db::BatchWithItems with_items{batches[1], db::select_batch_items(db(), "old").value()};
  // Comparing the whole text also pins the order of the keys. The item whose script is gone stays
  // in the list, with a null script_name.
  EXPECT_EQ(
      db::to_json(with_items).dump(),
      R"({"batch":{"id":"old","name":"Old","mode":"sequential","group_name":"Ops","execution_count":0,"created_at":"c","updated_at":"2026-01-01"},)"
      R"("items":[{"id":"i1","batch_id":"old","script_id":"gone","sort_order":1,"script_name":null},)"
      R"({"id":"i2","batch_id":"old","script_id":"s1","sort_order":2,"script_name":"First"}]})");
  db::BatchWithItems empty{batches[0], db::select_batch_items(db(), "new").value()};
  EXPECT_EQ(db::to_json(empty)["items"].dump(), "[]");
}

TEST_F(BatchesTest, UnreadableItemPositionsReadAsZero) {
  raw().exec("INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b', 'B', 'c', 'u')");
  add_script("s");
  // SQLite stores text such as 'first' even in an integer column, and 4294967296 is 2 to the power
  // of 32, one more than 32 unsigned bits can hold.
  for (const std::string sort_order : {"NULL", "4294967296", "'first'"}) {
    // Leaves one row per pass, which the size check below counts on.
    raw().exec("DELETE FROM batch_items");
    raw().exec(
        "INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES ('i', 'b', 's', " +
        sort_order + ")");
    auto items = db::select_batch_items(db(), "b");
    ASSERT_TRUE(items.has_value()) << sort_order << ": " << items.error();
    ASSERT_EQ(items->size(), 1u) << sort_order;
    EXPECT_EQ(items->front().sort_order, 0) << sort_order;
  }
}

TEST_F(BatchesTest, DeletesCascadeButKeepPlainReferences) {
  add_script("s");
  // Schedule "sb" runs the batch and "ss" runs the script directly. Each has a run and a prompt of
  // its own, so a delete that reaches too far or not far enough shows up.
  raw().exec(R"sql(
    INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b', 'B', 'c', 'u');
    INSERT INTO batch_items (id, batch_id, script_id) VALUES ('i', 'b', 's');
    INSERT INTO schedules (id, name, batch_id, trigger_type, created_at, updated_at) VALUES ('sb', 'S', 'b', 'startup', 'c', 'u');
    INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES ('rb', 'sb', 't', 'ok');
    INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, updated_at) VALUES ('pb', 'sb', 's', 't', 't');
    INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) VALUES ('ss', 'S', 's', 'startup', 'c', 'u');
    INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES ('rs', 'ss', 't', 'ok');
    INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, updated_at) VALUES ('ps', 'ss', 's', 't', 't');
    INSERT INTO execution_logs (id, script_id, started_at, status, schedule_id) VALUES ('log', 's', 't', 'ok', 'ss');
  )sql");
  // The delete reaches the batch's items and schedule "sb", and through that schedule run "rb" and
  // prompt "pb".
  ASSERT_TRUE(db::delete_batch_row(db(), "b").has_value());
  EXPECT_EQ(raw().query("SELECT id FROM schedules"), (Rows{{"ss"}}));
  EXPECT_EQ(raw().query("SELECT id FROM schedule_runs"), (Rows{{"rs"}}));
  EXPECT_EQ(raw().query("SELECT id FROM pending_prompts"), (Rows{{"ps"}}));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM batch_items"), "0");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM scripts"), "1");

  ASSERT_TRUE(db::delete_schedule_row(db(), "ss").has_value());
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM schedule_runs"), "0");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM pending_prompts"), "0");
  // The log keeps the id of the deleted schedule, so execution history outlives what started it.
  EXPECT_EQ(raw().scalar("SELECT schedule_id FROM execution_logs"), "ss");
}

}  // namespace
}  // namespace dovex::testing
