// Lists read their rows leniently: one row with an odd value (a text in a
// number column, NULL or a blob in a text column, bytes that are not UTF-8) is
// listed with that field's default, and every other row is still listed.

#include <gtest/gtest.h>

#include <functional>

#include "db/batches.hpp"
#include "db/db_fixture.hpp"
#include "db/execution_logs.hpp"
#include "db/input_fields.hpp"
#include "db/pending_prompts.hpp"
#include "db/schedules.hpp"
#include "db/scripts.hpp"

namespace dovex::testing {
namespace {

using nlohmann::ordered_json;

// Turns any list result into JSON so that the cases can share one comparison. A failed read passes
// its error on unchanged. Plain strings, such as run statuses, have no record to convert and go in
// as they are, while other items pass through db::to_json. The ordered form keeps the keys in the
// order they were written, so a later dump shows a change of field order too.
template <class T>
Result<ordered_json> as_json(const Result<std::vector<T>>& list) {
  if (!list) return fail(list.error());
  ordered_json out = ordered_json::array();
  for (const T& item : *list) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.push_back(item);
    } else {
      out.push_back(db::to_json(item));
    }
  }
  return out;
}

// One list function with the rows it must cope with. After reset() and the fixture SQL the list
// must hold exactly two rows, and odd_at depends on how that list is sorted. Logs dated 2026-01-01
// and 2026-01-02 come newest first, for example, so the odd one is at 0, while an input field with
// a huge sort_order comes last, at 1.
struct OddRowCase {
  std::string list;
  std::string fixture;  // SQL adding a good row and an odd one
  std::function<Result<ordered_json>(db::DbState&)> read;
  std::size_t odd_at;  // the odd row's place in the list of two
  std::string odd;     // its JSON form
};

class ListReadsTest : public DbTest {
 protected:
  // SingleRecordsStayStrict relies on the rows made here. The table-driven test calls reset()
  // again for each case.
  void SetUp() override {
    DbTest::SetUp();
    reset();
  }

  // One script with two schedules, nothing else.
  void reset() {
    // Deleting has to come first, because the ids good, sc and sc2 are fixed and would clash with
    // the rows of the case before.
    raw().exec("DELETE FROM scripts; DELETE FROM batches");  // the rest goes by cascade
    add_script("good");
    // Two schedules are needed because a schedule can have only one pending prompt: the pending
    // prompts case puts its good row on sc and its odd one on sc2.
    add_schedule("sc", "good");
    add_schedule("sc2", "good");
  }
};

TEST_F(ListReadsTest, AnOddRowIsListedWithDefaultsBesideTheOthers) {
  // The odd values survive the insert because SQLite column types only convert what converts
  // without loss: 'yes' stays text in an INTEGER column, 1.5 stays a real number and a blob stays
  // a blob. CAST of a blob to TEXT keeps the bytes unchecked, which gives text that is not UTF-8;
  // x'61ff' is then listed as an a and a replacement character. The integer 3000000000 is stored
  // as such but does not fit 32 bits, so it is listed as 0 although the row is still sorted by the
  // stored number.
  const std::vector<OddRowCase> cases = {
      {"scripts",
       "INSERT INTO scripts (id, origin_id, name, description, code, created_at, updated_at, "
       "favorite, execution_count, last_status, sort_order) VALUES ('odd', 'odd', x'ff', NULL, "
       "CAST(x'61ff' AS TEXT), 'c', '2025-01-01', 'yes', 1.5, x'00', 'first')",
       [](db::DbState& db) { return as_json(db::select_scripts(db)); }, 1,
       R"({"id":"odd","origin_id":"odd","name":"","description":"","code":"a\ufffd",)"
       R"("group_name":null,"script_type":"standard","browser_channel":"chrome",)"
       R"("browser_keep_open":false,"created_at":"c",)"
       R"("updated_at":"2025-01-01","favorite":false,"execution_count":0,"last_status":null,)"
       R"("last_executed_at":null,"sort_order":0})"},
      {"input fields",
       "INSERT INTO input_fields (id, script_id, name, label, field_type, sort_order) VALUES "
       "('g', 'good', 'g', 'G', 'text', 0);"
       "INSERT INTO input_fields (id, script_id, name, label, field_type, required, options, "
       "sort_order, timing, min_val, last_value) VALUES ('odd', 'good', 'odd', x'00', 'text', "
       "NULL, x'01', 3000000000, x'02', 'abc', x'03')",
       [](db::DbState& db) { return as_json(db::select_input_fields(db, "good")); }, 1,
       R"({"id":"odd","script_id":"good","name":"odd","label":"","field_type":"text",)"
       R"("required":false,)"
       R"("options":null,"sort_order":0,"timing":"preset","multiple":false,"last_value":null,)"
       R"("extensions":null,"min_val":null,"max_val":null,"integer_only":false,"pattern":null,)"
       R"("default_value":null,"allow_empty":false})"},
      {"execution logs",
       "INSERT INTO execution_logs (id, script_id, started_at, status) VALUES "
       "('g', 'good', '2026-01-01', 'success');"
       "INSERT INTO execution_logs (id, script_id, started_at, status, stdout, stderr) VALUES "
       "('odd', 'good', '2026-01-02', x'00', x'05', CAST(x'62ff' AS TEXT))",
       [](db::DbState& db) { return as_json(db::select_execution_logs(db, "good")); }, 0,
       R"({"id":"odd","script_id":"good","started_at":"2026-01-02","finished_at":null,"status":"",)"
       R"("input_json":null,"stdout":null,"stderr":"b\ufffd","file_changes":null})"},
      {"batches",
       "INSERT INTO batches (id, name, created_at, updated_at) VALUES ('g', 'G', 'c', "
       "'2026-01-01');"
       "INSERT INTO batches (id, name, created_at, updated_at, mode, execution_count) VALUES "
       "('odd', x'00', 'c', '2026-01-02', NULL, 'many')",
       [](db::DbState& db) { return as_json(db::select_batches(db)); }, 0,
       R"({"id":"odd","name":"","mode":"sequential","group_name":null,"execution_count":0,)"
       R"("created_at":"c","updated_at":"2026-01-02"})"},
      {"batch items",
       "INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b', 'B', 'c', 'u');"
       "INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES ('g', 'b', 'good', 0);"
       "INSERT INTO batch_items (id, batch_id, script_id, sort_order) VALUES ('odd', 'b', 'good', "
       "NULL)",
       [](db::DbState& db) { return as_json(db::select_batch_items(db, "b")); }, 0,
       R"({"id":"odd","batch_id":"b","script_id":"good","sort_order":0,)"
       R"("script_name":"name-good"})"},
      {"schedules",
       "DELETE FROM schedules;"
       "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) VALUES "
       "('g', 'G', 'good', 'startup', 'c', '2026-01-01');"
       "INSERT INTO schedules (id, name, script_id, trigger_type, enabled, startup_delay_sec, "
       "run_count, last_run_at, runtime_prompt_mode, created_at, updated_at) VALUES ('odd', 'Odd', "
       "'good', 'startup', 'yes', 2.5, 'x', x'00', x'00', 'c', '2026-01-02')",
       [](db::DbState& db) { return as_json(db::select_schedules(db)); }, 0,
       R"({"id":"odd","name":"Odd","script_id":"good","batch_id":null,"trigger_type":"startup",)"
       R"("cron_expr":null,"interval_seconds":null,"enabled":false,"run_once_per_day":false,)"
       R"("catch_up":false,"startup_delay_sec":0,"last_run_at":null,"last_status":null,)"
       R"("next_run_at":null,"run_count":0,"created_at":"c","updated_at":"2026-01-02",)"
       R"("target_name":"name-good","runtime_prompt_mode":"","waiting_since":null})"},
      {"schedule runs",
       "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
       "('g', 'sc', '2026-01-01', 'success');"
       "INSERT INTO schedule_runs (id, schedule_id, started_at, status, error_message) VALUES "
       "('odd', 'sc', '2026-01-02', x'00', x'01')",
       [](db::DbState& db) { return as_json(db::select_schedule_runs(db, "sc", 50)); }, 0,
       R"({"id":"odd","schedule_id":"sc","started_at":"2026-01-02","finished_at":null,"status":"",)"
       R"("error_message":null,"execution_log_id":null})"},
      {"recent run statuses",
       "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
       "('g', 'sc', '2026-01-01', 'success');"
       "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
       "('odd', 'sc', '2026-01-02', x'00')",
       [](db::DbState& db) { return as_json(db::select_recent_run_statuses(db, "sc", 5)); }, 0,
       R"("")"},
      {"pending prompts",
       "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, updated_at) VALUES "
       "('g', 'sc', 'good', '1', 'u');"
       "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, updated_at) VALUES "
       "('odd', 'sc2', 'good', '2', x'03')",
       [](db::DbState& db) { return as_json(db::select_pending_prompts(db)); }, 1,
       R"({"id":"odd","schedule_id":"sc2","script_id":"good","triggered_at":"2",)"
       R"("status":"pending",)"
       R"("updated_at":"","schedule_name":"sched-sc2","script_name":"name-good"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // Each case starts from the same rows. Leftovers would break the count of two, and the
    // schedules case removes sc, which the run cases after it need.
    reset();
    raw().exec(c.fixture);
    auto listed = c.read(db());
    // A strict reader would fail here, since one unreadable field would turn the whole list into
    // an error.
    ASSERT_TRUE(listed.has_value()) << listed.error();
    // Two rows show that the odd one was not dropped and did not end the reading early.
    ASSERT_EQ(listed->size(), 2u) << listed->dump();
    EXPECT_EQ((*listed)[c.odd_at].dump(), ordered_json::parse(c.odd).dump());
  }
}

// A single record is read strictly: an odd value is an error, never a guess.
TEST_F(ListReadsTest, SingleRecordsStayStrict) {
  // The text cannot become a number, so it stays text in the INTEGER column and reaches the reader
  // as the wrong type.
  raw().exec("UPDATE scripts SET favorite = 'yes' WHERE id = 'good'");
  auto script = db::select_script(db(), "good");
  ASSERT_FALSE(script.has_value());
  // The index counts the columns from 0, so favorite, the eighth column of scripts, is 7. Moving a
  // column in front of it changes this message.
  EXPECT_EQ(script.error(), "Invalid column type Text at index: 7, name: favorite");

  // The same rule for another record type. Here run_count is the fifteenth column of schedules,
  // hence index 14.
  raw().exec("UPDATE schedules SET run_count = 'x' WHERE id = 'sc'");
  auto schedule = db::select_schedule(db(), "sc");
  ASSERT_FALSE(schedule.has_value());
  EXPECT_EQ(schedule.error(), "Invalid column type Text at index: 14, name: run_count");
}

}  // namespace
}  // namespace dovex::testing
