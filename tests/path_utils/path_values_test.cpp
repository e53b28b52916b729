/*
 * Checks the functions that rewrite a stored text, which holds either one path or a JSON array of
 * paths, between real folders and tokens such as {{DESKTOP}}. A text that parses as an array of
 * strings is rewritten element by element and written again without spaces; other text is trimmed
 * and treated as a single path. The fixture passes its own table to the calls, so the results do
 * not depend on the environment. The last test covers the variant that takes a list of JSON
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_utils/path_utils.hpp"

namespace dovex::paths {
namespace {

using nlohmann::json;

struct Case {
  std::string input;
  std::string expected;
};

class PathValuesTest : public ::testing::Test {
 protected:
  // The longer folder stands first, the order build_path_token_table gives: a path on the desktop
  // also begins with the home folder.
  const PathTokenTable table_ = {
      {"{{DESKTOP}}", "/home/u/Desktop"},
      {"{{USERPROFILE}}", "/home/u"},
  };
};

TEST_F(PathValuesTest, ArraysOfStringsAreRewrittenElementByElementCompactly) {
  EXPECT_EQ(portable_path_value(R"(["/home/u/Desktop/a","/data/b"])", table_),
            R"(["{{DESKTOP}}/a","/data/b"])");
  EXPECT_EQ(portable_path_value(" [ \"/home/u/Desktop/a\" ,\n \"/home/u/b\" ] ", table_),
            R"(["{{DESKTOP}}/a","{{USERPROFILE}}/b"])");
  EXPECT_EQ(expand_path_value(R"(["{{DESKTOP}}/a", " {{USERPROFILE}}/b\u3000", ""])", table_),
            R"(["/home/u/Desktop/a","/home/u/b",""])");
  EXPECT_EQ(expand_path_value("[]", table_), "[]");
  EXPECT_EQ(portable_path_value(" [ ] ", table_), "[]");
}

TEST_F(PathValuesTest, ArrayOutputIsEscapedAsJsonRequiresAndNothingMore) {
  const std::vector<Case> cases = {
      {R"(["{{DESKTOP}}/say \"hi\".txt"])", R"(["/home/u/Desktop/say \"hi\".txt"])"},
      {R"(["{{DESKTOP}}/a\\b"])", R"(["/home/u/Desktop/a\\b"])"},
      {R"(["{{DESKTOP}}/\u0001\t\n\r\b\f\u001F"])",
       R"(["/home/u/Desktop/\u0001\t\n\r\b\f\u001f"])"},
      // "/" and non-ASCII characters are written as they are, whatever the input spelling.
      {R"(["{{DESKTOP}}\/caf\u00e9"])", "[\"/home/u/Desktop/caf\u00e9\"]"},
      {"[\"{{DESKTOP}}/\u65e5\u672c\"]", "[\"/home/u/Desktop/\u65e5\u672c\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expand_path_value(c.input, table_), c.expected);
  }
}

TEST_F(PathValuesTest, AnythingButAnArrayOfStringsIsOnePath) {
  // A single path has its token replaced only at the start. The texts that begin with a bracket,
  // brace, quote or byte-order mark therefore keep the tokens inside them.
  const std::vector<Case> cases = {
      {"{{DESKTOP}}/a.txt", "/home/u/Desktop/a.txt"},
      {" {{DESKTOP}}/[1].txt ", "/home/u/Desktop/[1].txt"},
      // Not arrays of strings: carried on as the (trimmed) text, elements untouched.
      {R"( ["{{DESKTOP}}/a", 1] )", R"(["{{DESKTOP}}/a", 1])"},
      {R"(["{{DESKTOP}}/a"] x)", R"(["{{DESKTOP}}/a"] x)"},
      {R"(["{{DESKTOP}}/a"]["b"])", R"(["{{DESKTOP}}/a"]["b"])"},
      {R"(["{{DESKTOP}}/a")", R"(["{{DESKTOP}}/a")"},
      {R"([["{{DESKTOP}}/a"]])", R"([["{{DESKTOP}}/a"]])"},
      {R"("{{DESKTOP}}/a")", R"("{{DESKTOP}}/a")"},
      {R"({"p":"{{DESKTOP}}/a"})", R"({"p":"{{DESKTOP}}/a"})"},
      {"[\"{{DESKTOP}}/\xFF\"]", "[\"{{DESKTOP}}/\xFF\"]"},
      // A byte-order mark is no JSON white space.
      {"\xEF\xBB\xBF[\"{{DESKTOP}}/a\"]", "\xEF\xBB\xBF[\"{{DESKTOP}}/a\"]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expand_path_value(c.input, table_), c.expected);
  }
  EXPECT_EQ(portable_path_value(" /home/u/Desktop/a ", table_), "{{DESKTOP}}/a");
}

TEST_F(PathValuesTest, JsonListExpandsStringsAndCopiesEverythingElse) {
  // Only strings at the top level are rewritten: the nested array and the object keep their
  // tokens, while a string whose text is itself an array has its elements expanded.
  const std::vector<json> values = {
      "{{DESKTOP}}/a",
      1,
      nullptr,
      true,
      json::array({"{{DESKTOP}}/b"}),
      json{{"p", "{{DESKTOP}}/c"}},
      R"(["{{DESKTOP}}/d","/x"])",
      2.5,
  };
  const std::vector<json> expected = {
      "/home/u/Desktop/a",
      1,
      nullptr,
      true,
      json::array({"{{DESKTOP}}/b"}),
      json{{"p", "{{DESKTOP}}/c"}},
      R"(["/home/u/Desktop/d","/x"])",
      2.5,
  };
  EXPECT_EQ(expand_tokens_in_json(values, table_), expected);
  EXPECT_TRUE(expand_tokens_in_json({}, table_).empty());
}

}  // namespace
}  // namespace dovex::paths
