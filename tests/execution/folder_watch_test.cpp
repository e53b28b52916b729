// The end of a run re-reads only the names a watch saw change: it must report
// exactly what listing the folder again reports, and fall back to that
// listing whenever the watch cannot be trusted.

#include "execution/folder_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "execution/file_changes.hpp"
#include "support/temp_dir.hpp"

namespace dovex::execution {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

void set_modified_time(const fs::path& path, std::time_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

db::InputField directory_field() {
  db::InputField field;
  field.name = "out";
  field.field_type = "directory";
  field.timing = "runtime";
  return field;
}

ordered_json as_json(const std::vector<FolderChanges>& changes) {
  ordered_json list = ordered_json::array();
  for (const FolderChanges& folder : changes) list.push_back(to_json(folder));
  return list;
}

// "kind name" of each change, in order.
std::vector<std::string> summary(const std::vector<FolderChanges>& changes) {
  std::vector<std::string> lines;
  for (const FolderChanges& folder : changes) {
    for (const FileChange& change : folder.changes) {
      lines.push_back(ordered_json(to_json(change))["kind"].get<std::string>() + " " + change.name);
    }
  }
  return lines;
}

// What listing the folder again gives: the result the watch must reproduce.
std::vector<FolderChanges> listed_again(const WatchedFolder& folder) {
  const std::optional<FolderSnapshot> after = snapshot_folder(folder.path);
  if (!after) return {};
  std::vector<FileChange> changes = diff_snapshots(folder.path, folder.before, *after);
  if (changes.empty()) return {};
  return {FolderChanges{folder.path, std::move(changes)}};
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// A folder whose entries have times long past, so that any change shows.
class WatchedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { make_folder(); }

  void make_folder() {
    fs::remove_all(dir_.path() / "watched");
    fs::remove_all(dir_.path() / "elsewhere");
    root_ = dir_.canonical() / "watched";
    dir_.write("watched/keep.txt", "keep");
    dir_.write("watched/grow.txt", "grow");
    dir_.write("watched/gone.txt", "gone");
    dir_.write("watched/to_folder", "a file");
    dir_.write("watched/old/x.txt", "x");
    fs::create_symlink("keep.txt", root_ / "link");
    // Reached also through a hard link outside: a write through it tells the
    // folder's watch nothing, which only a new listing sees.
    dir_.write("watched/shared.txt", "shared");
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_hard_link(root_ / "shared.txt", dir_.path() / "elsewhere" / "shared.txt");
    for (const char* name :
         {"keep.txt", "grow.txt", "gone.txt", "to_folder", "old/x.txt", "old", "shared.txt"}) {
      set_modified_time(root_ / name, 1'000'000);
    }
  }

  std::vector<WatchedFolder> watch(std::size_t max_subfolder_watches = kMaxSubfolderWatches) {
    return collect_directory_snapshots({directory_field()}, {{"out", root_.string()}},
                                       max_subfolder_watches);
  }

  void write_through_the_other_link() { append(dir_.path() / "elsewhere" / "shared.txt", "!"); }

  dovex::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(WatchedFolderTest, TheWatchedNamesGiveWhatANewListingGives) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, {}},
      {"a file added", [](const fs::path& f) { append(f / "new.txt", "new"); }, {"added new.txt"}},
      {"a file grown",
       [](const fs::path& f) { append(f / "grow.txt", "more"); },
       {"modified grow.txt"}},
      {"a file emptied by opening it",
       [](const fs::path& f) { ::close(::open((f / "grow.txt").c_str(), O_WRONLY | O_TRUNC)); },
       {"modified grow.txt"}},
      {"a file's time set",
       [](const fs::path& f) { set_modified_time(f / "keep.txt", 2'000'000); },
       {"modified keep.txt"}},
      {"a file removed",
       [](const fs::path& f) { fs::remove(f / "gone.txt"); },
       {"deleted gone.txt"}},
      {"a file renamed",
       [](const fs::path& f) { fs::rename(f / "keep.txt", f / "moved.txt"); },
       {"added moved.txt", "deleted keep.txt"}},
      {"a file moved in from outside",
       [](const fs::path& f) {
         append(f.parent_path() / "outside.txt", "o");
         fs::rename(f.parent_path() / "outside.txt", f / "inside.txt");
       },
       {"added inside.txt"}},
      {"a link made to point elsewhere",
       [](const fs::path& f) {
         fs::remove(f / "link");
         fs::create_symlink("a/much/longer/target", f / "link");
       },
       {"modified link"}},
      {"a file written in a folder inside",
       [](const fs::path& f) { append(f / "old" / "inner.txt", "in"); },
       {"modified old"}},
      {"a file removed from a folder inside",
       [](const fs::path& f) { fs::remove(f / "old" / "x.txt"); },
       {"modified old"}},
      {"a folder made and filled",
       [](const fs::path& f) {
         fs::create_directories(f / "made" / "deep");
         append(f / "made" / "deep" / "a.txt", "a");
       },
       {"added made"}},
      {"a file replaced by a folder",
       [](const fs::path& f) {
         fs::remove(f / "to_folder");
         fs::create_directory(f / "to_folder");
       },
       {"modified to_folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    make_folder();
    const std::vector<WatchedFolder> watched = watch();
    ASSERT_EQ(watched.size(), 1u);
    ASSERT_NE(watched[0].watch, nullptr);

    c.change(root_);

    const std::vector<FolderChanges> reported = collect_folder_changes(watched);
    // The names were read from the watch, not from a new listing.
    EXPECT_TRUE(watched[0].watch->changed_names().has_value());
    EXPECT_EQ(summary(reported), c.expected);
    EXPECT_EQ(as_json(reported), as_json(listed_again(watched[0])));
  }
}

// An overflowed queue has lost events: the folder is listed again, and so
// even a change no watch could see is reported.
TEST_F(WatchedFolderTest, AnOverflowFallsBackToANewListing) {
  const std::vector<WatchedFolder> watched = watch();
  ASSERT_EQ(watched.size(), 1u);
  ASSERT_NE(watched[0].watch, nullptr);
  write_through_the_other_link();
  append(root_ / "new.txt", "new");
  watched[0].watch->drain();
  ASSERT_EQ(watched[0].watch->changed_names(), std::vector<std::string>{"new.txt"});

  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  watched[0].watch->take_events(
      std::string_view(reinterpret_cast<const char*>(&overflow), sizeof(overflow)));

  EXPECT_EQ(watched[0].watch->changed_names(), std::nullopt);
  EXPECT_EQ(summary(collect_folder_changes(watched)),
            (std::vector<std::string>{"added new.txt", "modified shared.txt"}));
}

// More folders inside than watches allowed: no watch at all, and the end
// lists the folder again.
TEST_F(WatchedFolderTest, AWatchThatCannotBeSetFallsBackToANewListing) {
  const std::vector<WatchedFolder> watched = watch(0);
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].watch, nullptr);
  write_through_the_other_link();
  append(root_ / "old" / "inner.txt", "in");
  EXPECT_EQ(summary(collect_folder_changes(watched)),
            (std::vector<std::string>{"modified old", "modified shared.txt"}));
}

// The folder moved away and another made at its path: what is compared is
// what the path names at the end, as a new listing would.
TEST_F(WatchedFolderTest, AFolderReplacedAtItsPathIsListedAgain) {
  const std::vector<WatchedFolder> watched = watch();
  ASSERT_EQ(watched.size(), 1u);
  fs::rename(root_, dir_.path() / "moved");
  dir_.write("watched/keep.txt", "other");
  const std::vector<FolderChanges> reported = collect_folder_changes(watched);
  EXPECT_EQ(watched[0].watch->changed_names(), std::nullopt);
  EXPECT_EQ(summary(reported),
            (std::vector<std::string>{"modified keep.txt", "deleted gone.txt", "deleted grow.txt",
                                      "deleted link", "deleted old", "deleted shared.txt",
                                      "deleted to_folder"}));
}

}  // namespace
}  // namespace dovex::execution
