#include "platform/data_folder_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace dovex::platform {

namespace {

// Open-file-description locks: like flock, each open of the file is a holder of
// its own (two opens in one process exclude each other as two processes do),
// and the lock lives until the last descriptor of that open is closed. Unlike
// flock, turning an exclusive lock into a shared one is atomic, so no other
// process can take the lock exclusively in between and recover live runs.
enum class LockResult { taken, held_elsewhere, failed };

LockResult set_lock(int fd, short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // the whole file
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &request) == 0) return LockResult::taken;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return LockResult::held_elsewhere;
    return LockResult::failed;
  }
}

std::string lock_error(const std::filesystem::path& file, int error) {
  return fmt::format("Failed to lock {}: {}", file.string(), os_error_text(error));
}

// Waits while another process holds the lock exclusively (its recovery).
Status take_shared(int fd, const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kDataFolderLockWait;
  for (;;) {
    switch (set_lock(fd, F_RDLCK)) {
      case LockResult::taken:
        return {};
      case LockResult::failed:
        return fail(lock_error(file, errno));
      case LockResult::held_elsewhere:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("Failed to lock {}: another process holds it", file.string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<DataFolderLock> DataFolderLock::acquire(const std::filesystem::path& file,
                                               const std::function<void()>& recover_runs) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    return fail(fmt::format("Failed to open {}: {}", file.string(), os_error_text(errno)));
  }
  switch (set_lock(fd.get(), F_WRLCK)) {
    case LockResult::failed:
      return fail(lock_error(file, errno));
    case LockResult::held_elsewhere:
      DOVEX_CHECK(take_shared(fd.get(), file));
      return DataFolderLock(std::move(fd), false);
    case LockResult::taken:
      break;
  }
  recover_runs();
  if (set_lock(fd.get(), F_RDLCK) != LockResult::taken) return fail(lock_error(file, errno));
  return DataFolderLock(std::move(fd), true);
}

}  // namespace dovex::platform
