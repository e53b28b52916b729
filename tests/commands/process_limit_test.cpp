// A script that forks until the user's limit of processes is reached leaves
// the program no thread and no process to start: each command that needs one
// fails, saying why, the program goes on serving, and once the limit is free
// again the same commands work. The program runs as an unprivileged user
// under a real RLIMIT_NPROC (root is not held to it).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
// Room for the program's own threads and the script's interpreter; the
// script's children take the rest.
constexpr int kRoomAboveTheUsersTasks = 64;
const std::string kRefused =
    "A new thread could not be started: Resource temporarily unavailable (os error 11)";

// Tasks (threads included, as the limit counts them) whose real user is `uid`.
int tasks_of(uid_t uid) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::optional<uid_t> real;
    int threads = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) real = static_cast<uid_t>(std::stoul(line.substr(4)));
      if (line.starts_with("Threads:")) threads = std::stoi(line.substr(8));
    }
    if (real == uid) count += threads;
  }
  return count;
}

// Whether another user may reach the program and the folders above it.
bool reachable_by_others(const fs::path& program) {
  for (fs::path path = program; path != path.root_path(); path = path.parent_path()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

void give_to_nobody(const fs::path& folder) {
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0) << folder;
}

// The program's answers, with the events that came meanwhile kept in order.
class Session {
 public:
  explicit Session(HeadlessChild& program) : program_(program) {}

  json request(const std::string& cmd, const json& args) {
    const int id = next_id_++;
    program_.send_line(json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      std::optional<std::string> line = program_.read_line(30s);
      if (!line) return nullptr;  // ended, or silent
      json message = json::parse(*line);
      if (message.contains("event")) {
        events_.push_back(std::move(message));
      } else if (message["id"] == id) {
        return message;
      }
    }
  }

  // Reads events until one for the script matches; false at the deadline.
  bool wait_for_event(const std::string& name, const std::string& script_id,
                      const std::string& data = "") {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen) {
        const json& event = events_[seen];
        if (event["event"] == name && event["payload"]["scriptId"] == script_id &&
            (data.empty() || event["payload"].value("data", "") == data)) {
          events_.erase(events_.begin(), events_.begin() + static_cast<long>(seen) + 1);
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::optional<std::string> line = program_.read_line(1s);
      if (line) events_.push_back(json::parse(*line));
    }
  }

 private:
  HeadlessChild& program_;
  std::vector<json> events_;
  int next_id_ = 1;
};

std::string script_id_of(const json& created) {
  return created.value("ok", false) ? created["value"]["id"].get<std::string>() : "";
}

TEST(ProcessLimitTest, ThreadsRefusedAtTheUsersLimitFailTheirCommandsAndTheProgramGoesOn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the program runs as another user under a lowered limit: that needs root";
  }
  if (!reachable_by_others(headless_program())) {
    GTEST_SKIP() << "the build folder cannot be reached by another user";
  }
  TempDir dir;
  for (const char* folder : {"", "home", "data", "tmp"}) give_to_nobody(dir / folder);
  const std::string limit = std::to_string(tasks_of(kNobody) + kRoomAboveTheUsersTasks);
  HeadlessChild program(
      {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
       "TMPDIR=" + (dir / "tmp").string(), "PATH=/usr/bin:/bin"},
      dir.path(),
      {"--nproc=" + limit + ":" + limit, "setpriv", "--reuid=65534", "--regid=65534",
       "--clear-groups", headless_program().string()},
      "/usr/bin/prlimit");
  Session session(program);

  const fs::path go = dir / "go";
  const fs::path release = dir / "release";
  // Forks until the system refuses, and takes back any place that frees up
  // until it is released; then ends its children itself, so that none is
  // left for init to collect.
  const std::string filler_code =
      "import os, signal, time\n"
      "go, release = " +
      json(go.string()).dump() + ", " + json(release.string()).dump() +
      "\n"
      "while not os.path.exists(go): time.sleep(0.01)\n"
      "children = []\n"
      "def fill():\n"
      "    while True:\n"
      "        try: pid = os.fork()\n"
      "        except OSError: return\n"
      "        if pid == 0:\n"
      "            while True: signal.pause()\n"
      "        children.append(pid)\n"
      "fill()\n"
      "os.write(1, b'full\\n')\n"  // the line at once, as the test waits for it whole
      "while not os.path.exists(release):\n"
      "    fill()\n"
      "    time.sleep(0.005)\n"
      "for pid in children: os.kill(pid, signal.SIGKILL)\n"
      "for pid in children: os.waitpid(pid, 0)\n";
  const std::string filler = script_id_of(
      session.request("create_script",
                      {{"req", {{"name", "Filler"}, {"description", ""}, {"code", filler_code}}}}));
  const std::string report = script_id_of(
      session.request("create_script", {{"req",
                                         {{"name", "Report"},
                                          {"description", ""},
                                          {"code", "import os\nos.write(1, b'ran\\n')\n"}}}}));
  ASSERT_FALSE(filler.empty());
  ASSERT_FALSE(report.empty());
  ASSERT_EQ(
      session.request("set_setting", {{"key", "show_runner_window"}, {"value", "false"}})["ok"],
      true);
  const fs::path launch_file = dir / "report.dovexrun";
  std::ofstream(launch_file) << json{{"format", "dovexrun"}, {"version", 1}, {"script_id", report}};

  ASSERT_EQ(
      session.request("execute_script", {{"scriptId", filler}, {"inputs", json::object()}})["ok"],
      true);
  // Only the thread that follows the filler is left at work: none of the
  // program's threads ends while the limit is reached.
  ASSERT_TRUE(eventually(
      [&] { return session.request("headless:working", json::object())["value"] == 1; }, 30s));
  std::ofstream(go).put('\n');
  ASSERT_TRUE(session.wait_for_event("execution-stdout", filler, "full\n"));

  const json refused =
      session.request("execute_script", {{"scriptId", report}, {"inputs", json::object()}});
  ASSERT_FALSE(refused.is_null()) << "the program ended";
  EXPECT_EQ(refused, (json{{"id", refused["id"]},
                           {"ok", false},
                           {"error", "Command execute_script could not run: " + kRefused}}));
  // A launch file's run, started by the program itself, ends as an error that says why.
  EXPECT_EQ(session.request("headless:hand_over", {{"args", {"dovex", launch_file.string()}},
                                                   {"cwd", dir.path().string()}})["ok"],
            true);
  const json logs = session.request("get_execution_logs", {{"scriptId", report}});
  ASSERT_EQ(logs["value"].size(), 1u) << logs.dump();
  EXPECT_EQ(logs["value"][0]["status"], "error");
  EXPECT_EQ(logs["value"][0]["stderr"], "Failed to start the run: " + kRefused);
  EXPECT_EQ(session.request("get_running_scripts", json::object())["value"], json::array({filler}));

  std::ofstream(release).put('\n');
  ASSERT_TRUE(session.wait_for_event("execution-done", filler));
  ASSERT_EQ(
      session.request("execute_script", {{"scriptId", report}, {"inputs", json::object()}})["ok"],
      true);
  EXPECT_TRUE(session.wait_for_event("execution-stdout", report, "ran\n"));
  EXPECT_TRUE(session.wait_for_event("execution-done", report));

  program.close_stdin();
  EXPECT_EQ(program.wait_for_exit(30s), 0);
}

}  // namespace
}  // namespace dovex::testing
