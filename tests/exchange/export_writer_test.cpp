/*
 * Checks the exact text written for export files and bundles, and that it can be read again.
 * golden_file builds a record full of awkward values, and kGoldenText is what
 * serialize_export_file has to make of it, down to the indentation. The same text then goes
 * through parse_export_file and parse_export_file_text, so writer and readers are held to one
 * format. The last test drives PrettyWriter directly to pin how numbers are written.
 */
#include "exchange/export_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "exchange/export_parse.hpp"

namespace dovex::exchange {
namespace {

ExportFile golden_file() {
  ExportFile file;
  file.format = "dovex-script";
  // The texts mix characters that need escaping with ones that stay as they are. Quotes, the
  // backslash, line breaks, the tab and 0x01 are escaped; the slash, the Japanese text and 0x7f
  // are written unchanged.
  file.script = {.origin_id = "o-1",
                 .name = "集計 \"月次\"\n2行目\x01",
                 .description = "a\\b/c\t\x7f",
                 .code = "print(1)\r\n",
                 .group_name = std::nullopt,
                 .script_type = "standard",
                 .browser_channel = "chrome",
                 .browser_keep_open = false};
  // An empty options list has to come out as [], not null. The whole bound 5 has to keep a
  // fraction as 5.0, and NaN, which JSON cannot express, becomes null.
  db::FieldDefinition number;
  number.name = "n";
  number.label = "数";
  number.field_type = "number";
  number.options = std::vector<std::string>{};
  number.sort_order = -3;
  number.min_val = 5;
  number.max_val = std::numeric_limits<double>::quiet_NaN();
  number.default_value = "0.25";
  db::FieldDefinition choice;
  choice.name = "c";
  choice.field_type = "select";
  choice.required = true;
  choice.options = std::vector<std::string>{"x", "y"};
  choice.sort_order = 1;
  choice.timing = "preset";
  choice.min_val = 0.5;
  file.fields = {number, choice};
  return file;
}

// The literal is cut in two around 0x7f because a raw string knows no escapes, and the byte itself
// would be invisible in the source. Members without a value are written as null and not left out.
constexpr std::string_view kGoldenText = R"({
  "format": "dovex-script",
  "version": 1,
  "script": {
    "origin_id": "o-1",
    "name": "集計 \"月次\"\n2行目\u0001",
    "description": "a\\b/c\t)"
                                         "\x7f"
                                         R"(",
    "code": "print(1)\r\n",
    "group_name": null,
    "script_type": "standard",
    "browser_channel": "chrome",
    "browser_keep_open": false
  },
  "fields": [
    {
      "name": "n",
      "label": "数",
      "field_type": "number",
      "required": false,
      "options": [],
      "sort_order": -3,
      "timing": "runtime",
      "multiple": false,
      "extensions": null,
      "min_val": 5.0,
      "max_val": null,
      "integer_only": false,
      "pattern": null,
      "default_value": "0.25",
      "allow_empty": false
    },
    {
      "name": "c",
      "label": "",
      "field_type": "select",
      "required": true,
      "options": [
        "x",
        "y"
      ],
      "sort_order": 1,
      "timing": "preset",
      "multiple": false,
      "extensions": null,
      "min_val": 0.5,
      "max_val": null,
      "integer_only": false,
      "pattern": null,
      "default_value": null,
      "allow_empty": false
    }
  ]
})";

TEST(ExportWriterTest, SingleFileIsWrittenByteForByte) {
  EXPECT_EQ(serialize_export_file(golden_file()), kGoldenText);
}

TEST(ExportWriterTest, WrittenFilesReadBackOnBothPaths) {
  ExportFile file = golden_file();
  const std::string text = serialize_export_file(file);
  auto parsed = parse_export_file(text, std::nullopt);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto by_text = parse_export_file_text(text);
  ASSERT_TRUE(by_text.has_value()) << by_text.error();
  // NaN was written as null, which reads back as no bound.
  file.fields[0].max_val.reset();
  EXPECT_EQ(std::get<ExportFile>(*parsed), file);
  EXPECT_EQ(*by_text, file);
}

TEST(ExportWriterTest, BundleWithoutFieldsKeepsEmptyListsOnOneLine) {
  ExportBundleFile bundle{.format = "dovex-script-bundle", .version = 1, .category = "業務"};
  // Only two script members are set, which shows the two forms of an unset one: empty text for the
  // description and the code, null for the optional members.
  bundle.entries.push_back({.script = {.origin_id = "o", .name = "a"}, .fields = {}});
  EXPECT_EQ(serialize_export_bundle(bundle), R"({
  "format": "dovex-script-bundle",
  "version": 1,
  "category": "業務",
  "entries": [
    {
      "script": {
        "origin_id": "o",
        "name": "a",
        "description": "",
        "code": "",
        "group_name": null,
        "script_type": null,
        "browser_channel": null,
        "browser_keep_open": null
      },
      "fields": []
    }
  ]
})");
  // With no entries the outer list shrinks to [] as well, while lists with elements put each one
  // on its own line.
  bundle.entries.clear();
  EXPECT_EQ(serialize_export_bundle(bundle), R"({
  "format": "dovex-script-bundle",
  "version": 1,
  "category": "業務",
  "entries": []
})");
}

TEST(ExportWriterTest, NumbersKeepAFractionAndNonFiniteOnesBecomeNull) {
  struct Case {
    std::optional<double> value;
    std::string text;
  };
  // A whole number gets ".0" so that it still reads as floating point, but 1e20 needs none because
  // its exponent already shows that. Infinity is written as null, the same as no value, so the
  // difference is lost on reading back.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {5.0, "5.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "1e20"},
      {std::nullopt, "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // Each case needs its own writer: take is called on an rvalue and hands over the text, so the
    // writer is not used again.
    PrettyWriter writer;
    writer.floating(c.value);
    EXPECT_EQ(std::move(writer).take(), c.text);
  }
}

}  // namespace
}  // namespace dovex::exchange
