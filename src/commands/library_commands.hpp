#pragma once

// Input fields, categories, settings and paths.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/input_fields.hpp"
#include "db/requests.hpp"

namespace dovex::commands {

Result<std::vector<db::InputField>> list_input_fields(db::DbState& db, const std::string& script_id);
Status save_input_fields(db::DbState& db, const std::string& script_id,
                         const std::vector<db::CreateInputFieldRequest>& fields);
// Stores the values as defaults; path values made portable first.
Status save_preset_values(db::DbState& db, const std::string& script_id,
                          const std::map<std::string, std::string>& values);

Result<std::int64_t> rename_category(db::DbState& db, const std::string& old_name,
                                     const std::string& new_name);
Result<std::int64_t> unset_category(db::DbState& db, const std::string& name);
Result<std::int64_t> delete_category_scripts(db::DbState& db, const std::string& name);

Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key);
Status set_setting(db::DbState& db, const std::string& key, const std::string& value);

// Whether the path (tokens expanded, normalised) names a folder (expect_dir) or
// a file; any failure answers false.
bool check_path_exists(const std::string& path, bool expect_dir);
// Opens the file or folder with the program the desktop associates with it.
Status open_path(const std::string& path);

}  // namespace dovex::commands
