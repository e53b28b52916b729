#include "exchange/export_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.hpp"
#include "util/ids.hpp"
#include "util/utf8.hpp"

namespace dovex::exchange {

namespace {

namespace fs = std::filesystem;
using platform::os_error_text;
using platform::UniqueFd;
using platform::write_all;

// A name of our own in the target's folder, so that the rename stays on one
// file system; kept short enough for a target whose name is near the limit.
fs::path temporary_beside(const fs::path& path) {
  std::string name = path.filename().string().substr(0, 200);
  return path.parent_path() / fmt::format(".{}.{}.tmp", name, new_uuid_v4().substr(0, 8));
}

Status written_temporary(int fd, const fs::path& target, std::string_view bytes) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    return fail(os_error_text(errno));
  }
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::string> read_export_text(const fs::path& path, std::uint64_t max_size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  // The opened file is what is checked, so a symlink to a FIFO or a device is
  // refused as they are.
  struct stat file {};
  if (::fstat(fd.get(), &file) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(file.st_mode)) return fail(std::string(kImportFileNotRegular));
  if (static_cast<std::uint64_t>(file.st_size) > max_size) {
    return fail(std::string(kImportFileTooLarge));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(file.st_size));
  char buffer[65536];
  // A file that grows while it is read is refused once past the bound.
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > max_size) return fail(std::string(kImportFileTooLarge));
  }
  if (utf8_error(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Status check_export_size(std::uint64_t size, std::uint64_t max_size) {
  if (size <= max_size) return {};
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string bound = max_size % kMiB == 0 ? fmt::format("{} MiB", max_size / kMiB)
                                                 : fmt::format("{} bytes", max_size);
  return fail(fmt::format("Export file would be too large to import (over {})", bound));
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporary_beside(path);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error_text(errno));
  Status written = written_temporary(fd.get(), path, bytes);
  if (written && ::close(fd.release()) != 0) written = fail(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = fail(os_error_text(errno));
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace dovex::exchange
