/*
 * Checks how the text of an export file is turned into a single script or a bundle, or into the
 * message of the first step that fails. The helpers build encrypted files in memory: sealed makes
 * the payload, encrypted_file puts it in its JSON wrapper, and parse runs parse_export_file with
 * the same round count. One test walks the failures in step order and one reads each kind of file.
 * The last compares the result for a plain bundle with that of read_export_bundle_file_seq on the
 * parsed value, so the two ways of reading cannot drift apart.
 */
#include "exchange/export_parse.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "json/json_text.hpp"

namespace dovex::exchange {
namespace {

// One round keeps the tests fast; the payload's layout is the same.
constexpr std::uint32_t kRounds = 1;

// The salt and nonce are fixed, so the same text and password give the same payload on each run.
// The check is an EXPECT because a fatal gtest assertion needs a function returning void; after a
// failure the empty text is returned and the calling test goes on to fail as well.
std::string sealed(std::string_view plain, std::string_view password) {
  auto payload = seal_export_payload(plain, password, PayloadSalt{1}, PayloadNonce{2}, kRounds);
  EXPECT_TRUE(payload.has_value());
  return payload.value_or("");
}

// Both arguments go into the JSON unescaped, so they must not contain quotes or backslashes;
// Base64 text has neither. The doubled braces are fmt's way to write a single one.
std::string encrypted_file(std::string_view format, std::string_view payload) {
  return fmt::format(R"({{"format": "{}", "version": 1, "payload": "{}"}})", format, payload);
}

// No password and an empty password are different inputs: without one an encrypted file answers
// "encrypted", while "" is tried as a password. The round count has to match the one in sealed, or
// the derived key differs and decryption fails.
Result<ParsedExportFile> parse(std::string_view text, std::optional<std::string> password = {}) {
  return parse_export_file(std::string(text), password, kRounds);
}

// Each step's failure, in the order the steps run: a file that would fail
// several steps reports the first.
TEST(ParseExportFileTest, FailuresInStepOrder) {
  // The byte 0xff occurs in no valid UTF-8 text. Sealing accepts it, so the failure appears only
  // after a successful decryption and before the inner JSON is read.
  const std::string bad_utf8 = sealed("\xff{}", "pw");
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> password;
    std::string error;
  };
  // The prefix tells which step failed: "Invalid file format" for the outer text, "Invalid
  // decrypted data" or "Invalid decrypted bundle" for the inner one. The payload "!!" appears
  // twice to fix an order: without a password the answer is "encrypted", and only with one is the
  // Base64 looked at. A missing payload member is reported before either. In the last case the
  // second key's closing quote is the 24th character of the inner text, which gives column 24.
  const std::vector<Case> cases = {
      {"empty text", "", {}, "Invalid file format: EOF while parsing a value at line 1 column 0"},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"format\": \"dovex-script\"}",
       {},
       "Invalid file format: expected value at line 1 column 1"},
      {"text after the value",
       R"({"format": "dovex-script"} {})",
       {},
       "Invalid file format: trailing characters at line 1 column 28"},
      {"array", R"(["dovex-script"])", {}, "Invalid file format"},
      {"number", "5", {}, "Invalid file format"},
      {"string", R"("dovex-script")", {}, "Invalid file format"},
      {"no format", R"({"version": 1})", {}, "Invalid file format"},
      {"numeric format", R"({"format": 1})", {}, "Invalid file format"},
      {"other case", R"({"format": "Dovex-script"})", {}, "Invalid file format"},
      {"trailing space", R"({"format": "dovex-script "})", {}, "Invalid file format"},
      {"bad single",
       R"({"format": "dovex-script", "version": -1})",
       {},
       "Invalid file format: invalid value: integer `-1`, expected u32"},
      {"bad bundle",
       R"({"format": "dovex-script-bundle", "entries": 3})",
       {},
       "Invalid bundle file: invalid type: integer `3`, expected a sequence"},
      {"wrapper without payload", R"({"format": "dovex-script-encrypted", "version": 1})", "pw",
       "Invalid encrypted file: missing field `payload`"},
      {"no password, payload not even Base64",
       encrypted_file(kEncryptedSingleFormat, "!!"),
       {},
       "encrypted"},
      {"payload not Base64", encrypted_file(kEncryptedSingleFormat, "!!"), "pw",
       "Base64 decode failed: Invalid symbol 33, offset 0."},
      {"empty password", encrypted_file(kEncryptedSingleFormat, sealed("{}", "pw")), "",
       "Decryption failed: wrong password or corrupted data"},
      {"not UTF-8 inside", encrypted_file(kEncryptedSingleFormat, bad_utf8), "pw",
       "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 0"},
      {"empty inside", encrypted_file(kEncryptedSingleFormat, sealed("", "pw")), "pw",
       "Invalid decrypted data: EOF while parsing a value at line 1 column 0"},
      {"empty bundle inside", encrypted_file(kEncryptedBundleFormat, sealed(" ", "pw")), "pw",
       "Invalid decrypted bundle: EOF while parsing a value at line 1 column 1"},
      {"repeated key inside",
       encrypted_file(kEncryptedSingleFormat, sealed(R"({"version": 1, "version": 1})", "pw")),
       "pw", "Invalid decrypted data: duplicate field `version` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text, c.password);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

TEST(ParseExportFileTest, ReadsEachKindOfFile) {
  // A repeated key is accepted in the outer file, while the same thing inside a decrypted payload
  // is refused. The members left out take their defaults, so naming only the format is enough for
  // the expected record.
  auto single = parse(R"({"format": "dovex-script", "format": "dovex-script"})");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(std::get<ExportFile>(*single), (ExportFile{.format = "dovex-script"}));

  auto bundle = parse(R"({"format": "dovex-script-bundle", "category": "c", "version": 0})");
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  // std::get throws if the other kind was read, so this checks the kind as well as the contents.
  // Version 0 is written out because a missing version would read as 1.
  EXPECT_EQ(std::get<ExportBundleFile>(*bundle),
            (ExportBundleFile{.format = "dovex-script-bundle", .version = 0, .category = "c"}));

  // The outer format decides what the inner text is: a bundle's document in a
  // single-script wrapper reads as one script, its unknown members skipped.
  const std::string inner = R"({"format": "dovex-script-bundle", "version": 1,
                                "entries": [{"script": {"name": "x"}}]})";
  // This file is sealed and opened with the empty password, which shows that "" reaches the
  // decryption and is not taken for a missing password.
  auto as_single = parse(encrypted_file(kEncryptedSingleFormat, sealed(inner, "")), "");
  ASSERT_TRUE(as_single.has_value()) << as_single.error();
  EXPECT_EQ(std::get<ExportFile>(*as_single).format, "dovex-script-bundle");
  auto as_bundle = parse(encrypted_file(kEncryptedBundleFormat, sealed(inner, "pw")), "pw");
  ASSERT_TRUE(as_bundle.has_value()) << as_bundle.error();
  EXPECT_EQ(std::get<ExportBundleFile>(*as_bundle).entries.at(0).script.name, "x");
}

// A plain bundle is read entry by entry, never parsed whole: what it answers,
// record or failure, is what reading its parsed value answers.
TEST(ParseExportFileTest, ABundleReadEntryByEntryIsReadAsItsParsedValue) {
  const std::string good = R"({"script": {"name": "a", "code": "c"}, "fields": [{"name": "f"}]})";
  // The texts cover what reading in pieces could get wrong: entries that come before the format,
  // and a second "entries" that replaces the first. With [1] first and a good list second the
  // bundle is accepted, and in the reverse order it is refused. Two texts hold two faults each, so
  // both ways of reading also have to agree on which fault is reported.
  const std::vector<std::string> texts = {
      R"({"format": "dovex-script-bundle", "entries": [)" + good + "," + good + "]}",
      R"({"entries": [["o", "n"]], "x": {"deep": [1, 2]}, "format": "dovex-script-bundle"})",
      R"({"format": "dovex-script-bundle", "entries": [1], "entries": [)" + good + "]}",
      R"({"format": "dovex-script-bundle", "entries": [)" + good + R"(], "entries": [1]})",
      R"({"format": "dovex-script-bundle", "entries": null})",
      R"({"format": "dovex-script-bundle", "entries": {"script": {}}})",
      R"({"format": "dovex-script-bundle", "entries": [)" + good + R"(, {"script": 5}]})",
      R"({"format": "dovex-script-bundle", "version": -1, "entries": [{"fields": 2}]})",
      R"({"format": "dovex-script-bundle", "entries": [{"fields": 2}], "category": 7})",
      R"({"format": "dovex-script-bundle", "entries": [{"script": [1, 2, 3, 4, 5, 6, 7, 8, 9]}]})",
  };
  for (const auto& text : texts) {
    // The expected answer is computed here, not written out, so a new text needs no expected
    // message. Each text must be valid JSON, because a syntax error leaves no value to compare
    // with.
    auto value = json::parse_json_text(text);
    ASSERT_TRUE(value.has_value()) << text;
    auto whole = read_export_bundle_file_seq(*value);
    auto parsed = parse(text);
    if (whole) {
      ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
      EXPECT_EQ(std::get<ExportBundleFile>(*parsed), *whole) << text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error(), "Invalid bundle file: " + whole.error()) << text;
    }
  }
}

}  // namespace
}  // namespace dovex::exchange
