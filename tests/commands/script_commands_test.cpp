/*
 * Runs the script commands by name and compares the JSON they answer, or the error text they fail
 * with, against expected values. The fixture points browser lookup at a folder inside the test's
 * own directory, so the empty files a test puts there decide which browsers count as installed.
 * Tests store scripts through create_script, change them through further commands and read them
 * back from the same database. One test edits that database with SQL to plant values in a stored
 * row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_harness.hpp"
#include "platform/browser_paths.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

class ScriptCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // An empty machine: no browser unless a test installs one.
    browsers_ = std::make_unique<ScopedEnvVar>("DOVEX_BROWSER_ROOT", (dir_ / "machine").string());
  }

  void install(const std::string& path) {
    // relative_path() drops the leading slash, so "/usr/bin/chromium" lands in
    // machine/usr/bin/chromium. Joining the absolute path as it is would discard the left side and
    // write to the real system folder.
    auto file = dir_ / "machine" / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "";
  }

  json create(const std::string& name, json extra = json::object()) {
    json req = {{"name", name}, {"description", ""}, {"code", "print(1)"}};
    // Members in extra win over the defaults, and a null one stays in the request as null, which
    // lets a test send an explicit null script_type.
    req.update(extra);
    return json::parse(ok("create_script", {{"req", req}}).dump());
  }

  // Set in SetUp and held as a member, so the variable stays overridden for the whole test body.
  std::unique_ptr<ScopedEnvVar> browsers_;
};

TEST_F(ScriptCommandsTest, CreateStoresDefaultsAndTheInstalledBrowser) {
  json first = create("First");
  EXPECT_EQ(first["sort_order"], 0);
  EXPECT_EQ(first["script_type"], "standard");
  EXPECT_EQ(first["browser_channel"], "chrome");  // nothing installed: the default
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  EXPECT_NE(first["origin_id"], first["id"]);
  EXPECT_EQ(first["group_name"], nullptr);
  EXPECT_EQ(first["favorite"], false);

  install("/usr/bin/microsoft-edge-stable");  // Edge only, at its second place
  // An empty category is stored as "" and stays distinct from the null a script gets when none is
  // sent.
  json browser = create("Browser", {{"script_type", "browser"}, {"group_name", ""}});
  EXPECT_EQ(browser["script_type"], "browser");
  EXPECT_EQ(browser["browser_channel"], "msedge");
  EXPECT_EQ(browser["group_name"], "");
  EXPECT_EQ(browser["sort_order"], 1);

  install("/opt/google/chrome/chrome");
  // Edge is still installed here, so this also shows Chrome being preferred when both are present.
  EXPECT_EQ(create("Third", {{"script_type", nullptr}})["browser_channel"], "chrome");
  EXPECT_EQ(ok("list_scripts", json::object()).size(), 3u);
}

TEST_F(ScriptCommandsTest, BrowserDetectionTriesChromeFirst) {
  struct Case {
    std::vector<std::string> installed;
    std::string check;          // answer of check_browser
    std::string resolved_edge;  // resolve_browser_channel("msedge")
  };
  // A requested Edge is kept when it is installed, even beside Chrome, where check_browser answers
  // chrome. With only Chrome present the request falls back to chrome, and with neither it ends in
  // NO_BROWSER_FOUND.
  const std::vector<Case> cases = {
      {{}, "NO_BROWSER_FOUND", "NO_BROWSER_FOUND"},
      {{"/usr/bin/microsoft-edge-stable"}, "msedge", "msedge"},
      {{"/opt/google/chrome/chrome"}, "chrome", "chrome"},
      {{"/usr/bin/google-chrome-stable", "/opt/microsoft/msedge/msedge"}, "chrome", "msedge"},
      // Debian's Chromium is a place of "chrome".
      {{"/usr/bin/chromium"}, "chrome", "chrome"},
      {{"/usr/bin/chromium", "/usr/bin/microsoft-edge-stable"}, "chrome", "msedge"},
  };
  for (const auto& c : cases) {
    // Files from the previous row would otherwise still count as installed.
    std::filesystem::remove_all(dir_ / "machine");
    for (const auto& path : c.installed) install(path);
    auto check = call("check_browser", json::object());
    EXPECT_EQ(check ? check->get<std::string>() : check.error(), c.check);
    auto resolved = platform::resolve_browser_channel("msedge");
    EXPECT_EQ(resolved ? *resolved : resolved.error(), c.resolved_edge);
    // The capitalised name must give what check_browser gives in every row, for example msedge
    // where only Edge is installed.
    auto capital = platform::resolve_browser_channel("Chrome");
    EXPECT_EQ(capital ? *capital : capital.error(), c.check);
  }
}

TEST_F(ScriptCommandsTest, UpdateKeepsTheTypeAndClearsAMissingCategory) {
  json script = create("S", {{"script_type", "browser"}, {"group_name", "Tools"}});
  json updated = ok("update_script", {{"req",
                                       {{"id", script["id"]},
                                        {"name", "S2"},
                                        {"description", "d"},
                                        {"code", "pass"},
                                        {"script_type", "standard"}}}});
  EXPECT_EQ(updated["name"], "S2");
  // The request asked for standard, but the type is fixed at creation. The category was simply
  // left out, and that clears it, so a caller must send the category back to keep it.
  EXPECT_EQ(updated["script_type"], "browser");
  EXPECT_EQ(updated["group_name"], nullptr);
  EXPECT_EQ(error("update_script",
                  {{"req", {{"id", "nope"}, {"name", "x"}, {"description", ""}, {"code", ""}}}}),
            "Script not found after update");
}

TEST_F(ScriptCommandsTest, DuplicateAppendsTheCopySuffixAndResetsMarks) {
  json source = create("Report", {{"group_name", "Ops"}});
  ok("save_input_fields", {{"scriptId", source["id"]},
                           {"fields",
                            {{{"script_id", source["id"]},
                              {"name", "a"},
                              {"label", "A"},
                              {"field_type", "text"},
                              {"required", false},
                              {"sort_order", 4},
                              {"timing", "preset"},
                              {"multiple", false},
                              {"integer_only", false},
                              {"default_value", "v"}}}}});
  // Marking the source first makes the copy's false a real reset and not just a value carried
  // over.
  ok("toggle_favorite", {{"id", source["id"]}});
  json copy = ok("duplicate_script", {{"id", source["id"]}});
  EXPECT_EQ(copy["name"], "Report (コピー)");
  EXPECT_EQ(copy["favorite"], false);
  EXPECT_EQ(copy["group_name"], "Ops");
  EXPECT_NE(copy["origin_id"], source["origin_id"]);
  // The suffix is appended without looking for an earlier one, so copying a copy repeats it.
  json copy_of_copy = ok("duplicate_script", {{"id", copy["id"]}});
  EXPECT_EQ(copy_of_copy["name"], "Report (コピー) (コピー)");
  json fields = ok("list_input_fields", {{"scriptId", copy["id"]}});
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["default_value"], "v");
  // The field was sent with sort_order 4 but the copy holds 0, its position in the one-item list.
  EXPECT_EQ(fields[0]["sort_order"], 0);
  EXPECT_EQ(error("duplicate_script", {{"id", "nope"}}), "Script not found");
  EXPECT_EQ(error("get_script", {{"id", "nope"}}), "Script not found");
}

TEST_F(ScriptCommandsTest, FavouritesOrderAndDeletion) {
  json a = create("A");
  json b = create("B");
  EXPECT_EQ(ok("toggle_favorite", {{"id", a["id"]}}), true);
  EXPECT_EQ(ok("toggle_favorite", {{"id", a["id"]}}), false);
  EXPECT_EQ(error("toggle_favorite", {{"id", "nope"}}), "Query returned no rows");

  // A script's new sort_order is its index in the list. The unknown id is skipped without an error
  // yet still uses up index 1, so b gets 0 and a gets 2.
  EXPECT_EQ(ok("reorder_scripts", {{"ids", {b["id"], "gone", a["id"]}}}), nullptr);
  EXPECT_EQ(ok("get_script", {{"id", a["id"]}})["sort_order"], 2);
  EXPECT_EQ(ok("get_script", {{"id", b["id"]}})["sort_order"], 0);
  EXPECT_EQ(ok("reorder_scripts", {{"ids", json::array()}}), nullptr);

  EXPECT_EQ(ok("delete_script", {{"id", a["id"]}}), nullptr);
  // Deleting an unknown id succeeds quietly, unlike toggle_favorite, which fails on one.
  EXPECT_EQ(ok("delete_script", {{"id", "nope"}}), nullptr);
  EXPECT_EQ(ok("list_scripts", json::object()).size(), 1u);
}

// The library page lists the summaries: every script, in the list's order,
// each the record list_scripts answers without its code.
TEST_F(ScriptCommandsTest, SummariesAreTheListWithoutCode) {
  EXPECT_EQ(ok("list_script_summaries", json::object()), json::array());
  // The categories run against the order of creation: the list must come out as C, B, A, so plain
  // creation order would fail the checks below.
  create("A", {{"group_name", "b"}, {"code", "print('a')"}});
  create("B", {{"group_name", "a"}, {"description", "second"}});
  json favourite = create("C", {{"script_type", "browser"}});
  ok("toggle_favorite", {{"id", favourite["id"]}});
  json expected = json::parse(ok("list_scripts", json::object()).dump());
  // Comparing whole records after removing code catches a summary that lacks a member as well as
  // one that still carries the code.
  for (json& script : expected) script.erase("code");
  json summaries = json::parse(ok("list_script_summaries", json::object()).dump());
  EXPECT_EQ(summaries, expected);
  ASSERT_EQ(summaries.size(), 3u);
  // Without a category first, then by category.
  EXPECT_EQ(summaries[0]["name"], "C");
  EXPECT_EQ(summaries[0]["favorite"], true);
  EXPECT_EQ(summaries[1]["description"], "second");
}

// One script with odd values (written by another program, say) must not hide
// the library: the list shows it with defaults; reading that one script alone
// still says what is wrong with it.
TEST_F(ScriptCommandsTest, AnOddScriptDoesNotHideTheLibrary) {
  create("A");
  json odd = create("Odd");
  // Goes straight to the database file to put text in favorite and NULL in description.
  RawSqlite(dir_ / "dovex.db")
      .exec("UPDATE scripts SET favorite = 'yes', description = NULL WHERE id = '" +
            odd["id"].get<std::string>() + "'");
  json listed = json::parse(ok("list_scripts", json::object()).dump());
  ASSERT_EQ(listed.size(), 2u);
  for (const json& script : listed) {
    if (script["id"] != odd["id"]) continue;
    EXPECT_EQ(script["favorite"], false);
    EXPECT_EQ(script["description"], "");
  }
  // Reading a single script is strict where the list falls back to defaults. The index counts
  // columns from zero, and the error names only description although favorite is odd too.
  EXPECT_EQ(error("get_script", {{"id", odd["id"]}}),
            "Invalid column type Null at index: 2, name: description");
}

}  // namespace
}  // namespace dovex::testing
