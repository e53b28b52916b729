#pragma once

// Parsing JSON text that comes from outside the program (request lines, page
// messages): whatever the text holds, the answer is a value or a failure text,
// never an exception and never a walk deep enough to exhaust the stack.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.hpp"

namespace dovex::json {

// Arrays and objects nested this many levels deep are refused, the outermost
// value counting as level 1. Copying, writing or comparing a value recurses
// once per level, so the limit is checked on the text, before anything is built.
inline constexpr std::size_t kNestingLimit = 128;

inline constexpr std::string_view kNestingFailure = "Invalid JSON: recursion limit exceeded";

// Whether the text opens kNestingLimit levels of arrays or objects anywhere
// (brackets inside strings do not count). Linear in the text, no recursion.
bool reaches_nesting_limit(std::string_view text);

// The value of the text, or "Invalid JSON: <what is wrong>": malformed text,
// nesting at the limit, or a number that a double cannot hold.
Result<nlohmann::ordered_json> parse_untrusted(std::string_view text);

}  // namespace dovex::json
