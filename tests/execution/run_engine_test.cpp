#include "execution/run_engine.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "commands/command_harness.hpp"
#include "commands/launch_hooks.hpp"
#include "execution/launch_entries.hpp"
#include "execution/output_reader.hpp"
#include "execution/run_engine_fixture.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

TEST_F(RunEngineTest, OutputLinesReachThePagesInOrderAndTheLog) {
  std::string id = add_script(
      "import sys\n"
      "sys.stdout.write('first\\r\\nsecond\\n')\n"
      "sys.stdout.flush()\n"
      "sys.stderr.write('warn 1\\n')\n"
      "sys.stdout.write('last without newline')\n");
  script_of_last_ = id;
  json done = run(id);
  EXPECT_EQ(
      done,
      json({{"scriptId", id}, {"status", "success"}, {"message", ""}, {"fileChanges", nullptr}}));
  // Each line written at once arrives whole, as one event.
  EXPECT_THAT(pieces("execution-stdout"),
              ElementsAre("first\n", "second\n", "last without newline\n"));
  EXPECT_THAT(pieces("execution-stderr"), ElementsAre("warn 1\n"));
  json log = log_row();
  EXPECT_EQ(log["id"], execution_id_);
  EXPECT_EQ(log["status"], "success");
  EXPECT_EQ(log["stdout"], "first\nsecond\nlast without newline\n");
  EXPECT_EQ(log["stderr"], "warn 1\n");
  EXPECT_EQ(log["input_json"], "{}");

  // Every output event comes before the end of the run.
  auto events = app_.events();
  auto done_at = std::find_if(events.begin(), events.end(),
                              [](const auto& e) { return e.name == "execution-done"; });
  for (auto e = done_at; e != events.end(); ++e) EXPECT_NE(e->name, "execution-stdout");
  json script = ok("get_script", {{"id", id}});
  EXPECT_EQ(script["last_status"], "success");
  EXPECT_EQ(script["execution_count"], 1);
  // The folder goes last, just after the job has left the table.
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }));
}

// A progress line rewritten with carriage returns and no line feed yet (as
// progress bars print) reaches the pages while the script still waits, on
// either stream; the rest of the line follows without repeating it, and the
// log keeps the text as it was written.
TEST_F(RunEngineTest, AnOpenLineReachesThePagesWhileTheScriptWaits) {
  for (const std::string stream : {"stdout", "stderr"}) {
    SCOPED_TRACE(stream);
    const fs::path release = dir_ / ("release-" + stream);
    std::string id = add_script(
        "import os, sys, time\n"
        "out = sys." +
        stream +
        "\n"
        "out.write('step 1 of 2')\n"
        "out.flush()\n"
        // Bounded, so that a run whose line never shows still ends.
        "for _ in range(3000):\n"
        "    if os.path.exists(" +
        json(release.string()).dump() +
        "): break\n"
        "    time.sleep(0.01)\n"
        "out.write('\\rstep 2 of 2\\n')\n");
    script_of_last_ = id;
    const std::string event = "execution-" + stream;
    execution_id_ =
        ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}}).get<std::string>();
    EXPECT_TRUE(eventually([&] { return !pieces(event, id).empty(); }))
        << "the open line did not come while the script waited";
    std::ofstream(release).put('\n');
    wait_for_done(id);
    EXPECT_THAT(pieces(event, id), ElementsAre("step 1 of 2", "\rstep 2 of 2\n"));
    EXPECT_EQ(log_row()[stream], "step 1 of 2\rstep 2 of 2\n");
  }
}

TEST_F(RunEngineTest, ExitCodesDecideTheStatusAndTheDetail) {
  struct Case {
    std::string code;
    std::string status;
    std::string message;
    std::optional<std::string> detail_title;  // title of the notification
  };
  const std::vector<Case> cases = {
      {"import sys\nprint('oops', file=sys.stderr)\n", "success", "", std::nullopt},
      {"import sys\nsys.exit(1)\n", "error", "", std::nullopt},
      {"import sys\nfor i in range(5): print(f'e{i}', file=sys.stderr)\nsys.exit(2)\n", "error",
       "e0\ne1\ne2\ne3\ne4\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string id = add_script(c.code);
    json done = run(id);
    EXPECT_EQ(done["status"], c.status) << c.code;
    if (c.status == "error") {
      EXPECT_EQ(done["message"], c.message) << c.code;
    }
  }
  // The failed runs' notifications carry the last three lines, or the fixed text.
  auto notes = app_.notifications();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0],
            std::make_pair(std::string("Script — 完了"), std::string("正常に完了しました")));
  EXPECT_EQ(notes[1].second, "実行中にエラーが発生しました");
  EXPECT_EQ(notes[2].second, "e2\ne3\ne4");
}

// A run has no keyboard: a script that asks it with input() is told why it
// failed, under its traceback, in the interface language; other failures,
// other EOFErrors among them, get nothing added.
TEST_F(RunEngineTest, AScriptThatReadsTheKeyboardIsToldWhereValuesComeFrom) {
  struct Case {
    std::string language;
    std::string code;
    std::string hint_start;  // empty: no hint
  };
  const std::vector<Case> cases = {
      {"en", "name = input('Name: ')\n", "This script read from the keyboard (input())"},
      {"ja", "import sys\nprint(sys.stdin.readline() + input())\n",
       "このスクリプトはキーボードから読み取ろうとしました"},
      {"en", "raise EOFError('the archive ended early')\n", ""},
      {"en", "import sys\nsys.exit('EOF when reading a line')\n", ""},
  };
  for (const auto& c : cases) {
    ok("set_setting", {{"key", "language"}, {"value", c.language}});
    std::string id = add_script(c.code);
    script_of_last_ = id;
    json done = run(id);
    ASSERT_EQ(done["status"], "error") << c.code;
    std::vector<std::string> errors;
    for (const auto& e : app_.events()) {
      if (e.name == "execution-stderr" && e.payload["scriptId"] == id) {
        errors.push_back(e.payload["data"]);
      }
    }
    const std::string logged = log_row()["stderr"];
    if (c.hint_start.empty()) {
      EXPECT_THAT(logged, Not(HasSubstr("input()"))) << c.code;
      EXPECT_THAT(done["message"].get<std::string>(), Not(HasSubstr("input()"))) << c.code;
      continue;
    }
    // The traceback first, the hint below it: in the console, the log and the end event.
    ASSERT_GE(errors.size(), 3u) << c.code;
    EXPECT_EQ(errors[errors.size() - 3], "EOFError: EOF when reading a line\n") << c.code;
    EXPECT_THAT(errors[errors.size() - 2], StartsWith(c.hint_start)) << c.code;
    EXPECT_THAT(errors.back(), HasSubstr("sys.argv[1]")) << c.code;
    EXPECT_THAT(logged, HasSubstr("EOFError: EOF when reading a line\n" + c.hint_start));
    EXPECT_THAT(done["message"].get<std::string>(), HasSubstr(c.hint_start)) << c.code;
  }
}

TEST_F(RunEngineTest, BytesThatAreNotUtf8AreReplacedAndReadingGoesOn) {
  std::string id = add_script(
      "import sys\n"
      "sys.stdout.buffer.write(b'ok\\n\\xff\\xfe bad\\nafter\\n')\n");
  script_of_last_ = id;
  run(id);
  EXPECT_THAT(pieces("execution-stdout"),
              ElementsAre("ok\n", "\xEF\xBF\xBD\xEF\xBF\xBD bad\n", "after\n"));
  EXPECT_EQ(log_row()["stdout"], "ok\n\xEF\xBF\xBD\xEF\xBF\xBD bad\nafter\n");
}

TEST_F(RunEngineTest, CancellingEndsTheWholeTree) {
  std::string id = add_script(
      "import subprocess, time\n"
      "child = subprocess.Popen(['sleep', '1000'])\n"
      "print(child.pid, flush=True)\n"
      "time.sleep(1000)\n");
  ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
  std::string child_pid;
  for (int i = 0; i < 500 && child_pid.empty(); ++i) {
    auto out = lines("execution-stdout");
    if (!out.empty()) child_pid = out[0].substr(0, out[0].size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(child_pid.empty());
  EXPECT_EQ(ok("get_running_scripts", json::object()), json({id}));
  EXPECT_EQ(ok("cancel_execution", {{"scriptId", id}}), nullptr);
  json done = wait_for_done(id);
  EXPECT_EQ(done["status"], "error");
  for (int i = 0; i < 500 && fs::exists("/proc/" + child_pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The grandchild was killed; once reaped by init it is gone entirely.
  std::ifstream stat("/proc/" + child_pid + "/stat");
  std::string text;
  std::getline(stat, text);
  EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
  EXPECT_EQ(ok("cancel_execution", {{"scriptId", id}}), nullptr);
  EXPECT_EQ(ok("cancel_execution", {{"scriptId", "never-ran"}}), nullptr);
}

// A process that a run left behind, followed through a pidfd so that a reused
// pid is never taken for it; killed at the end of the test if still alive.
class StrayProcess {
 public:
  explicit StrayProcess(pid_t pid) : pidfd_(platform::open_pidfd(pid)) {}
  ~StrayProcess() {
    if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  }
  StrayProcess(const StrayProcess&) = delete;
  StrayProcess& operator=(const StrayProcess&) = delete;

  bool found() const { return static_cast<bool>(pidfd_); }
  bool ended() const {
    pollfd entry{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 1;
  }

 private:
  platform::UniqueFd pidfd_;
};

// Starts a daemon that keeps the run's standard output open: a new session,
// and its parent shell gone at once, so neither the run's process group nor
// any parent link leads to it. It prints its pid as the run's first line.
constexpr std::string_view kStartsDaemon =
    "import subprocess, time\n"
    "subprocess.Popen(['sh', '-c', 'sleep 1000 & echo $!'], start_new_session=True)\n";

class RunWithDaemonTest : public RunEngineTest {
 protected:
  // Starts the script and answers the daemon it started.
  std::unique_ptr<StrayProcess> start_with_daemon(const std::string& id) {
    const std::size_t before = lines("execution-stdout").size();
    ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
    std::vector<std::string> out;
    if (!eventually([&] { return (out = lines("execution-stdout")).size() > before; })) {
      ADD_FAILURE() << "the daemon never told its pid";
      return nullptr;
    }
    auto daemon = std::make_unique<StrayProcess>(std::stoi(out[before]));
    EXPECT_TRUE(daemon->found());
    return daemon;
  }
};

TEST_F(RunWithDaemonTest, CancelEndsTheRunAndTheDaemonHoldingItsOutput) {
  std::string id = add_script(std::string(kStartsDaemon) + "time.sleep(1000)\n");
  auto daemon = start_with_daemon(id);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(ok("cancel_execution", {{"scriptId", id}}), nullptr);
  json done = wait_for_done(id);
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
  EXPECT_TRUE(eventually([&] { return daemon->ended(); })) << "the daemon still runs";
}

// The script's own end ends the run, shortly after, though the daemon still
// holds the pipe; the daemon itself is the script's business.
TEST_F(RunWithDaemonTest, ARunEndsWhenItsScriptExitsThoughADaemonHoldsItsOutput) {
  std::string id = add_script(std::string(kStartsDaemon) + "time.sleep(0.2)\nprint('bye')\n");
  script_of_last_ = id;
  auto daemon = start_with_daemon(id);
  ASSERT_TRUE(daemon);
  json done = wait_for_done(id);
  EXPECT_EQ(done["status"], "success");
  EXPECT_EQ(lines("execution-stdout").back(), "bye\n");
  EXPECT_EQ(log_row()["status"], "success");
}

// What the hosts call when the program quits: every run ends as if cancelled.
TEST_F(RunWithDaemonTest, EndingAllRunsEndsEveryRunAndItsDaemon) {
  std::string with_daemon = add_script(std::string(kStartsDaemon) + "time.sleep(1000)\n");
  std::string plain = add_script("import time\ntime.sleep(1000)\n");
  auto daemon = start_with_daemon(with_daemon);
  ASSERT_TRUE(daemon);
  ok("execute_script", {{"scriptId", plain}, {"inputs", json::object()}});

  execution::end_all_runs(*app_.states().find<execution::RunningProcesses>());
  EXPECT_EQ(wait_for_done(with_daemon)["status"], "error");
  EXPECT_EQ(wait_for_done(plain)["status"], "error");
  EXPECT_TRUE(eventually([&] { return daemon->ended(); })) << "the daemon still runs";
}

// A process the script leaves in its group may write into the run's folder
// after the script has ended, as a browser that its helper closes writes its
// profile: the folder goes only once that process has ended, and does not
// come back. Here the process writes when the test says so, after the end.
TEST_F(RunEngineTest, TheRunFolderGoesOnlyOnceEveryProcessOfTheRunHasEnded) {
  const fs::path go = dir_ / "go";
  std::string id = add_script(
      "import os, subprocess, sys\n"
      "late = '''import os, sys, time\n"
      "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
      "profile = os.environ['DOVEX_BROWSER_PROFILE']\n"
      "os.makedirs(profile, exist_ok=True)\n"
      "open(os.path.join(profile, 'Cookies'), 'w').write('late')\n'''\n"
      "child = subprocess.Popen([sys.executable, '-c', late, r'" +
      go.string() +
      "', os.path.dirname(sys.argv[0])], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "print(child.pid)\n");
  EXPECT_EQ(run(id)["status"], "success");
  ASSERT_EQ(lines("execution-stdout").size(), 1u);
  StrayProcess late(std::stoi(lines("execution-stdout")[0]));
  ASSERT_TRUE(late.found());
  std::ofstream(go) << "now";
  EXPECT_TRUE(eventually([&] { return late.ended(); })) << "the late writer did not end";
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); }))
      << "the run's folder came back: " << run_folders().front();
}

// What the script leaves running in its group is left alone while the program
// runs (the run's folder waits for it), and ended when the program ends.
TEST_F(RunEngineTest, ProcessesLeftInTheRunsGroupEndWithTheProgram) {
  std::string id = add_script(
      "import subprocess, sys\n"
      "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(1000)'], "
      "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "print(child.pid)\n");
  EXPECT_EQ(run(id)["status"], "success");
  ASSERT_EQ(lines("execution-stdout").size(), 1u);
  StrayProcess left(std::stoi(lines("execution-stdout")[0]));
  ASSERT_TRUE(left.found());
  EXPECT_FALSE(left.ended());
  EXPECT_EQ(run_folders().size(), 1u);

  execution::end_all_runs(*app_.states().find<execution::RunningProcesses>());
  EXPECT_TRUE(eventually([&] { return left.ended(); })) << "the process outlived the program";
  EXPECT_TRUE(eventually([&] { return run_folders().empty(); })) << "the run's folder stayed";
}

// The end event of a run is published with the table of running jobs
// unlocked, so a receiver may look at it, and the script has left the table
// by then: whoever the event tells of the end may start the script again at once.
TEST_F(RunEngineTest, EndEventsArePublishedWithTheTableUnlocked) {
  auto running = app_.states().find<execution::RunningProcesses>();
  execution::ExecutionHooks hooks = *app_.states().find<execution::ExecutionHooks>();
  std::vector<std::future<void>> lockers;  // never destroyed while a receiver runs
  std::vector<std::vector<std::string>> listed;
  hooks.receivers.insert(hooks.receivers.begin(), [&](const execution::ExecutionEvent& event,
                                                      execution::LaunchSource, app::AppHandle&) {
    if (!std::holds_alternative<execution::Succeeded>(event) &&
        !std::holds_alternative<execution::Failed>(event)) {
      return;
    }
    // Taken on another thread: were it held here, that would wait for it.
    lockers.push_back(
        std::async(std::launch::async, [&] { std::lock_guard lock(running->mutex); }));
    if (lockers.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      listed.emplace_back();
      return;
    }
    listed.push_back(execution::get_running_scripts(*running));
  });
  app_.states().manage(std::make_shared<execution::ExecutionHooks>(std::move(hooks)));

  std::string succeeds = add_script("print('ok')\n");
  std::string fails = add_script("raise SystemExit(3)\n");
  EXPECT_EQ(run(succeeds)["status"], "success");
  EXPECT_EQ(run(fails)["status"], "error");
  EXPECT_THAT(listed, ElementsAre(IsEmpty(), IsEmpty()));
}

// A cancel, or the program's end, that comes while a run is being prepared is
// kept and ends the run the moment it starts: the run never goes on to its end,
// and nothing waits for a run nobody ends. The database is held meanwhile, so
// the run is sure to be still in preparation when the end is asked for.
TEST_F(RunEngineTest, AnEndAskedWhileTheRunIsPreparedEndsItWhenItStarts) {
  auto running = app_.states().find<execution::RunningProcesses>();
  struct Case {
    std::string name;
    std::function<void(const std::string& id)> end;
  };
  // The program's end comes last: after it, every run that starts is ended.
  const std::vector<Case> cases = {
      {"cancel",
       [&](const std::string& id) {
         ok("cancel_execution", {{"scriptId", id}});
       }},
      {"the program's end", [&](const std::string&) { execution::end_all_runs(*running); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = add_script("import time\ntime.sleep(2)\nprint('ran to its end')\n");
    std::promise<void> held, release;
    std::thread holder([&] {
      (void)db().with_connection([&](db::Connection&) -> Status {
        held.set_value();
        release.get_future().wait();
        return {};
      });
    });
    held.get_future().wait();
    std::thread starter([&] {
      call("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
    });
    const bool reserved = eventually([&] {
      std::lock_guard lock(running->mutex);
      auto job = running->jobs.find(id);
      return job != running->jobs.end() && job->second.state == execution::ExecutionState::Pending;
    });
    c.end(id);
    release.set_value();
    holder.join();
    starter.join();
    ASSERT_TRUE(reserved);
    EXPECT_EQ(wait_for_done(id)["status"], "error");
  }
}

TEST_F(RunEngineTest, AScriptRunsOnceAtATime) {
  std::string id = add_script("import time\ntime.sleep(30)\n");
  std::vector<std::thread> starters;
  std::mutex mutex;
  std::vector<commands::Reply> answers;
  for (int i = 0; i < 6; ++i) {
    starters.emplace_back([&] {
      auto answer = call("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    });
  }
  for (auto& t : starters) t.join();
  int started = 0;
  for (const auto& answer : answers) {
    if (answer) {
      ++started;
    } else {
      EXPECT_EQ(answer.error(), "This script is already running");
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ok("get_script", {{"id", id}})["execution_count"], 1);
  ok("cancel_execution", {{"scriptId", id}});
  wait_for_done(id);
}

TEST_F(RunEngineTest, AMissingInterpreterFailsTheStartAndClosesTheLog) {
  std::string id = add_script("print(1)\n");
  script_of_last_ = id;
  app_.resource_dir_ = dir_ / "no-python-here";
  std::string error = this->error("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
  EXPECT_EQ(error, "Failed to start Python: No such file or directory (os error 2)");
  EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
  EXPECT_TRUE(run_folders().empty());
  json log = log_row();
  EXPECT_EQ(log["status"], "error");
  EXPECT_EQ(log["stderr"], error);
  EXPECT_FALSE(log["finished_at"].is_null());
  EXPECT_EQ(ok("get_script", {{"id", id}})["last_status"], "error");
  for (const auto& event : app_.events()) EXPECT_NE(event.name, "execution-done");
  // Started from the main window, a failed start still tells the desktop.
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].second, "Script — 実行に失敗しました: " + error);
}

TEST_F(RunEngineTest, ChangesInDirectoryInputsAreReported) {
  fs::path watched = dir_ / "watched";
  fs::create_directories(watched);
  std::ofstream(watched / "change.txt") << "old";
  std::ofstream(watched / "gone.txt") << "bye";
  std::string id = add_script(
      "import json, os, sys\n"
      "folder = json.load(open(sys.argv[1]))['out']\n"
      "open(os.path.join(folder, 'new.txt'), 'w').write('hello world!')\n"
      "open(os.path.join(folder, 'change.txt'), 'w').write('much longer')\n"
      "os.remove(os.path.join(folder, 'gone.txt'))\n");
  add_fields(id, {{{"name", "out"}, {"field_type", "directory"}}});
  json done = run(id, {{"out", watched.string()}});
  ASSERT_TRUE(done["fileChanges"].is_string()) << done.dump();
  json changes = json::parse(done["fileChanges"].get<std::string>());
  std::string folder = fs::canonical(watched).string();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["folder"], folder);
  std::vector<std::string> kinds;
  for (const auto& c : changes[0]["changes"])
    kinds.push_back(c["kind"].get<std::string>() + " " + c["name"].get<std::string>());
  EXPECT_THAT(kinds, ElementsAre("added new.txt", "modified change.txt", "deleted gone.txt"));
  EXPECT_EQ(changes[0]["changes"][0]["size"], 12);
  EXPECT_EQ(changes[0]["changes"][0]["path"], folder + "/new.txt");
}

TEST_F(RunEngineTest, InputsReachTheScriptAndPasswordsStayOutOfTheLog) {
  std::string id = add_script(
      "import json, os, sys\n"
      "print(os.path.basename(sys.argv[0]), os.path.basename(sys.argv[1]))\n"
      "print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))\n"
      "print(os.environ.get('PYTHONIOENCODING'), os.environ.get('PYTHONUNBUFFERED'), "
      "os.environ.get('DOVEX_BROWSER'), os.environ.get('DOVEX_KEEP_BROWSER_OPEN'))\n"
      "print(oct(os.stat(os.path.dirname(sys.argv[0])).st_mode & 0o777))\n"
      "print(*(oct(os.stat(path).st_mode & 0o777) for path in sys.argv[:2]))\n");
  add_fields(id, {{{"name", "count"}, {"field_type", "number"}},
                  {{"name", "secret"}, {"field_type", "password"}}});
  ScopedEnvVar inherited("DOVEX_BROWSER", "msedge");
  // The usual mask, which would leave new files readable by everyone.
  const mode_t mask = ::umask(022);
  json done = run(id, {{"count", "12"}, {"secret", "hunter2"}});
  ::umask(mask);
  EXPECT_EQ(done["status"], "success");
  // The folder and both files (which may hold decrypted values) are the owner's alone.
  EXPECT_THAT(lines("execution-stdout"),
              ElementsAre("script.py inputs.json\n", "{\"count\": 12.0, \"secret\": \"hunter2\"}\n",
                          "utf-8 1 None None\n", "0o700\n", "0o600 0o600\n"));
  script_of_last_ = id;
  json log = log_row();
  EXPECT_EQ(log["input_json"], "{\n  \"count\": 12.0,\n  \"secret\": \"****\"\n}");
  // The last values keep what was typed.
  json fields = ok("list_input_fields", {{"scriptId", id}});
  EXPECT_EQ(fields[0]["last_value"], "12");
}

// Each run gets a folder of its own, "dovex-" and a UUID drawn for it alone:
// two runs of one script use two folders, and a folder's name never tells
// which run or log it is.
TEST_F(RunEngineTest, EachRunHasAFolderOfItsOwnNamedApartFromItsRun) {
  const std::string id =
      add_script("import os, sys\nprint(os.path.basename(os.path.dirname(sys.argv[0])))\n");
  std::vector<std::string> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}}));
    ASSERT_TRUE(eventually([&] { return lines("execution-stdout", id).size() == runs.size(); }));
    wait_until_not_running(id);
  }
  std::vector<std::string> folders;
  for (const std::string& line : lines("execution-stdout", id)) {
    folders.push_back(line.substr(0, line.size() - 1));
  }
  for (const std::string& folder : folders) {
    EXPECT_THAT(folder, ::testing::MatchesRegex("dovex-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    for (const std::string& run : runs) EXPECT_THAT(folder, Not(HasSubstr(run)));
  }
  EXPECT_NE(folders[0], folders[1]);
}

TEST_F(RunEngineTest, AConversionErrorLeavesNoFolderBehind) {
  std::string id = add_script("print(1)\n");
  add_fields(id, {{{"name", "n"}, {"field_type", "number"}, {"integer_only", true}}});
  EXPECT_EQ(error("execute_script", {{"scriptId", id}, {"inputs", {{"n", "1.5"}}}}),
            "数値変換失敗: フィールド「n」の値「1.5」は整数として認識できません");
  EXPECT_TRUE(run_folders().empty());
  // The attempt still counts, and the typed value is remembered for the next try.
  EXPECT_EQ(ok("get_script", {{"id", id}})["execution_count"], 1);
  EXPECT_EQ(ok("list_input_fields", {{"scriptId", id}})[0]["last_value"], "1.5");
  EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
  EXPECT_EQ(error("execute_script", {{"scriptId", "nope"}, {"inputs", json::object()}}),
            "Script not found");
}

TEST_F(RunEngineTest, TheStoredOutputIsCappedButEveryLineIsSent) {
  std::string id = add_script(
      "line = 'x' * 1023\n"
      "for i in range(3 * 1024): print(line)\n");
  script_of_last_ = id;
  run(id);
  EXPECT_EQ(lines("execution-stdout").size(), 3u * 1024u);
  std::string stored = log_row()["stdout"];
  EXPECT_LE(stored.size(), 2u * 1024u * 1024u + 100u);
  EXPECT_THAT(stored, HasSubstr("bytes of output omitted"));
  EXPECT_THAT(stored, StartsWith(std::string(1023, 'x') + "\n"));
}

// A line without line feeds reaches the pages in pieces of at most 1 MiB,
// each cut between two characters, and nothing of it is lost.
TEST_F(RunEngineTest, AVeryLongLineIsSentInPiecesOfAtMostOneMebibyte) {
  // Three bytes per character: the limit falls inside a character.
  const std::string kanji = "\xE6\x97\xA5";  // 日
  static_assert(execution::kMaxLineBytes % 3 != 0);
  // The script holds its line open until the first half has been sent ahead
  // in a part without a line feed, as a busy machine may hold it past the
  // reader's wait; the cuts still fall where they would in a line written at
  // once. The script reads a FIFO, whose read returns once the test has
  // written and closed it.
  const std::filesystem::path go = dir_.path() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::string id = add_script(
      "import sys\n"
      "sys.stdout.write('\\u65e5' * 500000)\n"
      "sys.stdout.flush()\n"
      "open(" +
      json(go.string()).dump() +
      ").read()\n"
      "sys.stdout.write('\\u65e5' * 500000 + 'end\\nnext\\n')\n");
  ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
  ASSERT_TRUE(eventually([&] { return !pieces("execution-stdout").empty(); }))
      << "no part was sent ahead of its line's end";
  std::ofstream(go).put('\n');
  EXPECT_EQ(wait_for_done(id)["status"], "success");
  std::vector<std::string> out;
  std::string open;
  for (const std::string& part : pieces("execution-stdout")) {
    EXPECT_LE(part.size(), execution::kMaxLineBytes + 1);
    open += part;
    if (open.ends_with("\n")) out.push_back(std::exchange(open, {}));
  }
  EXPECT_EQ(open, "");
  ASSERT_EQ(out.size(), 4u);
  std::string joined;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(out[i].ends_with("\n"));
    EXPECT_LE(out[i].size() - 1, execution::kMaxLineBytes);
    joined += out[i].substr(0, out[i].size() - 1);
  }
  const std::size_t whole_characters = execution::kMaxLineBytes / 3;
  EXPECT_EQ(out[0].size() - 1, whole_characters * 3);
  EXPECT_EQ(out[1].size() - 1, whole_characters * 3);
  std::string line;
  for (int i = 0; i < 1000000; ++i) line += kanji;
  EXPECT_TRUE(joined == line + "end") << "the pieces do not add up to the line";
  EXPECT_EQ(out[3], "next\n");
}

// A script with a long history: the run's start leaves the older logs, and
// they are trimmed beside the run down to the run and the 49 newest others.
TEST_F(RunEngineTest, ARunTrimsAScriptsLongHistoryToTheKeptLogs) {
  std::string id = add_script("print('hi')\n");
  script_of_last_ = id;
  RawSqlite raw(dir_ / "dovex.db");
  raw.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
      "INSERT INTO execution_logs (id, script_id, started_at, status) "
      "SELECT 'old-' || i, '" +
      id +
      "', printf('2020-01-01T00:%02d:%02d', i / 60, i % 60), "
      "'success' FROM n");
  run(id);
  auto threads = app_.states().find<BackgroundThreads>();
  ASSERT_TRUE(threads);
  EXPECT_TRUE(eventually([&] { return threads->working_count() == 0; }));
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM execution_logs WHERE script_id = '" + id + "'"), "50");
  EXPECT_EQ(raw.scalar("SELECT MIN(id) FROM execution_logs WHERE id LIKE 'old-%'"), "old-451");
  EXPECT_EQ(log_row()["id"], execution_id_);
}

TEST_F(RunEngineTest, ARunThatAnswersAPromptCompletesIt) {
  std::string id = add_script("print('hi')\n");
  RawSqlite raw(dir_ / "dovex.db");
  raw.exec(
      "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
      "VALUES ('sc', 'S', '" +
      id + "', 'startup', 't', 't')");
  raw.exec(
      "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, updated_at) "
      "VALUES ('p1', 'sc', '" +
      id + "', 't', 'opened', 't')");
  auto claims = app_.states().find<execution::ClaimedPrompts>();
  claims->ids.insert("p1");
  ok("execute_script", {{"scriptId", id},
                        {"inputs", json::object()},
                        {"pendingPromptId", "p1"},
                        {"source", "schedule_popup"}});
  EXPECT_TRUE(claims->ids.empty());
  wait_for_done(id);
  EXPECT_EQ(raw.scalar("SELECT status FROM pending_prompts WHERE id = 'p1'"), "completed");
  std::vector<std::string> names;
  for (const auto& e : app_.events()) {
    if (e.name != "execution-stdout") names.push_back(e.name);
  }
  EXPECT_THAT(names, ElementsAre("execution-started", "execution-done", "pending-prompts-updated"));
  EXPECT_EQ(app_.badge_refreshes(), 1u);
}

// A start alone on the data folder finishes the runs an earlier program left
// "running" without a record of their own, as interrupted. Of the run folders
// an earlier version left in the temporary folder, with their record inside,
// it takes those whose record names a running log of its own library (their
// files are kept into that log), and leaves every other as it is: another
// library's, one a live run holds, one without a record, and a run folder
// of this version, whose record inside is what its script wrote there.
TEST_F(RunEngineTest, AStartAloneFinishesOlderRunsAndTakesOnlyItsOwnOlderRunFolders) {
  ok("set_setting", {{"key", "language"}, {"value", "en"}});
  std::string id = add_script("print(1)\n", {{"name", "Older"}});
  script_of_last_ = id;
  RawSqlite raw(dir_ / "dovex.db");
  const std::string current = "ffffffff-ffff-4fff-bfff-ffffffffffff";
  const std::string named = "44444444-4444-4444-8444-444444444444";
  for (const std::string& row :
       {std::string("old"), std::string("00000000-0000-4000-8000-000000000000"), current, named}) {
    raw.exec("INSERT INTO execution_logs (id, script_id, started_at, status, stderr) VALUES ('" +
             std::string(row) + "', '" + id + "', 't', 'running', NULL)");
  }
  // An earlier version's run folder: its record inside lists the program's
  // entries by name and inode.
  const auto write_older_record = [&](const fs::path& folder, const std::string& log_id) {
    json own = json::array();
    for (const char* name : {".dovex", "script.py"}) {
      struct stat status {};
      EXPECT_EQ(::stat((folder / name).c_str(), &status), 0);
      own.push_back({{"name", name}, {"inode", status.st_ino}});
    }
    std::ofstream(folder / ".dovex" / "run.json") << json({{"executionId", log_id},
                                                           {"scriptId", id},
                                                           {"scriptName", "Older"},
                                                           {"started", 1797312605},
                                                           {"own", own}})
                                                         .dump();
  };
  const auto older_folder = [&](const std::string& uuid, const std::string& log_id) {
    const fs::path folder = dir_ / "tmp" / ("dovex-" + uuid);
    fs::create_directories(folder / ".dovex");
    std::ofstream(folder / "script.py") << "x";
    std::ofstream(folder / "report.txt") << "saved";
    write_older_record(folder, log_id);
    return folder;
  };
  const fs::path ours =
      older_folder("00000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000000");
  const fs::path elsewhere = older_folder("22222222-2222-4222-8222-222222222222", "not-here");
  const fs::path live = older_folder("11111111-1111-4111-8111-111111111111", "old");
  const fs::path unrecorded = dir_ / "tmp" / "dovex-33333333-3333-4333-8333-333333333333";
  fs::create_directories(unrecorded);
  std::ofstream(unrecorded / "report.txt") << "saved";
  platform::UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  fs::path this_version;
  {
    auto folder = make_run_folder(
        {.execution_id = current, .script_id = id, .script_name = "Older", .started = 1797312665});
    ASSERT_TRUE(folder);
    this_version = folder->path();
    std::ofstream(this_version / "report.txt") << "this version's";
    write_older_record(this_version, named);
    folder->keep();
  }

  commands::recover_earlier_program(db());
  execution::finish_leftover_runs(*app_.states().find<BackgroundThreads>(),
                                  app_.states().find<db::DbState>());
  EXPECT_EQ(raw.query("SELECT status, stderr FROM execution_logs WHERE id = 'old'"),
            (Rows{{"error", "The program ended before this run finished."}}));
  EXPECT_TRUE(eventually([&] { return !fs::exists(ours); }));
  const auto kept = raw.query(
      "SELECT status, stdout FROM execution_logs WHERE id = "
      "'00000000-0000-4000-8000-000000000000'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0], "error");
  EXPECT_THAT(kept[0][1].value_or(""), ::testing::HasSubstr("were moved to"));
  EXPECT_EQ(read_file(documents() / "Dovex" / execution::kept_folder_name("Older", 1797312605) /
                      "report.txt"),
            "saved");
  for (const fs::path& stays : {elsewhere, live, unrecorded}) {
    EXPECT_EQ(read_file(stays / "report.txt"), "saved") << stays;
  }
  // This version's run folder is its own run's, whatever it holds.
  EXPECT_TRUE(eventually([&] { return !fs::exists(this_version); }));
  EXPECT_TRUE(eventually([&] {
    return raw.query("SELECT stdout FROM execution_logs WHERE id = '" + current + "'")[0][0]
               .value_or("")
               .find("were moved to") != std::string::npos;
  }));
  EXPECT_EQ(raw.query("SELECT status, stderr, file_changes FROM execution_logs WHERE id = '" +
                      named + "'"),
            (Rows{{"error", "The program ended before this run finished.", std::nullopt}}));
  EXPECT_EQ(read_file(documents() / "Dovex" / execution::kept_folder_name("Older", 1797312665) /
                      "report.txt"),
            "this version's");
}

int open_pidfds() {
  int count = 0;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored).string() == "anon_inode:[pidfd]") ++count;
  }
  return count;
}

// A browser script whose browser the user closes: the browser watch ends the
// run's tree. Kept open on purpose and announced as waiting, that is the
// run's normal end.
TEST_F(RunEngineTest, ClosingTheBrowserEndsABrowserRun) {
  fs::path machine = dir_ / "machine";
  fs::path chrome = machine / "opt/google/chrome/chrome";
  fs::create_directories(chrome.parent_path());
  fs::copy_file("/bin/sleep", chrome);
  ScopedEnvVar browsers("DOVEX_BROWSER_ROOT", machine.string());
  struct Case {
    bool keep_open;
    bool announces_wait;
    std::string status;
  };
  const std::vector<Case> cases = {
      {true, true, "success"}, {true, false, "error"}, {false, true, "error"}};
  for (const auto& c : cases) {
    std::string id = add_script(
        "import os, subprocess, sys, time\n"
        "print(os.environ.get('DOVEX_BROWSER'), os.environ.get('DOVEX_KEEP_BROWSER_OPEN'), "
        "flush=True)\n"
        "browser = subprocess.Popen(['" +
            chrome.string() +
            "', '1000'])\n"
            "print(browser.pid, flush=True)\n" +
            (c.announces_wait ? "print('__DOVEX_BROWSER_WAIT__', file=sys.stderr, flush=True)\n"
                              : "") +
            "browser.wait()\n"
            "time.sleep(1000)\n",
        {{"script_type", "browser"}});
    ok("set_browser_keep_open", {{"id", id}, {"keepOpen", c.keep_open}});
    auto before = lines("execution-stdout").size();
    ok("execute_script", {{"scriptId", id}, {"inputs", json::object()}});
    std::vector<std::string> out;
    for (int i = 0; i < 500 && out.size() < before + 2; ++i) {
      out = lines("execution-stdout");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(out.size(), before + 2);
    EXPECT_EQ(out[before], std::string("chrome ") + (c.keep_open ? "1" : "None") + "\n");
    pid_t browser_pid = std::stoi(out[before + 1]);
    // The run holds a pidfd of its child to see it exit, and the watch one of
    // the browser once it has found it.
    for (int i = 0; i < 1000 && open_pidfds() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(open_pidfds(), 2) << "the browser watch did not find the browser";
    ::kill(browser_pid, SIGTERM);
    json done = wait_for_done(id);
    EXPECT_EQ(done["status"], c.status)
        << "keep open " << c.keep_open << ", announces " << c.announces_wait;
  }
}

}  // namespace
}  // namespace dovex::testing
