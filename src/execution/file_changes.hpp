#pragma once

// What a run changed in the folders given as its directory inputs: each folder
// is listed before the run and watched during it; its end re-reads the names
// the watch saw change (or lists the folder again when the watch could not be
// set or lost track), and compares. Only the entries directly inside a folder
// are looked at.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/input_fields.hpp"
#include "execution/folder_watch.hpp"

namespace dovex::execution {

struct SnapshotEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970 (0 before it)
  bool is_dir = false;         // a link to a folder is not a folder here
  bool operator==(const SnapshotEntry&) const = default;
};

// Each entry's name with what was seen of it, sorted by name as bytes (a
// name once): two listings are compared in one merge.
using FolderSnapshot = std::vector<std::pair<std::string, SnapshotEntry>>;

// The entry of that name in a listing; none when it has none.
const SnapshotEntry* find_entry(const FolderSnapshot& snapshot, std::string_view name);

struct WatchedFolder {
  std::string path;  // normalised
  FolderSnapshot before;
  // Tells which names the run touched; none when it could not be set, and
  // the folder is then listed again in full at the end.
  std::unique_ptr<FolderWatch> watch;
};

enum class FileChangeKind { Added, Modified, Deleted };

struct FileChange {
  FileChangeKind kind = FileChangeKind::Added;
  std::string name;
  std::string path;  // the folder joined with the name
  bool is_dir = false;
  std::optional<std::uint64_t> size;      // after the run; none for Deleted
  std::optional<std::uint64_t> old_size;  // before the run; none for Added
};

struct FolderChanges {
  std::string folder;
  std::vector<FileChange> changes;  // never empty
  // Entries of the folder left out of `changes` (a kept folder lists only
  // its first ones); "unlisted" in the JSON, which leaves it out when none.
  std::size_t unlisted = 0;
};

// The folders named by "directory" fields (string values naming an existing
// folder, after normalisation), each with its listing taken now and its
// watch set (with at most `max_subfolder_watches` folders inside watched).
std::vector<WatchedFolder> collect_directory_snapshots(
    const std::vector<db::InputField>& fields, const nlohmann::json& inputs,
    std::size_t max_subfolder_watches = kMaxSubfolderWatches);

// One listing of the folder; none when it cannot be listed at all.
std::optional<FolderSnapshot> snapshot_folder(const std::string& folder);

// Added (by name), then Modified, then Deleted; names compared as bytes. Both
// listings sorted as snapshot_folder sorts them.
std::vector<FileChange> diff_snapshots(const std::string& folder, const FolderSnapshot& before,
                                       const FolderSnapshot& after);

// Re-reads what changed in every watched folder and compares: the names its
// watch saw, or a whole new listing. A folder the run removed (nothing, or no
// folder, at its path now) reports every entry it held as deleted; one that
// is there but can no longer be listed reports nothing.
std::vector<FolderChanges> collect_folder_changes(const std::vector<WatchedFolder>& folders);

nlohmann::ordered_json to_json(const FileChange& change);
nlohmann::ordered_json to_json(const FolderChanges& changes);

// The compact JSON array stored in the log and sent to the pages; none when
// nothing changed.
std::optional<std::string> file_changes_text(const std::vector<FolderChanges>& changes);

}  // namespace dovex::execution
