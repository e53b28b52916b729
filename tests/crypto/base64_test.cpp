#include "crypto/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dovex::crypto {
namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Test, EncodesAndDecodesKnownVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // RFC 4648 vectors, plus bytes that need the two symbols beyond A-Z a-z 0-9.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {"\x00\x00\x00"s, "AAAA"},
      {"\xFF\xFF\xFF", "////"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.bytes));
  }
}

TEST(Base64Test, RoundTripsRandomBytesOfEveryShortLength) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));

    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Test, RejectsMalformedTextWithThePreciseReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Padding missing or not filling the group.
      {"QUE", "Invalid padding"},
      {"QQ", "Invalid padding"},
      {"QUFBQQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      // Line breaks and spaces, inside and at the end.
      {"QUFB\nQUFB", "Invalid symbol 10, offset 4."},
      {"QUFB\r\nQUFB", "Invalid symbol 13, offset 4."},
      {"QUFB QUFB", "Invalid symbol 32, offset 4."},
      {"QU B", "Invalid symbol 32, offset 2."},
      {"QUFB\n", "Invalid symbol 10, offset 4."},
      {"QUE=\n", "Invalid symbol 10, offset 4."},
      {"QUFBQUE=\n", "Invalid symbol 10, offset 8."},
      {"QUE\n", "Invalid symbol 10, offset 3."},
      // A stray last character of a 4n+1 text is named before earlier faults.
      {"QU B\n", "Invalid symbol 10, offset 4."},
      {"QQ==\n\n", "Invalid symbol 61, offset 2."},
      // "=" where no padding may be.
      {"QQ==QUFB", "Invalid symbol 61, offset 2."},
      {"QUFB=UFB", "Invalid symbol 61, offset 4."},
      {"=QUE", "Invalid symbol 61, offset 0."},
      {"Q=QQ", "Invalid symbol 61, offset 1."},
      {"=", "Invalid symbol 61, offset 0."},
      // A symbol after padding points back at the padding.
      {"QU=B", "Invalid symbol 61, offset 2."},
      {"QUFBQU=B", "Invalid symbol 61, offset 6."},
      {"QU=\n", "Invalid symbol 61, offset 2."},
      // Too much padding.
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QUFB===", "Invalid symbol 61, offset 4."},
      // Unused bits set in the last symbol.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUF=", "Invalid last symbol 70, offset 2."},
      {"QUG=", "Invalid last symbol 71, offset 2."},
      {"QUFBQR==", "Invalid last symbol 82, offset 5."},
      // One symbol cannot carry a byte.
      {"Q", "Invalid input length: 1"},
      {"QUFBQ", "Invalid input length: 5"},
      // Bytes outside the alphabet, including the URL-safe symbols.
      {"QU\xC3\xA9", "Invalid symbol 195, offset 2."},
      {"\xC3\xA9QUFB", "Invalid symbol 195, offset 0."},
      {"QUFB\xC3", "Invalid symbol 195, offset 4."},
      {"QU-_", "Invalid symbol 45, offset 2."},
      {"QUF\0"s, "Invalid symbol 0, offset 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace dovex::crypto
