/*
 * Changes process-wide state in a constructor and puts the old value back in the destructor, so a
 * test that returns early still leaves the process as it found it. Each guard keeps the old value
 * before it changes anything, and nested guards unwind in reverse order. Other threads of the
 * process see the change while a guard lives.
 */
#pragma once

// Process state that tests change, each restored on scope exit: the working
// folder and environment variables.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace dovex::testing {

class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingDir() {
    // With an error_code a failed return, say to a folder deleted meanwhile, cannot throw out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Sets (or, given std::nullopt, unsets) one environment variable.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied into a string, since a later setenv may invalidate getenv's pointer; a variable that
    // was unset stays nullopt and is unset again at the end.
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    apply(value);
  }
  ~ScopedEnvVar() { apply(previous_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace dovex::testing
