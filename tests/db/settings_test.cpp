/*
 * Pins down a setting as one text per key: an unset key reads as a success without a value, a
 * second write replaces the first instead of adding a row, and an empty text stays distinct from
 * unset.
 */
#include "db/settings.hpp"

#include <gtest/gtest.h>

#include "db/db_fixture.hpp"

namespace dovex::testing {
namespace {

TEST_F(DbTest, SettingsAreUpsertedTexts) {
  auto missing = db::select_setting(db(), "theme");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(db::upsert_setting(db(), "theme", "dark").has_value());
  ASSERT_TRUE(db::upsert_setting(db(), "theme", "light").has_value());
  EXPECT_EQ(db::select_setting(db(), "theme").value(), "light");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM settings WHERE key = 'theme'"), "1");

  ASSERT_TRUE(db::upsert_setting(db(), "language", "").has_value());
  EXPECT_EQ(db::select_setting(db(), "language").value(), "");
}

}  // namespace
}  // namespace dovex::testing
