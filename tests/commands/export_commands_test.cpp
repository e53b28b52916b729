// The export commands and their warnings, through the command table, writing
// real files.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/exchange_fixture.hpp"
#include "execution/run_engine_fixture.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ExportCommandsTest : public ExchangeTest {};

TEST_F(ExportCommandsTest, AllEightRunOnAWorker) {
  for (const char* name :
       {"export_script", "export_script_encrypted", "export_category", "export_category_encrypted",
        "check_export_warnings", "check_import", "import_script", "import_bundle"}) {
    // The assertion ends the test on a missing name, before the null entry could be dereferenced.
    const auto* entry = dispatcher_.table().find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->asynchronous) << name;
  }
}

TEST_F(ExportCommandsTest, ExportScriptWritesTheScriptAndTheDefaultsAsked) {
  const std::string id = add_script("Report", "print('集計')\n");
  // The order here is the order of the expected defaults below, which are compared by index. The
  // field "empty" has no default, so it is null in both cases.
  save_fields(id, json::array({field("plain", "text", "v"), field("user", "username", "me"),
                               field("secret", "password", "pw"), field("other", "date", "kept"),
                               field("empty", "text"), field("folder", "directory", "/data/in")}));
  // Set by raw SQL because the definitions built by field() carry no last_value; the distinctive
  // text can then be searched for in the whole file.
  raw().exec("UPDATE input_fields SET last_value = 'never travels'");

  struct Case {
    bool include_defaults;
    std::vector<json> defaults;
  };
  // Even when defaults are asked for, those of the username and password fields stay null; the
  // text, date and directory ones are written.
  const std::vector<Case> cases = {
      {false, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
      {true, {"v", nullptr, nullptr, "kept", nullptr, "/data/in"}},
  };
  for (const auto& c : cases) {
    const auto file = path(c.include_defaults ? "with.dovex" : "without.dovex");
    EXPECT_EQ(ok("export_script",
                 {{"id", id}, {"path", file.string()}, {"includeDefaults", c.include_defaults}}),
              nullptr);
    const std::string text = contents(file);
    // Pins the layout as well as the content: two-space indentation, the fields array last, and no
    // newline after the closing brace.
    EXPECT_TRUE(text.ends_with("\n  ]\n}")) << text;
    EXPECT_EQ(text.find("never travels"), std::string::npos);
    const json written = json::parse(text);
    EXPECT_EQ(written["format"], "dovex-script");
    EXPECT_EQ(written["version"], 1);
    const json& script = written["script"];
    // The query needs no WHERE, since this test stores a single script.
    EXPECT_EQ(script["origin_id"], *raw().scalar("SELECT origin_id FROM scripts"));
    // The file carries the origin id, which is distinct from the id the commands take.
    EXPECT_NE(script["origin_id"], id);
    EXPECT_EQ(script["name"], "Report");
    EXPECT_EQ(script["group_name"], nullptr);
    EXPECT_EQ(script["script_type"], "standard");
    EXPECT_EQ(script["browser_keep_open"], false);
    // Sizes must match before the loop indexes both lists.
    ASSERT_EQ(written["fields"].size(), c.defaults.size());
    for (std::size_t i = 0; i < c.defaults.size(); ++i) {
      EXPECT_EQ(written["fields"][i]["default_value"], c.defaults[i]) << i;
      EXPECT_FALSE(written["fields"][i].contains("last_value"));
    }
  }
}

TEST_F(ExportCommandsTest, ExportCategoryWritesEveryScriptOfExactlyThatCategory) {
  // Near misses surround the two "Tools" scripts: no category at all, an empty one, and the same
  // word in lower case.
  add_script("old", "print(1)", "Tools");
  add_script("none");
  add_script("empty", "print(2)", "");
  add_script("other", "print(3)", "tools");
  add_script("new", "print(4)", "Tools");
  // Entries are expected with the latest update first. Backdating one script fixes that order,
  // which otherwise would hang on timestamps taken moments apart.
  raw().exec("UPDATE scripts SET updated_at = '2020-01-01T00:00:00+00:00' WHERE name = 'old'");

  const auto file = path("tools.dovex");
  EXPECT_EQ(ok("export_category",
               {{"category", "Tools"}, {"path", file.string()}, {"includeDefaults", true}}),
            2);
  const json bundle = json::parse(contents(file));
  EXPECT_EQ(bundle["format"], "dovex-script-bundle");
  EXPECT_EQ(bundle["category"], "Tools");
  ASSERT_EQ(bundle["entries"].size(), 2u);
  EXPECT_EQ(bundle["entries"][0]["script"]["name"], "new");
  EXPECT_EQ(bundle["entries"][1]["script"]["name"], "old");
  // A script without fields is written with an empty array, not null.
  EXPECT_EQ(bundle["entries"][1]["fields"], json::array());

  // The empty category matches the script stored with "" but not the one stored without a
  // category, hence 1 and not 2. The export goes to the same path, so it also replaces the earlier
  // file.
  EXPECT_EQ(ok("export_category",
               {{"category", ""}, {"path", file.string()}, {"includeDefaults", false}}),
            1);
  EXPECT_EQ(json::parse(contents(file))["entries"][0]["script"]["name"], "empty");
}

TEST_F(ExportCommandsTest, FailuresWriteNoFile) {
  const std::string id = add_script("S");
  const auto file = path("out.dovex");
  EXPECT_EQ(
      error("export_script", {{"id", "nope"}, {"path", file.string()}, {"includeDefaults", true}}),
      "Script not found");
  EXPECT_EQ(error("export_category",
                  {{"category", "Nothing"}, {"path", file.string()}, {"includeDefaults", true}}),
            "No scripts in category");
  EXPECT_EQ(
      error(
          "export_script_encrypted",
          {{"id", "nope"}, {"path", file.string()}, {"includeDefaults", true}, {"password", "pw"}}),
      "Script not found");
  // Checked before the next cases, while the three failed exports above have all aimed at this one
  // path.
  EXPECT_FALSE(fs::exists(file));
  // A missing parent directory is reported, not created.
  EXPECT_EQ(
      error("export_script",
            {{"id", id}, {"path", path("missing/out.dovex").string()}, {"includeDefaults", true}}),
      "No such file or directory (os error 2)");
  // An existing directory at the target path makes the export fail instead of being replaced.
  fs::create_directory(path("taken"));
  fs::create_directory(path("taken/inside"));
  EXPECT_EQ(error("export_script",
                  {{"id", id}, {"path", path("taken").string()}, {"includeDefaults", true}}),
            "Is a directory (os error 21)");
  // Looks for leftovers directly in the test directory, where the "taken" target itself lies;
  // subdirectories are not searched.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// A write that fails part-way (here: the disk fills up) leaves the earlier
// file as it was and no temporary beside it.
TEST_F(ExportCommandsTest, AFailedWriteLeavesTheEarlierFileWhole) {
  constexpr std::size_t kPage = 4096;
  // Eight pages hold either export alone but not both. The first has 3 pages of code plus some
  // JSON, so it takes 4; the second has 6 plus JSON, so it takes 7. Writing the second while the
  // first still exists would need 11, and that is what runs out of space.
  ScopedTmpfs disk(dir_ / "disk", 8 * kPage);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const std::string id = add_script("Big", std::string(3 * kPage, 'x'));
  const auto file = dir_ / "disk" / "big.dovex";
  ok("export_script", {{"id", id}, {"path", file.string()}, {"includeDefaults", true}});
  const std::string earlier = contents(file);
  // A mode set by hand, so that the last check can tell kept permissions from freshly made ones.
  chmod(file.c_str(), 0640);

  ok("update_script", {{"req",
                        {{"id", id},
                         {"name", "Bigger"},
                         {"description", ""},
                         {"code", std::string(6 * kPage, 'y')}}}});
  EXPECT_EQ(
      error("export_script", {{"id", id}, {"path", file.string()}, {"includeDefaults", true}}),
      "No space left on device (os error 28)");
  EXPECT_EQ(contents(file), earlier);
  // The only entry left on the disk is the earlier file, so the partly written data is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "disk"), fs::directory_iterator()), 1);

  // Once it fits, the new file replaces the old one and keeps its permissions.
  ok("update_script",
     {{"req", {{"id", id}, {"name", "Small"}, {"description", ""}, {"code", "x"}}}});
  ok("export_script", {{"id", id}, {"path", file.string()}, {"includeDefaults", true}});
  EXPECT_EQ(json::parse(contents(file))["script"]["name"], "Small");
  // The same 0640 as set above, now on the replaced file.
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The two flags are independent: one comes from the code, the other from the field defaults.
TEST_F(ExportCommandsTest, WarningsLookAtTheCodeAndEveryDefault) {
  struct Case {
    std::string code;
    std::string field_type;
    std::optional<std::string> default_value;
    json expected;
  };
  // A UNC path and an http URL in the code raise inCode, while the default "plain" raises nothing.
  // The last two cases hold near misses in the code: "1.2.3" has only three parts, and
  // "1234.1.1.1" starts with four digits. Their defaults raise inFields although they belong to
  // password and username fields, whose defaults an export leaves out.
  const std::vector<Case> cases = {
      {R"(open(r"\\srv\share\a.csv"))",
       "text",
       std::nullopt,
       {{"inCode", true}, {"inFields", false}}},
      {"requests.get('http://example/x')",
       "text",
       "plain",
       {{"inCode", true}, {"inFields", false}}},
      {"print('v1.2.3')", "password", "10.0.0.1", {{"inCode", false}, {"inFields", true}}},
      {"print(1234.1.1.1)", "username", "//nas/share/", {{"inCode", false}, {"inFields", true}}},
  };
  for (const auto& c : cases) {
    const std::string id = add_script("W", c.code);
    save_fields(id, json::array({field("f", c.field_type, c.default_value)}));
    EXPECT_EQ(ok("check_export_warnings", {{"id", id}}), c.expected) << c.code;
  }
  EXPECT_EQ(error("check_export_warnings", {{"id", "nope"}}), "Script not found");
}

// A default stored under another machine's key reads as absent: it is neither
// exported nor warned about.
TEST_F(ExportCommandsTest, AnUndecryptableDefaultIsAbsent) {
  const std::string id = add_script("U");
  // An ordinary default is saved first so that the row exists for the raw update to overwrite.
  save_fields(id, json::array({field("f", "text", "x")}));
  // Valid Base64 of 29 bytes that no key opens; the text holds an address.
  raw().exec(
      "UPDATE input_fields SET default_value = "
      "'ENC:MTAuMC4wLjEgMTAuMC4wLjEgMTAuMC4wLjEgMTA='");
  EXPECT_EQ(ok("check_export_warnings", {{"id", id}}),
            json({{"inCode", false}, {"inFields", false}}));
  const auto file = path("u.dovex");
  // The unreadable default does not make the export fail; the field is still written, with null in
  // its place, even though defaults were asked for.
  ok("export_script", {{"id", id}, {"path", file.string()}, {"includeDefaults", true}});
  EXPECT_EQ(json::parse(contents(file))["fields"][0]["default_value"], nullptr);
}

}  // namespace
}  // namespace dovex::testing
