#include "execution/run_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "execution/run_record.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::RunFolder;
using execution::RunRecord;
using execution::take_dead_run_records;

std::set<std::string> names_in(const fs::path& parent) {
  std::set<std::string> names;
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(parent, none)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

execution::RunIdentity new_run() {
  return {.execution_id = new_uuid_v4(), .script_id = "s", .script_name = "Script", .started = 0};
}

// Another program's sweep looks through the same records while runs start
// and end: a live run's record is never taken from under it, whenever the
// sweep comes, and a run that ends takes its folder and record with it.
TEST(RunFolderTest, ASweepBesideNeverTakesTheRecordOfALiveRun) {
  TempDir dir;
  std::atomic<bool> starting{true};
  std::atomic<int> taken{0};
  std::thread sweeper([&] {
    while (starting.load()) {
      take_dead_run_records(dir / "runs", [&](RunRecord&) { ++taken; });
    }
  });
  std::atomic<int> lost{0};
  std::vector<std::thread> starts;
  for (int thread = 0; thread < 4; ++thread) {
    starts.emplace_back([&] {
      for (int run = 0; run < 300; ++run) {
        auto folder = RunFolder::create_in(dir / "runs", dir / "tmp", new_run());
        if (!folder) {
          ++lost;
          continue;
        }
        std::ofstream file(folder->path() / "script.py");
        file << "print('hi')\n";
        if (!file.flush() || !folder->list_own_entries()) ++lost;
      }
    });
  }
  for (auto& start : starts) start.join();
  starting = false;
  sweeper.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(taken.load(), 0);
  EXPECT_TRUE(names_in(dir / "tmp").empty());
  EXPECT_TRUE(names_in(dir / "runs").empty());
}

// What the sweep takes: a record nobody holds (a run its program left), one
// at a time; never a live run's record, one being made, or anything else.
// A record its program left half made is removed once it is old enough not
// to be one being made now; one whose removal was cut short, at once.
TEST(RunFolderTest, OnlyRecordsNoRunHoldsAreTaken) {
  TempDir dir;
  const fs::path records = dir / "runs";
  auto live = RunFolder::create_in(records, dir / "tmp", new_run());
  ASSERT_TRUE(live) << live.error();
  std::set<std::string> left;
  for (int i = 0; i < 3; ++i) {
    auto ended = RunFolder::create_in(records, dir / "tmp", new_run());
    ASSERT_TRUE(ended) << ended.error();
    left.insert(ended->record().data().run.execution_id);
    ended->keep();
  }
  fs::create_directories(records / "half-made.new");
  dir.write("runs/not-a-record", "a file");
  dir.write("runs/unreadable/notes.txt", "not a record");
  // What a removal cut short leaves: an empty folder, removed on the way.
  fs::create_directories(records / "emptied");

  std::set<std::string> handed;
  take_dead_run_records(records, [&](RunRecord& record) {
    handed.insert(record.data().run.execution_id);
    EXPECT_EQ(record.dir(), records / record.data().run.execution_id);
    EXPECT_EQ(record.data().folder.parent_path(), dir / "tmp");
    // Named apart from its run: "dovex-" and a UUID of its own.
    EXPECT_THAT(record.data().folder.filename().string(),
                ::testing::MatchesRegex("dovex-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                        "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(record.data().folder.string().find(record.data().run.execution_id),
              std::string::npos);
    EXPECT_TRUE(record.data().folder_id);
  });
  EXPECT_EQ(handed, left);
  std::set<std::string> expected = left;
  expected.insert(
      {live->record().data().run.execution_id, "half-made.new", "not-a-record", "unreadable"});
  EXPECT_EQ(names_in(records), expected);
  // Taken, a record can be removed: it is nobody else's then.
  take_dead_run_records(records, [&](RunRecord& record) { record.remove(); });
  EXPECT_EQ(names_in(records),
            (std::set<std::string>{live->record().data().run.execution_id, "half-made.new",
                                   "not-a-record", "unreadable"}));
}

// However many records are left (a schedule every minute while its files
// could not be moved), a sweep holds one open at a time: it takes them all
// under a limit of descriptors far below their number.
TEST(RunFolderTest, AnyNumberOfRecordsIsTakenWithFewDescriptors) {
  TempDir dir;
  const fs::path records = dir / "runs";
  constexpr int kLeft = 1500;
  for (int i = 0; i < kLeft; ++i) {
    auto ended = RunFolder::create_in(records, dir / "tmp", new_run());
    ASSERT_TRUE(ended) << ended.error();
    ended->keep();
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  int handed = 0;
  take_dead_run_records(records, [&](RunRecord&) { ++handed; });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(handed, kLeft);
}

}  // namespace
}  // namespace dovex::testing
