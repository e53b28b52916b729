#include "platform/autostart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/process.hpp"
#include "platform/resource_dir.hpp"
#include "platform/user_folders.hpp"
#include "util/shared_library.hpp"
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

// GLib's key files read the entry exactly as the desktop does. GLib is
// loaded at the first reading: linking it would cost every start, and the
// desktop program has it loaded already.
struct KeyFiles {
  decltype(&::g_key_file_new) create = nullptr;
  decltype(&::g_key_file_free) free = nullptr;
  decltype(&::g_key_file_load_from_data) load_from_data = nullptr;
  decltype(&::g_key_file_get_boolean) get_boolean = nullptr;
  decltype(&::g_key_file_has_key) has_key = nullptr;
};

// The functions, or why GLib could not be loaded.
Result<const KeyFiles*> key_files() {
  static SharedLibrary library(DOVEX_GLIB_LIBRARY);
  static const KeyFiles functions = [] {
    KeyFiles found;
    library.find("g_key_file_new", found.create);
    library.find("g_key_file_free", found.free);
    library.find("g_key_file_load_from_data", found.load_from_data);
    library.find("g_key_file_get_boolean", found.get_boolean);
    library.find("g_key_file_has_key", found.has_key);
    return found;
  }();
  if (!library.ok()) return fail(fmt::format("get_value: {}", library.error()));
  return &functions;
}

// A desktop entry is a few lines; what lies beyond this is not read.
constexpr std::size_t kMaxEntrySize = 64 * 1024;

// Whether the session would start the entry, read as the desktop reads it:
// one it was told to hide ("Hidden=true") or whose start was switched off in
// the desktop's own settings ("X-GNOME-Autostart-enabled=false", where any
// value that is not a boolean also counts as off) is not started. An entry
// that is not a key file at all is left to count as on, so that switching
// off still removes it.
Result<bool> entry_starts_with_session(std::string_view text) {
  const KeyFiles* glib = DOVEX_TRY(key_files());
  const auto free = [glib](GKeyFile* keys) { glib->free(keys); };
  const std::unique_ptr<GKeyFile, decltype(free)> keys(glib->create(), free);
  if (!glib->load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return true;
  }
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  if (glib->get_boolean(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) {
    return false;
  }
  constexpr const char* kGnomeEnabled = "X-GNOME-Autostart-enabled";
  return !glib->has_key(keys.get(), group, kGnomeEnabled, nullptr) ||
         glib->get_boolean(keys.get(), group, kGnomeEnabled, nullptr);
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
  return enable_autostart_for(DOVEX_TRY(program_path()));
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
  // Reading also proves it is a file, not a folder of that name.
  std::string text(kMaxEntrySize, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return step_error("get_value", errno);
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  text.resize(length);
  return entry_starts_with_session(text);
}

}  // namespace dovex::platform
