// A program that is killed outright cannot end its runs itself: they must end
// with it all the same, down to the processes the scripts started, also one
// in a session of its own.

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

}  // namespace
}  // namespace dovex::testing
