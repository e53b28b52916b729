#include "execution/output_buffer.hpp"

#include <fmt/format.h>

namespace dovex::execution {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void OutputBuffer::append(std::string_view text) {
  std::lock_guard lock(mutex_);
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
  if (tail_.size() <= limit_) return;
  std::size_t cut = tail_.size() - limit_;
  if (auto line_end = tail_.find('\n', cut - 1); line_end != std::string::npos &&
                                                 line_end + 1 < tail_.size()) {
    cut = line_end + 1;
  }
  while (cut < tail_.size() && is_continuation_byte(tail_[cut])) ++cut;
  omitted_ += cut;
  tail_.erase(0, cut);
}

std::string OutputBuffer::text() const {
  std::lock_guard lock(mutex_);
  if (omitted_ == 0) return head_ + tail_;
  return head_ + fmt::format("[... {} bytes of output omitted ...]\n", omitted_) + tail_;
}

bool OutputBuffer::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  return head_.find(needle) != std::string::npos || tail_.find(needle) != std::string::npos;
}

}  // namespace dovex::execution
