// check_syntax through the command table with the Python environment built
// beside the tests (Python 3.11's messages), and fake interpreters.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/editor_fixture.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class SyntaxCheckTest : public EditorTest {};

// Adds whole lines, so the result can pass `bytes` by part of a line: 204800 bytes of a 17-byte
// line take 12048 copies, 204816 bytes. An empty `line` would never end.
std::string repeated(const std::string& line, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

TEST_F(SyntaxCheckTest, AnswersPythonsFirstSyntaxErrorOrNull) {
  use_built_python();
  struct Case {
    std::string name;
    std::string code;
    // Compared as text with the result of dump(), so key order and spacing count.
    std::string answer;  // compact JSON
  };
  const std::string long_script = repeated("value = 'x' * 10\n", 200 * 1024);
  const std::vector<Case> cases = {
      {"compiles", "import os\nprint(os.sep)\n", "null"},
      {"empty", "", "null"},
      {"never run", "import sys\nsys.exit(3)\nopen('/nope', 'w')\n", "null"},
      {"unclosed parenthesis on line 3", "a = 1\nb = 2\nprint((a, b)\n",
       R"({"line":3,"message":"'(' was never closed"})"},
      {"indentation", "if True:\nprint(1)\n",
       R"({"line":2,"message":"expected an indented block after 'if' statement on line 1"})"},
      {"tab", "if True:\n\tx = 1\n        y = 2\n",
       R"({"line":3,"message":"inconsistent use of tabs and spaces in indentation"})"},
      {"Japanese compiles", "名前 = '値'\nprint(名前)\n", "null"},
      {"Japanese error", "名前 = '値'\nprint(名前\n",
       R"({"line":2,"message":"'(' was never closed"})"},
      {"quotes, backslashes and line feeds unchanged",
       "s = \"a\\\"b\"\nt = '\\\\'\nu = '''x\ny'''\nv = (\n",
       R"({"line":5,"message":"'(' was never closed"})"},
      // A NUL byte is not a syntax error to Python 3.11 but a ValueError, so
      // there is nothing to report; the code after it arrives all the same
      // (cut at the NUL, the open parenthesis before it would be reported).
      {"NUL byte", std::string("x = (\0)\n", 8), "null"},
      {"200 KB compiles", long_script, "null"},
      {"200 KB with an error at its end", long_script + "def f(:\n",
       fmt::format(R"({{"line":{},"message":"invalid syntax"}})",
                   std::count(long_script.begin(), long_script.end(), '\n') + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok("check_syntax", {{"code", c.code}}).dump(), c.answer);
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(SyntaxCheckTest, TheInterpretersOutputIsReadAsJsonOrCountsAsNothing) {
  struct Case {
    std::string name;
    std::string body;
    std::string answer;
  };
  // The first answer keeps message before line, so the keys are not sorted on the way. The last
  // has U+FFFD in place of byte 0xFF, on which dump() would throw by default.
  const std::vector<Case> cases = {
      {"an object passes unchanged", R"(cat >/dev/null; echo ' {"message": "m", "line": 7} ')",
       R"({"message":"m","line":7})"},
      {"garbage", "cat >/dev/null; echo 'Traceback (most recent call last):'", "null"},
      {"nothing", "cat >/dev/null; exit 1", "null"},
      {"reads nothing and ends", "echo null", "null"},
      {"bytes that are not UTF-8", R"(cat >/dev/null; printf '"\377"')", R"("�")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake_python(c.body);
    // 300 KB is too much for a default pipe, so an interpreter that ends without reading cannot
    // take it all; the answer must still be null rather than an error.
    EXPECT_EQ(ok("check_syntax", {{"code", repeated("x = 1\n", 300 * 1024)}}).dump(), c.answer);
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(SyntaxCheckTest, FailuresToCheckAreAnsweredAsTexts) {
  // This test puts no interpreter there, so starting one meets ENOENT, which is error 2.
  app_.resource_dir_ = dir_ / "empty";
  EXPECT_EQ(error("check_syntax", {{"code", "x"}}),
            "Failed to check syntax: No such file or directory (os error 2)");

  ScopedEnvVar timeout("DOVEX_LSP_TIMEOUT_MS", "300");
  // exec puts sleep in the shell's place, so ending that one process leaves no sleep behind for
  // no_child_left() to find.
  use_fake_python("exec sleep 600");
  EXPECT_EQ(error("check_syntax", {{"code", "x"}}),
            "Failed to check syntax: the check did not finish in time");
  EXPECT_TRUE(no_child_left());

  // An empty path is a case of its own, answered without the "Failed to check syntax" prefix that
  // a folder lacking the interpreter gets.
  app_.resource_dir_.clear();
  EXPECT_EQ(error("check_syntax", {{"code", "x"}}), "no resource folder");
}

}  // namespace
}  // namespace dovex::testing
