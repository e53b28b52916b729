#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "crypto/field_cipher.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {

// The command table over a real database, with one script "S" and the user's
// folders fixed under the test folder (Documents at home/Docs) before anything
// builds the folder table.
class UserFoldersCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    std::filesystem::create_directories(home_ / "Docs");
    std::filesystem::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    env_.push_back(std::make_unique<ScopedEnvVar>("HOME", home_.string()));
    env_.push_back(std::make_unique<ScopedEnvVar>("XDG_CONFIG_HOME", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnvVar>("XDG_DATA_HOME", std::nullopt));
    CommandTest::SetUp();
    script_id_ = nlohmann::json::parse(
        ok("create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", ""}}}})
            .dump())["id"];
  }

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

}  // namespace dovex::testing
