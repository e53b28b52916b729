/*
 * Checks how a folder's entries are compared before and after a run, and how the differences
 * become text. A before listing comes from snapshot_folder or, for a set of input fields, from
 * collect_directory_snapshots; after the folder changes, collect_folder_changes reports the
 * differences and file_changes_text writes them as JSON. The comparison itself is tested first on
 * hand-written listings, then the same path is followed on real temporary folders. The before
 * listing has to be taken before a test touches the folder, because the report is the difference
 * from it.
 */
#include "execution/file_changes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dovex::execution {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The initializer is positional: size, modification time, then the folder flag, which is false
// here.
SnapshotEntry file_entry(std::uint64_t size, std::uint64_t modified) {
  return SnapshotEntry{size, modified, false};
}

SnapshotEntry folder_entry(std::uint64_t size, std::uint64_t modified) {
  return SnapshotEntry{size, modified, true};
}

// Both the expected and the actual list go through this, so differences are judged on the form
// that is sent, in list order, with an absent size shown as null.
ordered_json as_json(const std::vector<FileChange>& changes) {
  ordered_json list = ordered_json::array();
  for (const FileChange& change : changes) list.push_back(to_json(change));
  return list;
}

// The helpers take the path before the name, while FileChange holds the name first. Both are
// strings, so swapping them would still compile. An added entry has no earlier size.
FileChange added(const std::string& path, const std::string& name, std::uint64_t size,
                 bool is_dir = false) {
  return FileChange{FileChangeKind::Added, name, path, is_dir, size, std::nullopt};
}

// The new size comes before the old one: modified("/f/c", "c", 4, 2) is a file that grew from 2
// bytes to 4. The folder flag describes the entry as it is after the change.
FileChange modified(const std::string& path, const std::string& name, std::uint64_t size,
                    std::uint64_t old_size, bool is_dir = false) {
  return FileChange{FileChangeKind::Modified, name, path, is_dir, size, old_size};
}

// The mirror of added: the entry has no present size, so only the old one is filled in.
FileChange deleted(const std::string& path, const std::string& name, std::uint64_t old_size,
                   bool is_dir = false) {
  return FileChange{FileChangeKind::Deleted, name, path, is_dir, std::nullopt, old_size};
}

// ---- comparing two listings -----------------------------------------------

TEST(FileChangeDiffTest, ComparesListingsByNameSizeAndTime) {
  // Both listings in a row are written in byte order of their names, the order snapshot_folder
  // returns. Keep a new row sorted the same way.
  struct Case {
    std::string label;
    std::string folder;
    FolderSnapshot before;
    FolderSnapshot after;
    std::vector<FileChange> expected;
  };
  // Size and time alone decide whether an entry was modified. In "each kind", b is equal on both
  // sides and drops out, c goes from 2 to 4 bytes and is modified, d exists only before, and a and
  // e exist only after. A file that turns into a folder with equal size and time yields nothing.
  const std::vector<Case> cases = {
      {"two empty listings", "/f", {}, {}, {}},
      {"same size and time", "/f", {{"a", file_entry(3, 10)}}, {{"a", file_entry(3, 10)}}, {}},
      {"only the kind of entry changed",
       "/f",
       {{"a", file_entry(4096, 10)}},
       {{"a", folder_entry(4096, 10)}},
       {}},
      {"each kind",
       "/f",
       {{"b", file_entry(1, 10)}, {"c", file_entry(2, 10)}, {"d", folder_entry(3, 10)}},
       {{"a", file_entry(5, 20)},
        {"b", file_entry(1, 10)},
        {"c", file_entry(4, 10)},
        {"e", folder_entry(0, 20)}},
       {added("/f/a", "a", 5), added("/f/e", "e", 0, true), modified("/f/c", "c", 4, 2),
        deleted("/f/d", "d", 3, true)}},
      {"time alone changed",
       "/f",
       {{"a", file_entry(3, 10)}},
       {{"a", file_entry(3, 11)}},
       {modified("/f/a", "a", 3, 3)}},
      {"a modified entry is described as it is now",
       "/f",
       {{"a", file_entry(3, 10)}},
       {{"a", folder_entry(4096, 10)}},
       {modified("/f/a", "a", 4096, 3, true)}},
      // Kinds first, then names as bytes: a prefix before its extensions,
      // upper case before lower case, non-ASCII after ASCII.
      {"order",
       "/f",
       {{"m", file_entry(1, 1)}, {"mm", file_entry(1, 1)}, {"zz", file_entry(1, 1)}},
       {{"B", file_entry(1, 1)},
        {"a", file_entry(1, 1)},
        {"a.txt", file_entry(1, 1)},
        {"mm", file_entry(2, 1)},
        {"\xC3\xA9", file_entry(1, 1)}},
       {added("/f/B", "B", 1), added("/f/a", "a", 1), added("/f/a.txt", "a.txt", 1),
        added("/f/\xC3\xA9", "\xC3\xA9", 1), modified("/f/mm", "mm", 2, 1), deleted("/f/m", "m", 1),
        deleted("/f/zz", "zz", 1)}},
      // Listings in byte order, where a byte above 0x7F sorts after every
      // ASCII one: a comparison of signed chars would pair the wrong names.
      {"names that sort oddly",
       "/f",
       {{"a b", file_entry(1, 1)},
        {"a.b", file_entry(1, 1)},
        {"~", file_entry(1, 1)},
        {"\x7F", file_entry(1, 1)},
        {"\xC3\xA9", file_entry(7, 7)}},
       {{"A", file_entry(1, 1)},
        {"a", file_entry(1, 1)},
        {"a b", file_entry(2, 1)},
        {"a-b", file_entry(1, 1)},
        {"a0", file_entry(1, 1)},
        {"\x7F", file_entry(1, 1)},
        {"\xC3\xA9", file_entry(7, 7)}},
       {added("/f/A", "A", 1), added("/f/a", "a", 1), added("/f/a-b", "a-b", 1),
        added("/f/a0", "a0", 1), modified("/f/a b", "a b", 2, 1), deleted("/f/a.b", "a.b", 1),
        deleted("/f/~", "~", 1)}},
      {"everything added",
       "/f",
       {},
       {{"a", file_entry(1, 1)}, {"b", folder_entry(0, 1)}},
       {added("/f/a", "a", 1), added("/f/b", "b", 0, true)}},
      {"everything deleted",
       "/f",
       {{"a", file_entry(1, 1)}, {"b", folder_entry(0, 1)}},
       {},
       {deleted("/f/a", "a", 1), deleted("/f/b", "b", 0, true)}},
      // A folder inside is compared by its own time and size, which change
      // when entries inside it come and go.
      {"nested folder written in",
       "/f",
       {{"sub", folder_entry(4096, 10)}, {"sub2", folder_entry(4096, 10)}},
       {{"sub", folder_entry(4096, 20)}, {"sub2", folder_entry(4096, 10)}},
       {modified("/f/sub", "sub", 4096, 4096, true)}},
      {"folder ending in a separator", "/", {}, {{"a", file_entry(1, 1)}}, {added("/a", "a", 1)}},
      {"folder ending in a backslash, an ordinary character",
       "/f\\",
       {},
       {{"a", file_entry(1, 1)}},
       {added("/f\\/a", "a", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The paths show how folder and name are joined: "/" gives "/a" with no doubled separator,
    // while "/f\" still gets one because a backslash does not separate folders here.
    EXPECT_EQ(as_json(diff_snapshots(c.folder, c.before, c.after)), as_json(c.expected));
  }
}

// ---- the text stored and sent ---------------------------------------------

TEST(FileChangeJsonTest, TextIsACompactArrayWithEveryKeyInOrder) {
  // No changed folders gives no text at all, not "[]", so a caller can tell that there is nothing
  // to store.
  EXPECT_EQ(file_changes_text({}), std::nullopt);

  // Together the three kinds put null in each of the two size keys. The added file is empty, which
  // shows that a size of 0 is written as 0 and not as null.
  const std::vector<FolderChanges> changes = {
      {"/f", {modified("/f/m", "m", 4, 2), deleted("/f/d", "d", 3, true)}},
      {"/g", {added("/g/a", "a", 0)}},
  };
  // Compared as raw text, since parsing it first would hide the order of the keys and any spaces
  // between them.
  EXPECT_EQ(
      file_changes_text(changes),
      R"([{"folder":"/f","changes":[)"
      R"({"kind":"modified","name":"m","path":"/f/m","is_dir":false,"size":4,"old_size":2},)"
      R"({"kind":"deleted","name":"d","path":"/f/d","is_dir":true,"size":null,"old_size":3}]},)"
      R"({"folder":"/g","changes":[)"
      R"({"kind":"added","name":"a","path":"/g/a","is_dir":false,"size":0,"old_size":null}]}])");
}

TEST(FileChangeJsonTest, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  // The byte 0xFF never occurs in UTF-8, and the JSON library's dump throws on such a string
  // unless told to replace the bad bytes. The x after it is not a hex digit, so it ends the escape
  // and stays a letter.
  const std::vector<FolderChanges> changes = {{"/f", {added("/f/\xFFx", "\xFFx", 1)}}};
  const std::optional<std::string> text = file_changes_text(changes);
  ASSERT_TRUE(text.has_value());
  // Parsing also proves that the text is valid, as the parser rejects malformed UTF-8. The three
  // bytes expected below are U+FFFD, which stands in for the single bad byte.
  const json parsed = json::parse(*text);
  EXPECT_EQ(parsed[0]["changes"][0]["name"], "\xEF\xBF\xBDx");
  EXPECT_EQ(parsed[0]["changes"][0]["path"], "/f/\xEF\xBF\xBDx");
}

// ---- listing real folders -------------------------------------------------

void set_modified_time(const fs::path& path, std::time_t seconds) {
  // The first element is the access time, left as it is; the second is the modification time, set
  // to a whole second.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  // The flag makes a link's own time change and not its target's. A failed assertion returns from
  // this helper only, so the calling test is marked as failed but runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The defaults describe a field whose folder is watched, so a test names only the part it wants to
// vary.
db::InputField directory_field(const std::string& name, const std::string& type = "directory",
                               const std::string& timing = "runtime") {
  db::InputField field;
  field.name = name;
  field.field_type = type;
  field.timing = timing;
  return field;
}

TEST(SnapshotFolderTest, ListsTheEntriesDirectlyInsideAsThemselves) {
  dovex::testing::TempDir dir;
  dir.write("top.txt", "12345");
  dir.write("sub/inner.txt", "inside");
  // Empty files whose names sort differently as bytes than in a dictionary: "A" before "a b", the
  // space before the hyphen, and "~" after every letter.
  for (const char* name : {"\xC3\xA9", "~", "a-b", "a b", "A"}) dir.write(name, "");
  const std::string link_target = (dir / "sub").string();
  fs::create_symlink(link_target, dir / "link");
  // The target does not exist, so this entry can be listed only if links are not followed.
  fs::create_symlink(dir / "missing", dir / "dangling");
  // A fixed time lets the entry be compared exactly below, which also shows that modified counts
  // seconds.
  set_modified_time(dir / "top.txt", 1'000'000);

  const std::optional<FolderSnapshot> snapshot = snapshot_folder(dir.path().string());
  ASSERT_TRUE(snapshot.has_value());

  std::vector<std::string> names;
  // Only top-level names are expected: inner.txt is missing from the list because the listing does
  // not descend into sub.
  for (const auto& [name, entry] : *snapshot) names.push_back(name);
  // Sorted as bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a b", "a-b", "dangling", "link", "sub",
                                             "top.txt", "~", "\xC3\xA9"}));
  ASSERT_NE(find_entry(*snapshot, "top.txt"), nullptr);
  EXPECT_EQ(*find_entry(*snapshot, "top.txt"), file_entry(5, 1'000'000));
  EXPECT_TRUE(find_entry(*snapshot, "sub")->is_dir);
  // A link is described by itself: its size is the length of the path it holds.
  EXPECT_FALSE(find_entry(*snapshot, "link")->is_dir);
  EXPECT_EQ(find_entry(*snapshot, "link")->size, link_target.size());
  // Lookup goes by entry name, so the target of the dangling link is not found.
  EXPECT_EQ(find_entry(*snapshot, "missing"), nullptr);
}

TEST(SnapshotFolderTest, NothingWhenTheFolderCannotBeListed) {
  dovex::testing::TempDir dir;
  dir.write("file.txt", "x");
  // Having no value is different from an empty listing, which would make every earlier entry look
  // deleted. Neither a missing path nor a regular file counts as a folder.
  EXPECT_EQ(snapshot_folder((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(snapshot_folder((dir / "file.txt").string()), std::nullopt);
}

TEST(FileChangeTrackingTest, WatchesTheExistingFoldersNamedByDirectoryFields) {
  dovex::testing::TempDir dir;
  dir.write("watched/a.txt", "a");
  dir.write("file.txt", "f");
  // Watched folders carry their canonical path, so the expected one must be canonical too, in case
  // the temporary folder is reached through a link.
  const std::string watched = (dir.canonical() / "watched").string();

  // Only the first two fields should be watched. Each of the others breaks one condition: the type
  // is not exactly "directory", the path is no existing folder, the value is not a string, or the
  // input has no such key.
  const std::vector<db::InputField> fields = {
      directory_field("spaced"),
      directory_field("preset", "directory", "preset"),
      directory_field("file_type", "file"),
      directory_field("inexact_type", "Directory"),
      directory_field("names_file"),
      directory_field("names_missing"),
      directory_field("number"),
      directory_field("list"),
      directory_field("absent"),
  };
  // The first value is padded with spaces and ends in "/.", yet has to come out as the plain
  // canonical path.
  const json inputs = {
      {"spaced", " " + (dir / "watched" / ".").string() + " "},
      {"preset", watched},
      {"file_type", watched},
      {"inexact_type", watched},
      {"names_file", (dir / "file.txt").string()},
      {"names_missing", (dir / "missing").string()},
      {"number", 1},
      {"list", json::array({watched})},
  };
  const std::vector<WatchedFolder> folders = collect_directory_snapshots(fields, inputs);

  // Two fields naming the same folder give two entries; they are not merged.
  ASSERT_EQ(folders.size(), 2u);
  for (const WatchedFolder& folder : folders) {
    EXPECT_EQ(folder.path, watched);
    EXPECT_EQ(folder.before.size(), 1u);
    EXPECT_NE(find_entry(folder.before, "a.txt"), nullptr);
  }
}

TEST(FileChangeTrackingTest, AFileAddedByTheRunIsReportedExactly) {
  dovex::testing::TempDir dir;
  const std::string folder = dir.canonical().string();
  const std::vector<db::InputField> fields = {directory_field("out")};
  const std::vector<WatchedFolder> watched = collect_directory_snapshots(fields, {{"out", folder}});
  // The folder is empty at this point, but it must still be watched, or the file added next would
  // go unnoticed.
  ASSERT_EQ(watched.size(), 1u);

  dir.write("a.txt", "hello world\n");

  // The size is 12: eleven characters and the newline. The folder is pasted into the expected JSON
  // without escaping, which works as long as its path holds no quote or backslash.
  EXPECT_EQ(file_changes_text(collect_folder_changes(watched)),
            R"([{"folder":")" + folder + R"(","changes":[{"kind":"added","name":"a.txt","path":")" +
                folder + R"(/a.txt","is_dir":false,"size":12,"old_size":null}]}])");
}

TEST(FileChangeTrackingTest, ModifiedByItsSizeOrItsTimeAndOnlyDirectEntries) {
  dovex::testing::TempDir dir;
  const fs::path root = dir.canonical();
  dir.write("grown.txt", "abc");
  dir.write("touched.txt", "same");
  dir.write("rewritten.txt", "same");
  dir.write("gone.txt", "bye");
  // Times are set by hand because they are compared in seconds: a file written twice within one
  // second would otherwise look untouched, or not, depending on the clock.
  set_modified_time(root / "touched.txt", 1'000'000);
  set_modified_time(root / "rewritten.txt", 1'000'000);
  const std::vector<WatchedFolder> watched =
      collect_directory_snapshots({directory_field("out")}, {{"out", root.string()}});
  ASSERT_EQ(watched.size(), 1u);

  dir.write("grown.txt", "abcdef");
  set_modified_time(root / "touched.txt", 2'000'000);
  // Written again with the same bytes and time: nothing to see.
  dir.write("rewritten.txt", "same");
  // Writing moved the time to now, so it is put back; with 4 bytes before and after, neither size
  // nor time differs.
  set_modified_time(root / "rewritten.txt", 1'000'000);
  fs::remove(root / "gone.txt");
  dir.write("new/inner.txt", "inside a new folder");

  const std::vector<FolderChanges> changes = collect_folder_changes(watched);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].folder, root.string());
  const std::vector<FileChange>& found = changes[0].changes;
  // Four changes: new is added, grown.txt and touched.txt are modified, gone.txt is deleted. The
  // file inside new is not counted.
  ASSERT_EQ(found.size(), 4u);

  // Checked field by field because the size of a new folder depends on the file system.
  EXPECT_EQ(found[0].kind, FileChangeKind::Added);
  EXPECT_EQ(found[0].name, "new");
  EXPECT_TRUE(found[0].is_dir);
  EXPECT_EQ(to_json(found[1]), to_json(modified((root / "grown.txt").string(), "grown.txt", 6, 3)));
  // Only the time moved, so both sizes are 4.
  EXPECT_EQ(to_json(found[2]),
            to_json(modified((root / "touched.txt").string(), "touched.txt", 4, 4)));
  EXPECT_EQ(to_json(found[3]), to_json(deleted((root / "gone.txt").string(), "gone.txt", 3)));
}

// A folder the run removed held its entries before and none now: each is
// reported deleted. One that is still there but cannot be listed cannot be
// compared, and reports nothing rather than every entry as deleted. Other
// folders are reported as ever.
TEST(FileChangeTrackingTest, AFolderTheRunRemovedReportsEveryEntryDeleted) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> run;  // what the run does to the folder
    bool reports_deleted;
  };
  // The first four leave no folder at the path, whether nothing, a file or a dangling link is
  // there instead. The last leaves the folder in place but closed to listing.
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& folder) { fs::remove_all(folder); }, true},
      {"moved away", [](const fs::path& folder) { fs::rename(folder, folder.string() + ".moved"); },
       true},
      {"replaced by a file",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         std::ofstream(folder) << "now a file";
       },
       true},
      {"replaced by a link to nowhere",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         fs::create_symlink(folder.string() + ".missing", folder);
       },
       true},
      {"made unreadable",
       [](const fs::path& folder) {
         // Written after the first listing, so there is a real change that must still go
         // unreported.
         std::ofstream(folder / "late.txt") << "late";
         fs::permissions(folder, fs::perms::none);
       },
       false},
  };
  for (const auto& c : cases) {
    // Permission bits do not stop root from reading a folder, so this case would not fail to list.
    if (!c.reports_deleted && ::geteuid() == 0) continue;  // root lists it all the same
    for (const bool with_watch : {true, false}) {
      SCOPED_TRACE(c.name + (with_watch ? " (watched)" : " (listed again)"));
      dovex::testing::TempDir dir;
      dir.write("gone/a.txt", "a");
      dir.write("gone/sub/inner.txt", "inside");
      dir.write("kept/b.txt", "b");
      const fs::path root = dir.canonical();
      const fs::path gone = root / "gone";
      std::vector<WatchedFolder> watched = collect_directory_snapshots(
          {directory_field("gone"), directory_field("kept")},
          {{"gone", gone.string()}, {"kept", (root / "kept").string()}});
      ASSERT_EQ(watched.size(), 2u);
      // Dropping the watch keeps the before listing, so the same result has to come from listing
      // the folder afresh. Only the first folder loses its watch.
      if (!with_watch) watched[0].watch.reset();
      // Read before the run acts, since a folder's size varies between file systems and sub may be
      // gone afterwards.
      const std::uint64_t sub_size = find_entry(watched[0].before, "sub")->size;

      c.run(gone);
      dir.write("kept/c.txt", "c");

      const std::vector<FolderChanges> changes = collect_folder_changes(watched);
      // Has to follow the collecting, which needs the folder unreadable, and precede the
      // assertions, which may leave the test early and let the temporary folder be removed.
      if (!c.reports_deleted) fs::permissions(gone, fs::perms::owner_all);  // for the clean-up
      ASSERT_EQ(changes.size(), c.reports_deleted ? 2u : 1u);
      if (c.reports_deleted) {
        EXPECT_EQ(changes[0].folder, gone.string());
        // The folder sub counts as one deleted entry; inner.txt was never in the listing, so it is
        // not reported.
        EXPECT_EQ(as_json(changes[0].changes),
                  as_json({deleted((gone / "a.txt").string(), "a.txt", 1),
                           deleted((gone / "sub").string(), "sub", sub_size, true)}));
      }
      // The kept folder comes last whether one or two folders are reported, so its change is
      // checked in every case.
      EXPECT_EQ(changes.back().folder, (root / "kept").string());
      EXPECT_EQ(as_json(changes.back().changes),
                as_json({added((root / "kept" / "c.txt").string(), "c.txt", 1)}));
    }
  }
}

}  // namespace
}  // namespace dovex::execution
