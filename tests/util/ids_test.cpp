/*
 * Pins down the exact text that the identifier and timestamp helpers produce. Identifiers are
 * drawn in bulk and matched against a pattern; timestamps are compared with literal text for fixed
 * instants and with a pattern for the current time.
 */
#include "util/ids.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace dovex {
namespace {

TEST(Ids, UuidsAreRandomVersionFourInLowerCase) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Ids, TimestampsAreUtcWithFixedWidth) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point instant;
    std::string text;
  };
  // Five milliseconds must print as 005000000, so the fraction keeps its leading zeros, and the
  // last nanosecond of a leap day must not round into March.
  const std::vector<Case> cases = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000000+00:00"},
      {sys_days{2026y / December / 13} + 13h + 44min + 16s + 5ms,
       "2026-12-13T13:44:16.005000000+00:00"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999999ns,
       "2024-02-29T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.instant), c.text);
  EXPECT_THAT(now_rfc3339(),
              ::testing::MatchesRegex(
                  "^20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9}\\+00:00$"));
}

}  // namespace
}  // namespace dovex
