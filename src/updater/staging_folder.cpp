#include "updater/staging_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace dovex::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRandomPart = "XXXXXX";

std::string staging_prefix(const fs::path& folder) {
  return fmt::format(".{}.update-", folder.filename().string());
}

// The folder at `path` opened without following a link and locked, or none
// when it is no folder or another open description holds its lock.
platform::UniqueFd lock_folder(const fs::path& path, bool wait) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

// Whether `fd` is still the folder at `path`: a start that found it unlocked
// between its making and its locking may have removed it meanwhile.
bool still_at(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Writes the mark into the folder `fd` holds; a folder it is already in was
// not made just now.
bool write_mark(int fd) {
  platform::UniqueFd mark(::openat(fd, std::string(kStagingMark).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!mark) return false;
  constexpr std::string_view kText =
      "Dovex unpacks an update here; this folder goes once the update ends.\n";
  return ::write(mark.get(), kText.data(), kText.size()) == static_cast<ssize_t>(kText.size());
}

bool has_mark(int fd) {
  struct stat mark {};
  return ::fstatat(fd, std::string(kStagingMark).c_str(), &mark, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(mark.st_mode);
}

}  // namespace

Result<StagingFolder> StagingFolder::beside(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  // A second try only when the first folder was taken away before it was locked.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string pattern = (parent / (staging_prefix(folder) + std::string(kRandomPart))).string();
    if (!::mkdtemp(pattern.data())) {
      return fail(fmt::format("The update cannot be unpacked beside {}: {}", folder.string(),
                              std::strerror(errno)));
    }
    // Until its mark is written the folder is empty: a sweep that finds it
    // so (this install killed, or not locked yet) removes it, and nothing is
    // lost either way.
    platform::UniqueFd lock = lock_folder(pattern, /*wait=*/true);
    if (lock && still_at(lock.get(), pattern)) {
      if (write_mark(lock.get())) return StagingFolder(pattern, std::move(lock));
      const int written = errno;
      std::error_code ignored;
      fs::remove_all(pattern, ignored);
      return fail(fmt::format("The update cannot be unpacked beside {}: {}", folder.string(),
                              std::strerror(written)));
    }
    std::error_code ignored;
    if (lock) fs::remove_all(pattern, ignored);
  }
  return fail(fmt::format("The update cannot be unpacked beside {}: its folder was removed",
                          folder.string()));
}

StagingFolder::~StagingFolder() {
  std::error_code ignored;
  // Removed while still locked, so that no start takes it for a leftover.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void remove_leftover_staging_folders(const fs::path& program_folder) {
  fs::path folder = program_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  if (!folder.has_filename()) return;
  const std::string prefix = staging_prefix(folder);
  std::error_code error;
  fs::directory_iterator entries(folder.parent_path(), error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart.size()) continue;
    // A link of that name is no folder an install made; it is left alone.
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    const platform::UniqueFd lock = lock_folder(entry.path(), /*wait=*/false);
    if (!lock || !still_at(lock.get(), entry.path())) continue;
    if (has_mark(lock.get())) {
      fs::remove_all(entry.path(), error);
    } else {
      // Removed only while empty: anything in it is the user's.
      error.clear();
      if (::rmdir(entry.path().c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
      }
    }
    if (error) {
      fmt::print(stderr, "Failed to remove the unfinished update {}: {}\n", entry.path().string(),
                 error.message());
    }
  }
}

}  // namespace dovex::shell
