#include "runner/launch_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::LaunchEntry;
using execution::LaunchSource;
using ::testing::ElementsAre;

// What reading the file gives: "entry <script id>", or the stderr line
// without its prefix (the message alone).
std::string read_outcome(const std::string& path) {
  ::testing::internal::CaptureStderr();
  const std::optional<LaunchEntry> entry = runner::read_dovexrun_file(path);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  if (entry) {
    EXPECT_EQ(printed, "") << path;
    EXPECT_EQ(entry->source, LaunchSource::DovexRun) << path;
    EXPECT_EQ(entry->pending_prompt_id, std::nullopt) << path;
    return "entry " + entry->script_id;
  }
  const std::string prefix = "Failed to read .dovexrun file '" + path + "': ";
  EXPECT_TRUE(printed.starts_with(prefix)) << printed;
  EXPECT_TRUE(printed.ends_with("\n")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  return printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
}

TEST(LaunchFileReading, ContentsGiveAnEntryOrTheReasonTheyCannot) {
  struct Case {
    std::string content;
    std::string outcome;
  };
  const std::string invalid = "Invalid .dovexrun file: ";
  const std::vector<Case> cases = {
      {R"({"format":"dovexrun","version":1,"script_id":"s1"})", "entry s1"},
      {R"({"script_id":"s2","version":1,"format":"dovexrun"})", "entry s2"},
      // Unknown members are skipped whatever they hold.
      {R"({"name":"x","format":"dovexrun","extra":{"a":[1,{"b":null}],"a":2},"version":1,"script_id":"s3"})",
       "entry s3"},
      {R"({"format":"dovexrun","version":0,"script_id":"v0"})", "entry v0"},
      {R"({"format":"dovexrun","version":2,"script_id":"v2"})", "entry v2"},
      {R"({"format":"dovexrun","version":4294967295,"script_id":"vmax"})", "entry vmax"},
      {" \t\r\n{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"ws\"}\n\r\t ", "entry ws"},
      {R"(["dovexrun", 1, "s4"])", "entry s4"},
      {R"({"format":"dovexrun","version":1,"script_id":""})", "entry "},

      {R"({"format":"dovexrun","version":-1,"script_id":"s"})",
       invalid + "invalid value: integer `-1`, expected u32"},
      {R"({"format":"dovexrun","version":1.0,"script_id":"s"})",
       invalid + "invalid type: floating point `1.0`, expected u32"},
      {R"({"format":"dovexrun","version":1e0,"script_id":"s"})",
       invalid + "invalid type: floating point `1.0`, expected u32"},
      {R"({"format":"dovexrun","version":4294967296,"script_id":"s"})",
       invalid + "invalid value: integer `4294967296`, expected u32"},
      {R"({"format":"dovexrun","version":"1","script_id":"s"})",
       invalid + R"(invalid type: string "1", expected u32)"},
      {R"({"format":"dovexrun","version":null,"script_id":"s"})",
       invalid + "invalid type: null, expected u32"},
      {R"({"format":"dovexrun","version":1,"script_id":null})",
       invalid + "invalid type: null, expected a string"},
      {R"({"format":["dovexrun"],"version":1,"script_id":"s"})",
       invalid + "invalid type: sequence, expected a string"},
      {R"({"format":"dovexrun","version":1})", invalid + "missing field `script_id`"},
      {R"({})", invalid + "missing field `format`"},
      {R"({"format":"dovexrun","version":1,"script_id":"a","script_id":"b"})",
       invalid + "duplicate field `script_id`"},
      {R"({"format":"dovexrun","format":"dovexrun","version":1,"script_id":"a"})",
       invalid + "duplicate field `format`"},
      {R"(["dovexrun", 1])",
       invalid + "invalid length 2, expected struct DovexRunFile with 3 elements"},
      {R"(["dovexrun", 1, "s", "more"])",
       invalid + "invalid length 4, expected fewer elements in array"},
      {R"(["dovexrun", "1", "s"])", invalid + R"(invalid type: string "1", expected u32)"},
      {R"("dovexrun")", invalid + R"(invalid type: string "dovexrun", expected struct DovexRunFile)"},
      {R"(null)", invalid + "invalid type: null, expected struct DovexRunFile"},

      {R"({"format":"DovexRun","version":1,"script_id":"s"})", "Invalid file format"},
      {R"({"format":"dovexrun ","version":1,"script_id":"s"})", "Invalid file format"},
      {R"(["", 1, "s"])", "Invalid file format"},

      // Syntax: what was wrong, and where (columns in bytes).
      {"\xEF\xBB\xBF{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"s\"}",
       invalid + "unexpected byte order mark at line 1 column 1"},
      {R"({"format":"dovexrun","version":1,"script_id":"s"} x)",
       invalid + "invalid literal; expected end of input at line 1 column 51"},
      {R"(["dovexrun",1,"s"][])", invalid + "unexpected '['; expected end of input at line 1 column 19"},
      {"\f{\"format\":\"dovexrun\",\"version\":1,\"script_id\":\"s\"}",
       invalid + "invalid literal at line 1 column 1"},
      {"{\n  \"format\": \"dovexrun\",\n  \"version\": 1,\n  \"script_id\": \"s\",\n}",
       invalid + "unexpected '}'; expected string literal at line 5 column 1"},
      {"", invalid + "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      // The first fault in the text is the one reported.
      {R"({"version":"1",,})", invalid + R"(invalid type: string "1", expected u32)"},
      {R"({"format":"dovexrun","version":1,"script_id":"s","script_id":"t"} x)",
       invalid + "duplicate field `script_id`"},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = dir.write("case" + std::to_string(i) + ".dovexrun", cases[i].content);
    EXPECT_EQ(read_outcome(file.string()), cases[i].outcome) << cases[i].content;
  }
}

TEST(LaunchFileReading, FilesThatCannotBeReadSayWhy) {
  TempDir dir;
  const fs::path not_utf8 = dir.write("bytes.dovexrun", "{\"a\":\"\xff\"}");
  fs::create_directory(dir / "folder.dovexrun");
  fs::create_symlink(dir / "nowhere.dovexrun", dir / "dangling.dovexrun");
  const std::string missing = (dir / "missing.dovexrun").string();

  EXPECT_EQ(read_outcome(not_utf8.string()),
            "Failed to read file: invalid utf-8 sequence of 1 bytes from index 6");
  EXPECT_EQ(read_outcome((dir / "folder.dovexrun").string()),
            "Failed to read file: Is a directory (os error 21)");
  EXPECT_EQ(read_outcome((dir / "dangling.dovexrun").string()),
            "File not found: " + (dir / "dangling.dovexrun").string());
  EXPECT_EQ(read_outcome(missing), "File not found: " + missing);
}

constexpr std::string_view kValidA = R"({"format":"dovexrun","version":1,"script_id":"A"})";
constexpr std::string_view kValidB = R"({"format":"dovexrun","version":1,"script_id":"B"})";
constexpr std::string_view kValidC = R"({"format":"dovexrun","version":1,"script_id":"C"})";

std::vector<std::string> script_ids(const std::vector<LaunchEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.script_id);
  return ids;
}

TEST(LaunchArguments, EveryArgumentEndingInTheExtensionIsReadInOrder) {
  TempDir dir;
  const std::string a = dir.write("a.dovexrun", std::string(kValidA)).string();
  // Would give an entry if the extension were matched without case.
  const std::string upper = dir.write("X.DOVEXRUN", std::string(kValidB)).string();
  const std::string missing = (dir / "missing.dovexrun").string();
  const std::string c = dir.write("c.dovexrun", std::string(kValidC)).string();

  ::testing::internal::CaptureStderr();
  const auto entries = runner::parse_launch_arguments({"/usr/bin/dovex", "--tray", a, upper, missing, c});
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(script_ids(entries), ElementsAre("A", "C"));
  EXPECT_EQ(printed,
            "Failed to read .dovexrun file '" + missing + "': File not found: " + missing + "\n");
}

TEST(LaunchArguments, TheNameAloneCountsAndTheProgramPathIsReadToo) {
  TempDir dir;
  dir.write(".dovexrun", std::string(kValidA));
  dir.write("dovexrun", std::string(kValidB));
  dir.write("c.dovexrun.bak", std::string(kValidB));
  const std::string c = dir.write("c.dovexrun", std::string(kValidC)).string();
  ScopedWorkingDir inside(dir.path());

  ::testing::internal::CaptureStderr();
  const auto entries = runner::parse_launch_arguments({c, "dovexrun", ".dovexrun", "c.dovexrun.bak"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(script_ids(entries), ElementsAre("C", "A"));
}

TEST(LaunchArguments, RelativeLaunchFilesOfASecondStartBecomeAbsolute) {
  struct Case {
    std::vector<std::string> args;
    std::string working_folder;
    std::vector<std::string> resolved;
  };
  const std::vector<Case> cases = {
      {{"dovex", "--tray", "a.dovexrun", "/abs/b.dovexrun", "sub/c.dovexrun", "../d.dovexrun",
        "E.DOVEXRUN", "notes.txt", ".dovexrun"},
       "/home/u/work",
       {"dovex", "--tray", "/home/u/work/a.dovexrun", "/abs/b.dovexrun", "/home/u/work/sub/c.dovexrun",
        "/home/u/work/../d.dovexrun", "E.DOVEXRUN", "notes.txt", "/home/u/work/.dovexrun"}},
      {{"./dovex", "a.dovexrun"}, "/home/u/work/", {"./dovex", "/home/u/work/a.dovexrun"}},
      {{"/opt/dovex/dovex", "ファイル 1.dovexrun"}, "/home/ユーザー", {"/opt/dovex/dovex", "/home/ユーザー/ファイル 1.dovexrun"}},
      // Without the folder nothing better than the path given is known.
      {{"dovex", "a.dovexrun"}, "", {"dovex", "a.dovexrun"}},
      {{}, "/home/u", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner::resolve_launch_arguments(c.args, c.working_folder), c.resolved) << c.working_folder;
  }
}

TEST(LaunchArguments, ResolvedArgumentsAreReadFromTheFolderOfTheSecondStart) {
  TempDir second_start_folder;
  TempDir instance_folder;
  second_start_folder.write("job.dovexrun", std::string(kValidB));
  instance_folder.write("job.dovexrun", std::string(kValidA));
  ScopedWorkingDir inside(instance_folder.path());

  const auto resolved = runner::resolve_launch_arguments({"dovex", "job.dovexrun"}, second_start_folder.path());
  EXPECT_THAT(script_ids(runner::parse_launch_arguments(resolved)), ElementsAre("B"));
}

}  // namespace
}  // namespace dovex::testing
