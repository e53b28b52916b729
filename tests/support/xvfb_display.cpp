/*
 * Starts Xvfb as a child process and learns its display number through a pipe, so a constructed
 * object either has a name ready for clients or a failure text. The constructor blocks until the
 * number arrives, the pipe closes or a wait runs out; the destructor ends the child.
 */
#include "support/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.hpp"

namespace dovex::testing {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr int kStartMilliseconds = 15000;

}  // namespace

XvfbDisplay::XvfbDisplay() {
  if (::access(kXvfb, X_OK) != 0) {
    failure_ = std::string(kXvfb) + " is not installed";
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = "pipe2 failed";
    return;
  }
  platform::UniqueFd read_end(fds[0]);
  platform::UniqueFd write_end(fds[1]);
  // Xvfb writes the number it chose to this descriptor once it serves.
  constexpr int kDisplayFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy at descriptor 3 stays open across exec, while the pipe's own ends are close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), kDisplayFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {kXvfb,       "-displayfd", std::to_string(kDisplayFd),
                                   "-screen",   "0",          "1280x800x24",
                                   "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int error = ::posix_spawn(&pid_, kXvfb, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, an Xvfb that dies early ends the pipe and read answers 0,
  // instead of the poll waiting its full time.
  write_end.reset();
  if (error != 0) {
    pid_ = -1;
    failure_ = std::string("cannot start Xvfb: ") + std::strerror(error);
    return;
  }
  std::string number;
  for (;;) {
    pollfd readable{read_end.get(), POLLIN, 0};
    // The limit holds for each wait, not for the whole loop.
    const int ready = ::poll(&readable, 1, kStartMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[32];
    const ssize_t count = ::read(read_end.get(), chunk, sizeof chunk);
    if (count <= 0) break;
    number.append(chunk, static_cast<std::size_t>(count));
    if (number.find('\n') != std::string::npos) break;
  }
  // The number counts only once its newline has come, as a read may end midway: "99\n" becomes
  // ":99".
  if (auto end = number.find('\n'); end != std::string::npos && end > 0) {
    name_ = ":" + number.substr(0, end);
  } else {
    failure_ = "Xvfb did not tell its display";
  }
}

XvfbDisplay::~XvfbDisplay() {
  // kill with -1 would signal every process the user may signal, so a display that was not started
  // must stop here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace dovex::testing
