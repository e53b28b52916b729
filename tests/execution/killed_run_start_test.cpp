// A program killed outright (kill -9) while one of its runs starts: as the
// request is sent, while the run's process is being made, or as the start is
// answered. None of the run's processes may outlive the program, and the
// run's record stays held until the last of them has ended, so that a program
// beside never takes the files of a script that still writes them; a run that
// ends lets go of it at once.
//
// The test process takes in every process whose parent dies below it (it is
// their subreaper): whatever a killed program leaves running becomes a child
// of the test, where it is found, waited for and collected.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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

// The name the process that ends a dead program's runs gives itself.
constexpr std::string_view kWatcherName = "dovex-runs-end";

// The children of a process, of all its threads.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code none;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(parent) / "task", none)) {
    std::ifstream listed(task.path() / "children");
    for (pid_t pid = 0; listed >> pid;) children.push_back(pid);
  }
  return children;
}

std::string name_of(pid_t pid) {
  std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Looks without a pause until the program has a run's process: the kill must
// come while the process is being made, before the program knows it. Read
// with plain system calls, each of the program's threads, so that a look
// takes microseconds.
bool run_process_appears(pid_t program) {
  const std::string tasks = "/proc/" + std::to_string(program) + "/task/";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  alignas(dirent64) char entries[4096];
  char listed[256];
  while (std::chrono::steady_clock::now() < deadline) {
    platform::UniqueFd folder(::open(tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    for (ssize_t size; (size = ::getdents64(folder.get(), entries, sizeof entries)) > 0;) {
      for (ssize_t offset = 0; offset < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
        offset += entry->d_reclen;
        if (entry->d_name[0] == '.') continue;
        platform::UniqueFd file(
            ::open((tasks + entry->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC));
        const ssize_t count = file ? ::read(file.get(), listed, sizeof listed - 1) : 0;
        if (count <= 0) continue;
        std::istringstream pids(std::string(listed, static_cast<std::size_t>(count)));
        for (pid_t pid = 0; pids >> pid;) {
          if (name_of(pid) != kWatcherName) return true;
        }
      }
    }
  }
  return false;
}

// Makes the test process the subreaper of everything below it, and at its
// end kills and collects whatever is still left.
class Orphans {
 public:
  Orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Orphans() {
    end_all();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Orphans(const Orphans&) = delete;
  Orphans& operator=(const Orphans&) = delete;

  // A process of the test's own (a program it still talks to): never an orphan.
  void keep(pid_t pid) { kept_.push_back(pid); }

  // Kills and collects every orphan, with its group.
  void end_all() {
    for (pid_t pid : children_of(::getpid())) {
      if (is_kept(pid)) continue;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The orphans still running; those that have ended are collected.
  std::vector<pid_t> running() {
    std::vector<pid_t> left;
    for (pid_t pid : children_of(::getpid())) {
      if (is_kept(pid)) continue;
      if (::waitpid(pid, nullptr, WNOHANG) != pid) left.push_back(pid);
    }
    return left;
  }

 private:
  bool is_kept(pid_t pid) const { return std::ranges::find(kept_, pid) != kept_.end(); }

  std::vector<pid_t> kept_;
};

std::string described(const std::vector<pid_t>& processes) {
  std::string text;
  for (pid_t pid : processes) text += " " + std::to_string(pid) + " (" + name_of(pid) + ")";
  return text;
}

std::vector<std::string> environment_in(const TempDir& home) {
  fs::create_directories(home / "tmp");
  return {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "TMPDIR=" + (home / "tmp").string()};
}

std::string create_script(HeadlessChild& program, const std::string& name,
                          const std::string& code) {
  const json created = program.call(
      "create_script", {{"req", {{"name", name}, {"description", ""}, {"code", code}}}});
  EXPECT_EQ(created["ok"], true) << created.dump();
  return created["ok"] == true ? created["value"]["id"].get<std::string>() : "";
}

std::string execute_request(int id, const std::string& script_id) {
  return json{{"id", id},
              {"window", "main"},
              {"cmd", "execute_script"},
              {"args", {{"scriptId", script_id}, {"inputs", json::object()}}}}
      .dump();
}

// Reads the program's lines until the answer to request `id`; false when none came.
bool read_answer(HeadlessChild& program, int id) {
  while (auto line = program.read_line(30s)) {
    const json message = json::parse(*line);
    if (message.contains("id") && message["id"] == id) return true;
  }
  return false;
}

// Runs the script to its end.
void run_to_end(HeadlessChild& program, const std::string& script_id) {
  program.send_line(execute_request(1000, script_id));
  while (auto line = program.read_line(30s)) {
    const json message = json::parse(*line);
    if (message.value("event", "") == "execution-done") return;
  }
  ADD_FAILURE() << "the run never ended";
}

enum class KillMoment { AsTheRequestIsSent, AsTheRunsProcessAppears, AsTheStartIsAnswered };

struct StartCase {
  const char* name;
  // The run is the program's first request; otherwise another run has ended before it.
  bool first_request;
  bool beside_a_living_program;
  KillMoment moment;
};

TEST(KilledRunStartTest, NoProcessOfARunOutlivesAProgramKilledAsTheRunStarts) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  const StartCase cases[] = {
      {"a fresh program's first request, killed as it is sent", true, false,
       KillMoment::AsTheRequestIsSent},
      {"a fresh program's first request, killed as the run's process appears", true, false,
       KillMoment::AsTheRunsProcessAppears},
      {"a later run, killed as the run's process appears", false, false,
       KillMoment::AsTheRunsProcessAppears},
      {"a later run, killed as its start is answered", false, false,
       KillMoment::AsTheStartIsAnswered},
      {"a first request beside a living program, killed as the run's process appears", true, true,
       KillMoment::AsTheRunsProcessAppears},
  };
  constexpr int kRounds = 5;
  Orphans orphans;
  for (const StartCase& start : cases) {
    SCOPED_TRACE(start.name);
    TempDir home;
    const std::vector<std::string> environment = environment_in(home);
    std::string waiting_id;
    std::string quick_id;
    {
      HeadlessChild setup(environment, home.path());
      waiting_id = create_script(setup, "Waits", "import time\ntime.sleep(600)\n");
      quick_id = create_script(setup, "Quick", "print('done')\n");
      setup.close_stdin();
      ASSERT_EQ(setup.wait_for_exit(30s), 0);
    }
    ASSERT_FALSE(waiting_id.empty());
    std::optional<HeadlessChild> living;
    if (start.beside_a_living_program) {
      living.emplace(environment, home.path());
      orphans.keep(living->pid());
    }
    for (int round = 0; round < kRounds; ++round) {
      HeadlessChild program(environment, home.path());
      if (!start.first_request) run_to_end(program, quick_id);
      program.send_line(execute_request(1, waiting_id));
      if (start.moment == KillMoment::AsTheRunsProcessAppears) {
        ASSERT_TRUE(run_process_appears(program.pid())) << "the run's process never appeared";
      } else if (start.moment == KillMoment::AsTheStartIsAnswered) {
        ASSERT_TRUE(read_answer(program, 1)) << "the start was never answered";
      }
      program.kill();
      std::vector<pid_t> left;
      EXPECT_TRUE(eventually(
          [&] {
            left = orphans.running();
            return left.empty();
          },
          30s))
          << "round " << round << ": the program's processes lived on:" << described(left);
      if (!left.empty()) {
        orphans.end_all();
        break;
      }
    }
  }
}

// The processes whose ids the run printed on its first line.
std::vector<pid_t> read_printed_pids(HeadlessChild& program) {
  std::vector<pid_t> pids;
  while (pids.empty()) {
    auto line = program.read_line(30s);
    if (!line) return pids;
    const json message = json::parse(*line);
    if (message.value("event", "") != "execution-stdout") continue;
    std::istringstream printed(message["payload"]["data"].get<std::string>());
    for (pid_t pid = 0; printed >> pid;) pids.push_back(pid);
  }
  return pids;
}

bool has_ended(const platform::UniqueFd& process) {
  pollfd exited{process.get(), POLLIN, 0};
  return ::poll(&exited, 1, 0) == 1;
}

// Whether another program could take the record now: its lock is free.
bool record_free(const fs::path& record) {
  platform::UniqueFd folder(::open(record.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0;
}

// A run that printed the ids of its process and of a child it started, and
// its program, killed while its watcher was held still (stopped): the run's
// processes live on until the watcher goes on again.
struct KilledWithItsWatcherStopped {
  std::string script_id;
  std::vector<pid_t> run;
  std::vector<platform::UniqueFd> followed;
  fs::path record;
  pid_t watcher = 0;
};

void kill_with_the_watcher_stopped(const TempDir& home, KilledWithItsWatcherStopped& killed) {
  HeadlessChild program(environment_in(home), home.path());
  killed.script_id = create_script(
      program, "Waits",
      "import os, subprocess, sys, time\n"
      "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'])\n"
      "print(os.getpid(), child.pid, flush=True)\n"
      "time.sleep(600)\n");
  ASSERT_FALSE(killed.script_id.empty());
  program.send_line(execute_request(1, killed.script_id));
  killed.run = read_printed_pids(program);
  ASSERT_EQ(killed.run.size(), 2u) << "the run printed no process ids";
  for (pid_t pid : killed.run) killed.followed.push_back(platform::open_pidfd(pid));
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(home / "data" / "com.dovex.app" / "runs")) {
    records.push_back(entry.path());
  }
  ASSERT_EQ(records.size(), 1u);
  killed.record = records[0];
  ASSERT_TRUE(eventually([&] {
    for (pid_t child : children_of(program.pid())) {
      if (name_of(child) == kWatcherName) killed.watcher = child;
    }
    return killed.watcher != 0;
  })) << "the program has no watcher";
  ASSERT_EQ(::kill(killed.watcher, SIGSTOP), 0);
  program.kill();
}

// While the watcher is held still, the run's processes live on, and so
// must the hold on their record. Once it goes on, the record is free only
// after the run's last process has ended.
TEST(KilledRunStartTest, ARunsRecordIsHeldUntilItsLastProcessHasEnded) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  Orphans orphans;
  TempDir home;
  KilledWithItsWatcherStopped killed;
  kill_with_the_watcher_stopped(home, killed);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(record_free(killed.record))
      << "the record was let go with the program while the run still lived";
  for (const platform::UniqueFd& process : killed.followed) EXPECT_FALSE(has_ended(process));

  ASSERT_EQ(::kill(killed.watcher, SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return record_free(killed.record); }, 30s))
      << "the record stayed held";
  for (std::size_t i = 0; i < killed.run.size(); ++i) {
    EXPECT_TRUE(has_ended(killed.followed[i]))
        << "process " << killed.run[i] << " of the run still lived when its record was let go";
  }
  EXPECT_TRUE(eventually([&] { return orphans.running().empty(); }, 30s));
}

// Whether the process has the folder open.
bool holds_open(pid_t pid, const fs::path& folder) {
  std::error_code none;
  for (const auto& entry :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", none)) {
    if (fs::read_symlink(entry.path(), none) == folder) return true;
  }
  return false;
}

// The process that took the folder's lock, as /proc/locks names it ("1:
// FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"); 0 when none.
pid_t lock_taker(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return 0;
  const std::string inode = ":" + std::to_string(status.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, device;
    pid_t pid = 0;
    if (fields >> number >> type >> mode >> access >> pid >> device && type == "FLOCK" &&
        device.ends_with(inode)) {
      return pid;
    }
  }
  return 0;
}

// A program started right after the kill, while the run's last processes are
// still being ended, waits for them at its start (the watcher is let go on
// once the new program waits on the record), and then finishes the run with
// what it printed, as it would a run ended long before.
TEST(KilledRunStartTest, AStartRightAfterTheKillFinishesTheRunOnceItsProcessesHaveEnded) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  Orphans orphans;
  TempDir home;
  KilledWithItsWatcherStopped killed;
  kill_with_the_watcher_stopped(home, killed);
  if (HasFatalFailure()) return;

  HeadlessChild restarted(environment_in(home), home.path());
  orphans.keep(restarted.pid());
  const bool waited = eventually([&] { return holds_open(restarted.pid(), killed.record); });
  EXPECT_NE(lock_taker(killed.record), restarted.pid())
      << "the start took the run while its processes still lived";
  ASSERT_EQ(::kill(killed.watcher, SIGCONT), 0);
  EXPECT_TRUE(waited) << "the start never waited for the run";
  // The start ends the runs it found after its first answer.
  json logs;
  ASSERT_TRUE(eventually([&] {
    logs = restarted.call("get_execution_logs", {{"scriptId", killed.script_id}});
    return logs["ok"] == true && logs["value"].size() == 1 &&
           logs["value"][0]["status"] != "running";
  })) << logs.dump();
  const json& log = logs["value"][0];
  EXPECT_EQ(log["status"], "error");
  EXPECT_EQ(log["stdout"],
            std::to_string(killed.run[0]) + " " + std::to_string(killed.run[1]) + "\n")
      << log.dump();
  EXPECT_EQ(log["stderr"], "The program ended before this run finished.");
  for (const platform::UniqueFd& process : killed.followed) EXPECT_TRUE(has_ended(process));
}

// A run whose files cannot be kept (the kept folders' place is a plain file)
// leaves its record for a later start; the program lets go of it at the run's
// end, at once, also while the watcher, which keeps a copy of the record's
// descriptor until it hears of the end, is held still.
TEST(RunRecordHoldTest, ARunsEndLetsGoOfItsRecordWhateverTheWatcherHasHeard) {
  ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
  TempDir home;
  fs::create_directories(home / "home");
  std::ofstream(home / "home" / "Dovex") << "in the way of the kept folders";
  const fs::path go = home / "go";
  HeadlessChild program(environment_in(home), home.path());
  const std::string script_id =
      create_script(program, "Saver",
                    "import os, time\n"
                    "here = os.path.dirname(os.path.abspath(__file__))\n"
                    "open(os.path.join(here, 'report.txt'), 'w').write('saved')\n"
                    "print('saved', flush=True)\n"
                    "while not os.path.exists(" +
                        json(go.string()).dump() + "): time.sleep(0.01)\n");
  ASSERT_FALSE(script_id.empty());
  program.send_line(execute_request(1, script_id));
  bool saved = false;
  while (!saved) {
    auto line = program.read_line(30s);
    ASSERT_TRUE(line) << "the run never printed";
    saved = json::parse(*line).value("event", "") == "execution-stdout";
  }
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(home / "data" / "com.dovex.app" / "runs")) {
    records.push_back(entry.path());
  }
  ASSERT_EQ(records.size(), 1u);
  pid_t watcher = 0;
  ASSERT_TRUE(eventually([&] {
    for (pid_t child : children_of(program.pid())) {
      if (name_of(child) == kWatcherName) watcher = child;
    }
    return watcher != 0;
  })) << "the program has no watcher";
  ASSERT_EQ(::kill(watcher, SIGSTOP), 0);

  std::ofstream(go) << "";
  bool ended = false;
  while (!ended) {
    auto line = program.read_line(30s);
    ASSERT_TRUE(line) << "the run never ended";
    ended = json::parse(*line).value("event", "") == "execution-done";
  }
  EXPECT_TRUE(eventually([&] { return record_free(records[0]); }))
      << "the record stayed held after the run's end";
  ::kill(watcher, SIGCONT);
}

}  // namespace
}  // namespace dovex::testing
