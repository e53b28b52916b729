#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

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

 private:
  void trim_tail();
  std::string_view tail() const { return std::string_view(tail_).substr(tail_start_); }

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
};

}  // namespace dovex::execution
