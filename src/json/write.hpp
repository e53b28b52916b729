#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Appends `text` as a JSON string, written as compact_text writes one. The
// text must be UTF-8 already; this is for texts made per line of output,
// where building a JSON value for each line would cost more than the line.
void append_quoted(std::string& out, std::string_view text);

}  // namespace dovex::json
