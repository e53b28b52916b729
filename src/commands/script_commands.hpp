#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "db/db_state.hpp"
#include "db/requests.hpp"
#include "db/scripts.hpp"

namespace dovex::commands {

// Appended to the name of a copy, in every interface language.
inline constexpr std::string_view kCopySuffix = " (コピー)";

// Every script, as the JSON array text of its records.
Result<JsonText> list_scripts(db::DbState& db);
// The library's list as its page shows it: every record without its code.
Result<JsonText> list_script_summaries(db::DbState& db);
Result<db::Script> get_script(db::DbState& db, const std::string& id);
Result<db::Script> create_script(db::DbState& db, const db::CreateScriptRequest& request);
Result<db::Script> update_script(db::DbState& db, const db::UpdateScriptRequest& request);
Status delete_script(db::DbState& db, const std::string& id);
Result<db::Script> duplicate_script(db::DbState& db, const std::string& id);
Result<bool> toggle_favorite(db::DbState& db, const std::string& id);
Status reorder_scripts(db::DbState& db, const std::vector<std::string>& ids);

}  // namespace dovex::commands
