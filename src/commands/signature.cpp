/*
 * Classifies argument types by whether a missing value is tolerated, and names shared states for
 * failure texts.
 */
#include "commands/signature.hpp"

namespace dovex::commands {

bool is_optional(ArgType type) {
  switch (type) {
    case ArgType::OptionalText:
    case ArgType::OptionalI64:
    case ArgType::OptionalU64:
    case ArgType::OptionalSource:
    case ArgType::OptionalValueMaps:
      return true;
    default:
      return false;
  }
}

std::string_view state_field(SharedState state) {
  switch (state) {
    case SharedState::Db:
      return "db";
    case SharedState::Running:
      return "running";
    case SharedState::RunningBatches:
      return "runningBatches";
    case SharedState::Lsp:
      return "lsp";
    case SharedState::CodegenState:
      return "codegenState";
  }
  // Reached only by a value outside the enumerators: the switch has no default, and each case
  // returns.
  return "";
}

}  // namespace dovex::commands
