/*
 * Pins what the JSON readers answer for a value: the typed result or an exact failure text. The
 * tests build up from the description of a refused value, through readers of single values, to
 * records whose member tables drive both an object form and an array form. Probe results are
 * flattened to one line by summary, so that a case compares a single string. ObjectReader takes
 * members one by one and is finished last, because only then can a missing required member be
 * known.
 */
#include "json/reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dovex::testing {
namespace {

using Json = nlohmann::json;

// ---- Found descriptions ------------------------------------------------------

TEST(JsonFoundDescription, NamesTheRefusedValueAsPagesSeeIt) {
  struct Case {
    std::string json_text;
    std::string found;
  };
  // Descriptions come from the parsed value, not from the source text, so `1e2` shows as `100.0`
  // and `1E+20` as `1e20`. The two longest integers are the lowest signed and the highest unsigned
  // 64-bit values, the ends of what the parser keeps as an integer. In strings a NUL becomes `\0`,
  // control characters without a short escape become their hex code in braces, and `é` stays as it
  // is.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"0", "integer `0`"},
      {"-3", "integer `-3`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      // Whole numbers written as floats keep a fraction, so they never read as integers.
      {"1.0", "floating point `1.0`"},
      {"60.0", "floating point `60.0`"},
      {"1e2", "floating point `100.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1.5", "floating point `1.5`"},
      {"-0.5", "floating point `-0.5`"},
      {"0.1", "floating point `0.1`"},
      {"1e20", "floating point `1e20`"},
      {"1E+20", "floating point `1e20`"},
      {"1e-7", "floating point `1e-7`"},
      {"-2.5e-300", "floating point `-2.5e-300`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {R"("")", R"(string "")"},
      {R"("plain é")", R"(string "plain é")"},
      {R"("say \"hi\" \\ 'ok'")", R"(string "say \"hi\" \\ 'ok'")"},
      {R"("a\nb\rc\td\u0000e")", R"(string "a\nb\rc\td\0e")"},
      {R"("\u001b[0m\u0001\u007f\u0085")", R"(string "\u{1b}[0m\u{1}\u{7f}\u{85}")"},
      {"[]", "sequence"},
      {"[1, 2]", "sequence"},
      {"{}", "map"},
      {R"({"a": 1})", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::describe_found(Json::parse(c.json_text)), c.found) << c.json_text;
  }
}

TEST(JsonFoundDescription, FloatsReadBackAsTheSameValue) {
  for (double number : {0.1, 1.0 / 3.0, 123456789012.0, 5e-324, 2.2250738585072014e-308}) {
    const std::string text = json::float_text(number);
    EXPECT_EQ(Json::parse(text).get<double>(), number) << text;
    // The equality above cannot notice a lost fraction: `123456789012` would parse as an integer
    // and still convert to the same double. A point or an exponent in the text keeps it a float.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(JsonFailureTexts, HaveTheirFixedShapes) {
  EXPECT_EQ(json::type_failure(Json::parse("[]"), "a string"),
            "invalid type: sequence, expected a string");
  EXPECT_EQ(json::value_failure(Json::parse("-1"), "u32"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::length_failure(3, "struct X with 5 elements"),
            "invalid length 3, expected struct X with 5 elements");
  EXPECT_EQ(json::missing_member_failure("name"), "missing field `name`");
  EXPECT_EQ(json::duplicate_member_failure("name"), "duplicate field `name`");
}

// ---- Member values -----------------------------------------------------------

template <class T>
std::string shown(const T& value) {
  // Dumping shows the type as well as the value: a double 3 gives `3.0`, and a string keeps its
  // quotes, so the text "none" differs from the bare `none` of an empty optional.
  return Json(value).dump();
}
template <class T>
std::string shown(const std::optional<T>& value) {
  return value ? shown(*value) : "none";
}

// What a reader made of a JSON text: "= " and the value read, or the failure.
template <auto Read>
std::string outcome(const std::string& json_text) {
  // The reader is a template argument, so each instantiation is a plain function of one signature
  // and a table can hold its address. The `= ` in front keeps a read value from passing for a
  // failure text.
  auto read = Read(Json::parse(json_text));
  return read ? "= " + shown(*read) : read.error();
}

TEST(JsonValueReader, AcceptsItsOwnTypeAndNamesWhatItExpected) {
  struct Case {
    std::string (*read)(const std::string&);
    std::string json_text;
    std::string expected;
  };
  // An integer outside the range is an invalid value, while a number written as a float is an
  // invalid type even when whole: for i32, `2147483648` fails the first way and `1.0` the second.
  // The f64 reader does take integers, so `3` gives `3.0`. A list stops at its first bad element,
  // so `["a", 2, null]` names the 2 and not the null.
  const std::vector<Case> cases = {
      {outcome<json::read_text>, R"("")", R"(= "")"},
      {outcome<json::read_text>, R"("  padded  ")", R"(= "  padded  ")"},
      {outcome<json::read_text>, "5", "invalid type: integer `5`, expected a string"},
      {outcome<json::read_text>, "null", "invalid type: null, expected a string"},
      {outcome<json::read_text>, R"(["a"])", "invalid type: sequence, expected a string"},

      {outcome<json::read_boolean>, "false", "= false"},
      {outcome<json::read_boolean>, "1", "invalid type: integer `1`, expected a boolean"},
      {outcome<json::read_boolean>, R"("true")",
       R"(invalid type: string "true", expected a boolean)"},

      {outcome<json::read_i32>, "-2147483648", "= -2147483648"},
      {outcome<json::read_i32>, "2147483647", "= 2147483647"},
      {outcome<json::read_i32>, "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {outcome<json::read_i32>, "-2147483649",
       "invalid value: integer `-2147483649`, expected i32"},
      {outcome<json::read_i32>, "1.0", "invalid type: floating point `1.0`, expected i32"},
      {outcome<json::read_i32>, "1e2", "invalid type: floating point `100.0`, expected i32"},
      {outcome<json::read_i32>, R"("1")", R"(invalid type: string "1", expected i32)"},

      {outcome<json::read_i64>, "-9223372036854775808", "= -9223372036854775808"},
      {outcome<json::read_i64>, "9223372036854775807", "= 9223372036854775807"},
      {outcome<json::read_i64>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<json::read_i64>, "60.0", "invalid type: floating point `60.0`, expected i64"},
      {outcome<json::read_i64>, "null", "invalid type: null, expected i64"},

      {outcome<json::read_u32>, "0", "= 0"},
      {outcome<json::read_u32>, "4294967295", "= 4294967295"},
      {outcome<json::read_u32>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {outcome<json::read_u32>, "-1", "invalid value: integer `-1`, expected u32"},
      {outcome<json::read_u32>, "1.5", "invalid type: floating point `1.5`, expected u32"},
      {outcome<json::read_u32>, "true", "invalid type: boolean `true`, expected u32"},

      {outcome<json::read_f64>, "3", "= 3.0"},
      {outcome<json::read_f64>, "-0.5", "= -0.5"},
      {outcome<json::read_f64>, R"("3")", R"(invalid type: string "3", expected f64)"},
      {outcome<json::read_f64>, "null", "invalid type: null, expected f64"},

      {outcome<json::read_texts>, "[]", "= []"},
      {outcome<json::read_texts>, R"(["a", ""])", R"(= ["a",""])"},
      {outcome<json::read_texts>, R"(["a", 2, null])",
       "invalid type: integer `2`, expected a string"},
      {outcome<json::read_texts>, "null", "invalid type: null, expected a sequence"},
      {outcome<json::read_texts>, R"("a")", R"(invalid type: string "a", expected a sequence)"},
      {outcome<json::read_texts>, R"({"0": "a"})", "invalid type: map, expected a sequence"},

      {outcome<json::read_optional<json::read_text>>, "null", "= none"},
      {outcome<json::read_optional<json::read_text>>, R"("")", R"(= "")"},
      {outcome<json::read_optional<json::read_text>>, "5",
       "invalid type: integer `5`, expected a string"},
      {outcome<json::read_optional<json::read_i64>>, "1.5",
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json_text), c.expected) << c.json_text;
}

// ---- Records -----------------------------------------------------------------

struct Part {
  std::string key;
  bool on = false;
};

constexpr json::Member<Part> kPartMembers[] = {
    json::required_member<&Part::key, json::read_text>("key"),
    json::required_member<&Part::on, json::read_boolean>("on"),
};
constexpr json::RecordSpec<Part> kPart{"struct Part", "struct Part with 2 elements", kPartMembers};

// Declaration order differs from byte order (count < note < title), so the
// tests can tell which order a rule follows.
struct Probe {
  std::string title;
  std::optional<std::int64_t> count;
  std::string note;
  std::optional<std::vector<Part>> parts;
  std::uint32_t port = 8080;
};

// A member with a null rule of its own: null is an empty note.
Result<std::string> read_note(const Json& value) {
  // Null has to be caught before read_text, which refuses it. The member is still required: a
  // `note` given as null is empty text, but leaving the key out fails.
  if (value.is_null()) return std::string();
  return json::read_text(value);
}

// This order decides two things: which array element fills which member, and which missing
// required member is named first. With `{}` both title and note are missing, and title is reported
// because it stands earlier here. The defaulted member is last, so an array may stop before it.
constexpr json::Member<Probe> kProbeMembers[] = {
    json::required_member<&Probe::title, json::read_text>("title"),
    json::optional_member<&Probe::count, json::read_i64>("count"),
    json::required_member<&Probe::note, read_note>("note"),
    json::optional_member<&Probe::parts, json::as_record_list<kPart>>("parts"),
    json::defaulted_member<&Probe::port, json::read_u32>("port"),
};
// The first text is what a value that is neither object nor array was expected to be; the second
// completes the failure for an array that is too short.
constexpr json::RecordSpec<Probe> kProbe{"struct Probe", "struct Probe with 5 elements",
                                         kProbeMembers};

std::string summary(const Probe& probe) {
  // Writing `none` for no list and `[]` for an empty one keeps the two apart in the expected
  // texts.
  std::string parts = "none";
  if (probe.parts) {
    std::vector<std::string> each;
    for (const auto& part : *probe.parts) each.push_back(fmt::format("{}:{}", part.key, part.on));
    parts = fmt::format("[{}]", fmt::join(each, ","));
  }
  return fmt::format("title={} count={} note={} parts={} port={}", probe.title,
                     probe.count ? std::to_string(*probe.count) : "none", probe.note, parts,
                     probe.port);
}

std::string read_probe(const std::string& json_text) {
  auto read = json::read_record(kProbe, Json::parse(json_text));
  return read ? summary(*read) : read.error();
}

TEST(JsonRecordReader, ReadsTheObjectForm) {
  struct Case {
    std::string json_text;
    std::string expected;
  };
  // Json::parse keeps object members sorted by key, so the order written in a case is lost before
  // the reader sees it. In `{"title": 1, "note": 2}` note sorts ahead of title, and the failure
  // names the 2. Wrong types win over absent members: `{"count": "3"}` lacks title and note, yet
  // the failure is about count.
  const std::vector<Case> cases = {
      {R"({"title": "t", "note": "n"})", "title=t count=none note=n parts=none port=8080"},
      {R"({"title": "t", "note": null, "count": null, "parts": null})",
       "title=t count=none note= parts=none port=8080"},
      {R"({"title": "", "note": "n", "count": -4, "port": 0,
           "parts": [{"key": "a", "on": true}, ["b", false]]})",
       "title= count=-4 note=n parts=[a:true,b:false] port=0"},
      // Keys that are no member are never looked at, whatever they hold.
      {R"({"title": "t", "note": "n", "Title": 5, "extra": {"deep": [null, 1.5]}})",
       "title=t count=none note=n parts=none port=8080"},

      // Members not given: the first required one in declaration order.
      {"{}", "missing field `title`"},
      {R"({"Title": "t", "note": "n"})", "missing field `title`"},
      {R"({"title": "t"})", "missing field `note`"},
      // A given member of the wrong type is reported before any missing one...
      {R"({"count": "3"})", R"(invalid type: string "3", expected i64)"},
      // ...and of several, the one whose key comes first in byte order.
      {R"({"title": 1, "note": 2, "count": 1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"title": 1, "note": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"title": "t", "note": "n", "port": -1})", "invalid value: integer `-1`, expected u32"},
      // A nested record's failure is the record's failure, without a position.
      {R"({"title": "t", "note": "n", "parts": [["a", true], {"key": "b"}]})",
       "missing field `on`"},
      {R"({"title": "t", "note": "n", "parts": [["a", true], 3]})",
       "invalid type: integer `3`, expected struct Part"},
      {R"({"title": "t", "note": "n", "parts": {}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_probe(c.json_text), c.expected) << c.json_text;
}

TEST(JsonRecordReader, ReadsTheArrayForm) {
  struct Case {
    std::string json_text;
    std::string expected;
  };
  // Three elements leave out parts, the fourth member, so the length is refused; four are enough,
  // since only port is left and it keeps 8080. With six, the surplus is reported only after the
  // first five have been read without failure, which is why the 5 in the title's place wins over
  // the length.
  const std::vector<Case> cases = {
      {R"(["t", 2, "n", [], 9])", "title=t count=2 note=n parts=[] port=9"},
      // Only the defaulted last member may be left out; optional ones hold their place.
      {R"(["t", null, null, null])", "title=t count=none note= parts=none port=8080"},
      {R"(["t", null, null])", "invalid length 3, expected struct Probe with 5 elements"},
      {"[]", "invalid length 0, expected struct Probe with 5 elements"},
      {R"(["t", null, null, null, 1, 2])", "invalid length 6, expected fewer elements in array"},
      // Elements are read in order, and a bad one is reported before a wrong length.
      {R"([5, "x", null, null, 1, 2])", "invalid type: integer `5`, expected a string"},
      {R"(["t", "x", 5])", R"(invalid type: string "x", expected i64)"},
      {R"(["t", null, null, null, 4294967296])",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_probe(c.json_text), c.expected) << c.json_text;
}

TEST(JsonRecordReader, RefusesValuesThatAreNeitherObjectNorArray) {
  EXPECT_EQ(read_probe("null"), "invalid type: null, expected struct Probe");
  EXPECT_EQ(read_probe(R"("t")"), R"(invalid type: string "t", expected struct Probe)");
  EXPECT_EQ(read_probe("7"), "invalid type: integer `7`, expected struct Probe");
}

TEST(JsonRecordReader, ListsOfRecordsTakeEitherFormPerElement) {
  // Each element picks its own form: the array fills key and on by position, the object by name,
  // so its reversed keys make no difference.
  auto parts =
      json::read_records(kPart, Json::parse(R"([["a", true], {"on": false, "key": "b"}])"));
  ASSERT_TRUE(parts.has_value()) << parts.error();
  // The size is asserted, not just expected, because the indexing below would run out of range in
  // a shorter list.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].key, "a");
  EXPECT_TRUE((*parts)[0].on);
  EXPECT_EQ((*parts)[1].key, "b");
  EXPECT_FALSE((*parts)[1].on);

  auto none = json::read_records(kPart, Json::parse("[]"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A streaming parse feeds members in document order, where a key can come twice.
TEST(JsonObjectReader, FedInDocumentOrder) {
  struct Pair {
    std::string key;
    std::string json_text;
  };
  struct Case {
    // The pairs are kept in a list because a Json object would sort the keys and hold each only
    // once, hiding both things this test checks.
    std::vector<Pair> pairs;
    std::string expected;
  };
  // A second `title` is refused although its value is a proper string. A key that is no member may
  // repeat freely, so the two `x` pairs do not count as duplicates.
  const std::vector<Case> cases = {
      {{{"title", R"("a")"}, {"note", R"("n")"}, {"title", R"("b")"}}, "duplicate field `title`"},
      // A member given as null is given: a second one is still a duplicate.
      {{{"count", "null"}, {"count", "1"}}, "duplicate field `count`"},
      // Document order, not byte order, decides which failure comes first.
      {{{"title", "1"}, {"count", "1.5"}}, "invalid type: integer `1`, expected a string"},
      {{{"x", "1"}, {"x", "2"}, {"title", R"("t")"}, {"note", R"("n")"}},
       "title=t count=none note=n parts=none port=8080"},
      {{{"note", R"("n")"}}, "missing field `title`"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh reader, since it remembers which members it has been given.
    json::ObjectReader<Probe> reader(kProbe);
    std::string result;
    for (const auto& pair : c.pairs) {
      if (auto taken = reader.take(pair.key, Json::parse(pair.json_text)); !taken) {
        result = taken.error();
        break;
      }
    }
    if (result.empty()) {
      // Missing required members come to light only here: a lone `note` is taken without
      // complaint, and then the finish fails on title. The reader is finished as an rvalue and not
      // used again afterwards.
      auto read = std::move(reader).finish();
      result = read ? summary(*read) : read.error();
    }
    EXPECT_EQ(result, c.expected) << c.pairs.front().key;
  }
}

TEST(JsonObjectReader, TellsWhichKeysItReads) {
  json::ObjectReader<Probe> reader(kProbe);
  // Keys are matched exactly, case included, and a defaulted member such as port counts just like
  // a required one.
  EXPECT_TRUE(reader.reads("title"));
  EXPECT_TRUE(reader.reads("port"));
  EXPECT_FALSE(reader.reads("Title"));
  EXPECT_FALSE(reader.reads(""));
}

}  // namespace
}  // namespace dovex::testing
