#include "commands/field_commands.hpp"

#include <unordered_set>

#include "db/field_values.hpp"
#include "db/record_rules.hpp"
#include "path_utils/path_utils.hpp"

namespace dovex::commands {

Result<std::vector<db::InputField>> list_input_fields(db::DbState& db,
                                                      const std::string& script_id) {
  return db::select_input_fields(db, script_id);
}

Status save_input_fields(db::DbState& db, const std::string& script_id,
                         const std::vector<db::CreateInputFieldRequest>& fields) {
  for (const auto& field : fields) DOVEX_CHECK(db::check_field_request(field, script_id));
  const std::vector<db::FieldDefinition> definitions(fields.begin(), fields.end());
  if (!DOVEX_TRY(db::sync_input_fields(db, script_id, definitions)))
    return fail("Script not found");
  return {};
}

Status save_preset_values(db::DbState& db, const std::string& script_id,
                          const std::map<std::string, std::string>& values) {
  auto fields = DOVEX_TRY(db::select_input_fields(db, script_id));
  std::unordered_set<std::string> path_fields;
  for (const auto& field : fields) {
    if (db::is_path_field(field.field_type)) path_fields.insert(field.name);
  }
  std::map<std::string, std::string> stored;
  for (const auto& [name, value] : values) {
    stored[name] = path_fields.contains(name)
                       ? paths::portable_path_value(paths::normalize_path_value(value))
                       : value;
  }
  return db::update_field_default_values(db, script_id, stored);
}

}  // namespace dovex::commands
