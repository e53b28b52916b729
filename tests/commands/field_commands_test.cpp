/*
 * Follows a script's input fields and their preset values through the save and list commands,
 * comparing what callers read with what the database holds. One test runs as a single sequence:
 * the fields saved first are the ones whose defaults the later preset calls replace. It ends with
 * a script id that does not exist, which the commands treat differently.
 */
#include <gtest/gtest.h>

#include "commands/user_folders_fixture.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

json field(const std::string& script_id, const std::string& name, const std::string& type,
           json extra = json::object()) {
  json f = {{"script_id", script_id}, {"name", name},      {"label", name},
            {"field_type", type},     {"required", false}, {"sort_order", 0},
            {"timing", "preset"},     {"multiple", false}, {"integer_only", false}};
  // Keys in `extra` replace the defaults above or are added, so {"sort_order", 1} overrides the 0.
  f.update(extra);
  return f;
}

TEST_F(UserFoldersCommandTest, FieldsAreSavedByNameAndListedInReadForm) {
  // `dir` is given first but has sort_order 1 against 0 for `choice`, so the list must not simply
  // repeat the given order.
  ok("save_input_fields",
     {{"scriptId", script_id_},
      {"fields",
       {field(script_id_, "dir", "directory", {{"sort_order", 1}}),
        field(script_id_, "choice", "select", {{"options", {"A", "B"}}, {"default_value", ""}})}}});
  json listed = ok("list_input_fields", {{"scriptId", script_id_}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "choice");
  EXPECT_EQ(listed[0]["options"], json({"A", "B"}));
  // An empty default saved with the field reads back as null, unlike the empty preset value
  // further down, which stays "".
  EXPECT_EQ(listed[0]["default_value"], nullptr);
  RawSqlite raw(dir_ / "dovex.db");
  EXPECT_EQ(raw.scalar("SELECT options FROM input_fields WHERE name = 'choice'"), "[\"A\",\"B\"]");

  std::string docs = (home_ / "Docs" / "report").string();
  // `ghost` names no field of the script, and the call must still succeed.
  ok("save_preset_values",
     {{"scriptId", script_id_},
      {"values", {{"dir", docs}, {"choice", "{{DOCUMENTS}}/x"}, {"ghost", "g"}}}});
  EXPECT_EQ(stored_default("dir"), "{{DOCUMENTS}}/report");
  EXPECT_EQ(stored_default("choice"), "{{DOCUMENTS}}/x");  // not a path field: as given
  listed = ok("list_input_fields", {{"scriptId", script_id_}});
  // The stored placeholder is expanded again on reading, so the caller gets back the path it
  // saved.
  EXPECT_EQ(listed[1]["default_value"], docs);

  ok("save_preset_values", {{"scriptId", script_id_}, {"values", {{"dir", ""}}}});
  EXPECT_EQ(ok("list_input_fields", {{"scriptId", script_id_}})[1]["default_value"], "");

  // A path field's value may be a JSON list in text form: each path is treated by itself, so only
  // the one under Docs gets the placeholder.
  json two = json({(home_ / "Docs" / "a").string(), "/elsewhere/b"}).dump();
  ok("save_preset_values", {{"scriptId", script_id_}, {"values", {{"dir", two}}}});
  EXPECT_EQ(stored_default("dir"), R"(["{{DOCUMENTS}}/a","/elsewhere/b"])");

  EXPECT_EQ(ok("list_input_fields", {{"scriptId", "nope"}}), json::array());
  // The empty list shows that the script is checked even when there is no field to save.
  EXPECT_EQ(error("save_input_fields", {{"scriptId", "nope"}, {"fields", json::array()}}),
            "Script not found");
  EXPECT_EQ(
      error("save_input_fields", {{"scriptId", "nope"}, {"fields", {field("nope", "a", "text")}}}),
      "Script not found");
  // Presets for an unknown script are accepted quietly, unlike fields.
  EXPECT_EQ(ok("save_preset_values", {{"scriptId", "nope"}, {"values", {{"a", "b"}}}}), nullptr);
}

}  // namespace
}  // namespace dovex::testing
