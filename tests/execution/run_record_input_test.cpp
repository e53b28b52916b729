// A run's record lives in the data folder, where only the program writes; a
// start-up still takes what it finds there as input. A record is used only
// for a run folder the program made.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace dovex::testing
