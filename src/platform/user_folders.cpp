#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

namespace dovex::platform {
namespace {

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

// Folders are compared as text when paths are made portable, so "/home/u/" must
// become "/home/u" to match "/home/u/a.txt" the same way.
std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return folder;
}

// "<folder><rest>" where rest is empty or begins with "/"; the root as folder
// does not double the separator. An unknown (empty) folder stays unknown.
std::string joined_path(std::string_view folder, std::string_view rest) {
  if (folder.empty()) return {};
  std::string joined = folder == "/" ? std::string(rest) : std::string(folder) + std::string(rest);
  return joined.empty() ? std::string("/") : joined;
}

std::string password_database_home() {
  constexpr std::size_t kLargestBuffer = std::size_t{1} << 20;
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  for (;;) {
    error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE || buffer.size() >= kLargestBuffer) break;
    buffer.resize(buffer.size() * 2);  // the entry did not fit
  }
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

// A relative $HOME would make every folder relative to wherever the program
// was started, so it counts as unset.
std::string home_folder(const EnvironmentLookup& getenv_fn) {
  if (auto home = getenv_fn("HOME"); home && is_absolute(*home)) {
    return without_trailing_slashes(std::move(*home));
  }
  std::string home = password_database_home();
  return is_absolute(home) ? without_trailing_slashes(std::move(home)) : std::string{};
}

// The XDG base folder named by the variable; one that is empty or relative is
// invalid and ignored, as the XDG base directory rules require.
std::string xdg_base_folder(const EnvironmentLookup& getenv_fn, const char* variable,
                            std::string_view home, std::string_view default_under_home) {
  if (auto folder = getenv_fn(variable); folder && is_absolute(*folder)) {
    return without_trailing_slashes(std::move(*folder));
  }
  return joined_path(home, default_under_home);
}

// ---- user-dirs.dirs -------------------------------------------------------
// The file is a shell fragment written by xdg-user-dirs-update, one line per
// folder: XDG_DESKTOP_DIR="$HOME/Desktop". Only the forms that tool writes are
// understood; any other line is skipped so that a hand-edited file never
// yields a half-understood folder.

struct UserDirAssignment {
  std::string variable;
  std::string folder;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

bool is_variable_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads a double-quoted shell word at the start of the text, undoing the
// escapes a shell undoes inside double quotes; advances the text past the
// closing quote. std::nullopt when the word is not quoted or not closed.
std::optional<std::string> read_quoted(std::string_view& text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string word;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return word;
    }
    if (c == '\\' && i + 1 < text.size() && std::string_view("\"\\$`").contains(text[i + 1])) {
      word += text[++i];
    } else {
      word += c;
    }
  }
  return std::nullopt;
}

// "$HOME/..." or "$HOME" relative to the home folder, or an absolute path.
std::optional<std::string> user_dir_folder(std::string_view value, std::string_view home) {
  constexpr std::string_view kHomeVariable = "$HOME";
  if (value.starts_with(kHomeVariable)) {
    const std::string_view rest = value.substr(kHomeVariable.size());
    if (home.empty() || !(rest.empty() || rest.starts_with('/'))) return std::nullopt;
    return without_trailing_slashes(joined_path(home, rest));
  }
  if (is_absolute(value)) return without_trailing_slashes(std::string(value));
  return std::nullopt;
}

std::optional<UserDirAssignment> parse_user_dirs_line(std::string_view line,
                                                      std::string_view home) {
  line = skip_blanks(line);
  std::size_t name_length = 0;
  while (name_length < line.size() && is_variable_char(line[name_length])) ++name_length;
  if (name_length == 0 || name_length == line.size() || line[name_length] != '=') {
    return std::nullopt;
  }
  std::string variable(line.substr(0, name_length));

  std::string_view after_equals = line.substr(name_length + 1);
  std::optional<std::string> value = read_quoted(after_equals);
  if (!value) return std::nullopt;
  const std::string_view trailer = skip_blanks(after_equals);
  if (!trailer.empty() && !trailer.starts_with('#')) return std::nullopt;

  std::optional<std::string> folder = user_dir_folder(*value, home);
  if (!folder) return std::nullopt;
  return UserDirAssignment{std::move(variable), std::move(*folder)};
}

struct XdgUserDirs {
  std::optional<std::string> desktop;
  std::optional<std::string> documents;
  std::optional<std::string> download;
};

XdgUserDirs read_user_dirs_file(const std::string& path, std::string_view home) {
  XdgUserDirs dirs;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::optional<UserDirAssignment> assignment = parse_user_dirs_line(line, home);
    if (!assignment) continue;
    // A later assignment wins, as it does when a shell sources the file.
    if (assignment->variable == "XDG_DESKTOP_DIR") {
      dirs.desktop = std::move(assignment->folder);
    } else if (assignment->variable == "XDG_DOCUMENTS_DIR") {
      dirs.documents = std::move(assignment->folder);
    } else if (assignment->variable == "XDG_DOWNLOAD_DIR") {
      dirs.download = std::move(assignment->folder);
    }
  }
  return dirs;
}

}  // namespace

UserFolders read_user_folders(const EnvironmentLookup& getenv_fn) {
  UserFolders folders;
  folders.userprofile = home_folder(getenv_fn);
  const std::string& home = folders.userprofile;
  folders.appdata = xdg_base_folder(getenv_fn, "XDG_CONFIG_HOME", home, "/.config");
  folders.localappdata = xdg_base_folder(getenv_fn, "XDG_DATA_HOME", home, "/.local/share");

  // With no configuration folder the path is empty, the file does not open and
  // every folder takes its default.
  const XdgUserDirs dirs =
      read_user_dirs_file(joined_path(folders.appdata, "/user-dirs.dirs"), home);
  // Without an entry, xdg-user-dir answers "$HOME/Desktop" for the desktop and
  // "$HOME" for every other folder.
  folders.desktop = dirs.desktop.value_or(joined_path(home, "/Desktop"));
  folders.documents = dirs.documents.value_or(home);
  folders.downloads = dirs.download.value_or(home);
  return folders;
}

UserFolders read_user_folders() {
  return read_user_folders([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace dovex::platform
