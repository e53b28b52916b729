/*
 * Encodes bytes as padded Base64 and decodes it strictly. Decoding handles every group of four but
 * the last as plain symbols, then scans, checks and decodes the last group separately, since
 * padding may appear only there. The steps depend on that order: the final decode looks up symbols
 * without checking them, because the scan has done so. Errors name the offending byte by its
 * decimal value and offset where one can be singled out. On failure the caller gets the error and
 * no partial bytes.
 */
#include "crypto/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace dovex::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr int kNotInAlphabet = -1;

// Inverts the alphabet into a table with an entry for each possible byte, so a lookup needs no
// range check. "=" is not in the alphabet and maps to kNotInAlphabet like other foreign bytes.
constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  values.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return values;
}

constexpr std::array<int, 256> kSymbolValues = make_symbol_values();

unsigned char byte_at(std::string_view text, std::size_t index) {
  // char may be signed, and a byte from 0x80 up would then become a huge index without this cast.
  return static_cast<unsigned char>(text[index]);
}

int symbol_value(std::string_view text, std::size_t index) {
  return kSymbolValues[byte_at(text, index)];
}

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// The last group may be short or padded; every group before it is a full quad.
std::size_t final_group_start(std::size_t length) {
  const std::size_t remainder = length % 4;
  if (remainder != 0) return length - remainder;
  // The last full quad is held back because it may hold padding: length 8 gives 4, and length 10
  // gives 8.
  return length == 0 ? 0 : length - 4;
}

// A text of 4n+1 characters usually ends in a stray character, most often a
// newline; naming that character helps more than complaining about the length.
std::optional<std::string> stray_last_byte_error(std::string_view text) {
  // For "QUJD" plus a newline this reports symbol 10 at offset 4. As base64_decode calls it first,
  // the stray character is reported even when an earlier symbol is bad as well.
  if (text.size() % 4 != 1) return std::nullopt;
  const std::size_t last = text.size() - 1;
  if (text[last] == kPadding || symbol_value(text, last) != kNotInAlphabet) return std::nullopt;
  return invalid_symbol(byte_at(text, last), last);
}

// `end` must be a multiple of four within the text, which final_group_start ensures. Four symbols
// of six bits make 24 bits, written as three bytes from the top down. Padding this early fails as
// a symbol outside the alphabet.
Status decode_full_quads(std::string_view text, std::size_t end, std::vector<std::uint8_t>& out) {
  for (std::size_t quad = 0; quad < end; quad += 4) {
    std::uint32_t bits = 0;
    for (std::size_t index = quad; index < quad + 4; ++index) {
      const int value = symbol_value(text, index);
      if (value == kNotInAlphabet) return fail(invalid_symbol(byte_at(text, index), index));
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits));
  }
  return {};
}

// Where the last group begins, how many alphabet symbols it has and how many "=" follow them.
// "QQ==" gives 0, 2 and 2.
struct FinalGroup {
  std::size_t start = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
};

Result<FinalGroup> scan_final_group(std::string_view text, std::size_t start) {
  FinalGroup group{.start = start};
  std::optional<std::size_t> first_padding;
  for (std::size_t index = start; index < text.size(); ++index) {
    const std::size_t position = index - start;
    if (text[index] == kPadding) {
      // At least two symbols must precede padding to carry one whole byte.
      if (position < 2) return fail(invalid_symbol(kPadding, index));
      if (!first_padding) first_padding = index;
      ++group.padding;
      continue;
    }
    // A symbol after padding is blamed on the first "=", not on the symbol: "QQ=Q" reports offset
    // 2.
    if (first_padding) return fail(invalid_symbol(kPadding, *first_padding));
    if (symbol_value(text, index) == kNotInAlphabet) {
      return fail(invalid_symbol(byte_at(text, index), index));
    }
    ++group.symbols;
  }
  return group;
}

Status check_final_group_shape(std::string_view text, const FinalGroup& group) {
  // A single symbol carries six bits, less than a byte, so "QUJDR" fails with length 5. Empty text
  // is exempt and decodes to no bytes.
  if (!text.empty() && group.symbols < 2) {
    return fail(fmt::format("Invalid input length: {}", group.start + group.symbols));
  }
  // Padding is required, not optional: "QQ" has two symbols and no "=", so it is refused, while
  // "QQ==" passes.
  if ((group.padding + group.symbols) % 4 != 0) return fail("Invalid padding");
  return {};
}

Status decode_final_group(std::string_view text, const FinalGroup& group,
                          std::vector<std::uint8_t>& out) {
  if (group.symbols == 0) return {};
  std::uint32_t bits = 0;
  for (std::size_t index = group.start; index < group.start + group.symbols; ++index) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text, index));
  }
  // Two symbols give one byte with 4 bits unused, three give two bytes with 2 unused, and four
  // give three bytes with none. "QUI=" decodes to 0x41 0x42; "QUJ=" is refused because the last
  // symbol's value, 9, sets an unused bit.
  const std::size_t byte_count = group.symbols * 6 / 8;
  const std::size_t unused_bits = group.symbols * 6 - byte_count * 8;
  // Set unused bits mean a second text would decode to the same bytes; only
  // the canonical encoding is accepted.
  if ((bits & ((1U << unused_bits) - 1)) != 0) {
    const std::size_t last = group.start + group.symbols - 1;
    return fail(fmt::format("Invalid last symbol {}, offset {}.", byte_at(text, last), last));
  }
  bits >>= unused_bits;
  for (std::size_t i = byte_count; i > 0; --i) {
    out.push_back(static_cast<std::uint8_t>(bits >> (8 * (i - 1))));
  }
  return {};
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string text;
  // Rounds up to whole groups, so the text fits without growing: 4 bytes reserve 8 characters.
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t bits = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                               std::uint32_t{data[i + 2]};
    text += kAlphabet[(bits >> 18) & 0x3F];
    text += kAlphabet[(bits >> 12) & 0x3F];
    text += kAlphabet[(bits >> 6) & 0x3F];
    text += kAlphabet[bits & 0x3F];
  }
  const std::size_t rest = size - i;
  if (rest == 0) return text;
  // One or two bytes are left. The missing low bits stay zero, as the decoder demands of unused
  // bits. The single byte 0x41 gives 16 and 16, hence "QQ==".
  std::uint32_t bits = std::uint32_t{data[i]} << 16;
  if (rest == 2) bits |= std::uint32_t{data[i + 1]} << 8;
  text += kAlphabet[(bits >> 18) & 0x3F];
  text += kAlphabet[(bits >> 12) & 0x3F];
  text += rest == 2 ? kAlphabet[(bits >> 6) & 0x3F] : kPadding;
  text += kPadding;
  return text;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (auto error = stray_last_byte_error(text)) return fail(std::move(*error));

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  const std::size_t final_start = final_group_start(text.size());
  if (auto decoded = decode_full_quads(text, final_start, bytes); !decoded) {
    return fail(std::move(decoded.error()));
  }

  auto group = scan_final_group(text, final_start);
  if (!group) return fail(std::move(group.error()));
  if (auto shape = check_final_group_shape(text, *group); !shape) {
    return fail(std::move(shape.error()));
  }
  if (auto decoded = decode_final_group(text, *group, bytes); !decoded) {
    return fail(std::move(decoded.error()));
  }
  return bytes;
}

}  // namespace dovex::crypto
