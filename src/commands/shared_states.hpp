#pragma once

#include <vector>

#include "commands/state_registry.hpp"
#include "db/db_state.hpp"
#include "execution/launch_entries.hpp"

namespace dovex::commands {

// Registers the shared state that commands and runs receive, in the order the
// program registers it: the run and batch tables and the editor's processes,
// then the database, the launch queue (holding `launch_entries`), the prompt
// claims and the receivers of execution events.
void register_shared_states(StateRegistry& states, db::DbHandle db,
                            std::vector<execution::LaunchEntry> launch_entries = {});

}  // namespace dovex::commands
