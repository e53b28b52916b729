#include "platform/live_groups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace dovex::platform {

namespace {

// A process that has not exited, by its group.
struct LiveProcess {
  pid_t group;
  pid_t pid;
  auto operator<=>(const LiveProcess&) const = default;
};

std::optional<pid_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  pid_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The state letter and the process group from a head of /proc/<pid>/stat:
// "pid (name) state ppid pgrp ...". The name may hold spaces and parentheses,
// so the fields are counted from the last ')'.
std::optional<std::pair<char, pid_t>> state_and_group(std::string_view stat) {
  std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    std::size_t end = rest.find(' ', begin);
    field = rest.substr(begin, end - begin);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::optional<pid_t> group = parse_decimal(fields[2]);
  if (fields[0].empty() || !group) return std::nullopt;
  return std::pair{fields[0][0], *group};
}

// Every process of the system that has not exited, sorted by group. Each
// one's stat is read through the folder's descriptor, its head only, which
// holds the fields asked for.
std::vector<LiveProcess> read_live_processes() {
  std::vector<LiveProcess> live;
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return live;
  alignas(dirent64) char entries[16384];
  char path[32];
  char stat[512];
  for (;;) {
    const ssize_t size = ::getdents64(proc.get(), entries, sizeof entries);
    if (size <= 0) break;
    for (ssize_t offset = 0; offset < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      std::optional<pid_t> pid = parse_decimal(entry->d_name);
      if (!pid) continue;
      std::snprintf(path, sizeof path, "%d/stat", *pid);
      UniqueFd file(::openat(proc.get(), path, O_RDONLY | O_CLOEXEC));
      if (!file) continue;  // ended since the folder was listed
      const ssize_t count = ::read(file.get(), stat, sizeof stat);
      if (count <= 0) continue;
      // The name ends at the last ')' read: the fields after it are numbers.
      auto found = state_and_group(std::string_view(stat, static_cast<std::size_t>(count)));
      if (found && found->first != 'Z' && found->first != 'X') {
        live.push_back({found->second, *pid});
      }
    }
  }
  std::ranges::sort(live);
  return live;
}

// The latest reading, and who reads next. A question is answered by a
// reading begun after it was asked: a reading under way may have passed a
// process of its group before the question came, so its askers wait for the
// next one, which one of them then makes for all.
class LiveProcessTable {
 public:
  bool has_live_members(pid_t group, pid_t leader) {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (started_ == finished_) {
        ++started_;
        lock.unlock();
        std::vector<LiveProcess> reading = read_live_processes();
        lock.lock();
        latest_ = std::move(reading);
        ++finished_;
        read_.notify_all();
      } else {
        read_.wait(lock);
      }
    }
    auto member = std::ranges::lower_bound(latest_, LiveProcess{group, 0});
    for (; member != latest_.end() && member->group == group; ++member) {
      if (member->pid != leader) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  std::uint64_t started_ = 0;
  std::uint64_t finished_ = 0;
  std::vector<LiveProcess> latest_;
};

}  // namespace

bool group_has_live_members(pid_t group, pid_t leader) {
  // Lives as long as the program: runs' threads ask until the last one ends.
  static LiveProcessTable* const table = new LiveProcessTable;
  return table->has_live_members(group, leader);
}

}  // namespace dovex::platform
