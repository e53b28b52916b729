#pragma once

// What a command reads from its call: its arguments in reading order and the
// shared state it takes, in order. Written once, in the command table: a body
// that reads anything else is refused, dovex-headless lists the arguments for
// the pages' tests, and the command tests build their calls from it.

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

  const ArgumentSpec* argument(std::string_view key) const;
  bool takes(SharedState state) const;
};

// Argument declarations as the table writes them: arg::text("id").
namespace arg {
constexpr ArgumentSpec text(std::string_view key) {
  return {key, ArgType::Text};
}
constexpr ArgumentSpec boolean(std::string_view key) {
  return {key, ArgType::Boolean};
}
constexpr ArgumentSpec u32(std::string_view key) {
  return {key, ArgType::U32};
}
constexpr ArgumentSpec number(std::string_view key) {
  return {key, ArgType::Number};
}
constexpr ArgumentSpec texts(std::string_view key) {
  return {key, ArgType::Texts};
}
constexpr ArgumentSpec text_map(std::string_view key) {
  return {key, ArgType::TextMap};
}
constexpr ArgumentSpec value_map(std::string_view key) {
  return {key, ArgType::ValueMap};
}
constexpr ArgumentSpec record(std::string_view key, std::string_view holds) {
  return {key, ArgType::Record, holds};
}
constexpr ArgumentSpec optional_text(std::string_view key) {
  return {key, ArgType::OptionalText};
}
constexpr ArgumentSpec optional_i64(std::string_view key) {
  return {key, ArgType::OptionalI64};
}
constexpr ArgumentSpec optional_u64(std::string_view key) {
  return {key, ArgType::OptionalU64};
}
constexpr ArgumentSpec optional_source(std::string_view key) {
  return {key, ArgType::OptionalSource};
}
constexpr ArgumentSpec optional_value_maps(std::string_view key) {
  return {key, ArgType::OptionalValueMaps};
}
}  // namespace arg

}  // namespace dovex::commands
