#include "execution/file_changes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "json/write.hpp"
#include "path_utils/path_utils.hpp"
#include "platform/process.hpp"
#include "util/thread_start.hpp"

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

// Nothing is at the path any more, or something that is not a folder: the
// run removed (or moved) the folder. A folder that is there but cannot be
// listed is not gone.
bool folder_is_gone(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return !S_ISDIR(status.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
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

// Names are described in chunks of this many, on threads of their own (at
// most this many at once) while the listing goes on: the stat of each entry
// is the bulk of a large folder's listing.
constexpr std::size_t kNamesPerChunk = 4096;
constexpr std::size_t kMaxListingThreads = 8;

// The sorted parts as one sorted listing, each entry moved once.
FolderSnapshot merged(std::deque<FolderSnapshot>& parts) {
  std::size_t total = 0;
  for (const FolderSnapshot& part : parts) total += part.size();
  FolderSnapshot all;
  all.reserve(total);
  // The next entry of each part, the least name on top.
  std::vector<std::pair<std::size_t, std::size_t>> heads;
  const auto later = [&](const auto& a, const auto& b) {
    return parts[b.first][b.second].first < parts[a.first][a.second].first;
  };
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].empty()) heads.emplace_back(p, 0);
  }
  std::ranges::make_heap(heads, later);
  while (!heads.empty()) {
    std::ranges::pop_heap(heads, later);
    auto& [part, index] = heads.back();
    all.push_back(std::move(parts[part][index]));
    if (++index < parts[part].size()) {
      std::ranges::push_heap(heads, later);
    } else {
      heads.pop_back();
    }
  }
  return all;
}

// Reads the folder's names and describes them; none when the reading failed
// part way.
std::optional<FolderSnapshot> list_and_describe(DIR* dir) {
  const int folder_fd = ::dirfd(dir);
  // Deques: what a thread writes to stays where it is as more are added.
  std::deque<std::vector<std::string>> chunks;
  std::deque<FolderSnapshot> parts;
  std::deque<std::jthread> workers;
  std::vector<std::string> names;
  const auto hand_over = [&] {
    chunks.push_back(std::exchange(names, {}));
    parts.emplace_back();
    if (workers.size() == kMaxListingThreads) workers.pop_front();  // joins it
    std::vector<std::string>& chunk = chunks.back();
    FolderSnapshot& part = parts.back();
    auto worker = start_thread<std::jthread>(
        [folder_fd, &chunk, &part] { part = describe_part(folder_fd, chunk, 0, chunk.size()); });
    // Refused by the system: described here, only slower.
    if (!worker) {
      part = describe_part(folder_fd, chunk, 0, chunk.size());
      return;
    }
    workers.push_back(std::move(*worker));
  };
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (is_dot_entry(entry->d_name)) continue;
    names.emplace_back(entry->d_name);
    if (names.size() == kNamesPerChunk) hand_over();
  }
  // A listing cut short would make every entry not yet read look deleted.
  const bool complete = errno == 0;
  parts.push_back(describe_part(folder_fd, names, 0, names.size()));
  workers.clear();
  if (!complete) return std::nullopt;
  return merged(parts);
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
  const auto found =
      std::ranges::lower_bound(snapshot, name, std::less<std::string_view>(),
                               [](const auto& item) -> std::string_view { return item.first; });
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
  return list_and_describe(dir.get());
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
      modified.push_back(
          change_of(FileChangeKind::Modified, folder, name, now->is_dir, now->size, earlier->size));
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
      // A folder the run removed holds nothing now: every entry it held is
      // deleted. One the run made unreadable cannot be compared, and reports
      // nothing rather than every entry as deleted.
      std::optional<FolderSnapshot> after = snapshot_folder(folder.path);
      if (!after && folder_is_gone(folder.path)) after.emplace();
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
  nlohmann::ordered_json folder = {{"folder", changes.folder}, {"changes", std::move(list)}};
  if (changes.unlisted > 0) folder["unlisted"] = changes.unlisted;
  return folder;
}

std::optional<std::string> file_changes_text(const std::vector<FolderChanges>& changes) {
  if (changes.empty()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FolderChanges& folder : changes) list.push_back(to_json(folder));
  return json::compact_text(list);
}

}  // namespace dovex::execution
