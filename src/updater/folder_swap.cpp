/*
 * Exchanges two folders with a single system call, and unpacks an archive by running tar as a
 * child process. What tar writes to its error output becomes the text of the failure.
 */
#include "updater/folder_swap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.hpp"

namespace dovex::platform {

namespace {

constexpr const char* kTar = "/usr/bin/tar";

// Everything the child wrote on the descriptor until it closed it.
std::string read_all(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before data came; another error ends the loop like the end of
    // the stream, keeping what was read.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    // Past 64 KiB the text stops growing but reading goes on, since a child writing to a full pipe
    // would block.
    if (text.size() < 64 * 1024) text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(fmt::format("{} and {} could not be exchanged: {}", a.string(), b.string(),
                            std::strerror(errno)));
  }
  return {};
}

Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into) {
  auto child = DOVEX_TRY(spawn_with_pipes({
      .program = kTar,
      .args = {"-x", "-z", "--no-same-owner", "-f", archive.string(), "-C", into.string()},
  }));
  const std::string errors = read_all(child.stderr_read);
  (void)read_all(child.stdout_read);
  auto code = wait_for_exit(child.pid);
  // Done before the result is looked at, so that a failed wait does not skip it.
  reap(child.pid);
  if (!code) return fail(std::move(code.error()));
  if (*code != 0) {
    // tar ends its message with a line break, which would split ours; if nothing remains, the exit
    // code is named instead.
    std::string reason = errors;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return fail(fmt::format("The update package could not be unpacked: {}",
                            reason.empty() ? fmt::format("tar ended with {}", *code) : reason));
  }
  return {};
}

}  // namespace dovex::platform
