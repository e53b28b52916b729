#include "execution/file_changes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <thread>
#include <memory>
#include <string_view>
#include <utility>

#include "json/write.hpp"
#include "platform/process.hpp"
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

// Describes names[from, to), sorted by name; entries that vanished since the
// listing are left out. std::string orders as unsigned bytes
// (char_traits::compare).
FolderSnapshot describe_part(int folder_fd, std::vector<std::string>& names, std::size_t from,
                             std::size_t to) {
  FolderSnapshot part;
  part.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    if (std::optional<SnapshotEntry> status = entry_status(folder_fd, names[i].c_str())) {
      part.emplace_back(std::move(names[i]), *status);
    }
  }
  std::ranges::sort(part, {}, &FolderSnapshot::value_type::first);
  return part;
}

// Below this many entries one thread describes them all.
constexpr std::size_t kEntriesPerThread = 8192;
constexpr std::size_t kMaxListingThreads = 8;

// A large folder's entries are described (a stat each, the bulk of a
// listing's time) and sorted in parts on several threads, then merged.
FolderSnapshot described_and_sorted(int folder_fd, std::vector<std::string>& names) {
  const std::size_t threads = std::clamp<std::size_t>(
      names.size() / kEntriesPerThread, 1,
      std::min<std::size_t>(kMaxListingThreads, std::max(1u, std::thread::hardware_concurrency())));
  if (threads == 1) return describe_part(folder_fd, names, 0, names.size());
  std::vector<FolderSnapshot> parts(threads);
  {
    std::vector<std::jthread> workers;
    const std::size_t per_part = (names.size() + threads - 1) / threads;
    for (std::size_t t = 0; t < threads; ++t) {
      const std::size_t from = std::min(names.size(), t * per_part);
      const std::size_t to = std::min(names.size(), from + per_part);
      workers.emplace_back([&, t, from, to] { parts[t] = describe_part(folder_fd, names, from, to); });
    }
  }
  const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  while (parts.size() > 1) {
    std::vector<FolderSnapshot> merged;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      FolderSnapshot both;
      both.reserve(parts[i].size() + parts[i + 1].size());
      std::ranges::merge(std::make_move_iterator(parts[i].begin()),
                         std::make_move_iterator(parts[i].end()),
                         std::make_move_iterator(parts[i + 1].begin()),
                         std::make_move_iterator(parts[i + 1].end()), std::back_inserter(both),
                         by_name);
      merged.push_back(std::move(both));
    }
    if (parts.size() % 2 == 1) merged.push_back(std::move(parts.back()));
    parts = std::move(merged);
  }
  return std::move(parts.front());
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

const SnapshotEntry* find_entry(const FolderSnapshot& snapshot, std::string_view name) {
  const auto found = std::ranges::lower_bound(snapshot, name, std::less<std::string_view>(),
                                              [](const auto& item) -> std::string_view {
                                                return item.first;
                                              });
  if (found == snapshot.end() || found->first != name) return nullptr;
  return &found->second;
}

std::vector<WatchedFolder> collect_directory_snapshots(const std::vector<db::InputField>& fields,
                                                       const nlohmann::json& inputs,
                                                       std::size_t max_subfolder_watches) {
  std::vector<WatchedFolder> watched;
  if (!inputs.is_object()) return watched;
  for (const db::InputField& field : fields) {
    if (field.field_type != "directory") continue;
    const auto value = inputs.find(field.name);
    if (value == inputs.end() || !value->is_string()) continue;
    std::string path = paths::normalize_user_path(value->get_ref<const std::string&>());
    if (!names_a_folder(path)) continue;
    // Set before the listing, so that no change after it goes unseen.
    std::unique_ptr<FolderWatch> watch = FolderWatch::start(path);
    std::optional<FolderSnapshot> snapshot = snapshot_folder(path);
    if (!snapshot) continue;
    if (watch && !watch->watch_subfolders(path, *snapshot, max_subfolder_watches)) watch.reset();
    watched.push_back(WatchedFolder{std::move(path), std::move(*snapshot), std::move(watch)});
  }
  return watched;
}

std::optional<FolderSnapshot> snapshot_folder(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  const DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (!is_dot_entry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // A listing cut short would make every entry not yet read look deleted.
  if (errno != 0) return std::nullopt;
  return described_and_sorted(::dirfd(dir.get()), names);
}

namespace {

// The changes of one comparison, kept apart by kind until they are joined
// in the order they are reported.
struct ChangeLists {
  std::vector<FileChange> added, modified, deleted;

  void compare(const std::string& folder, const std::string& name, const SnapshotEntry* earlier,
               const SnapshotEntry* now) {
    if (now && !earlier) {
      added.push_back(change_of(FileChangeKind::Added, folder, name, now->is_dir, now->size, {}));
    } else if (earlier && !now) {
      deleted.push_back(
          change_of(FileChangeKind::Deleted, folder, name, earlier->is_dir, {}, earlier->size));
    } else if (earlier && now &&
               (earlier->size != now->size || earlier->modified != now->modified)) {
      // is_dir is not compared: the kind of an entry alone changing, with the
      // same size and time, is not something the run is seen to have written.
      modified.push_back(change_of(FileChangeKind::Modified, folder, name, now->is_dir, now->size,
                                   earlier->size));
    }
  }

  std::vector<FileChange> joined() && {
    std::vector<FileChange> changes = std::move(added);
    changes.insert(changes.end(), std::make_move_iterator(modified.begin()),
                   std::make_move_iterator(modified.end()));
    changes.insert(changes.end(), std::make_move_iterator(deleted.begin()),
                   std::make_move_iterator(deleted.end()));
    return changes;
  }
};

// The names the watch saw, each read again and compared with the listing
// before; none when the watch lost track or the path names another folder
// now, and the folder must be listed in full.
std::optional<std::vector<FileChange>> changes_seen_by_watch(const WatchedFolder& folder) {
  if (!folder.watch) return std::nullopt;
  folder.watch->drain();
  std::optional<std::vector<std::string>> names = folder.watch->changed_names();
  if (!names || !folder.watch->still_names_the_folder(folder.path)) return std::nullopt;
  const platform::UniqueFd dir(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  ChangeLists lists;
  for (const std::string& name : *names) {
    const std::optional<SnapshotEntry> now = entry_status(dir.get(), name.c_str());
    lists.compare(folder.path, name, find_entry(folder.before, name), now ? &*now : nullptr);
  }
  return std::move(lists).joined();
}

}  // namespace

std::vector<FileChange> diff_snapshots(const std::string& folder, const FolderSnapshot& before,
                                       const FolderSnapshot& after) {
  ChangeLists lists;
  auto earlier = before.begin();
  auto now = after.begin();
  while (earlier != before.end() || now != after.end()) {
    if (now == after.end() || (earlier != before.end() && earlier->first < now->first)) {
      lists.compare(folder, earlier->first, &earlier->second, nullptr);
      ++earlier;
    } else if (earlier == before.end() || now->first < earlier->first) {
      lists.compare(folder, now->first, nullptr, &now->second);
      ++now;
    } else {
      lists.compare(folder, now->first, &earlier->second, &now->second);
      ++earlier;
      ++now;
    }
  }
  return std::move(lists).joined();
}

std::vector<FolderChanges> collect_folder_changes(const std::vector<WatchedFolder>& folders) {
  std::vector<FolderChanges> all_changes;
  for (const WatchedFolder& folder : folders) {
    std::optional<std::vector<FileChange>> changes = changes_seen_by_watch(folder);
    if (!changes) {
      // A folder the run removed (or made unreadable) cannot be compared; it
      // reports nothing rather than every entry it held as deleted.
      const std::optional<FolderSnapshot> after = snapshot_folder(folder.path);
      if (!after) continue;
      changes = diff_snapshots(folder.path, folder.before, *after);
    }
    if (!changes->empty()) all_changes.push_back(FolderChanges{folder.path, std::move(*changes)});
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
