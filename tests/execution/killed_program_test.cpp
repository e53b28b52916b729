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
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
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

// What a script saved before the program was killed mid-run is found after
// the restart where a run's end would have kept it, and the run's log says
// where, as an end would have.
TEST(KilledProgramTest, FilesSavedBeforeAKillAreKeptAtTheNextStart) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  fs::create_directories(home / "tmp");
  // Without a Documents folder of their own, kept files go to the home folder.
  const std::vector<std::string> environment = {"HOME=" + (home / "home").string(),
                                                "XDG_DATA_HOME=" + (home / "data").string(),
                                                "TMPDIR=" + (home / "tmp").string()};
  std::string script_id;
  {
    HeadlessChild program(environment, home.path());
    const json created = program.call(
        "create_script", {{"req",
                           {{"name", "Saver"},
                            {"description", ""},
                            {"code",
                             "import os, time\n"
                             "here = os.path.dirname(os.path.abspath(__file__))\n"
                             "open(os.path.join(here, 'report.txt'), 'w').write('saved')\n"
                             "print('saved', flush=True)\n"
                             "time.sleep(600)\n"}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    script_id = created["value"]["id"];
    program.send_line(json{{"id", 100},
                           {"window", "main"},
                           {"cmd", "execute_script"},
                           {"args", {{"scriptId", script_id}, {"inputs", json::object()}}}}
                          .dump());
    for (bool saved = false; !saved;) {
      auto line = program.read_line(30s);
      ASSERT_TRUE(line) << "the run printed nothing";
      const json message = json::parse(*line);
      saved = message.value("event", "") == "execution-stdout" &&
              message["payload"]["data"] == "saved\n";
    }
    program.kill();
  }

  HeadlessChild restarted(environment, home.path());
  const json logs = restarted.call("get_execution_logs", {{"scriptId", script_id}});
  ASSERT_EQ(logs["ok"], true) << logs.dump();
  ASSERT_EQ(logs["value"].size(), 1u);
  const json log = logs["value"][0];
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(home / "home" / "Dovex")) {
    kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].filename().string(), ::testing::StartsWith("Saver 20"));
  EXPECT_EQ(read_file(kept[0] / "report.txt"), "saved");
  EXPECT_EQ(log["status"], "error");
  EXPECT_THAT(log["stdout"].get<std::string>(), ::testing::HasSubstr(kept[0].string()));
  ASSERT_TRUE(log["file_changes"].is_string()) << log.dump();
  const json changes = json::parse(log["file_changes"].get<std::string>());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["folder"], kept[0].string());
  EXPECT_EQ(changes[0]["changes"][0]["name"], "report.txt");
  EXPECT_TRUE(fs::is_empty(home / "tmp")) << "the run folder stayed";
}

}  // namespace
}  // namespace dovex::testing
