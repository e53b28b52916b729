// The host commands both hosts serve, over dovex-headless's virtual desktop,
// which records what each command asked of the windows, dialogs and opener.

#include "commands/host_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_harness.hpp"
#include "execution/launch_entries.hpp"
#include "headless/virtual_desktop.hpp"
#include "support/raw_sqlite.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class HostCommandsTest : public ::testing::Test {
 protected:
  HostCommandsTest() { reset(); }

  // A desktop of its own with the main and runner windows open, nothing asked yet.
  void reset(std::unique_ptr<headless::VirtualDesktop> desktop = nullptr) {
    host_ = desktop ? std::move(desktop)
                    : std::make_unique<headless::VirtualDesktop>("Dovex", "9.8.7",
                                                                 [](const std::string&) {});
    host_->open_window("main");
    host_->open_window("runner");
  }

  // The answer of a command that answers at once; from `caller`.
  commands::Reply serve(const std::string& command, const json& args = json::object(),
                        const std::string& caller = "main") {
    std::vector<commands::Reply> answers;
    commands::serve_host_command(
        *host_, app_, caller, command, args,
        [&](commands::CallAnswer reply) { answers.push_back(commands::value_of(reply)); });
    EXPECT_EQ(answers.size(), 1u) << command << " " << args.dump();
    return answers.empty() ? commands::Reply(fail("<no answer>")) : answers.front();
  }

  // What the desktop was asked: "<label>: <operation> [<args>]" for each
  // window (by label, each in order), then the addresses opened, the file
  // dialogs shown, the restarts and the exits.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    const ordered_json windows = host_->windows_json();
    for (const auto& [label, window] : windows.items()) {
      for (const auto& operation : window["operations"]) {
        const auto& args = operation["args"];
        lines.push_back(label + ": " + operation["name"].get<std::string>() +
                        (args.empty() ? "" : " " + args.dump()));
      }
    }
    const ordered_json desktop = host_->desktop_json();
    for (const auto& address : desktop["opened"])
      lines.push_back("open " + address.get<std::string>());
    for (const auto& dialog : desktop["dialogs"]) {
      lines.push_back("dialog over " + dialog["window"].get<std::string>());
    }
    for (int i = 0; i < desktop["restarts"].get<int>(); ++i) lines.push_back("restart");
    for (const auto& code : desktop["exit_codes"]) lines.push_back("exit " + code.dump());
    return lines;
  }

  std::unique_ptr<headless::VirtualDesktop> host_;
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
      {"plugin:window|set_focus", {}, nullptr, {"main: set_focus"}},
      {"plugin:window|start_dragging", {}, nullptr, {"main: start_dragging"}},
      {"plugin:window|set_always_on_top",
       {{"value", true}},
       nullptr,
       {R"(main: set_always_on_top {"value":true})"}},
      {"plugin:window|set_size",
       {{"width", 640}, {"height", 480}},
       nullptr,
       {R"(main: set_size {"width":640,"height":480})"}},
      // Sizes left out keep the sizes a window is made with.
      {"plugin:window|set_size",
       {{"height", 480}},
       nullptr,
       {R"(main: set_size {"width":800,"height":480})"}},
      {"plugin:window|set_size",
       {{"width", nullptr}},
       nullptr,
       {R"(main: set_size {"width":800,"height":600})"}},
      // The questions: QuestionsAnswerWhatTheWindowIs.
      {"plugin:window|is_focused", {}, false, {}},
      {"plugin:window|is_visible", {}, true, {}},
      {"plugin:window|is_maximized", {}, false, {}},
      {"plugin:window|is_minimized", {}, false, {}},
      {"plugin:window|scale_factor", {}, 1.0, {}},
      {"plugin:window|inner_size", {}, {{"width", 800}, {"height", 600}}, {}},
      {"plugin:window|outer_size", {}, {{"width", 800}, {"height", 600}}, {}},
      {"plugin:window|inner_position", {}, {{"x", 0}, {"y", 0}}, {}},
      {"plugin:window|outer_position", {}, {{"x", 0}, {"y", 0}}, {}},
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
      // A dialog without an answer queued is cancelled: FileDialogsAnswerWhatTheUserChose.
      {"plugin:dialog|open", {}, nullptr, {"dialog over main"}},
      {"plugin:dialog|save", {}, nullptr, {"dialog over main"}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    reset();
    covered.insert(c.command);
    const commands::Reply answer = serve(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(log(), c.log) << c.command << " " << c.args.dump();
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
    commands::serve_host_command(*host_, app_, "main", cases[i].first, cases[i].second,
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
    reset();
    const commands::Reply answer = serve("plugin:window|minimize", c.args, c.caller);
    if (c.answer_or_error.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.caller << " " << c.args.dump();
      EXPECT_EQ(log(), std::vector<std::string>{"runner: minimize"}) << c.caller;
    } else {
      EXPECT_EQ(answer, commands::Reply(fail(c.answer_or_error)))
          << c.caller << " " << c.args.dump();
      EXPECT_TRUE(log().empty()) << c.caller;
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
  EXPECT_TRUE(log().empty());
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
      {"plugin:dialog|open", {{"title", false}}, "open needs a text \"title\""},
      {"plugin:dialog|open", {{"defaultPath", 5}}, "open needs a text \"defaultPath\""},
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
  EXPECT_TRUE(log().empty());
  // Arguments that are no object are no arguments.
  EXPECT_TRUE(serve("plugin:window|minimize", json::array({"runner"})).has_value());
  EXPECT_EQ(serve("plugin:process|exit", "code"), commands::Reply(ordered_json(nullptr)));
  EXPECT_EQ(log(), (std::vector<std::string>{"main: minimize", "exit 0"}));
}

// A desktop whose program for web addresses cannot start.
class RefusingDesktop : public headless::VirtualDesktop {
 public:
  RefusingDesktop() : VirtualDesktop("Dovex", "9.8.7", [](const std::string&) {}) {}
  Status open(const std::string&) override { return fail("Failed to open: no browser"); }
};

TEST_F(HostCommandsTest, TheOpenersFailureIsTheAnswer) {
  reset(std::make_unique<RefusingDesktop>());
  EXPECT_EQ(serve("plugin:shell|open", {{"path", "https://example.org"}}),
            commands::Reply(fail("Failed to open: no browser")));
}

// Each question answers what the window is now: a series of states in which
// no two questions answer alike throughout, so no answer can stand for another.
TEST_F(HostCommandsTest, QuestionsAnswerWhatTheWindowIs) {
  struct State {
    std::vector<std::string> operations;  // on a new main window
    bool focused, visible, maximized, minimized;
  };
  const std::vector<State> states = {
      {{"set_focus"}, true, true, false, false},
      {{"toggle_maximize", "minimize"}, false, true, true, true},
      {{"hide"}, false, false, false, false},
      {{"toggle_maximize", "set_focus"}, true, true, true, false},
  };
  for (const auto& state : states) {
    reset();
    for (const auto& operation : state.operations) serve("plugin:window|" + operation);
    const std::string label = ::testing::PrintToString(state.operations);
    EXPECT_EQ(serve("plugin:window|is_focused"), commands::Reply(state.focused)) << label;
    EXPECT_EQ(serve("plugin:window|is_visible"), commands::Reply(state.visible)) << label;
    EXPECT_EQ(serve("plugin:window|is_maximized"), commands::Reply(state.maximized)) << label;
    EXPECT_EQ(serve("plugin:window|is_minimized"), commands::Reply(state.minimized)) << label;
  }

  reset();
  ASSERT_TRUE(host_->place("runner", {-20, 40}, 2.0));
  serve("plugin:window|set_size", {{"width", 1024}, {"height", 768}}, "runner");
  for (const char* size : {"inner_size", "outer_size"}) {
    EXPECT_EQ(serve(std::string("plugin:window|") + size, {}, "runner"),
              commands::Reply(ordered_json{{"width", 1024}, {"height", 768}}))
        << size;
  }
  for (const char* position : {"inner_position", "outer_position"}) {
    EXPECT_EQ(serve(std::string("plugin:window|") + position, {}, "runner"),
              commands::Reply(ordered_json{{"x", -20}, {"y", 40}}))
        << position;
  }
  EXPECT_EQ(serve("plugin:window|scale_factor", {}, "runner"), commands::Reply(2.0));
  // The window asked about is the caller's, as for every window operation.
  EXPECT_EQ(serve("plugin:window|scale_factor"), commands::Reply(1.0));
}

TEST_F(HostCommandsTest, FileDialogsAnswerWhatTheUserChose) {
  using Paths = std::vector<std::string>;
  const json filters = json::array(
      {{{"name", "Python"}, {"extensions", {"py", 7, "pyw"}}}, "junk", {{"extensions", "py"}}});
  // The dialog as the desktop was asked for it.
  const auto shown = [](bool save, bool directory, bool multiple, ordered_json filters,
                        std::string suggested_name, std::string title = "",
                        std::string start_path = "") {
    return ordered_json{{"window", "runner"},       {"save", save},
                        {"directory", directory},   {"multiple", multiple},
                        {"filters", filters},       {"suggested_name", suggested_name},
                        {"start_path", start_path}, {"title", title}};
  };
  const ordered_json none = ordered_json::array();
  struct Case {
    std::string command;
    json args;
    ordered_json request;
    commands::ChosenPaths chosen;
    ordered_json answer;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open",
       {},
       shown(false, false, false, none, ""),
       Paths{"/a/one.py"},
       "/a/one.py"},
      {"plugin:dialog|open", {}, shown(false, false, false, none, ""), std::nullopt, nullptr},
      {"plugin:dialog|open", {}, shown(false, false, false, none, ""), Paths{}, nullptr},
      {"plugin:dialog|open",
       {{"multiple", true}, {"filters", filters}},
       shown(false, false, true,
             ordered_json::array({{{"name", "Python"}, {"extensions", {"py", "pyw"}}},
                                  {{"name", ""}, {"extensions", ordered_json::array()}}}),
             ""),
       Paths{"/a", "/b"},
       ordered_json({"/a", "/b"})},
      {"plugin:dialog|open",
       {{"multiple", true}},
       shown(false, false, true, none, ""),
       std::nullopt,
       nullptr},
      {"plugin:dialog|open",
       {{"directory", true}, {"filters", "py"}},
       shown(false, true, false, none, ""),
       Paths{"/folder"},
       "/folder"},
      // Saving chooses one path, whatever the page says of several.
      {"plugin:dialog|save",
       {{"defaultPath", "a.dovex"}, {"multiple", true}},
       shown(true, false, false, none, "a.dovex"),
       Paths{"/b/a.dovex"},
       "/b/a.dovex"},
      {"plugin:dialog|save", {}, shown(true, false, false, none, ""), std::nullopt, nullptr},
      // The title the page gives says what the dialog is for.
      {"plugin:dialog|save",
       {{"defaultPath", "a.dovex"}, {"title", "エクスポート"}},
       shown(true, false, false, none, "a.dovex", "エクスポート"),
       std::nullopt,
       nullptr},
      {"plugin:dialog|open",
       {{"directory", true}, {"title", "Choose a folder"}},
       shown(false, true, false, none, "", "Choose a folder"),
       std::nullopt,
       nullptr},
      // An open dialog starts where the page says: a folder field's folder.
      {"plugin:dialog|open",
       {{"directory", true}, {"defaultPath", "/data/reports"}},
       shown(false, true, false, none, "", "", "/data/reports"),
       Paths{"/data/reports/2026"},
       "/data/reports/2026"},
  };
  for (const auto& c : cases) {
    reset();
    host_->queue_dialog_answer(c.chosen);
    EXPECT_EQ(serve(c.command, c.args, "runner"), commands::Reply(c.answer)) << c.args.dump();
    EXPECT_EQ(host_->desktop_json()["dialogs"], ordered_json::array({c.request})) << c.args.dump();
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

// A launch waiting in a runner form has no list to go back to: while the
// page says its forms hold any, closing the runner window (its own button or
// the window manager's) keeps it, shown, and asks its page; once the page has
// let them go, or the window has gone, it closes as before.
TEST_F(WindowClosingTest, ClosingTheRunnerWhileItsFormsHoldLaunchesAsksItsPageFirst) {
  using commands::CloseOutcome;
  struct Case {
    std::uint32_t held;
    CloseOutcome outcome;
  };
  for (const Case& c :
       {Case{1, CloseOutcome::Keep}, Case{3, CloseOutcome::Keep}, Case{0, CloseOutcome::Close}}) {
    SCOPED_TRACE(c.held);
    headless::VirtualDesktop desktop("Dovex", "1.0", [](const std::string&) {});
    desktop.open_window("main");
    desktop.open_window("runner");
    desktop.window("runner")->minimize();
    ok("set_held_launches", {{"count", c.held}});
    const std::size_t events_before = app_.events().size();

    EXPECT_EQ(commands::close_requested(app_, desktop, "runner", false), c.outcome);
    const bool asked = c.outcome == CloseOutcome::Keep;
    std::vector<std::string> sent;
    const auto events = app_.events();
    for (std::size_t i = events_before; i < events.size(); ++i) {
      sent.push_back(events[i].name + " to " + events[i].window.value_or("every window"));
    }
    EXPECT_EQ(sent, asked ? std::vector<std::string>{"runner-close-requested to runner"}
                          : std::vector<std::string>{});
    EXPECT_EQ(desktop.window("runner")->is_focused(), asked);
    EXPECT_EQ(desktop.window("runner")->is_minimized(), !asked);
    // The main window's own close is not the runner's business.
    EXPECT_EQ(commands::close_requested(app_, desktop, "main", true), CloseOutcome::Hide);
  }

  // A window that went took its forms along: the next one starts holding none.
  ok("set_held_launches", {{"count", 2}});
  commands::window_closing(app_, "runner");
  headless::VirtualDesktop desktop("Dovex", "1.0", [](const std::string&) {});
  desktop.open_window("runner");
  EXPECT_EQ(commands::close_requested(app_, desktop, "runner", false), CloseOutcome::Close);
}

// Ending the program ends its runs: while any is going, closing the main
// window where no icon can bring it back, or the tray's "Quit", shows the
// main window and asks its page first; the page's exit then ends it.
TEST_F(WindowClosingTest, EndingTheProgramWhileRunsGoAsksFirst) {
  using commands::CloseOutcome;
  struct Case {
    std::string name;
    std::string closed;  // the window closed; empty: the tray's "Quit"
    bool icon_shown;
    std::size_t runs;
    std::optional<CloseOutcome> outcome;
    std::vector<int> exits;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"main, no icon, nothing running", "main", false, 0, CloseOutcome::CloseAndQuit, {0}, false},
      {"main, no icon, two running", "main", false, 2, CloseOutcome::Keep, {}, true},
      {"main, icon shown, running", "main", true, 1, CloseOutcome::Hide, {}, false},
      {"runner, no icon, running", "runner", false, 1, CloseOutcome::Close, {}, false},
      {"tray quit, nothing running", "", true, 0, std::nullopt, {0}, false},
      {"tray quit, one running", "", true, 1, std::nullopt, {}, true},
  };
  auto running = app_.states().find<execution::RunningProcesses>();
  ASSERT_TRUE(running);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless::VirtualDesktop desktop("Dovex", "1.0", [](const std::string&) {});
    desktop.open_window("main");
    desktop.open_window("runner");
    desktop.window("main")->hide();
    {
      std::lock_guard lock(running->mutex);
      running->jobs.clear();
      for (std::size_t i = 0; i < c.runs; ++i) {
        const std::string id = "s" + std::to_string(i);
        running->jobs.emplace(id,
                              execution::ExecutionJob{.execution_id = "e" + id, .script_id = id});
      }
    }
    const std::size_t events_before = app_.events().size();
    if (c.closed.empty()) {
      EXPECT_EQ(commands::quit_asked(app_, desktop), c.exits == std::vector<int>{0});
    } else {
      EXPECT_EQ(commands::close_requested(app_, desktop, c.closed, c.icon_shown), c.outcome);
    }
    EXPECT_EQ(desktop.desktop_json()["exit_codes"], ordered_json(c.exits));
    const auto events = app_.events();
    std::vector<ordered_json> asked;
    for (std::size_t i = events_before; i < events.size(); ++i) {
      if (events[i].name == "quit-requested") {
        EXPECT_EQ(events[i].window, std::optional<std::string>("main"));
        asked.push_back(events[i].payload);
      }
    }
    std::vector<ordered_json> expected_questions;
    if (c.asked) expected_questions.push_back({{"running", c.runs}});
    EXPECT_EQ(asked, expected_questions);
    // The question is asked where the user sees it.
    EXPECT_EQ(desktop.window("main")->is_visible(), c.asked);
    EXPECT_EQ(desktop.window("main")->is_focused(), c.asked);
  }
  std::lock_guard lock(running->mutex);
  running->jobs.clear();
}

}  // namespace
}  // namespace dovex::testing
