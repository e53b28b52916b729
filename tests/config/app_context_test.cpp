/*
 * Pins down what build_app_context puts together: product data, main window, version, updater key
 * and icon, along with the parser for version text. Most tests build a fresh context and compare
 * it with literal values, so a deliberate change to the product has to be repeated here. The key
 * and the icon are checked by structure instead, by decoding the key and walking the pixels.
 */
#include "config/app_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "crypto/base64.hpp"

namespace dovex::config {
namespace {

// The window is compared as a whole struct, so a change to a single field fails the test. Absent
// size limits and positions are nullopt, not zero.
TEST(ConfigContext, DescribesTheProductAndItsMainWindow) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.product_name, "Dovex");
  EXPECT_EQ(context.config.identifier, "com.dovex.app");
  const WindowConfig expected{
      .label = "main",
      .url = "index.html",
      .title = "Dovex",
      .width = 1280,
      .height = 800,
      .min_width = 900,
      .min_height = 600,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .x = std::nullopt,
      .y = std::nullopt,
      .center = false,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .decorations = false,
      .visible = true,
      .focus = true,
      .shadow = true,
      .drag_drop_enabled = true,
      .transparent = false,
      .always_on_top = false,
      .incognito = false,
  };
  EXPECT_EQ(context.config.main_window, expected);
  EXPECT_EQ(context.config.security, SecurityConfig{});
  // Stated apart from the line above, which would still pass if the default SecurityConfig itself
  // gained a policy.
  EXPECT_FALSE(context.config.security.content_security_policy.has_value());
  EXPECT_EQ(context.config.updater.endpoints,
            std::vector<std::string>{"https://updates.dovex.invalid/latest.json"});
  // The same count as in the ACL tests, showing that the context carries the resolved built-in
  // authority and not an empty one.
  EXPECT_EQ(context.authority.allowed.size(), 135u);
  EXPECT_EQ(context.assets, nullptr);
}

// The version exists as text and as numbers, and parsing the first must give the second. As the
// numbers are literals here, raising DOVEX_VERSION means editing this test too.
TEST(ConfigContext, CarriesVersionZeroOneZeroAsTextAndAsSemver) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.config.version, DOVEX_VERSION);
  EXPECT_EQ(context.package.version, (SemVer{.major = 0, .minor = 1, .patch = 0}));
  EXPECT_EQ(parse_semver(context.config.version), context.package.version);
  EXPECT_EQ(context.package.name, "Dovex");
  EXPECT_EQ(context.package.package_name, "dovex");
  EXPECT_EQ(context.package.authors, "you");
  EXPECT_EQ(context.package.description, "Python script execution engine with embedded Python");
}

// The less obvious rules: "0a" may start with zero because it isn't purely numeric, build parts
// such as "001" may have leading zeros, and a core number may reach the 64-bit maximum.
TEST(ConfigSemver, ReadsCoreNumbersPreReleaseAndBuild) {
  const std::vector<std::pair<std::string, SemVer>> cases = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0a.x-y", {1, 2, 3, "0a.x-y", ""}},
      {"1.2.3+001.sha-5", {1, 2, 3, "", "001.sha-5"}},
      {"1.0.0-rc.1+build-7", {1, 0, 0, "rc.1", "build-7"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    Result<SemVer> version = parse_semver(text);
    ASSERT_TRUE(version.has_value()) << text << ": " << version.error();
    EXPECT_EQ(*version, expected) << text;
  }
}

// Counterparts of the accepted cases: "1.2.3-01" fails as a numeric pre-release part with a
// leading zero, "1.2.3-+b" for an empty pre-release, and the last entry is one above the 64-bit
// maximum.
TEST(ConfigSemver, RefusesAnythingButAStrictVersion) {
  const std::vector<std::string> refused = {
      "",          "1",         "1.2",      "1.2.3.4", "1..3",     "v1.2.3",
      " 1.2.3",    "1.2.3 ",    "01.2.3",   "1.02.3",  "1.2.03",   "-1.2.3",
      "1.-2.3",    "1.2.x",     "1.2.3-",   "1.2.3+",  "1.2.3-01", "1.2.3-a..b",
      "1.2.3-a_b", "1.2.3+a+b", "1.2.3+a.", "1.2.3-é", "1.2.3-+b", "18446744073709551616.0.0",
  };
  for (const std::string& text : refused) {
    Result<SemVer> version = parse_semver(text);
    ASSERT_FALSE(version.has_value()) << '"' << text << '"';
    // Only the start of the message is fixed, with the input quoted unchanged; the reason after
    // the colon may be reworded freely.
    EXPECT_TRUE(version.error().starts_with(fmt::format("Invalid version \"{}\": ", text)))
        << version.error();
  }
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The updater takes the Base64 of a minisign public-key file: a comment line
// naming the key id in hex, then the Base64 of "Ed" + 8-byte id + 32-byte key.
TEST(ConfigUpdaterKey, IsAMinisignPublicKeyFileInBase64) {
  // With build_app_context returning by value, binding to a member of the result keeps the whole
  // context alive until the test ends. Reaching the key through a function call would not.
  const std::string& pubkey = build_app_context().config.updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  Result<std::vector<std::uint8_t>> file = crypto::base64_decode(pubkey);
  ASSERT_TRUE(file.has_value()) << file.error();

  const std::string text = text_of(*file);
  ASSERT_TRUE(text.ends_with('\n'));
  const std::size_t newline = text.find('\n');
  ASSERT_EQ(std::ranges::count(text, '\n'), 2);
  const std::string comment = text.substr(0, newline);
  // The 2 leaves out both newlines: 113 - 55 - 2 = 56 characters.
  const std::string key_line = text.substr(newline + 1, text.size() - newline - 2);

  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  const std::string key_id_hex = comment.substr(prefix.size());
  ASSERT_EQ(key_id_hex.size(), 16u);
  EXPECT_TRUE(std::ranges::all_of(key_id_hex, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  })) << key_id_hex;

  Result<std::vector<std::uint8_t>> key = crypto::base64_decode(key_line);
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(text_of({key->begin(), key->begin() + 2}), "Ed");
  // minisign prints the id as a little-endian 64-bit number.
  std::uint64_t key_id = 0;
  // Walks from byte 9 down to byte 2 so that the last byte ends up highest; bytes 0 and 1 are the
  // "Ed" mark.
  for (int i = 9; i >= 2; --i) key_id = key_id << 8 | (*key)[i];
  EXPECT_EQ(fmt::format("{:016X}", key_id), key_id_hex);
}

TEST(ConfigIcon, IsAnOpaqueThirtyTwoSquareEmblem) {
  const IconImage icon = build_app_context().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096. This has to stop the test on failure, because the loop
  // reads up to at + 3.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::set<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> colours;
  for (std::size_t at = 0; at < icon.rgba.size(); at += 4) {
    ASSERT_EQ(icon.rgba[at + 3], 0xFF) << "pixel " << at / 4;
    colours.emplace(icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2]);
  }
  // A blank tile would pass every check above.
  EXPECT_GE(colours.size(), 2u);
}

}  // namespace
}  // namespace dovex::config
