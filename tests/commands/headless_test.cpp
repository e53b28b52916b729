// dovex-headless driven as the browser tests drive it: a child process spoken
// to through JSON lines on its stdin and stdout.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The driver is shared with the other tests that start the program.
using HeadlessProcess = HeadlessChild;

// A running dovex-headless whose HOME and XDG_DATA_HOME are temporary folders.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(headless_program()))
        << headless_program() << " is missing: build the dovex-headless target first";
    program_.emplace(std::vector<std::string>{"HOME=" + (home_ / "home").string(),
                                              "XDG_DATA_HOME=" + data_home().string()},
                     home_.path());
  }

  fs::path data_home() const { return home_ / "data"; }
  HeadlessProcess& program() { return *program_; }

  // The next answer line; event lines met on the way are kept in events_.
  ordered_json next_answer() {
    for (;;) {
      auto line = program_->read_line();
      if (!line) {
        ADD_FAILURE() << "dovex-headless answered nothing";
        return nullptr;
      }
      ordered_json value = ordered_json::parse(*line);
      if (!value.contains("event")) return value;
      events_.push_back(std::move(value));
    }
  }

  // Reads event lines until one named `name` has arrived.
  void wait_for_event(const std::string& name) {
    auto seen = [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const ordered_json& e) { return e["event"] == name; });
    };
    while (!seen()) {
      auto line = program_->read_line();
      if (!line) {
        ADD_FAILURE() << "no " << name << " event";
        return;
      }
      events_.push_back(ordered_json::parse(*line));
    }
  }

  std::vector<ordered_json> events_;

  ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object(),
                    const std::string& window = "main") {
    const int id = next_id_++;
    program_->send_line(
        ordered_json{{"id", id}, {"window", window}, {"cmd", cmd}, {"args", std::move(args)}}
            .dump());
    ordered_json answer = next_answer();
    EXPECT_EQ(answer["id"], id) << answer.dump();
    return answer;
  }

  // The value of a call that must succeed.
  ordered_json value_of(const std::string& cmd, ordered_json args = ordered_json::object(),
                        const std::string& window = "main") {
    ordered_json answer = call(cmd, std::move(args), window);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }

  // The error text of a call that must fail.
  ordered_json error_of(const std::string& cmd, ordered_json args = ordered_json::object(),
                        const std::string& window = "main") {
    ordered_json answer = call(cmd, std::move(args), window);
    EXPECT_EQ(answer["ok"], false) << cmd << ": " << answer.dump();
    return answer["error"];
  }

 private:
  TempDir home_;
  std::optional<HeadlessProcess> program_;
  int next_id_ = 1;
};

TEST_F(HeadlessTest, ScriptsRoundTripThroughTheCore) {
  const ordered_json created = value_of(
      "create_script", {{"req", {{"name", "A"}, {"description", ""}, {"code", "print(1)"}}}});
  ASSERT_TRUE(created["id"].is_string()) << created.dump();
  EXPECT_EQ(created["name"], "A");

  // The list is written as text by the core and put into the answer line as
  // it is: the record must arrive whole, odd characters and all, keys in order.
  const ordered_json odd = value_of("create_script", {{"req",
                                                       {{"name", "say \"hi\" \\ \u0001 \U0001F600"},
                                                        {"description", "line\nnext\ttab"},
                                                        {"code", "print('\u2028')"},
                                                        {"group_name", ""}}}});
  const ordered_json scripts = value_of("list_scripts");
  ASSERT_EQ(scripts.size(), 2u) << scripts.dump();
  EXPECT_EQ(scripts[0], created);
  EXPECT_EQ(scripts[1], odd);
  EXPECT_EQ(odd["group_name"], "");

  EXPECT_EQ(value_of("get_script", {{"id", created["id"]}})["name"], "A");
  EXPECT_EQ(error_of("get_script", {{"id", "no-such-script"}}), "Script not found");
}

// A run with the shipped Python: its lines arrive as events in order, then its
// end; the desktop would have shown its notification.
TEST_F(HeadlessTest, RunsAScriptWithThePython) {
  const ordered_json created = value_of(
      "create_script",
      {{"req",
        {{"name", "Hello"},
         {"description", ""},
         {"code", "import sys\nprint('one')\nprint('two')\nprint('oops', file=sys.stderr)\n"}}}});
  const std::string id = created["id"];
  const ordered_json execution_id =
      value_of("execute_script", {{"scriptId", id}, {"inputs", ordered_json::object()}});
  wait_for_event("execution-done");
  std::vector<std::string> seen;
  // `print` writes a line's text and its line feed apart: a busy machine may
  // hand them on as two parts, which the console joins.
  std::string output;
  for (const auto& event : events_) {
    if (event["event"] == "execution-stdout" || event["event"] == "execution-stderr") {
      EXPECT_EQ(event["payload"]["scriptId"], id);
      seen.push_back(event["payload"]["data"]);
      if (event["event"] == "execution-stdout") output += seen.back();
    } else {
      seen.push_back(event["event"]);
    }
  }
  EXPECT_EQ(output, "one\ntwo\n");
  EXPECT_EQ(seen.back(), "execution-done");
  const ordered_json logs = value_of("get_execution_logs", {{"scriptId", id}});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["id"], execution_id);
  EXPECT_EQ(logs[0]["stdout"], "one\ntwo\n");
  EXPECT_EQ(logs[0]["stderr"], "oops\n");
  EXPECT_EQ(value_of("headless:desktop")["notifications"],
            ordered_json::array({{{"title", "Hello — 完了"}, {"body", "正常に完了しました"}}}));
}

// A script printing as fast as it can: the host writes its lines out in
// batches, and every one still arrives, whole and in order, on each stream.
// Each line is written at once (`print` writes its line feed apart, and a
// line whose writer is held up past the reader's wait is handed on in parts).
TEST_F(HeadlessTest, ManyLinesArriveWholeAndInOrder) {
  constexpr int kLines = 200000;
  const std::string id =
      value_of("create_script",
               {{"req",
                 {{"name", "Many"},
                  {"description", ""},
                  {"code", fmt::format("import sys\n"
                                       "for i in range({}):\n"
                                       "    sys.stdout.write('%d\\n' % i)\n"
                                       "    if i % 1000 == 0: sys.stderr.write('%d\\n' % i)\n",
                                       kLines)}}}})["id"];
  value_of("execute_script", {{"scriptId", id}, {"inputs", ordered_json::object()}});
  std::vector<ordered_json> seen = std::move(events_);
  for (;;) {
    if (!seen.empty() && seen.back()["event"] == "execution-done") break;
    auto line = program().read_line();
    ASSERT_TRUE(line) << "the run did not end";
    seen.push_back(ordered_json::parse(*line));
  }
  int next_out = 0;
  int next_error = 0;
  for (const ordered_json& event : seen) {
    if (event["event"] == "execution-stdout") {
      ASSERT_EQ(event["payload"]["data"], std::to_string(next_out) + "\n");
      ++next_out;
    } else if (event["event"] == "execution-stderr") {
      ASSERT_EQ(event["payload"]["data"], std::to_string(next_error) + "\n");
      next_error += 1000;
    }
  }
  EXPECT_EQ(next_out, kLines);
  EXPECT_EQ(next_error, kLines);
}

// Nothing reads the host's output while the script prints more than the
// pipes between them hold: the script still runs to its end, its lines
// waiting in the host, and they all arrive in order once reading resumes,
// each whole as the script wrote it at once.
TEST_F(HeadlessTest, ARunGoesOnWhileNobodyReadsTheHost) {
  constexpr int kLines = 20000;  // about 1.5 MB of event lines
  const fs::path finished = data_home() / "finished";
  const std::string id =
      value_of("create_script",
               {{"req",
                 {{"name", "Flood"},
                  {"description", ""},
                  {"code", fmt::format("import sys\n"
                                       "for i in range({}):\n"
                                       "    sys.stdout.write('line %d of the output\\n' % i)\n"
                                       "open({}, 'w').close()\n",
                                       kLines, ordered_json(finished.string()).dump())}}}})["id"];
  program().send_line(ordered_json{{"id", 0},
                                   {"cmd", "execute_script"},
                                   {"args", {{"scriptId", id}, {"inputs", ordered_json::object()}}}}
                          .dump());
  EXPECT_TRUE(eventually([&] { return fs::exists(finished); }))
      << "the script was held back while its output waited to be read";
  int next = 0;
  for (;;) {
    auto line = program().read_line();
    ASSERT_TRUE(line) << "the run did not end";
    const ordered_json event = ordered_json::parse(*line);
    if (event.value("event", "") == "execution-done") break;
    if (event.value("event", "") != "execution-stdout") continue;
    ASSERT_EQ(event["payload"]["data"], fmt::format("line {} of the output\n", next));
    ++next;
  }
  EXPECT_EQ(next, kLines);
}

// Checked as whole lines: the id comes back unchanged and the keys keep their order.
TEST_F(HeadlessTest, AnswersEchoTheRequestId) {
  const std::vector<std::pair<std::string, std::string>> requests_and_ids = {
      {R"({"id": 7, "cmd": "nope"})", "7"},
      {R"({"id": "call-7", "cmd": "nope"})", R"("call-7")"},
      {R"({"id": -1.5, "cmd": "nope"})", "-1.5"},
      {R"({"id": {"b": 1, "a": [2]}, "cmd": "nope"})", R"({"b":1,"a":[2]})"},
      {R"({"cmd": "nope"})", "null"},
  };
  for (const auto& [request, id] : requests_and_ids) {
    program().send_line(request);
    EXPECT_EQ(program().read_line(),
              fmt::format(R"({{"id":{},"ok":false,"error":"Command nope not found"}})", id))
        << request;
  }
}

TEST_F(HeadlessTest, LinesThatAreNotRequestsAreRefusedAndServingGoesOn) {
  const std::vector<std::pair<std::string, ordered_json>> lines_and_ids = {
      {"not json", nullptr},
      {R"({"id": 1, "cmd": "list_scripts")", nullptr},
      {"[1, 2]", nullptr},
      {R"("list_scripts")", nullptr},
      {R"({"id": 3})", 3},
      {R"({"id": 4, "cmd": 5})", 4},
      {R"({"id": 5, "cmd": "list_scripts", "window": 7})", 5},
  };
  for (const auto& [line, id] : lines_and_ids) {
    program().send_line(line);
    const ordered_json answer = next_answer();
    EXPECT_EQ(answer["id"], id) << line;
    EXPECT_EQ(answer["ok"], false) << line;
    EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty())
        << line << ": " << answer.dump();
  }

  // Blank lines get no answer: the next answer is the next request's.
  program().send_line("");
  program().send_line("  \r");
  EXPECT_EQ(value_of("list_scripts"), ordered_json::array());
}

// Hostile lines: numbers no double holds and nesting deep enough to exhaust a
// stack if anything walked it. Each gets its answer, and the program and its
// data are still there afterwards.
TEST_F(HeadlessTest, HostileLinesAreAnsweredAndServingGoesOn) {
  const ordered_json created = value_of(
      "create_script", {{"req", {{"name", "Kept"}, {"description", ""}, {"code", "print(1)"}}}});

  const std::string digits(400, '9');
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  struct Case {
    std::string name;
    std::string line;
    std::string error;  // the answer's error text
  };
  const std::vector<Case> cases = {
      {"1e400 as an argument", R"({"id": 1, "cmd": "get_script", "args": {"id": 1e400}})",
       "Invalid JSON: a number is out of range"},
      {"-1e400 as an argument", R"({"id": 1, "cmd": "get_script", "args": {"id": -1e400}})",
       "Invalid JSON: a number is out of range"},
      {"400 digits as an argument",
       R"({"id": 1, "cmd": "get_script", "args": {"id": )" + digits + "}}",
       "Invalid JSON: a number is out of range"},
      {"1e400 as the id", R"({"id": 1e400, "cmd": "list_scripts"})",
       "Invalid JSON: a number is out of range"},
      {"400 digits as the id", R"({"id": )" + digits + R"(, "cmd": "list_scripts"})",
       "Invalid JSON: a number is out of range"},
      {"100,000 levels in the arguments",
       R"({"id": 1, "cmd": "get_script", "args": {"id": )" + nested(100000) + "}}",
       "Invalid JSON: recursion limit exceeded"},
      {"100,000 levels as the id", R"({"id": )" + nested(100000) + R"(, "cmd": "list_scripts"})",
       "Invalid JSON: recursion limit exceeded"},
      {"100,000 unclosed levels", std::string(100000, '{'),
       "Invalid JSON: recursion limit exceeded"},
      // The request object is level 1: an id at 127 levels reaches the limit.
      {"128 levels in all", R"({"id": )" + nested(127) + R"(, "cmd": "nope"})",
       "Invalid JSON: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    program().send_line(c.line);
    const ordered_json answer = next_answer();
    EXPECT_EQ(answer, (ordered_json{{"id", nullptr}, {"ok", false}, {"error", c.error}})) << c.name;
  }

  // One level less is served, and its id comes back whole.
  program().send_line(R"({"id": )" + nested(126) + R"(, "cmd": "nope"})");
  const ordered_json answer = next_answer();
  EXPECT_EQ(answer["id"], ordered_json::parse(nested(126)));
  EXPECT_EQ(answer["error"], "Command nope not found");

  const ordered_json scripts = value_of("list_scripts");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0]["id"], created["id"]);
  program().close_stdin();
  EXPECT_EQ(program().wait_for_exit(), 0);
}

// The pages' tests hold their command functions against this list.
TEST_F(HeadlessTest, ListsEveryCommandWithItsArgumentKeys) {
  const ordered_json listed = value_of("headless:commands");
  const commands::CommandTable table = commands::build_command_table();
  ASSERT_EQ(listed.size(), table.size());
  for (const auto* command : table.entries()) {
    ordered_json keys = ordered_json::array();
    for (const auto& argument : command->signature.arguments) keys.push_back(argument.key);
    EXPECT_EQ(listed[command->name], keys) << command->name;
  }
  EXPECT_EQ(listed["execute_script"],
            ordered_json({"scriptId", "inputs", "pendingPromptId", "source"}));
}

TEST_F(HeadlessTest, StartUpCreatesTheDataFolderAndDatabase) {
  value_of("list_scripts");  // answered once start-up is over
  EXPECT_TRUE(fs::is_regular_file(data_home() / "com.dovex.app" / "dovex.db"));
}

TEST_F(HeadlessTest, OperationsOnTheMainWindowAreRecorded) {
  EXPECT_EQ(value_of("plugin:window|minimize"), nullptr);
  EXPECT_EQ(value_of("plugin:window|set_always_on_top", {{"value", true}}), nullptr);

  const ordered_json main = value_of("headless:windows")["main"];
  EXPECT_EQ(main["minimized"], true);
  EXPECT_EQ(main["always_on_top"], true);
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["operations"], ordered_json::parse(R"([
      {"name": "minimize", "args": {}},
      {"name": "set_always_on_top", "args": {"value": true}}])"));

  // Closing the main window hides it; it stays reachable.
  EXPECT_EQ(value_of("plugin:window|close"), nullptr);
  EXPECT_EQ(value_of("plugin:window|is_visible"), false);
  EXPECT_EQ(value_of("plugin:window|show"), nullptr);
  EXPECT_EQ(value_of("plugin:window|is_visible"), true);
}

// Windows are the program's to make: the core opens the runner window, which
// a test asks for as the core would.
TEST_F(HeadlessTest, TheRunnerWindowExistsFromOpeningUntilClose) {
  EXPECT_EQ(error_of("plugin:window|set_focus", ordered_json::object(), "runner"),
            "Window not found");
  EXPECT_EQ(error_of("plugin:window|create", {{"label", "runner"}}),
            "Command plugin:window|create not allowed by ACL");

  EXPECT_EQ(value_of("headless:open_window", {{"label", "runner"}}), nullptr);
  EXPECT_EQ(value_of("plugin:window|set_focus", ordered_json::object(), "runner"), nullptr);
  EXPECT_EQ(value_of("plugin:window|is_focused", ordered_json::object(), "runner"), true);
  // args.label names the window over the window the call comes from.
  EXPECT_EQ(value_of("plugin:window|is_focused", {{"label", "main"}}, "runner"), false);
  EXPECT_EQ(value_of("headless:windows")["runner"]["focused"], true);

  EXPECT_EQ(value_of("plugin:window|close", ordered_json::object(), "runner"), nullptr);
  EXPECT_FALSE(value_of("headless:windows").contains("runner"));
  EXPECT_EQ(error_of("plugin:window|show", ordered_json::object(), "runner"), "Window not found");
  EXPECT_EQ(error_of("headless:open_window", {{"label", 7}}),
            "headless:open_window needs a text \"label\"");
}

// The same commands, answers and texts as in the desktop program; what a
// desktop would have done is recorded instead.
TEST_F(HeadlessTest, HostCommandsAnswerAsOnTheDesktop) {
  EXPECT_EQ(value_of("plugin:app|version"), DOVEX_VERSION);
  EXPECT_EQ(value_of("plugin:app|name"), "Dovex");
  EXPECT_EQ(value_of("plugin:notification|is_permission_granted"), true);
  EXPECT_EQ(value_of("plugin:notification|request_permission"), "granted");
  EXPECT_EQ(error_of("plugin:shell|open", {{"path", "/tmp"}}),
            "Only web and mail addresses can be opened");
  EXPECT_EQ(value_of("plugin:shell|open", {{"path", "https://example.org"}}), nullptr);
  EXPECT_EQ(error_of("plugin:window|set_always_on_top", {{"value", "yes"}}),
            "set_always_on_top needs a boolean \"value\"");
  // Admitted by the access table, but served by no host.
  EXPECT_EQ(error_of("plugin:window|title"), "Command plugin:window|title not found");
  EXPECT_EQ(value_of("plugin:window|start_dragging"), nullptr);
  EXPECT_EQ(value_of("plugin:process|restart"), nullptr);
  EXPECT_EQ(value_of("plugin:process|exit", {{"code", 2}}), nullptr);

  const ordered_json desktop = value_of("headless:desktop");
  EXPECT_EQ(desktop["opened"], ordered_json::array({"https://example.org"}));
  EXPECT_EQ(desktop["restarts"], 1);
  EXPECT_EQ(desktop["exit_codes"], ordered_json::array({2}));
  EXPECT_EQ(value_of("headless:windows")["main"]["operations"],
            ordered_json::parse(R"([{"name": "start_dragging", "args": {}}])"));
}

// Another program's copy lands in the virtual desktop's clipboard; the code
// editor reads it back as text when its paste brought none.
TEST_F(HeadlessTest, TheClipboardHoldsWhatATestPutThere) {
  EXPECT_EQ(value_of("read_clipboard_text"), "");
  for (const std::string text : {"print('from a terminal')\n", "", "日本語\ttab"}) {
    EXPECT_EQ(value_of("headless:clipboard", {{"text", text}}), nullptr);
    EXPECT_EQ(value_of("read_clipboard_text"), text);
  }
  EXPECT_EQ(error_of("headless:clipboard", {{"text", 1}}),
            "headless:clipboard needs \"text\": a text");
}

// Every call passes the gate the desktop program's calls pass: windows other
// than "main" and "runner" reach the core but no host command.
TEST_F(HeadlessTest, EveryCallPassesTheAccessGate) {
  value_of("headless:open_window", {{"label", "other"}});
  EXPECT_EQ(error_of("plugin:window|minimize", ordered_json::object(), "other"),
            "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(error_of("plugin:app|version", ordered_json::object(), "other"),
            "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(value_of("list_scripts", ordered_json::object(), "other"), ordered_json::array());
  EXPECT_EQ(error_of("plugin:window|maximize"),
            "Command plugin:window|maximize not allowed by ACL");
  EXPECT_EQ(error_of("plugin:shell|execute"), "Command plugin:shell|execute not allowed by ACL");
  const ordered_json windows = value_of("headless:windows");
  EXPECT_EQ(windows["other"]["operations"], ordered_json::array());
  EXPECT_EQ(windows["main"]["operations"], ordered_json::array());
}

// A test says what the user will choose before the page opens the dialog;
// without an answer the dialog is cancelled.
TEST_F(HeadlessTest, FileDialogsAnswerFromTheQueue) {
  EXPECT_EQ(value_of("headless:dialog", {{"paths", {"/data/in.csv"}}}), nullptr);
  EXPECT_EQ(value_of("headless:dialog", {{"paths", nullptr}}), nullptr);
  EXPECT_EQ(value_of("headless:dialog", {{"paths", {"/a", "/b"}}}), nullptr);
  const ordered_json filters = ordered_json::parse(R"([{"name": "CSV", "extensions": ["csv"]}])");
  EXPECT_EQ(value_of("plugin:dialog|open", {{"filters", filters}}), "/data/in.csv");
  EXPECT_EQ(value_of("plugin:dialog|open", {{"multiple", true}}), nullptr);
  EXPECT_EQ(value_of("plugin:dialog|open", {{"multiple", true}}),
            ordered_json::array({"/a", "/b"}));
  EXPECT_EQ(value_of("plugin:dialog|save", {{"defaultPath", "out.dovex"}}), nullptr);
  EXPECT_EQ(error_of("headless:dialog", {{"paths", "/a"}}),
            "headless:dialog needs \"paths\": a list of texts, or null for a cancelled dialog");

  const ordered_json dialogs = value_of("headless:desktop")["dialogs"];
  ASSERT_EQ(dialogs.size(), 4u) << dialogs.dump();
  EXPECT_EQ(dialogs[0], ordered_json::parse(R"({"window": "main", "save": false, "directory": false,
      "multiple": false, "filters": [{"name": "CSV", "extensions": ["csv"]}], "suggested_name": "",
      "start_path": "", "title": ""})"));
  EXPECT_EQ(dialogs[3]["save"], true);
  EXPECT_EQ(dialogs[3]["suggested_name"], "out.dovex");
}

TEST_F(HeadlessTest, ClosingStdinEndsTheProgramOnceOwedAnswersAreWritten) {
  // The one asynchronous command answers from a worker thread. Sent all at
  // once, the calls' workers answer side by side and may still be running when
  // input ends: every answer must still arrive, whole.
  constexpr int kLateCalls = 100;
  std::set<int> owed;
  std::string calls;
  for (int id = 0; id < kLateCalls; ++id) {
    if (!calls.empty()) calls += '\n';
    calls += fmt::format(R"({{"id": {}, "cmd": "diagnose_update_connection"}})", id);
    owed.insert(id);
  }
  program().send_line(calls);
  program().close_stdin();

  while (auto line = program().read_line()) owed.erase(ordered_json::parse(*line)["id"].get<int>());
  EXPECT_TRUE(owed.empty()) << owed.size() << " calls got no answer";
  EXPECT_EQ(program().wait_for_exit(), 0);
}

// The end of input is the program's normal end: a run still printing is ended
// (not left behind), its log row finished, and the database's write-ahead log
// folded into the file before the program exits 0.
TEST_F(HeadlessTest, EndingWhileARunPrintsEndsTheRunAndCheckpoints) {
  const std::string id = value_of("create_script", {{"req",
                                                     {{"name", "Endless"},
                                                      {"description", ""},
                                                      {"code",
                                                       "import os, itertools\n"
                                                       "print(os.getpid(), flush=True)\n"
                                                       "for i in itertools.count():\n"
                                                       "    print(i)\n"}}}})["id"];
  value_of("execute_script", {{"scriptId", id}, {"inputs", ordered_json::object()}});
  // The answer comes from a worker, perhaps after the first lines.
  std::optional<int> child;
  for (std::size_t seen = 0; !child; ++seen) {
    if (seen == events_.size()) {
      auto line = program().read_line();
      ASSERT_TRUE(line) << "the run printed nothing";
      events_.push_back(ordered_json::parse(*line));
    }
    const ordered_json& event = events_[seen];
    if (event.value("event", "") == "execution-stdout") {
      child = std::stoi(event["payload"]["data"].get<std::string>());
    }
  }

  program().close_stdin();
  while (program().read_line()) {
  }
  EXPECT_EQ(program().wait_for_exit(), 0);
  EXPECT_NE(::kill(*child, 0), 0) << "the run's process outlived the program";

  const fs::path database = data_home() / "com.dovex.app" / "dovex.db";
  const fs::path wal = database.string() + "-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes left";
  RawSqlite raw(database);
  EXPECT_EQ(raw.scalar("SELECT status FROM execution_logs"), "error");
  EXPECT_EQ(raw.scalar("SELECT last_status FROM scripts"), "error");
}

// Without a usable data folder or database there is nothing to serve.
TEST(HeadlessStartUpTest, FailuresExitWithAMessage) {
  struct Case {
    std::string name;
    std::string blocker;  // under XDG_DATA_HOME ("data"), made unusable before start-up
    bool blocker_is_folder;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"data folder under a file", "data", false, "Failed to create app data dir: "},
      {"database file is a folder", "data/com.dovex.app/dovex.db", true,
       "Failed to initialize database: "},
  };
  for (const auto& c : cases) {
    TempDir temp;
    if (c.blocker_is_folder) {
      fs::create_directories(temp / c.blocker);
    } else {
      temp.write(c.blocker, "not a folder");
    }
    HeadlessProcess program(
        {"HOME=" + temp.path().string(), "XDG_DATA_HOME=" + (temp / "data").string()}, temp.path());
    program.close_stdin();
    EXPECT_EQ(program.wait_for_exit(), 1) << c.name;
    const std::string errors = program.read_stderr().value_or("");
    EXPECT_TRUE(errors.starts_with(c.message_start)) << c.name << ": " << errors;
  }
}

// XDG_DATA_HOME counts only when absolute; otherwise the data lives under HOME.
TEST(HeadlessStartUpTest, TheDataFolderFollowsXdgDataHome) {
  struct Case {
    std::optional<std::string> xdg_data_home;  // "{}" stands for the temporary folder
    std::string database;                      // relative to the temporary folder
  };
  const std::vector<Case> cases = {
      {"{}/xdg", "xdg/com.dovex.app/dovex.db"},
      {std::nullopt, "home/.local/share/com.dovex.app/dovex.db"},
      {"", "home/.local/share/com.dovex.app/dovex.db"},
      {"relative-data", "home/.local/share/com.dovex.app/dovex.db"},
  };
  for (const auto& c : cases) {
    TempDir temp;
    std::vector<std::string> environment{"HOME=" + (temp / "home").string()};
    if (c.xdg_data_home) {
      environment.push_back("XDG_DATA_HOME=" +
                            fmt::format(fmt::runtime(*c.xdg_data_home), temp.path().string()));
    }
    HeadlessProcess program(environment, temp.path());
    program.close_stdin();
    EXPECT_EQ(program.wait_for_exit(), 0) << c.xdg_data_home.value_or("unset");
    EXPECT_TRUE(fs::is_regular_file(temp / c.database)) << c.xdg_data_home.value_or("unset");
  }
}

}  // namespace
}  // namespace dovex::testing
