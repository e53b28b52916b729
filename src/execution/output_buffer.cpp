#include "execution/output_buffer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "execution/folder_at.hpp"

namespace dovex::execution {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A spool file starts with a line that tells how to read the rest: "raw"
// for the text as appended, or the size of the head and the count of bytes
// left out after it, when the rest is the head, then the tail as appended.
constexpr std::string_view kSpoolMark = "dovex-output ";
// The spool is written anew, as head and tail, once it holds this many
// times the limit: each byte is written a bounded number of times, and the
// file stays small.
constexpr std::size_t kSpoolSizeInLimits = 6;
// The first line of a spool written anew, at most: the mark and two counts.
constexpr std::size_t kSpoolFirstLineBound = 64;

// The most a spool of `limit` ever holds: what it held before it was written
// anew, or head, tail and their first line after.
std::size_t spool_bound(std::size_t limit) {
  return kSpoolSizeInLimits * limit + kSpoolFirstLineBound;
}

}  // namespace

void OutputBuffer::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  append_locked(text);
  if (spool_) spool_waiting_.append(text);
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
  if (omitted_ != 0) text += fmt::format("[... {} bytes of output omitted ...]\n", omitted_);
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
  spool_path_ = file;
  spool_ = platform::UniqueFd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  spool_waiting_.clear();
  spool_size_ = 0;
  const std::string mark = std::string(kSpoolMark) + "raw\n";
  if (spool_ && platform::write_all(spool_.get(), mark)) {
    spool_size_ = mark.size();
    spool_waiting_ = head_;
    spool_waiting_.append(tail());
  } else {
    spool_.reset();
  }
}

void OutputBuffer::flush_spool() {
  std::lock_guard lock(mutex_);
  if (!spool_ || spool_waiting_.empty()) return;
  if (spool_size_ + spool_waiting_.size() > kSpoolSizeInLimits * limit_) {
    compact_spool();
    return;
  }
  if (!platform::write_all(spool_.get(), spool_waiting_)) {
    spool_.reset();  // what it holds stays, the rest is not kept
  } else {
    spool_size_ += spool_waiting_.size();
  }
  spool_waiting_.clear();
}

// The spool written anew beside and renamed into place, as the head and the
// tail kept now: a reader finds either file whole.
void OutputBuffer::compact_spool() {
  spool_waiting_.clear();
  const std::string content =
      fmt::format("{}{} {}\n", kSpoolMark, head_.size(), omitted_) + head_ + std::string(tail());
  const std::filesystem::path written = spool_path_.string() + ".new";
  platform::UniqueFd file(
      ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file || !platform::write_all(file.get(), content) ||
      ::rename(written.c_str(), spool_path_.c_str()) != 0) {
    ::unlink(written.c_str());
    spool_.reset();
    return;
  }
  spool_ = std::move(file);
  spool_size_ = content.size();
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
