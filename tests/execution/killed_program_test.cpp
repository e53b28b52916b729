// A program that is killed outright cannot end its runs itself: they must end
// with it all the same, down to the processes the scripts started, also one
// in a session of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/file_lease.hpp"
#include "support/headless_process.hpp"
#include "support/schedule_request.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool ended(const platform::UniqueFd& process) {
  pollfd exited{process.get(), POLLIN, 0};
  return ::poll(&exited, 1, 0) == 1;
}

TEST(KilledProgramTest, ARunAndWhatItStartedEndWithTheProgram) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  fs::create_directories(home / "tmp");
  HeadlessChild program(
      {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "TMPDIR=" + (home / "tmp").string()},
      home.path());
  const json created = program.call(
      "create_script", {{"req",
                         {{"name", "Waits"},
                          {"description", ""},
                          {"code",
                           "import os, subprocess, sys\n"
                           "wait = [sys.executable, '-c', 'import time; time.sleep(600)']\n"
                           "child = subprocess.Popen(wait)\n"
                           "away = subprocess.Popen(wait, start_new_session=True)\n"
                           "print(os.getpid(), child.pid, away.pid, flush=True)\n"
                           "child.wait()\n"}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  program.send_line(
      json{{"id", 100},
           {"window", "main"},
           {"cmd", "execute_script"},
           {"args", {{"scriptId", created["value"]["id"]}, {"inputs", json::object()}}}}
          .dump());
  std::vector<pid_t> run;
  while (run.empty()) {
    auto line = program.read_line(30s);
    ASSERT_TRUE(line) << "the run printed nothing";
    const json message = json::parse(*line);
    if (message.value("event", "") != "execution-stdout") continue;
    std::istringstream pids(message["payload"]["data"].get<std::string>());
    for (pid_t pid = 0; pids >> pid;) run.push_back(pid);
  }
  ASSERT_EQ(run.size(), 3u);
  std::vector<platform::UniqueFd> followed;
  for (pid_t pid : run) {
    followed.push_back(platform::open_pidfd(pid));
    ASSERT_TRUE(followed.back()) << "process " << pid << " is already gone";
  }

  program.kill();
  for (std::size_t i = 0; i < run.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return ended(followed[i]); }, 20s))
        << "process " << run[i] << " of the run outlived the program";
  }
  for (const platform::UniqueFd& process : followed) {
    if (!ended(process)) ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
  }
}

// The program's folders inside `home`, its temporary folder made. Without a
// Documents folder of their own, kept files go to the home folder.
std::vector<std::string> environment_in(const TempDir& home) {
  fs::create_directories(home / "tmp");
  return {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "TMPDIR=" + (home / "tmp").string()};
}

// Saves "report.txt" beside itself, says so and then waits.
constexpr std::string_view kSavingScript =
    "import os, time\n"
    "here = os.path.dirname(os.path.abspath(__file__))\n"
    "open(os.path.join(here, 'report.txt'), 'w').write('saved')\n"
    "print('saved', flush=True)\n"
    "time.sleep(600)\n";

// Creates the script "Saver" with this code; answers its id.
std::string create_saver(HeadlessChild& program, std::string_view code) {
  const json created = program.call(
      "create_script",
      {{"req", {{"name", "Saver"}, {"description", ""}, {"code", std::string(code)}}}});
  EXPECT_EQ(created["ok"], true) << created.dump();
  return created["ok"] == true ? created["value"]["id"].get<std::string>() : "";
}

// Waits for the line "saved" of the run's output.
void wait_until_saved(HeadlessChild& program) {
  for (bool saved = false; !saved;) {
    auto line = program.read_line(30s);
    ASSERT_TRUE(line) << "the run printed nothing";
    const json message = json::parse(*line);
    saved =
        message.value("event", "") == "execution-stdout" && message["payload"]["data"] == "saved\n";
  }
}

// Starts a script that saves "report.txt" beside itself and then waits
// (kSavingScript, or `code` that ends the same way), and kills the program
// (kill -9) once the file is saved. Answers the script's id.
std::string kill_a_run_that_saved(const std::vector<std::string>& environment,
                                  const fs::path& working_folder,
                                  std::string_view code = kSavingScript) {
  HeadlessChild program(environment, working_folder);
  const std::string script_id = create_saver(program, code);
  if (script_id.empty()) return "";
  program.send_line(json{{"id", 100},
                         {"window", "main"},
                         {"cmd", "execute_script"},
                         {"args", {{"scriptId", script_id}, {"inputs", json::object()}}}}
                        .dump());
  wait_until_saved(program);
  if (::testing::Test::HasFatalFailure()) return "";
  program.kill();
  return script_id;
}

// The script's one log row, as the program answers it.
json only_log(HeadlessChild& program, const std::string& script_id) {
  const json logs = program.call("get_execution_logs", {{"scriptId", script_id}});
  EXPECT_EQ(logs["ok"], true) << logs.dump();
  EXPECT_EQ(logs["value"].size(), 1u) << logs.dump();
  return logs["ok"] == true && logs["value"].size() == 1 ? logs["value"][0] : json();
}

// The same once the program has ended the run, which a restarted program
// does on a thread of its own, after its first answers.
json ended_log(HeadlessChild& program, const std::string& script_id) {
  json log;
  EXPECT_TRUE(eventually(
      [&] {
        log = only_log(program, script_id);
        return log.is_object() && log["status"] != "running";
      },
      30s))
      << "the run was never ended: " << log.dump();
  return log;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(folder, none)) found.push_back(entry.path());
  return found;
}

// Once the files are kept, the kept folder holds them and the run's log says
// where, as a run's end would have; the run folder is gone.
void expect_kept_into_the_log(HeadlessChild& program, const std::string& script_id,
                              const fs::path& home) {
  json log;
  ASSERT_TRUE(eventually(
      [&] {
        log = only_log(program, script_id);
        return log.is_object() && log["file_changes"].is_string();
      },
      30s))
      << "the log never got the kept folder: " << log.dump();
  const std::vector<fs::path> kept = entries_of(home / "home" / "Dovex");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].filename().string(), ::testing::StartsWith("Saver 20"));
  EXPECT_EQ(read_file(kept[0] / "report.txt"), "saved");
  EXPECT_EQ(log["status"], "error");
  EXPECT_THAT(log["stdout"].get<std::string>(), ::testing::HasSubstr(kept[0].string()));
  const json changes = json::parse(log["file_changes"].get<std::string>());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["folder"], kept[0].string());
  EXPECT_EQ(changes[0]["changes"][0]["name"], "report.txt");
  EXPECT_TRUE(eventually([&] { return fs::is_empty(home / "tmp"); })) << "the run folder stayed";
}

// What a script saved before the program was killed mid-run is found after
// the restart where a run's end would have kept it, and the run's log says
// where, as an end would have.
TEST(KilledProgramTest, FilesSavedBeforeAKillAreKeptAtTheNextStart) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  const std::vector<std::string> environment = environment_in(home);
  const std::string script_id = kill_a_run_that_saved(environment, home.path());
  ASSERT_FALSE(script_id.empty());

  HeadlessChild restarted(environment, home.path());
  expect_kept_into_the_log(restarted, script_id, home.path());
}

// Keeping what the earlier run saved can take long (many files, a large one
// copied to another disk): the restarted program answers meanwhile, its
// interrupted run already finished as such, and the files and the log's
// lines about them follow once they are kept. Here the keeping waits, as
// long as the test holds it there, for the note of where the files go.
TEST(KilledProgramTest, TheProgramAnswersWhileAnEarlierRunsFilesAreKept) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  const std::vector<std::string> environment = environment_in(home);
  const std::string script_id = kill_a_run_that_saved(environment, home.path());
  ASSERT_FALSE(script_id.empty());
  const std::vector<fs::path> left = entries_of(home / "tmp");
  ASSERT_EQ(left.size(), 1u);
  const std::vector<fs::path> records = entries_of(home / "data" / "com.dovex.app" / "runs");
  ASSERT_EQ(records.size(), 1u);
  std::ofstream(records[0] / "kept.json") << json({{"folder", (home / "nowhere").string()}}).dump();
  FileLease record(records[0] / "kept.json");
  if (!record.held()) GTEST_SKIP() << record.skip_reason();

  HeadlessChild restarted(environment, home.path());
  ASSERT_TRUE(eventually([&] { return record.waited_for(); }, 30s))
      << "the restarted program never looked at the earlier run";
  // The lease holds the keeping for 45 s at most: each answer below comes
  // within 10 s or fails the test.
  const json scripts = restarted.call("list_scripts", json::object());
  ASSERT_EQ(scripts["ok"], true) << "no answer while the files were kept: " << scripts.dump();
  ASSERT_EQ(scripts["value"].size(), 1u);
  const json log = only_log(restarted, script_id);
  EXPECT_EQ(log["status"], "error");
  EXPECT_THAT(log["stderr"].get<std::string>(),
              ::testing::HasSubstr("The program ended before this run finished."));
  EXPECT_TRUE(log["file_changes"].is_null()) << log.dump();
  EXPECT_EQ(read_file(left[0] / "report.txt"), "saved");
  EXPECT_TRUE(entries_of(home / "home" / "Dovex").empty());

  record.release();
  expect_kept_into_the_log(restarted, script_id, home.path());
}

// What a run printed before the program was killed is in its log after the
// next start, as the user saw it: its output, its errors, and of a long
// output the first and the last part with the count of what lies between.
TEST(KilledProgramTest, WhatAKilledRunPrintedIsInItsLogAfterTheNextStart) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  const std::vector<std::string> environment = environment_in(home);
  const std::string script_id =
      kill_a_run_that_saved(environment, home.path(),
                            "import os, sys, time\n"
                            "print('first line')\n"
                            "sys.stderr.write('a warning\\n')\n"
                            "for i in range(300000): print('line', i)\n"
                            "print('last line')\n"
                            "here = os.path.dirname(os.path.abspath(__file__))\n"
                            "open(os.path.join(here, 'report.txt'), 'w').write('saved')\n"
                            "print('saved', flush=True)\n"
                            "time.sleep(600)\n");
  ASSERT_FALSE(script_id.empty());

  HeadlessChild restarted(environment, home.path());
  const json log = ended_log(restarted, script_id);
  EXPECT_EQ(log["status"], "error");
  const std::string output = log["stdout"];
  EXPECT_TRUE(output.starts_with("first line\nline 0\nline 1\n")) << output.substr(0, 100);
  EXPECT_THAT(output, ::testing::HasSubstr(" bytes of output omitted ...]\n"));
  EXPECT_THAT(output, ::testing::HasSubstr("line 299999\nlast line\nsaved\n"));
  EXPECT_LT(output.size(), 3u * 1024 * 1024);
  EXPECT_EQ(log["stderr"], "a warning\nThe program ended before this run finished.");
  expect_kept_into_the_log(restarted, script_id, home.path());
}

// Two programs on one data folder, one of them killed mid-run (a run its
// schedule fired): the living one finishes that run within a minute, as a
// start would, its output, its files and its firing, without a restart.
TEST(KilledProgramTest, ALivingProgramFinishesTheRunOfOneKilledBesideIt) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  const std::vector<std::string> environment = environment_in(home);
  HeadlessChild living(environment, home.path());
  std::string script_id;
  std::string schedule_id;
  {
    HeadlessChild killed(environment, home.path());
    script_id = create_saver(killed, kSavingScript);
    ASSERT_FALSE(script_id.empty());
    const json schedule =
        killed.call("create_schedule", {{"req", schedule_request({{"script_id", script_id}})}});
    ASSERT_EQ(schedule["ok"], true) << schedule.dump();
    schedule_id = schedule["value"];
    killed.send_line(json{{"id", 100},
                          {"window", "main"},
                          {"cmd", "run_schedule_now"},
                          {"args", {{"id", schedule_id}}}}
                         .dump());
    wait_until_saved(killed);
    killed.kill();
  }
  json log;
  EXPECT_TRUE(eventually(
      [&] {
        log = only_log(living, script_id);
        return log.is_object() && log["status"] != "running" && log["file_changes"].is_string();
      },
      90s))
      << "the killed program's run was not finished beside it: " << log.dump();
  EXPECT_EQ(log["status"], "error");
  EXPECT_TRUE(log["stdout"].get<std::string>().starts_with("saved\n")) << log.dump();
  const json runs = living.call("list_schedule_runs", {{"scheduleId", schedule_id}});
  ASSERT_EQ(runs["ok"], true) << runs.dump();
  ASSERT_EQ(runs["value"].size(), 1u) << runs.dump();
  EXPECT_EQ(runs["value"][0]["status"], "failure");
  EXPECT_EQ(runs["value"][0]["execution_log_id"], log["id"]);
  expect_kept_into_the_log(living, script_id, home.path());
}

// A program on another data folder that shares the temporary folder never
// takes the killed run's folder: the run's own library finishes it at its
// next start, into its own log.
TEST(KilledProgramTest, AProgramOnAnotherDataFolderLeavesTheKilledRunAlone) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  const std::vector<std::string> environment = environment_in(home);
  const std::string script_id = kill_a_run_that_saved(environment, home.path());
  ASSERT_FALSE(script_id.empty());
  {
    std::vector<std::string> elsewhere = environment;
    elsewhere[1] = "XDG_DATA_HOME=" + (home / "other-data").string();
    HeadlessChild other(elsewhere, home.path());
    // Its start-up's work is done once no thread of it works any more.
    EXPECT_TRUE(eventually([&] {
      return other.call("headless:working", json::object())["value"] == 0;
    })) << "the other program's start-up did not end";
    const json scripts = other.call("list_scripts", json::object());
    EXPECT_EQ(scripts["value"], json::array());
  }
  EXPECT_EQ(entries_of(home / "tmp").size(), 1u) << "the other program took the run's folder";
  EXPECT_TRUE(entries_of(home / "home" / "Dovex").empty());

  HeadlessChild restarted(environment, home.path());
  expect_kept_into_the_log(restarted, script_id, home.path());
}

}  // namespace
}  // namespace dovex::testing
