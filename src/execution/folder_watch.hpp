#pragma once

// Which entries of a folder may have changed since it was listed, as Linux's
// inotify reports them, so that the end of a run re-reads those names only
// instead of listing a large folder again.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace dovex::execution {

struct SnapshotEntry;

// What a watch may take of the kernel's inotify watches, which every program
// of the user shares: a folder with more folders directly inside than this is
// listed again in full instead.
inline constexpr std::size_t kMaxSubfolderWatches = 4096;

// Watches one folder: its own entries (created, removed, renamed, written,
// their times and modes changed), and the entries of each folder directly
// inside it, since those change that folder's own time and size. Events are
// read when asked; a watch whose queue overflowed, whose folder itself was
// removed or moved, or that was told more names than a listing holds, has
// lost track and tells so.
class FolderWatch {
 public:
  // Set before the folder is listed, so that nothing done after the listing
  // goes unseen. None when it cannot be set (no inotify instance left, a file
  // system whose changes inotify does not see, ...).
  static std::unique_ptr<FolderWatch> start(const std::string& folder);

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // After the listing: a watch on each folder in it. False when one cannot be
  // set or there are more than `max_watches`; the watch is then of no use.
  bool watch_subfolders(const std::string& folder,
                        const std::vector<std::pair<std::string, SnapshotEntry>>& listing,
                        std::size_t max_watches = kMaxSubfolderWatches);

  // Reads every event queued so far.
  void drain();
  // Takes events as a read of the watch delivers them (whole inotify_event
  // records): what drain() does with what it reads.
  void take_events(std::string_view bytes);

  // The names that may differ from the listing, sorted as bytes, each once;
  // none once the watch has lost track.
  std::optional<std::vector<std::string>> changed_names() const;
  // Whether `folder` still names the folder that was watched.
  bool still_names_the_folder(const std::string& folder) const;

 private:
  FolderWatch(platform::UniqueFd fd, int folder_watch, dev_t device, ino_t inode);
  void take_event(int watch, std::uint32_t mask, std::string_view name);
  void record(std::string_view name);

  platform::UniqueFd fd_;
  int folder_watch_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Watch descriptor of each folder inside, to its name.
  std::unordered_map<int, std::string> subfolders_;
  std::unordered_set<std::string> names_;
  // Beyond this many names a listing is as cheap; set from the listing's size.
  std::size_t max_names_ = 1024;
  bool lost_ = false;
};

}  // namespace dovex::execution
