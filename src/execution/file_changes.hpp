#pragma once

// What a run changed in the folders given as its directory inputs: each folder
// is listed before the run and again after it, and the two listings compared.
// Only the entries directly inside a folder are looked at.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/input_fields.hpp"

namespace dovex::execution {

struct SnapshotEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970 (0 before it)
  bool is_dir = false;         // a link to a folder is not a folder here
  bool operator==(const SnapshotEntry&) const = default;
};

// Entry name to what was seen of it.
using FolderSnapshot = std::map<std::string, SnapshotEntry>;

struct WatchedFolder {
  std::string path;  // normalised
  FolderSnapshot before;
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
};

// The folders named by "directory" fields (string values naming an existing
// folder, after normalisation), each with its listing taken now.
std::vector<WatchedFolder> collect_directory_snapshots(const std::vector<db::InputField>& fields,
                                                       const nlohmann::json& inputs);

// One listing of the folder; none when it cannot be listed at all.
std::optional<FolderSnapshot> snapshot_folder(const std::string& folder);

// Added (by name), then Modified, then Deleted; names compared as bytes.
std::vector<FileChange> diff_snapshots(const std::string& folder, const FolderSnapshot& before,
                                       const FolderSnapshot& after);

// Lists every watched folder again and compares. A folder that can no longer
// be listed reports nothing rather than every entry as deleted.
std::vector<FolderChanges> collect_folder_changes(const std::vector<WatchedFolder>& folders);

nlohmann::ordered_json to_json(const FileChange& change);
nlohmann::ordered_json to_json(const FolderChanges& changes);

// The compact JSON array stored in the log and sent to the pages; none when
// nothing changed.
std::optional<std::string> file_changes_text(const std::vector<FolderChanges>& changes);

}  // namespace dovex::execution
