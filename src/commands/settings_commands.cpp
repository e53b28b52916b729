/*
 * Reads and writes settings through the database, and checks or opens paths given by the user.
 * Both path functions normalise first and refuse an empty result or a NUL before the system sees
 * the path.
 */
#include "commands/settings_commands.hpp"

#include <sys/stat.h>

#include "db/record_rules.hpp"
#include "db/settings.hpp"
#include "path_utils/path_utils.hpp"
#include "platform/opener.hpp"

namespace dovex::commands {

Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key) {
  return db::select_setting(db, key);
}

Status set_setting(db::DbState& db, const std::string& key, const std::string& value) {
  // A key holding a NUL is refused before anything is written.
  DOVEX_CHECK(db::check_no_nul(key, "Setting key"));
  return db::upsert_setting(db, key, value);
}

bool check_path_exists(const std::string& path, bool expect_dir) {
  std::string resolved = paths::normalize_user_path(paths::expand_path_value(path));
  if (resolved.empty() || resolved.find('\0') != std::string::npos) return false;
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) return false;
  // With "/tmp" a folder, expect_dir true gives true and false gives false; a missing path has
  // already answered false for both.
  const bool is_dir = S_ISDIR(status.st_mode);
  return is_dir == expect_dir;
}

Status open_path(const std::string& path) {
  // Tokens are not expanded here, unlike in check_path_exists.
  std::string resolved = paths::normalize_user_path(path);
  if (resolved.empty()) return fail("Failed to open: the path is empty");
  if (resolved.find('\0') != std::string::npos) {
    return fail("Failed to open: the path holds a NUL character");
  }
  // A name that begins with "-" would be read as an option by the opener.
  if (resolved.starts_with('-')) resolved = "./" + resolved;
  return platform::open_with_desktop(resolved);
}

}  // namespace dovex::commands
