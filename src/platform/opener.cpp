#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace dovex::platform {

Status open_with_desktop(const std::string& path) {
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
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace dovex::platform
