#include "execution/run_folder_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::vector<std::string> names(const execution::FolderChanges& folder) {
  std::vector<std::string> out;
  for (const auto& change : folder.changes) out.push_back(change.name);
  return out;
}

class KeepScriptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(run_);
    // The program's own entries, which stay to go with the run folder.
    for (const char* file :
         {"script.py", "inputs.json", "browsers-closed-by-script", "unwritten-end.json"}) {
      dir_.write(fs::path("run") / file, "own");
    }
    for (const char* folder : {"browser-profile", "__pycache__", "playwright-artifacts-AbC123",
                               "playwright_chromiumdev_profile-XyZ789", "pw-0a1b2c"}) {
      dir_.write(fs::path("run") / folder / "inside", "own");
    }
  }

  TempDir dir_;
  fs::path run_ = dir_ / "run";
  fs::path root_ = dir_ / "Documents" / "Dovex";
  int root_asked_ = 0;
  std::function<fs::path()> root = [this] {
    ++root_asked_;
    return root_;
  };
};

// What the script saved is moved, the program's own entries stay; a link is
// moved as the link it is and a FIFO (which would block whoever opens it)
// and a socket are left behind.
TEST_F(KeepScriptFilesTest, MovesWhatTheScriptSavedAndLeavesTheProgramsOwn) {
  dir_.write("run/output.xlsx", "workbook");
  dir_.write("run/out/sub/deep.txt", "deep");
  dir_.write("run/pw-notes.txt", "a file, not Playwright's folder");
  fs::create_symlink("/etc/hostname", run_ / "link");
  ASSERT_EQ(::mkfifo((run_ / "pipe").c_str(), 0600), 0);

  const auto kept = execution::keep_script_files(run_, root, "Report 2026-12-15 14-30-05");
  ASSERT_TRUE(kept.kept);
  EXPECT_TRUE(kept.lost.empty()) << kept.error;
  const fs::path folder = root_ / "Report 2026-12-15 14-30-05";
  EXPECT_EQ(kept.kept->folder, folder.string());
  EXPECT_THAT(names(*kept.kept), ElementsAre("link", "out", "output.xlsx", "pw-notes.txt"));
  for (const auto& change : kept.kept->changes) {
    EXPECT_EQ(change.kind, execution::FileChangeKind::Added);
    EXPECT_EQ(change.path, (folder / change.name).string());
    EXPECT_EQ(change.is_dir, change.name == "out");
  }
  EXPECT_EQ(kept.kept->changes[2].size, 8u);
  EXPECT_EQ(read_file(folder / "output.xlsx"), "workbook");
  EXPECT_EQ(read_file(folder / "out" / "sub" / "deep.txt"), "deep");
  EXPECT_EQ(fs::read_symlink(folder / "link"), "/etc/hostname");

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(run_)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_THAT(left, ElementsAre("__pycache__", "browser-profile", "browsers-closed-by-script",
                                "inputs.json", "pipe", "playwright-artifacts-AbC123",
                                "playwright_chromiumdev_profile-XyZ789", "pw-0a1b2c", "script.py",
                                "unwritten-end.json"));
}

// Two runs of one script in the same second: the second folder is numbered,
// and neither run's files meet the other's. A run that saved nothing makes
// no folder, and does not look for the user's folders.
TEST_F(KeepScriptFilesTest, ATakenNameIsNumberedAndNothingSavedMakesNoFolder) {
  EXPECT_FALSE(execution::keep_script_files(run_, root, "Same").kept);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(root_asked_, 0);
  for (const char* content : {"first", "second", "third"}) {
    dir_.write("run/result.txt", content);
    ASSERT_TRUE(execution::keep_script_files(run_, root, "Same").kept);
  }
  EXPECT_EQ(read_file(root_ / "Same" / "result.txt"), "first");
  EXPECT_EQ(read_file(root_ / "Same (2)" / "result.txt"), "second");
  EXPECT_EQ(read_file(root_ / "Same (3)" / "result.txt"), "third");
}

// A folder that cannot be made: nothing is moved, and the names that go with
// the run folder are told with the reason.
TEST_F(KeepScriptFilesTest, FilesThatCannotBeKeptAreNamedWithTheReason) {
  dir_.write("run/a.txt", "a");
  dir_.write("run/b.txt", "b");
  dir_.write("Documents", "a file where the folder would go");
  const auto kept = execution::keep_script_files(run_, root, "Report");
  EXPECT_FALSE(kept.kept);
  EXPECT_THAT(kept.lost, ElementsAre("a.txt", "b.txt"));
  EXPECT_THAT(kept.error, HasSubstr("Not a directory"));
  EXPECT_TRUE(fs::exists(run_ / "a.txt"));

  EXPECT_FALSE(execution::kept_files_line(kept, false));
  const auto line = execution::lost_files_line(kept, true);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr("（a.txt, b.txt）: " + kept.error));
  EXPECT_FALSE(execution::lost_files_line(execution::KeptFiles{}, false));
}

TEST(KeptFolderName, IsTheScriptsNameMadeSafeAndTheRunsLocalTime) {
  std::optional<ScopedEnvVar> zone;
  zone.emplace("TZ", "Asia/Tokyo");
  ::tzset();
  const std::time_t started = 1797312605;  // 2026-12-15 05:30:05 UTC
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sales report", "Sales report 2026-12-15 14-30-05"},
      {"in/out\nfiles", "in_out_files 2026-12-15 14-30-05"},
      {"..hidden ", "hidden 2026-12-15 14-30-05"},
      {"", "Script 2026-12-15 14-30-05"},
      {"月次レポート", "月次レポート 2026-12-15 14-30-05"},
      // Cut at 120 bytes, never inside a character (3 bytes each here).
      {std::string(119, 'x') + "日本", std::string(119, 'x') + " 2026-12-15 14-30-05"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(execution::kept_folder_name(name, started), expected) << name;
  }
  zone.reset();
  ::tzset();
}

TEST(MissingFileHint, TellsWhereScriptsRunWhenAFileBesideThemOrARelativeOneIsMissing) {
  const fs::path run = "/tmp/dovex-8f0c7a52-7f1e-4c39-9d4b-2f6a1e0c9b11";
  const fs::path working = "/home/user";
  const std::string traceback =
      "Traceback (most recent call last):\n  File \"script.py\", line 2, in <module>\n";
  struct Case {
    std::string error;
    bool japanese;
    std::string hint_start;  // empty: no hint
  };
  const std::vector<Case> cases = {
      {"FileNotFoundError: [Errno 2] No such file or directory: 'data.xlsx'\n", false,
       "Scripts run from a temporary folder (" + run.string() + ")"},
      {"FileNotFoundError: [Errno 2] No such file or directory: '" + run.string() + "/data.csv'\n",
       true, "スクリプトは一時フォルダー（" + run.string() + "）から実行され"},
      {"FileNotFoundError: [Errno 2] No such file or directory: \"it's.txt\"", false,
       "Scripts run from a temporary folder"},
      {"FileNotFoundError: [Errno 2] No such file or directory: '/home/user/data.xlsx'\n", false,
       ""},
      {"PermissionError: [Errno 13] Permission denied: 'data.xlsx'\n", false, ""},
      {"ValueError: No such file or directory: none\n", false, ""},
  };
  for (const auto& c : cases) {
    const auto hint = execution::missing_file_hint(traceback + c.error, run, working, c.japanese);
    if (c.hint_start.empty()) {
      EXPECT_FALSE(hint) << c.error;
      continue;
    }
    ASSERT_TRUE(hint) << c.error;
    EXPECT_THAT(*hint, StartsWith(c.hint_start));
    EXPECT_THAT(*hint, HasSubstr(working.string()));
  }
}

}  // namespace
}  // namespace dovex::testing
