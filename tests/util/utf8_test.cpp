#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dovex {
namespace {

using namespace std::string_literals;

// Encodes one code point as UTF-8, so that the white-space list below can be
// written as the code points Unicode names.
std::string utf8(char32_t code_point) {
  std::string bytes;
  if (code_point < 0x80) {
    bytes += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes += static_cast<char>(0xC0 | (code_point >> 6));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | (code_point >> 12));
    bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return bytes;
}

TEST(Utf8TrimTest, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  std::vector<char32_t> white_space = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x2000; c <= 0x200A; ++c) white_space.push_back(c);

  for (char32_t c : white_space) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
    const std::string space = utf8(c);
    EXPECT_EQ(trim_unicode(space + space + "a b" + space), "a b");
    EXPECT_EQ(trim_unicode(space), "");
  }
}

TEST(Utf8TrimTest, KeepsCharactersThatOnlyLookLikeWhiteSpace) {
  // Zero-width space, Mongolian vowel separator, byte-order mark, NUL, and the
  // neighbours of the U+2000..U+200A range: none has the White_Space property.
  for (char32_t c : {0x200Bu, 0x180Eu, 0xFEFFu, 0x0u, 0x1FFFu, 0x2027u, 0x2030u, 0x3001u}) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
    const std::string text = utf8(c) + "x" + utf8(c);
    EXPECT_EQ(trim_unicode(text), text);
  }
}

TEST(Utf8TrimTest, HandlesTextsAroundTheEdges) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n", ""},
      {"\u3000\u00A0 x\u2003y \u3000", "x\u2003y"},
      // Bytes that are not valid UTF-8 are not white space: the trim stops there.
      {" \xFF ", "\xFF"},
      {"\u3000\x80\u3000", "\x80"},
      // A truncated or overlong form of a white-space character is not one.
      {"\xC2 x", "\xC2 x"},
      {"x\xE3\x80", "x\xE3\x80"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"\xE0\x80\xA0x", "\xE0\x80\xA0x"},
      // A stray lead byte right before a real white-space character.
      {"x\xE2\u2000", "x\xE2"},
      {" \0 "s, "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_unicode(c.text), c.expected);
  }
}

TEST(Utf8ErrorTest, NamesWhereAndWhyBytesAreNotUtf8) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"日本語 \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong NUL
      {"x\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
      {"\xE6\x97x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"ok\xE6\x97", "incomplete utf-8 byte sequence from index 2"},
      // ASCII is skipped a word at a time: faults on and beside word bounds.
      {std::string(8, 'a') + "\xFF", "invalid utf-8 sequence of 1 bytes from index 8"},
      {std::string(15, 'a') + "\xFF" + std::string(20, 'b'),
       "invalid utf-8 sequence of 1 bytes from index 15"},
      {"\xC3\xA9" + std::string(16, 'a') + "\xE6\x97",
       "incomplete utf-8 byte sequence from index 18"},
      {std::string(17, 'a') + "\xC3\xA9" + std::string(9, 'b'), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
}

TEST(Utf8ReplacementTest, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"plain 日本", "plain 日本"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE6\x97x", r + "x"},  // a cut-off character is one replacement
      {"\xC0\x80", r + r},     // overlong forms are refused byte by byte
      {"end\xE6\x97", "end" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_with_replacement(c.bytes), c.text);
}

}  // namespace
}  // namespace dovex
