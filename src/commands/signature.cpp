#include "commands/signature.hpp"

#include <algorithm>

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
  return "";
}

const ArgumentSpec* CommandSignature::argument(std::string_view key) const {
  auto found = std::find_if(arguments.begin(), arguments.end(),
                            [&](const ArgumentSpec& spec) { return spec.key == key; });
  return found == arguments.end() ? nullptr : &*found;
}

bool CommandSignature::takes(SharedState state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace dovex::commands
