#pragma once

// What a command reads from its call: its arguments in reading order and the
// shared state it takes, in order. Derived from the command's one declaration
// in the command table (dispatcher.hpp reads the arguments and takes the state
// for the body, so nothing else can be read); dovex-headless lists the
// arguments for the pages' tests, and the command tests build their calls
// from it.

#include <string_view>
#include <vector>

namespace dovex::commands {

enum class ArgType {
  Text,
  Boolean,
  U32,
  Number,
  Texts,
  TextMap,
  ValueMap,
  Record,  // read by one of the record readers (requests, field lists)
  OptionalText,
  OptionalI64,
  OptionalU64,
  OptionalSource,
  OptionalValueMaps,
};

// Whether an absent or null value is accepted.
bool is_optional(ArgType type);

struct ArgumentSpec {
  std::string_view key;
  ArgType type = ArgType::Text;
  std::string_view record = {};  // what a Record holds, e.g. "CreateScriptRequest"
};

enum class SharedState { Db, Running, RunningBatches, Lsp, CodegenState };

// How failure texts name the state: "db", "running", "runningBatches", "lsp",
// "codegenState".
std::string_view state_field(SharedState state);

struct CommandSignature {
  std::vector<ArgumentSpec> arguments;
  std::vector<SharedState> states;
};

}  // namespace dovex::commands
