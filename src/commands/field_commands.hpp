#pragma once

// The input fields of a script and their stored values.

#include <map>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/input_fields.hpp"
#include "db/requests.hpp"

namespace dovex::commands {

Result<std::vector<db::InputField>> list_input_fields(db::DbState& db,
                                                      const std::string& script_id);
Status save_input_fields(db::DbState& db, const std::string& script_id,
                         const std::vector<db::CreateInputFieldRequest>& fields);
// Stores the values as defaults; path values made portable first.
Status save_preset_values(db::DbState& db, const std::string& script_id,
                          const std::map<std::string, std::string>& values);

}  // namespace dovex::commands
