#pragma once

// Runs a program of tests/support that kills itself at a chosen step
// (killed_at_step.hpp), and tells how it ended and what it printed.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace dovex::testing {

struct KilledAtStep {
  bool killed = false;  // at its step; else it finished first
  std::string printed;
};

// `program <arguments...> <step>`, its standard output read to its end.
inline KilledAtStep run_killed_at(const std::string& program, std::vector<std::string> arguments,
                                  long step) {
  arguments.insert(arguments.begin(), program);
  arguments.push_back(std::to_string(step));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  KilledAtStep end;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    end.printed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!end.killed) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  return end;
}

}  // namespace dovex::testing
