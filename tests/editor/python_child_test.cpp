/*
 * Checks parse_lsp_timeout over a table of settings: a null, malformed, zero or negative one falls
 * back to 10000 ms.
 */
#include "editor/python_child.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovex::editor {
namespace {

using std::chrono::milliseconds;

TEST(LspTimeout, AWholePositiveNumberOfMillisecondsElseTheDefault) {
  struct Case {
    const char* setting;
    milliseconds timeout;
  };
  // The two longest numbers part ways: 99999999999999999999 does not fit in 64 bits and gives the
  // default, while 999999999999 fits and is cut to one day, 86400000 ms.
  const std::vector<Case> cases = {
      {nullptr, milliseconds(10000)},
      {"250", milliseconds(250)},
      {"", milliseconds(10000)},
      {"0", milliseconds(10000)},
      {"-5", milliseconds(10000)},
      {"1.5", milliseconds(10000)},
      {"12ms", milliseconds(10000)},
      {" 12", milliseconds(10000)},
      {"99999999999999999999", milliseconds(10000)},
      {"999999999999", milliseconds(24 * 60 * 60 * 1000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_lsp_timeout(c.setting), c.timeout) << (c.setting ? c.setting : "unset");
  }
}

}  // namespace
}  // namespace dovex::editor
