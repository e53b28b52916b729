#include "execution/folder_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

namespace dovex::execution {

namespace {

// Each level of a tree being removed holds a descriptor.
constexpr int kMaxRemoveDepth = 128;

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Status os_failure(int error = errno) {
  return fail(platform::os_error_text(error));
}

Status remove_tree_at(int parent, const std::string& name, int depth) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status{} : os_failure();
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return os_failure();
    return {};
  }
  if (depth > kMaxRemoveDepth) return fail("the folder is nested too deeply to be removed");
  {
    platform::UniqueFd folder = open_folder_at(parent, name);
    if (!folder) return errno == ENOENT ? Status{} : os_failure();
    // Folders the owner may not enter or change (a script's chmod) are opened up first.
    if ((status.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(folder.get(), status.st_mode | S_IRWXU);
    for (const std::string& inside : DOVEX_TRY(names_in(folder.get()))) {
      DOVEX_CHECK(remove_tree_at(folder.get(), inside, depth + 1));
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_failure();
  return {};
}

// A regular file that someone holds a lease on: the open waits, as opens
// do, until the holder lets go of it (or the system takes the lease, after
// its lease-break-time). Only a regular file has a lease, and the file is
// opened again through the one first found under the name, so that nothing
// put in its place meanwhile makes the open wait longer.
platform::UniqueFd open_leased_file_at(int folder, const std::string& name) {
  platform::UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!found || ::fstat(found.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const std::string itself = "/proc/self/fd/" + std::to_string(found.get());
  return platform::UniqueFd(::open(itself.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

std::optional<FileIdentity> identity_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<FileIdentity> identity_at(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

platform::UniqueFd open_folder_at(int parent, const std::string& name) {
  return platform::UniqueFd(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

platform::UniqueFd open_folder(const std::filesystem::path& path) {
  return open_folder_at(AT_FDCWD, path.string());
}

bool has_entry_at(int folder, const std::vector<std::string>& names) {
  const auto plain = [](const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  };
  if (names.empty() || !std::ranges::all_of(names, plain)) return false;
  std::string path;
  for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
  // One look where the system can refuse every link on the way.
  open_how how{.flags = O_PATH | O_CLOEXEC,
               .mode = 0,
               .resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH};
  const long found = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (found >= 0) {
    ::close(static_cast<int>(found));
    return true;
  }
  if (errno != ENOSYS && errno != E2BIG) return false;
  // A system without that look: name after name.
  platform::UniqueFd at;
  int inside = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at = platform::UniqueFd(
        ::openat(inside, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at) return false;
    inside = at.get();
  }
  struct stat status {};
  return ::fstatat(inside, names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISLNK(status.st_mode);
}

Result<std::vector<ListedEntry>> entries_in(int folder) {
  // fdopendir takes the descriptor it is given: a copy, so `folder` stays open.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(platform::os_error_text(errno));
  DirHandle dir(::fdopendir(copy));
  if (!dir) {
    const int cause = errno;
    ::close(copy);
    return fail(platform::os_error_text(cause));
  }
  // The copy shares its offset with `folder`: read from the start.
  ::rewinddir(dir.get());
  std::vector<ListedEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(
        {std::string(name), entry->d_type == DT_UNKNOWN ? mode_t{0} : DTTOIF(entry->d_type)});
  }
  if (errno != 0) return fail(platform::os_error_text(errno));
  std::ranges::sort(entries, {}, &ListedEntry::name);
  return entries;
}

Result<std::vector<std::string>> names_in(int folder) {
  auto entries = DOVEX_TRY(entries_in(folder));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (ListedEntry& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

Status remove_tree_at(int parent, const std::string& name) {
  return remove_tree_at(parent, name, 0);
}

std::optional<std::string> read_small_file_at(int folder, const std::string& name,
                                              std::size_t limit, bool own) {
  // Not following a link, nor waiting on a FIFO or a device put in the file's place.
  platform::UniqueFd file(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file && errno == EWOULDBLOCK && own) file = open_leased_file_at(folder, name);
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(got));
    if (content.size() > limit) return std::nullopt;  // grew meanwhile
  }
}

Status write_whole_file_at(int folder, const std::string& name, std::string_view content) {
  const std::string written = name + ".new";
  // Never through a link, nor into a FIFO or device put at that name.
  platform::UniqueFd file(
      ::openat(folder, written.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) return os_failure();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail(written + " is not a regular file");
  }
  if (!platform::write_all(file.get(), content) || ::close(file.release()) != 0 ||
      ::renameat(folder, written.c_str(), folder, name.c_str()) != 0) {
    const int cause = errno;
    ::unlinkat(folder, written.c_str(), 0);
    return os_failure(cause);
  }
  return {};
}

}  // namespace dovex::execution
