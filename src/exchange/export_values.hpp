#pragma once

// How the members of the export records read one JSON value, shared by the
// value path and the text path. A member given as null takes its type's zero
// value; the optional members take none.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "db/field_definition.hpp"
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

// How an export record reads a member of type T.
template <class T>
constexpr auto reader_for() {
  if constexpr (std::is_same_v<T, std::string>) {
    return &text_or_empty;
  } else if constexpr (std::is_same_v<T, bool>) {
    return &boolean_or_false;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return &i32_or_zero;
  } else {
    static_assert(db::kIsOptional<T>, "an export member of a type without a reader");
    return db::json_reader_for<T>();
  }
}

}  // namespace dovex::exchange::values
