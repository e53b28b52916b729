// A run's record lives in the data folder, where only the program writes; a
// start-up still takes what it finds there as input. A record is used only
// for a run folder the program made, and its files are read only as the
// small regular files the program writes: whatever stands in their place
// never holds up a start or the program's end, and nothing outside the
// record is read into a log.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "commands/launch_hooks.hpp"
#include "execution/run_engine_fixture.hpp"
#include "execution/run_record.hpp"
#include "support/eventually.hpp"
#include "support/raw_sqlite.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunRecordInputTest : public RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    ok("set_setting", {{"key", "language"}, {"value", "en"}});
    script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  }

  // A "running" log of the script, as a program killed mid-run leaves it.
  std::string running_log() {
    const std::string id = new_uuid_v4();
    RawSqlite(dir_ / "dovex.db")
        .exec("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES ('" + id +
              "', '" + script_of_last_ + "', '2026-12-15T05:30:05Z', 'running')");
    return id;
  }

  // The log's status and texts.
  Rows log_of(const std::string& id) {
    return RawSqlite(dir_ / "dovex.db")
        .query("SELECT status, stdout, stderr, file_changes FROM execution_logs WHERE id = '" + id +
               "'");
  }

  // Runs `work` on a thread of its own and answers whether it ended within
  // the wait; when it did not, `unblock` is called until it does.
  static bool ends(const std::function<void()>& work, const std::function<void()>& unblock) {
    auto done = std::async(std::launch::async, work);
    const bool ended =
        eventually([&] { return done.wait_for(0s) == std::future_status::ready; }, 10s);
    while (done.wait_for(100ms) != std::future_status::ready) unblock();
    return ended;
  }
};

// A record that names a folder of the user's, with its device and inode, and
// lists that folder's entries as the program's own: a start leaves the
// folder byte for byte, wherever the folder is and however the record's path
// reaches it. Only a run folder's name in the temporary folder is a run
// folder.
TEST_F(RunRecordInputTest, ARecordNamingAnythingButARunFolderLeavesItAlone) {
  const std::string uuid = "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a";
  fs::create_directories(dir_ / "sub");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "tmp" / "up");
  struct Case {
    std::string name;
    fs::path folder;    // the user's folder
    fs::path recorded;  // the path the record names
  };
  const std::vector<Case> cases = {
      {"a folder of the user's", dir_ / "precious", dir_ / "precious"},
      {"one named as a run folder, outside the temporary folder",
       dir_ / "elsewhere" / ("dovex-" + uuid), dir_ / "elsewhere" / ("dovex-" + uuid)},
      {"one in the temporary folder, not named as a run folder", dir_ / "tmp" / "projects",
       dir_ / "tmp" / "projects"},
      {"a run folder's path that leads out of the temporary folder", dir_ / ("dovex-" + uuid),
       dir_ / "tmp" / "up" / ".." / ("dovex-" + uuid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write(fs::relative(c.folder / "a.txt", dir_.path()), "mine");
    dir_.write(fs::relative(c.folder / "script.py", dir_.path()), "mine too");
    dir_.write(fs::relative(c.folder / "sub" / "b.txt", dir_.path()), "mine as well");
    const auto before = tree_of(c.folder);
    struct stat folder {};
    ASSERT_EQ(::stat(c.folder.c_str(), &folder), 0);
    std::vector<execution::OwnEntry> own;
    for (const char* name : {"script.py", "sub"}) {
      struct stat entry {};
      ASSERT_EQ(::stat((c.folder / name).c_str(), &entry), 0);
      own.push_back({name, entry.st_ino, S_ISDIR(entry.st_mode)});
    }
    const std::string log = running_log();
    {
      auto record = execution::RunRecord::create(
          records(), {.run = {.execution_id = log,
                              .script_id = script_of_last_,
                              .script_name = "Saver",
                              .started = 1797312605},
                      .folder = c.recorded,
                      .folder_id = execution::FileIdentity{folder.st_dev, folder.st_ino},
                      .own = own,
                      .files_left = false});
      ASSERT_TRUE(record) << record.error();
    }

    BackgroundThreads threads;
    commands::recover_earlier_program(db());
    execution::finish_leftover_runs(threads, app_.states().find<db::DbState>());
    threads.join_all();
    EXPECT_EQ(tree_of(c.folder), before);
    EXPECT_FALSE(fs::exists(documents() / "Dovex"));
    const Rows ended = log_of(log);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0][0], "error");
    EXPECT_TRUE(names_in(records()).empty()) << ::testing::PrintToString(names_in(records()));
    fs::remove_all(c.folder);
  }
}

// What stands in place of a record's files: a FIFO, a link to a file outside
// the record, a folder, or a file far larger than the program writes there,
// in place of the record itself, the note of where its files go, its kept
// end, or the output and errors it printed. The start answers, the keeping
// of the run's files ends by itself and so does the program, and what lies
// outside the record reaches no log.
TEST_F(RunRecordInputTest, WhatStandsInPlaceOfARecordsFilesHoldsNothingUp) {
  const std::string end =
      json({{"status", "success"}, {"stdout", "OUTSIDE\n"}, {"stderr", "OUTSIDE\n"}}).dump();
  const std::string spool = "dovex-output raw\nOUTSIDE\n";
  // Each file, and what a file in its place would hold if it were taken up.
  const std::map<std::string, std::string> files = {
      {"run.json", json({{"executionId", "x"}}).dump()},
      {"kept.json", json({{"folder", (dir_ / "outside-kept").string()}}).dump()},
      {"end.json", end},
      {"stdout", spool},
      {"stderr", spool},
  };
  struct Kind {
    std::string name;
    std::function<void(const fs::path& at, const std::string& content)> make;
  };
  const std::vector<Kind> kinds = {
      {"a FIFO", [](const fs::path& at, const std::string&) { ::mkfifo(at.c_str(), 0600); }},
      {"a link to a file outside",
       [&](const fs::path& at, const std::string& content) {
         const fs::path outside = dir_ / "outside" / at.filename();
         dir_.write(fs::relative(outside, dir_.path()), content);
         fs::create_symlink(outside, at);
       }},
      {"a folder", [](const fs::path& at, const std::string&) { fs::create_directory(at); }},
      {"a huge file",
       [](const fs::path& at, const std::string& content) {
         std::ofstream(at, std::ios::binary) << content;
         fs::resize_file(at, 300ull * 1024 * 1024);  // sparse: it takes no room
       }},
  };
  for (const auto& [file, content] : files) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name + " in place of " + file);
      const fs::path left = leave_run_folder(script_of_last_, {{"report.txt", "saved"}});
      ASSERT_FALSE(left.empty());
      const fs::path at = records() / execution_id_ / file;
      fs::remove(at);
      kind.make(at, content);
      // A reader waiting on the FIFO gets a writer, and its end.
      const auto unblock = [&] { ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK)); };

      EXPECT_TRUE(ends([&] { commands::recover_earlier_program(db()); }, unblock))
          << "the start gave no first answer";
      BackgroundThreads threads;
      execution::finish_leftover_runs(threads, app_.states().find<db::DbState>());
      EXPECT_TRUE(ends([&] { threads.join_all(); }, unblock))
          << "the keeping of the run's files never ended";
      threads.request_stop();
      EXPECT_TRUE(ends([&] { threads.join_all(); }, unblock)) << "the program's end waits";

      const Rows log = log_of(execution_id_);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0][0], "error");
      for (const std::size_t text : {1u, 2u}) {
        EXPECT_THAT(log[0][text].value_or(""), ::testing::Not(::testing::HasSubstr("OUTSIDE")));
      }
      fs::remove_all(records() / execution_id_);
      fs::remove_all(left);
      fs::remove_all(documents());
      fs::remove_all(dir_ / "outside");
    }
  }
}

}  // namespace
}  // namespace dovex::testing
