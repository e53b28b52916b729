/*
 * Checks the length of the network path pattern, then runs a table of texts through
 * mentions_network_path and compares each answer with the expected one.
 */
#include "exchange/network_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::exchange {
namespace {

TEST(NetworkPatternTest, IsTheSixtyFourCharacterPattern) {
  EXPECT_EQ(kNetworkPathPattern.size(), 64u);
}

TEST(NetworkPatternTest, FindsNetworkLocationsWithUnicodeClasses) {
  struct Case {
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {R"(open(r"\\srv\share\file.txt"))", true},
      {R"(\\srv\share\)", true},
      {R"(\\srv)", false},
      {R"(\\ srv\)", false},
      {"url = 'https://host/path'", true},
      {"//host/", true},
      {"// comment /", false},
      {"1.2.3.4", true},
      {"ip=10.0.0.255;", true},
      {"version 1.2.3.4.5", true},
      {"١.٢.٣.٤", true},  // Arabic-Indic digits are digits
      {"1.2.3", false},
      {"1234.1.1.1", false},
      {"v1.2.3.4", false},
      {"x_1.2.3.4", false},
      {"日本1.2.3.4", false},   // a letter of any script is a word character
      {"\u30001.2.3.4", true},  // and U+3000 is white space
      {"", false},
      {"not utf-8 \xff 1.2.3.4", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mentions_network_path(c.text), c.matches) << c.text;
  }
}

}  // namespace
}  // namespace dovex::exchange
