#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/user_folders_fixture.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

TEST_F(UserFoldersCommandTest, SettingsAreTextsOrNull) {
  EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), nullptr);
  ok("set_setting", {{"key", "theme"}, {"value", "dark"}});
  // The second write replaces the first, and an empty text is a stored value, unlike the null of a
  // key never set.
  ok("set_setting", {{"key", "theme"}, {"value", ""}});
  EXPECT_EQ(ok("get_setting", {{"key", "theme"}}), "");
  // Only a change of language redraws the tray, whose menu speaks it.
  EXPECT_EQ(app_.badge_refreshes(), 0u);
  ok("set_setting", {{"key", "language"}, {"value", "ja"}});
  EXPECT_EQ(app_.badge_refreshes(), 1u);
}

TEST_F(UserFoldersCommandTest, PathsAreCheckedAsFileOrFolder) {
  std::ofstream(home_ / "Docs" / "file.txt") << "x";
  std::filesystem::create_symlink(home_ / "Docs", home_ / "link-to-docs");
  struct Case {
    std::string path;
    bool expect_dir;
    bool exists;
  };
  // A path counts only if it exists as the kind asked for, so a folder checked as a file is false.
  // Surrounding blanks are ignored, {{DOCUMENTS}} stands for the Docs folder, and a link is judged
  // by its target.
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
TEST_F(UserFoldersCommandTest, OpenPathHandsThePathOverAsOneArgument) {
  auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  auto record = dir_ / "opened";
  // Each argument goes on its own line, so a path split at a space would show as two lines. The mv
  // at the end makes the record appear complete, never half written.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                  << (dir_ / "partial").string() << "\nmv "
                                  << (dir_ / "partial").string() << " " << record.string() << "\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The system folders stay on PATH because the script itself needs mv.
  ScopedEnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedWorkingDir cwd(dir_.path());

  // Waits up to 5 seconds (500 times 10 ms) for the record, then removes it so the next case
  // cannot read an old one. On a timeout the text is empty and the comparison fails.
  auto opened_with = [&]() {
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
  // Existing files arrive as absolute, resolved paths. A missing relative name gets "./" in front,
  // so "-rf" cannot be read as an option, and a missing absolute path passes unchanged.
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
  // Had a shell expanded the $(touch pwned) name, this file would now exist in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  EXPECT_EQ(error("open_path", {{"path", "  "}}), "Failed to open: the path is empty");

  // PATH now names a folder that was never created, so the error is about the opener not being
  // found, not about /tmp.
  ScopedEnvVar no_opener("PATH", (dir_ / "empty").string());
  EXPECT_EQ(error("open_path", {{"path", "/tmp"}}),
            "Failed to open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovex::testing
