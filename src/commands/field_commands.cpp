#include "commands/field_commands.hpp"

#include <unordered_map>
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
  const std::vector<db::FieldDefinition> definitions(fields.begin(), fields.end());
  // Each field is judged against the stored one of its name, in the same
  // transaction as the write: a type stored before the rules that the page
  // sends back unchanged does not stop the script's other fields from saving.
  const bool found = DOVEX_TRY(db.with_connection([&](db::Connection& conn) {
    return conn.transaction([&]() -> Result<bool> {
      std::unordered_map<std::string, db::InputField> stored;
      // Two rows of one name: the later one stands for the name, as the sync takes it.
      for (auto& field : DOVEX_TRY(db::select_input_field_rows(conn, script_id))) {
        stored.insert_or_assign(field.name, std::move(field));
      }
      for (const auto& field : fields) {
        const auto same_name = stored.find(field.name);
        DOVEX_CHECK(db::check_field_request(
            field, script_id, same_name == stored.end() ? nullptr : &same_name->second));
      }
      return db::sync_input_field_rows(conn, script_id, definitions);
    });
  }));
  if (!found) return fail("Script not found");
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
