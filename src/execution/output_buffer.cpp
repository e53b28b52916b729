#include "execution/output_buffer.hpp"

#include <fmt/format.h>

namespace dovex::execution {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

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
  if (omitted_ != 0) text += fmt::format("[... {} bytes of output omitted ...]\n", omitted_);
  text += tail();
  return text;
}

bool OutputBuffer::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  return head_.find(needle) != std::string::npos || tail().find(needle) != std::string_view::npos;
}

}  // namespace dovex::execution
