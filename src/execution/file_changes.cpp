#include "execution/file_changes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "json/write.hpp"
#include "path_utils/path_utils.hpp"

namespace dovex::execution {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The C library would stop reading a path at a NUL and so look at another
// file; such a text names nothing.
bool names_a_folder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

// The entry itself, not what a link points to: a link is listed, and compared,
// as the link it is. None when the entry vanished since it was listed.
std::optional<SnapshotEntry> entry_status(int folder_fd, const char* name) {
  struct stat status {};
  if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  SnapshotEntry entry;
  entry.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
  entry.modified =
      status.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(status.st_mtim.tv_sec);
  entry.is_dir = S_ISDIR(status.st_mode);
  return entry;
}

// "/" is the only separator here; a folder that already ends with one (the
// root) does not get a second.
std::string entry_path(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

FileChange change_of(FileChangeKind kind, const std::string& folder, const std::string& name,
                     bool is_dir, std::optional<std::uint64_t> size,
                     std::optional<std::uint64_t> old_size) {
  return FileChange{kind, name, entry_path(folder, name), is_dir, size, old_size};
}

const char* kind_text(FileChangeKind kind) {
  switch (kind) {
    case FileChangeKind::Added:
      return "added";
    case FileChangeKind::Modified:
      return "modified";
    case FileChangeKind::Deleted:
      return "deleted";
  }
  return "added";
}

}  // namespace

std::vector<WatchedFolder> collect_directory_snapshots(const std::vector<db::InputField>& fields,
                                                       const nlohmann::json& inputs) {
  std::vector<WatchedFolder> watched;
  if (!inputs.is_object()) return watched;
  for (const db::InputField& field : fields) {
    if (field.field_type != "directory") continue;
    const auto value = inputs.find(field.name);
    if (value == inputs.end() || !value->is_string()) continue;
    std::string path = paths::normalize_user_path(value->get_ref<const std::string&>());
    if (!names_a_folder(path)) continue;
    if (std::optional<FolderSnapshot> snapshot = snapshot_folder(path)) {
      watched.push_back(WatchedFolder{std::move(path), std::move(*snapshot)});
    }
  }
  return watched;
}

std::optional<FolderSnapshot> snapshot_folder(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  const DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  const int folder_fd = ::dirfd(dir.get());
  FolderSnapshot snapshot;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (is_dot_entry(entry->d_name)) continue;
    if (std::optional<SnapshotEntry> status = entry_status(folder_fd, entry->d_name)) {
      snapshot.emplace(entry->d_name, *status);
    }
  }
  // A listing cut short would make every entry not yet read look deleted.
  if (errno != 0) return std::nullopt;
  return snapshot;
}

std::vector<FileChange> diff_snapshots(const std::string& folder, const FolderSnapshot& before,
                                       const FolderSnapshot& after) {
  // std::map orders std::string keys as unsigned bytes (char_traits::compare),
  // so walking the maps yields each kind already sorted by name.
  std::vector<FileChange> added, modified, deleted;
  for (const auto& [name, now] : after) {
    const auto earlier = before.find(name);
    if (earlier == before.end()) {
      added.push_back(change_of(FileChangeKind::Added, folder, name, now.is_dir, now.size, {}));
    } else if (earlier->second.size != now.size || earlier->second.modified != now.modified) {
      // is_dir is not compared: the kind of an entry alone changing, with the
      // same size and time, is not something the run is seen to have written.
      modified.push_back(change_of(FileChangeKind::Modified, folder, name, now.is_dir, now.size,
                                   earlier->second.size));
    }
  }
  for (const auto& [name, earlier] : before) {
    if (!after.contains(name)) {
      deleted.push_back(
          change_of(FileChangeKind::Deleted, folder, name, earlier.is_dir, {}, earlier.size));
    }
  }
  std::vector<FileChange> changes = std::move(added);
  changes.insert(changes.end(), std::make_move_iterator(modified.begin()),
                 std::make_move_iterator(modified.end()));
  changes.insert(changes.end(), std::make_move_iterator(deleted.begin()),
                 std::make_move_iterator(deleted.end()));
  return changes;
}

std::vector<FolderChanges> collect_folder_changes(const std::vector<WatchedFolder>& folders) {
  std::vector<FolderChanges> all_changes;
  for (const WatchedFolder& folder : folders) {
    // A folder the run removed (or made unreadable) cannot be compared; it
    // reports nothing rather than every entry it held as deleted.
    const std::optional<FolderSnapshot> after = snapshot_folder(folder.path);
    if (!after) continue;
    std::vector<FileChange> changes = diff_snapshots(folder.path, folder.before, *after);
    if (!changes.empty()) all_changes.push_back(FolderChanges{folder.path, std::move(changes)});
  }
  return all_changes;
}

nlohmann::ordered_json to_json(const FileChange& change) {
  return {
      {"kind", kind_text(change.kind)},
      {"name", change.name},
      {"path", change.path},
      {"is_dir", change.is_dir},
      {"size", json::optional_value(change.size)},
      {"old_size", json::optional_value(change.old_size)},
  };
}

nlohmann::ordered_json to_json(const FolderChanges& changes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileChange& change : changes.changes) list.push_back(to_json(change));
  return {{"folder", changes.folder}, {"changes", std::move(list)}};
}

std::optional<std::string> file_changes_text(const std::vector<FolderChanges>& changes) {
  if (changes.empty()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FolderChanges& folder : changes) list.push_back(to_json(folder));
  return json::compact_text(list);
}

}  // namespace dovex::execution
