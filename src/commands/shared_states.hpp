#pragma once

#include <vector>

#include "app/state_registry.hpp"
#include "db/db_state.hpp"
#include "execution/launch_entries.hpp"

namespace dovex::commands {

// The shared state that exists before any window: the owner of the threads
// that outlive a call, the run and batch tables and the editor's processes,
// all empty.
void register_run_states(app::StateRegistry& states);

// The shared state the set-up step adds once the database is open: the
// database, the launch queue (holding `launch_entries`), the prompt claims and
// the receivers of execution events, in this order.
void register_setup_states(app::StateRegistry& states, db::DbHandle db,
                           std::vector<execution::LaunchEntry> launch_entries = {});

// The end of a host that ends normally, before it lets go of anything its
// threads use: every run and a recording are ended (their process trees),
// every thread that outlives a call is joined, the language server is ended,
// and the database is checkpointed and closed.
void shut_down_shared_states(app::StateRegistry& states);

// Both, for a host without windows.
void register_shared_states(app::StateRegistry& states, db::DbHandle db,
                            std::vector<execution::LaunchEntry> launch_entries = {});

}  // namespace dovex::commands
