#include "db/execution_logs.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.hpp"

namespace dovex::testing {
namespace {

class ExecutionLogsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    add_script("s");
    add_script("other");
  }

  static std::string at(int minute) {
    return fmt::format("2026-05-01T{:02}:{:02}:00.000000000+00:00", minute / 60, minute % 60);
  }

  db::ExecutionLog running(const std::string& id, const std::string& script, int minute) {
    return {.id = id, .script_id = script, .started_at = at(minute), .status = "running"};
  }

  void insert(const db::ExecutionLog& log) {
    auto done = db::insert_execution_log(db(), log);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // Finishes a log as a success with nothing written.
  Status finish(const std::string& id, const std::string& script, const std::string& at) {
    return db::record_run_finish(
        db(), {.log_id = id, .script_id = script, .finished_at = at, .status = "success"});
  }

  std::string count(const std::string& script) {
    return raw()
        .scalar("SELECT COUNT(*) FROM execution_logs WHERE script_id = '" + script + "'")
        .value_or("?");
  }
};

TEST_F(ExecutionLogsTest, KeepsTheNewestFiftyPerScript) {
  insert(running("o1", "other", 0));
  for (int i = 1; i <= 51; ++i) insert(running(fmt::format("l{}", i), "s", i));
  EXPECT_EQ(count("s"), "50");
  EXPECT_EQ(count("other"), "1");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM execution_logs WHERE id = 'l1'"), "0");

  auto listed = db::select_execution_logs(db(), "s");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ(listed->front().id, "l51");
  EXPECT_EQ(listed->back().id, "l2");
}

TEST_F(ExecutionLogsTest, TheNewLogSurvivesItsOwnPruning) {
  for (int i = 100; i < 150; ++i) insert(running(fmt::format("l{}", i), "s", i));
  // A run whose start lies before all fifty kept logs (a clock set back, say).
  insert(running("late", "s", 10));
  EXPECT_EQ(count("s"), "50");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM execution_logs WHERE id = 'late'"), "1");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM execution_logs WHERE id = 'l100'"), "0");

  auto finished = db::record_run_finish(db(), {.log_id = "late",
                                               .script_id = "s",
                                               .finished_at = at(11),
                                               .status = "success",
                                               .stdout_text = "out"});
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(
      raw().query(
          "SELECT status, stdout, stderr, file_changes FROM execution_logs WHERE id = 'late'"),
      (Rows{{"success", "out", "", std::nullopt}}));
}

TEST_F(ExecutionLogsTest, InsertAndPruneStandOrFallTogether) {
  for (int i = 0; i < 50; ++i) insert(running(fmt::format("l{}", i), "s", i));
  raw().exec(
      "CREATE TRIGGER keep_logs BEFORE DELETE ON execution_logs BEGIN "
      "SELECT RAISE(ABORT, 'logs are kept'); END;");
  auto failed = db::insert_execution_log(db(), running("new", "s", 60));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "logs are kept");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM execution_logs WHERE id = 'new'"), "0");
  EXPECT_EQ(count("s"), "50");
}

// The trim after a run's start removes, batch by batch, what the one-statement
// pruning removes: the script's run in progress and its 49 newest other logs
// stay, whatever order the logs were added in and however the batches fall;
// other scripts' logs are not touched.
TEST_F(ExecutionLogsTest, TheTrimInBatchesKeepsTheNewestFifty) {
  struct Case {
    int logs;
    int batch_rows;
  };
  for (const Case& c : {Case{130, 1}, Case{130, 7}, Case{249, 50}, Case{130, 1000}, Case{40, 7}}) {
    SCOPED_TRACE(fmt::format("{} logs, {} per batch", c.logs, c.batch_rows));
    raw().exec("DELETE FROM execution_logs");
    insert(running("o1", "other", 0));
    // Added in an order unlike their starts: odd minutes first.
    for (int parity : {1, 0}) {
      for (int i = parity; i < c.logs; i += 2) {
        ASSERT_TRUE(db::record_run_start(
            db(), {.script_id = "s", .log = running(fmt::format("l{}", i), "s", 100 + i)}));
      }
    }
    // The run in progress started before all of them (a clock set back, say).
    ASSERT_TRUE(db::record_run_start(db(), {.script_id = "s", .log = running("late", "s", 10)}));
    EXPECT_EQ(count("s"), std::to_string(c.logs + 1)) << "the start itself prunes nothing";

    auto trimmed = db::trim_execution_logs(db(), "s", "late", {}, c.batch_rows);
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error();
    Rows expected{{"late"}};
    for (int i = std::max(0, c.logs - 49); i < c.logs; ++i)
      expected.push_back({fmt::format("l{}", i)});
    EXPECT_EQ(
        raw().query("SELECT id FROM execution_logs WHERE script_id = 's' ORDER BY started_at"),
        expected);
    EXPECT_EQ(count("other"), "1");
  }
}

// A trim asked to stop (the program is ending) leaves the logs for the next one.
TEST_F(ExecutionLogsTest, AStoppedTrimLeavesTheRest) {
  for (int i = 0; i < 60; ++i) insert(running(fmt::format("l{}", i), "s", i));
  ASSERT_TRUE(db::record_run_start(db(), {.script_id = "s", .log = running("new", "s", 70)}));
  std::stop_source stop;
  stop.request_stop();
  ASSERT_TRUE(db::trim_execution_logs(db(), "s", "new", stop.get_token(), 1).has_value());
  EXPECT_EQ(count("s"), "51");
  ASSERT_TRUE(db::trim_execution_logs(db(), "s", "new", {}, 1).has_value());
  EXPECT_EQ(count("s"), "50");
}

TEST_F(ExecutionLogsTest, ListingReadsAtMostFiftyNewestFirst) {
  auto none = db::select_execution_logs(db(), "ghost");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // More rows than the limit can be stored by hand (or by a pruning that failed).
  for (int i = 0; i < 55; ++i) {
    raw().exec(
        fmt::format("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES "
                    "('r{}', 's', '{}', 'success')",
                    i, at(i)));
  }
  auto listed = db::select_execution_logs(db(), "s");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ(listed->front().id, "r54");
}

TEST_F(ExecutionLogsTest, JsonFormAndScheduleLink) {
  // A start that got no log links no schedule, and that is no failure.
  ASSERT_TRUE(db::record_run_start(db(), {.script_id = "s", .schedule_id = "x"}).has_value());
  EXPECT_EQ(count("s"), "0");
  auto start = db::record_run_start(
      db(), {.script_id = "s", .log = running("l", "s", 1), .schedule_id = "sched-1"});
  ASSERT_TRUE(start.has_value()) << start.error();
  EXPECT_EQ(raw().scalar("SELECT schedule_id FROM execution_logs WHERE id = 'l'"), "sched-1");
  EXPECT_EQ(raw().scalar("SELECT execution_count FROM scripts WHERE id = 's'"), "2");

  auto listed = db::select_execution_logs(db(), "s");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(
      db::to_json(listed->front()).dump(),
      R"({"id":"l","script_id":"s","started_at":")" + at(1) +
          R"(","finished_at":null,"status":"running","input_json":null,"stdout":null,"stderr":null,"file_changes":null})");

  ASSERT_TRUE(db::record_run_finish(db(), {.log_id = "l",
                                           .script_id = "s",
                                           .finished_at = at(2),
                                           .status = "error",
                                           .stderr_text = "boom",
                                           .file_changes = R"([{"folder":"/x"}])"})
                  .has_value());
  auto done = db::select_execution_logs(db(), "s")->front();
  EXPECT_EQ(db::to_json(done)["file_changes"], R"([{"folder":"/x"}])");
  EXPECT_EQ(done.stdout_text, "");
}

TEST_F(ExecutionLogsTest, AnUnreadableValueIsListedAsNone) {
  insert(running("l", "s", 1));
  // Text columns turn numbers into text; only a blob breaks the reading rule.
  raw().exec("UPDATE execution_logs SET stdout = x'05' WHERE id = 'l'");
  auto listed = db::select_execution_logs(db(), "s");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().stdout_text, std::nullopt);
}

// A run's end: its log, the script's last status and the prompt it answered
// are written together; a log the database refuses takes the rest with it. An
// end written late is the script's last status only while no later run of
// the script has been recorded.
TEST_F(ExecutionLogsTest, ARunsFinishWritesItsLogLastStatusAndPromptTogether) {
  struct Case {
    std::string name;
    bool late;
    bool later_run;
    bool log_refused;
    Rows log;
    Rows last_run;
    Rows prompt;
  };
  const Rows untouched_log = {{"running", std::nullopt, std::nullopt}};
  const Rows finished_log = {{"success", at(2), "out"}};
  const Rows no_last_run = {{std::nullopt, std::nullopt}};
  const Rows last_run = {{"success", at(2)}};
  const std::vector<Case> cases = {
      {"on time", false, false, false, finished_log, last_run, {{"completed", at(2)}}},
      {"late, still the newest", true, false, false, finished_log, last_run, {{"opened", "t"}}},
      {"late, after a later run", true, true, false, finished_log, no_last_run, {{"opened", "t"}}},
      {"refused", false, false, true, untouched_log, no_last_run, {{"opened", "t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = "script-" + std::to_string(&c - cases.data());
    add_script(script);
    add_schedule("sc-" + script, script);
    raw().exec(
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES ('p-" +
        script + "', 'sc-" + script + "', '" + script + "', 't', 'opened', 't')");
    insert(running("l-" + script, script, 1));
    if (c.later_run) insert(running("later-" + script, script, 3));
    if (c.log_refused) {
      raw().exec(
          "CREATE TRIGGER keep_logs BEFORE UPDATE ON execution_logs BEGIN "
          "SELECT RAISE(ABORT, 'logs are kept'); END;");
    }
    auto done = db::record_run_finish(
        db(), {.log_id = "l-" + script,
               .script_id = script,
               .finished_at = at(2),
               .status = "success",
               .stdout_text = "out",
               .completed_prompt_id = c.late ? std::nullopt : std::optional("p-" + script),
               .late = c.late});
    if (c.log_refused) {
      raw().exec("DROP TRIGGER keep_logs");
      EXPECT_FALSE(done.has_value());
    } else {
      EXPECT_TRUE(done.has_value()) << done.error();
    }
    EXPECT_EQ(raw().query("SELECT status, finished_at, stdout FROM execution_logs WHERE id = 'l-" +
                          script + "'"),
              c.log);
    EXPECT_EQ(raw().query("SELECT last_status, last_executed_at FROM scripts WHERE id = '" +
                          script + "'"),
              c.last_run);
    EXPECT_EQ(
        raw().query("SELECT status, updated_at FROM pending_prompts WHERE id = 'p-" + script + "'"),
        c.prompt);
  }
}

// A run that a process left "running" when it ended is finished as an error,
// and becomes its script's last run as a finished run would, unless the
// script has run again since.
TEST_F(ExecutionLogsTest, InterruptedRunsFinishAsErrorsAndAsTheScriptsLastRun) {
  add_script("idle");
  insert(running("s-old", "s", 1));
  ASSERT_TRUE(finish("s-old", "s", at(2)));
  insert(running("s-cut", "s", 3));
  insert(running("other-cut", "other", 1));
  insert(running("other-new", "other", 2));
  ASSERT_TRUE(finish("other-new", "other", at(3)));
  raw().exec("UPDATE scripts SET last_status = 'success', last_executed_at = 'before'");

  auto finished = db::finish_interrupted_execution_logs(db(), "now", "\nended");
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(*finished, 2);
  EXPECT_EQ(raw().query("SELECT id, status, finished_at, stderr FROM execution_logs "
                        "WHERE id IN ('s-cut', 'other-cut') ORDER BY id"),
            (Rows{{"other-cut", "error", "now", "\nended"}, {"s-cut", "error", "now", "\nended"}}));
  EXPECT_EQ(
      raw().query("SELECT id, last_status, last_executed_at FROM scripts ORDER BY id"),
      (Rows{{"idle", "success", "before"}, {"other", "success", "before"}, {"s", "error", "now"}}));
}

TEST_F(ExecutionLogsTest, InterruptedRunsAndLastStatusStandOrFallTogether) {
  insert(running("cut", "s", 1));
  raw().exec(
      "CREATE TRIGGER keep_logs BEFORE UPDATE ON execution_logs BEGIN "
      "SELECT RAISE(ABORT, 'logs are kept'); END;");
  auto finished = db::finish_interrupted_execution_logs(db(), "now", "ended");
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), "logs are kept");
  EXPECT_EQ(raw().query("SELECT last_status, last_executed_at FROM scripts WHERE id = 's'"),
            (Rows{{std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace dovex::testing
