#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_utils/path_utils.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::paths {
namespace {

// The process's table is built once, at first use, and kept until it is reset
// (the tests' entry point resets it before every test).
TEST(PathProcessTableTest, IsBuiltFromTheEnvironmentAtFirstUseAndNeverAgain) {
  dovex::testing::TempDir dir;
  const std::string config_home = (dir.path() / "config").string();
  dir.write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
  dovex::testing::ScopedEnvVar config_home_var("XDG_CONFIG_HOME", config_home);
  dovex::testing::ScopedEnvVar data_home_var("XDG_DATA_HOME", std::nullopt);

  {
    // Texts that cannot hold a token must not build the table: the home folder
    // set here would otherwise be the one it keeps.
    dovex::testing::ScopedEnvVar home_var("HOME", "/home/too-early");
    EXPECT_EQ(expand_path_tokens(" /home/too-early/a "), "/home/too-early/a");
    EXPECT_EQ(expand_path_value(R"(["/home/too-early/a"])"), R"(["/home/too-early/a"])");
    EXPECT_EQ(expand_tokens_in_json({"/home/too-early/a", 1}),
              (std::vector<nlohmann::json>{"/home/too-early/a", 1}));
    EXPECT_EQ(to_portable_path("\u3000"), "");
  }

  dovex::testing::ScopedEnvVar home_var("HOME", "/home/u");
  EXPECT_EQ(expand_path_tokens("{{DESKTOP}}/a"), "/home/u/Desk/a");
  // The temporary configuration folder is always longer than "/home/u/.local/share".
  const PathTokenTable expected = {
      {"{{APPDATA}}", config_home},
      {"{{LOCALAPPDATA}}", "/home/u/.local/share"},
      {"{{DESKTOP}}", "/home/u/Desk"},
      {"{{USERPROFILE}}", "/home/u"},
  };
  EXPECT_EQ(path_token_table(), expected);
  // Documents and Downloads have no entry, so they are the home folder: their
  // tokens expand there, though a path is never written with them.
  const PathTokenTable expansion = {
      {"{{DESKTOP}}", "/home/u/Desk"},
      {"{{DOCUMENTS}}", "/home/u"},
      {"{{DOWNLOADS}}", "/home/u"},
      {"{{APPDATA}}", config_home},
      {"{{LOCALAPPDATA}}", "/home/u/.local/share"},
      {"{{USERPROFILE}}", "/home/u"},
  };
  for (const auto& [token, folder] : expansion) {
    EXPECT_EQ(expand_path_tokens(token + "/x"), folder + "/x") << token;
  }
  EXPECT_EQ(expand_path_tokens("{{DOWNLOADS}}/f.zip"), "/home/u/f.zip");
  EXPECT_EQ(to_portable_path("/home/u/f.zip"), "{{USERPROFILE}}/f.zip");
  EXPECT_EQ(to_portable_path("/home/u/Desk/a"), "{{DESKTOP}}/a");
  EXPECT_EQ(portable_path_value(R"(["/home/u/Desk/a","/home/u/b"])"),
            R"(["{{DESKTOP}}/a","{{USERPROFILE}}/b"])");
  EXPECT_EQ(expand_path_value(R"(["{{DESKTOP}}/a","{{DOCUMENTS}}/b"])"),
            R"(["/home/u/Desk/a","/home/u/b"])");
  EXPECT_EQ(expand_tokens_in_json({"{{USERPROFILE}}/x", nullptr}),
            (std::vector<nlohmann::json>{"/home/u/x", nullptr}));

  // Later changes to the environment are not seen.
  const PathTokenTable* const first_table = &path_token_table();
  dovex::testing::ScopedEnvVar later_home_var("HOME", "/home/later");
  EXPECT_EQ(&path_token_table(), first_table);
  EXPECT_EQ(expand_path_tokens("{{USERPROFILE}}/x"), "/home/u/x");

  // A reset builds it again from the environment as it is now.
  reset_path_token_table();
  EXPECT_EQ(expand_path_tokens("{{USERPROFILE}}/x"), "/home/later/x");
}

}  // namespace
}  // namespace dovex::paths
