// The program's start with launch files, a later start handed over, and the
// runner window's close, driven through dovex-headless as a test drives the
// desktop: real launch files, a real database file, real Python runs.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_process.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

using Clock = std::chrono::steady_clock;

// One dovex-headless over a data folder, with the events it sent kept.
class Session {
 public:
  // `icon_shown` false plays a desktop where no panel shows the program's icon.
  Session(const fs::path& home, const std::vector<std::string>& args = {}, bool icon_shown = true)
      : program_({"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                  std::string("DOVEX_HEADLESS_TRAY=") + (icon_shown ? "shown" : "absent")},
                 home, args) {}

  ordered_json call(const std::string& cmd, const ordered_json& args = ordered_json::object(),
                    const std::string& window = "main") {
    const int id = next_id_++;
    program_.send_line(
        ordered_json{{"id", id}, {"window", window}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      auto line = program_.read_line();
      if (!line) {
        ADD_FAILURE() << cmd << ": dovex-headless answered nothing";
        return nullptr;
      }
      ordered_json value = ordered_json::parse(*line);
      if (value.contains("event")) {
        events_.push_back(std::move(value));
      } else {
        EXPECT_EQ(value["id"], id) << value.dump();
        return value;
      }
    }
  }

  ordered_json value_of(const std::string& cmd, const ordered_json& args = ordered_json::object(),
                        const std::string& window = "main") {
    ordered_json answer = call(cmd, args, window);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }

  // Asks again until `done` holds for the answer, or fails after a while.
  ordered_json wait_for(const std::string& cmd,
                        const std::function<bool(const ordered_json&)>& done,
                        const std::string& window = "main") {
    const auto deadline = Clock::now() + kHeadlessTimeout;
    for (;;) {
      ordered_json value = value_of(cmd, ordered_json::object(), window);
      if (done(value) || Clock::now() > deadline) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::size_t events_named(const std::string& name) {
    value_of("headless:commands");  // every event sent before it has been read
    std::size_t count = 0;
    for (const auto& event : events_) count += event["event"] == name;
    return count;
  }

  void wait_for_event(const std::string& name) {
    const auto deadline = Clock::now() + kHeadlessTimeout;
    while (events_named(name) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(events_named(name), 0u) << name;
  }

  // Ends the program and answers what it wrote on standard error.
  std::string finish() {
    program_.close_stdin();
    EXPECT_EQ(program_.wait_for_exit(), 0);
    return program_.read_stderr().value_or("<no stderr>");
  }

 private:
  HeadlessChild program_;
  std::vector<ordered_json> events_;
  int next_id_ = 1;
};

// The scripts and launch files the tests start from, made through the
// commands as the library page makes them.
class LaunchHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
    Session setup(home_.path());
    plain_ = create(setup, "Plain", "preset");
    asks_ = create(setup, "Asks", "runtime");
    setup.value_of("create_dovexrun",
                   {{"scriptId", plain_}, {"savePath", (home_ / "plain").string()}});
    setup.value_of("create_dovexrun",
                   {{"scriptId", asks_}, {"savePath", (home_ / "asks").string()}});
    home_.write("broken.dovexrun", "{\"format\": \"dovexrun\"}");
    setup.finish();
  }

  std::string create(Session& session, const std::string& name, const std::string& timing) {
    const std::string id = session.value_of(
        "create_script",
        {{"req", {{"name", name}, {"description", ""}, {"code", "print('hi')\n"}}}})["id"];
    session.value_of("save_input_fields", {{"scriptId", id},
                                           {"fields",
                                            {{{"script_id", id},
                                              {"name", "f"},
                                              {"label", "F"},
                                              {"field_type", "text"},
                                              {"required", false},
                                              {"sort_order", 0},
                                              {"timing", timing},
                                              {"multiple", false},
                                              {"integer_only", false}}}}});
    return id;
  }

  void set_runner_window(bool on) {
    Session session(home_.path());
    session.value_of("set_setting",
                     {{"key", "show_runner_window"}, {"value", on ? "true" : "false"}});
    session.finish();
  }

  fs::path database() const { return home_ / "data" / "com.dovex.app" / "dovex.db"; }

  TempDir home_;
  std::string plain_;
  std::string asks_;
};

bool has_runner(const ordered_json& windows) {
  return windows.contains("runner");
}

// What a start with these arguments shows: whether the main window stays
// visible, whether the runner window comes up with the entries it can take,
// which scripts run at once, and what standard error says.
TEST_F(LaunchHooksTest, TheProgramsOwnArgumentsAreReadAtStart) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool runner_on = true;
    bool main_visible = true;
    std::vector<std::string> runner_takes;  // script names; empty: no runner window
    std::vector<std::string> runs;          // script names run at once
    std::string stderr_has;
    bool icon_shown = true;  // whether a panel shows the program's icon
    bool main_minimized = false;
  };
  const std::string absolute_asks = (home_ / "asks.dovexrun").string();
  const std::vector<Case> cases = {
      {"no argument", {}},
      {"--tray", {"--tray"}, true, false, {}, {}, "", true, true},
      // Hidden, nothing could bring it back: it waits minimised instead.
      {"--tray without an icon", {"--tray"}, true, true, {}, {}, "", false, true},
      {"no argument, without an icon", {}, true, true, {}, {}, "", false, false},
      {"--TRAY", {"--TRAY"}},
      {"an unreadable launch file",
       {"broken.dovexrun"},
       true,
       true,
       {},
       {},
       "Failed to read .dovexrun file 'broken.dovexrun': Invalid .dovexrun file: "},
      {"a launch file that is not there",
       {"gone.dovexrun"},
       true,
       true,
       {},
       {},
       "Failed to read .dovexrun file 'gone.dovexrun': File not found: gone.dovexrun"},
      {"a relative path, runner on", {"plain.dovexrun"}, true, false, {"Plain"}},
      {"--tray and two launch files, runner on",
       {"--tray", absolute_asks, "plain.dovexrun"},
       true,
       false,
       {"Asks", "Plain"}},
      {"runner off", {"plain.dovexrun"}, false, false, {}, {"Plain"}},
      {"runner off, one asks",
       {"plain.dovexrun", absolute_asks},
       false,
       false,
       {"Asks"},
       {"Plain"}},
  };
  const std::map<std::string, std::string> names = {{plain_, "Plain"}, {asks_, "Asks"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_runner_window(c.runner_on);
    Session session(home_.path(), c.args, c.icon_shown);

    if (!c.runs.empty()) session.wait_for_event("execution-done");
    ordered_json windows;
    if (c.runner_takes.empty()) {
      // Whatever the start-up's delayed work would do is done once no thread
      // of the core is at work.
      EXPECT_EQ(session.wait_for("headless:working", [](const ordered_json& n) { return n == 0; }),
                0);
      windows = session.value_of("headless:windows");
      EXPECT_FALSE(has_runner(windows)) << windows.dump();
      EXPECT_EQ(session.events_named("runner-launch"), 0u);
    } else {
      windows = session.wait_for("headless:windows", has_runner);
      ASSERT_TRUE(has_runner(windows)) << windows.dump();
      EXPECT_EQ(windows["runner"]["focused"], true);
      std::vector<std::string> taken;
      for (ordered_json entry;
           !(entry = session.value_of("get_launch_entry", ordered_json::object(), "runner"))
                .is_null();) {
        taken.push_back(names.at(entry["script_id"]));
        EXPECT_EQ(entry["source"], "dovex_run");
      }
      EXPECT_EQ(taken, c.runner_takes);
      // At start the runner page takes its entries when it loads; it is told
      // only of entries put back by the dispatch.
      EXPECT_EQ(session.events_named("runner-launch"), c.runner_on ? 0u : 1u);
    }
    EXPECT_EQ(windows["main"]["visible"], c.main_visible);
    EXPECT_EQ(windows["main"]["minimized"], c.main_minimized);
    EXPECT_EQ(session.value_of("get_tray_shown"), c.icon_shown);
    EXPECT_EQ(session.events_named("execution-done"), c.runs.size());
    const std::string errors = session.finish();
    if (c.stderr_has.empty()) {
      EXPECT_THAT(errors, ::testing::Not(HasSubstr(".dovexrun"))) << errors;
    } else {
      EXPECT_THAT(errors, HasSubstr(c.stderr_has));
    }
    RawSqlite raw(database());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM execution_logs WHERE script_id = '" + asks_ + "'"),
              "0");
    raw.exec("DELETE FROM execution_logs");
  }
}

// A later start handed over to the running program: launch files go to the
// runner window (or run, with it off); anything else brings the main window.
TEST_F(LaunchHooksTest, ALaterStartIsHandedOver) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool runner_on = true;
    bool runner_takes_plain = false;
    bool runs_plain = false;
  };
  const std::vector<Case> cases = {
      {"nothing", {"/usr/bin/dovex"}},
      {"--tray", {"/usr/bin/dovex", "--tray"}},
      {"an unreadable launch file", {"/usr/bin/dovex", "broken.dovexrun"}},
      // Opened up to the NUL, this would be plain.dovexrun.
      {"a launch file's name before a NUL",
       {"/usr/bin/dovex", std::string("plain.dovexrun\0.dovexrun", 24)}},
      {"a relative launch file, runner on", {"/usr/bin/dovex", "plain.dovexrun"}, true, true},
      {"runner off", {"/usr/bin/dovex", "plain.dovexrun"}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_runner_window(c.runner_on);
    Session session(home_.path());
    session.value_of("plugin:window|hide");

    EXPECT_EQ(
        session.value_of("headless:hand_over", {{"args", c.args}, {"cwd", home_.path().string()}}),
        nullptr);

    if (c.runs_plain) session.wait_for_event("execution-done");
    const ordered_json windows = session.value_of("headless:windows");
    const bool launches = c.runner_takes_plain || c.runs_plain;
    EXPECT_EQ(windows["main"]["visible"], !launches);
    EXPECT_EQ(windows["main"]["focused"], !launches);
    EXPECT_EQ(has_runner(windows), c.runner_takes_plain);
    EXPECT_EQ(session.events_named("runner-launch"), c.runner_takes_plain ? 1u : 0u);
    if (c.runner_takes_plain) {
      EXPECT_EQ(session.value_of("get_launch_entry", ordered_json::object(), "runner")["script_id"],
                plain_);
    }
    EXPECT_EQ(session.value_of("get_launch_entry", ordered_json::object(), "runner"), nullptr);
    session.finish();
  }

  Session session(home_.path());
  EXPECT_EQ(session.call("headless:hand_over", {{"args", "dovex"}})["error"],
            "headless:hand_over needs \"args\": a list of texts (the program path first), and "
            "\"cwd\": a text");
  session.finish();
}

// Prompts the runner window took go back to the user's list when it closes,
// as on the desktop.
TEST_F(LaunchHooksTest, ClosingTheRunnerWindowGivesBackItsPrompts) {
  set_runner_window(true);
  {
    RawSqlite raw(database());
    raw.exec(fmt::format(
        "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) VALUES "
        "('s1', 'S1', '{0}', 'startup', 't', 't'), ('s2', 'S2', '{0}', 'startup', 't', 't');"
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) "
        "VALUES ('p1', 's1', '{0}', 't1', 'pending', 'old'), ('p2', 's2', '{0}', 't2', 'pending', "
        "'old')",
        asks_));
  }
  Session session(home_.path());
  session.value_of("headless:open_window", {{"label", "runner"}});
  for (const char* id : {"p1", "p2"})
    session.value_of("open_pending_prompt", {{"id", id}}, "runner");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(session.value_of("get_launch_entry", ordered_json::object(), "runner")["script_id"],
              asks_);
  }
  EXPECT_EQ(session.value_of("count_pending_prompts"), 0);
  const std::size_t published = session.events_named("pending-prompts-updated");

  session.value_of("plugin:window|close", ordered_json::object(), "runner");

  EXPECT_EQ(session.events_named("pending-prompts-updated"), published + 1);
  const ordered_json listed = session.value_of("list_pending_prompts");
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], "p1");
  EXPECT_EQ(listed[0]["updated_at"], listed[1]["updated_at"]);
  EXPECT_NE(listed[0]["updated_at"], "old");
  session.finish();
}

// Prompts an ended program left "opened" can be answered by no run of the new
// one: a program that starts alone gives them back before anything else, so
// its first count already has them. One that starts beside a live program
// leaves them to it.
TEST_F(LaunchHooksTest, PromptsLeftOpenedAreGivenBackByAProgramThatStartsAlone) {
  {
    RawSqlite raw(database());
    raw.exec(fmt::format(
        "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) VALUES "
        "('s1', 'S1', '{0}', 'startup', 't', 't'), ('s2', 'S2', '{0}', 'startup', 't', 't'),"
        "('s3', 'S3', '{0}', 'startup', 't', 't');"
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES "
        "('left', 's1', '{0}', 't1', 'opened', 'old'),"
        "('superseded', 's2', '{0}', 't2', 'opened', 'old'),"
        "('newer', 's2', '{0}', 't3', 'pending', 'old'),"
        "('held', 's3', '{0}', 't4', 'pending', 'old')",
        asks_));
  }
  auto statuses = [&] {
    RawSqlite raw(database());
    return raw.query("SELECT id, status FROM pending_prompts ORDER BY id");
  };

  Session first(home_.path());
  EXPECT_EQ(first.value_of("count_pending_prompts"), 3);
  EXPECT_EQ(statuses(), (Rows{{"held", "pending"},
                              {"left", "pending"},
                              {"newer", "pending"},
                              {"superseded", "cancelled"}}));
  first.value_of("open_pending_prompt", {{"id", "held"}});

  {
    Session beside(home_.path());
    EXPECT_EQ(beside.value_of("count_pending_prompts"), 2);
    beside.finish();
  }
  EXPECT_EQ(statuses()[0], (std::vector<Cell>{"held", "opened"}));
  first.finish();

  Session alone(home_.path());
  EXPECT_EQ(alone.value_of("count_pending_prompts"), 3);
  alone.finish();
}

}  // namespace
}  // namespace dovex::testing
