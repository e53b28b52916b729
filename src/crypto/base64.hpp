#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding, one line). The decoder is
// strict: every character must belong to the alphabet, the padding must be
// present and canonical, and unused trailing bits must be zero. Its messages
// are the ones users see behind "Base64 decode failed: ":
//   "Invalid symbol <byte>, offset <index>."
//   "Invalid input length: <length>"
//   "Invalid last symbol <byte>, offset <index>."
//   "Invalid padding"
// (<byte> in decimal; indexes count from the first character of the text given).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace dovex::crypto {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace dovex::crypto
