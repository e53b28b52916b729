#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dovex {

// Removes the leading and trailing characters with the Unicode White_Space
// property from UTF-8 text. Bytes that are not valid UTF-8 are not white space:
// the trim stops at them and keeps them.
std::string trim_unicode(std::string_view text);

// Checks that the bytes are UTF-8. On failure answers where and why, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte
// sequence from index 5".
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD (one per
// maximal invalid run, as decoders commonly do).
std::string utf8_with_replacement(std::string_view bytes);

// Appends a code point (below U+110000, not a surrogate) as UTF-8.
void append_utf8(std::string& out, unsigned code_point);

}  // namespace dovex
