#pragma once

// Categories: the group names that scripts carry.

#include <cstdint>
#include <string>

#include "db/db_state.hpp"

namespace dovex::commands {

Result<std::int64_t> rename_category(db::DbState& db, const std::string& old_name,
                                     const std::string& new_name);
Result<std::int64_t> unset_category(db::DbState& db, const std::string& name);
Result<std::int64_t> delete_category_scripts(db::DbState& db, const std::string& name);

}  // namespace dovex::commands
