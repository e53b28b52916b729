#pragma once

#include "commands/state_registry.hpp"
#include "db/db_state.hpp"

namespace dovex::commands {

// Registers the shared state that commands receive: the run and batch tables,
// the editor's processes and the database, each empty but the database.
void register_shared_states(StateRegistry& states, db::DbHandle db);

}  // namespace dovex::commands
