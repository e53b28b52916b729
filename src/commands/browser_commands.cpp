/*
 * Passes a script's browser channel and keep-open flag straight to the row updates, whose status
 * becomes the command's answer.
 */
#include "commands/browser_commands.hpp"

#include "db/scripts.hpp"

namespace dovex::commands {

Status set_browser_channel(db::DbState& db, const std::string& id, const std::string& channel) {
  return db::update_script_browser_channel(db, id, channel);
}

Status set_browser_keep_open(db::DbState& db, const std::string& id, bool keep_open) {
  return db::update_script_browser_keep_open(db, id, keep_open);
}

}  // namespace dovex::commands
