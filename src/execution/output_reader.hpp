#pragma once

// Reading a run's output streams: the bytes cut into lines, and a pipe read
// until its end or until the run's child has exited and the pipe has been
// drained for a short while.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace dovex::execution {

// The longest line kept as one: a script that prints without line feeds
// still reaches the pages in pieces of this size, and no piece grows without
// bound in memory.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// How long the output pipes are still read after the child has exited. What
// the child itself wrote is already in the pipes then and is always read in
// full; this only lets processes it leaves behind (a shell's background job
// that prints as it ends) finish their last lines, while a daemon that keeps
// the pipes open delays the end of the run by no more than this.
inline constexpr std::chrono::milliseconds kOutputGraceAfterExit{300};

// How long a line may stay open (no line feed yet) before what it holds is
// handed on as it stands: a progress bar that rewrites its line with carriage
// returns then shows as it moves, not only once its loop ends.
inline constexpr std::chrono::milliseconds kOpenLineWait{200};

// What the reader hands on: `text` is the part of a line not handed on before;
// `ends` tells that the line ends after it (its feed removed). A line that
// stayed open is handed on in parts, each `ends` false but the last, so the
// parts joined, each `ends` followed by a feed, are the bytes as written (a
// carriage return before a feed aside). The text is valid only during the
// call: it points into the reader's buffer whenever it is already valid
// UTF-8, so most lines are never copied.
using LineSink = std::function<void(std::string_view text, bool ends)>;
// Told when every line read so far has been handed on and no further byte
// waits in the pipe: the moment to pass on what was gathered.
using DrainedSink = std::function<void()>;

// Cuts bytes into lines at line feeds (the feed, and one carriage return
// before it, removed) and into pieces of at most `max_line` bytes, never inside
// a UTF-8 character; every line is handed on as valid UTF-8 (other bytes
// become U+FFFD). Each byte is looked at a bounded number of times.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // Answers whether a line ended (or was cut) within these bytes.
  bool feed(std::string_view bytes, const LineSink& on_line);
  // Hands on what the open line holds that was not handed on yet, but a last
  // carriage return (a feed may follow it) and a character not yet complete.
  void send_open(const LineSink& on_line);
  // Whether the open line holds bytes not handed on yet.
  bool holds_unsent() const { return pending_.size() > sent_; }
  // The last line, when the bytes did not end with a line feed.
  void finish(const LineSink& on_line);

 private:
  // Hands on pending_[from, end) but what was already sent of it.
  void emit(std::size_t from, std::size_t end, bool ends, const LineSink& on_line);
  // Hands on the longest piece from `start` that fits; answers where it ended.
  std::size_t cut_piece(std::size_t start, const LineSink& on_line);

  std::size_t max_line_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  std::size_t sent_ = 0;     // bytes of pending_ already handed on
};

// Reads the pipe line by line until its end or a read error. Once `child` has
// exited, the bytes then waiting are still read, and reading stops at the end
// of the pipe or when `grace` has passed, whichever comes first: a process
// that the child left holding the pipe cannot keep the run going.
// A line that stays open for `open_line_wait` is handed on as it stands.
// `on_drained` (when given) is told after the lines of a read when nothing more
// waits, after an open line was handed on, and once at the end.
void read_output_lines(int fd, const platform::ChildExitWatch& child,
                       std::chrono::milliseconds grace, const LineSink& on_line,
                       const DrainedSink& on_drained = {},
                       std::chrono::milliseconds open_line_wait = kOpenLineWait);

// One pipe of the child, with where its lines go.
struct OutputStream {
  int fd = -1;
  LineSink on_line;
  DrainedSink on_drained;  // may be empty
};

// Reads several pipes of one child on the calling thread, each as
// read_output_lines reads its one: a run's output and its errors are read
// together, without a thread for each. A stream's last line and its last
// `on_drained` come when that stream is done.
void read_output_streams(std::span<OutputStream> streams, const platform::ChildExitWatch& child,
                         std::chrono::milliseconds grace,
                         std::chrono::milliseconds open_line_wait = kOpenLineWait);

}  // namespace dovex::execution
