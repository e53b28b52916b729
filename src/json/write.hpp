#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dovex::json {

// Records are written with every key present: an absent optional value is null.
template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// JSON text without white space, non-ASCII characters written as they are.
// Bytes that are not UTF-8 (a file name on Linux may hold them) become U+FFFD
// instead of aborting the write.
template <class Json>
std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dovex::json
