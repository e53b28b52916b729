#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

using namespace std::chrono_literals;
using dovex::testing::eventually;

// Ends and reaps a child the test started, also when an assertion fails.
class ChildGuard {
 public:
  explicit ChildGuard(ChildProcess child) : child_(std::move(child)) {}
  ~ChildGuard() {
    if (child_.pid > 0) {
      kill_process_tree(child_.pid);
      reap(child_.pid);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  ChildProcess* operator->() { return &child_; }

 private:
  ChildProcess child_;
};

ChildGuard spawn_or_throw(SpawnRequest request) {
  Result<ChildProcess> child = spawn_with_pipes(request);
  if (!child) throw std::runtime_error("spawn failed: " + child.error());
  return ChildGuard(std::move(*child));
}

ChildGuard spawn_shell(const std::string& script) {
  return spawn_or_throw({.program = "/bin/sh", .args = {"-c", script}});
}

std::string read_to_end(const UniqueFd& fd) {
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

struct Finished {
  std::string output, errors;
  int exit_code = -1;
};

// Both pipes read to their end, then the exit code. The outputs used here are
// far below a pipe's capacity, so reading one after the other cannot block.
Finished run_to_end(ChildGuard& child) {
  Finished finished;
  finished.output = read_to_end(child->stdout_read);
  finished.errors = read_to_end(child->stderr_read);
  Result<int> code = wait_for_exit(child->pid);
  if (!code) throw std::runtime_error("wait failed: " + code.error());
  finished.exit_code = *code;
  return finished;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...).
std::optional<char> process_state(pid_t pid) {
  std::ifstream file(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
  return stat[name_end + 2];
}

// The processes named `name` that belong to a run: below it by parent links,
// or in the process group it leads.
std::vector<ProcessInfo> run_members_named(pid_t root, const std::string& name) {
  std::vector<ProcessInfo> processes = list_processes();
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const ProcessInfo& process : processes) {
      if (tree.contains(process.parent) && tree.insert(process.pid).second) grew = true;
    }
  }
  std::vector<ProcessInfo> found;
  for (const ProcessInfo& process : processes) {
    const bool member = tree.contains(process.pid) || ::getpgid(process.pid) == root;
    if (process.pid != root && member && process.name == name) found.push_back(process);
  }
  return found;
}

// Follows a process that is not our child: a pidfd reports its exit and
// cannot be fooled by a reused pid. Kills it on destruction if still alive.
class WatchedProcess {
 public:
  explicit WatchedProcess(pid_t pid)
      : pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~WatchedProcess() {
    if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  }
  WatchedProcess(WatchedProcess&&) = default;

  bool opened() const { return static_cast<bool>(pidfd_); }
  bool exited() const {
    pollfd entry{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 1;
  }

 private:
  UniqueFd pidfd_;
};

// ---- UniqueFd ----

bool fd_is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(ProcessUniqueFd, ClosesOnResetDestructionAndMoveAssignment) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd first(fds[0]);
    UniqueFd second(fds[1]);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), fds[0]);

    moved = std::move(second);  // the old descriptor is closed, the new one kept
    EXPECT_FALSE(fd_is_open(fds[0]));
    EXPECT_TRUE(fd_is_open(fds[1]));

    int released = moved.release();
    EXPECT_FALSE(moved);
    moved = UniqueFd(released);
    moved.reset();
    EXPECT_FALSE(fd_is_open(fds[1]));
  }

  ASSERT_EQ(::pipe(fds), 0);
  { UniqueFd scoped(fds[0]); }
  EXPECT_FALSE(fd_is_open(fds[0]));
  ::close(fds[1]);
}

// ---- spawning and exit codes ----

TEST(ProcessSpawn, ReadsBothStreamsAndReportsTheExitCode) {
  struct Case {
    std::string script;
    std::string output, errors;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"echo out; echo err >&2", "out\n", "err\n", 0},
      {"printf 'a b'; printf 'c\\nd' >&2; exit 3", "a b", "c\nd", 3},
      {"echo before; kill -KILL $$", "before\n", "", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildGuard child = spawn_shell(c.script);
    Finished finished = run_to_end(child);
    EXPECT_EQ(finished.output, c.output);
    EXPECT_EQ(finished.errors, c.errors);
    EXPECT_EQ(finished.exit_code, c.exit_code);
  }
}

TEST(ProcessSpawn, FailuresCarryTheSystemText) {
  testing::TempDir folder;
  const auto not_executable = folder.write("script.py", "print('hi')\n");
  struct Case {
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(folder / "missing").string(), "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Result<ChildProcess> child = spawn_with_pipes({.program = c.program});
    ASSERT_FALSE(child) << "started pid " << child->pid;
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST(ProcessSpawn, ProgramIsAPathNotLookedUpInPath) {
  testing::ScopedEnvVar path("PATH", "/bin:/usr/bin");
  Result<ChildProcess> child = spawn_with_pipes({.program = "sh", .args = {"-c", "exit 0"}});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ProcessSpawn, EnvironmentIsInheritedWithTheRequestedChanges) {
  testing::ScopedEnvVar kept("DOVEX_TEST_KEPT", "kept");
  testing::ScopedEnvVar removed("DOVEX_TEST_REMOVED", "inherited");
  testing::ScopedEnvVar replaced("DOVEX_TEST_REPLACED", "old");
  testing::ScopedEnvVar absent("DOVEX_TEST_ADDED", std::nullopt);

  ChildGuard child = spawn_or_throw({
      .program = "/bin/sh",
      .args = {"-c",
               "echo \"$DOVEX_TEST_KEPT|${DOVEX_TEST_REMOVED-unset}|$DOVEX_TEST_REPLACED|"
               "$DOVEX_TEST_ADDED\"; env | grep -c '^DOVEX_TEST_REPLACED='"},
      .unset_env = {"DOVEX_TEST_REMOVED"},
      .set_env = {{"DOVEX_TEST_REPLACED", "new"}, {"DOVEX_TEST_ADDED", "a=b c"}},
  });
  Finished finished = run_to_end(child);
  // The last line counts the replaced variable: a second, stale copy would
  // reach programs that read the first match.
  EXPECT_EQ(finished.output, "kept|unset|new|a=b c\n1\n");
  EXPECT_EQ(finished.exit_code, 0);
}

// Variables set for the web view's helper processes only: programs the
// program starts itself never inherit them, unless a request sets one; a value
// the environment held already is the user's own and is passed on.
TEST(ProcessSpawn, VariablesForLibraryHelpersStayOutOfOwnChildren) {
  testing::ScopedEnvVar helpers_only("DOVEX_TEST_HELPERS_ONLY", std::nullopt);
  testing::ScopedEnvVar users("DOVEX_TEST_USERS_OWN", "mine");
  set_for_library_helpers("DOVEX_TEST_HELPERS_ONLY", "1");
  set_for_library_helpers("DOVEX_TEST_USERS_OWN", "1");
  ASSERT_STREQ(std::getenv("DOVEX_TEST_HELPERS_ONLY"), "1");  // what the helpers inherit

  const std::string show =
      "echo \"${DOVEX_TEST_HELPERS_ONLY-unset}|${DOVEX_TEST_USERS_OWN-unset}\"";
  ChildGuard inherited = spawn_or_throw({.program = "/bin/sh", .args = {"-c", show}});
  EXPECT_EQ(run_to_end(inherited).output, "unset|mine\n");
  ChildGuard asked = spawn_or_throw({.program = "/bin/sh",
                                     .args = {"-c", show},
                                     .set_env = {{"DOVEX_TEST_HELPERS_ONLY", "asked"}}});
  EXPECT_EQ(run_to_end(asked).output, "asked|mine\n");

  const auto environment = inherited_environment();
  EXPECT_TRUE(std::ranges::none_of(environment, [](const std::string& entry) {
    return entry.starts_with("DOVEX_TEST_HELPERS_ONLY=");
  }));
  EXPECT_TRUE(std::ranges::any_of(
      environment, [](const std::string& entry) { return entry == "DOVEX_TEST_USERS_OWN=mine"; }));
}

TEST(ProcessSpawn, StandardInputIsTheNullDevice) {
  // `cat` only ends at once when its input is at its end from the start.
  ChildGuard child = spawn_shell("readlink /proc/self/fd/0; cat");
  Finished finished = run_to_end(child);
  EXPECT_EQ(finished.output, "/dev/null\n");
  EXPECT_EQ(finished.exit_code, 0);
}

TEST(ProcessSpawn, ChildLeadsItsOwnProcessGroup) {
  ChildGuard child = spawn_or_throw({.program = "/bin/sleep", .args = {"100"}});
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  EXPECT_NE(::getpgid(child->pid), ::getpgrp());
}

// Restores a signal's disposition and the thread's mask after the test.
class ScopedSignalState {
 public:
  ScopedSignalState() {
    ::sigaction(SIGPIPE, nullptr, &pipe_action_);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
  }
  ~ScopedSignalState() {
    ::sigaction(SIGPIPE, &pipe_action_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  ScopedSignalState(const ScopedSignalState&) = delete;
  ScopedSignalState& operator=(const ScopedSignalState&) = delete;

 private:
  struct sigaction pipe_action_ {};
  sigset_t mask_{};
};

TEST(ProcessSpawn, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  ScopedSignalState restore;
  // The application ignores SIGPIPE; a shell keeps what it inherits ignored.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

  struct Case {
    std::string script;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"kill -PIPE $$; exit 0", 128 + SIGPIPE},
      {"kill -USR1 $$; exit 0", 128 + SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildGuard child = spawn_shell(c.script);
    EXPECT_EQ(run_to_end(child).exit_code, c.exit_code);
  }
}

TEST(ProcessSpawn, ChildInheritsOnlyItsStandardStreams) {
  // Another child's pipes are open in this process while the second one starts,
  // as when several runs go at once, and so is a descriptor without close-on-exec
  // such as a launcher may hand down.
  UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  ChildGuard other = spawn_or_throw({.program = "/bin/sleep", .args = {"100"}});
  ChildGuard listing = spawn_or_throw({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  Finished finished = run_to_end(listing);
  ASSERT_EQ(finished.exit_code, 0) << finished.errors;

  std::istringstream lines(finished.output);
  std::set<std::string> fds;
  for (std::string line; std::getline(lines, line);) fds.insert(line);
  // 3 is the folder `ls` itself opens to list.
  EXPECT_THAT(fds, ::testing::IsSubsetOf(std::set<std::string>{"0", "1", "2", "3"}));
  EXPECT_THAT(fds, ::testing::IsSupersetOf(std::set<std::string>{"0", "1", "2"}));
}

// ---- waiting and reaping ----

TEST(ProcessWait, ExitedChildStaysAZombieUntilReaped) {
  ChildGuard guarded = spawn_shell("exit 7");
  const pid_t pid = guarded->pid;

  ASSERT_EQ(wait_for_exit(pid), 7);
  EXPECT_EQ(process_state(pid), 'Z');
  // Still ours: waiting again answers the same code.
  EXPECT_EQ(wait_for_exit(pid), 7);

  reap(pid);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  guarded->pid = -1;  // reaped: the guard must not signal a pid that may be reused
}

TEST(ProcessWait, UnknownChildIsAnError) {
  Result<int> code = wait_for_exit(::getpid());
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "No child processes (os error 10)");
}

// ---- process tree ----

TEST(ProcessTree, KillEndsTheGroupAndEveryDescendant) {
  // Three sleeps: one plain child, one that left the group with setsid, and
  // one orphaned by its exiting subshell, found only through the group.
  ChildGuard shell = spawn_shell("sleep 100 & setsid sleep 101 & (sleep 102 &); wait");
  const pid_t root = shell->pid;

  std::vector<ProcessInfo> sleeps;
  ASSERT_TRUE(eventually([&] {
    sleeps = run_members_named(root, "sleep");
    return sleeps.size() == 3 && std::ranges::any_of(sleeps, [&](const ProcessInfo& sleep) {
             return sleep.parent != root && ::getpgid(sleep.pid) == root;
           });
  })) << "the shell's sleeps never appeared";

  std::vector<WatchedProcess> watched;
  for (const ProcessInfo& sleep : sleeps) {
    watched.emplace_back(sleep.pid);
    ASSERT_TRUE(watched.back().opened());
  }
  ASSERT_TRUE(std::ranges::any_of(sleeps, [&](const ProcessInfo& sleep) {
    return ::getpgid(sleep.pid) != root;
  })) << "setsid did not move its sleep out of the group";

  kill_process_tree(root);

  EXPECT_EQ(wait_for_exit(root), 128 + SIGKILL);
  for (const WatchedProcess& sleep : watched) {
    EXPECT_TRUE(eventually([&] { return sleep.exited(); }));
  }
}

// A daemon that a run started keeps the run's output open from a new session,
// its parent gone: neither the group nor a parent link leads to it, only the
// pipe it holds.
TEST(ProcessTree, KillRunProcessesEndsWhatStillHoldsTheOutput) {
  ChildGuard shell = spawn_shell("(setsid sleep 101 & echo $!); exec sleep 100");
  std::string line;
  char byte = 0;
  while (!line.ends_with('\n') && ::read(shell->stdout_read.get(), &byte, 1) == 1) line += byte;
  ASSERT_TRUE(line.ends_with('\n')) << line;
  const pid_t daemon_pid = std::stoi(line);
  WatchedProcess daemon(daemon_pid);
  ASSERT_TRUE(daemon.opened());
  ASSERT_TRUE(eventually([&] { return ::getsid(daemon_pid) == daemon_pid; }));

  const std::vector<std::uint64_t> inodes = {pipe_inode(shell->stdout_read.get()),
                                             pipe_inode(shell->stderr_read.get())};
  ASSERT_NE(inodes[0], 0u);
  const std::vector<pid_t> holders = processes_holding_pipes(inodes);
  EXPECT_THAT(holders, ::testing::Contains(daemon_pid));
  EXPECT_THAT(holders, ::testing::Contains(shell->pid));
  // We hold the reading ends ourselves.
  EXPECT_THAT(holders, ::testing::Not(::testing::Contains(::getpid())));

  kill_run_processes(shell->pid, inodes);
  EXPECT_EQ(wait_for_exit(shell->pid), 128 + SIGKILL);
  ASSERT_TRUE(eventually([&] { return daemon.exited(); }));
  EXPECT_EQ(read_to_end(shell->stdout_read), "");
}

// ---- listing ----

TEST(ProcessList, ReportsParentsAndLowerCasedNames) {
  testing::TempDir folder;
  // A name with spaces and parentheses, in mixed case, as a program may choose.
  const auto program = folder / "Odd) (Name";
  std::filesystem::copy_file("/bin/sleep", program);
  ChildGuard child = spawn_or_throw({.program = program.string(), .args = {"100"}});

  std::vector<ProcessInfo> processes = list_processes();
  auto find = [&](pid_t pid) -> std::optional<ProcessInfo> {
    for (const ProcessInfo& process : processes) {
      if (process.pid == pid) return process;
    }
    return std::nullopt;
  };

  std::optional<ProcessInfo> listed_child = find(child->pid);
  ASSERT_TRUE(listed_child);
  EXPECT_EQ(listed_child->parent, ::getpid());
  EXPECT_EQ(listed_child->name, "odd) (name");

  std::optional<ProcessInfo> listed_self = find(::getpid());
  ASSERT_TRUE(listed_self);
  EXPECT_EQ(listed_self->parent, ::getppid());
}

}  // namespace
}  // namespace dovex::platform
