/*
 * Drives the commands for fields, categories, settings and paths through the command harness,
 * reading the database itself where the stored form matters. Each test starts with its own home
 * folder, whose documents folder is Docs, and one script named S. That is what lets a path under
 * Docs be stored with the {{DOCUMENTS}} token and listed as a full path again. Opening a path is
 * checked with a small xdg-open script, put first on PATH, that records its arguments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/command_harness.hpp"
#include "crypto/field_cipher.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

// Keys in `extra` replace or add to the defaults. The script_id here does not matter: fields are
// saved under the call's scriptId.
json field(const std::string& name, const std::string& type, json extra = json::object()) {
  json f = {{"script_id", "ignored"}, {"name", name},        {"label", name},
            {"field_type", type},      {"required", false},   {"sort_order", 0},
            {"timing", "preset"},      {"multiple", false},   {"integer_only", false}};
  f.update(extra);
  return f;
}

class LibraryCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    // The user's folders, fixed before anything builds the folder table.
    home_ = dir_ / "home";
    std::filesystem::create_directories(home_ / "Docs");
    std::filesystem::create_directories(home_ / ".config");
    // $HOME is written literally and left to the reader of the file to expand. Docs is not the
    // usual folder name, so the token tests depend on this file being read.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    env_.push_back(std::make_unique<ScopedEnvVar>("HOME", home_.string()));
    env_.push_back(std::make_unique<ScopedEnvVar>("XDG_CONFIG_HOME", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnvVar>("XDG_DATA_HOME", std::nullopt));
    CommandTest::SetUp();
    script_id_ = json::parse(
        ok("create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", ""}}}}).dump())["id"];
  }

  // Reads the column past the commands and decrypts it, so a test sees the stored text before any
  // token is expanded. The bracketed answers tell a missing value and a failed decryption from an
  // empty default.
  std::string stored_default(const std::string& name) {
    RawSqlite raw(dir_ / "dovex.db");
    auto stored = raw.scalar("SELECT default_value FROM input_fields WHERE name = '" + name + "'");
    if (!stored) return "<null>";
    auto plain = crypto::decrypt_field_value(*stored);
    return plain ? *plain : "<undecryptable>";
  }

  std::filesystem::path home_;
  std::vector<std::unique_ptr<ScopedEnvVar>> env_;
  std::string script_id_;
};

TEST_F(LibraryCommandsTest, FieldsAreSavedByNameAndListedInReadForm) {
  // dir is given first but has sort_order 1 against the 0 of choice, so the listing must put
  // choice at index 0 and dir at index 1.
  ok("save_input_fields",
     {{"scriptId", script_id_},
      {"fields", {field("dir", "directory", {{"sort_order", 1}}),
                  field("choice", "select", {{"options", {"A", "B"}}, {"default_value", ""}})}}});
  json listed = ok("list_input_fields", {{"scriptId", script_id_}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "choice");
  EXPECT_EQ(listed[0]["options"], json({"A", "B"}));
  EXPECT_EQ(listed[0]["default_value"], nullptr);
  RawSqlite raw(dir_ / "dovex.db");
  EXPECT_EQ(raw.scalar("SELECT options FROM input_fields WHERE name = 'choice'"), "[\"A\",\"B\"]");

  std::string docs = (home_ / "Docs" / "report").string();
  ok("save_preset_values",
     {{"scriptId", script_id_},
      {"values", {{"dir", docs}, {"choice", "{{DOCUMENTS}}/x"}, {"ghost", "g"}}}});
  EXPECT_EQ(stored_default("dir"), "{{DOCUMENTS}}/report");
  EXPECT_EQ(stored_default("choice"), "{{DOCUMENTS}}/x");  // not a path field: as given
  listed = ok("list_input_fields", {{"scriptId", script_id_}});
  EXPECT_EQ(listed[1]["default_value"], docs);

  ok("save_preset_values", {{"scriptId", script_id_}, {"values", {{"dir", ""}}}});
  EXPECT_EQ(ok("list_input_fields", {{"scriptId", script_id_}})[1]["default_value"], "");

  // A directory field can hold several paths as one JSON list in text form. Each element is
  // shortened by itself: the one under Docs becomes {{DOCUMENTS}}/a, the one outside stays as
  // given.
  json two = json({(home_ / "Docs" / "a").string(), "/elsewhere/b"}).dump();
  ok("save_preset_values", {{"scriptId", script_id_}, {"values", {{"dir", two}}}});
  EXPECT_EQ(stored_default("dir"), R"(["{{DOCUMENTS}}/a","/elsewhere/b"])");

  // For an unknown script, listing answers an empty list and saving presets quietly does nothing,
  // but saving fields is an error, even with no fields to save.
  EXPECT_EQ(ok("list_input_fields", {{"scriptId", "nope"}}), json::array());
  EXPECT_EQ(error("save_input_fields", {{"scriptId", "nope"}, {"fields", json::array()}}),
            "Script not found");
  EXPECT_EQ(error("save_input_fields", {{"scriptId", "nope"}, {"fields", {field("a", "text")}}}),
            "Script not found");
  EXPECT_EQ(ok("save_preset_values", {{"scriptId", "nope"}, {"values", {{"a", "b"}}}}), nullptr);
}

TEST_F(LibraryCommandsTest, CategoriesAreRenamedClearedAndDeleted) {
  for (const char* name : {"A", "B", "C"}) {
    ok("create_script", {{"req", {{"name", name}, {"description", ""}, {"code", ""},
                                  {"group_name", name == std::string("C") ? "Other" : "Reports"}}}});
  }
  // Both ends of the new name are trimmed, the ideographic space U+3000 included, so A and B land
  // in Weekly. The old name is matched as given: with a leading space it finds no script.
  EXPECT_EQ(ok("rename_category", {{"oldName", "Reports"}, {"newName", "\u3000 Weekly\t "}}), 2);
  EXPECT_EQ(ok("rename_category", {{"oldName", " Weekly"}, {"newName", "x"}}), 0);
  EXPECT_EQ(error("rename_category", {{"oldName", "Weekly"}, {"newName", " \t\n"}}),
            "Category name cannot be empty");
  // Renaming onto a name in use merges the two: C joins A and B, hence the 3 cleared next.
  EXPECT_EQ(ok("rename_category", {{"oldName", "Other"}, {"newName", "Weekly"}}), 1);
  EXPECT_EQ(ok("unset_category", {{"name", "Weekly"}}), 3);
  EXPECT_EQ(ok("delete_category_scripts", {{"name", "Weekly"}}), 0);
  json all = ok("list_scripts", json::object());
  for (const auto& script : all) EXPECT_EQ(script["group_name"], nullptr);
  ok("rename_category", {{"oldName", "nothing"}, {"newName", "x"}});
  ok("create_script",
     {{"req", {{"name", "D"}, {"description", ""}, {"code", ""}, {"group_name", "Gone"}}}});
  EXPECT_EQ(ok("delete_category_scripts", {{"name", "Gone"}}), 1);
  // S from the setup and A, B and C remain; only D went with its category.
  EXPECT_EQ(ok("list_scripts", json::object()).size(), 4u);
}

TEST_F(LibraryCommandsTest, SettingsAreTextsOrNull) {
  EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), nullptr);
  ok("set_setting", {{"key", "theme"}, {"value", "dark"}});
  ok("set_setting", {{"key", "theme"}, {"value", ""}});
  EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), "");
}

TEST_F(LibraryCommandsTest, PathsAreCheckedAsFileOrFolder) {
  std::ofstream(home_ / "Docs" / "file.txt") << "x";
  std::filesystem::create_symlink(home_ / "Docs", home_ / "link-to-docs");
  struct Case {
    std::string path;
    bool expect_dir;
    bool exists;
  };
  // The answer is true only when the path is there and of the kind asked for. Tokens are expanded,
  // surrounding spaces dropped and links followed; an empty path is neither kind.
  const std::vector<Case> cases = {
      {(home_ / "Docs").string(), true, true},
      {(home_ / "Docs").string(), false, false},
      {(home_ / "Docs" / "file.txt").string(), false, true},
      {(home_ / "Docs" / "file.txt").string(), true, false},
      {"{{DOCUMENTS}}/file.txt", false, true},
      {"  {{DOCUMENTS}}  ", true, true},
      {(home_ / "link-to-docs").string(), true, true},
      {(home_ / "missing").string(), false, false},
      {"", false, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("check_path_exists", {{"path", c.path}, {"expectDir", c.expect_dir}}), c.exists)
        << c.path << " dir=" << c.expect_dir;
  }
}

// The opener gets the path as one argument, whatever it holds: no shell reads it.
TEST_F(LibraryCommandsTest, OpenPathHandsThePathOverAsOneArgument) {
  auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  auto record = dir_ / "opened";
  // Writes one argument per line, so a path split at its space would show as two lines. The record
  // appears through mv once it is complete, so the waiting test cannot read half of it.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                  << (dir_ / "partial").string() << "\nmv "
                                  << (dir_ / "partial").string() << " " << record.string() << "\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedWorkingDir cwd(dir_.path());

  auto opened_with = [&]() {
    // Waits up to 5 seconds (500 times 10 ms) for the opener, which runs as its own process.
    // Removing the record afterwards makes the next case wait for its own call.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(record);
    return text.str();
  };
  struct Case {
    std::string name;
    bool create;      // whether the file exists
    std::string arg;  // what the opener must receive
  };
  std::string real_dir = std::filesystem::canonical(dir_.path()).string();
  // A name that exists is handed over as its full canonical path. One that does not is passed on
  // as given, except that -rf gains ./ so that the opener cannot take it for an option.
  const std::vector<Case> cases = {
      {"with space.txt", true, real_dir + "/with space.txt"},
      {"quote\"and'.txt", true, real_dir + "/quote\"and'.txt"},
      {"semi;colon & amp.txt", true, real_dir + "/semi;colon & amp.txt"},
      {"$(touch pwned).txt", true, real_dir + "/$(touch pwned).txt"},
      {"-rf", false, "./-rf"},
      {"/no/such file; rm -rf x", false, "/no/such file; rm -rf x"},
  };
  for (const auto& c : cases) {
    if (c.create) std::ofstream(dir_ / c.name) << "x";
    EXPECT_EQ(ok("open_path", {{"path", c.name}}), nullptr) << c.name;
    EXPECT_EQ(opened_with(), c.arg + "\n") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  EXPECT_EQ(error("open_path", {{"path", "  "}}), "Failed to open: the path is empty");

  // No xdg-open can be found on this PATH, so starting it fails and the command reports the
  // system's error.
  ScopedEnvVar no_opener("PATH", (dir_ / "empty").string());
  EXPECT_EQ(error("open_path", {{"path", "/tmp"}}),
            "Failed to open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovex::testing
