#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/run_groups.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace dovex::platform {

// ---- UniqueFd ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

void UniqueFd::reset() {
  // Linux releases the descriptor even when close() is interrupted, so a
  // retry could close a descriptor another thread has just been given.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

// ---- spawning ----

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec: runs started at the same time from other threads
// must not inherit them, or our reader would never see the end of the output.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The child's pipes, each present only where its stream is a pipe.
struct ChildPipes {
  std::optional<Pipe> input;
  std::optional<Pipe> output;
  std::optional<Pipe> errors;
};

Result<std::optional<Pipe>> pipe_for(ChildStream stream) {
  if (stream == ChildStream::Null) return std::optional<Pipe>();
  return std::optional<Pipe>(DOVEX_TRY(make_pipe()));
}

// What becomes one of the child's standard streams: its end of the pipe, or
// the null device, opened here (close-on-exec) for the child to take.
Result<int> child_stream(const std::optional<Pipe>& pipe, bool child_reads, UniqueFd& null_device) {
  if (pipe) return child_reads ? pipe->read_end.get() : pipe->write_end.get();
  null_device = UniqueFd(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
  if (!null_device) return fail(os_error_text(errno));
  return null_device.get();
}

// What the child does between its making and the exec of its program. It
// shares the memory of the thread that made it, which waits meanwhile: it
// only reads what was prepared here, and writes nothing but why it failed.
struct ChildSteps {
  const char* program;
  char* const* arguments;
  char* const* environment;
  const char* working_dir;      // null: this process's own
  int streams[3];               // what become its standard input, output and errors
  const GroupListing* listing;  // null: not tied to the program
  int kept_with_group;
  int failure = 0;  // the errno of the step that failed
  bool listing_failed = false;
  bool listed = false;
};

[[noreturn]] void child_failed(ChildSteps& steps, int error) {
  steps.failure = error;
  ::_exit(127);
}

// The child's steps: every signal back to its default (the application
// ignores SIGPIPE, and a script must die of a broken pipe as it would from a
// terminal); a new process group led by the child, so its whole group can be
// ended at once, listed with the watcher when asked; its three streams as
// asked and no other descriptor (those this process inherited from whatever
// launched it, or that a library opened without close-on-exec, would
// otherwise reach every script); then nothing blocked, whatever the spawning
// thread blocks. Only system calls: the child is a copy of a program with
// threads.
int run_child_steps(void* data) {
  ChildSteps& steps = *static_cast<ChildSteps*>(data);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    // Fails harmlessly for SIGKILL, SIGSTOP and the C library's own signals.
    ::sigaction(signal, &defaults, nullptr);
  }
  if (::setpgid(0, 0) != 0) child_failed(steps, errno);
  if (steps.listing) {
    if (int error = steps.listing->list_own_group(steps.kept_with_group)) {
      steps.listing_failed = true;
      child_failed(steps, error);
    }
    steps.listed = true;
  }
  for (int target = 0; target < 3; ++target) {
    // dup2 clears close-on-exec on the copy; a stream that already has its
    // number keeps its descriptor, which must lose the flag itself.
    const int source = steps.streams[target];
    if ((source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target)) < 0) {
      child_failed(steps, errno);
    }
  }
  if (steps.working_dir && ::chdir(steps.working_dir) != 0) child_failed(steps, errno);
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) child_failed(steps, errno);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(steps.program, steps.arguments, steps.environment);
  child_failed(steps, errno);
}

// Makes the child as posix_spawn does, sharing this process's memory until
// its exec (no copy of a large program's pages), on a stack of its own; this
// thread waits meanwhile, with every signal blocked, so that none of this
// program's handlers runs in the child. Answers its pid once it has exec'd or
// failed (`steps.failure`).
Result<pid_t> make_child(ChildSteps& steps) {
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(os_error_text(errno));
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(run_child_steps, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &steps);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The child's frames never returned: their guards would outlive the stack.
  ASAN_UNPOISON_MEMORY_REGION(stack, kStackSize);
#endif
  ::munmap(stack, kStackSize);
  if (pid < 0) return fail(os_error_text(error));
  return pid;
}

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The variables set only for library helpers (set_for_library_helpers).
// Written before other threads run, read after.
std::vector<std::string>& helper_only_variables() {
  static std::vector<std::string> names;
  return names;
}

// The process's environment without the variables the request removes or
// replaces, followed by the ones it sets.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::unordered_set<std::string_view> dropped(request.unset_env.begin(), request.unset_env.end());
  for (const auto& [name, value] : request.set_env) dropped.insert(name);
  for (const auto& name : helper_only_variables()) dropped.insert(name);

  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!dropped.contains(variable_name(*entry))) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : request.set_env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

void set_for_library_helpers(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) != nullptr) return;
  ::setenv(name.c_str(), value.c_str(), 0);
  helper_only_variables().push_back(name);
}

std::vector<std::string> inherited_environment() {
  return child_environment({});
}

std::vector<char*> c_string_array(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

namespace {

// ---- /proc ----

std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string content;
  char buffer[1024];
  while (true) {
    ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The parent pid from /proc/<pid>/stat: "pid (name) state ppid ...". The name
// may hold spaces and parentheses, so the fields are counted from the last ')'.
std::optional<pid_t> parent_from_stat(std::string_view stat) {
  std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);  // " S 1234 ..."
  std::size_t state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  std::size_t parent_begin = rest.find_first_not_of(' ', state + 1);
  if (parent_begin == std::string_view::npos) return std::nullopt;
  std::size_t parent_end = rest.find(' ', parent_begin);
  return parse_pid(rest.substr(parent_begin, parent_end - parent_begin));
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<ProcessInfo> read_process(pid_t pid) {
  const std::string folder = fmt::format("/proc/{}/", pid);
  std::optional<std::string> stat = read_small_file(folder + "stat");
  if (!stat) return std::nullopt;
  std::optional<pid_t> parent = parent_from_stat(*stat);
  if (!parent) return std::nullopt;
  std::optional<std::string> name = read_small_file(folder + "comm");
  if (!name) return std::nullopt;
  if (name->ends_with('\n')) name->pop_back();
  return ProcessInfo{pid, *parent, lower_ascii(std::move(*name))};
}

// Every process below root, found through parent links; a list taken while
// processes come and go may hold a cycle through a reused pid, so each is
// visited once.
std::vector<pid_t> descendants_of(pid_t root) {
  std::unordered_multimap<pid_t, pid_t> children_by_parent;
  for (const ProcessInfo& process : list_processes()) {
    children_by_parent.emplace(process.parent, process.pid);
  }
  std::vector<pid_t> found;
  std::unordered_set<pid_t> visited{root};
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children_by_parent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (!visited.insert(it->second).second) continue;
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

void kill_if_allowed(pid_t pid) {
  // 0, 1 and negative ids name groups, init or every process: never ours to end.
  if (pid > 1) ::kill(pid, SIGKILL);
}

// The link texts /proc shows for descriptors on these pipes.
std::vector<std::string> pipe_links(std::span<const std::uint64_t> inodes) {
  std::vector<std::string> links;
  for (std::uint64_t inode : inodes) {
    if (inode != 0) links.push_back(fmt::format("pipe:[{}]", inode));
  }
  return links;
}

bool holds_any_pipe(pid_t pid, const std::vector<std::string>& links) {
  const std::string folder = fmt::format("/proc/{}/fd", pid);
  UniqueDir fds(::opendir(folder.c_str()));
  if (!fds) return false;  // gone, or not ours to look at
  char target[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(length));
    if (std::ranges::find(links, link) != links.end()) return true;
  }
  return false;
}

// SIGKILL through a pidfd, after asking the process it follows whether it
// still holds the pipes: the pid may have been given to another process since
// the scan found it.
void kill_pipe_holder(pid_t pid, const std::vector<std::string>& links) {
  UniqueFd process = open_pidfd(pid);
  if (!process || !holds_any_pipe(pid, links)) return;
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
}

}  // namespace

Result<ChildProcess> spawn_with_pipes(const SpawnRequest& request) {
  ChildPipes pipes{.input = DOVEX_TRY(pipe_for(request.input)),
                   .output = DOVEX_TRY(pipe_for(request.output)),
                   .errors = DOVEX_TRY(pipe_for(request.errors))};
  UniqueFd null_devices[3];
  std::optional<GroupListing> listing;
  if (request.tied_to_program) {
    auto taken = GroupListing::take();
    if (!taken) return fail("The process cannot be tied to the program: " + taken.error());
    listing.emplace(std::move(*taken));
  }

  std::vector<std::string> argument_strings{request.program};
  argument_strings.insert(argument_strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> arguments = c_string_array(argument_strings);
  std::vector<std::string> environment_strings = child_environment(request);
  std::vector<char*> environment = c_string_array(environment_strings);
  ChildSteps steps{
      .program = request.program.c_str(),
      .arguments = arguments.data(),
      .environment = environment.data(),
      .working_dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str(),
      .streams = {DOVEX_TRY(child_stream(pipes.input, true, null_devices[0])),
                  DOVEX_TRY(child_stream(pipes.output, false, null_devices[1])),
                  DOVEX_TRY(child_stream(pipes.errors, false, null_devices[2]))},
      .listing = listing ? &*listing : nullptr,
      .kept_with_group = request.kept_with_group,
  };
  const pid_t pid = DOVEX_TRY(make_child(steps));
  listing.reset();
  if (steps.failure != 0) {
    // A failed exec (missing program, no permission) is answered here, as
    // the return value, rather than as a child that exits with 127.
    if (steps.listed) release_group(pid);
    reap(pid);
    const std::string text = os_error_text(steps.failure);
    if (steps.listing_failed) return fail("The process cannot be tied to the program: " + text);
    return fail(text);
  }
  // Only the child may hold its ends, so our reads end when it does and its
  // reads end when we close our end.
  ChildProcess child{.pid = pid};
  if (pipes.input) child.stdin_write = std::move(pipes.input->write_end);
  if (pipes.output) child.stdout_read = std::move(pipes.output->read_end);
  if (pipes.errors) child.stderr_read = std::move(pipes.errors->read_end);
  return child;
}

Result<int> wait_for_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  switch (info.si_code) {
    case CLD_EXITED:
      return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
      return 128 + info.si_status;
    default:
      return fail(fmt::format("Unexpected child state {} for process {}", info.si_code, pid));
  }
}

void reap(pid_t pid) {
  if (pid <= 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

UniqueFd open_pidfd(pid_t pid) {
  if (pid <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool ChildExitWatch::exited() const {
  siginfo_t info{};
  // WNOWAIT: only looks; the child stays unreaped, so its pid stays ours.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // not ours to wait for: nothing to wait for either
  }
  return info.si_pid == pid_;
}

std::uint64_t pipe_inode(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_ino);
}

void kill_process_tree(pid_t root) {
  if (root <= 1) return;
  // Collected before anything dies: once killed, the descendants are handed to
  // another parent and can no longer be told apart from other processes.
  std::vector<pid_t> descendants = descendants_of(root);
  ::kill(-root, SIGKILL);
  // The root too, in case it moved itself out of the group it led.
  kill_if_allowed(root);
  for (pid_t pid : descendants) kill_if_allowed(pid);
}

std::vector<pid_t> processes_holding_pipes(std::span<const std::uint64_t> inodes) {
  std::vector<pid_t> holders;
  const std::vector<std::string> links = pipe_links(inodes);
  if (links.empty()) return holders;
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return holders;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    std::optional<pid_t> pid = parse_pid(entry->d_name);
    // We hold the reading ends ourselves.
    if (!pid || *pid <= 1 || *pid == self) continue;
    if (holds_any_pipe(*pid, links)) holders.push_back(*pid);
  }
  return holders;
}

void kill_run_processes(pid_t root, std::span<const std::uint64_t> pipe_inodes) {
  if (root <= 1) return;
  const std::vector<std::string> links = pipe_links(pipe_inodes);
  std::vector<pid_t> holders = processes_holding_pipes(pipe_inodes);
  kill_process_tree(root);
  const pid_t self = ::getpid();
  for (pid_t pid : holders) {
    // Our other children hold copies of our descriptors only while they are
    // being started (until their exec closes them): another run starting at
    // this moment, never a part of this one. The root was ended above.
    std::optional<ProcessInfo> process = read_process(pid);
    if (!process || process->parent == self) continue;
    kill_pipe_holder(pid, links);
  }
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> processes;
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return processes;
  while (const dirent* entry = ::readdir(proc.get())) {
    std::optional<pid_t> pid = parse_pid(entry->d_name);
    if (!pid) continue;  // not a process folder
    // A process that ended since the folder was listed is simply left out.
    if (std::optional<ProcessInfo> process = read_process(*pid)) {
      processes.push_back(std::move(*process));
    }
  }
  return processes;
}

}  // namespace dovex::platform
