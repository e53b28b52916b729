#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/db_fixture.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// "name type notnull default pk" for each column, in table order.
std::vector<std::string> describe_columns(RawSqlite& raw, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row :
       raw.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                 "')")) {
    // Only the default can be NULL here, and it is written as "-". A text default keeps its SQL
    // quotes, so timing reads "timing TEXT 0 'preset' 0". A text primary key shows notnull 0,
    // because SQLite does not imply NOT NULL for it.
    out.push_back(*row[0] + " " + *row[1] + " " + *row[2] + " " + row[3].value_or("-") + " " +
                  *row[4]);
  }
  return out;
}

// The name is pasted into SQL, and the columns use the format of describe_columns().
struct ExpectedTable {
  std::string name;
  std::vector<std::string> columns;
};

// The layout that a new file must have, with the columns in table order. A column added to the
// schema must be added here at the same place. The upgrade test takes only the names from it, and
// snapshot() reads the rows of each table listed.
const std::vector<ExpectedTable> kCurrentSchema = {
    {"scripts",
     {"id TEXT 0 - 1", "name TEXT 1 - 0", "description TEXT 0 '' 0", "code TEXT 1 - 0",
      "group_name TEXT 0 - 0", "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
      "favorite INTEGER 0 0 0", "execution_count INTEGER 0 0 0", "last_status TEXT 0 - 0",
      "last_executed_at TEXT 0 - 0", "origin_id TEXT 0 - 0", "sort_order INTEGER 1 0 0",
      "script_type TEXT 0 'standard' 0", "browser_channel TEXT 0 'chrome' 0",
      "browser_keep_open INTEGER 1 0 0"}},
    {"input_fields",
     {"id TEXT 0 - 1", "script_id TEXT 1 - 0", "name TEXT 1 - 0", "label TEXT 1 - 0",
      "field_type TEXT 1 - 0", "required INTEGER 0 0 0", "options TEXT 0 - 0",
      "sort_order INTEGER 0 0 0", "timing TEXT 0 'preset' 0", "multiple INTEGER 0 0 0",
      "last_value TEXT 0 - 0", "extensions TEXT 0 - 0", "min_val REAL 0 - 0", "max_val REAL 0 - 0",
      "integer_only INTEGER 0 0 0", "pattern TEXT 0 - 0", "default_value TEXT 0 - 0",
      "allow_empty INTEGER 1 0 0"}},
    {"execution_logs",
     {"id TEXT 0 - 1", "script_id TEXT 1 - 0", "started_at TEXT 1 - 0", "finished_at TEXT 0 - 0",
      "status TEXT 1 - 0", "input_json TEXT 0 - 0", "stdout TEXT 0 - 0", "stderr TEXT 0 - 0",
      "file_changes TEXT 0 - 0", "schedule_id TEXT 0 - 0"}},
    {"settings", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
    {"batches",
     {"id TEXT 0 - 1", "name TEXT 1 - 0", "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
      "mode TEXT 0 'sequential' 0", "group_name TEXT 0 - 0", "execution_count INTEGER 1 0 0"}},
    {"batch_items",
     {"id TEXT 0 - 1", "batch_id TEXT 1 - 0", "script_id TEXT 1 - 0", "sort_order INTEGER 0 0 0"}},
    {"schedules",
     {"id TEXT 0 - 1", "name TEXT 1 - 0", "script_id TEXT 0 - 0", "batch_id TEXT 0 - 0",
      "trigger_type TEXT 1 - 0", "cron_expr TEXT 0 - 0", "interval_seconds INTEGER 0 - 0",
      "enabled INTEGER 1 1 0", "run_once_per_day INTEGER 1 0 0", "catch_up INTEGER 1 0 0",
      "startup_delay_sec INTEGER 1 10 0", "last_run_at TEXT 0 - 0", "last_status TEXT 0 - 0",
      "next_run_at TEXT 0 - 0", "run_count INTEGER 1 0 0", "created_at TEXT 1 - 0",
      "updated_at TEXT 1 - 0", "runtime_prompt_mode TEXT 1 'queue' 0"}},
    {"schedule_runs",
     {"id TEXT 0 - 1", "schedule_id TEXT 1 - 0", "started_at TEXT 1 - 0", "finished_at TEXT 0 - 0",
      "status TEXT 1 - 0", "error_message TEXT 0 - 0", "execution_log_id TEXT 0 - 0"}},
    {"pending_prompts",
     {"id TEXT 0 - 1", "schedule_id TEXT 1 - 0", "script_id TEXT 1 - 0", "triggered_at TEXT 1 - 0",
      "status TEXT 1 'pending' 0", "updated_at TEXT 1 - 0"}},
};

// Everything a migration could change: the schema text and all stored rows.
std::string snapshot(RawSqlite& raw) {
  std::string out;
  for (const auto& row : raw.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
    out += row[0].value_or("") + "|" + row[1].value_or("") + "|" + row[2].value_or("") + "\n";
  }
  for (const auto& table : kCurrentSchema) {
    for (const auto& row : raw.query("SELECT * FROM " + table.name + " ORDER BY rowid")) {
      // NULL gets a mark of its own, so a change from NULL to an empty text shows up as a
      // difference.
      for (const auto& cell : row) out += cell.value_or("<null>") + "|";
      out += "\n";
    }
  }
  return out;
}

class NewDatabase : public DbTest {};

TEST_F(NewDatabase, HasTheCurrentTablesAndIndexes) {
  for (const auto& table : kCurrentSchema) {
    // The order counts for a new file, unlike for an upgraded one, where added columns come last.
    EXPECT_THAT(describe_columns(raw(), table.name), ElementsAreArray(table.columns)) << table.name;
  }
  // The loop above sees only the tables it knows; this count catches one that is missing from
  // kCurrentSchema.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "9");

  // Indexes that SQLite makes by itself for primary keys have no SQL text and are left out. The
  // sorting matters, because the checks below pick indexes by position.
  auto indexes = raw().query(
      "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
      "ORDER BY name");
  // This must stop the test on a mismatch, since the checks below read up to position 7.
  ASSERT_EQ(indexes.size(), 8u);
  std::vector<std::string> names;
  for (const auto& row : indexes) names.push_back(*row[0] + " on " + *row[1]);
  EXPECT_THAT(names, ElementsAre("idx_execution_logs_running on execution_logs",
                                 "idx_execution_logs_script_started on execution_logs",
                                 "idx_input_fields_script on input_fields",
                                 "idx_pending_prompts_pending_unique on pending_prompts",
                                 "idx_pending_prompts_status on pending_prompts",
                                 "idx_schedule_runs_schedule_started on schedule_runs",
                                 "idx_schedules_enabled_trigger on schedules",
                                 "idx_schedules_next_run_at on schedules"));
  // Positions follow the sorted names above: 0 is the running logs index, 3 the unique pending
  // prompt index and 7 the next run index. A new index whose name sorts earlier shifts them.
  EXPECT_THAT(*indexes[0][2], HasSubstr("WHERE status = 'running'"));
  EXPECT_THAT(*indexes[3][2], HasSubstr("UNIQUE INDEX"));
  EXPECT_THAT(*indexes[3][2], HasSubstr("WHERE status = 'pending'"));
  EXPECT_THAT(*indexes[7][2], HasSubstr("WHERE enabled = 1 AND next_run_at IS NOT NULL"));

  // The journal mode is stored in the file itself, so this separate connection sees what init_db
  // chose.
  EXPECT_EQ(raw().scalar("PRAGMA journal_mode"), "wal");
  // A new file has no old paths to correct, and the flag is set from the start, so later openings
  // leave stored paths alone.
  EXPECT_EQ(raw().scalar("SELECT value FROM settings WHERE key = 'path_normalized'"), "1");
}

TEST_F(NewDatabase, OpeningAgainChangesNothing) {
  add_script("s1");
  // The path ends in "/.", which resolving it would remove. The snapshot below would therefore
  // differ if the path normalisation ran a second time.
  raw().exec(
      "INSERT INTO input_fields (id, script_id, name, label, field_type, last_value) "
      "VALUES ('f1', 's1', 'in', 'In', 'file', '" +
      dir_.path().string() + "/.')");
  std::string before = snapshot(raw());
  auto again = db::init_db(file());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(snapshot(raw()), before);
}

TEST_F(NewDatabase, ScheduleChecksRefuseIncompleteRows) {
  add_script("s1");
  // Both targets exist, so a refused row cannot be blamed on a missing script or batch.
  raw().exec("INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b1', 'B', 't', 't')");
  struct Case {
    std::string target;   // "script_id, batch_id" values
    std::string trigger;  // "trigger_type, cron_expr, interval_seconds" values
    bool accepted;
  };
  // Between them the rows show that a schedule needs exactly one of script and batch, that cron
  // needs an expression and that interval needs a number above 0. The last row has both an
  // expression and an interval, so only the unknown trigger name can be the reason for its
  // refusal.
  const std::vector<Case> cases = {
      {"'s1', NULL", "'startup', NULL, NULL", true},
      {"NULL, 'b1'", "'cron', '0 * * * *', NULL", true},
      {"'s1', NULL", "'interval', NULL, 60", true},
      {"'s1', 'b1'", "'startup', NULL, NULL", false},
      {"NULL, NULL", "'startup', NULL, NULL", false},
      {"'s1', NULL", "'interval', NULL, 0", false},
      {"'s1', NULL", "'interval', NULL, NULL", false},
      {"'s1', NULL", "'cron', NULL, NULL", false},
      {"'s1', NULL", "'hourly', '0 * * * *', 60", false},
  };
  // Gives each row its own id (x0, x1 and so on), so that no insert fails on the primary key
  // instead of the check.
  int n = 0;
  for (const auto& c : cases) {
    std::string error = raw().try_exec(
        "INSERT INTO schedules (id, name, script_id, batch_id, trigger_type, cron_expr, "
        "interval_seconds, created_at, updated_at) VALUES ('x" +
        std::to_string(n++) + "', 'n', " + c.target + ", " + c.trigger + ", 't', 't')");
    // An empty text from try_exec means that the statement went through.
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.target << " / " << c.trigger;
    } else {
      EXPECT_THAT(error, HasSubstr("CHECK constraint failed")) << c.target << " / " << c.trigger;
    }
  }
}

TEST_F(NewDatabase, OnlyOnePendingPromptPerSchedule) {
  add_script("s1");
  add_schedule("sc1", "s1");
  auto insert = [&](const std::string& id, const std::string& status) {
    return raw().try_exec(
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES ('" +
        id + "', 'sc1', 's1', 't', '" + status + "', 't')");
  };
  // The unique index covers only rows whose status is 'pending'. So p2 clashes with p1, while p3
  // to p5 are accepted for the same schedule although p1 is still pending, and two completed
  // prompts may stand side by side.
  EXPECT_EQ(insert("p1", "pending"), "");
  EXPECT_THAT(insert("p2", "pending"), HasSubstr("UNIQUE constraint failed"));
  EXPECT_EQ(insert("p3", "opened"), "");
  EXPECT_EQ(insert("p4", "completed"), "");
  EXPECT_EQ(insert("p5", "completed"), "");
}

// A file whose recorded layout is the current one is not checked step by
// step again (a missing index stays missing); one without the record is.
TEST_F(NewDatabase, OnlyAFileWithoutTheCurrentLayoutIsCheckedAgain) {
  const Cell current = raw().scalar("PRAGMA user_version");
  // SQLite gives a new file the number 0, so any other value shows that init_db recorded its
  // layout.
  EXPECT_NE(current, "0");
  const std::string index_count =
      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_input_fields_script'";
  // The missing index serves as a probe: it comes back only if the steps are really gone through.
  raw().exec("DROP INDEX idx_input_fields_script");
  ASSERT_TRUE(db::init_db(file()).has_value());
  EXPECT_EQ(raw().scalar(index_count), "0");

  // 0 is what a file has when no layout was ever recorded, so the next opening goes through all
  // steps and must record the current number again.
  raw().exec("PRAGMA user_version = 0");
  ASSERT_TRUE(db::init_db(file()).has_value());
  EXPECT_EQ(raw().scalar(index_count), "1");
  EXPECT_EQ(raw().scalar("PRAGMA user_version"), current);
}

// ---- older files ----

class OlderDatabase : public ::testing::Test {
 protected:
  // Nothing is opened by the fixture itself, so a test can write an old layout to this path before
  // init_db sees it.
  std::filesystem::path file() const { return dir_ / "dovex.db"; }
  TempDir dir_;
};

// The first released layout: no categories, no run summary, fields without timing.
constexpr const char* kFirstLayout = R"sql(
CREATE TABLE scripts (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT DEFAULT '',
  code TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE input_fields (id TEXT PRIMARY KEY,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE, name TEXT NOT NULL,
  label TEXT NOT NULL, field_type TEXT NOT NULL, required INTEGER DEFAULT 0, options TEXT,
  sort_order INTEGER DEFAULT 0);
CREATE TABLE execution_logs (id TEXT PRIMARY KEY,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE, started_at TEXT NOT NULL,
  finished_at TEXT, status TEXT NOT NULL, input_json TEXT, stdout TEXT, stderr TEXT);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE batches (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE batch_items (id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE, sort_order INTEGER DEFAULT 0);
INSERT INTO scripts VALUES ('b', 'B', '', 'x', 't', '2026-01-01T00:00:00+00:00');
INSERT INTO scripts VALUES ('a', 'A', '', 'x', 't', '2026-01-01T00:00:00+00:00');
INSERT INTO scripts VALUES ('c', 'C', '', 'x', 't', '2026-02-01T00:00:00+00:00');
INSERT INTO batches VALUES ('b1', 'Batch', 't', 't');
)sql";

TEST_F(OlderDatabase, GetsEveryColumnAndTheBackFills) {
  {
    // The inner block closes this connection before init_db opens the file.
    RawSqlite raw(file());
    raw.exec(kFirstLayout);
  }
  auto opened = db::init_db(file());
  ASSERT_TRUE(opened.has_value()) << opened.error();

  RawSqlite raw(file());
  // Added columns come last; statements name their columns, so only the set matters.
  for (const auto& table : kCurrentSchema) {
    std::vector<std::string> expected;
    // Keeps the part before the first space, so "timing TEXT 0 'preset' 0" gives "timing". Types
    // and defaults are not compared here.
    for (const auto& col : table.columns) expected.push_back(col.substr(0, col.find(' ')));
    EXPECT_THAT(raw.column_names(table.name), UnorderedElementsAreArray(expected)) << table.name;
  }
  // Each script is its own origin; the newest is first in the custom order and
  // equal times follow the ids.
  EXPECT_EQ(raw.query("SELECT id, origin_id, sort_order FROM scripts ORDER BY sort_order"),
            (Rows{{"c", "c", "0"}, {"a", "a", "1"}, {"b", "b", "2"}}));
  // Batch b1 was stored before these two columns existed, so the values come from the defaults of
  // the added columns.
  EXPECT_EQ(raw.query("SELECT mode, execution_count FROM batches"), (Rows{{"sequential", "0"}}));
  // The history queries are answered from their indexes, not by reading whole tables.
  const std::vector<std::pair<std::string, std::string>> plans = {
      {"SELECT id FROM execution_logs WHERE script_id = 'a' ORDER BY started_at DESC LIMIT 5",
       "idx_execution_logs_script_started"},
      {"SELECT script_id FROM execution_logs WHERE status = 'running'",
       "idx_execution_logs_running"},
      {"SELECT id FROM input_fields WHERE script_id = 'a'", "idx_input_fields_script"},
  };
  for (const auto& [query, index] : plans) {
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable step, which names the index in use. The
    // steps are joined because a plan can have several rows.
    for (const auto& row : raw.query("EXPLAIN QUERY PLAN " + query)) plan += row[3].value_or("");
    EXPECT_THAT(plan, HasSubstr(index)) << query;
  }
}

TEST_F(OlderDatabase, OnlyTheFirstColumnOfAGroupIsProbed) {
  {
    RawSqlite raw(file());
    raw.exec(kFirstLayout);
    // The file has timing and last_value but not multiple. Finding timing is enough for the
    // migration to take the whole group as present, so multiple is still missing afterwards. A new
    // column therefore needs a probe of its own and cannot simply join a group that existing files
    // already have.
    raw.exec("ALTER TABLE input_fields ADD COLUMN timing TEXT DEFAULT 'preset'");
    raw.exec("ALTER TABLE input_fields ADD COLUMN last_value TEXT");
    // origin_id exists already: its NULLs are left for the readers.
    raw.exec("ALTER TABLE scripts ADD COLUMN origin_id TEXT");
  }
  auto opened = db::init_db(file());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  RawSqlite raw(file());
  auto columns = raw.column_names("input_fields");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "multiple"), 0);
  // All three scripts of the first layout keep their NULL: origins are filled in only when the
  // migration adds the column itself.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM scripts WHERE origin_id IS NULL"), "3");
}

// ---- the one-time path normalisation ----

class PathNormalisation : public OlderDatabase {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "real.txt") << "x";
    // The link gives one file two paths, so a stored value shows whether it was resolved.
    std::filesystem::create_symlink(dir_ / "real.txt", dir_ / "link.txt");
    link_ = (dir_ / "link.txt").string();
    // The whole path is resolved, not just the last part, because the temporary folder may itself
    // lie behind a link.
    real_ = std::filesystem::canonical(dir_ / "real.txt").string();
    // Create the current schema, then put the values in place by hand.
    auto opened = db::init_db(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    RawSqlite raw(file());
    raw.exec(
        "INSERT INTO scripts (id, name, code, created_at, updated_at) VALUES "
        "('s', 'S', 'x', 't', 't')");
    // The four fields cover the different outcomes: file1 has a plain path and a JSON list holding
    // a path, dir1 has NULL and an empty text, enc has a value with the ENC: prefix, and text1
    // holds the same path in a field that is not a path field.
    add_field(raw, "file1", "file", "'" + link_ + "'", "'[\"" + link_ + "\"]'");
    add_field(raw, "dir1", "directory", "NULL", "''");
    add_field(raw, "enc", "file", "'ENC:AAAA'", "NULL");
    add_field(raw, "text1", "text", "'" + link_ + "'", "NULL");
    // A file from before its layout was recorded: every step is checked again.
    raw.exec("PRAGMA user_version = 0");
  }

  // The two values are pasted in as SQL expressions, so callers bring their own quotes and can
  // also pass NULL, a blob such as x'2a' or a CAST. The id and type are quoted here.
  static void add_field(RawSqlite& raw, const std::string& id, const std::string& type,
                        const std::string& last_sql, const std::string& default_sql) {
    raw.exec(
        "INSERT INTO input_fields (id, script_id, name, label, field_type, last_value, "
        "default_value) VALUES ('" +
        id + "', 's', '" + id + "', 'L', '" + type + "', " + last_sql + ", " + default_sql + ")");
  }

  Rows values(RawSqlite& raw) {
    return raw.query("SELECT id, last_value, default_value FROM input_fields ORDER BY id");
  }

  // The path as it is stored before normalisation, and the one expected after it.
  std::string link_;
  std::string real_;
};

TEST_F(PathNormalisation, RunsUnlessTheFlagIsExactlyTheTextOne) {
  struct Case {
    std::string flag_sql;  // the stored flag, or "" for no row
    bool runs;
  };
  // The near misses show that the flag is compared whole and by type: '1 ' has a space behind it,
  // '10' only starts with 1, and x'31' stays a blob even in a TEXT column.
  const std::vector<Case> cases = {
      {"", true},     {"'0'", true},   {"'1 '", true},
      {"'10'", true}, {"x'31'", true},  // the bytes of "1", but not text
      {"'1'", false},
  };
  for (const auto& c : cases) {
    {
      RawSqlite raw(file());
      // The key is unique, so the row from the previous pass has to go before another flag is
      // stored. With an empty flag_sql no row is left at all.
      raw.exec("DELETE FROM settings WHERE key = 'path_normalized'");
      if (!c.flag_sql.empty()) {
        raw.exec("INSERT INTO settings (key, value) VALUES ('path_normalized', " + c.flag_sql +
                 ")");
      }
      // All cases share one file, so the link must be put back after a pass that resolved it, and
      // the layout number set to 0 again, or init_db would not look at the flag.
      raw.exec("UPDATE input_fields SET last_value = '" + link_ + "' WHERE id = 'file1'");
      raw.exec("PRAGMA user_version = 0");
    }
    auto opened = db::init_db(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    RawSqlite raw(file());
    EXPECT_EQ(raw.scalar("SELECT last_value FROM input_fields WHERE id = 'file1'"),
              c.runs ? real_ : link_)
        << "flag " << c.flag_sql;
    // Whatever was stored before, even the blob, is replaced by the text '1', so the next opening
    // finds the exact flag.
    EXPECT_EQ(raw.type_of("SELECT value FROM settings WHERE key = 'path_normalized'"), "text");
    EXPECT_EQ(raw.scalar("SELECT value FROM settings WHERE key = 'path_normalized'"), "1");
  }
}

TEST_F(PathNormalisation, NormalisesOnlyPathFieldsAndKeepsNullEmptyAndEncrypted) {
  {
    RawSqlite raw(file());
    // The init_db call in SetUp has already set the flag, and with it the normalisation would be
    // skipped.
    raw.exec("DELETE FROM settings WHERE key = 'path_normalized'");
  }
  auto opened = db::init_db(file());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  RawSqlite raw(file());
  // Only file1 changes, in both columns, and the path inside its JSON list is resolved while the
  // list form is kept. The text field keeps the link, and NULL and the empty text are not turned
  // into each other.
  EXPECT_EQ(values(raw), (Rows{{"dir1", std::nullopt, ""},
                               {"enc", "ENC:AAAA", std::nullopt},
                               {"file1", real_, "[\"" + real_ + "\"]"},
                               {"text1", link_, std::nullopt}}));
}

// One value that cannot be read must not stop the program's start: its row is
// left as it is and the others are normalised.
TEST_F(PathNormalisation, RowsThatCannotBeReadAreLeftAsTheyAre) {
  struct Case {
    std::string name;
    std::string last_sql;
    std::string default_sql;
  };
  // Each row pairs one unreadable value with a link that could be resolved. That the link stays
  // too shows that a row is skipped as a whole and not column by column.
  const std::vector<Case> cases = {
      {"last value not text", "x'2a'", "'" + link_ + "'"},
      {"default value not text", "'" + link_ + "'", "x'00ff'"},
      {"last value not UTF-8", "CAST(x'2fff' AS TEXT)", "'" + link_ + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case works on a copy, so its odd row does not reach the next one. Copying the main file
    // alone is enough once its connections are closed, because SQLite then moves the write-ahead
    // log into it.
    std::filesystem::copy_file(file(), dir / "dovex.db");
    Rows odd_before;
    {
      RawSqlite raw(dir / "dovex.db");
      raw.exec("DELETE FROM settings WHERE key = 'path_normalized'");
      add_field(raw, "odd", "file", c.last_sql, c.default_sql);
      // The types are read along with the values, so a blob rewritten as text with the same bytes
      // would still be noticed.
      odd_before = raw.query(
          "SELECT last_value, typeof(last_value), default_value, typeof(default_value) "
          "FROM input_fields WHERE id = 'odd'");
    }
    auto opened = db::init_db(dir / "dovex.db");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    RawSqlite raw(dir / "dovex.db");
    EXPECT_EQ(raw.query("SELECT last_value, typeof(last_value), default_value, "
                        "typeof(default_value) FROM input_fields WHERE id = 'odd'"),
              odd_before);
    // The readable neighbour is normalised in the same run.
    EXPECT_EQ(raw.scalar("SELECT last_value FROM input_fields WHERE id = 'file1'"), real_);
    // The flag is set despite the skipped row, so the row is not tried again at the next start.
    EXPECT_EQ(raw.scalar("SELECT value FROM settings WHERE key = 'path_normalized'"), "1");
  }
}

TEST_F(PathNormalisation, AFailureLeavesEverythingAsItWas) {
  struct Case {
    std::string name;
    std::string sabotage;
    std::string error;
  };
  // The trigger makes every UPDATE on input_fields fail, which stops the migration at the path
  // normalisation. The message given to RAISE is expected back as the whole error.
  const std::vector<Case> cases = {
      {"update refused",
       "CREATE TRIGGER refuse BEFORE UPDATE ON input_fields BEGIN SELECT RAISE(ABORT, 'no "
       "updates'); END;",
       "no updates"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::copy_file(file(), dir / "dovex.db");
    {
      RawSqlite raw(dir / "dovex.db");
      raw.exec("DELETE FROM settings WHERE key = 'path_normalized'");
      // A column that the migration would add, to see that it is rolled back too.
      raw.exec("ALTER TABLE schedules RENAME COLUMN runtime_prompt_mode TO old_mode");
      raw.exec(c.sabotage);
    }
    std::string before;
    {
      RawSqlite raw(dir / "dovex.db");
      // Taken after the sabotage, so the trigger and the renamed column belong to the state that
      // must come back.
      before = snapshot(raw);
    }
    auto opened = db::init_db(dir / "dovex.db");
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
    RawSqlite raw(dir / "dovex.db");
    // If the steps did not share one transaction, the newly added runtime_prompt_mode column would
    // show up in the schema text here.
    EXPECT_EQ(snapshot(raw), before) << c.name;
    // Without the flag the normalisation is tried again at the next opening.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM settings WHERE key = 'path_normalized'"), "0");
  }
}

// ---- firings that waited for input, once counted when they fired ----

// A file of a program that counted a firing that waited for the user's input
// as a run when it fired: such firings that never ran leave the count once,
// and a last run that was one of them gives way to the newest run that
// started. Opened again by a program of that layout, it loses nothing more.
TEST_F(OlderDatabase, FiringsThatNeverRanLeaveTheCountOnce) {
  {
    // The first opening only creates the tables. The rows below, the removed flag and the layout
    // number 1 then make the file look as the older program left it.
    auto opened = db::init_db(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    RawSqlite raw(file());
    raw.exec(R"sql(
INSERT INTO scripts (id, name, code, created_at, updated_at) VALUES ('s', 'S', 'x', 't', 't');
INSERT INTO schedules (id, name, script_id, trigger_type, last_run_at, last_status, run_count,
  created_at, updated_at) VALUES
  ('waits after a run', 'A', 's', 'startup', 'T3', 'success', 2, 't', 't'),
  ('only waits', 'B', 's', 'startup', 'T1', NULL, 1, 't', 't'),
  ('dismissed, then ran', 'C', 's', 'startup', 'T2', 'failure', 2, 't', 't'),
  ('answered', 'D', 's', 'startup', 'T1', 'success', 1, 't', 't'),
  ('a count the runs never made', 'E', 's', 'startup', 'T1', NULL, 0, 't', 't');
INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES
  ('a1', 'waits after a run', 'T1', 'success'),
  ('a2', 'waits after a run', 'T2', 'skipped_busy'),
  ('a3', 'waits after a run', 'T3', 'prompt_pending'),
  ('b1', 'only waits', 'T1', 'prompt_pending'),
  ('c1', 'dismissed, then ran', 'T1', 'prompt_pending'),
  ('c2', 'dismissed, then ran', 'T2', 'failure'),
  ('d1', 'answered', 'T1', 'success'),
  ('e1', 'a count the runs never made', 'T1', 'prompt_pending');
INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, updated_at) VALUES
  ('pa', 'waits after a run', 's', 'T3', 'pending', 'T3'),
  ('pb', 'only waits', 's', 'T1', 'opened', 'T1'),
  ('pc', 'dismissed, then ran', 's', 'T1', 'cancelled', 'T1'),
  ('pd', 'answered', 's', 'T1', 'completed', 'T1');
DELETE FROM settings WHERE key = 'schedule_waits_uncounted';
PRAGMA user_version = 1;
)sql");
  }
  const std::string counts =
      "SELECT id, last_run_at, last_status, run_count FROM schedules ORDER BY id";
  // Each prompt_pending run takes one off the count: 'waits after a run' goes from 2 to 1, and its
  // last run falls back from T3 to T1 because the skipped run at T2 never started. 'dismissed,
  // then ran' also goes from 2 to 1 but keeps T2, which was a real run. 'only waits' has no run
  // left, so its last run becomes NULL. A count that is already 0 stays 0 and does not go below
  // it.
  const Rows expected{{"a count the runs never made", std::nullopt, std::nullopt, "0"},
                      {"answered", "T1", "success", "1"},
                      {"dismissed, then ran", "T2", "failure", "1"},
                      {"only waits", std::nullopt, std::nullopt, "0"},
                      {"waits after a run", "T1", "success", "1"}};
  // The second pass finds layout number 1 again but also the flag set by the first. Without that
  // flag 'waits after a run' would lose another one and end at 0.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    auto opened = db::init_db(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    RawSqlite raw(file());
    EXPECT_EQ(raw.query(counts), expected);
    EXPECT_EQ(raw.scalar("SELECT value FROM settings WHERE key = 'schedule_waits_uncounted'"), "1");
    // Only the summary in schedules is corrected; all eight rows of the run history stay.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM schedule_runs"), "8");
    raw.exec("PRAGMA user_version = 1");
  }
}

// ---- opening ----

TEST(InitDb, ReportsPathsItCannotOpen) {
  TempDir dir;
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string error;
  };
  // The length 11 is given because a plain literal would end at the NUL. "/tmp/a" has six
  // characters, so the NUL is at position 6, counted from 0. The first case shows that init_db
  // does not create missing folders.
  const std::vector<Case> cases = {
      {"missing folder", dir / "missing" / "dovex.db", "unable to open database file"},
      {"NUL in the path", std::string("/tmp/a\0b.db", 11),
       "nul byte found in provided data at position: 6"},
      {"not UTF-8", dir.path().string() + "/\xff.db",
       "Invalid path: " + dir.path().string() + "/\xff.db"},
  };
  for (const auto& c : cases) {
    auto opened = db::init_db(c.path);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  // The file needs some content, because SQLite takes an empty file for a new database.
  std::ofstream(dir / "junk.db") << std::string(4096, 'x');
  auto junk = db::init_db(dir / "junk.db");
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error(), "file is not a database");
}

TEST(InitDb, AFileLockedByAnotherWriterFailsTheOpening) {
  TempDir dir;
  ASSERT_TRUE(db::init_db(dir / "dovex.db").has_value());
  RawSqlite other(dir / "dovex.db");
  // A file from before its layout was recorded, without the flag: the
  // migration has something to write.
  other.exec("DELETE FROM settings WHERE key = 'path_normalized'");
  other.exec("PRAGMA user_version = 0");
  // With the write-ahead log this keeps out other writers but not readers, so the opening fails
  // over the write it needs to make.
  other.exec("BEGIN EXCLUSIVE");
  auto opened = db::init_db(dir / "dovex.db");
  // The lock is released before the checks, so it is gone even when one of them ends the test.
  other.exec("ROLLBACK");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "database is locked");
}

// A writer that finishes within the busy time-out is waited for, also when the
// migration has something to write after its first reads.
TEST(InitDb, AWriterThatFinishesSoonIsWaitedFor) {
  TempDir dir;
  ASSERT_TRUE(db::init_db(dir / "dovex.db").has_value());
  RawSqlite other(dir / "dovex.db");
  // Together with the layout number 0 this makes the migration write, so it really has to get past
  // the other writer.
  other.exec("DELETE FROM settings WHERE key = 'path_normalized'");
  other.exec("PRAGMA user_version = 0");
  {
    // The 300 ms must stay well below the busy time-out of init_db. The thread is joined at the
    // end of the block, so the lock has been released when the flag is read.
    std::jthread writer = other.hold_write_lock(std::chrono::milliseconds(300));
    auto opened = db::init_db(dir / "dovex.db");
    ASSERT_TRUE(opened.has_value()) << opened.error();
  }
  // Shows that the migration did write after waiting and did not skip its work.
  EXPECT_EQ(other.scalar("SELECT value FROM settings WHERE key = 'path_normalized'"), "1");
}

// Programs started together on a new data folder (a login's autostart, a
// launch file opened twice) each open the same new library: none fails
// because another one is turning on the write-ahead log at that moment.
TEST(InitDb, ProgramsThatOpenANewLibraryAtOnceAllOpenIt) {
  TempDir dir;
  int failed = 0;
  std::string error;
  // The clash depends on timing and may not show in a single try, hence the many rounds. Each uses
  // a new path, because the log is turned on only once per file.
  for (int round = 0; round < 50; ++round) {
    const std::filesystem::path path = dir / ("dovex-" + std::to_string(round) + ".db");
    // One slot for each thread, created up front: the vector does not grow while the threads hold
    // references into it, and no two threads write the same slot, so no lock is needed.
    std::vector<std::optional<std::string>> errors(3);
    {
      // Leaving this block joins the threads, so all answers are complete before they are read
      // below.
      std::vector<std::jthread> programs;
      for (auto& answer : errors) {
        programs.emplace_back([&path, &answer] {
          auto opened = db::init_db(path);
          if (!opened) answer = opened.error();
        });
      }
    }
    for (const auto& answer : errors) {
      if (!answer) continue;
      ++failed;
      // Only the last error is kept, as a sample to print beside the number of failures.
      error = *answer;
    }
  }
  EXPECT_EQ(failed, 0) << error;
}

}  // namespace
}  // namespace dovex::testing
