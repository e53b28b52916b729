#include "platform/pipe_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace dovex::platform {

// The value of a PipeResult, or the enclosing function answers its error.
#define DOVEX_TRY_PIPE(expr)                                                                \
  __extension__({                                                                           \
    auto dovex_pipe_result_ = (expr);                                                       \
    if (!dovex_pipe_result_) return std::unexpected(std::move(dovex_pipe_result_.error())); \
    std::move(*dovex_pipe_result_);                                                         \
  })

namespace {

PipeError failed(int error) {
  return {PipeError::Kind::Failed, os_error_text(error)};
}
PipeError timed_out() {
  return {PipeError::Kind::TimedOut, "timed out"};
}

// Our end of a pipe never blocks: every wait is a poll with the time left.
void make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The milliseconds left until the deadline, rounded up; 0 once it has passed.
int milliseconds_left(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
}

// Waits until one of the descriptors is ready; false at the deadline.
PipeResult<bool> wait_ready(pollfd* fds, nfds_t count, Deadline deadline) {
  for (;;) {
    const int left = milliseconds_left(deadline);
    const int ready = ::poll(fds, count, left);
    if (ready > 0) return true;
    if (ready == 0 && left == 0) return false;
    if (ready < 0 && errno != EINTR) return std::unexpected(failed(errno));
  }
}

// SIGPIPE held back on this thread while it writes, and taken away when a
// write raised it: a pipe whose reader has gone answers EPIPE instead, in any
// program, whatever it does with the signal.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() {
    ::sigemptyset(&pipe_only_);
    ::sigaddset(&pipe_only_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    sigset_t pending;
    ::sigpending(&pending);
    already_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeHeldBack(const SigpipeHeldBack&) = delete;
  SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

  // After an EPIPE: the signal it raised is taken, unless one was already
  // waiting for someone else.
  void take_raised() {
    if (already_pending_) return;
    const timespec zero{};
    while (::sigtimedwait(&pipe_only_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_only_{};
  sigset_t previous_{};
  bool already_pending_ = false;
};

// One write of what is left; the count written, 0 when the pipe is full.
PipeResult<std::size_t> write_some(int fd, std::string_view bytes) {
  SigpipeHeldBack held;
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    const int error = errno;
    if (error == EPIPE) held.take_raised();
    return std::unexpected(failed(error));
  }
}

// One read into the buffer: the count read, 0 at the end of the input, none
// when nothing is there yet.
PipeResult<std::optional<std::size_t>> read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t count = ::read(fd, into, room);
    if (count >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(count));
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::optional<std::size_t>();
    return std::unexpected(failed(errno));
  }
}

}  // namespace

PipeResult<void> write_all(int fd, std::string_view bytes, Deadline deadline) {
  make_non_blocking(fd);
  while (!bytes.empty()) {
    const std::size_t written = DOVEX_TRY_PIPE(write_some(fd, bytes));
    bytes.remove_prefix(written);
    if (bytes.empty()) break;
    if (written > 0) continue;
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    if (!DOVEX_TRY_PIPE(wait_ready(&writable, 1, deadline))) return std::unexpected(timed_out());
  }
  return {};
}

PipeResult<std::string> LineReader::read_line(Deadline deadline) {
  make_non_blocking(fd_.get());
  std::string line;
  for (;;) {
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* feed = std::find(first, last, '\n');
    if (feed != last) {
      line.append(first, feed + 1);
      begin_ += static_cast<std::size_t>(feed + 1 - first);
      return line;
    }
    line.append(first, last);
    begin_ = end_ = 0;
    auto count = DOVEX_TRY_PIPE(read_some(fd_.get(), buffer_.data(), buffer_.size()));
    if (count && *count == 0) return line;  // the end of the input
    if (count) {
      end_ = *count;
      continue;
    }
    pollfd readable{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    if (!DOVEX_TRY_PIPE(wait_ready(&readable, 1, deadline))) return std::unexpected(timed_out());
  }
}

PipeResult<std::string> feed_and_read_all(UniqueFd to_child, UniqueFd from_child,
                                          std::string_view input, Deadline deadline) {
  make_non_blocking(to_child.get());
  make_non_blocking(from_child.get());
  std::string output;
  char buffer[8192];
  if (input.empty()) to_child.reset();
  while (from_child) {
    if (to_child) {
      auto written = write_some(to_child.get(), input);
      // A child that stops reading its input (it has ended) may still have
      // written what it wanted to say.
      if (!written) {
        to_child.reset();
      } else {
        input.remove_prefix(*written);
        // Closed once written: the child reads the end of its input.
        if (input.empty()) to_child.reset();
      }
    }
    auto count = DOVEX_TRY_PIPE(read_some(from_child.get(), buffer, sizeof buffer));
    if (count && *count == 0) break;
    if (count) {
      output.append(buffer, *count);
      continue;
    }
    pollfd fds[2] = {{.fd = from_child.get(), .events = POLLIN, .revents = 0},
                     {.fd = to_child ? to_child.get() : -1, .events = POLLOUT, .revents = 0}};
    if (!DOVEX_TRY_PIPE(wait_ready(fds, 2, deadline))) return std::unexpected(timed_out());
  }
  return output;
}

bool wait_until_exited(const ChildExitWatch& child, Deadline deadline) {
  for (;;) {
    if (child.exited()) return true;
    const int left = milliseconds_left(deadline);
    if (left == 0) return false;
    if (child.pollable_fd() < 0) {
      // Without a pidfd: asked again every few milliseconds.
      ::poll(nullptr, 0, std::min(left, 10));
      continue;
    }
    pollfd ended{.fd = child.pollable_fd(), .events = POLLIN, .revents = 0};
    ::poll(&ended, 1, left);
  }
}

}  // namespace dovex::platform
