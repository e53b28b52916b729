#include "json/parse.hpp"

#include <fmt/format.h>

namespace dovex::json {

namespace {

// The library's "[json.exception.parse_error.101] " prefix tells a caller nothing.
std::string without_exception_prefix(std::string_view text) {
  if (const auto end = text.find("] "); text.starts_with('[') && end != std::string_view::npos) {
    text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

bool reaches_nesting_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth >= kNestingLimit) return true;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Result<nlohmann::ordered_json> parse_untrusted(std::string_view text) {
  if (reaches_nesting_limit(text)) return fail(std::string(kNestingFailure));
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::out_of_range&) {
    // The library names the whole number, which may be as long as the line.
    return fail("Invalid JSON: a number is out of range");
  } catch (const nlohmann::ordered_json::exception& error) {
    return fail(fmt::format("Invalid JSON: {}", without_exception_prefix(error.what())));
  }
}

}  // namespace dovex::json
