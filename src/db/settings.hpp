#pragma once

// The user's settings: text values by key in the settings table.

#include <optional>
#include <string>

#include "db/db_state.hpp"

namespace dovex::db {

// The value stored under the key; none when there is no such setting.
Result<std::optional<std::string>> select_setting(DbState& db, const std::string& key);
Status upsert_setting(DbState& db, const std::string& key, const std::string& value);

}  // namespace dovex::db
