// Precedence of versions, as the updater decides whether an offer is newer.

#include <gtest/gtest.h>

#include <string>

#include "config/semver.hpp"

namespace dovex::config {
namespace {

// Parses each pair of version texts and checks the sign of their comparison in both directions, so
// an order that holds one way but not when swapped fails too.
TEST(CompareSemver, PrecedenceOfNumbersAndPreReleases) {
  const struct {
    std::string a;
    std::string b;
    int expected;  // sign
  } cases[] = {
      {"0.2.0", "0.1.0", 1},
      {"0.1.0", "0.1.0", 0},
      {"1.10.0", "1.9.9", 1},
      {"0.1.0+build.7", "0.1.0", 0},
      {"0.1.0-beta", "0.1.0", -1},
      {"0.1.0-alpha", "0.1.0-beta", -1},
      {"0.1.0-alpha.2", "0.1.0-alpha.10", -1},
      {"0.1.0-alpha.1", "0.1.0-alpha.beta", -1},
      {"0.1.0-alpha", "0.1.0-alpha.1", -1},
      {"0.2.0-rc.1", "0.1.9", 1},
  };
  // Reduces the result to -1, 0 or 1, so the table fits whatever magnitude the comparison returns.
  auto sign = [](int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    // Stops before the dereferences below if either text fails to parse.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(sign(compare_semver(*a, *b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_semver(*b, *a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace dovex::config
