#pragma once

// How the members of the export records read one JSON value, shared by the
// value path and the text path. A member given as null takes its type's zero
// value; the optional members take none.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "json/reader.hpp"

namespace dovex::exchange::values {

inline Result<std::string> text_or_empty(const nlohmann::json& value) {
  if (value.is_null()) return std::string();
  return json::read_text(value);
}

inline Result<bool> boolean_or_false(const nlohmann::json& value) {
  if (value.is_null()) return false;
  return json::read_boolean(value);
}

inline Result<std::uint32_t> u32_or_zero(const nlohmann::json& value) {
  if (value.is_null()) return 0u;
  return json::read_u32(value);
}

inline Result<std::int32_t> i32_or_zero(const nlohmann::json& value) {
  if (value.is_null()) return 0;
  return json::read_i32(value);
}

}  // namespace dovex::exchange::values
