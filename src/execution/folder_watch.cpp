#include "execution/folder_watch.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "execution/file_changes.hpp"

namespace dovex::execution {
namespace {

// Every change that can alter an entry's size or time, or the entry itself.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
// What changes a folder inside: entries appearing, going or renamed in it.
constexpr std::uint32_t kSubfolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
// After these the watched folder is no longer what was listed, or events
// were lost.
constexpr std::uint32_t kLostTrack =
    IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// File systems whose changes made elsewhere (another machine, a daemon behind
// FUSE) reach no inotify watch here.
bool is_remote_file_system(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return true;
  constexpr std::array<unsigned long, 9> kRemote = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x5346414F,  // AFS
      0x00C36400,  // Ceph
      0x01021997,  // 9P
      0x73757245,  // Coda
  };
  const auto type = static_cast<unsigned long>(info.f_type);
  return std::ranges::find(kRemote, type) != kRemote.end();
}

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::start(const std::string& folder) {
  if (folder.find('\0') != std::string::npos || is_remote_file_system(folder)) return nullptr;
  platform::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return nullptr;
  const int watch = ::inotify_add_watch(fd.get(), folder.c_str(), kFolderEvents);
  if (watch < 0) return nullptr;
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return nullptr;
  return std::unique_ptr<FolderWatch>(
      new FolderWatch(std::move(fd), watch, status.st_dev, status.st_ino));
}

FolderWatch::FolderWatch(platform::UniqueFd fd, int folder_watch, dev_t device, ino_t inode)
    : fd_(std::move(fd)), folder_watch_(folder_watch), device_(device), inode_(inode) {}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::watch_subfolders(
    const std::string& folder, const std::vector<std::pair<std::string, SnapshotEntry>>& listing,
    std::size_t max_watches) {
  max_names_ = listing.size() + 1024;
  std::size_t count = 0;
  for (const auto& [name, entry] : listing) {
    if (!entry.is_dir) continue;
    if (++count > max_watches) return false;
    const std::string path = folder.ends_with('/') ? folder + name : folder + "/" + name;
    const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), kSubfolderEvents);
    if (watch < 0) return false;
    subfolders_[watch] = name;
    // What changed inside it between the listing and this watch shows in its
    // time or size now.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 ||
        static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)) != entry.size ||
        static_cast<std::uint64_t>(std::max<time_t>(status.st_mtim.tv_sec, 0)) != entry.modified) {
      record(name);
    }
  }
  return true;
}

void FolderWatch::drain() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Anything but "nothing more queued" leaves the events unknown.
      if (got == 0 || errno != EAGAIN) lost_ = true;
      return;
    }
    take_events(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

void FolderWatch::take_events(std::string_view bytes) {
  while (bytes.size() >= sizeof(inotify_event)) {
    inotify_event event{};
    std::memcpy(&event, bytes.data(), sizeof(event));
    const std::size_t size = sizeof(inotify_event) + event.len;
    if (bytes.size() < size) {
      lost_ = true;
      return;
    }
    // The name is padded with NULs to its record's length.
    std::string_view name(bytes.data() + sizeof(inotify_event), event.len);
    name = name.substr(0, name.find('\0'));
    take_event(event.wd, event.mask, name);
    bytes.remove_prefix(size);
  }
}

void FolderWatch::take_event(int watch, std::uint32_t mask, std::string_view name) {
  if (lost_) return;
  if ((mask & IN_Q_OVERFLOW) != 0) {
    lost_ = true;
  } else if (watch == folder_watch_) {
    if ((mask & kLostTrack) != 0) {
      lost_ = true;
    } else if (!name.empty()) {
      record(name);
    }
  } else if (const auto subfolder = subfolders_.find(watch); subfolder != subfolders_.end()) {
    // Its own removal or move is seen by the folder's watch under its name.
    record(subfolder->second);
    if ((mask & IN_IGNORED) != 0) subfolders_.erase(subfolder);
  }
  if (lost_) names_.clear();
}

void FolderWatch::record(std::string_view name) {
  if (lost_) return;
  names_.emplace(name);
  if (names_.size() > max_names_) {
    lost_ = true;
    names_.clear();
  }
}

std::optional<std::vector<std::string>> FolderWatch::changed_names() const {
  if (lost_) return std::nullopt;
  std::vector<std::string> names(names_.begin(), names_.end());
  std::ranges::sort(names);
  return names;
}

bool FolderWatch::still_names_the_folder(const std::string& folder) const {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && status.st_dev == device_ &&
         status.st_ino == inode_;
}

}  // namespace dovex::execution
