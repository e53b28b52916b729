// What a script saves beside itself, in its run's temporary folder, outlives
// the run; a script that looks for a file there is told where it runs from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Saves a workbook's stand-in, a folder and a link beside itself (the link
// points out of the run folder and must not be followed), as scripts from
// public code do with os.path.dirname(__file__).
constexpr std::string_view kSavingScript =
    "import os\n"
    "here = os.path.dirname(os.path.abspath(__file__))\n"
    "with open(os.path.join(here, 'output.xlsx'), 'w') as f: f.write('workbook')\n"
    "os.makedirs(os.path.join(here, 'charts'))\n"
    "with open(os.path.join(here, 'charts', 'sales.png'), 'w') as f: f.write('png')\n"
    "os.symlink('/etc', os.path.join(here, 'system'))\n"
    "os.mkfifo(os.path.join(here, 'pipe'))\n"
    "print('saved')\n";

class ScriptFilesTest : public RunEngineTest {
 protected:
  // Runs the saving script in the language and checks what the run tells and
  // where the files went.
  void check_files_are_kept(const std::string& language, const std::string& announcement) {
    ok("set_setting", {{"key", "language"}, {"value", language}});
    script_of_last_ = add_script(std::string(kSavingScript), {{"name", "Sales report"}});
    json done = run(script_of_last_);
    ASSERT_EQ(done["status"], "success") << log_row()["stderr"];

    ASSERT_TRUE(done["fileChanges"].is_string()) << done.dump();
    const json changes = json::parse(done["fileChanges"].get<std::string>());
    ASSERT_EQ(changes.size(), 1u) << changes.dump();
    const fs::path folder = changes[0]["folder"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), documents() / "Dovex");
    EXPECT_THAT(folder.filename().string(), StartsWith("Sales report 20"));
    std::vector<std::string> listed;
    for (const json& change : changes[0]["changes"]) {
      listed.push_back(change["kind"].get<std::string>() + " " + change["name"].get<std::string>());
      EXPECT_EQ(change["path"], (folder / change["name"].get<std::string>()).string());
    }
    EXPECT_THAT(listed, ElementsAre("added charts", "added output.xlsx", "added system"));
    EXPECT_EQ(read_file(folder / "output.xlsx"), "workbook");
    EXPECT_EQ(read_file(folder / "charts" / "sales.png"), "png");
    EXPECT_EQ(fs::read_symlink(folder / "system"), "/etc");
    EXPECT_FALSE(fs::exists(folder / "pipe"));

    // One console line, below the script's own output, says where they went;
    // the log keeps the line and the changes.
    const std::vector<std::string> output = lines("execution-stdout", script_of_last_);
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0], "saved\n");
    EXPECT_THAT(output[1], StartsWith(announcement));
    EXPECT_THAT(output[1], HasSubstr(folder.string()));
    const json log = log_row();
    EXPECT_EQ(log["stdout"], output[0] + output[1]);
    EXPECT_EQ(log["file_changes"], done["fileChanges"]);
    EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stays";
  }
};

TEST_F(ScriptFilesTest, FilesSavedBesideTheScriptAreKeptListedAndAnnounced) {
  check_files_are_kept("en", "The files the script saved in its temporary folder");
  check_files_are_kept("ja", "スクリプトが一時フォルダー");
}

// The temporary folder on another disk than the Documents folder: the files
// are copied, links as links, and the FIFO is never opened.
TEST_F(ScriptFilesTest, FilesOnAnotherDiskAreCopied) {
  ScopedTmpfs temporary(dir_ / "tmp", 4 * 1024 * 1024);
  if (!temporary.mounted()) GTEST_SKIP() << temporary.skip_reason();
  check_files_are_kept("en", "The files the script saved in its temporary folder");
}

// A script that reads a file beside itself, or by a relative path, fails
// with FileNotFoundError: below the traceback it is told, in the interface
// language, that scripts run from a temporary folder and what relative paths
// resolve against. A missing file elsewhere gets nothing added.
TEST_F(ScriptFilesTest, AScriptThatMissesAFileBesideItselfIsToldWhereItRuns) {
  struct Case {
    std::string language;
    std::string code;
    std::string hint_start;  // empty: no hint
  };
  const std::string elsewhere = (dir_ / "nowhere" / "data.xlsx").string();
  const std::vector<Case> cases = {
      {"en", "import os\nopen(os.path.join(os.path.dirname(__file__), 'data.xlsx'))\n",
       "Scripts run from a temporary folder ("},
      {"ja", "open('data.csv')\n", "スクリプトは一時フォルダー（"},
      {"en", "open(r'" + elsewhere + "')\n", ""},
  };
  const std::string working = fs::current_path().string();
  for (const auto& c : cases) {
    ok("set_setting", {{"key", "language"}, {"value", c.language}});
    script_of_last_ = add_script(c.code);
    json done = run(script_of_last_);
    ASSERT_EQ(done["status"], "error") << c.code;
    const std::string logged = log_row()["stderr"];
    EXPECT_THAT(logged, HasSubstr("FileNotFoundError")) << c.code;
    if (c.hint_start.empty()) {
      EXPECT_THAT(logged, Not(HasSubstr("temporary folder"))) << c.code;
      continue;
    }
    const std::vector<std::string> errors = lines("execution-stderr", script_of_last_);
    ASSERT_GE(errors.size(), 3u) << c.code;
    EXPECT_THAT(errors[errors.size() - 3], StartsWith("FileNotFoundError")) << c.code;
    EXPECT_THAT(errors[errors.size() - 2], StartsWith(c.hint_start)) << c.code;
    EXPECT_THAT(errors[errors.size() - 2], HasSubstr(working)) << c.code;
    EXPECT_THAT(logged, HasSubstr(c.hint_start));
    EXPECT_THAT(done["message"].get<std::string>(), HasSubstr(c.hint_start)) << c.code;
  }
}

}  // namespace
}  // namespace dovex::testing
