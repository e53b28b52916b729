#include "platform/run_groups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/process.hpp"

namespace dovex::platform {

namespace {

// More groups than runs can ever be at once; a group beyond them is not listed.
constexpr std::size_t kMaxGroups = 4096;

// More processes than a system runs; those beyond them are not looked at.
constexpr std::size_t kMaxProcesses = 1 << 16;

// The code below runs in the watcher, a fork of a program with threads: it
// may only make calls that are safe in a signal handler, so it allocates
// nothing and takes no lock; its buffers are static.

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  // Since the system's start, in clock ticks: a later process that is given
  // the same id starts later.
  unsigned long long start = 0;
};

struct ProcessLink {
  pid_t pid;
  ProcessStat stat;
  bool ended;  // by the watcher: a process of a run
  bool gone;   // and it has exited since
};

struct ListedGroup {
  pid_t leader;
  int kept;  // a descriptor let go with the group; -1: none
};

// A decimal number of `length` characters; -1 when the text is not one.
long long parse_decimal(const char* text, std::size_t length) {
  if (length == 0 || length > 19) return -1;
  long long value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "/proc/<pid>/stat" into `path`.
void stat_path(pid_t pid, char (&path)[32]) {
  char digits[16];
  std::size_t count = 0;
  for (auto value = static_cast<unsigned>(pid); count == 0 || value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t length = 0;
  for (const char* part = "/proc/"; *part != '\0'; ++part) path[length++] = *part;
  while (count > 0) path[length++] = digits[--count];
  for (const char* part = "/stat"; *part != '\0'; ++part) path[length++] = *part;
  path[length] = '\0';
}

// The fields of "pid (name) state ppid pgrp ... starttime ..."; the name may
// hold spaces and parentheses, so the fields are counted from the last ')'.
// False when the process is gone or its line cannot be read.
bool read_stat(pid_t pid, ProcessStat& stat) {
  static char path[32];
  static char line[1024];
  stat_path(pid, path);
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  ssize_t count = ::read(file, line, sizeof line - 1);
  ::close(file);
  if (count <= 0) return false;
  std::size_t name_end = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    if (line[i] == ')') name_end = i;
  }
  // ") S 1234 ...": the state is the third field, the start time the 22nd.
  std::size_t begin = name_end + 2;
  if (name_end == 0 || begin >= static_cast<std::size_t>(count)) return false;
  stat.state = line[begin];
  for (int field = 3; field <= 22; ++field) {
    if (begin >= static_cast<std::size_t>(count)) return false;
    std::size_t end = begin;
    while (end < static_cast<std::size_t>(count) && line[end] != ' ') ++end;
    if (field == 4 || field == 5 || field == 22) {
      const long long value = parse_decimal(line + begin, end - begin);
      if (value < 0) return false;
      if (field == 4) stat.parent = static_cast<pid_t>(value);
      if (field == 5) stat.group = static_cast<pid_t>(value);
      if (field == 22) stat.start = static_cast<unsigned long long>(value);
    }
    begin = end + 1;
  }
  return true;
}

// Every process of the system with its parent and group, sorted by pid.
std::size_t read_process_links(ProcessLink* links) {
  alignas(dirent64) static char entries[32768];
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  std::size_t count = 0;
  for (;;) {
    ssize_t size = ::getdents64(proc, entries, sizeof entries);
    if (size <= 0) break;
    for (ssize_t offset = 0; offset < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      const long long pid = parse_decimal(entry->d_name, std::strlen(entry->d_name));
      if (pid <= 1 || pid > INT32_MAX || count == kMaxProcesses) continue;
      ProcessLink link{static_cast<pid_t>(pid), {}, false, false};
      if (read_stat(link.pid, link.stat) && link.stat.parent > 0) links[count++] = link;
    }
  }
  ::close(proc);
  std::sort(links, links + count,
            [](const ProcessLink& a, const ProcessLink& b) { return a.pid < b.pid; });
  return count;
}

bool is_listed(const ListedGroup* groups, std::size_t group_count, pid_t leader) {
  for (std::size_t i = 0; i < group_count; ++i) {
    if (groups[i].leader == leader) return true;
  }
  return false;
}

// Whether a process the watcher ended is still there: not exited (a zombie
// has), and not replaced by a later one under its id.
bool still_lives(const ProcessLink& link) {
  ProcessStat now;
  return read_stat(link.pid, now) && now.start == link.stat.start && now.state != 'Z' &&
         now.state != 'X';
}

// Returns once every process ended has exited, killing again any that is
// still there (it could not have been stopped otherwise), with pauses that
// grow to a twentieth of a second. A kill reaches a process at once, but
// until it has exited a write it was making may still reach its files.
void wait_until_gone(ProcessLink* links, std::size_t count) {
  long pause = 1'000'000;  // nanoseconds
  for (;;) {
    bool living = false;
    for (std::size_t i = 0; i < count; ++i) {
      ProcessLink& link = links[i];
      if (!link.ended || link.gone) continue;
      if (still_lives(link)) {
        ::kill(link.pid, SIGKILL);
        living = true;
      } else {
        link.gone = true;
      }
    }
    if (!living) return;
    timespec wait{0, pause};
    ::nanosleep(&wait, nullptr);
    pause = std::min(pause * 2, 50'000'000L);
  }
}

// Kills each group and every process below its leader, also those that left
// the group: the leaders still live, so the parent links lead to them. The
// links are all read before anything dies, as a killed process's children
// get another parent.
void end_groups(const ListedGroup* groups, std::size_t group_count) {
  if (group_count == 0) return;
  static ProcessLink links[kMaxProcesses];
  const std::size_t count = read_process_links(links);
  const auto ended = [&](pid_t pid) {
    const ProcessLink* found =
        std::lower_bound(links, links + count, pid,
                         [](const ProcessLink& link, pid_t key) { return link.pid < key; });
    return found != links + count && found->pid == pid && found->ended;
  };
  for (std::size_t i = 0; i < count; ++i) {
    links[i].ended = is_listed(groups, group_count, links[i].pid) ||
                     is_listed(groups, group_count, links[i].stat.group);
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (links[i].ended || !ended(links[i].stat.parent)) continue;
      links[i].ended = true;
      changed = true;
    }
  }
  for (std::size_t i = 0; i < group_count; ++i) ::kill(-groups[i].leader, SIGKILL);
  for (std::size_t i = 0; i < count; ++i) {
    if (links[i].ended) ::kill(links[i].pid, SIGKILL);
  }
  wait_until_gone(links, count);
}

// One record from the program or a run's process: a leader's pid to list
// (with a descriptor to keep, or none), or a negated one to release; false
// once the program has ended.
bool receive_record(int control, std::int32_t& record, int& kept) {
  alignas(cmsghdr) static char space[CMSG_SPACE(sizeof(int))];
  for (;;) {
    iovec part{&record, sizeof record};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    ssize_t received = ::recvmsg(control, &message, 0);
    if (received < 0 && errno == EINTR) continue;
    kept = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
          header->cmsg_len >= CMSG_LEN(sizeof(int))) {
        std::memcpy(&kept, CMSG_DATA(header), sizeof kept);
      }
    }
    if (received == static_cast<ssize_t>(sizeof record)) return true;
    if (kept >= 0) ::close(kept);
    return false;
  }
}

// The watcher's life: it lists the groups it is told of until the program's
// end closes the socket, and then ends them.
[[noreturn]] void watch_groups(int control) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "dovex-runs-end", 0, 0, 0);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = (signal == SIGHUP || signal == SIGINT) ? SIG_IGN : SIG_DFL;
    ::sigaction(signal, &action, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every other descriptor of the program goes: a copy of a run's pipe or of
  // the data folder's lock must not outlive the program here.
  if (control != 3) {
    ::dup2(control, 3);
    control = 3;
  }
  ::syscall(SYS_close_range, 0, 2, 0);
  ::syscall(SYS_close_range, 4, ~0U, 0);
  // Room for a kept descriptor with each group.
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
  }

  static ListedGroup groups[kMaxGroups];
  std::size_t count = 0;
  std::int32_t record = 0;
  int kept = -1;
  while (receive_record(control, record, kept)) {
    if (record > 1 && count < kMaxGroups) {
      groups[count++] = ListedGroup{record, kept};
      continue;
    }
    if (record < -1) {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i].leader != -record) continue;
        if (groups[i].kept >= 0) ::close(groups[i].kept);
        groups[i] = groups[--count];
        break;
      }
    }
    if (kept >= 0) ::close(kept);
  }
  end_groups(groups, count);
  // The kept descriptors close with the watcher, after the last process.
  ::_exit(0);
}

class GroupWatcher {
 public:
  Status start_if_needed() {
    std::unique_lock lock(mutex_);
    if (running()) return {};
    return start();
  }

  Result<std::shared_lock<std::shared_mutex>> running_watcher() {
    {
      std::shared_lock lock(mutex_);
      if (running()) return lock;
    }
    DOVEX_CHECK(start_if_needed());
    return std::shared_lock(mutex_);
  }

  int socket() const { return control_.get(); }

  void release(pid_t leader) {
    std::shared_lock lock(mutex_);
    if (!control_) return;
    const std::int32_t record = -static_cast<std::int32_t>(leader);
    while (::send(control_.get(), &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

 private:
  // The watcher is this program's child, left unreaped while it lives: a
  // look at its state cannot meet another process under its id.
  bool running() const {
    if (!control_) return false;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return false;
    }
    return info.si_pid != pid_;
  }

  // A watcher that has died (someone killed it) is collected and replaced:
  // the groups it held are no longer tied, but later runs are.
  Status start() {
    if (control_) {
      control_.reset();
      reap(pid_);
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail(os_error_text(errno));
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      watch_groups(ends[1]);
    }
    if (pid < 0) return fail(os_error_text(errno));
    control_ = std::move(ours);
    pid_ = pid;
    return {};
  }

  std::shared_mutex mutex_;
  UniqueFd control_;
  pid_t pid_ = -1;
};

// Never destroyed: the watcher must hear of the program's end only when the
// process itself is gone, after every run has been ended the ordinary way.
GroupWatcher& watcher() {
  static GroupWatcher* const instance = new GroupWatcher;
  return *instance;
}

}  // namespace

void start_group_watcher() {
  (void)watcher().start_if_needed();
}

Result<GroupListing> GroupListing::take() {
  GroupWatcher& group_watcher = watcher();
  auto held = group_watcher.running_watcher();
  if (!held) return fail(std::move(held.error()));
  return GroupListing(std::move(*held), group_watcher.socket());
}

int GroupListing::list_own_group(int kept) const noexcept {
  std::int32_t record = static_cast<std::int32_t>(::getpid());
  iovec part{&record, sizeof record};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  if (kept >= 0) {
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &kept, sizeof kept);
  }
  while (::sendmsg(socket_, &message, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void release_group(pid_t leader) {
  if (leader > 1) watcher().release(leader);
}

}  // namespace dovex::platform
