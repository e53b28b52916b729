// The one way a page's call goes in both hosts: the access gate with its
// texts, then the host's commands or the core's dispatcher.

#include "commands/page_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "config/acl.hpp"
#include "headless/virtual_desktop.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Puts a router over a virtual desktop with three open windows and a core that knows a single
// command, echo, so that calls can be tried against the gate, the host's commands and the
// dispatcher.
class PageCallsTest : public ::testing::Test {
 protected:
  PageCallsTest() {
    commands::CommandTable table;
    table.add(
        "echo", [](std::string text) -> commands::Reply { return ordered_json(std::move(text)); },
        commands::arg::text("text"));
    // The table must be filled before the dispatcher takes it over, and the router is built from
    // the dispatcher, so both are optionals filled in this order.
    dispatcher_.emplace(std::move(table));
    router_.emplace(authority_, *dispatcher_, app_, host_);
    for (const char* label : {"main", "runner", "other"}) host_.open_window(label);
  }

  // Sends one call and hands back its answer. The answers go into a local list read as soon as the
  // router returns, so this suits only calls answered before that; the callback must have run
  // exactly once. With no answer a failure is returned instead of reading an empty list.
  commands::Reply serve(const std::string& command, const std::string& window, bool own_page = true,
                        json args = json::object()) {
    std::vector<commands::Reply> answers;
    router_->serve(
        {.command = command, .args = std::move(args), .window = window, .own_page = own_page},
        [&](commands::CallAnswer reply) { answers.push_back(commands::value_of(reply)); });
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? commands::Reply(fail("<no answer>")) : answers.front();
  }

  const config::Authority authority_ = config::builtin_authority();
  RecordingApp app_;
  headless::VirtualDesktop host_{"Dovex", "9.8.7", [](const std::string&) {}};
  std::optional<commands::Dispatcher> dispatcher_;
  // Declared last, so it is destroyed before the authority, dispatcher, application and host it
  // was given.
  std::optional<commands::PageCallRouter> router_;
};

TEST_F(PageCallsTest, TheGateComesFirstWithItsOwnTexts) {
  struct Case {
    std::string command;
    std::string window;
    bool own_page;
    std::string error;  // "" when the call went through
  };
  // The wording tells how far a call came: "not allowed by ACL" is the gate refusing a plugin
  // command, "not allowed from this page" is the gate refusing an application command, and "not
  // found" means the gate let it through but nothing serves it. So nope is "not found" from other,
  // yet a foreign page gets the page refusal.
  const std::vector<Case> cases = {
      {"plugin:window|minimize", "main", true, ""},
      {"plugin:window|minimize", "runner", true, ""},
      {"plugin:window|minimize", "other", true,
       "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "main", false,
       "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|maximize", "main", true, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|create", "main", true, "Command plugin:window|create not allowed by ACL"},
      {"plugin:shell|execute", "main", true, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:dialog|Open", "runner", true, "Command plugin:dialog|Open not allowed by ACL"},
      // Admitted by the table, served by no host.
      {"plugin:window|title", "main", true, "Command plugin:window|title not found"},
      {"plugin:log|log", "main", true, "Command plugin:log|log not found"},
      // The updater's commands are host commands like the others: served by
      // the host's table, here without a worker to wait on the network.
      {"plugin:updater|check", "main", true,
       "Command plugin:updater|check needs a worker, and none can be started"},
      {"plugin:updater|check", "other", true, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|install", "main", true, "Command plugin:updater|install not found"},
      // Application commands pass unchecked from every window of the
      // application's own pages, and from no other page.
      {"echo", "main", true, ""},
      {"echo", "other", true, ""},
      {"echo", "main", false, "Command echo is not allowed from this page"},
      {"nope", "other", true, "Command nope not found"},
      {"nope", "main", false, "Command nope is not allowed from this page"},
  };
  for (const auto& c : cases) {
    // Taken before the call, to show that a call that fails leaves the windows and the desktop as
    // they were.
    const ordered_json windows = host_.windows_json();
    const ordered_json desktop = host_.desktop_json();
    const commands::Reply answer = serve(c.command, c.window, c.own_page, {{"text", "hi"}});
    if (c.error.empty()) {
      EXPECT_TRUE(answer.has_value())
          << c.command << " from " << c.window << ": " << answer.error();
    } else {
      EXPECT_EQ(answer, commands::Reply(fail(c.error))) << c.command << " from " << c.window;
      EXPECT_EQ(host_.windows_json(), windows) << c.command << " from " << c.window;
      EXPECT_EQ(host_.desktop_json(), desktop) << c.command << " from " << c.window;
    }
  }
}

TEST_F(PageCallsTest, HostCommandsActOnTheCallingWindowAndCoreCommandsReachTheDispatcher) {
  EXPECT_EQ(serve("plugin:window|hide", "runner"), commands::Reply(ordered_json(nullptr)));
  const ordered_json windows = host_.windows_json();
  // The call's arguments name no window: the calling one is used, so the operation is recorded
  // under runner and main has none.
  EXPECT_EQ(windows["runner"]["operations"],
            ordered_json::array({{{"name", "hide"}, {"args", ordered_json::object()}}}));
  EXPECT_EQ(windows["main"]["operations"], ordered_json::array());
  EXPECT_EQ(serve("echo", "runner", true, {{"text", "hi"}}), commands::Reply(ordered_json("hi")));
  // rfind at position 0 asks whether the text starts this way: a number where a text is needed is
  // reported by argument name, and the rest of the message is left open.
  EXPECT_EQ(serve("echo", "runner", true, {{"text", 1}}).error().rfind("invalid args `text`", 0),
            0u);
}

}  // namespace
}  // namespace dovex::testing
