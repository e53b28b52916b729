#include "execution/run_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::RunFolder;
using execution::take_leftover_run_folders;

std::set<std::string> names_in(const fs::path& parent) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Another program's start-up sweeps the same temporary folder while runs
// start: a new run's folder is never taken from under it, whenever the sweep
// comes.
TEST(RunFolderTest, AStartUpBesideNeverTakesTheFolderOfARunThatStarts) {
  TempDir parent;
  std::atomic<bool> starting{true};
  std::atomic<int> taken{0};
  std::thread sweeper([&] {
    while (starting.load()) {
      take_leftover_run_folders(parent.path(), [&](RunFolder) { ++taken; });
    }
  });
  std::atomic<int> lost{0};
  std::vector<std::thread> starts;
  for (int thread = 0; thread < 4; ++thread) {
    starts.emplace_back([&] {
      for (int run = 0; run < 400; ++run) {
        auto folder = RunFolder::create_in(parent.path());
        if (!folder) {
          ++lost;
          continue;
        }
        std::ofstream file(folder->path() / "script.py");
        file << "print('hi')\n";
        if (!file.flush()) ++lost;
      }
    });
  }
  for (auto& start : starts) start.join();
  starting = false;
  sweeper.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(taken.load(), 0);
  EXPECT_TRUE(names_in(parent.path()).empty());
}

// What the sweep takes: a run folder nobody holds, unless the caller keeps it
// (its run's end could not be written yet) or holds it on; never a live run's
// folder or anything else.
TEST(RunFolderTest, OnlyFoldersNoRunHoldsAreTaken) {
  TempDir parent;
  auto live = RunFolder::create_in(parent.path());
  ASSERT_TRUE(live) << live.error();
  // Runs that ended with their folder kept: their locks are gone with them.
  std::string left_name;
  std::string kept_name;
  std::string held_name;
  for (std::string* name : {&left_name, &kept_name, &held_name}) {
    auto ended = RunFolder::create_in(parent.path());
    ASSERT_TRUE(ended) << ended.error();
    *name = ended->path().filename().string();
    ended->keep();
  }
  fs::create_directory(parent / "dovex-not-a-run");
  parent.write("dovex-00000000-0000-0000-0000-000000000000", "a file, not a folder");

  std::vector<std::string> handed;
  std::optional<RunFolder> held;
  take_leftover_run_folders(parent.path(), [&](RunFolder folder) {
    const std::string name = folder.path().filename().string();
    handed.push_back(name);
    if (name == kept_name) folder.keep();
    if (name == held_name) held.emplace(std::move(folder));
  });

  EXPECT_EQ(std::set<std::string>(handed.begin(), handed.end()),
            (std::set<std::string>{left_name, kept_name, held_name}));
  const std::set<std::string> others = {live->path().filename().string(), kept_name,
                                        "dovex-not-a-run",
                                        "dovex-00000000-0000-0000-0000-000000000000"};
  std::set<std::string> with_held = others;
  with_held.insert(held_name);
  EXPECT_EQ(names_in(parent.path()), with_held);
  // Held, the folder is nobody else's leftover; dropped, it goes.
  take_leftover_run_folders(parent.path(), [&](RunFolder folder) {
    EXPECT_NE(folder.path().filename(), held_name);
    folder.keep();
  });
  held.reset();
  EXPECT_EQ(names_in(parent.path()), others);
}

}  // namespace
}  // namespace dovex::testing
