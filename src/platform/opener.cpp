#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "util/thread_start.hpp"

namespace dovex::platform {

namespace {

// Openers whose exit no thread could wait for (the system refused one): they
// are collected at the next open, once they have ended.
std::mutex unwaited_mutex;
std::vector<pid_t> unwaited;

void collect_ended_unwaited() {
  std::lock_guard lock(unwaited_mutex);
  std::erase_if(unwaited, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

Status open_with_desktop(const std::string& path) {
  collect_ended_unwaited();
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
  std::vector<std::string> environment_strings = inherited_environment();
  std::vector<char*> environment = c_string_array(environment_strings);
  pid_t pid = 0;
  int error =
      ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data());
  if (error != 0) {
    return fail("Failed to open: " + os_error_text(error));
  }
  // Nobody waits for the opener's answer, but its exit must still be collected.
  auto waiter = start_thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (waiter) {
    waiter->detach();
  } else {
    std::lock_guard lock(unwaited_mutex);
    unwaited.push_back(pid);
  }
  return {};
}

}  // namespace dovex::platform
