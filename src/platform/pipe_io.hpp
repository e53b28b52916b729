#pragma once

// Talking to a child through its pipes with a deadline on every wait, so that
// a child that stops reading or answering never holds its caller for good.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace dovex::platform {

using Deadline = std::chrono::steady_clock::time_point;

struct PipeError {
  enum class Kind { TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the system's text for Failed ("Broken pipe (os error 32)")

  bool timed_out() const { return kind == Kind::TimedOut; }
};

template <class T>
using PipeResult = std::expected<T, PipeError>;

// Writes every byte before the deadline. A reader that has gone fails with
// EPIPE's text, never with a SIGPIPE to this process.
PipeResult<void> write_all(int fd, std::string_view bytes, Deadline deadline);

// Lines from a pipe through a buffer of its own.
class LineReader {
 public:
  explicit LineReader(UniqueFd fd, std::size_t buffer_size = 8192)
      : fd_(std::move(fd)), buffer_(buffer_size) {}

  // The bytes up to and including the next line feed, or up to the end of the
  // input (then without one; empty when nothing was left).
  PipeResult<std::string> read_line(Deadline deadline);

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes `input` to the child's standard input and closes it, while reading
// its output to the end, before the deadline; the child can never block on a
// full pipe nobody reads, whatever the sizes.
PipeResult<std::string> feed_and_read_all(UniqueFd to_child, UniqueFd from_child,
                                          std::string_view input, Deadline deadline);

// Whether the watched child has ended by the deadline (it stays unreaped).
bool wait_until_exited(const ChildExitWatch& child, Deadline deadline);

}  // namespace dovex::platform
