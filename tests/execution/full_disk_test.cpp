// Runs on a disk that is full: the temporary folder while a run is prepared,
// and the database's disk when the run ends.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr off_t kPage = 4096;  // what a tmpfs hands out at a time

// Fills the disk of `path` to the last byte and then frees `pages` pages.
void fill_disk(const fs::path& path, int pages) {
  platform::UniqueFd file(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  const std::string block(kPage, 'f');
  while (::write(file.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, ENOSPC);
  if (pages > 0) {
    ASSERT_EQ(::ftruncate(file.get(), ::lseek(file.get(), 0, SEEK_END) - pages * kPage), 0);
  }
}

// The preparation writes "script.py" and then "inputs.json": each failed write
// stops the start with the system's text, and leaves neither a job, a folder
// nor a log row behind.
TEST_F(RunEngineTest, AFullTemporaryFolderFailsTheStart) {
  ScopedTmpfs temporary(dir_ / "tmp", 16 * kPage);
  if (!temporary.mounted()) GTEST_SKIP() << temporary.skip_reason();
  struct Case {
    int free_pages;
    std::string failing_file;
  };
  const std::vector<Case> cases = {{0, "script.py"}, {1, "inputs.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_file);
    const fs::path filler = dir_ / "tmp" / "filler";
    fs::remove(filler);
    fill_disk(filler, c.free_pages);
    std::string id = add_script("print('ran')\n");
    script_of_last_ = id;
    EXPECT_EQ(error("execute_script", {{"scriptId", id}, {"inputs", json::object()}}),
              "No space left on device (os error 28)");
    EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
    EXPECT_THAT(run_folders(), ElementsAre(filler));
    EXPECT_TRUE(log_row().is_null());
  }
  for (const auto& event : app_.events()) EXPECT_NE(event.name, "execution-done");
}

// The whole test folder, database included, on a small tmpfs.
class FullDatabaseDiskTest : public RunEngineTest {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<ScopedTmpfs>(dir_.path(), 8 * 1024 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->skip_reason();
    RunEngineTest::SetUp();
  }
  void TearDown() override {
    RunEngineTest::TearDown();
    disk_.reset();
  }

  // A script that prints 300 kB, which its log row must hold, and then fills
  // the disk through a file at `filler` (a Python expression).
  std::string add_filling_script(const std::string& filler) {
    return add_script(
        "import os, sys\n"
        "print('o' * 300000, flush=True)\n"
        "with open(" +
        filler +
        ", 'wb', buffering=0) as f:\n"
        "    for size in (65536, 4096, 1):\n"
        "        try:\n"
        "            while True: f.write(b'f' * size)\n"
        "        except OSError:\n"
        "            pass\n");
  }

  std::unique_ptr<ScopedTmpfs> disk_;
};

// The disk filled up inside the run's own folder, as a browser's profile
// there fills it: removing what the folder holds makes room, and the second
// write of the log row succeeds.
TEST_F(FullDatabaseDiskTest, TheLogIsWrittenOnceTheRunFolderIsGone) {
  std::string id = add_filling_script(
      "os.makedirs(os.environ['DOVEX_BROWSER_PROFILE']) or "
      "os.path.join(os.environ['DOVEX_BROWSER_PROFILE'], 'filler')");
  script_of_last_ = id;
  ::testing::internal::CaptureStderr();
  json done = run(id);
  const std::string complaints = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done["status"], "success");
  json log = log_row();
  EXPECT_EQ(log["status"], "success");
  EXPECT_TRUE(log["stdout"] == std::string(300000, 'o') + "\n") << "the output was not stored";
  EXPECT_EQ(ok("get_script", {{"id", id}})["last_status"], "success");
  EXPECT_THAT(complaints, ::testing::Not(HasSubstr("Failed to update execution log")));
}

// The disk is full when the run ends: the run is reported as failed with the
// database's text, and nothing claims a status that the log row does not
// hold. Once there is room again, the row gets the run's end and its output.
TEST_F(FullDatabaseDiskTest, ALogThatCannotBeWrittenFailsTheRunAndIsWrittenOnceThereIsRoom) {
  const fs::path filler = dir_ / "filler";
  std::string id = add_filling_script("'" + filler.string() + "'");
  script_of_last_ = id;
  ::testing::internal::CaptureStderr();
  json done = run(id);
  const std::string complaints = ::testing::internal::GetCapturedStderr();
  const std::string full = "database or disk is full";
  EXPECT_EQ(
      done,
      json({{"scriptId", id}, {"status", "error"}, {"message", full}, {"fileChanges", nullptr}}));
  EXPECT_THAT(app_.notifications(),
              ElementsAre(std::make_pair(std::string("Script — エラー"), full)));
  EXPECT_THAT(complaints, HasSubstr("Failed to update execution log: " + full + "\n"));
  EXPECT_EQ(log_row()["status"], "running");
  EXPECT_TRUE(ok("get_script", {{"id", id}})["last_status"].is_null());

  fs::remove(filler);
  EXPECT_TRUE(eventually([&] { return log_row()["status"] == "success"; }, 20s))
      << "the run's end was not written once there was room: " << log_row().dump().substr(0, 200);
  EXPECT_TRUE(log_row()["stdout"] == std::string(300000, 'o') + "\n") << "the output was lost";
  EXPECT_EQ(ok("get_script", {{"id", id}})["last_status"], "success");
}

// The disk is still full when the program ends: the run's end waits in the
// run's folder (the temporary folder is on another disk), and the next
// start-up writes it, output included, instead of calling the run
// interrupted.
TEST_F(FullDatabaseDiskTest, ALogStillRefusedWhenTheProgramEndsIsWrittenAtTheNextStart) {
  ScopedTmpfs temporary(dir_ / "tmp", 4 * 1024 * 1024);
  ASSERT_TRUE(temporary.mounted()) << temporary.skip_reason();
  const fs::path filler = dir_ / "filler";
  std::string id = add_filling_script("'" + filler.string() + "'");
  script_of_last_ = id;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(id)["status"], "error");
  // The program ends: its runs are ended and every thread is joined.
  execution::end_all_runs(*app_.states().find<execution::RunningProcesses>());
  app_.states().find<BackgroundThreads>()->join_all();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log_row()["status"], "running");
  ASSERT_EQ(run_folders().size(), 1u) << "the run's end was not kept in its folder";

  fs::remove(filler);
  recover_as_a_start_does();
  json log;
  ASSERT_TRUE(eventually([&] { return (log = log_row())["status"] != "running"; }))
      << "the kept end was never written";
  EXPECT_EQ(log["status"], "success");
  EXPECT_TRUE(log["stdout"] == std::string(300000, 'o') + "\n") << "the output was lost";
  EXPECT_EQ(ok("get_script", {{"id", id}})["last_status"], "success");
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }));
}

// An earlier run's end still waits for room, in its folder, while what its
// script saved there is kept: once the end is written, the log holds both
// the end's output and the kept folder (its line and its listing), whichever
// of the two came first.
TEST_F(FullDatabaseDiskTest, FilesKeptWhileTheirRunsEndWaitsForRoomAreInItsLog) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  script_of_last_ = add_script("print('done')\n");
  const fs::path left = leave_run_folder(script_of_last_, {{"report.txt", "saved"}});
  ASSERT_FALSE(left.empty());
  // Longer than what the database's log can take in the room it has.
  const std::string output = std::string(300000, 'o') + "\n";
  std::ofstream(left / ".dovex" / "unwritten-end.json")
      << json({{"id", execution_id_},
               {"scriptId", script_of_last_},
               {"finishedAt", "2026-12-15T05:30:09Z"},
               {"status", "success"},
               {"stdout", output},
               {"stderr", ""},
               {"fileChanges", nullptr}})
             .dump();
  const fs::path filler = dir_ / "filler";
  fill_disk(filler, 0);
  ::testing::internal::CaptureStderr();
  recover_as_a_start_does();
  fs::path kept;
  EXPECT_TRUE(eventually(
      [&] {
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(documents() / "Dovex", none)) {
          kept = entry.path();
        }
        return !kept.empty() && fs::exists(kept / "report.txt");
      },
      20s))
      << "the files were not kept while the end waited";
  EXPECT_FALSE(log_row()["stdout"] == output) << "the end was written on a full disk";

  fs::remove(filler);
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }, 20s))
      << "the run folder stayed: its end was never written";
  const std::string complaints = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(complaints, HasSubstr("Failed to update execution log: database or disk is full"));
  const json log = log_row();
  EXPECT_EQ(log["status"], "success");
  const std::string logged = log["stdout"];
  EXPECT_TRUE(logged.starts_with(output)) << "the end's output was lost";
  EXPECT_THAT(logged.substr(output.size()), HasSubstr("were moved to " + kept.string()));
  ASSERT_TRUE(log["file_changes"].is_string()) << "the kept folder was lost";
  const json changes = json::parse(log["file_changes"].get<std::string>());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["folder"], kept.string());
  EXPECT_EQ(changes[0]["changes"][0]["name"], "report.txt");
}

}  // namespace
}  // namespace dovex::testing
