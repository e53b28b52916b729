#include "execution/output_buffer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iterator>

#include "execution/folder_at.hpp"

namespace dovex::execution {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A spool file starts with a line that tells how to read the rest. A run
// writes "ring" (below). Earlier programs wrote "raw", the text as appended,
// or the size of the head and the count of bytes left out after it, the rest
// being the head, then the tail as appended; a start after an update still
// finds those.
constexpr std::string_view kSpoolMark = "dovex-output ";
// An earlier program wrote its spool anew, as head and tail, once it held
// this many times the limit; a ring spool (below) stays smaller still.
constexpr std::size_t kSpoolSizeInLimits = 6;
// The first line of a spool written anew, at most: the mark and two counts.
constexpr std::size_t kSpoolFirstLineBound = 64;

constexpr std::string_view kRingWay = "ring";

// "dovex-output ring <head room> <ring size>", then two records of a state
// each, then the room of the head, then the ring that holds the tail. A flush
// writes the bytes that are new since the last one, never over the bytes the
// last state names, and then its state over the one before the last: a kill
// at any moment leaves the last state whole and its bytes as they were, and
// a state cut short fails its check. Each byte printed is written about once,
// straight from the kept text, into a file of a bounded size.
constexpr std::size_t kStateNumbers = 5;
constexpr std::size_t kNumberDigits = 20;  // any std::size_t
constexpr std::size_t kCheckDigits = 16;
constexpr std::size_t kStateSize = kStateNumbers * (kNumberDigits + 1) + kCheckDigits + 1;

// The most a spool of `limit` ever holds, in either way: a file larger than
// that is none a run wrote, and is not read.
std::size_t spool_bound(std::size_t limit) {
  return kSpoolSizeInLimits * limit + kSpoolFirstLineBound + 2 * kStateSize;
}

std::uint64_t state_check(std::string_view numbers) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const char c : numbers) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

fmt::memory_buffer state_record(const OutputBuffer::SpoolState& state) {
  fmt::memory_buffer record;
  fmt::format_to(std::back_inserter(record), "{:020} {:020} {:020} {:020} {:020} ", state.flush,
                 state.rotation, state.head, state.begin, state.end);
  fmt::format_to(std::back_inserter(record), "{:016x}\n",
                 state_check(std::string_view(record.data(), record.size())));
  return record;
}

template <class Number>
bool read_number(std::string_view text, Number& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<OutputBuffer::SpoolState> read_state(std::string_view record) {
  const std::string_view numbers = record.substr(0, kStateNumbers * (kNumberDigits + 1));
  std::uint64_t check = 0;
  if (record.size() != kStateSize || record.back() != '\n' ||
      !read_number(record.substr(numbers.size(), kCheckDigits), check, 16) ||
      check != state_check(numbers)) {
    return std::nullopt;
  }
  std::size_t values[kStateNumbers];
  for (std::size_t i = 0; i < kStateNumbers; ++i) {
    if (!read_number(numbers.substr(i * (kNumberDigits + 1), kNumberDigits), values[i])) {
      return std::nullopt;
    }
  }
  return OutputBuffer::SpoolState{.flush = values[0],
                                  .rotation = values[1],
                                  .head = values[2],
                                  .begin = values[3],
                                  .end = values[4]};
}

std::size_t ring_offset(std::size_t position, std::size_t rotation, std::size_t ring) {
  return (position % ring + rotation) % ring;
}

std::string omitted_line(std::size_t omitted) {
  return fmt::format("[... {} bytes of output omitted ...]\n", omitted);
}

// The text of a ring spool as its later whole state names it; `how` is its
// first line after the mark, `rest` what follows that line.
std::optional<std::string> read_ring(std::string_view how, std::string_view rest) {
  const auto sizes = how.substr(kRingWay.size());
  const auto space = sizes.find(' ', 1);
  std::size_t room = 0;
  std::size_t ring = 0;
  if (!sizes.starts_with(' ') || space == std::string_view::npos ||
      !read_number(sizes.substr(1, space - 1), room) ||
      !read_number(sizes.substr(space + 1), ring) || rest.size() < 2 * kStateSize) {
    return std::nullopt;
  }
  auto state = read_state(rest.substr(0, kStateSize));
  if (auto other = read_state(rest.substr(kStateSize, kStateSize));
      other && (!state || other->flush > state->flush)) {
    state = other;
  }
  const std::string_view head_and_ring = rest.substr(2 * kStateSize);
  if (!state || state->head > room || state->head > head_and_ring.size() ||
      state->begin > state->end || state->end - state->begin > ring) {
    return std::nullopt;
  }
  std::string text(head_and_ring.substr(0, state->head));
  if (state->begin != 0) text += omitted_line(state->begin);
  if (state->end == state->begin) return text;
  if (room > head_and_ring.size() || state->rotation >= ring) return std::nullopt;
  const std::string_view ring_bytes = head_and_ring.substr(room);
  for (std::size_t from = state->begin; from < state->end;) {
    const std::size_t at = ring_offset(from, state->rotation, ring);
    const std::size_t size = std::min(state->end - from, ring - at);
    if (at + size > ring_bytes.size()) return std::nullopt;
    text.append(ring_bytes.substr(at, size));
    from += size;
  }
  return text;
}

}  // namespace

void OutputBuffer::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  append_locked(text);
}

void OutputBuffer::append_locked(std::string_view text) {
  if (!head_full_ && head_.size() + text.size() <= limit_) {
    head_.append(text);
    return;
  }
  head_full_ = true;
  tail_.append(text);
  trim_tail();
}

// Drops the oldest part of the tail beyond the limit, at a line end when one
// lies in the part to drop, and never inside a UTF-8 character.
void OutputBuffer::trim_tail() {
  const std::size_t kept = tail_.size() - tail_start_;
  if (kept <= limit_) return;
  std::size_t cut = tail_start_ + (kept - limit_);
  if (auto line_end = tail_.find('\n', cut - 1);
      line_end != std::string::npos && line_end + 1 < tail_.size()) {
    cut = line_end + 1;
  }
  while (cut < tail_.size() && is_continuation_byte(tail_[cut])) ++cut;
  omitted_ += cut - tail_start_;
  tail_start_ = cut;
  if (tail_start_ > limit_) {
    tail_.erase(0, tail_start_);
    tail_start_ = 0;
  }
}

std::string OutputBuffer::text() const {
  std::lock_guard lock(mutex_);
  std::string text = head_;
  if (omitted_ != 0) text += omitted_line(omitted_);
  text += tail();
  return text;
}

bool OutputBuffer::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  return head_.find(needle) != std::string::npos || tail().find(needle) != std::string_view::npos;
}

}  // namespace dovex::execution

namespace dovex::execution {

void OutputBuffer::spool_to(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  spool_ = platform::UniqueFd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  spooled_ = {};
  const std::string first = fmt::format("{}{} {} {}\n", kSpoolMark, kRingWay, limit_, 2 * limit_);
  spool_states_at_ = first.size();
  spool_head_at_ = spool_states_at_ + 2 * kStateSize;
  spool_ring_at_ = spool_head_at_ + limit_;
  const auto empty = state_record(spooled_);
  const std::string start = first + fmt::to_string(empty) + fmt::to_string(empty);
  if (spool_ && !write_spool(start, 0)) spool_.reset();
}

void OutputBuffer::flush_spool() {
  std::lock_guard lock(mutex_);
  if (!spool_) return;
  SpoolState next = spooled_;
  next.head = head_.size();
  next.begin = omitted_;
  next.end = omitted_ + tail().size();
  if (next.head == spooled_.head && next.begin == spooled_.begin && next.end == spooled_.end) {
    return;
  }
  ++next.flush;
  bool written =
      next.head == spooled_.head ||
      write_spool(std::string_view(head_).substr(spooled_.head), spool_head_at_ + spooled_.head);
  // The tail's new bytes follow the last state's in the ring; a tail that now
  // begins past them all is turned to start where they end. Either way the
  // last state's bytes, at most the limit, are not written over: the ring
  // holds twice that.
  std::size_t from = std::max(spooled_.end, next.begin);
  if (from < next.end) {
    const std::size_t ring = 2 * limit_;
    if (from > spooled_.end) {
      next.rotation =
          (ring_offset(spooled_.end, spooled_.rotation, ring) + ring - from % ring) % ring;
    }
    while (written && from < next.end) {
      const std::size_t at = ring_offset(from, next.rotation, ring);
      const std::size_t size = std::min(next.end - from, ring - at);
      written = write_spool(tail().substr(from - next.begin, size), spool_ring_at_ + at);
      from += size;
    }
  }
  const auto record = state_record(next);
  written = written && write_spool(std::string_view(record.data(), record.size()),
                                   spool_states_at_ + (next.flush % 2) * kStateSize);
  if (!written) {
    spool_.reset();  // what it holds stays, and reads as its last whole state
    return;
  }
  spooled_ = next;
}

bool OutputBuffer::write_spool(std::string_view bytes, std::size_t at) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(spool_.get(), bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<std::string> OutputBuffer::read_spool(int folder, const std::string& name,
                                                    std::size_t limit) {
  const std::optional<std::string> spool =
      read_small_file_at(folder, name, spool_bound(limit), true);
  if (!spool) return std::nullopt;
  const std::string& content = *spool;
  if (!content.starts_with(kSpoolMark)) return std::nullopt;
  const auto line_end = content.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  const std::string how = content.substr(kSpoolMark.size(), line_end - kSpoolMark.size());
  std::string_view rest = std::string_view(content).substr(line_end + 1);
  if (how.starts_with(kRingWay)) return read_ring(how, rest);
  OutputBuffer text(limit);
  if (how != "raw") {
    std::size_t head = 0;
    std::size_t omitted = 0;
    if (std::sscanf(how.c_str(), "%zu %zu", &head, &omitted) != 2 || head > rest.size()) {
      return std::nullopt;
    }
    text.head_ = std::string(rest.substr(0, head));
    text.head_full_ = true;
    text.omitted_ = omitted;
    rest.remove_prefix(head);
  }
  // Line by line, as a run appends its output.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::size_t size = end == std::string_view::npos ? rest.size() : end + 1;
    text.append_locked(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  return text.text();
}

}  // namespace dovex::execution
