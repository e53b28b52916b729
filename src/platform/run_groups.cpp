#include "platform/run_groups.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/process.hpp"

namespace dovex::platform {

namespace {

// More groups than runs can ever be at once; a group beyond them is not listed.
constexpr std::size_t kMaxGroups = 4096;

// The watcher, in the forked process. A fork of a program with threads may
// only make calls that are safe in a signal handler: no allocation, no locks.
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
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

class GroupWatcher {
 public:
  void send(std::int32_t record) {
    std::lock_guard lock(mutex_);
    if (!started_) start();
    if (!control_) return;
    while (::send(control_.get(), &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

 private:
  void start() {
    started_ = true;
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
  bool started_ = false;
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
