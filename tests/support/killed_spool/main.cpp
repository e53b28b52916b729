// A run's output kept in its spool as it prints, the program killed (as a
// kill -9 would cut it) at a chosen change of the file system: before it,
// or, when it writes bytes, half way through them.
//
//   dovex-killed-spool <spool file> <step>
//
// The output is a fixed one, with a limit of kLimit bytes: lines alone and in
// groups, one longer than the limit, an open line handed on in parts, a
// character of two bytes. After each flush the program prints "flushed
// <size>\n" and the text as it stands (what the spool must read as from then
// on); at its end "done in <steps>". Its own definitions of the calls below
// take the place of the C library's (it exports them), and hand each on.

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "execution/output_buffer.hpp"
#include "support/killed_at_step.hpp"

namespace {

constexpr std::size_t kLimit = 16;

using namespace dovex::testing::killed_at_step;

// The appends of each flush, in order.
std::vector<std::vector<std::string>> output() {
  std::vector<std::vector<std::string>> flushes = {
      {},
      {"first\n"},
      {"an open line", " goes on\n"},
      {"t\n"},
      {"a line longer than the limit of the tail\n"},
      {"\xC3\xA9 and more\n"},
  };
  for (int i = 0; i < 24; ++i) {
    std::vector<std::string> lines;
    for (int j = 0; j <= i % 4; ++j)
      lines.push_back("l" + std::to_string(i) + "." + std::to_string(j) + "\n");
    flushes.push_back(lines);
  }
  return flushes;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept {
  die_here();
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  die_here();
  return real<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder,
                                                                       to);
}

int unlink(const char* path) noexcept {
  die_here();
  return real<int (*)(const char*)>("unlink")(path);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    die_here();
  }
  return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int ftruncate(int fd, off_t size) noexcept {
  die_here();
  return real<int (*)(int, off_t)>("ftruncate")(fd, size);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  auto write_bytes = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > STDERR_FILENO && at_the_step()) {
    (void)write_bytes(fd, bytes, size / 2);
    die();
  }
  return write_bytes(fd, bytes, size);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t at) {
  auto write_bytes = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (at_the_step()) {
    (void)write_bytes(fd, bytes, size / 2, at);
    die();
  }
  return write_bytes(fd, bytes, size, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t at) {
  auto write_bytes = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (at_the_step()) {
    (void)write_bytes(fd, bytes, size / 2, at);
    die();
  }
  return write_bytes(fd, bytes, size, at);
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <spool file> <step>\n", argv[0]);
    return 2;
  }
  armed_at = std::atol(argv[2]);
  dovex::execution::OutputBuffer buffer(kLimit);
  buffer.spool_to(argv[1]);
  for (const auto& appends : output()) {
    for (const std::string& text : appends) buffer.append(text);
    buffer.flush_spool();
    const std::string text = buffer.text();
    std::printf("flushed %zu\n%s", text.size(), text.c_str());
    std::fflush(stdout);
  }
  std::printf("done in %ld\n", steps);
  return 0;
}
