// Export and import end to end through dovex-headless: a real program, its
// database, files on disk and the password's encryption.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(HeadlessExchangeTest, ExportsAndImportsAnEncryptedScript) {
  ASSERT_TRUE(fs::exists(headless_program())) << headless_program() << " is missing";
  TempDir home;
  HeadlessChild program(
      {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string()},
      home.path());
  auto value_of = [&](const std::string& cmd, const json& args) {
    const json answer = program.call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  };

  const std::string id =
      value_of("create_script",
               {{"req", {{"name", "Shared"}, {"description", ""}, {"code", "print(1)"}}}})["id"];
  const std::string file = (home / "shared.dovex").string();
  EXPECT_EQ(value_of("export_script_encrypted",
                     {{"id", id}, {"path", file}, {"includeDefaults", true}, {"password", "pass"}}),
            nullptr);
  EXPECT_EQ(value_of("check_import", {{"path", file}}),
            json({{"kind", nullptr}, {"encrypted", true}}));
  const json preview = value_of("check_import", {{"path", file}, {"password", "pass"}});
  EXPECT_EQ(preview["existingName"], "Shared");

  const json copy =
      value_of("import_script", {{"path", file}, {"mode", "new"}, {"password", "pass"}});
  EXPECT_NE(copy["id"], id);
  EXPECT_EQ(copy["name"], "Shared");
  const json wrong =
      program.call("import_script", {{"path", file}, {"mode", "update"}, {"password", "x"}});
  EXPECT_EQ(wrong["error"], "Decryption failed: wrong password or corrupted data");
  EXPECT_EQ(value_of("list_scripts", json::object()).size(), 2u);
}

}  // namespace
}  // namespace dovex::testing
