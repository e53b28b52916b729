#pragma once

#include <algorithm>
#include <string_view>

namespace dovex {

// Byte tests that ignore the locale: the texts they read (cron fields, file
// extensions, numbers typed into fields) are ASCII by definition.

inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace dovex
