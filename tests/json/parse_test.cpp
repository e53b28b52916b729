/*
 * Pins how nesting depth is counted in raw text and what parse_untrusted answers.
 * reaches_nesting_limit works on text that need not be valid JSON, as the cases with unclosed and
 * stray brackets show, while parse_untrusted hands back either a value or an error text. The two
 * meet at a depth of 128: nested(128) reaches the limit in the first test and is refused for it in
 * the second.
 */
#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::json {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(NestingLimitTest, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string name;
    std::string text;
    bool reaches;
  };
  // In the escaped backslash case the two backslashes form a pair, so the next quote ends the
  // string and the depth reaches 1 + 200.
  const std::vector<Case> cases = {
      {"127 arrays", nested(127), false},
      {"128 arrays", nested(128), true},
      {"128 objects and arrays mixed", std::string(64, '[') + std::string(64, '{'), true},
      {"siblings never add up", "[" + nested(126) + "," + nested(126) + "]", false},
      {"brackets in a string", "[\"" + std::string(500, '[') + "\"]", false},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(500, '{') + "\"]", false},
      {"an escaped backslash closes it", "[\"\\\\\"" + std::string(200, '[') + "]", true},
      {"stray closers do not lower the count below zero", std::string(300, ']') + nested(127),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(reaches_nesting_limit(c.text), c.reaches) << c.name;
}

TEST(ParseUntrustedTest, AnswersAValueOrATextNeverThrows) {
  struct Case {
    std::string text;
    std::string error;  // empty: parsed
  };
  const std::vector<Case> cases = {
      {R"({"a": [1, 2.5, "x"]})", ""},
      {"1e308", ""},
      {"1e-400", ""},  // underflows to 0, which a double holds
      {"18446744073709551615", ""},
      {"1e400", "Invalid JSON: a number is out of range"},
      {std::string(400, '9'), "Invalid JSON: a number is out of range"},
      {nested(128), "Invalid JSON: recursion limit exceeded"},
      {"{\"a\": ",
       "Invalid JSON: parse error at line 1, column 7: syntax error while parsing value - "
       "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_untrusted(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // Only the start is compared, so the parser may add more after the expected text.
      EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error) << parsed.error();
    }
  }
}

}  // namespace
}  // namespace dovex::json
