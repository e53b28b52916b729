#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace dovex::json {

// Records are written with every key present: an absent optional value is null.
template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace dovex::json
