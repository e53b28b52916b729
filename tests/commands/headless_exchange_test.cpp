// Export and import end to end through dovex-headless: a real program, its
// database, files on disk and the password's encryption.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange/export_files.hpp"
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

// An import path that is not a regular file, or one too large, is refused
// before it is read: a FIFO without a writer does not hold the program, nor
// does a device without end, and every later call is still answered. Through
// a symlink the same, as the opened file is what is checked.
TEST(HeadlessExchangeTest, HostileImportPathsAreRefusedUnread) {
  ASSERT_TRUE(fs::exists(headless_program())) << headless_program() << " is missing";
  TempDir home;
  const fs::path fifo = home / "pipe.dovex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = home / "large.dovex";
  home.write("large.dovex", "");
  fs::resize_file(large, exchange::kMaxExportFileSize + 1);  // sparse: nothing is written
  struct Case {
    fs::path target;
    std::string error;
  };
  std::vector<Case> cases = {
      {fifo, "Import file is not a regular file"},
      {"/dev/zero", "Import file is not a regular file"},
      {large, "Import file is too large"},
  };
  for (std::size_t i = 0, plain = cases.size(); i < plain; ++i) {
    const fs::path link = home / ("link" + std::to_string(i) + ".dovex");
    fs::create_symlink(cases[i].target, link);
    cases.push_back({link, cases[i].error});
  }

  HeadlessChild program(
      {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string()},
      home.path());
  for (const auto& c : cases) {
    const std::string path = c.target.string();
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"check_import", {{"path", path}}},
             {"import_script", {{"path", path}, {"mode", "new"}}},
             {"import_bundle", {{"path", path}, {"selectedOriginIds", json::array({""})}}}}) {
      EXPECT_EQ(program.call(cmd, args)["error"], c.error) << cmd << " " << path;
    }
  }
  EXPECT_EQ(program.call("list_scripts", json::object())["value"], json::array());
}

}  // namespace
}  // namespace dovex::testing
