// The host commands both hosts serve, over a surface that records what each
// command asked of the windows, dialogs and opener.

#include "commands/host_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_harness.hpp"
#include "commands/fake_host_surface.hpp"
#include "execution/launch_entries.hpp"
#include "support/raw_sqlite.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class HostCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.open_window("main");
    host_.open_window("runner");
  }

  // The answer of a command that answers at once; from `caller`.
  commands::Reply serve(const std::string& command, const json& args = json::object(),
                        const std::string& caller = "main") {
    std::vector<commands::Reply> answers;
    commands::serve_host_command(
        host_, app_, caller, command, args,
        [&](commands::CallAnswer reply) { answers.push_back(commands::value_of(reply)); });
    EXPECT_EQ(answers.size(), 1u) << command << " " << args.dump();
    return answers.empty() ? commands::Reply(fail("<no answer>")) : answers.front();
  }

  FakeHostSurface host_;
  RecordingApp app_;
};

struct Served {
  std::string command;
  json args;
  ordered_json answer;
  std::vector<std::string> log;  // what the surface was asked, in order
};

TEST_F(HostCommandsTest, EveryCommandDoesWhatItsNameSays) {
  const std::vector<Served> cases = {
      {"plugin:window|minimize", {}, nullptr, {"main: minimize"}},
      {"plugin:window|toggle_maximize", {}, nullptr, {"main: toggle_maximize"}},
      {"plugin:window|internal_toggle_maximize", {}, nullptr, {"main: toggle_maximize"}},
      {"plugin:window|close", {}, nullptr, {"main: close"}},
      {"plugin:window|show", {}, nullptr, {"main: show"}},
      {"plugin:window|hide", {}, nullptr, {"main: hide"}},
      {"plugin:window|set_focus", {}, nullptr, {"main: focus"}},
      {"plugin:window|start_dragging", {}, nullptr, {"main: start_dragging"}},
      {"plugin:window|set_always_on_top",
       {{"value", true}},
       nullptr,
       {"main: set_always_on_top true"}},
      {"plugin:window|set_size",
       {{"width", 640}, {"height", 480}},
       nullptr,
       {"main: set_size 640x480"}},
      // Sizes left out keep the sizes a window is made with.
      {"plugin:window|set_size", {{"height", 480}}, nullptr, {"main: set_size 800x480"}},
      {"plugin:window|set_size", {{"width", nullptr}}, nullptr, {"main: set_size 800x600"}},
      {"plugin:window|is_focused", {}, true, {}},
      {"plugin:window|is_visible", {}, true, {}},
      {"plugin:window|is_maximized", {}, false, {}},
      {"plugin:window|is_minimized", {}, true, {}},
      {"plugin:window|scale_factor", {}, 2.0, {}},
      {"plugin:window|inner_size", {}, {{"width", 1024}, {"height", 768}}, {}},
      {"plugin:window|outer_size", {}, {{"width", 1024}, {"height", 768}}, {}},
      {"plugin:window|inner_position", {}, {{"x", -20}, {"y", 40}}, {}},
      {"plugin:window|outer_position", {}, {{"x", -20}, {"y", 40}}, {}},
      {"plugin:app|version", {}, "9.8.7", {}},
      {"plugin:app|name", {}, "Dovex", {}},
      {"plugin:process|restart", {}, nullptr, {"restart"}},
      {"plugin:process|exit", {}, nullptr, {"exit 0"}},
      {"plugin:process|exit", {{"code", 3}}, nullptr, {"exit 3"}},
      {"plugin:notification|is_permission_granted", {}, true, {}},
      {"plugin:notification|request_permission", {}, "granted", {}},
      {"plugin:event|listen", {{"event", "execution-done"}}, nullptr, {}},
      {"plugin:event|unlisten", {{"event", "execution-done"}}, nullptr, {}},
      {"plugin:shell|open",
       {{"path", "https://example.org/a?b"}},
       nullptr,
       {"open https://example.org/a?b"}},
      {"plugin:shell|open", {{"path", "http://example.org"}}, nullptr, {"open http://example.org"}},
      {"plugin:shell|open",
       {{"path", "mailto:someone@example.org"}},
       nullptr,
       {"open mailto:someone@example.org"}},
      {"plugin:dialog|open", {}, "<dialog>", {"dialog over main"}},
      {"plugin:dialog|save", {}, "<dialog>", {"dialog over main"}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    host_.log.clear();
    covered.insert(c.command);
    if (c.answer == "<dialog>") {
      // Answered once the user has chosen: see FileDialogsAnswerWhenTheUserHasChosen.
      commands::serve_host_command(host_, app_, "main", c.command, c.args,
                                   [](commands::CallAnswer) {});
    } else {
      const commands::Reply answer = serve(c.command, c.args);
      ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error();
      EXPECT_EQ(*answer, c.answer) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(host_.log, c.log) << c.command << " " << c.args.dump();
  }
  // The updater's, which answer from a worker: the next test.
  covered.insert({"plugin:updater|check", "plugin:updater|download_and_install"});
  const std::vector<std::string> names = commands::host_command_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), covered);
}

// The updater's commands wait on the network: they answer from the host's
// worker, never on the thread that serves the pages' calls (their work
// itself: updater_headless_test.cpp).
TEST_F(HostCommandsTest, TheUpdatersCommandsAnswerFromAWorker) {
  const std::vector<std::pair<std::string, json>> cases = {
      {"plugin:updater|download_and_install", json::object()},
      {"plugin:updater|download_and_install", json::array({1})},
      {"plugin:updater|check", {{"timeout", -1}}},
  };
  const std::string no_worker =
      "Command plugin:updater|check needs a worker, and none can be started";
  EXPECT_EQ(serve("plugin:updater|check"), commands::Reply(fail(no_worker)));

  auto threads = std::make_shared<BackgroundThreads>();
  app_.states().manage(threads);
  const std::vector<std::string> errors = {
      "download_and_install needs the \"rid\" of a found update",
      "download_and_install needs the \"rid\" of a found update",
      "check needs a positive \"timeout\" in milliseconds",
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::promise<std::thread::id> answered_on;
    std::promise<commands::Reply> answer;
    commands::serve_host_command(host_, app_, "main", cases[i].first, cases[i].second,
                                 [&](commands::CallAnswer reply) {
                                   answered_on.set_value(std::this_thread::get_id());
                                   answer.set_value(commands::value_of(reply));
                                 });
    EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id()) << cases[i].first;
    EXPECT_EQ(answer.get_future().get(), commands::Reply(fail(errors[i]))) << cases[i].first;
    threads->join_all();
  }
}

TEST_F(HostCommandsTest, AWindowOperationActsOnTheWindowItNames) {
  struct Case {
    std::string caller;
    json args;
    std::string answer_or_error;  // "" when the runner's operation was done
  };
  const std::vector<Case> cases = {
      {"main", {{"label", "runner"}}, ""},
      {"runner", {}, ""},
      {"runner", {{"label", 7}}, ""},  // a label that is not a text names nothing
      {"main", {{"label", "other"}}, "Window not found"},
      // Calls from a window that is no longer open.
      {"gone", {}, "Window not found"},
      {"gone", {{"label", "runner"}}, ""},
  };
  for (const auto& c : cases) {
    host_.log.clear();
    const commands::Reply answer = serve("plugin:window|minimize", c.args, c.caller);
    if (c.answer_or_error.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.caller << " " << c.args.dump();
      EXPECT_EQ(host_.log, std::vector<std::string>{"runner: minimize"}) << c.caller;
    } else {
      EXPECT_EQ(answer, commands::Reply(fail(c.answer_or_error)))
          << c.caller << " " << c.args.dump();
      EXPECT_TRUE(host_.log.empty()) << c.caller;
    }
  }
}

// Names the access table admits or a page might send, but no host serves.
TEST_F(HostCommandsTest, CommandsNotServedAreNotFound) {
  for (const std::string command :
       {"plugin:window|title", "plugin:window|maximize", "plugin:window|create", "plugin:window|",
        "plugin:window|Minimize", "plugin:window|minimize ", "plugin:log|log",
        "plugin:fs|read_text_file", "plugin:updater|install",
        "plugin:__internal|fetch_channel_data", "plugin:", "minimize"}) {
    EXPECT_EQ(serve(command, {{"label", "runner"}}),
              commands::Reply(fail("Command " + command + " not found")));
  }
  EXPECT_TRUE(host_.log.empty());
}

// A page's arguments of the wrong kind are refused with a text, change
// nothing and never end the program.
TEST_F(HostCommandsTest, ArgumentsOfTheWrongKindAreRefused) {
  const std::string always_on_top = "set_always_on_top needs a boolean \"value\"";
  const std::string refused_address = "Only web and mail addresses can be opened";
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"plugin:window|set_always_on_top", {}, always_on_top},
      {"plugin:window|set_always_on_top", {{"value", "yes"}}, always_on_top},
      {"plugin:window|set_always_on_top", {{"value", 1}}, always_on_top},
      {"plugin:window|set_size",
       {{"width", "800"}},
       "set_size needs a whole number \"width\" of at least 1"},
      {"plugin:window|set_size",
       {{"width", 1.5}},
       "set_size needs a whole number \"width\" of at least 1"},
      {"plugin:window|set_size",
       {{"height", 0}},
       "set_size needs a whole number \"height\" of at least 1"},
      {"plugin:window|set_size",
       {{"height", -600}},
       "set_size needs a whole number \"height\" of at least 1"},
      {"plugin:window|set_size",
       {{"width", 1ULL << 40}},
       "set_size needs a whole number \"width\" of at least 1"},
      {"plugin:process|exit", {{"code", "1"}}, "exit needs a whole number \"code\""},
      {"plugin:process|exit", {{"code", 1.5}}, "exit needs a whole number \"code\""},
      {"plugin:process|exit", {{"code", 1ULL << 40}}, "exit needs a whole number \"code\""},
      {"plugin:dialog|open", {{"multiple", "yes"}}, "open needs a boolean \"multiple\""},
      {"plugin:dialog|open", {{"directory", 1}}, "open needs a boolean \"directory\""},
      {"plugin:dialog|save", {{"defaultPath", 5}}, "save needs a text \"defaultPath\""},
      {"plugin:shell|open", {}, refused_address},
      {"plugin:shell|open", {{"path", 5}}, refused_address},
      {"plugin:shell|open", {{"path", "/tmp"}}, refused_address},
      {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, refused_address},
      {"plugin:shell|open", {{"path", "HTTPS://example.org"}}, refused_address},
      {"plugin:shell|open", {{"path", "javascript:alert(1)"}}, refused_address},
  };
  for (const auto& [command, args, error] : cases) {
    EXPECT_EQ(serve(command, args), commands::Reply(fail(error))) << command << " " << args.dump();
  }
  EXPECT_TRUE(host_.log.empty());
  // Arguments that are no object are no arguments.
  EXPECT_TRUE(serve("plugin:window|minimize", json::array({"runner"})).has_value());
  EXPECT_EQ(serve("plugin:process|exit", "code"), commands::Reply(ordered_json(nullptr)));
  EXPECT_EQ(host_.log, (std::vector<std::string>{"main: minimize", "exit 0"}));
}

TEST_F(HostCommandsTest, TheOpenersFailureIsTheAnswer) {
  host_.opener_failure = "Failed to open: no browser";
  EXPECT_EQ(serve("plugin:shell|open", {{"path", "https://example.org"}}),
            commands::Reply(fail("Failed to open: no browser")));
}

TEST_F(HostCommandsTest, FileDialogsAnswerWhenTheUserHasChosen) {
  using Paths = std::vector<std::string>;
  const json filters = json::array(
      {{{"name", "Python"}, {"extensions", {"py", 7, "pyw"}}}, "junk", {{"extensions", "py"}}});
  struct Case {
    std::string command;
    json args;
    commands::FileDialogRequest request;
    commands::ChosenPaths chosen;
    ordered_json answer;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", {}, {}, Paths{"/a/one.py"}, "/a/one.py"},
      {"plugin:dialog|open", {}, {}, std::nullopt, nullptr},
      {"plugin:dialog|open", {}, {}, Paths{}, nullptr},
      {"plugin:dialog|open",
       {{"multiple", true}, {"filters", filters}},
       {.multiple = true, .filters = {{"Python", {"py", "pyw"}}, {"", {}}}},
       Paths{"/a", "/b"},
       ordered_json({"/a", "/b"})},
      {"plugin:dialog|open", {{"multiple", true}}, {.multiple = true}, std::nullopt, nullptr},
      {"plugin:dialog|open",
       {{"directory", true}, {"filters", "py"}},
       {.directory = true},
       Paths{"/folder"},
       "/folder"},
      // Saving chooses one path, whatever the page says of several.
      {"plugin:dialog|save",
       {{"defaultPath", "a.dovex"}, {"multiple", true}},
       {.save = true, .suggested_name = "a.dovex"},
       Paths{"/b/a.dovex"},
       "/b/a.dovex"},
      {"plugin:dialog|save", {}, {.save = true}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    host_.dialog_requests.clear();
    host_.open_dialogs.clear();
    std::vector<commands::Reply> answers;
    commands::serve_host_command(
        host_, app_, "runner", c.command, c.args,
        [&](commands::CallAnswer reply) { answers.push_back(commands::value_of(reply)); });
    ASSERT_EQ(host_.open_dialogs.size(), 1u) << c.args.dump();
    EXPECT_EQ(host_.dialog_requests.front(), c.request) << c.args.dump();
    EXPECT_TRUE(answers.empty()) << "answered before the user chose";
    host_.open_dialogs.front()(c.chosen);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front(), commands::Reply(c.answer)) << c.args.dump();
  }
}

// Closing the main window only hides it; the runner window gives back the
// prompts it took, and its going is announced to the pages.
class WindowClosingTest : public CommandTest {};

TEST_F(WindowClosingTest, TheRunnerGivesBackItsPromptsAndMainOnlyHides) {
  EXPECT_TRUE(commands::close_hides("main", true));
  EXPECT_FALSE(commands::close_hides("main", false));  // nothing could bring it back
  EXPECT_FALSE(commands::close_hides("runner", true));
  EXPECT_FALSE(commands::close_hides("Main", true));

  RawSqlite raw(dir_ / "dovex.db");
  // Prompts without their schedule and script: only their status matters here.
  raw.exec("PRAGMA foreign_keys=OFF");
  raw.exec(
      "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
      "updated_at) VALUES ('p1', 'sc', 's', 't', 'opened', 'old'), "
      "('p2', 'sc', 's', 't', 'opened', 'old')");
  auto claimed = app_.states().find<execution::ClaimedPrompts>();
  ASSERT_TRUE(claimed);
  claimed->ids = {"p1"};

  for (const char* label : {"main", "other", "Runner"}) commands::window_closing(app_, label);
  EXPECT_EQ(raw.scalar("SELECT status FROM pending_prompts WHERE id = 'p1'"), "opened");
  EXPECT_TRUE(app_.events().empty());

  commands::window_closing(app_, "runner");
  EXPECT_EQ(raw.scalar("SELECT status FROM pending_prompts WHERE id = 'p1'"), "pending");
  EXPECT_EQ(raw.scalar("SELECT status FROM pending_prompts WHERE id = 'p2'"), "opened");
  EXPECT_TRUE(claimed->ids.empty());
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].name, "pending-prompts-updated");

  // Nothing taken, nothing announced.
  commands::window_closing(app_, "runner");
  EXPECT_EQ(app_.events().size(), 1u);
}

}  // namespace
}  // namespace dovex::testing
