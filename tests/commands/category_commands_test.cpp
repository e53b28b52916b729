/*
 * Renames, clears and deletes script categories by command and checks the number of scripts each
 * call reports. The steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "commands/user_folders_fixture.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

TEST_F(UserFoldersCommandTest, CategoriesAreRenamedClearedAndDeleted) {
  for (const char* name : {"A", "B", "C"}) {
    ok("create_script", {{"req",
                          {{"name", name},
                           {"description", ""},
                           {"code", ""},
                           {"group_name", name == std::string("C") ? "Other" : "Reports"}}}});
  }
  // The ideographic space U+3000 is trimmed like the blank and the tab; A and B make the count 2.
  EXPECT_EQ(ok("rename_category", {{"oldName", "Reports"}, {"newName", "\u3000 Weekly\t "}}), 2);
  // The old name is matched untrimmed, so the leading blank finds nothing.
  EXPECT_EQ(ok("rename_category", {{"oldName", " Weekly"}, {"newName", "x"}}), 0);
  EXPECT_EQ(error("rename_category", {{"oldName", "Weekly"}, {"newName", " \t\n"}}),
            "Category name cannot be empty");
  EXPECT_EQ(ok("rename_category", {{"oldName", "Other"}, {"newName", "Weekly"}}), 1);
  // C joined A and B through the rename just above, hence 3.
  EXPECT_EQ(ok("unset_category", {{"name", "Weekly"}}), 3);
  EXPECT_EQ(ok("delete_category_scripts", {{"name", "Weekly"}}), 0);
  json all = ok("list_scripts", json::object());
  for (const auto& script : all) EXPECT_EQ(script["group_name"], nullptr);
  ok("rename_category", {{"oldName", "nothing"}, {"newName", "x"}});
  ok("create_script",
     {{"req", {{"name", "D"}, {"description", ""}, {"code", ""}, {"group_name", "Gone"}}}});
  EXPECT_EQ(ok("delete_category_scripts", {{"name", "Gone"}}), 1);
  EXPECT_EQ(ok("list_scripts", json::object()).size(), 4u);
}

}  // namespace
}  // namespace dovex::testing
