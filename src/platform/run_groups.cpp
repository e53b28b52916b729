#include "platform/run_groups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

struct ProcessLink {
  pid_t pid;
  pid_t parent;
  bool ended;  // by the watcher: a process of a run
};

// A decimal number of `length` characters; -1 when the text is not one.
pid_t parse_decimal(const char* text, std::size_t length) {
  if (length == 0 || length > 9) return -1;
  pid_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The parent from /proc/<pid>/stat ("pid (name) state ppid ..."); the name may
// hold spaces and parentheses, so the fields are counted from the last ')'.
// 0 when it cannot be read.
pid_t read_parent(const char* pid_text) {
  static char path[64];
  static char stat[1024];
  std::size_t length = 0;
  for (const char* part : {"/proc/", pid_text, "/stat"}) {
    for (; *part != '\0' && length + 1 < sizeof path; ++part) path[length++] = *part;
  }
  path[length] = '\0';
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  ssize_t count = ::read(file, stat, sizeof stat - 1);
  ::close(file);
  if (count <= 0) return 0;
  std::size_t name_end = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    if (stat[i] == ')') name_end = i;
  }
  // ") S 1234 ..."
  std::size_t begin = name_end + 4;
  std::size_t end = begin;
  while (end < static_cast<std::size_t>(count) && stat[end] != ' ') ++end;
  if (name_end == 0 || begin >= static_cast<std::size_t>(count)) return 0;
  return std::max<pid_t>(parse_decimal(stat + begin, end - begin), 0);
}

// Every process of the system with its parent, sorted by pid.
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
      pid_t pid = parse_decimal(entry->d_name, std::strlen(entry->d_name));
      if (pid <= 1 || count == kMaxProcesses) continue;
      if (pid_t parent = read_parent(entry->d_name); parent > 0) {
        links[count++] = ProcessLink{pid, parent, false};
      }
    }
  }
  ::close(proc);
  std::sort(links, links + count,
            [](const ProcessLink& a, const ProcessLink& b) { return a.pid < b.pid; });
  return count;
}

// Kills each group and every process below its leader, also those that left
// the group: the leaders still live, so the parent links lead to them. The
// links are all read before anything dies, as a killed process's children
// get another parent.
void end_groups(const pid_t* groups, std::size_t group_count) {
  static ProcessLink links[kMaxProcesses];
  const std::size_t count = read_process_links(links);
  const auto ended = [&](pid_t pid) {
    for (std::size_t i = 0; i < group_count; ++i) {
      if (groups[i] == pid) return true;
    }
    const ProcessLink* found =
        std::lower_bound(links, links + count, pid,
                         [](const ProcessLink& link, pid_t key) { return link.pid < key; });
    return found != links + count && found->pid == pid && found->ended;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (links[i].ended || !ended(links[i].parent)) continue;
      links[i].ended = true;
      changed = true;
    }
  }
  for (std::size_t i = 0; i < group_count; ++i) ::kill(-groups[i], SIGKILL);
  for (std::size_t i = 0; i < count; ++i) {
    if (links[i].ended) ::kill(links[i].pid, SIGKILL);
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

  static pid_t groups[kMaxGroups];
  std::size_t count = 0;
  for (;;) {
    std::int32_t record = 0;
    ssize_t received = ::recv(control, &record, sizeof record, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received != static_cast<ssize_t>(sizeof record)) break;  // the program has ended
    if (record > 1) {
      if (count < kMaxGroups) groups[count++] = record;
    } else if (record < -1) {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] == -record) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  end_groups(groups, count);
  ::_exit(0);
}

class GroupWatcher {
 public:
  void send(std::int32_t record) {
    std::lock_guard lock(mutex_);
    // A watcher the system refused (its process limit reached) is asked for
    // again with the next run.
    if (!control_) start();
    if (!control_) return;
    while (::send(control_.get(), &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

 private:
  void start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      std::fprintf(stderr, "Runs cannot be tied to the program: %s\n",
                   os_error_text(errno).c_str());
      return;
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      watch_groups(ends[1]);
    }
    if (pid < 0) {
      std::fprintf(stderr, "Runs cannot be tied to the program: %s\n",
                   os_error_text(errno).c_str());
      return;
    }
    control_ = std::move(ours);
  }

  std::mutex mutex_;
  UniqueFd control_;
};

// Never destroyed: the watcher must hear of the program's end only when the
// process itself is gone, after every run has been ended the ordinary way.
GroupWatcher& watcher() {
  static GroupWatcher* const instance = new GroupWatcher;
  return *instance;
}

}  // namespace

void tie_group_to_program(pid_t leader) {
  if (leader > 1) watcher().send(static_cast<std::int32_t>(leader));
}

void release_group(pid_t leader) {
  if (leader > 1) watcher().send(-static_cast<std::int32_t>(leader));
}

}  // namespace dovex::platform
