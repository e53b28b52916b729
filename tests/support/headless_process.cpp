/*
 * Starts a program with its standard streams on three pipes and exchanges lines with it. The
 * constructor keeps the parent's ends; send_line writes to one, read_line collects output in a
 * buffer that lasts between calls, and call() joins both into a request and its answer. Reads
 * first wait in poll against a deadline, so a silent child gives an empty result. Once the child
 * is reaped, pid_ becomes -1, which keeps the destructor from signalling an id the system may have
 * reused.
 */
#include "support/headless_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace dovex::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec, so the child keeps only the ends it is given as 0, 1 and 2.
std::pair<platform::UniqueFd, platform::UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

// Waits until `fd` is readable or the deadline passes: false on timeout.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so a signal that interrupts poll does not lengthen the wait.
    // Less than a millisecond left rounds to 0 and counts as a timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A closed pipe also makes poll return 1; the caller's read then gives 0, which marks the end.
    return ready > 0;
  }
}

}  // namespace

std::filesystem::path headless_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dovex-headless";
}

HeadlessChild::HeadlessChild(const std::vector<std::string>& environment,
                             const std::filesystem::path& working_dir,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& program_path) {
  // Writing to a child that has died must fail the write, not end the test run.
  ::signal(SIGPIPE, SIG_IGN);
  auto [child_in, to_child] = make_pipe();
  auto [from_child, child_out] = make_pipe();
  auto [errors_from_child, child_errors] = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 stay open in the program
  // while the pipes' own descriptors close.
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_errors.get(), STDERR_FILENO);
  // The directory changes before the program starts, so a relative program path would be looked up
  // from working_dir.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  const std::string program = program_path.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int error =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error(fmt::format("cannot start {}: {}", program, std::strerror(error)));
  }
  // The child's ends close when the constructor returns. If child_out stayed open here, the pipe
  // would keep a writer and read_line could not see the end of output.
  stdin_ = std::move(to_child);
  stdout_ = std::move(from_child);
  stderr_ = std::move(errors_from_child);
}

HeadlessChild::~HeadlessChild() {
  stdin_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void HeadlessChild::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void HeadlessChild::send_line(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(stdin_.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::runtime_error("writing to dovex-headless failed");
    written += static_cast<std::size_t>(count);
  }
}

std::optional<std::string> HeadlessChild::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // One read may bring several lines: from "a\nb\nc" this call returns a, the next returns b
    // without reading, and c waits for its newline.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (!wait_readable(stdout_.get(), deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t count = ::read(stdout_.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    // At the end of output, a last line without a newline stays in buffer_ and is not returned.
    if (count <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::optional<std::string> HeadlessChild::read_stderr(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string text;
  for (;;) {
    // On a timeout the text read so far is dropped.
    if (!wait_readable(stderr_.get(), deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t count = ::read(stderr_.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(count));
  }
}

nlohmann::json HeadlessChild::call(const std::string& cmd, const nlohmann::json& args) {
  const int id = next_id_++;
  send_line(nlohmann::json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}.dump());
  // Each line gets the full timeout anew. The answer's id is not compared, so requests go one at a
  // time: an earlier answer left unread would be taken for this one.
  while (auto line = read_line()) {
    nlohmann::json value = nlohmann::json::parse(*line);
    if (!value.contains("event")) return value;
  }
  return nullptr;
}

std::optional<int> HeadlessChild::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A child ended by SIGKILL gives 128 + 9 = 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace dovex::testing
