#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace dovex::execution {

// The output of one stream of a run, kept for its log. A run may print
// without end, so only the first and the last `limit` bytes are kept, with a
// marker line in place of what was left out; every line still reaches the
// pages as it is printed.
class OutputBuffer {
 public:
  static constexpr std::size_t kDefaultLimit = 1024 * 1024;

  explicit OutputBuffer(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  void append(std::string_view text);
  std::string text() const;
  // Whether the text holds `needle` anywhere in what was kept.
  bool contains(std::string_view needle) const;

  // From now on the text is also kept in `file` as it grows, within the
  // same bounds, for a start-up that finds the run cut short (the program
  // killed). What was appended reaches the file at each flush_spool: once
  // per read of the run's output, as its lines reach the pages. A file that
  // cannot be written (a full disk) is given up, with what it holds.
  void spool_to(const std::filesystem::path& file);
  void flush_spool();
  // The text the spool file `name` in `folder` holds, as text() answered it
  // at the last flush; none when there is no such file, or what bears its
  // name is none the program wrote: anything but a regular file (never
  // followed as a link, never waited for as a FIFO) or one larger than a
  // spool of this limit grows, which is never read.
  static std::optional<std::string> read_spool(int folder, const std::string& name,
                                               std::size_t limit = kDefaultLimit);

  // Where a spool file's text is at one flush: the head's size, and the tail
  // as the bytes from `begin` to `end` of everything the tail was given (what
  // lies before `begin` was left out), held in the file's ring of twice the
  // limit, the tail's byte `p` at ring offset (p + rotation) mod its size.
  struct SpoolState {
    std::uint64_t flush = 0;  // counts the flushes: the later of two states wins
    std::size_t rotation = 0;
    std::size_t head = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

 private:
  void append_locked(std::string_view text);
  void trim_tail();
  std::string_view tail() const { return std::string_view(tail_).substr(tail_start_); }
  bool write_spool(std::string_view bytes, std::size_t at);

  mutable std::mutex mutex_;
  std::size_t limit_;
  std::string head_;
  // The kept tail is tail_ from tail_start_ on: dropping its front only moves
  // the start, and the dropped bytes are erased once they outgrow the limit,
  // so a long run costs each byte a bounded number of copies.
  std::string tail_;
  std::size_t tail_start_ = 0;
  bool head_full_ = false;
  std::size_t omitted_ = 0;

  // The spool: its file, where the head and the ring begin in it, and the
  // state its last flush wrote.
  platform::UniqueFd spool_;
  std::size_t spool_states_at_ = 0;
  std::size_t spool_head_at_ = 0;
  std::size_t spool_ring_at_ = 0;
  SpoolState spooled_;
};

}  // namespace dovex::execution
