#include "execution/output_reader.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "util/utf8.hpp"

namespace dovex::execution {

namespace {

using Clock = std::chrono::steady_clock;

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Without a pidfd the child's exit is looked for this often.
constexpr int kExitCheckMilliseconds = 50;
// Reads smaller than this are followed by a pause of kGatherPause: far below
// what a person sees, and the pipe (64 KiB) holds thousands of lines meanwhile.
constexpr std::size_t kGatherBelowBytes = 4096;
constexpr std::chrono::microseconds kGatherPause{200};

// The bytes waiting in the pipe now.
std::size_t bytes_waiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

// Plain ASCII is looked at byte by byte without decoding; anything else is
// checked as UTF-8.
bool is_utf8(std::string_view bytes) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0x80) == 0;
  });
  return ascii || !utf8_error(bytes).has_value();
}

// Where the bytes before `end` stop short of a character that the next bytes
// may still complete.
std::size_t before_unfinished_character(std::string_view bytes, std::size_t end) {
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[end - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t size = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return size > back ? end - back : end;
  }
  return end;
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The shorter of two poll timeouts, -1 being none.
int sooner(int timeout, int other) {
  return timeout < 0 ? other : std::min(timeout, other);
}

}  // namespace

void LineSplitter::emit(std::size_t from, std::size_t end, bool ends, const LineSink& on_line) {
  const std::size_t begin = std::max(from, sent_);
  const std::string_view text =
      std::string_view(pending_).substr(begin, std::max(end, begin) - begin);
  sent_ = std::max(sent_, end);
  if (is_utf8(text)) {
    on_line(text, ends);
  } else {
    on_line(utf8_with_replacement(text), ends);
  }
}

bool LineSplitter::feed(std::string_view bytes, const LineSink& on_line) {
  pending_.append(bytes);
  std::size_t start = 0;  // where the line being cut begins
  for (;;) {
    // A line of the full length may still end with a carriage return and a feed.
    const std::size_t search_end = std::min(pending_.size(), start + max_line_ + 2);
    const void* feed_at = scanned_ < search_end
                              ? std::memchr(pending_.data() + scanned_, '\n', search_end - scanned_)
                              : nullptr;
    if (feed_at != nullptr) {
      const std::size_t end = static_cast<const char*>(feed_at) - pending_.data();
      std::size_t length = end - start;
      if (length > 0 && pending_[end - 1] == '\r') --length;
      if (length <= max_line_) {
        emit(start, start + length, true, on_line);
        start = scanned_ = end + 1;
        sent_ = std::max(sent_, start);
        continue;
      }
    } else {
      scanned_ = search_end;
      if (pending_.size() - start <= max_line_ + 1) break;
    }
    start = cut_piece(start, on_line);
    scanned_ = std::max(scanned_, start);
  }
  pending_.erase(0, start);
  scanned_ -= start;
  sent_ -= start;
  return start > 0;
}

void LineSplitter::send_open(const LineSink& on_line) {
  // Only the open line is left after a feed, and it holds no line feed.
  std::size_t end = std::min(pending_.size(), max_line_);
  if (end == pending_.size() && end > 0 && pending_[end - 1] == '\r') --end;
  end = before_unfinished_character(pending_, end);
  if (end > sent_) emit(sent_, end, false, on_line);
}

void LineSplitter::finish(const LineSink& on_line) {
  std::size_t start = 0;
  while (pending_.size() - start > max_line_) start = cut_piece(start, on_line);
  if (start < pending_.size()) emit(start, pending_.size(), true, on_line);
  pending_.clear();
  scanned_ = 0;
  sent_ = 0;
}

std::size_t LineSplitter::cut_piece(std::size_t start, const LineSink& on_line) {
  // Before the character that would cross the limit: its first byte is at
  // most three bytes back; a run of stray continuation bytes is cut anywhere.
  std::size_t cut = start + max_line_;
  for (std::size_t back = 0; back < 3 && cut > start + 1 && is_continuation_byte(pending_[cut]);
       ++back) {
    --cut;
  }
  if (is_continuation_byte(pending_[cut])) cut = start + max_line_;
  // What was already sent of an open line ended at a character: never cut
  // before it.
  cut = std::max(cut, sent_);
  emit(start, cut, true, on_line);
  return cut;
}

void read_output_lines(int fd, const platform::ChildExitWatch& child,
                       std::chrono::milliseconds grace, const LineSink& on_line,
                       const DrainedSink& on_drained, std::chrono::milliseconds open_line_wait) {
  OutputStream stream{.fd = fd, .on_line = on_line, .on_drained = on_drained};
  read_output_streams(std::span<OutputStream>(&stream, 1), child, grace, open_line_wait);
}

namespace {

// What the reader keeps of one stream while it reads.
struct StreamReading {
  OutputStream& stream;
  LineSplitter lines;
  std::size_t owed = 0;  // bytes that were waiting when the child exited: its own last output
  std::optional<Clock::time_point> open_until;  // when the open line is handed on as it is
  bool done = false;

  void drained() const {
    if (stream.on_drained) stream.on_drained();
  }
  // Its last line goes out, and it is read no more.
  void finish() {
    done = true;
    lines.finish(stream.on_line);
    drained();
  }
};

}  // namespace

void read_output_streams(std::span<OutputStream> streams, const platform::ChildExitWatch& child,
                         std::chrono::milliseconds grace,
                         std::chrono::milliseconds open_line_wait) {
  std::vector<StreamReading> readings;
  readings.reserve(streams.size());
  for (OutputStream& stream : streams) readings.push_back(StreamReading{.stream = stream});
  std::vector<pollfd> watched(readings.size() + 1);
  std::vector<char> chunk(64 * 1024);
  std::optional<Clock::time_point> deadline;  // set once the child has exited
  const auto reading = [&] {
    return std::ranges::any_of(readings, [](const StreamReading& one) { return !one.done; });
  };
  while (reading()) {
    int timeout = child.pollable_fd() >= 0 ? -1 : kExitCheckMilliseconds;
    if (deadline) {
      // Past the grace, only the child's own last output is still read.
      if (milliseconds_until(*deadline) == 0) {
        for (auto& one : readings) {
          if (!one.done && one.owed == 0) one.finish();
        }
        if (!reading()) break;
      }
      const bool owed = std::ranges::any_of(
          readings, [](const StreamReading& one) { return !one.done && one.owed > 0; });
      timeout = owed ? -1 : milliseconds_until(*deadline);
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const StreamReading& one = readings[i];
      if (!one.done && one.open_until)
        timeout = sooner(timeout, milliseconds_until(*one.open_until));
      watched[i] = {.fd = one.done ? -1 : one.stream.fd, .events = POLLIN, .revents = 0};
    }
    watched.back() = {.fd = deadline ? -1 : child.pollable_fd(), .events = POLLIN, .revents = 0};
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) break;
    const bool exit_signalled =
        child.pollable_fd() >= 0 ? (watched.back().revents & POLLIN) != 0 : child.exited();
    if (!deadline && exit_signalled) {
      deadline = Clock::now() + grace;
      for (auto& one : readings) one.owed = one.done ? 0 : bytes_waiting(one.stream.fd);
    }
    std::size_t read_this_round = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      StreamReading& one = readings[i];
      if (one.done) continue;
      const bool overdue = one.open_until && Clock::now() >= *one.open_until;
      if (watched[i].revents != 0) {
        ssize_t got = ::read(one.stream.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          one.finish();
          continue;
        }
        read_this_round += static_cast<std::size_t>(got);
        one.owed -= std::min(one.owed, static_cast<std::size_t>(got));
        const bool line_ended = one.lines.feed(
            std::string_view(chunk.data(), static_cast<std::size_t>(got)), one.stream.on_line);
        // The wait is the open line's own: lines that keep ending never start it.
        if (!one.lines.holds_unsent()) {
          one.open_until.reset();
        } else if (line_ended || !one.open_until) {
          one.open_until = Clock::now() + open_line_wait;
        }
        if (one.stream.on_drained && bytes_waiting(one.stream.fd) == 0) one.stream.on_drained();
      }
      // When this thread itself was held up (by a slow reader of the events)
      // past the wait, the rest of the line may be waiting in the pipe: it is
      // read first, and the line not cut for that. One round at most, so a
      // child that writes faster than it is read still shows its open line.
      if (one.open_until && Clock::now() >= *one.open_until &&
          (overdue || bytes_waiting(one.stream.fd) == 0)) {
        one.open_until.reset();
        one.lines.send_open(one.stream.on_line);
        one.drained();
      }
    }
    // A child that writes a line at a time would otherwise wake this thread,
    // and pay for the wake-up, at every line: a short pause after a small
    // read lets its next lines gather in the pipe and be read together.
    if (!deadline && read_this_round > 0 && read_this_round < kGatherBelowBytes) {
      std::this_thread::sleep_for(kGatherPause);
    }
  }
  for (auto& one : readings) {
    if (!one.done) one.finish();
  }
}

}  // namespace dovex::execution
