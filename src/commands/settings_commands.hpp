#pragma once

// The user's settings, and the files and folders the pages check or open.

#include <optional>
#include <string>

#include "db/db_state.hpp"

namespace dovex::commands {

Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key);
Status set_setting(db::DbState& db, const std::string& key, const std::string& value);

// Whether the path (tokens expanded, normalised) names a folder (expect_dir) or
// a file; any failure answers false.
bool check_path_exists(const std::string& path, bool expect_dir);
// Opens the file or folder with the program the desktop associates with it.
Status open_path(const std::string& path);

}  // namespace dovex::commands
