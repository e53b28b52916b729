// What a program does about the runs of a program that ended before them:
// many of them at once, and those whose files Documents cannot take.

#include "execution/run_recovery.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/launch_hooks.hpp"
#include "execution/output_buffer.hpp"
#include "execution/run_engine_fixture.hpp"
#include "support/eventually.hpp"
#include "support/file_lease.hpp"
#include "support/headless_process.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

int count_commit(void* commits) {
  ++*static_cast<std::atomic<int>*>(commits);
  return 0;  // the commit goes on
}

class RunRecoveryTest : public RunEngineTest {
 protected:
  // Runs as a killed program leaves them: records, run folders (with `saved`
  // beside the script when given), logs "running", and what each printed in
  // its record. Every other run belongs to a firing of `schedule` that is
  // still "running". Answers the runs' ids.
  std::vector<std::string> leave_runs(int count, const std::string& schedule = "",
                                      const std::string& saved = "") {
    std::vector<std::string> ids;
    RawSqlite raw(dir_ / "dovex.db");
    raw.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      const std::string id = fmt::format("left-{:04}", i);
      ids.push_back(id);
      raw.exec("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES ('" + id +
               "', '" + script_of_last_ + "', '2026-12-15T05:30:05Z', 'running')");
      if (!schedule.empty() && i % 2 == 0) {
        raw.exec(
            "INSERT INTO schedule_runs (id, schedule_id, started_at, status, "
            "execution_log_id) VALUES ('firing-" +
            id + "', '" + schedule + "', '2026-12-15T05:30:00Z', 'running', '" + id + "')");
      }
    }
    raw.exec("COMMIT");
    for (int i = 0; i < count; ++i) {
      const bool fired = !schedule.empty() && i % 2 == 0;
      auto folder =
          make_run_folder({.execution_id = ids[i],
                           .script_id = script_of_last_,
                           .script_name = "Saver",
                           .started = 1797312605 + i * 60,
                           .schedule_run_id = fired ? std::optional<std::string>("firing-" + ids[i])
                                                    : std::nullopt});
      if (!folder) return {};
      execution::OutputBuffer output;
      output.spool_to(folder->record().output_file(false));
      output.append(fmt::format("output of {}\n", ids[i]));
      output.flush_spool();
      execution::OutputBuffer errors;
      errors.spool_to(folder->record().output_file(true));
      errors.append(fmt::format("warning of {}\n", ids[i]));
      errors.flush_spool();
      if (!saved.empty()) std::ofstream(folder->path() / saved) << ids[i];
      folder->keep();
    }
    return ids;
  }

  std::string add_schedule(const std::string& script_id) {
    RawSqlite(dir_ / "dovex.db")
        .exec(
            "INSERT INTO schedules (id, name, script_id, trigger_type, interval_seconds, "
            "last_status, created_at, updated_at) VALUES ('every-minute', 'Every minute', '" +
            script_id + "', 'interval', 60, 'running', 't', 't')");
    return "every-minute";
  }

  std::vector<fs::path> kept_folders() const {
    std::vector<fs::path> found;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(documents() / "Dovex", none)) {
      found.push_back(entry.path());
    }
    return found;
  }

  fs::path data_folder() const { return dir_ / "data" / "com.dovex.app"; }

  // The test's own program lets go of its library, which becomes the data
  // folder of dovex-headless started with the environment answered.
  std::vector<std::string> hand_over_the_library() {
    const fs::path left_records = records();
    EXPECT_TRUE(db::close_db(db()));
    fs::create_directories(data_folder());
    fs::rename(dir_ / "dovex.db", data_folder() / "dovex.db");
    fs::rename(left_records, data_folder() / "runs");
    return {"HOME=" + dir_.path().string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_DATA_HOME=" + (dir_ / "data").string(), "TMPDIR=" + (dir_ / "tmp").string()};
  }

  // Runs the work the test's host was handed for its loop (a living
  // program's look for runs whose program ended) and waits for it.
  void look_as_a_living_program_does() {
    for (auto& later : app_.take_later_work()) later.work();
    app_.states().find<BackgroundThreads>()->join_started();
  }
};

// A start that finds nothing an ended program left unfinished writes nothing
// before its first answer (each write is a commit waiting for the disk), nor
// opens the folders in the temporary folder (an earlier version's run
// folder matters only for a log still running); what it finds, it still ends.
TEST_F(RunRecoveryTest, AStartThatFindsNothingLeftWritesNothing) {
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const fs::path older = dir_ / "tmp" / "dovex-44444444-4444-4444-8444-444444444444" / ".dovex";
  fs::create_directories(older);
  std::ofstream(older / "run.json") << json({{"executionId", "earlier"}}).dump();
  const struct {
    const char* left;
    const char* status;  // of the log, after the start
    bool writes;
  } cases[] = {{"success", "success", false}, {"running", "error", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    RawSqlite(dir_ / "dovex.db")
        .exec(std::string("DELETE FROM execution_logs; INSERT INTO execution_logs (id, script_id, "
                          "started_at, status) VALUES ('earlier', '") +
              script_of_last_ + "', '2026-12-15T05:30:05Z', '" + c.left + "')");
    std::atomic<int> commits{0};
    ASSERT_TRUE(db().with_connection([&](db::Connection& conn) -> Status {
      sqlite3_commit_hook(conn.raw(), &count_commit, &commits);
      return {};
    }));
    FileLease record(older / "run.json");
    if (!record.held()) GTEST_SKIP() << record.skip_reason();
    commands::recover_earlier_program(db());
    EXPECT_EQ(record.waited_for(), c.writes) << "the earlier version's run folder";
    record.release();
    (void)db().with_connection([](db::Connection& conn) -> Status {
      sqlite3_commit_hook(conn.raw(), nullptr, nullptr);
      return {};
    });
    EXPECT_EQ(commits.load() > 0, c.writes) << commits.load() << " commits";
    EXPECT_EQ(RawSqlite(dir_ / "dovex.db").query("SELECT status FROM execution_logs"),
              (Rows{{c.status}}));
  }
}

// A start that finds many runs of a killed program ends their logs in a few
// commits, not in one commit (and one wait for the disk) per run: each log
// with what its run printed, each firing with its run.
TEST_F(RunRecoveryTest, TheEndsOfManyDeadRunsTakeFewCommits) {
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const std::string schedule = add_schedule(script_of_last_);
  constexpr int kLeft = 300;
  const std::vector<std::string> ids = leave_runs(kLeft, schedule);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kLeft));
  std::atomic<int> commits{0};
  ASSERT_TRUE(db().with_connection([&](db::Connection& conn) -> Status {
    sqlite3_commit_hook(conn.raw(), &count_commit, &commits);
    return {};
  }));

  recover_as_a_start_does();
  EXPECT_TRUE(eventually([&] { return run_folders().empty() && names_in(records()).empty(); }, 60s))
      << run_folders().size() << " run folders stayed";
  app_.states().find<BackgroundThreads>()->join_all();
  (void)db().with_connection([](db::Connection& conn) -> Status {
    sqlite3_commit_hook(conn.raw(), nullptr, nullptr);
    return {};
  });
  EXPECT_LE(commits.load(), 3) << "the ends of " << kLeft << " runs";

  RawSqlite raw(dir_ / "dovex.db");
  const auto logs = raw.query("SELECT id, status, stdout, stderr FROM execution_logs ORDER BY id");
  ASSERT_EQ(logs.size(), static_cast<std::size_t>(kLeft));
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(logs[i][0], ids[i]);
    EXPECT_EQ(logs[i][1], "error");
    EXPECT_EQ(logs[i][2], "output of " + ids[i] + "\n");
    EXPECT_EQ(logs[i][3],
              "warning of " + ids[i] + "\n" + std::string(execution::kInterruptedRunExplanation));
  }
  EXPECT_EQ(raw.query("SELECT count(*) FROM schedule_runs WHERE status = 'failure' AND "
                      "error_message = 'The program ended before this run finished.'"),
            (Rows{{std::to_string(kLeft / 2)}}));
  EXPECT_EQ(raw.query("SELECT last_status FROM schedules"), (Rows{{"failure"}}));
}

// The program is killed (kill -9) at any moment while a start ends the runs
// an earlier program left: the next start ends every one of them, once, with
// what it printed, and its firing with it.
TEST_F(RunRecoveryTest, AStartKilledWhileItEndsDeadRunsLeavesEachForTheNext) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const std::string schedule = add_schedule(script_of_last_);
  constexpr int kLeft = 120;
  const std::vector<std::string> ids = leave_runs(kLeft, schedule, "report.txt");
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kLeft));
  const std::vector<std::string> environment = hand_over_the_library();
  const fs::path data = data_folder();

  for (const auto delay : {0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms}) {
    SCOPED_TRACE(delay.count());
    HeadlessChild program(environment, dir_.path());
    ASSERT_EQ(program.call("list_scripts", json::object())["ok"], true);
    std::this_thread::sleep_for(delay);
    program.kill();
  }
  {
    HeadlessChild last(environment, dir_.path());
    ASSERT_EQ(last.call("list_scripts", json::object())["ok"], true);
    EXPECT_TRUE(eventually(
        [&] { return names_in(dir_ / "tmp").empty() && names_in(data / "runs").empty(); }, 60s))
        << names_in(dir_ / "tmp").size() << " run folders stayed";
  }
  RawSqlite raw(data / "dovex.db");
  const auto logs =
      raw.query("SELECT id, status, stdout, stderr, file_changes FROM execution_logs ORDER BY id");
  ASSERT_EQ(logs.size(), static_cast<std::size_t>(kLeft));
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(logs[i][1], "error");
    // Once, followed by the line of the kept files.
    const std::string output = logs[i][2].value_or("");
    EXPECT_TRUE(output.starts_with("output of " + ids[i] + "\nThe files the script saved"))
        << output;
    EXPECT_EQ(logs[i][3],
              "warning of " + ids[i] + "\n" + std::string(execution::kInterruptedRunExplanation));
    EXPECT_THAT(logs[i][4].value_or(""), HasSubstr("report.txt"));
  }
  EXPECT_EQ(raw.query("SELECT count(*) FROM schedule_runs WHERE status = 'failure'"),
            (Rows{{std::to_string(kLeft / 2)}}));
  std::size_t kept = 0;
  for (const fs::path& folder : kept_folders()) {
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.txt"}) << folder;
    ++kept;
  }
  EXPECT_EQ(kept, static_cast<std::size_t>(kLeft)) << "each run's files kept once";
}

// The first answer of a start never waits for the records of an earlier
// program's runs: they are read once it is given. Here the start would wait
// for as long as the test holds the record.
TEST_F(RunRecoveryTest, TheFirstAnswerDoesNotWaitForTheRecordsOfEarlierRuns) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const std::vector<std::string> ids = leave_runs(1, "", "report.txt");
  ASSERT_EQ(ids.size(), 1u);
  const std::vector<std::string> environment = hand_over_the_library();
  FileLease record(data_folder() / "runs" / ids[0] / "run.json");
  if (!record.held()) GTEST_SKIP() << record.skip_reason();

  HeadlessChild program(environment, dir_.path());
  const json scripts = program.call("list_scripts", json::object());
  EXPECT_EQ(scripts["ok"], true) << "the first answer waited for the record: " << scripts.dump();
  EXPECT_TRUE(eventually([&] { return record.waited_for(); }, 30s))
      << "the earlier run was never looked at";
  record.release();
  json logs;
  EXPECT_TRUE(eventually(
      [&] {
        logs = program.call("get_execution_logs", {{"scriptId", script_of_last_}});
        return logs["ok"] == true && logs["value"][0]["file_changes"].is_string();
      },
      30s))
      << "the earlier run was not finished: " << logs.dump();
}

// Documents cannot take the files of a killed program's runs: they stay in
// their run folders, the console of each run says so, and the program says
// why in a line or two, not in one line per run, however many there are,
// at its start and at every later start.
TEST_F(RunRecoveryTest, FilesThatDocumentsRefusesAreToldInAFewLines) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  dir_.write("Documents/Dovex", "a file");
  constexpr int kLeft = 40;
  const std::vector<std::string> ids = leave_runs(kLeft, "", "report.txt");
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kLeft));
  auto threads = app_.states().find<BackgroundThreads>();
  for (const char* start : {"the start after the kill", "a later start"}) {
    SCOPED_TRACE(start);
    ::testing::internal::CaptureStderr();
    recover_as_a_start_does();
    threads->join_all();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(std::ranges::count(told, '\n'), 2) << told;
    EXPECT_THAT(told, HasSubstr("Dovex")) << "the reason is not told";
    EXPECT_EQ(run_folders().size(), static_cast<std::size_t>(kLeft));
  }
  RawSqlite raw(dir_ / "dovex.db");
  EXPECT_EQ(raw.query("SELECT count(*) FROM execution_logs WHERE status = 'error' AND stderr "
                      "LIKE '%are still in%'"),
            (Rows{{std::to_string(kLeft)}}));
  for (const fs::path& folder : run_folders()) {
    EXPECT_TRUE(fs::exists(folder / "report.txt")) << folder;
    EXPECT_FALSE(fs::exists(folder / "inputs.json")) << folder;
  }
}

// A living program looks for the runs of a program beside it every few
// seconds: the runs whose files Documents refused are not tried again, nor
// their records read, while Documents stays as it was; once Documents can
// take them, the next look keeps them.
TEST_F(RunRecoveryTest, FilesWaitingForDocumentsAreTriedAgainOnceItChanges) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  dir_.write("Documents/Dovex", "a file");
  const std::vector<std::string> ids = leave_runs(3, "", "report.txt");
  ASSERT_EQ(ids.size(), 3u);
  auto threads = app_.states().find<BackgroundThreads>();
  auto waiting = execution::files_waiting_for_documents();
  auto database = app_.states().find<db::DbState>();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(execution::finish_leftover_runs(*threads, database, waiting));
  threads->join_all();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(run_folders().size(), 3u);
  execution::watch_for_dead_runs(app_, database, waiting);

  for (int look = 0; look < 2; ++look) {
    SCOPED_TRACE(look);
    FileLease record(records() / ids[look] / "run.json");
    if (!record.held()) GTEST_SKIP() << record.skip_reason();
    for (auto& later : app_.take_later_work()) later.work();
    EXPECT_TRUE(eventually([&] { return record.waited_for() || threads->working_count() == 0; }));
    EXPECT_FALSE(record.waited_for()) << "a look read the record of a run whose files wait";
    record.release();
    threads->join_all();
  }

  fs::remove(documents() / "Dovex");
  look_as_a_living_program_does();
  EXPECT_TRUE(run_folders().empty()) << run_folders().size() << " run folders stayed";
  EXPECT_EQ(kept_folders().size(), 3u);
  RawSqlite raw(dir_ / "dovex.db");
  EXPECT_EQ(raw.query("SELECT count(*) FROM execution_logs WHERE stdout LIKE '%were moved to%'"),
            (Rows{{"3"}}));
}

}  // namespace
}  // namespace dovex::testing
