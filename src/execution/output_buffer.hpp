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

  mutable std::mutex mutex_;
  std::size_t limit_;
  std::string head_;
  std::string tail_;
  bool head_full_ = false;
  std::size_t omitted_ = 0;
};

}  // namespace dovex::execution
