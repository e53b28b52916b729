// A run's end whose move of the script's files is killed at a chosen step,
// as a kill -9 of the program would cut it: the test makes a run folder and
// its record, and this program takes the record, moves what the run's script
// saved to the kept folder as a run's end does, and removes both.
//
//   dovex-killed-move <records folder> <step>
//
// With a step above 0, the program kills itself (SIGKILL) at that change of
// the file system: before it, or, when it is a write or a copy of bytes,
// half way through it. The changes are counted from the start of the move;
// this program's own definitions of the calls below take the place of the C
// library's for the whole program (it exports them), and hand each on. Once
// the move is done it prints "moved in <steps>"; the steps after those
// remove the run folder.

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "execution/run_folder.hpp"
#include "execution/run_folder_files.hpp"
#include "execution/run_record.hpp"
#include "platform/user_folders.hpp"
#include "support/killed_at_step.hpp"

namespace {

using namespace dovex::testing::killed_at_step;

}  // namespace

extern "C" {

int mkdir(const char* path, mode_t mode) noexcept {
  die_here();
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) noexcept {
  die_here();
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(folder, path, mode);
}

int rename(const char* from, const char* to) noexcept {
  die_here();
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  die_here();
  return real<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder,
                                                                       to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) noexcept {
  die_here();
  return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
      from_folder, from, to_folder, to, flags);
}

int symlinkat(const char* target, int folder, const char* path) noexcept {
  die_here();
  return real<int (*)(const char*, int, const char*)>("symlinkat")(target, folder, path);
}

int unlink(const char* path) noexcept {
  die_here();
  return real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  die_here();
  return real<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

int rmdir(const char* path) noexcept {
  die_here();
  return real<int (*)(const char*)>("rmdir")(path);
}

int remove(const char* path) noexcept {
  die_here();
  return real<int (*)(const char*)>("remove")(path);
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

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    die_here();
  }
  return real<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  auto write_bytes = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > STDERR_FILENO && at_the_step()) {
    (void)write_bytes(fd, bytes, size / 2);
    die();
  }
  return write_bytes(fd, bytes, size);
}

ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset, size_t size,
                        unsigned int flags) {
  auto copy =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
  if (at_the_step()) {
    if (size > 1) (void)copy(from, from_offset, to, to_offset, size / 2, flags);
    die();
  }
  return copy(from, from_offset, to, to_offset, size, flags);
}

ssize_t sendfile(int to, int from, off_t* offset, size_t size) {
  auto send = real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  if (at_the_step()) {
    if (size > 1) (void)send(to, from, offset, size / 2);
    die();
  }
  return send(to, from, offset, size);
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <records folder> <step>\n", argv[0]);
    return 2;
  }
  const long step = std::atol(argv[2]);
  int taken = 0;
  dovex::execution::take_dead_run_records(argv[1], [&](dovex::execution::RunRecord& record) {
    ++taken;
    dovex::platform::UniqueFd folder = dovex::execution::open_recorded_folder(record.data());
    if (!folder) return;
    armed_at = step;
    (void)dovex::execution::keep_script_files(
        record, folder.get(),
        [] { return dovex::execution::kept_files_root(dovex::platform::read_user_folders()); },
        dovex::execution::kept_folder_name(record.data().run.script_name,
                                           record.data().run.started));
    // A run's end writes its log here; the test is told how many steps the
    // move took, the steps after it being the run folder's removal.
    std::printf("moved in %ld\n", steps);
    std::fflush(stdout);
    // As at a run's end: the run folder goes, then its record.
    if (dovex::execution::remove_run_folder(record.data(), folder.get())) record.remove();
  });
  return taken == 1 ? 0 : 3;
}
