/*
 * Builds the list of variables by probing the interpreter's environment for two files, giving way
 * to what this process's own environment already sets.
 */
#include "execution/run_fonts.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/user_folders.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty string counts as unset.
bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// matplotlib's configuration folder: $MPLCONFIGDIR, else "matplotlib" in the
// XDG configuration folder.
fs::path matplotlib_config_folder() {
  if (const char* folder = std::getenv("MPLCONFIGDIR"); folder != nullptr && *folder != '\0') {
    return folder;
  }
  return fs::path(platform::read_user_folders().appdata) / "matplotlib";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> run_font_settings(const fs::path& interpreter) {
  // Purely textual: /opt/env/bin/python3 gives /opt/env. A virtual environment's python3 is often
  // a link, and resolving it would lead to another installation's folder.
  const fs::path environment = interpreter.parent_path().parent_path();
  std::vector<std::pair<std::string, std::string>> settings;
  // Keeps the checks from throwing: a file that can't be examined counts as absent.
  std::error_code ignored;
  if (const fs::path fonts = environment / "fonts.conf";
      !is_set("FONTCONFIG_FILE") && fs::is_regular_file(fonts, ignored)) {
    settings.emplace_back("FONTCONFIG_FILE", fonts.string());
  }
  // The user's folders are looked up last, only when the earlier checks pass.
  if (const fs::path rc = environment / "matplotlibrc";
      !is_set("MATPLOTLIBRC") && fs::is_regular_file(rc, ignored) &&
      !fs::exists(matplotlib_config_folder() / "matplotlibrc", ignored)) {
    settings.emplace_back("MATPLOTLIBRC", rc.string());
  }
  return settings;
}

}  // namespace dovex::execution
