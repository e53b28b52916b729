/*
 * Renames, clears or deletes by the group name that scripts carry, passing on the count or the
 * error the database call gives.
 */
#include "commands/category_commands.hpp"

#include "db/record_rules.hpp"
#include "db/scripts.hpp"
#include "util/ids.hpp"
#include "util/utf8.hpp"

namespace dovex::commands {

Result<std::int64_t> rename_category(db::DbState& db, const std::string& old_name,
                                     const std::string& new_name) {
  // Only the new name is trimmed; the old one must be given as stored. " Web " becomes "Web", and
  // the rule check sees that trimmed form.
  std::string trimmed = trim_unicode(new_name);
  if (trimmed.empty()) return fail("Category name cannot be empty");
  DOVEX_CHECK(db::check_category(std::string_view(trimmed)));
  return db::rename_script_group(db, old_name, trimmed, now_rfc3339());
}

Result<std::int64_t> unset_category(db::DbState& db, const std::string& name) {
  return db::clear_script_group(db, name, now_rfc3339());
}

Result<std::int64_t> delete_category_scripts(db::DbState& db, const std::string& name) {
  return db::delete_group_scripts(db, name);
}

}  // namespace dovex::commands
