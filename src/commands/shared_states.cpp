#include "commands/shared_states.hpp"

#include "editor/editor_state.hpp"
#include "execution/running_processes.hpp"

namespace dovex::commands {

void register_shared_states(StateRegistry& states, db::DbHandle db) {
  states.manage(std::make_shared<execution::RunningProcesses>());
  states.manage(std::make_shared<execution::RunningBatches>());
  states.manage(std::make_shared<editor::JediState>());
  states.manage(std::make_shared<editor::CodegenState>());
  states.manage(std::move(db));
}

}  // namespace dovex::commands
