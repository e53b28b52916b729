#include "platform/autostart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.hpp"
#include "platform/user_folders.hpp"
#include "util/utf8.hpp"

namespace dovex::platform {

namespace fs = std::filesystem;

namespace {

// The folder or the entry is simply not there.
bool is_not_found(int error) {
  return error == ENOENT || error == ENOTDIR;
}

std::unexpected<std::string> step_error(std::string_view step, int error) {
  return fail(fmt::format("{}: {}", step, os_error_text(error)));
}

UniqueFd open_folder(const fs::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

fs::path autostart_folder() {
  return fs::path(read_user_folders().appdata) / "autostart";
}

std::string desktop_exec_argument(std::string_view argument) {
  // Inside double quotes the command-line rules reserve " ` $ and \; "%"
  // starts a field code everywhere. The key file then reads "\\" as one
  // backslash and has escapes for the control characters a value cannot hold.
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";  // the rules' backslash, itself escaped for the key file
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string autostart_entry(std::string_view program_path) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Dovex\n"
      "Exec={} --tray\n"
      "Terminal=false\n",
      desktop_exec_argument(program_path));
}

Status enable_autostart() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return step_error("current_exe", error.value());
  return enable_autostart_for(program);
}

Status enable_autostart_for(const fs::path& program) {
  const std::string text = autostart_entry(utf8_with_replacement(program.native()));
  const fs::path folder = autostart_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return step_error("create_subkey", error.value());
  UniqueFd dir = open_folder(folder);
  if (!dir) return step_error("create_subkey", errno);

  // Written beside the entry and renamed over it, so that a session starting
  // meanwhile never reads half an entry.
  const std::string temporary = fmt::format(".{}.{}.tmp", kAutostartFileName, ::getpid());
  UniqueFd file(
      ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return step_error("set_value", errno);
  if (!write_all(file.get(), text) || ::fsync(file.get()) != 0) {
    const int failure = errno;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return step_error("set_value", failure);
  }
  if (::close(file.release()) != 0 || ::renameat(dir.get(), temporary.c_str(), dir.get(),
                                                 std::string(kAutostartFileName).c_str()) != 0) {
    const int failure = errno;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return step_error("set_value", failure);
  }
  return {};
}

Status disable_autostart() {
  UniqueFd dir = open_folder(autostart_folder());
  if (!dir) {
    if (is_not_found(errno)) return {};
    return step_error("open_subkey", errno);
  }
  const std::string name(kAutostartFileName);
  if (::unlinkat(dir.get(), name.c_str(), 0) == 0) return {};
  int failure = errno;
  // Something that is not a file under the entry's name is removed as well
  // when it can be; what stays is reported.
  if (failure == EISDIR && ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  if (failure == EISDIR) failure = errno;
  if (is_not_found(failure)) return {};
  return step_error("delete_value", failure);
}

Result<bool> is_autostart_enabled() {
  UniqueFd dir = open_folder(autostart_folder());
  if (!dir) {
    if (is_not_found(errno)) return false;
    return step_error("open_subkey", errno);
  }
  UniqueFd file(::openat(dir.get(), std::string(kAutostartFileName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (is_not_found(errno)) return false;
    return step_error("get_value", errno);
  }
  // Reading proves it is a file that holds text, not a folder of that name.
  char byte = 0;
  if (::read(file.get(), &byte, 1) < 0) return step_error("get_value", errno);
  return true;
}

}  // namespace dovex::platform
