#include "json/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::json {
namespace {

// Checking a value without building it answers what reading it answers: the
// same failures at the same positions, and the cursor at the same place.
TEST(JsonTextTest, SkippingAValueFailsAsReadingItDoes) {
  const std::vector<std::string> texts = {
      R"({"a": [1, -2.5e3, true, null, "x\u00e9\ud83d\ude00"], "b": {}} )",
      R"([[], {"k": "v", "k": "w"}] 7)",
      "",
      "nul",
      R"({"a" 1})",
      R"({"a": 1,})",
      R"([1 2])",
      R"("tab	inside")",
      R"("\q")",
      R"("\udc00")",
      R"("\ud800x")",
      "01",
      "1e999",
      "-",
      R"({"a": [1, {"b": )",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& text : texts) {
    JsonText reading(text);
    JsonText skipping(text);
    const auto read = reading.read_value();
    const auto skipped = skipping.skip_value();
    ASSERT_EQ(read.has_value(), skipped.has_value()) << text;
    if (!read) {
      EXPECT_EQ(skipped.error(), read.error()) << text;
      continue;
    }
    EXPECT_EQ(skipping.peek(), reading.peek()) << text;
    EXPECT_EQ(skipping.at_next("here"), reading.at_next("here")) << text;
  }
}

// A member's value is read or skipped where it stands; a repeated key comes
// twice, in the text's order.
TEST(JsonTextTest, MembersAreWalkedInTheTextsOrder) {
  JsonText text(R"( {"b": [1, 2], "a": "x", "b": null} )");
  ASSERT_EQ(text.peek(), '{');
  std::vector<std::string> seen;
  ASSERT_TRUE(text.read_members([&](std::string& key, JsonText& at) -> Status {
    seen.push_back(key);
    if (key == "a") {
      auto value = at.read_value();
      EXPECT_EQ(value, nlohmann::json("x"));
      return {};
    }
    return at.skip_value();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(text.finish());

  JsonText unfinished(R"({"a": 1 "b": 2})");
  unfinished.peek();
  const auto failed =
      unfinished.read_members([](std::string&, JsonText& at) { return at.skip_value(); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "expected `,` or `}` at line 1 column 9");
}

}  // namespace
}  // namespace dovex::json
