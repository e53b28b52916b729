/*
 * Pins down how a run's input object is built from preset fields, converted before the script gets
 * it, and turned into the texts kept as last values. Preset defaults are overlaid with the
 * caller's members by build_run_inputs, coerce_runtime_inputs converts number and path members or
 * returns an error text, and collect_last_values turns the members of runtime fields into strings.
 * Most tests walk a table of labelled cases built with the small field helpers and call one of
 * these functions directly on a literal object. The path tests also depend on environment
 * variables, which their fixture sets before the test body runs.
 */
#include "execution/run_inputs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::execution {
namespace {

using nlohmann::json;
using LastValues = std::map<std::string, std::string>;

// Builds the smallest field the functions under test can work with. The default value stays unset,
// which the preset cases need in order to tell "no default" from a stored empty text.
db::InputField field(const std::string& name, const std::string& type,
                     const std::string& timing = "runtime") {
  db::InputField made;
  made.name = name;
  made.field_type = type;
  made.timing = timing;
  return made;
}

// Takes the field by value and returns it, so a call can wrap field() right inside a case table.
db::InputField with_default(db::InputField made, const std::string& default_value) {
  made.default_value = default_value;
  return made;
}

// The two flags are independent: integer_only selects the conversion and its error text, while
// allow_empty decides whether a text of length zero becomes null instead of an error.
db::InputField number_field(const std::string& name, bool integer_only, bool allow_empty = false) {
  db::InputField made = field(name, "number");
  made.integer_only = integer_only;
  made.allow_empty = allow_empty;
  return made;
}

// Spelled out here in full because the tests compare the whole message, so a change of wording
// must be made in both places. The text quoted in it is the value after trimming: " 1 2 " is
// reported as "1 2".
std::string integer_error(const std::string& name, const std::string& text) {
  return fmt::format("数値変換失敗: フィールド「{}」の値「{}」は整数として認識できません", name,
                     text);
}

// Expected for number fields without integer_only; the wording differs from integer_error only in
// the kind of number it asks for.
std::string number_error(const std::string& name, const std::string& text) {
  return fmt::format("数値変換失敗: フィールド「{}」の値「{}」は数値として認識できません", name,
                     text);
}

// Carries no value, since what was given (null, a boolean, an array or an object) is not a text to
// quote.
std::string not_a_string_error(const std::string& name) {
  return fmt::format("数値変換失敗: フィールド「{}」の値が文字列ではありません", name);
}

// nlohmann compares 12 and 12.0 as equal; the script sees the difference.
void expect_same_json(const json& actual, const json& expected) {
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.type_name(), std::string(expected.type_name()));
  // The dump is what separates 12 from 12.0: both have the type name "number" and compare equal,
  // but they are written as "12" and "12.0".
  EXPECT_EQ(actual.dump(), expected.dump());
}

// ---- preset values and the caller's overlay -------------------------------

TEST(RunInputsPresetTest, DefaultTextOfAPresetField) {
  // Each case holds one field and the text its preset value must start from when no caller has
  // spoken.
  struct Case {
    std::string label;
    db::InputField field;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"check box without default", field("c", "checkbox", "preset"), "false"},
      {"text without default", field("t", "text", "preset"), ""},
      {"stored default", with_default(field("t", "text", "preset"), "hello"), "hello"},
      // A stored empty default is a value, even on a check box.
      {"stored empty default", with_default(field("c", "checkbox", "preset"), ""), ""},
      {"type is matched exactly", field("c", "Checkbox", "preset"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(preset_default_value(c.field), c.expected);
  }
}

// Equality of JSON objects ignores the order in which members were added, so field order shows
// only through a repeated name: "first" and then "second" for "p" must leave "second". The
// caller's members go on last and replace a preset whatever their type, so a null for "c" wins
// over the check box's "false".
TEST(RunInputsPresetTest, PresetValuesInFieldOrderThenEveryCallerMemberOverThem) {
  struct Case {
    std::string label;
    std::vector<db::InputField> fields;
    json caller;
    json expected;
  };
  // The timing is matched exactly too: "Preset" with a capital adds nothing, just like "runtime".
  const std::vector<Case> cases = {
      {"nothing at all", {}, json::object(), json::object()},
      {"only preset fields contribute",
       {field("c", "checkbox", "preset"), field("r", "text", "runtime"),
        with_default(field("p", "text", "Preset"), "not exactly preset")},
       json::object(),
       {{"c", "false"}}},
      {"a later preset field of the same name wins",
       {with_default(field("p", "text", "preset"), "first"),
        with_default(field("p", "text", "preset"), "second")},
       json::object(),
       {{"p", "second"}}},
      {"caller values of any type replace and add",
       {with_default(field("p", "text", "preset"), "stored"), field("c", "checkbox", "preset")},
       {{"p", 12}, {"c", nullptr}, {"extra", json::array({1, "x"})}},
       {{"p", 12}, {"c", nullptr}, {"extra", json::array({1, "x"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(build_run_inputs(c.fields, c.caller), c.expected);
  }
}

// The caller's value reaches the run's inputs, yet the field's timing is still "preset", and that
// timing keeps it out of the last values.
TEST(RunInputsPresetTest, CallerValueForAPresetFieldIsNotKeptAsALastValue) {
  const std::vector<db::InputField> fields = {with_default(field("p", "text", "preset"), "a")};
  const json inputs = build_run_inputs(fields, {{"p", "from caller"}});
  EXPECT_EQ(inputs, json({{"p", "from caller"}}));
  EXPECT_EQ(collect_last_values(fields, inputs), LastValues{});
  // With no fields and no members both steps must give empty results rather than fail.
  EXPECT_EQ(collect_last_values({}, build_run_inputs({}, json::object())), LastValues{});
}

// ---- number conversion ----------------------------------------------------

struct ConversionCase {
  // One member "n" and what it must become. Shared by the number and the path tests, which both
  // compare with expect_same_json, so an expected 12.0 is not met by 12.
  std::string label;
  db::InputField field;
  json value;
  json expected;
};

// The counterpart for values that must be refused; error is the complete message.
struct ConversionFailure {
  std::string label;
  db::InputField field;
  json value;
  std::string error;
};

// Only texts are converted. A value that is already a JSON number passes unchanged, even 12.5 for
// an integer field or the integer 7 for a decimal one, while the text "12" in a decimal field
// becomes 12.0 and "1e3" in an integer field becomes 1000.
TEST(RunInputsCoercionTest, ConvertsValuesTheScriptReceives) {
  const db::InputField integer = number_field("n", true);
  const db::InputField decimal = number_field("n", false);
  const std::vector<ConversionCase> cases = {
      {"integer: exponent", integer, "1e3", 1000},
      {"integer: trimmed", integer, " 42\u3000", 42},
      {"integer: whole decimal", integer, "12.0", 12},
      {"integer: plus sign", integer, "+5", 5},
      {"integer: negative zero", integer, "-0.0", 0},
      {"integer: smallest int64", integer, "-9223372036854775808",
       std::numeric_limits<std::int64_t>::min()},
      {"integer: largest int64", integer, "9223372036854775807",
       std::numeric_limits<std::int64_t>::max()},
      {"integer: a number stays as it is", integer, 12.5, 12.5},
      {"decimal: whole text becomes a float", decimal, "12", 12.0},
      {"decimal: leading point", decimal, ".5", 0.5},
      {"decimal: trailing point", decimal, "5.", 5.0},
      {"decimal: negative", decimal, "-0.5", -0.5},
      {"decimal: plus sign", decimal, "+5", 5.0},
      {"decimal: exponent", decimal, "1E3", 1000.0},
      {"decimal: a number stays as it is", decimal, 7, 7},
      {"allow empty: empty text", number_field("n", true, true), "", nullptr},
      {"allow empty: null", number_field("n", false, true), nullptr, nullptr},
      {"allow empty: other fields too",
       [] {
         // number_field() cannot make this one: the case shows that allow_empty turns an empty
         // text into null for a plain text field as well.
         db::InputField text = field("n", "text");
         text.allow_empty = true;
         return text;
       }(),
       "", nullptr},
      {"check box values stay text", field("n", "checkbox"), "true", "true"},
      {"other field types are untouched", field("n", "text"), " 12 ", " 12 "},
      {"type is matched exactly", field("n", "Number"), "12", "12"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The member must be called "n" like the field of every case. A member without a matching
    // field is passed through untouched, so a different name would test nothing.
    const Result<json> coerced = coerce_runtime_inputs({c.field}, {{"n", c.value}});
    ASSERT_TRUE(coerced.has_value()) << coerced.error();
    expect_same_json(coerced->at("n"), c.expected);
  }
}

TEST(RunInputsCoercionTest, RejectsValuesThatAreNotNumbersOfTheField) {
  const db::InputField integer = number_field("n", true);
  const db::InputField decimal = number_field("n", false);
  // The parentheses matter: they repeat '9' twenty times, where braces would make a string of two
  // characters. The result, just under 1e20, lies well beyond the int64 maximum of about 9.22e18.
  const std::string twenty_nines(20, '9');
  const std::vector<ConversionFailure> cases = {
      {"integer: fraction", integer, "12.5", integer_error("n", "12.5")},
      {"integer: empty", integer, "", integer_error("n", "")},
      // Beyond int64 is refused, never clamped to the nearest int64.
      {"integer: too large", integer, twenty_nines, integer_error("n", twenty_nines)},
      {"integer: too small", integer, "-" + twenty_nines, integer_error("n", "-" + twenty_nines)},
      {"integer: large exponent", integer, "1e30", integer_error("n", "1e30")},
      {"integer: two to the 63", integer, "9223372036854775808.0",
       integer_error("n", "9223372036854775808.0")},
      {"integer: infinity", integer, "inf", integer_error("n", "inf")},
      {"integer: two signs", integer, "+-5", integer_error("n", "+-5")},
      {"integer: hexadecimal", integer, "0x10", integer_error("n", "0x10")},
      {"decimal: word", decimal, "abc", number_error("n", "abc")},
      {"decimal: NaN", decimal, "NaN", number_error("n", "NaN")},
      {"decimal: nan", decimal, "nan", number_error("n", "nan")},
      {"decimal: inf", decimal, "inf", number_error("n", "inf")},
      {"decimal: signed infinity", decimal, "-Infinity", number_error("n", "-Infinity")},
      {"decimal: plus INF", decimal, "+INF", number_error("n", "+INF")},
      {"decimal: empty", decimal, "", number_error("n", "")},
      {"decimal: too large for a double", decimal, "1e400", number_error("n", "1e400")},
      {"decimal: hexadecimal float", decimal, "0x1p3", number_error("n", "0x1p3")},
      {"decimal: space inside", decimal, " 1 2 ", number_error("n", "1 2")},
      {"decimal: trailing garbage", decimal, "5kg", number_error("n", "5kg")},
      {"decimal: two signs", decimal, "--5", number_error("n", "--5")},
      {"decimal: lone sign", decimal, "-", number_error("n", "-")},
      // Only a text of length zero is empty; white space is trimmed and then reported.
      {"allow empty: white space", number_field("n", false, true), "  ", number_error("n", "")},
      {"not a string: null", decimal, nullptr, not_a_string_error("n")},
      {"not a string: boolean", integer, true, not_a_string_error("n")},
      {"not a string: array", decimal, json::array({"1"}), not_a_string_error("n")},
      {"not a string: object", decimal, json::object(), not_a_string_error("n")},
  };
  for (const ConversionFailure& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<json> coerced = coerce_runtime_inputs({c.field}, {{"n", c.value}});
    // Stops before error() is read from a result that holds a value, and prints the value that was
    // wrongly accepted.
    ASSERT_FALSE(coerced.has_value()) << coerced->dump();
    EXPECT_EQ(coerced.error(), c.error);
  }
}

// The pages check number values by the same table before a run starts
// (ui/fields/numberText.test.ts), so that what they let through converts here.
TEST(RunInputsCoercionTest, NumberTextsAgreeWithThePagesTable) {
  // Read from the source tree when the test runs, so the tree DOVEX_SOURCE_DIR names must still be
  // there.
  std::ifstream file(std::filesystem::path(DOVEX_SOURCE_DIR) / "ui" / "fields" /
                     "numberTexts.json");
  ASSERT_TRUE(file.is_open());
  const json table = json::parse(file);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(table.at("cases").empty());
  for (const json& c : table.at("cases")) {
    const std::string text = c.at("text").get<std::string>();
    const bool integer_only = c.at("integer_only").get<bool>();
    SCOPED_TRACE(fmt::format("\"{}\" integer_only={}", text, integer_only));
    const Result<json> coerced =
        coerce_runtime_inputs({number_field("n", integer_only)}, {{"n", text}});
    ASSERT_EQ(coerced.has_value(), c.at("number").get<bool>());
    // Refused texts end here, and so do accepted ones for which the table gives no value.
    if (!coerced || !c.contains("value")) continue;
    // Both sides are compared as doubles, so whether the table writes 5 or 5.0 makes no
    // difference. The next check covers the kind of number: an integer for integer-only fields, a
    // float otherwise.
    EXPECT_EQ(coerced->at("n").get<double>(), c.at("value").get<double>());
    EXPECT_EQ(coerced->at("n").is_number_integer(), integer_only);
  }
}

// "n" has two fields. The first, an integer field, turns "5" into 5; had the later text field been
// used, the text would have stayed. "unknown" has no field and is handed on as it is.
TEST(RunInputsCoercionTest, MembersAreMatchedToTheFirstFieldOfTheirName) {
  const std::vector<db::InputField> fields = {number_field("n", true), field("n", "text"),
                                              number_field("m", false)};
  const Result<json> coerced =
      coerce_runtime_inputs(fields, {{"n", "5"}, {"m", "2"}, {"unknown", "abc"}});
  ASSERT_TRUE(coerced.has_value()) << coerced.error();
  expect_same_json(*coerced, {{"m", 2.0}, {"n", 5}, {"unknown", "abc"}});
}

// nlohmann's default object keeps its keys sorted, so "a" is met before "b" although both the
// fields and the literal put "b" first. The expected message is therefore the integer one for "a".
TEST(RunInputsCoercionTest, FirstBadMemberMetEndsTheConversion) {
  const std::vector<db::InputField> fields = {number_field("b", false), number_field("a", true)};
  const Result<json> coerced = coerce_runtime_inputs(fields, {{"b", "x"}, {"a", "y"}});
  ASSERT_FALSE(coerced.has_value());
  // Members are met in the object's own order, not in field order.
  EXPECT_EQ(coerced.error(), integer_error("a", "y"));
}

// ---- last values ----------------------------------------------------------

TEST(RunInputsLastValuesTest, RuntimeValuesAreKeptAsTheTextTheyWereGivenIn) {
  // Covers the ways a field can drop out: "absent" has no member in the inputs, "preset" has the
  // other timing, and "inexact" is spelled "Runtime". "twice" is declared two times but must give
  // a single entry.
  const std::vector<db::InputField> fields = {
      number_field("typed", false),
      number_field("number", false),
      number_field("fraction", true),
      field("flag", "checkbox"),
      field("nothing", "text"),
      field("list", "select"),
      field("record", "text"),
      field("absent", "text"),
      field("preset", "text", "preset"),
      field("inexact", "text", "Runtime"),
      field("twice", "text"),
      number_field("twice", false),
  };
  const json inputs = {
      {"typed", "12"},          {"number", 12},
      {"fraction", 12.5},       {"flag", true},
      {"nothing", nullptr},     {"list", json::array({"a", 1})},
      {"record", {{"k", "v"}}}, {"preset", "p"},
      {"inexact", "i"},         {"twice", 3},
      {"unknown", "u"},
  };
  // A string is kept without quotes, so "12" and the number 12 end up as the same text; any other
  // value is kept as its compact JSON. The values are not checked against the field here: 12.5 is
  // kept for an integer-only field.
  const LastValues expected = {
      {"typed", "12"},     {"number", "12"},       {"fraction", "12.5"},       {"flag", "true"},
      {"nothing", "null"}, {"list", R"(["a",1])"}, {"record", R"({"k":"v"})"}, {"twice", "3"},
  };
  EXPECT_EQ(collect_last_values(fields, inputs), expected);
}

// ---- path values ----------------------------------------------------------

// The process builds its folder table once, from the environment it finds at
// the first path operation; every test here sets the same home first. CTest
// runs each test in a process of its own.
class RunInputsPathTest : public ::testing::Test {
 protected:
  // Must stay below the HOME value set by the fixture, since {{DESKTOP}} is expected to expand to
  // exactly this path.
  static constexpr const char* kDesktop = "/home/dovex-test/Desktop";

  // As fixture members these are set before the test body starts, and so before its first path
  // operation. The two XDG variables are cleared so that settings of the machine running the test
  // do not reach the folder table.
  dovex::testing::ScopedEnvVar home_{"HOME", "/home/dovex-test"};
  dovex::testing::ScopedEnvVar config_home_{"XDG_CONFIG_HOME", std::nullopt};
  dovex::testing::ScopedEnvVar data_home_{"XDG_DATA_HOME", std::nullopt};
};

// Texts are trimmed and their tokens expanded, alone or as direct elements of a list. A list
// written as text stays a text but is rewritten compactly, so the space after its comma
// disappears. Null, numbers and objects pass unchanged, including tokens inside an object.
TEST_F(RunInputsPathTest, PathFieldsHaveTheirTokensExpanded) {
  const std::string desktop = kDesktop;
  const std::vector<ConversionCase> cases = {
      {"file text", field("n", "file"), " {{DESKTOP}}/a.txt ", desktop + "/a.txt"},
      {"directory text", field("n", "directory"), "{{USERPROFILE}}", "/home/dovex-test"},
      {"file list", field("n", "file"), json::array({"{{DESKTOP}}/a.txt", " /abs/x "}),
       json::array({desktop + "/a.txt", "/abs/x"})},
      // Only the strings of a list are paths; nested lists are copied, not entered.
      {"mixed list", field("n", "file"),
       json::array({"{{DESKTOP}}/b", 1, nullptr, json::array({"{{DESKTOP}}/c"})}),
       json::array({desktop + "/b", 1, nullptr, json::array({"{{DESKTOP}}/c"})})},
      {"list written as text", field("n", "file"), R"(["{{DESKTOP}}/a", "{{DESKTOP}}/b"])",
       fmt::format(R"(["{0}/a","{0}/b"])", desktop)},
      {"null", field("n", "file"), nullptr, nullptr},
      {"number", field("n", "directory"), 3, 3},
      {"object", field("n", "file"), {{"p", "{{DESKTOP}}"}}, {{"p", "{{DESKTOP}}"}}},
      {"allowed empty",
       [] {
         // An empty path with allow_empty becomes null, as it does for number and text fields.
         db::InputField file = field("n", "file");
         file.allow_empty = true;
         return file;
       }(),
       "", nullptr},
      {"text fields keep tokens", field("n", "text"), "{{DESKTOP}}/a", "{{DESKTOP}}/a"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<json> coerced = coerce_runtime_inputs({c.field}, {{"n", c.value}});
    ASSERT_TRUE(coerced.has_value()) << coerced.error();
    expect_same_json(coerced->at("n"), c.expected);
  }
}

// Works the opposite way to expansion: a path under the desktop is stored with {{DESKTOP}}, so it
// can still be resolved under another home. Texts are trimmed first, and a symbolic link is
// replaced by its target.
TEST_F(RunInputsPathTest, PathLastValuesAreNormalisedAndPortable) {
  dovex::testing::TempDir dir;
  const std::filesystem::path target = dir.write("target.txt", "x");
  std::filesystem::create_symlink(target, dir / "link.txt");
  // Built from the canonical folder because the temporary folder may itself be reached through a
  // link, which resolving link.txt would also follow.
  const std::string resolved_target = (dir.canonical() / "target.txt").string();

  const std::vector<db::InputField> fields = {field("list", "file"), field("desk", "file"),
                                              field("link", "directory"), field("text", "text")};
  const json inputs = {
      {"list", json::array({"{{DESKTOP}}/a.txt", " /abs/x "})},
      {"desk", std::string(kDesktop) + "/b.txt"},
      {"link", " " + (dir / "link.txt").string() + " "},
      {"text", std::string(kDesktop) + "/c.txt"},
  };
  // The list is kept as JSON text with each path treated on its own, whereas a single path is kept
  // as plain text. The value of the text field keeps its full desktop path, because only path
  // fields are made portable.
  const LastValues expected = {
      {"list", R"(["{{DESKTOP}}/a.txt","/abs/x"])"},
      {"desk", "{{DESKTOP}}/b.txt"},
      {"link", resolved_target},
      {"text", std::string(kDesktop) + "/c.txt"},
  };
  EXPECT_EQ(collect_last_values(fields, inputs), expected);
}

}  // namespace
}  // namespace dovex::execution
