// The export records read on both paths: from a parsed value (the outer file)
// and straight from text (a decrypted payload). The same rules hold on both;
// only the text path refuses a repeated key and adds positions.

#include "exchange/export_records.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/json_text.hpp"

namespace dovex::exchange {
namespace {

using ::testing::StartsWith;

// A record read on the value path.
template <class Record>
Result<Record> by_value(std::string_view text, Result<Record> (*read)(const nlohmann::json&)) {
  auto value = json::parse_json_text(text);
  // The prefix keeps a syntax failure apart from a record failure, so a mistyped test text cannot
  // match an expected message by accident.
  if (!value) return fail("unparsed: " + value.error());
  return read(*value);
}

// The text path reads whole files only: a nested record is read from inside
// one, which changes nothing of its rules.
Result<ExportFile> file_by_text(std::string_view text) {
  return parse_export_file_text(text);
}

Result<db::FieldDefinition> field_by_text(std::string_view text) {
  // The wrapper puts 12 characters before the record, so columns in a failure count from the start
  // of the file and not of the record. Callers should compare only the message in front of the
  // position.
  auto file = parse_export_file_text(fmt::format(R"({{"fields": [{}]}})", text));
  if (!file) return fail(file.error());
  return file->fields.at(0);
}

Result<ExportScriptData> script_by_text(std::string_view text) {
  // The same detour as for a field, with 11 characters in front of the record.
  auto file = parse_export_file_text(fmt::format(R"({{"script": {}}})", text));
  if (!file) return fail(file.error());
  return file->script;
}

Result<db::FieldDefinition> field_by_value(std::string_view text) {
  // Record is deduced from the reader's return type, so the reader passed here also decides what
  // by_value returns.
  return by_value(text, read_export_field_seq);
}
Result<ExportScriptData> script_by_value(std::string_view text) {
  return by_value(text, read_export_script_data_seq);
}
Result<ExportFile> file_by_value(std::string_view text) {
  return by_value(text, read_export_file_seq);
}

// Both paths agree: the same record, or the same failure (with a position on
// the text path).
template <class Record>
void expect_both(std::string_view json, const Result<Record>& value_path,
                 const Result<Record>& text_path, const Result<Record>& expected) {
  // Names the JSON in each failure message; without it a failure would show only a line of this
  // helper and not the case that caused it.
  SCOPED_TRACE(std::string(json));
  if (expected) {
    // A fatal assertion leaves only this helper, so the caller's loop still runs the remaining
    // cases.
    ASSERT_TRUE(value_path.has_value()) << value_path.error();
    ASSERT_TRUE(text_path.has_value()) << text_path.error();
    EXPECT_EQ(*value_path, *expected);
    EXPECT_EQ(*text_path, *expected);
  } else {
    ASSERT_FALSE(value_path.has_value());
    ASSERT_FALSE(text_path.has_value());
    EXPECT_EQ(value_path.error(), expected.error());
    // The exact column is left open because the wrapped records are shifted. The line is not: JSON
    // passed here must fail on its first line.
    EXPECT_THAT(text_path.error(), StartsWith(expected.error() + " at line 1 column "));
  }
}

db::FieldDefinition field(std::string name, std::string label = "") {
  db::FieldDefinition f;
  f.name = std::move(name);
  f.label = std::move(label);
  return f;
}

TEST(ExportRecordsTest, FieldRecordsOnBothPaths) {
  // Starts from the record that {"name": "a", "label": "b"} gives and applies one change, so each
  // expected value shows only what its case adds.
  auto with = [](auto change) {
    db::FieldDefinition f = field("a", "b");
    change(f);
    return f;
  };
  struct Case {
    std::string json;
    Result<db::FieldDefinition> expected;
  };
  // A record may be an object or an array in member order, and a short array leaves the remaining
  // members missing. Missing and null differ for the type and the timing, but not for required or
  // options. An empty options list is also kept apart from null: [] gives a list with no elements,
  // null gives no list. Unknown members such as "author" are skipped, whatever they hold.
  const std::vector<Case> cases = {
      {"{}", db::FieldDefinition{}},
      {R"({"name": "a", "label": "b"})", field("a", "b")},
      // Missing type and timing take "text" and "runtime"; null ones the empty text.
      {R"(["a", "b"])", field("a", "b")},
      {R"(["a", "b", null, null, null, null, null])",
       with([](db::FieldDefinition& f) { f.field_type = f.timing = ""; })},
      {R"({"name": "a", "label": "b", "field_type": null, "timing": null})",
       with([](db::FieldDefinition& f) { f.field_type = f.timing = ""; })},
      {R"(["path", "Path", "file"])",
       [] {
         db::FieldDefinition f = field("path", "Path");
         f.field_type = "file";
         return f;
       }()},
      {R"({"name": "a", "label": "b", "options": []})",
       with([](db::FieldDefinition& f) { f.options.emplace(); })},
      {R"({"name": "a", "label": "b", "options": null})", field("a", "b")},
      {R"({"name": "a", "label": "b", "options": ["x", null]})",
       fail("invalid type: null, expected a string")},
      {R"({"name": "a", "label": "b", "options": ["x", 1]})",
       fail("invalid type: integer `1`, expected a string")},
      {R"({"name": "a", "label": "b", "min_val": 3, "max_val": -0.5})",
       with([](db::FieldDefinition& f) {
         // A bound may be written as an integer, and 3 is read as 3.0. The reverse does not hold:
         // sort_order refuses 1.0 by its type, although its value is whole.
         f.min_val = 3.0;
         f.max_val = -0.5;
       })},
      {R"({"min_val": "3"})", fail("invalid type: string \"3\", expected f64")},
      {R"({"name": "a", "label": "b", "sort_order": -2147483648})",
       with([](db::FieldDefinition& f) {
         // The lowest 32-bit value is accepted, while 2147483648 is one above the highest and is
         // refused as a value, not as a type.
         f.sort_order = std::numeric_limits<std::int32_t>::min();
       })},
      {R"({"sort_order": 2147483648})", fail("invalid value: integer `2147483648`, expected i32")},
      {R"({"sort_order": 1.0})", fail("invalid type: floating point `1.0`, expected i32")},
      {R"({"required": 1})", fail("invalid type: integer `1`, expected a boolean")},
      {R"({"name": "a", "label": "b", "required": null, "multiple": true})",
       with([](db::FieldDefinition& f) { f.multiple = true; })},
      {R"({"name": "a", "label": "b", "author": {"a": [1, 2]}})", field("a", "b")},
      {"5", fail("invalid type: integer `5`, expected struct ExportFieldData")},
      {"null", fail("invalid type: null, expected struct ExportFieldData")},
  };
  for (const auto& c : cases) {
    expect_both(c.json, field_by_value(c.json), field_by_text(c.json), c.expected);
  }
}

TEST(ExportRecordsTest, ScriptAndFileRecordsOnBothPaths) {
  ExportScriptData named;
  named.name = "n";
  // The members are filled in declaration order, the same order in which the array form below
  // lists its eight elements.
  ExportScriptData full{"o", "n", "d", "c", "g", "browser", "msedge", true};
  struct ScriptCase {
    std::string json;
    Result<ExportScriptData> expected;
  };
  // The null description in the three-element array reads as empty text, so it equals a record
  // with only a name. A null group name or browser flag likewise equals a missing one.
  const std::vector<ScriptCase> scripts = {
      {"{}", ExportScriptData{}},
      {R"({"name": "n", "group_name": null, "browser_keep_open": null})", named},
      {R"(["o", "n", "d", "c", "g", "browser", "msedge", true])", full},
      {R"(["", "n", null])", named},
      {R"({"group_name": 5})", fail("invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : scripts) {
    expect_both(c.json, script_by_value(c.json), script_by_text(c.json), c.expected);
  }

  // The version is passed in each time because a missing one reads as 1 and a null one as 0.
  auto file_with = [](std::uint32_t version, std::vector<db::FieldDefinition> fields = {}) {
    ExportFile file;
    file.version = version;
    file.fields = std::move(fields);
    return file;
  };
  struct FileCase {
    std::string json;
    Result<ExportFile> expected;
  };
  // 4294967295 is the highest unsigned 32-bit value and the next number is refused. Null is
  // tolerated for the format and the version, but not where a script record or the list of fields
  // belongs: those may be missing, yet if present they need the right type.
  const std::vector<FileCase> files = {
      {"{}", file_with(1)},
      {"[]", file_with(1)},
      {R"(["", null])", file_with(0)},
      {R"({"version": null})", file_with(0)},
      {R"({"version": 4294967295})", file_with(4294967295u)},
      {R"({"version": 4294967296})", fail("invalid value: integer `4294967296`, expected u32")},
      {R"({"version": -1})", fail("invalid value: integer `-1`, expected u32")},
      {R"({"version": 1.0})", fail("invalid type: floating point `1.0`, expected u32")},
      {R"(["", 1, null])", fail("invalid type: null, expected struct ExportScriptData")},
      {R"({"script": null})", fail("invalid type: null, expected struct ExportScriptData")},
      {R"(["", 1, {}, null])", fail("invalid type: null, expected a sequence")},
      {R"({"fields": {}})", fail("invalid type: map, expected a sequence")},
      // Each element of a list in its own form.
      {R"({"fields": [{"name": "a"}, ["b"]]})", file_with(1, {field("a"), field("b")})},
  };
  for (const auto& c : files) {
    expect_both(c.json, file_by_value(c.json), file_by_text(c.json), c.expected);
  }
}

TEST(ExportRecordsTest, BundleRecordsOnBothPaths) {
  // The entries show three forms: an object with only a script, an array holding a script and a
  // list of fields, and an empty array.
  const std::string json =
      R"({"format": "dovex-script-bundle", "category": null,
          "entries": [{"script": {"name": "a"}}, [["o", "b"], [["x"]]], []]})";
  auto value = by_value(json, read_export_bundle_file_seq);
  auto text = parse_export_bundle_text(json);
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*value, *text);
  EXPECT_EQ(value->version, 1u);
  EXPECT_FALSE(value->category.has_value());
  ASSERT_EQ(value->entries.size(), 3u);
  EXPECT_EQ(value->entries[0].script.name, "a");
  EXPECT_EQ(value->entries[1].script.origin_id, "o");
  // In [["o", "b"], [["x"]]] the first element is the script and the second the list of fields.
  // Its only element, ["x"], is a field in array form with just a name.
  EXPECT_EQ(value->entries[1].fields, std::vector{field("x")});
  // An empty array reads as an entry whose members all have their defaults, as {} would.
  EXPECT_EQ(value->entries[2], ExportBundleEntry{});

  // Missing entries give an empty list, while null entries are refused by the next check.
  EXPECT_EQ(by_value("{}", read_export_bundle_file_seq), ExportBundleFile{});
  EXPECT_EQ(by_value(R"({"entries": null})", read_export_bundle_file_seq),
            Result<ExportBundleFile>(fail("invalid type: null, expected a sequence")));
  EXPECT_EQ(
      by_value(R"({"entries": [null]})", read_export_bundle_file_seq),
      Result<ExportBundleFile>(fail("invalid type: null, expected struct ExportBundleEntry")));
}

// Only the value path meets the encrypted wrapper: strict, every member required.
TEST(ExportRecordsTest, EncryptedWrapperIsStrict) {
  struct Case {
    std::string json;
    Result<EncryptedExportFile> expected;
  };
  // Nothing is filled in here: null is refused for the version and the payload, and an array needs
  // exactly three elements. With both format and payload missing, the format is the one reported.
  // Too few elements and too many give different messages, the first naming the expected count.
  const std::vector<Case> cases = {
      {R"({"format": "f", "version": 1, "payload": "p"})", EncryptedExportFile{"f", 1, "p"}},
      {R"(["f", 1, "p"])", EncryptedExportFile{"f", 1, "p"}},
      {R"({"format": "f", "version": 1})", fail("missing field `payload`")},
      {R"({"version": 1})", fail("missing field `format`")},
      {R"({"format": "f", "version": null, "payload": "p"})",
       fail("invalid type: null, expected u32")},
      {R"({"format": "f", "version": 1, "payload": null})",
       fail("invalid type: null, expected a string")},
      {"[]", fail("invalid length 0, expected struct EncryptedExportFile with 3 elements")},
      {R"(["f", 1])",
       fail("invalid length 2, expected struct EncryptedExportFile with 3 elements")},
      {R"(["f", 1, "p", 4])", fail("invalid length 4, expected fewer elements in array")},
      {"true", fail("invalid type: boolean `true`, expected struct EncryptedExportFile")},
  };
  for (const auto& c : cases) {
    // Comparing whole results checks the record on success and the exact message on failure; this
    // path adds no position.
    EXPECT_EQ(by_value(c.json, read_encrypted_export_file_seq), c.expected) << c.json;
  }
}

// Where the two paths part: a repeated key, a long array, and positions.
TEST(ExportRecordsTest, TextPathRefusesWhatTheValuePathForgives) {
  // The repeated key stands on a second line to show that the line count goes up and the column
  // starts again.
  const std::string repeated = "{\"script\": {\"name\": \"a\",\n  \"name\": \"b\"}}";
  auto value = file_by_value(repeated);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->script.name, "b");
  // The column is that of the key's closing quote: two spaces and six characters of "name" make 8.
  // The failure comes as soon as the key is read, before its value.
  EXPECT_EQ(file_by_text(repeated),
            Result<ExportFile>(fail("duplicate field `name` at line 2 column 8")));

  // A file record has four members, so the last 1 is one element too many.
  const std::string five = R"(["", 1, {}, [], 1])";
  EXPECT_EQ(file_by_value(five),
            Result<ExportFile>(fail("invalid length 5, expected fewer elements in array")));
  // The text path has no array length to report. After the fourth member it expects the closing
  // bracket and stops at the extra element, the 17th character.
  EXPECT_EQ(file_by_text(five),
            Result<ExportFile>(fail("trailing characters at line 1 column 17")));
  // Nine elements of a script record.
  EXPECT_EQ(script_by_value(R"(["", "", "", "", null, null, null, null, 1])"),
            Result<ExportScriptData>(fail("invalid length 9, expected fewer elements in array")));
}

TEST(ExportRecordsTest, TextPathSyntaxFailuresCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 on the current line. An unexpected character is reported at its own
  // place, as in "{} x" with column 4, and the end of the text at its last character, or column 0
  // if there is none. A value of the wrong type is reported where it ends: null gives column 4.
  // The member "other" is unknown to the record, yet its value is still checked as JSON, so a bad
  // literal, escape or number there fails the whole file.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"null", "invalid type: null, expected struct ExportFile at line 1 column 4"},
      {R"("dovex")",
       "invalid type: string \"dovex\", expected struct ExportFile at line 1 column 7"},
      {R"({"fields": [{} {}]})", "expected `,` or `]` at line 1 column 16"},
      {R"({"fields": [{},]})", "trailing comma at line 1 column 16"},
      {R"({"fields": [{},)", "EOF while parsing a value at line 1 column 15"},
      {R"({"fields": [{})", "EOF while parsing a list at line 1 column 14"},
      {R"(["", 1, {}, [], ])", "trailing comma at line 1 column 17"},
      {R"(["", 1,])", "trailing comma at line 1 column 8"},
      {R"(["", 1 {}])", "expected `,` or `]` at line 1 column 8"},
      {R"(["")", "EOF while parsing a list at line 1 column 3"},
      {R"({"script" {}})", "expected `:` at line 1 column 11"},
      {R"({5: 1})", "key must be a string at line 1 column 2"},
      {R"({"version": 1,})", "trailing comma at line 1 column 15"},
      {R"({"version": 1 "a": 2})", "expected `,` or `}` at line 1 column 15"},
      {R"({"version": 1)", "EOF while parsing an object at line 1 column 13"},
      {R"({"other": [1, tru]})", "expected ident at line 1 column 18"},
      {R"({"other": "a)", "EOF while parsing a string at line 1 column 12"},
      {"{\"other\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {R"({"other": "\x"})", "invalid escape at line 1 column 13"},
      {R"({"other": 01})", "invalid number at line 1 column 12"},
      {R"({"other": 1e999})", "number out of range at line 1 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_by_text(c.text), Result<ExportFile>(fail(c.error))) << c.text;
  }
  // Escapes, surrogate pairs included, read as their characters.
  auto escaped = script_by_text(R"({"name": "\u00e9\ud83d\ude00\n\"\\\/"})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  EXPECT_EQ(escaped->name, "é😀\n\"\\/");
}

// 127 levels pass, the 128th is refused: in the records and in skipped members,
// on both paths, so no file can nest deep enough to exhaust the stack.
TEST(ExportRecordsTest, NestingStopsAtTheLimitOnBothPaths) {
  // Levels must be at least 1, because levels - 1 is unsigned and would wrap around at zero.
  auto nested = [](std::size_t levels) {
    // The file's object is level 1, "other"'s arrays the rest.
    return "{\"other\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(file_by_text(nested(127)).has_value());
  EXPECT_TRUE(json::parse_json_text(nested(127)).has_value());
  // Ten characters precede the first bracket, which opens level 2. Level 128 is opened by the
  // 127th bracket, at column 10 + 127 = 137.
  const std::string limit_error = "recursion limit exceeded at line 1 column 137";
  EXPECT_EQ(file_by_text(nested(128)), Result<ExportFile>(fail(limit_error)));
  EXPECT_EQ(json::parse_json_text(nested(128)), Result<nlohmann::json>(fail(limit_error)));

  // Levels counted through the records: file, fields, field, options.
  EXPECT_EQ(file_by_text(R"({"fields": [[[)" + std::string(200000, '[')),
            Result<ExportFile>(fail("recursion limit exceeded at line 1 column 138")));
  // A reader that recursed once per bracket without a limit could run out of stack on this text
  // and end the whole test program.
  EXPECT_FALSE(json::parse_json_text(std::string(1'000'000, '[')).has_value());
}

}  // namespace
}  // namespace dovex::exchange
