#pragma once

// Child processes on Linux: started with posix_spawn, their output read
// through pipes, ended as a whole tree, and reaped only when their owner says
// so, so that no signal can ever reach a process id that was reused.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace dovex::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// What one of the child's standard streams is joined to: a new pipe whose
// other end the caller gets, or the null device.
enum class ChildStream { Pipe, Null };

struct SpawnRequest {
  std::string program;                 // a path; not looked up in PATH
  std::vector<std::string> args;       // after the program name
  std::vector<std::string> unset_env;  // removed from the inherited environment
  std::vector<std::pair<std::string, std::string>> set_env;  // then set
  std::string working_dir;                                   // empty: this process's own
  ChildStream input = ChildStream::Null;
  ChildStream output = ChildStream::Pipe;
  ChildStream errors = ChildStream::Pipe;
  // The child's group ends with this program, however it ends (run_groups):
  // the child lists it before it execs, so no code of the program runs untied.
  bool tied_to_program = false;
  // With it, a descriptor the watcher keeps until the group is released, or
  // has ended after this program's end (the lock on a run's record); -1: none.
  int kept_with_group = -1;
};

// Our ends of the child's pipes; empty where the stream went to the null device.
struct ChildProcess {
  pid_t pid = -1;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Sets a variable in this process's environment for the helper processes
// that a library starts from it (the web view's), never for the programs this
// program starts itself: spawn_with_pipes and inherited_environment leave it
// out. A variable the environment already holds (the user's own) is kept as it
// is, and passed on. Call it before other threads run: it changes environ.
void set_for_library_helpers(const std::string& name, const std::string& value);

// The process's environment as the programs it starts inherit it: without the
// variables set only for library helpers.
std::vector<std::string> inherited_environment();

// The null-terminated pointer array exec wants; it points into `strings`.
std::vector<char*> c_string_array(std::vector<std::string>& strings);

// Starts the program with the process's environment (changed as asked), in
// the working folder asked for, its standard streams joined as asked (by
// default input from /dev/null, output and errors to new pipes; O_CLOEXEC on
// our ends), in a new process group (tied to this program when asked), with
// default signal dispositions and an empty signal mask. The failure text is
// the system's: "No such file or directory (os error 2)".
Result<ChildProcess> spawn_with_pipes(const SpawnRequest& request);

// Waits until the child has exited and answers its exit code (128 + signal
// number when a signal ended it), leaving it unreaped: its pid stays taken.
Result<int> wait_for_exit(pid_t pid);

// Collects an exited child; its pid may be reused afterwards.
void reap(pid_t pid);

// A pidfd of the process: it follows that process only, never a later one that
// reuses its id. Empty when the process is gone or pidfds are not available.
UniqueFd open_pidfd(pid_t pid);

// Tells when a child has exited, without collecting it (its pid stays taken).
class ChildExitWatch {
 public:
  explicit ChildExitWatch(pid_t pid) : pid_(pid), pidfd_(open_pidfd(pid)) {}

  // Readable once the child has exited; -1 where pidfds are not available,
  // and then `exited` must be asked from time to time instead.
  int pollable_fd() const { return pidfd_.get(); }
  bool exited() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

// The inode that names the pipe a descriptor refers to (both ends share it),
// as /proc shows it in "pipe:[<inode>]"; 0 when the descriptor is not a pipe.
std::uint64_t pipe_inode(int fd);

// SIGKILL to the child's process group and to every descendant found in
// /proc (also those that left the group). Only call it while the child is
// unreaped.
void kill_process_tree(pid_t root);

// The processes that have a descriptor open on one of the pipes, found through
// /proc/<pid>/fd; never this process, nor pid 1 or lower.
std::vector<pid_t> processes_holding_pipes(std::span<const std::uint64_t> inodes);

// Ends a child's whole run: its tree as kill_process_tree does, and every
// other process that still holds one of its output pipes, such as a daemon it
// started in a new session, which no parent link or group leads back to.
void kill_run_processes(pid_t root, std::span<const std::uint64_t> pipe_inodes);

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // /proc/<pid>/comm, lower-cased
};

// Every process of the system, from /proc.
std::vector<ProcessInfo> list_processes();

// "<system text> (os error <code>)" for an errno value.
std::string os_error_text(int error);

// Writes all of `bytes` to `fd`, again after an interrupted or short write;
// false with errno set when the system refuses.
bool write_all(int fd, std::string_view bytes);

}  // namespace dovex::platform
