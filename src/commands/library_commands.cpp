/*
 * Turns the pages' requests on input fields, categories, settings and paths into database or
 * desktop calls, with no state of its own between calls. Most functions pass straight through; the
 * others first put their input into the form to be stored or used, or refuse it with a message.
 * Failures come back as results, except in check_path_exists, which answers false.
 */
#include "commands/library_commands.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include "db/settings.hpp"
#include "db/field_values.hpp"
#include "db/scripts.hpp"
#include "path_utils/path_utils.hpp"
#include "platform/opener.hpp"
#include "util/ids.hpp"
#include "util/utf8.hpp"

namespace dovex::commands {

Result<std::vector<db::InputField>> list_input_fields(db::DbState& db,
                                                      const std::string& script_id) {
  return db::select_input_fields(db, script_id);
}

Status save_input_fields(db::DbState& db, const std::string& script_id,
                         const std::vector<db::CreateInputFieldRequest>& fields) {
  // A database error returns as it is; a false answer from the sync becomes the message about the
  // script.
  if (!DOVEX_TRY(db::sync_input_fields(db, script_id, fields))) return fail("Script not found");
  return {};
}

Status save_preset_values(db::DbState& db, const std::string& script_id,
                          const std::map<std::string, std::string>& values) {
  auto fields = DOVEX_TRY(db::select_input_fields(db, script_id));
  // Values arrive as plain text by name, so the stored field types decide which of them are paths.
  std::unordered_set<std::string> path_fields;
  for (const auto& field : fields) {
    if (db::is_path_field(field.field_type)) path_fields.insert(field.name);
  }
  std::map<std::string, std::string> stored;
  for (const auto& [name, value] : values) {
    // Normalised first, then made portable. A name that matches no path field, even one the script
    // doesn't have, keeps its value unchanged.
    stored[name] = path_fields.contains(name)
                       ? paths::portable_path_value(paths::normalize_path_value(value))
                       : value;
  }
  return db::update_field_default_values(db, script_id, stored);
}

Result<std::int64_t> rename_category(db::DbState& db, const std::string& old_name,
                                     const std::string& new_name) {
  // Only the new name is trimmed: " Reports " is stored as "Reports", and blanks alone are
  // refused. The old name is looked up exactly as given.
  std::string trimmed = trim_unicode(new_name);
  if (trimmed.empty()) return fail("Category name cannot be empty");
  return db::rename_script_group(db, old_name, trimmed, now_rfc3339());
}

Result<std::int64_t> unset_category(db::DbState& db, const std::string& name) {
  return db::clear_script_group(db, name, now_rfc3339());
}

Result<std::int64_t> delete_category_scripts(db::DbState& db, const std::string& name) {
  return db::delete_group_scripts(db, name);
}

Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key) {
  return db::select_setting(db, key);
}

Status set_setting(db::DbState& db, const std::string& key, const std::string& value) {
  return db::upsert_setting(db, key, value);
}

bool check_path_exists(const std::string& path, bool expect_dir) {
  std::string resolved = paths::normalize_user_path(paths::expand_path_value(path));
  // stat reads a C string and would stop at a NUL, answering for a shorter path than the one asked
  // about.
  if (resolved.empty() || resolved.find('\0') != std::string::npos) return false;
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) return false;
  // stat follows links, so a link to a folder counts as a folder. Whatever isn't a folder, a
  // device too, passes as a file.
  const bool is_dir = S_ISDIR(status.st_mode);
  return is_dir == expect_dir;
}

Status open_path(const std::string& path) {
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
