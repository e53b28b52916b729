/*
 * Runs the queries on the scripts table against a database: reading, ordering, favorites,
 * categories, updates and deletion. Rows are added by insert, which goes through
 * db::insert_script, or by the fixture's add_script. SQL sent through raw() then plants exact
 * stored values, such as NULLs or wrong types. Results are read back with get and
 * ids_in_list_order, or by raw SQL where the stored form itself matters. Single reads carry two
 * layers, a result that can fail and an optional that is empty when no row matches.
 */
#include "db/scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/execution_logs.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;

// Helpers that record a failure themselves, so tests can use what they return directly.
class ScriptsTest : public DbTest {
 protected:
  // Derives the texts from the id: "s1" gives origin "origin-s1" and name "Name s1". The timestamp
  // is fixed because tests compare it with created_at and updated_at.
  db::NewScriptRow new_row(const std::string& id, std::optional<std::string> group = std::nullopt) {
    return {.id = id,
            .origin_id = "origin-" + id,
            .name = "Name " + id,
            .description = "desc",
            .code = "print('hi')",
            .group_name = std::move(group),
            .script_type = "standard",
            .browser_channel = "chrome",
            .timestamp = "2026-03-01T10:00:00.000000000+00:00"};
  }

  // A failed ASSERT returns only from this helper, so the calling test is marked failed but still
  // goes on.
  void insert(const std::string& id, std::optional<std::string> group = std::nullopt) {
    auto done = db::insert_script(db(), new_row(id, std::move(group)));
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. A missing row
  // counts as a failure and yields a default Script, so the field checks that follow still run.
  db::Script get(const std::string& id) {
    auto found = db::select_script(db(), id);
    EXPECT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->has_value()) << id;
    return found->value_or(db::Script{});
  }

  // Keeps the order select_scripts gives, which is what the ordering tests check. A failed read is
  // recorded and yields no ids.
  std::vector<std::string> ids_in_list_order() {
    auto all = db::select_scripts(db());
    EXPECT_TRUE(all.has_value()) << all.error();
    std::vector<std::string> ids;
    for (const auto& s : all.value_or(std::vector<db::Script>{})) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(ScriptsTest, NewScriptReadsBackWithItsJsonForm) {
  insert("s1");
  nlohmann::ordered_json expected = {
      {"id", "s1"},
      {"origin_id", "origin-s1"},
      {"name", "Name s1"},
      {"description", "desc"},
      {"code", "print('hi')"},
      {"group_name", nullptr},
      {"script_type", "standard"},
      {"browser_channel", "chrome"},
      {"browser_keep_open", false},
      {"created_at", "2026-03-01T10:00:00.000000000+00:00"},
      {"updated_at", "2026-03-01T10:00:00.000000000+00:00"},
      {"favorite", false},
      {"execution_count", 0},
      {"last_status", nullptr},
      {"last_executed_at", nullptr},
      {"sort_order", 0},
  };
  // Comparing the dumped texts makes key order and the exact form of each value part of the check.
  EXPECT_EQ(db::to_json(get("s1")).dump(), expected.dump());

  // An origin that matches nothing is left out of the answer and does not make the call fail.
  auto by_origin = db::select_scripts_by_origins(db(), {"origin-s1", "nope"});
  ASSERT_TRUE(by_origin.has_value()) << by_origin.error();
  ASSERT_EQ(by_origin->size(), 1u);
  EXPECT_EQ(by_origin->front().id, "s1");

  auto missing = db::select_script(db(), "nope");
  // No such row is a successful read: the outer result has a value and the optional inside it is
  // empty.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto no_origin = db::select_scripts_by_origins(db(), {"nope"});
  ASSERT_TRUE(no_origin.has_value());
  EXPECT_TRUE(no_origin->empty());
}

// Covers the fallbacks of the strict single read: a NULL origin gives the script's own id, a NULL
// type or channel gives "standard" or "chrome", and a text in browser_keep_open reads as false.
TEST_F(ScriptsTest, NullColumnsReadLenientlyWhereAllowed) {
  add_script("s1");
  raw().exec(
      "UPDATE scripts SET origin_id = NULL, script_type = NULL, browser_channel = NULL, "
      "browser_keep_open = 'yes' WHERE id = 's1'");
  db::Script s = get("s1");
  EXPECT_EQ(s.origin_id, "s1");
  EXPECT_EQ(s.script_type, "standard");
  EXPECT_EQ(s.browser_channel, "chrome");
  EXPECT_FALSE(s.browser_keep_open);

  // Any non-zero integer reads as true, not just 1, so the stored 7 and 3 both do.
  raw().exec("UPDATE scripts SET browser_keep_open = 7, favorite = 3 WHERE id = 's1'");
  s = get("s1");
  EXPECT_TRUE(s.browser_keep_open);
  EXPECT_TRUE(s.favorite);
}

// A single script is read strictly; the list reads the row leniently and
// still lists every script.
TEST_F(ScriptsTest, UnreadableRowsFailTheSingleReadButNotTheList) {
  // The update is the SET part of an SQL statement, and the error is the exact text the single
  // read must give.
  struct Case {
    std::string update;
    std::string error;
  };
  // The index in each message is the column's place in the single read's SELECT, counted from 0,
  // so moving a column there changes these texts.
  const std::vector<Case> cases = {
      {"favorite = NULL", "Invalid column type Null at index: 7, name: favorite"},
      {"execution_count = 1.5", "Invalid column type Real at index: 8, name: execution_count"},
      {"description = NULL", "Invalid column type Null at index: 2, name: description"},
      {"name = x'0c'", "Invalid column type Blob at index: 1, name: name"},
  };
  // This row stays intact through all the cases, so a full list holds two rows: this one and the
  // unreadable one.
  add_script("good");
  for (const auto& c : cases) {
    // The row is made afresh for each case, so that damage from the case before cannot cause the
    // error. The first pass deletes nothing.
    raw().exec("DELETE FROM scripts WHERE id = 'bad'");
    add_script("bad");
    raw().exec("UPDATE scripts SET " + c.update + " WHERE id = 'bad'");
    auto one = db::select_script(db(), "bad");
    ASSERT_FALSE(one.has_value()) << c.update;
    EXPECT_EQ(one.error(), c.error);
    auto all = db::select_scripts(db());
    ASSERT_TRUE(all.has_value()) << c.update << ": " << all.error();
    EXPECT_EQ(all->size(), 2u) << c.update;
  }
}

// Category names compare by byte value, so "Zed" comes before "beta" because capital letters have
// lower codes than small ones. Scripts without a category come first, and within a category the
// later updated_at leads.
TEST_F(ScriptsTest, ListIsByCategoryBytesThenNewestFirst) {
  EXPECT_THAT(ids_in_list_order(), ElementsAre());
  add_script("b-old", "2026-01-01T00:00:00+00:00", "'beta'");
  add_script("b-new", "2026-02-01T00:00:00+00:00", "'beta'");
  add_script("upper", "2026-01-01T00:00:00+00:00", "'Zed'");
  add_script("none-old", "2026-01-01T00:00:00+00:00");
  add_script("none-new", "2026-03-01T00:00:00+00:00");
  EXPECT_THAT(ids_in_list_order(), ElementsAre("none-new", "none-old", "upper", "b-new", "b-old"));
}

// The first script in an empty table gets 0, and later ones get the highest position plus one.
TEST_F(ScriptsTest, NewScriptsGoAfterTheHighestPosition) {
  insert("first");
  EXPECT_EQ(get("first").sort_order, 0);
  raw().exec("UPDATE scripts SET sort_order = 7 WHERE id = 'first'");
  add_script("x");
  // The row added last holds 3 while the highest is 7. The expected 8 therefore rules out counting
  // rows, which would give 2, and following the last row, which would give 4.
  raw().exec("UPDATE scripts SET sort_order = 3 WHERE id = 'x'");
  insert("next");
  EXPECT_EQ(get("next").sort_order, 8);
}

// A script's index in the given list becomes its position, and scripts not listed keep theirs.
TEST_F(ScriptsTest, ReorderSetsListedPositionsInOneTransaction) {
  for (const char* id : {"a", "b", "c"}) insert(id);
  raw().exec("UPDATE scripts SET sort_order = 40 WHERE id = 'c'");
  ASSERT_TRUE(db::update_script_order(db(), {}).has_value());
  // The id a stands at 0 and at 2, and the later place wins, so it ends at 2 while b gets 1. The
  // unknown ghost is passed over without an error.
  ASSERT_TRUE(db::update_script_order(db(), {"a", "b", "a", "ghost"}).has_value());
  EXPECT_EQ(get("a").sort_order, 2);
  EXPECT_EQ(get("b").sort_order, 1);
  EXPECT_EQ(get("c").sort_order, 40);

  // The trigger refuses only c, the last id of the next call. Without a rollback b would be left
  // at 0 and a at 1.
  raw().exec(
      "CREATE TRIGGER refuse_c BEFORE UPDATE OF sort_order ON scripts WHEN NEW.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failed = db::update_script_order(db(), {"b", "a", "c"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "refused");
  EXPECT_EQ(get("b").sort_order, 1);  // rolled back with the rest
  EXPECT_EQ(get("a").sort_order, 2);
}

TEST_F(ScriptsTest, FavoriteToggle) {
  // The stored value is SQL text rather than a number, so that NULL can be planted as well.
  struct Case {
    std::string stored;
    bool result;
  };
  // Any non-zero value counts as set, so 5 flips to false. NULL also flips to false, not to true.
  const std::vector<Case> cases = {{"0", true}, {"1", false}, {"5", false}, {"NULL", false}};
  add_script("s");
  for (const auto& c : cases) {
    raw().exec("UPDATE scripts SET favorite = " + c.stored + " WHERE id = 's'");
    auto flipped = db::flip_script_favorite(db(), "s");
    ASSERT_TRUE(flipped.has_value()) << flipped.error();
    EXPECT_EQ(*flipped, c.result) << c.stored;
    // The column itself must hold 0 or 1 afterwards, so a stored 5 is not carried on.
    EXPECT_EQ(raw().scalar("SELECT favorite FROM scripts WHERE id = 's'"), c.result ? "1" : "0");
  }
  // An unknown id is an error here, whereas update_script_row and delete_script_row accept one
  // silently.
  auto missing = db::flip_script_favorite(db(), "ghost");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

// The names differ only in case or in a trailing space, so a loose comparison would show up in the
// counts.
TEST_F(ScriptsTest, CategoryOperationsMatchBytesAndCount) {
  add_script("a", "t0", "'Tools'");
  add_script("b", "t0", "'Tools'");
  add_script("c", "t0", "'tools'");
  add_script("d", "t0", "'Tools '");
  add_script("e", "t0");

  // Renaming a category to its own name still counts both of its scripts and stamps them with the
  // new time.
  auto renamed = db::rename_script_group(db(), "Tools", "Tools", "t1");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(*renamed, 2);
  EXPECT_EQ(get("a").updated_at, "t1");
  EXPECT_EQ(get("c").updated_at, "t0");

  EXPECT_EQ(db::rename_script_group(db(), "Tools", "Kit", "t2").value(), 2);
  EXPECT_EQ(get("b").group_name, "Kit");
  // Only c matches: a and b have moved to Kit, and d's name ends in a space. Its category becomes
  // NULL and the script stays.
  EXPECT_EQ(db::clear_script_group(db(), "tools", "t3").value(), 1);
  EXPECT_EQ(get("c").group_name, std::nullopt);
  EXPECT_EQ(get("c").updated_at, "t3");
  // This removes the scripts themselves, not just their category, so a can no longer be found.
  EXPECT_EQ(db::delete_group_scripts(db(), "Kit").value(), 2);
  EXPECT_EQ(db::select_script(db(), "a")->has_value(), false);

  // A category no script is in gives a count of 0, not an error.
  for (auto count : {db::clear_script_group(db(), "nothing", "t"),
                     db::rename_script_group(db(), "nothing", "x", "t"),
                     db::delete_group_scripts(db(), "nothing")}) {
    EXPECT_EQ(count.value(), 0);
  }
  // Both c and e now have no category, and c leads because "t3" is later than "t0". The untouched
  // d follows under "Tools ".
  EXPECT_THAT(ids_in_list_order(), ElementsAre("c", "e", "d"));
}

TEST_F(ScriptsTest, FieldUpdatesTouchOnlyTheirColumns) {
  insert("s", "Old");
  // A marker no call writes: if it is still there after the calls below, none of them touched
  // updated_at.
  raw().exec("UPDATE scripts SET updated_at = 'before' WHERE id = 's'");
  ASSERT_TRUE(db::update_script_browser_channel(db(), "s", "msedge").has_value());
  ASSERT_TRUE(db::update_script_browser_keep_open(db(), "s", true).has_value());
  // A run's start counts it and its end sets the last status, each in the
  // transaction that records the run.
  const db::ExecutionLog log{.id = "l", .script_id = "s", .started_at = "t", .status = "running"};
  // A start without a log still counts as a run, so with the next one execution_count reaches 2.
  // The finish must not add to it.
  ASSERT_TRUE(db::record_run_start(db(), {.script_id = "s"}).has_value());
  ASSERT_TRUE(db::record_run_start(db(), {.script_id = "s", .log = log}).has_value());
  // The finish names log "l", so it has to come after the start that recorded that log.
  ASSERT_TRUE(
      db::record_run_finish(
          db(), {.log_id = "l", .script_id = "s", .finished_at = "t-run", .status = "success"})
          .has_value());
  db::Script s = get("s");
  EXPECT_EQ(s.last_status, "success");
  EXPECT_EQ(s.last_executed_at, "t-run");
  EXPECT_EQ(s.browser_channel, "msedge");
  EXPECT_TRUE(s.browser_keep_open);
  EXPECT_EQ(s.execution_count, 2);
  EXPECT_EQ(s.updated_at, "before");

  // The row update replaces the whole set of editable fields. An absent group_name therefore
  // clears "Old" instead of leaving it, while created_at and the run count stay.
  db::ScriptRowUpdate update{.id = "s",
                             .name = "New",
                             .description = "",
                             .code = "pass",
                             .group_name = std::nullopt,
                             .updated_at = "after"};
  ASSERT_TRUE(db::update_script_row(db(), update).has_value());
  s = get("s");
  EXPECT_EQ(s.name, "New");
  EXPECT_EQ(s.group_name, std::nullopt);
  EXPECT_EQ(s.updated_at, "after");
  EXPECT_EQ(s.created_at, "2026-03-01T10:00:00.000000000+00:00");
  EXPECT_EQ(s.execution_count, 2);

  update.name = "Imported";
  update.group_name = "Net";
  // The import variant takes a connection instead of the DbState, so the caller has to borrow one
  // through with_connection.
  ASSERT_TRUE(db().with_connection([&](db::Connection& conn) {
                    return db::update_imported_script_row(conn, update);
                  })
                  .has_value());
  EXPECT_EQ(get("s").group_name, "Net");

  update.id = "ghost";  // no row: no error
  EXPECT_TRUE(db::update_script_row(db(), update).has_value());
  EXPECT_TRUE(db::delete_script_row(db(), "ghost").has_value());
}

TEST_F(ScriptsTest, DeletingAScriptCascades) {
  add_script("s");
  add_script("other");
  // Rows go in with the referenced ones first, so the script works with foreign keys enforced. The
  // last log belongs to the other script but was started under schedule sc, which is deleted along
  // with s.
  raw().exec(R"sql(
    INSERT INTO input_fields (id, script_id, name, label, field_type) VALUES ('f', 's', 'n', 'l', 'text');
    INSERT INTO execution_logs (id, script_id, started_at, status, schedule_id) VALUES ('log-s', 's', 't', 'ok', NULL);
    INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b', 'B', 't', 't');
    INSERT INTO batch_items (id, batch_id, script_id) VALUES ('bi', 'b', 's');
    INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) VALUES ('sc', 'S', 's', 'startup', 't', 't');
    INSERT INTO schedule_runs (id, schedule_id, started_at, status, execution_log_id) VALUES ('r', 'sc', 't', 'ok', 'log-s');
    INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, updated_at) VALUES ('p', 'sc', 's', 't', 't');
    INSERT INTO execution_logs (id, script_id, started_at, status, schedule_id) VALUES ('log-o', 'other', 't', 'ok', 'sc');
  )sql");
  ASSERT_TRUE(db::delete_script_row(db(), "s").has_value());
  // Runs and prompts of the schedule must go too, though the schedule_runs row names no script and
  // is reached only through sc and log-s.
  for (const char* table :
       {"input_fields", "batch_items", "schedules", "schedule_runs", "pending_prompts"}) {
    EXPECT_EQ(raw().scalar(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  // A log follows its own script: log-s is gone, while log-o stays and keeps the id of a schedule
  // that no longer exists.
  EXPECT_EQ(raw().query("SELECT id, schedule_id FROM execution_logs"), (Rows{{"log-o", "sc"}}));
  // The batch loses its item but is itself kept, even when empty.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM batches"), "1");
}

}  // namespace
}  // namespace dovex::testing
