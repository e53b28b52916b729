#pragma once

// dovex-headless (built beside the test program) as a child process spoken to
// through JSON lines on its stdin and stdout. Every wait has a deadline, so a
// hang fails the test instead of blocking the run.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace dovex::testing {

inline constexpr std::chrono::milliseconds kHeadlessTimeout{10000};

// The program beside the test binary.
std::filesystem::path headless_program();

class HeadlessChild {
 public:
  // Starts the program (a copy of it elsewhere, when given) with exactly
  // this environment ("NAME=value" entries) and these arguments after its path.
  HeadlessChild(const std::vector<std::string>& environment,
                const std::filesystem::path& working_dir, const std::vector<std::string>& args = {},
                const std::filesystem::path& program = headless_program());
  ~HeadlessChild();  // closes its input, kills it if still running and reaps it
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  void send_line(std::string_view line);
  // The next line without its "\n"; none on timeout or at end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kHeadlessTimeout);
  // Everything written on standard error until it closes; none on timeout.
  std::optional<std::string> read_stderr(std::chrono::milliseconds timeout = kHeadlessTimeout);
  // Sends one request and answers its answer line (event lines are skipped);
  // null when none came.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args);

  void close_stdin() { stdin_.reset(); }
  // The program's process id; -1 once it has been killed and reaped.
  pid_t pid() const { return pid_; }
  // Ends the program with SIGKILL, as a crash would, and reaps it.
  void kill();
  // The exit code once the child has ended (128 + signal when killed); none
  // when it still runs at the timeout.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kHeadlessTimeout);

 private:
  pid_t pid_ = -1;
  platform::UniqueFd stdin_;
  platform::UniqueFd stdout_;
  platform::UniqueFd stderr_;
  std::string buffer_;
  int next_id_ = 1;
};

}  // namespace dovex::testing
