// What a script saves beside itself, in its run's temporary folder, outlives
// the run; a script that looks for a file there is told where it runs from.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "execution/run_folder_files.hpp"
#include "execution/run_recovery.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/file_lease.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a live run (or a start-up) holds the run folder.
bool held(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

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
  // The folders that keep what scripts saved.
  std::vector<fs::path> kept_folders() const {
    std::vector<fs::path> found;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(documents() / "Dovex", none)) {
      found.push_back(entry.path());
    }
    std::ranges::sort(found);
    return found;
  }

  // Python lines (after `import os, subprocess, sys` and `here`, the script's
  // folder) that leave a process of the run behind, which saves late.txt
  // beside the script once `go` exists and then ends.
  static std::string start_late_writer(const fs::path& go) {
    return "late = '''import os, sys, time\n"
           "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
           "open(os.path.join(sys.argv[2], 'late.txt'), 'w').write('late')\n'''\n"
           "subprocess.Popen([sys.executable, '-c', late, r'" +
           go.string() + "', here], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n";
  }

  // The names each folder of the run's file changes lists, by folder.
  static std::map<std::string, std::vector<std::string>> listed(const json& file_changes) {
    std::map<std::string, std::vector<std::string>> found;
    if (!file_changes.is_string()) return found;
    for (const json& folder : json::parse(file_changes.get<std::string>())) {
      auto& names = found[folder["folder"].get<std::string>()];
      for (const json& change : folder["changes"]) names.push_back(change["name"]);
    }
    return found;
  }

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

// Names the program's helpers or Playwright's own tools also use are the
// script's when the script saved them: pytest-playwright's report and
// results, a profile folder of its own, a file named as the program's
// unwritten end.
TEST_F(ScriptFilesTest, NamesThatPlaywrightsToolsUseAreKeptAsTheScriptsFiles) {
  script_of_last_ = add_script(
      "import os\n"
      "here = os.path.dirname(os.path.abspath(__file__))\n"
      "for folder in ('playwright-report', 'pw-results', 'playwright-artifacts-mine', "
      "'browser-profile'):\n"
      "    os.makedirs(os.path.join(here, folder))\n"
      "    open(os.path.join(here, folder, 'index.html'), 'w').write(folder)\n"
      "open(os.path.join(here, 'unwritten-end.json'), 'w').write('mine')\n",
      {{"name", "Tests"}});
  json done = run(script_of_last_);
  ASSERT_EQ(done["status"], "success") << log_row()["stderr"];
  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(listed(done["fileChanges"])[folders[0].string()],
              ElementsAre("browser-profile", "playwright-artifacts-mine", "playwright-report",
                          "pw-results", "unwritten-end.json"));
  for (const char* folder :
       {"playwright-report", "pw-results", "playwright-artifacts-mine", "browser-profile"}) {
    EXPECT_EQ(read_file(folders[0] / folder / "index.html"), folder);
  }
  EXPECT_EQ(read_file(folders[0] / "unwritten-end.json"), "mine");
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run folder stays";
}

// Many files saved flat: the run's end and its log name the kept folder and
// list its first entries with the count of the rest, so that neither grows
// with what the script saved; the folder holds them all.
TEST_F(ScriptFilesTest, ManyFilesAreListedInPartWithTheCountOfTheRest) {
  const std::size_t files = execution::kMaxListedKeptEntries + 100;
  script_of_last_ =
      add_script(fmt::format("import os\n"
                             "here = os.path.dirname(os.path.abspath(__file__))\n"
                             "for i in range({}):\n"
                             "    open(os.path.join(here, f'row{{i:05}}.csv'), 'w').write('x')\n",
                             files));
  json done = run(script_of_last_);
  ASSERT_EQ(done["status"], "success") << log_row()["stderr"];
  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u);
  const json changes = json::parse(done["fileChanges"].get<std::string>());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["folder"], folders[0].string());
  ASSERT_EQ(changes[0]["changes"].size(), execution::kMaxListedKeptEntries);
  EXPECT_EQ(changes[0]["changes"][0]["name"], "row00000.csv");
  EXPECT_EQ(changes[0]["unlisted"], 100);
  EXPECT_EQ(log_row()["file_changes"], done["fileChanges"]);
  std::size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folders[0])) ++kept;
  EXPECT_EQ(kept, files);
}

// A process the script started writes beside it after the script has ended,
// while it still runs (a helper that finishes a report): what both saved is
// kept once every process of the run has ended, in one folder, and the
// console and the run's log say where.
TEST_F(ScriptFilesTest, FilesAProcessOfTheRunWritesAfterTheScriptAreKept) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  const fs::path go = dir_ / "go";
  script_of_last_ = add_script(
      "import os, subprocess, sys\n"
      "here = os.path.dirname(os.path.abspath(__file__))\n"
      "open(os.path.join(here, 'early.txt'), 'w').write('early')\n" +
          start_late_writer(go) + "print('started')\n",
      {{"name", "Late"}});
  json done = run(script_of_last_);
  ASSERT_EQ(done["status"], "success") << log_row()["stderr"];
  std::ofstream(go) << "now";
  ASSERT_TRUE(eventually([&] { return run_folders().empty(); }, 30s)) << "the run folder stays";

  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(folders[0].filename().string(), StartsWith("Late 20"));
  EXPECT_EQ(read_file(folders[0] / "early.txt"), "early");
  EXPECT_EQ(read_file(folders[0] / "late.txt"), "late");
  const json log = log_row();
  EXPECT_THAT(listed(log["file_changes"])[folders[0].string()],
              ElementsAre("early.txt", "late.txt"));
  const std::string output = log["stdout"];
  EXPECT_THAT(output, StartsWith("started\n"));
  EXPECT_THAT(output, HasSubstr("were moved to " + folders[0].string() + "\n"));
  const std::vector<std::string> console = lines("execution-stdout", script_of_last_);
  ASSERT_FALSE(console.empty());
  EXPECT_THAT(console.back(), HasSubstr("were moved to " + folders[0].string()));
}

// The line about run 1's kept files comes once its last process has ended,
// while the same script's run 2 may be printing: it names run 1, so that the
// pages show it with run 1's output and never among run 2's.
TEST_F(ScriptFilesTest, TheLateKeptFilesLineNamesItsRunWhileTheNextRunGoes) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  const fs::path go = dir_ / "go";
  const fs::path first_ran = dir_ / "first-ran";
  const fs::path release = dir_ / "release";
  // The first run leaves a helper that writes beside it once told to; the
  // second one prints and waits until released.
  script_of_last_ = add_script(
      "import os, subprocess, sys, time\n"
      "here = os.path.dirname(os.path.abspath(__file__))\n"
      "if os.path.exists(r'" +
          first_ran.string() +
          "'):\n"
          "    print('second', flush=True)\n"
          "    while not os.path.exists(r'" +
          release.string() +
          "'): time.sleep(0.01)\n"
          "    sys.exit(0)\n"
          "open(r'" +
          first_ran.string() + "', 'w').write('yes')\n" + start_late_writer(go) +
          "print('first')\n",
      {{"name", "Late"}});
  json first_done = run(script_of_last_);
  ASSERT_EQ(first_done["status"], "success") << log_row()["stderr"];
  const std::string first_run = execution_id_;

  const std::string second_run =
      ok("execute_script", {{"scriptId", script_of_last_}, {"inputs", json::object()}});
  ASSERT_NE(second_run, first_run);
  ASSERT_TRUE(eventually(
      [&] {
        const auto output = lines("execution-stdout", script_of_last_);
        return std::ranges::find(output, "second\n") != output.end();
      },
      30s))
      << "the second run does not print";
  std::ofstream(go) << "now";

  // The line comes while the second run still waits to be released.
  const auto late_line = [&]() -> std::optional<json> {
    for (const auto& event : app_.events()) {
      if (event.name == "execution-stdout" &&
          event.payload["data"].get<std::string>().find("were moved to") != std::string::npos) {
        return json::parse(event.payload.dump());
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return late_line().has_value(); }, 30s)) << "no kept files line";
  EXPECT_THAT(ok("get_running_scripts", json::object()), ElementsAre(script_of_last_));
  const json late = *late_line();
  EXPECT_EQ(late["scriptId"], script_of_last_);
  EXPECT_EQ(late.value("executionId", ""), first_run) << late.dump();

  std::ofstream(release) << "now";
  ASSERT_TRUE(eventually(
      [&] {
        return std::ranges::count_if(app_.events(), [](const auto& event) {
                 return event.name == "execution-done";
               }) == 2;
      },
      30s))
      << "the second run does not end";
  wait_until_not_running(script_of_last_);
}

// The kept folder cannot be made, or the files cannot be moved there: they
// are never deleted. They stay in the run folder (less the program's
// entries, the decrypted inputs among them), the console says where, and a
// later start keeps them once it can, into the run's log as its end would
// have.
TEST_F(ScriptFilesTest, FilesThatCannotBeMovedStayAndALaterStartKeepsThem) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  std::unique_ptr<ScopedTmpfs> disk;
  struct Case {
    std::string name;
    std::function<bool()> block;  // false: the case cannot be set up here
    std::function<void()> unblock;
  };
  const std::vector<Case> cases = {
      {"Dovex is a plain file",
       [&] {
         dir_.write("Documents/Dovex", "a file");
         return true;
       },
       [&] { fs::remove(documents() / "Dovex"); }},
      {"a read-only Documents folder",
       [&] {
         disk = std::make_unique<ScopedTmpfs>(documents(), 1024 * 1024, MS_RDONLY);
         return disk->mounted();
       },
       [&] { disk.reset(); }},
      {"a full disk",
       [&] {
         disk = std::make_unique<ScopedTmpfs>(documents(), 64 * 1024);
         if (!disk->mounted()) return false;
         std::ofstream fill(documents() / "filler", std::ios::binary);
         const std::string block(4096, 'f');
         while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
         }
         return true;
       },
       [&] { disk.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.block()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << disk->skip_reason() << "\n";
      continue;
    }
    script_of_last_ = add_script(
        "import os\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "open(os.path.join(here, 'result.txt'), 'w').write('result')\n",
        {{"name", "Kept"}});
    json done = run(script_of_last_);
    EXPECT_EQ(done["status"], "success");
    ASSERT_EQ(run_folders().size(), 1u) << "the files went with the run folder";
    const fs::path left = run_folders()[0];
    ASSERT_TRUE(eventually([&] { return !held(left); })) << "the run never let go of its folder";
    EXPECT_EQ(read_file(left / "result.txt"), "result");
    EXPECT_FALSE(fs::exists(left / "inputs.json"));
    EXPECT_FALSE(fs::exists(left / "script.py"));
    const std::vector<std::string> errors = lines("execution-stderr", script_of_last_);
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors.back(), HasSubstr("(result.txt)"));
    EXPECT_THAT(errors.back(), HasSubstr("are still in " + left.string()));
    EXPECT_THAT(log_row()["stderr"].get<std::string>(), HasSubstr(left.string()));

    // A start while the obstacle is still there leaves them too.
    recover_as_a_start_does();
    ASSERT_TRUE(eventually([&] { return !held(left); })) << "the start never let go of the folder";
    EXPECT_EQ(read_file(left / "result.txt"), "result");

    c.unblock();
    recover_as_a_start_does();
    EXPECT_TRUE(eventually([&] { return !fs::exists(left); }))
        << "the kept files stayed in the run folder";
    const auto folders = kept_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0].filename().string(), StartsWith("Kept 20"));
    EXPECT_EQ(read_file(folders[0] / "result.txt"), "result");
    const json log = log_row();
    EXPECT_THAT(listed(log["file_changes"])[folders[0].string()], ElementsAre("result.txt"));
    EXPECT_THAT(log["stdout"].get<std::string>(),
                HasSubstr("were moved to " + folders[0].string()));
    fs::remove_all(documents() / "Dovex");
  }
}

// The program ends while it keeps what an earlier run saved: the keeping
// stops before its next entry and lets go of the run folder, where the rest
// waits; the next start keeps all of it, each entry once, into the run's log.
// Here the keeping waits for the note of where the files go, which the test
// holds, until the program's end is asked for.
TEST_F(ScriptFilesTest, TheProgramsEndStopsTheKeepingAndTheNextStartFinishesIt) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const fs::path left =
      leave_run_folder(script_of_last_, {{"a.txt", "a"}, {"b.txt", "b"}, {"charts/", ""}});
  ASSERT_FALSE(left.empty());
  {
    const fs::path note = records() / execution_id_ / "kept.json";
    std::ofstream(note) << json({{"folder", (dir_ / "nowhere").string()}}).dump();
    FileLease record(note);
    if (!record.held()) GTEST_SKIP() << record.skip_reason();
    BackgroundThreads threads;  // the program's, which ends below
    recover_as_a_start_does(&threads);
    ASSERT_TRUE(eventually([&] { return record.waited_for(); }, 30s))
        << "the files were not being kept";
    threads.request_stop();
    record.release();
    threads.join_all();
  }
  EXPECT_FALSE(held(left)) << "the ended program kept the run folder";
  EXPECT_EQ(read_file(left / "a.txt"), "a");
  EXPECT_EQ(read_file(left / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(left / "charts"));
  EXPECT_TRUE(kept_folders().empty());
  const json interrupted = log_row();
  EXPECT_EQ(interrupted["status"], "error");
  EXPECT_TRUE(interrupted["file_changes"].is_null()) << interrupted.dump();

  recover_as_a_start_does();
  ASSERT_TRUE(eventually([&] { return !fs::exists(left); }, 30s)) << "the run folder stayed";
  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(folders[0].filename().string(), StartsWith("Saver 20"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(folders[0])) {
    kept.push_back(entry.path().filename().string());
  }
  std::ranges::sort(kept);
  EXPECT_THAT(kept, ElementsAre("a.txt", "b.txt", "charts"));
  const json log = log_row();
  EXPECT_THAT(listed(log["file_changes"])[folders[0].string()],
              ElementsAre("a.txt", "b.txt", "charts"));
  EXPECT_THAT(log["stdout"].get<std::string>(), HasSubstr("were moved to " + folders[0].string()));
}

// The program ends in the middle of a large file's copy to another disk:
// the keeping stops inside the copy, not at its end, and leaves the file
// whole where it was; the next start moves it, without the partial copy.
TEST_F(ScriptFilesTest, TheProgramsEndStopsALargeCopyAndTheNextStartFinishesIt) {
  ScopedTmpfs temporary(dir_ / "tmp", 8ULL * 1024 * 1024 * 1024);
  if (!temporary.mounted()) GTEST_SKIP() << temporary.skip_reason();
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  const fs::path left = leave_run_folder(script_of_last_, {{"small.txt", "small"}});
  ASSERT_FALSE(left.empty());
  // Sparse: it takes no room where it is, and its copy would take long.
  constexpr std::uintmax_t kLarge = 4ULL * 1024 * 1024 * 1024;
  { std::ofstream(left / "large.bin"); }
  fs::resize_file(left / "large.bin", kLarge);
  // The copy that has begun: a hidden folder beside the kept folder holds part of it.
  const auto copying = [&] {
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(documents() / "Dovex", none)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") && fs::file_size(entry.path() / "large.bin", none) > 0) {
        return true;
      }
    }
    return false;
  };
  {
    BackgroundThreads threads;  // the program's, which ends below
    recover_as_a_start_does(&threads);
    ASSERT_TRUE(eventually(copying, 60s)) << "the large file was not being copied";
    threads.request_stop();
    threads.join_all();
  }
  EXPECT_EQ(fs::file_size(left / "large.bin"), kLarge);
  EXPECT_EQ(read_file(left / "small.txt"), "small");
  for (const fs::path& folder : kept_folders()) {
    EXPECT_FALSE(fs::exists(folder / "large.bin")) << "the copy went on to its end";
  }

  // Smaller now, so that the test's disk takes its copy.
  fs::resize_file(left / "large.bin", 1024 * 1024);
  recover_as_a_start_does();
  ASSERT_TRUE(eventually([&] { return !fs::exists(left); }, 60s)) << "the run folder stayed";
  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u) << "a partial copy stayed beside the kept folder";
  EXPECT_EQ(fs::file_size(folders[0] / "large.bin"), 1024u * 1024u);
  EXPECT_EQ(read_file(folders[0] / "small.txt"), "small");
}

// However many runs an earlier program left (a schedule every minute while
// their files could not be moved), the start-up holds no more than a few
// descriptors for them: a run started meanwhile works under the usual limit,
// and every leftover is kept.
TEST_F(ScriptFilesTest, ManyLeftoverRunsLeaveDescriptorsForARun) {
  script_of_last_ = add_script("print('saved')\n", {{"name", "Saver"}});
  constexpr int kLeft = 1500;
  RawSqlite raw(dir_ / "dovex.db");
  raw.exec("BEGIN");
  for (int i = 0; i < kLeft; ++i) {
    const std::string id = fmt::format("left-{:04}", i);
    raw.exec("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES ('" + id +
             "', '" + script_of_last_ + "', '2026-12-15T05:30:05Z', 'running')");
  }
  raw.exec("COMMIT");
  for (int i = 0; i < kLeft; ++i) {
    auto folder = make_run_folder({.execution_id = fmt::format("left-{:04}", i),
                                   .script_id = script_of_last_,
                                   .script_name = "Saver",
                                   .started = 1797312605 + i * 60});
    ASSERT_TRUE(folder);
    std::ofstream(folder->path() / "report.txt") << i;
    folder->keep();
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit usual = saved;
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  recover_as_a_start_does();
  const std::string id = add_script("print('meanwhile')\n", {{"name", "Meanwhile"}});
  const json done = run(id);
  EXPECT_EQ(done["status"], "success") << done.dump();
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }, 300s))
      << run_folders().size() << " run folders stayed";
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(kept_folders().size(), static_cast<std::size_t>(kLeft));
  const auto rows = raw.query(
      "SELECT count(*) FROM execution_logs WHERE status = 'error' AND file_changes IS NOT NULL");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(kLeft));
}

}  // namespace
}  // namespace dovex::testing
