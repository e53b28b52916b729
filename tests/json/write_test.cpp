#include "json/write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::json {
namespace {

// Output lines are written as text without a JSON value per line; what the
// pages and the headless host read must not change by that.
TEST(AppendQuoted, WritesWhatTheJsonWriterWrites) {
  const std::vector<std::string> texts = {
      "",
      "plain line\n",
      "quote \" and backslash \\ and slash /",
      std::string("controls \x01\x1f\b\f\r\t and NUL ") + '\0' + " inside",
      "DEL \x7f stays",
      "日本語 and emoji 🐍 and a line separator \u2028",
      "[ERR] Traceback (most recent call last):\r\n",
  };
  for (const std::string& text : texts) {
    std::string written = "x";
    append_quoted(written, text);
    EXPECT_EQ(written, "x" + compact_text(nlohmann::json(text))) << text;
  }
}

}  // namespace
}  // namespace dovex::json
