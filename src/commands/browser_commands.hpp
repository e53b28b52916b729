/*
 * Declares the commands that store a script's browser channel and its keep-open flag.
 */
#pragma once

#include <string>

#include "db/db_state.hpp"

namespace dovex::commands {

Status set_browser_channel(db::DbState& db, const std::string& id, const std::string& channel);
Status set_browser_keep_open(db::DbState& db, const std::string& id, bool keep_open);

}  // namespace dovex::commands
