#include "execution/run_folder_files.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/run_folder.hpp"
#include "support/scoped_state.hpp"
#include "support/scoped_tmpfs.hpp"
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

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  std::ranges::sort(found);
  return found;
}

class KeepScriptFilesTest : public ::testing::Test {
 protected:
  // A run folder as the program makes it before the script starts: its
  // record, the script, its inputs and the program's folder, listed as the
  // program's own.
  execution::RunFolder& run_folder(const std::string& id) {
    auto made = execution::RunFolder::create_in(
        dir_ / "runs", dir_ / "tmp",
        {.execution_id = id, .script_id = "s1", .script_name = "Report", .started = 0});
    EXPECT_TRUE(made) << made.error();
    folders_.push_back(std::make_unique<execution::RunFolder>(std::move(*made)));
    execution::RunFolder& folder = *folders_.back();
    paths_[id] = fs::relative(folder.path(), dir_.path());
    dir_.write(run_path(id) / "script.py", "print('hi')");
    dir_.write(run_path(id) / "inputs.json", "{\"password\": \"secret\"}");
    fs::create_directory(folder.path() / ".dovex");
    const auto listed = folder.list_own_entries();
    EXPECT_TRUE(listed) << listed.error();
    return folder;
  }
  // The run folder's path below the test's folder.
  fs::path run_path(const std::string& id) const { return paths_.at(id); }

  execution::KeptFiles keep(execution::RunFolder& folder, std::string_view name) {
    return execution::keep_script_files(folder.record(), folder.fd(), root, name);
  }

  TempDir dir_;
  fs::path root_ = dir_ / "Documents" / "Dovex";
  int root_asked_ = 0;
  std::function<fs::path()> root = [this] {
    ++root_asked_;
    return root_;
  };
  std::vector<std::unique_ptr<execution::RunFolder>> folders_;
  std::map<std::string, fs::path> paths_;
};

// What the script saved is moved, the program's own entries stay: those it
// made before the script started, by name and inode, so every other name is
// the script's, also those the program's helpers or Playwright's test runner
// use, and a program entry the script replaced. A link is moved as the link
// it is and a FIFO (which would block whoever opens it) is left behind.
TEST_F(KeepScriptFilesTest, MovesWhatTheScriptSavedAndLeavesTheProgramsOwn) {
  execution::RunFolder& folder = run_folder("e1");
  const fs::path run = run_path("e1");
  dir_.write(run / "output.xlsx", "workbook");
  dir_.write(run / "out/sub/deep.txt", "deep");
  const std::vector<std::string> like_the_programs = {
      "__pycache__",       "browser-profile", "browsers-closed-by-script",
      "playwright-report", "pw-results",      "unwritten-end.json"};
  for (const std::string& name : like_the_programs) dir_.write(run / name / "inside", name);
  // The script put a file of its own where the program's folder was.
  fs::remove_all(dir_ / run / ".dovex");
  dir_.write(run / ".dovex", "the script's");
  fs::create_symlink("/etc/hostname", dir_ / run / "link");
  ASSERT_EQ(::mkfifo((dir_ / run / "pipe").c_str(), 0600), 0);

  const auto kept = keep(folder, "Report 2026-12-15 14-30-05");
  ASSERT_TRUE(kept.kept);
  EXPECT_TRUE(kept.left.empty()) << kept.error;
  const fs::path to = root_ / "Report 2026-12-15 14-30-05";
  EXPECT_EQ(kept.kept->folder, to.string());
  std::vector<std::string> expected = {".dovex",
                                       "__pycache__",
                                       "browser-profile",
                                       "browsers-closed-by-script",
                                       "link",
                                       "out",
                                       "output.xlsx",
                                       "playwright-report",
                                       "pw-results",
                                       "unwritten-end.json"};
  EXPECT_EQ(names(*kept.kept), expected);
  for (const auto& change : kept.kept->changes) {
    EXPECT_EQ(change.kind, execution::FileChangeKind::Added);
    EXPECT_EQ(change.path, (to / change.name).string());
  }
  EXPECT_EQ(read_file(to / "output.xlsx"), "workbook");
  EXPECT_EQ(read_file(to / "out" / "sub" / "deep.txt"), "deep");
  EXPECT_EQ(read_file(to / ".dovex"), "the script's");
  EXPECT_EQ(fs::read_symlink(to / "link"), "/etc/hostname");
  EXPECT_EQ(entries_of(root_), std::vector<std::string>{to.filename()});
  EXPECT_THAT(entries_of(dir_ / run), ElementsAre("inputs.json", "pipe", "script.py"));
}

// A file saved in the run folder after its files were kept (by a process the
// script left running) under the name of one already kept: the next keeping
// into the same folder replaces nothing and deletes nothing; the new file
// stays in the run folder, named as left. On one disk as across two, where a
// kept copy is not taken for one whose source removal was cut short.
TEST_F(KeepScriptFilesTest, AFileSavedAgainUnderAKeptNameStaysWhereItIs) {
  for (const bool other_disk : {false, true}) {
    SCOPED_TRACE(other_disk ? "across two disks" : "on one disk");
    std::unique_ptr<ScopedTmpfs> disk;
    if (other_disk) {
      disk = std::make_unique<ScopedTmpfs>(dir_ / "tmp", 1024 * 1024);
      if (!disk->mounted()) {
        std::cout << "[ SKIPPED  ] across two disks: " << disk->skip_reason() << "\n";
        continue;
      }
    }
    const std::string id = other_disk ? "across" : "one";
    execution::RunFolder& folder = run_folder(id);
    const fs::path run = run_path(id);
    dir_.write(run / "report.txt", "early");
    const auto first = keep(folder, id);
    ASSERT_TRUE(first.kept);
    EXPECT_TRUE(first.left.empty()) << first.error;

    dir_.write(run / "report.txt", "late");
    dir_.write(run / "other.txt", "other");
    const auto second = keep(folder, id);
    EXPECT_THAT(second.left, ElementsAre("report.txt"));
    EXPECT_THAT(second.error, HasSubstr("report.txt"));
    EXPECT_EQ(read_file(root_ / id / "report.txt"), "early");
    EXPECT_EQ(read_file(root_ / id / "other.txt"), "other");
    EXPECT_EQ(read_file(dir_ / run / "report.txt"), "late");
  }
}

// How many times the note of the kept folder is written whole (renamed into
// place) in the run's record while the keeping runs.
class NoteWrites {
 public:
  explicit NoteWrites(const fs::path& record) : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The new file's making between two renames: the same event twice in a
    // row would be told once.
    EXPECT_GE(::inotify_add_watch(watch_, record.c_str(), IN_MOVED_TO | IN_CREATE), 0);
  }
  ~NoteWrites() { ::close(watch_); }
  NoteWrites(const NoteWrites&) = delete;
  NoteWrites& operator=(const NoteWrites&) = delete;

  int count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watch_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
            std::string_view(event->name) == "kept.json") {
          ++count_;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int watch_;
  int count_ = 0;
};

// Many files saved flat, kept on another disk: each is copied once, whole,
// and the run folder is left without them; the note that lets a later start
// finish a move cut short is written a few times for the whole lot, not for
// every file (each such write waits for the disk).
TEST_F(KeepScriptFilesTest, ManyFilesKeptAcrossDisksWriteTheNoteAFewTimesNotPerFile) {
  ScopedTmpfs disk(dir_ / "tmp", 16 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  constexpr int kFiles = 1500;  // more than one batch
  execution::RunFolder& folder = run_folder("flat");
  for (int i = 0; i < kFiles; ++i) {
    dir_.write(run_path("flat") / fmt::format("row{:04}.csv", i), std::to_string(i));
  }
  NoteWrites writes(folder.record().dir());
  const auto kept = keep(folder, "Flat");
  ASSERT_TRUE(kept.kept);
  EXPECT_TRUE(kept.left.empty()) << kept.error;
  EXPECT_LE(writes.count(), 20);
  const std::vector<std::string> in_kept = entries_of(root_ / "Flat");
  ASSERT_EQ(in_kept.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; i += 97) {
    EXPECT_EQ(read_file(root_ / "Flat" / fmt::format("row{:04}.csv", i)), std::to_string(i));
  }
  EXPECT_THAT(entries_of(root_), ElementsAre("Flat")) << "a staging folder stayed";
  EXPECT_THAT(entries_of(dir_ / run_path("flat")),
              ElementsAre(".dovex", "inputs.json", "script.py"));
}

// A folder left for what could not be moved loses the program's entries (the
// inputs hold decrypted values, the browser's profile cookies) but the end
// of its run kept there; what the script saved stays.
TEST_F(KeepScriptFilesTest, AFolderLeftForTheUserLosesOnlyTheProgramsEntries) {
  execution::RunFolder& folder = run_folder("e1");
  const fs::path run = run_path("e1");
  dir_.write(run / ".dovex/browser-profile/Cookies", "own");
  dir_.write(run / ".dovex/unwritten-end.json", "{}");
  dir_.write(run / "kept.txt", "kept");
  dir_.write(run / "browser-profile/saved.txt", "the script's");
  execution::remove_program_entries(folder.record().data(), folder.fd());
  EXPECT_THAT(entries_of(dir_ / run), ElementsAre(".dovex", "browser-profile", "kept.txt"));
  EXPECT_THAT(entries_of(dir_ / run / ".dovex"), ElementsAre("unwritten-end.json"));
}

// A folder of many files is listed in part: its first entries by name, up to
// a count and a size of names, and the count of the rest; the JSON of the
// run's changes stays small whatever the script saved.
TEST_F(KeepScriptFilesTest, AFolderOfManyFilesIsListedInPart) {
  struct Case {
    std::string name_prefix;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {"f", execution::kMaxListedKeptEntries + 100},
      {std::string(240, 'n'), 700},  // long names: the size bounds the list first
      {"few", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string id = "many-" + std::to_string(c.files);
    execution::RunFolder& folder = run_folder(id);
    for (std::size_t i = 0; i < c.files; ++i) {
      dir_.write(run_path(id) / fmt::format("{}{:04}", c.name_prefix, i), "x");
    }
    const auto kept = keep(folder, id);
    ASSERT_TRUE(kept.kept);
    const auto& listed = kept.kept->changes;
    EXPECT_EQ(listed.size() + kept.kept->unlisted, c.files);
    EXPECT_LE(listed.size(), execution::kMaxListedKeptEntries);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].name, fmt::format("{}{:04}", c.name_prefix, i));
      bytes += listed[i].name.size() + listed[i].path.size();
    }
    EXPECT_LE(bytes, execution::kMaxListedKeptBytes);
    const std::string text = *execution::file_changes_text({*kept.kept});
    EXPECT_LT(text.size(), 1024u * 1024u);
    EXPECT_EQ(text.find("\"unlisted\"") != std::string::npos, kept.kept->unlisted > 0);
    EXPECT_EQ(entries_of(root_ / id).size(), c.files);
  }
}

// The kept folder goes into a run's file changes in place of an earlier
// listing of it; the watched folders' changes stay as they were.
TEST(WithKeptFolder, ReplacesAnEarlierListingOfTheSameFolder) {
  const execution::FolderChanges kept{
      .folder = "/docs/Dovex/Report",
      .changes = {{execution::FileChangeKind::Added, "a.txt", "/docs/Dovex/Report/a.txt", false, 1,
                   std::nullopt}},
      .unlisted = 2};
  const std::string watched =
      R"({"folder":"/data","changes":[{"kind":"deleted","name":"old","path":"/data/old",)"
      R"("is_dir":false,"size":null,"old_size":4}]})";
  const std::string listed =
      R"({"folder":"/docs/Dovex/Report","changes":[{"kind":"added","name":"a.txt",)"
      R"("path":"/docs/Dovex/Report/a.txt","is_dir":false,"size":1,"old_size":null}],)"
      R"("unlisted":2})";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "[" + listed + "]"},
      {"not json", "[" + listed + "]"},
      {"[" + watched + "]", "[" + watched + "," + listed + "]"},
      {"[" + listed + "," + watched + "]", "[" + watched + "," + listed + "]"},
  };
  for (const auto& [before, after] : cases) {
    EXPECT_EQ(execution::with_kept_folder(before, kept), after) << before.value_or("none");
  }
}

// Two runs of one script in the same second: the second folder is numbered,
// and neither run's files meet the other's. A run that saved nothing makes
// no folder, and does not look for the user's folders.
TEST_F(KeepScriptFilesTest, ATakenNameIsNumberedAndNothingSavedMakesNoFolder) {
  EXPECT_FALSE(keep(run_folder("none"), "Same").kept);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(root_asked_, 0);
  for (const char* content : {"first", "second", "third"}) {
    execution::RunFolder& folder = run_folder(content);
    dir_.write(run_path(content) / "result.txt", content);
    ASSERT_TRUE(keep(folder, "Same").kept);
  }
  EXPECT_EQ(read_file(root_ / "Same" / "result.txt"), "first");
  EXPECT_EQ(read_file(root_ / "Same (2)" / "result.txt"), "second");
  EXPECT_EQ(read_file(root_ / "Same (3)" / "result.txt"), "third");
  EXPECT_THAT(entries_of(root_), ElementsAre("Same", "Same (2)", "Same (3)"));
}

// A folder that cannot be made: nothing is moved, and the names that go with
// the run folder are told with the reason.
TEST_F(KeepScriptFilesTest, FilesThatCannotBeKeptAreNamedWithTheReason) {
  execution::RunFolder& folder = run_folder("e1");
  dir_.write(run_path("e1") / "a.txt", "a");
  dir_.write(run_path("e1") / "b.txt", "b");
  dir_.write("Documents", "a file where the folder would go");
  const auto kept = keep(folder, "Report");
  EXPECT_FALSE(kept.kept);
  EXPECT_THAT(kept.left, ElementsAre("a.txt", "b.txt"));
  EXPECT_THAT(kept.error, HasSubstr("Not a directory"));
  EXPECT_TRUE(fs::exists(dir_ / run_path("e1") / "a.txt"));
  const std::string left_in = (dir_ / run_path("e1")).string();
  EXPECT_EQ(kept.left_in, left_in);

  EXPECT_FALSE(execution::kept_files_line(kept, false));
  const auto line = execution::left_files_line(kept, true);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr("（a.txt, b.txt）: " + kept.error));
  EXPECT_THAT(*line, HasSubstr(left_in + " に残してあります"));
  EXPECT_FALSE(execution::left_files_line(execution::KeptFiles{}, false));

  // Many names: the first ten and the count of the rest.
  execution::KeptFiles many{.kept = std::nullopt, .left = {}, .left_in = "/tmp/run", .error = "e"};
  for (int i = 0; i < 25; ++i) many.left.push_back(fmt::format("f{:02}", i));
  const auto english = execution::left_files_line(many, false);
  ASSERT_TRUE(english);
  EXPECT_THAT(*english,
              HasSubstr("(f00, f01, f02, f03, f04, f05, f06, f07, f08, f09 and 15 more)"));
  EXPECT_THAT(*english, HasSubstr("are still in /tmp/run"));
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
