/*
 * Checks how an execution event turns into a notification, an event for the page and a redraw of
 * the tray badge. The text tests call notification_for directly and compare its title and body for
 * a given launch source and language. The other tests run the receivers against RecordingHost,
 * whose state registry holds a real database, so that the language setting and the past runs of a
 * schedule are read as in the program. Some call one receiver alone; others go through publish,
 * which runs all the registered receivers. A host keeps its records from case to case, so the
 * table loops clear what they compare before they act.
 */
#include "execution/notifications.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "db/db_fixture.hpp"

namespace dovex::execution {

// Readable failure messages for the tables below.
static void PrintTo(const NotificationText& text, std::ostream* out) {
  *out << "{\"" << text.title << "\", \"" << text.body << "\"}";
}

}  // namespace dovex::execution

namespace dovex::testing {
namespace {

using execution::BatchFinished;
using execution::ExecutionEvent;
using execution::Failed;
using execution::LaunchSource;
using execution::NotificationText;
using execution::PendingPromptsUpdated;
using execution::ScheduleFailed;
using execution::ScheduleSkipped;
using execution::ScheduleWaiting;
using execution::Started;
using execution::StartRefused;
using execution::Succeeded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A host that records what the receivers ask of it, in one call log, and
// can be told to throw from one of its calls.
class RecordingHost : public app::AppHandle {
 public:
  struct Emitted {
    std::string name;
    nlohmann::ordered_json payload;
    // Empty when the event is meant for every window rather than for one by name.
    std::optional<std::string> window;
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window) override {
    // The log entry holds the event's name but not its payload. Logging comes first because record
    // may throw: the call is then still seen in the log, while nothing is added to emitted.
    record("emit " + std::string(event));
    emitted.push_back({std::string(event), payload, window});
  }
  void notify(const std::string& title, const std::string& body) override {
    record("notify");
    notifications.push_back({title, body});
  }
  // Both kinds of notification land in the same list, so a test that must tell them apart has to
  // look at the call log, not at notifications.
  void notify_pending_prompts(const std::string& title, const std::string& body) override {
    record("notify pending prompts");
    notifications.push_back({title, body});
  }
  void refresh_tray_badge() override { record("badge"); }
  void open_runner_window() override { record("open runner"); }
  // The host has no windows, so this fails for any name and opacity, and the call leaves no entry
  // in the log.
  Status set_window_alpha(std::string_view, std::uint8_t) override {
    return fail("Window not found");
  }
  std::string clipboard_text() override { return {}; }
  Result<std::filesystem::path> resource_dir() const override { return "/opt/dovex"; }
  // The receivers get the database and the registered hooks through this registry. A host on which
  // nothing was managed therefore stands for a program without a database.
  app::StateRegistry& states() override { return states_; }

  // The call whose log entry begins with this text throws after being logged.
  std::string throws_on;
  // One list for all kinds of call, in the order they came, which is what lets a test check the
  // order of the receivers.
  std::vector<std::string> calls;
  std::vector<Emitted> emitted;
  // Title and body of each notification that did not throw; a throwing notify shows up in calls
  // alone.
  std::vector<NotificationText> notifications;

 private:
  // Logs the call, then throws if it matches throws_on. The match is by prefix: "emit" catches an
  // emit of any event, and "notify" also catches "notify pending prompts". The test for an empty
  // throws_on is needed because every string starts with the empty one, so without it each call
  // would throw.
  void record(const std::string& call) {
    calls.push_back(call);
    if (!throws_on.empty() && call.starts_with(throws_on)) throw std::runtime_error("host failed");
  }

  app::StateRegistry states_;
};

std::string describe(const ExecutionEvent& event) {
  // Must list the kinds in the order of ExecutionEvent's alternatives, since index() picks the
  // name. A changed order would put wrong names in failure messages, and a new alternative without
  // a name here would read past the end of the array.
  static constexpr const char* kNames[] = {
      "Started",        "Succeeded",       "Failed",          "StartRefused",
      "ScheduleFailed", "ScheduleSkipped", "ScheduleWaiting", "PendingPromptsUpdated",
      "BatchFinished"};
  return kNames[event.index()];
}

// A real database registered in the host as the program registers it.
class NotificationsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The base fixture's set-up has to come first, as db_ is its member. Sharing db_ with the host
    // means that rows a test writes through raw() are what the receivers read.
    host_.states().manage(db_);
  }

  // Leaves the table with one language row, or with none when the value is absent. An absent row
  // and an empty value are different cases: the first gives Japanese, the second English. Clearing
  // the table first also lets a test set the language again and again.
  void set_language(const std::optional<std::string>& value) {
    raw().exec("DELETE FROM settings");
    if (value)
      raw().exec("INSERT INTO settings (key, value) VALUES ('language', '" + *value + "')");
  }

  // Runs of the schedule, the first being the newest.
  void add_runs(const std::string& schedule_id, const std::vector<std::string>& newest_first) {
    // The age in the list becomes the second of the start time, counted down from 59: the newest
    // run starts at 00:00:59 and the sixth, of age 5, at 00:00:54. The list can hold at most 60
    // runs, as the 60th is at second 00. Ids are the schedule's id and the age, such as nightly-0,
    // so a schedule's old rows are deleted before its runs are added anew.
    for (std::size_t age = 0; age < newest_first.size(); ++age) {
      raw().exec(
          fmt::format("INSERT INTO schedule_runs (id, schedule_id, started_at, status) "
                      "VALUES ('{0}-{1}', '{0}', '2026-01-01T00:00:{2:02}+00:00', '{3}')",
                      schedule_id, age, 59 - age, newest_first[age]));
    }
  }

  // Publishes through the receivers the program registers.
  void publish(const ExecutionEvent& event, LaunchSource source) {
    // Registers the receivers at the first publish and keeps them in the host's registry, so that
    // later calls in the same test use the same hooks. Tests that call a receiver directly do
    // without them.
    if (!host_.states().find<execution::ExecutionHooks>()) {
      host_.states().manage(
          std::make_shared<execution::ExecutionHooks>(execution::register_execution_hooks()));
    }
    execution::publish_execution_event(host_, event, source);
  }

  // Each test gets a new fixture and with it a new host, so logs, hooks and throws_on do not carry
  // over from one test to the next.
  RecordingHost host_;
};

// ---- texts ----

TEST(NotificationTextTest, EveryKindInBothLanguages) {
  struct Case {
    ExecutionEvent event;
    // Empty when the event has no notification at all, as for PendingPromptsUpdated.
    std::optional<NotificationText> english;
    std::optional<NotificationText> japanese;
  };
  // Has two lines and leading spaces, to show that the detail reaches the body unchanged. The
  // first Failed case puts a traceback heading before it in the full message, so a body taken from
  // the message instead of the detail would not match.
  const std::string detail = "  File \"main.py\", line 3\nValueError: bad row";
  // Stands in the body when a failure has no detail, whether it is absent or an empty string; the
  // full message, "whole stderr" in those cases, is not used in its place.
  const std::string default_error_en = "An error occurred during execution";
  const std::string default_error_ja = "実行中にエラーが発生しました";
  const std::vector<Case> cases = {
      {Started{"s-1", "Report"}, NotificationText{"Dovex", "Report — Execution started"},
       NotificationText{"Dovex", "Report — 実行を開始しました"}},
      {Succeeded{"s-1", "Report", "[]"},
       NotificationText{"Report — Complete", "Finished successfully"},
       NotificationText{"Report — 完了", "正常に完了しました"}},
      {Failed{"s-1", "Report", "Traceback (most recent call last):\n" + detail, detail,
              std::nullopt},
       NotificationText{"Report — Error", detail}, NotificationText{"Report — エラー", detail}},
      {Failed{"s-1", "Report", "whole stderr", "", std::nullopt},
       NotificationText{"Report — Error", default_error_en},
       NotificationText{"Report — エラー", default_error_ja}},
      {Failed{"s-1", "Report", "whole stderr", std::nullopt, std::nullopt},
       NotificationText{"Report — Error", default_error_en},
       NotificationText{"Report — エラー", default_error_ja}},
      {StartRefused{"s-1", "Report", "python3 not found"},
       NotificationText{"Dovex", "Report — Execution failed: python3 not found"},
       NotificationText{"Dovex", "Report — 実行に失敗しました: python3 not found"}},
      {ScheduleFailed{"sch-1", "Nightly", "script was deleted"},
       NotificationText{"Dovex schedule failed", "Nightly: script was deleted"},
       NotificationText{"Dovex スケジュール実行失敗", "Nightly: script was deleted"}},
      {ScheduleFailed{"sch-1", "Nightly", std::nullopt},
       NotificationText{"Dovex schedule failed", "Nightly"},
       NotificationText{"Dovex スケジュール実行失敗", "Nightly"}},
      {ScheduleSkipped{"sch-1", "Nightly"},
       NotificationText{"Dovex schedule skipped",
                        "Nightly: skipped because another run is in progress"},
       NotificationText{"Dovex スケジュール実行スキップ",
                        "Nightly: 別の実行中のためスキップしました"}},
      {ScheduleWaiting{"Nightly"},
       NotificationText{"Dovex schedule waiting for input", "Nightly: input time reached"},
       NotificationText{"Dovex スケジュール入力待ち", "Nightly: 入力時刻になりました"}},
      {BatchFinished{"b-1", "Morning", "success", 12},
       NotificationText{"Morning — Batch complete", "All 12 scripts finished successfully"},
       NotificationText{"Morning — バッチ完了", "12 件すべて正常に完了しました"}},
      // Only the exact status counts as success.
      {BatchFinished{"b-1", "Morning", "Success", 12},
       NotificationText{"Morning — Batch error", "Stopped after error (total 12 scripts)"},
       NotificationText{"Morning — バッチエラー", "12 件中、エラーで途中停止しました"}},
      {BatchFinished{"b-1", "Morning", "error", 3},
       NotificationText{"Morning — Batch error", "Stopped after error (total 3 scripts)"},
       NotificationText{"Morning — バッチエラー", "3 件中、エラーで途中停止しました"}},
      {PendingPromptsUpdated{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Runner is a source that announces every kind, starts included.
    EXPECT_EQ(execution::notification_for(c.event, LaunchSource::Runner, false), c.english)
        << describe(c.event);
    // The last argument chooses the language, true for Japanese. Passing it in keeps the text
    // tests free of a host and a database.
    EXPECT_EQ(execution::notification_for(c.event, LaunchSource::Runner, true), c.japanese)
        << describe(c.event);
  }
}

TEST(NotificationTextTest, LaunchSourceDecidesWhichRunsAreAnnounced) {
  struct Case {
    LaunchSource source;
    bool start_shown;
    bool end_shown;  // success, failure and a refused start
  };
  // A start is announced for fewer sources than an end: a manual run and a popup schedule announce
  // their end alone. Runs inside a batch announce neither, while the batch itself is still
  // reported through BatchFinished.
  const std::vector<Case> cases = {
      {LaunchSource::Manual, false, true},        {LaunchSource::Runner, true, true},
      {LaunchSource::DovexRun, true, true},       {LaunchSource::ScheduleSilent, true, true},
      {LaunchSource::SchedulePopup, false, true}, {LaunchSource::BatchInternal, false, false},
  };
  const std::vector<ExecutionEvent> ends = {Succeeded{"s", "S", std::nullopt},
                                            Failed{"s", "S", "m", "d", std::nullopt},
                                            StartRefused{"s", "S", "e"}};
  // Schedules and batches report whatever started the run.
  const std::vector<ExecutionEvent> always = {ScheduleFailed{"sch", "N", "e"},
                                              ScheduleSkipped{"sch", "N"}, ScheduleWaiting{"N"},
                                              BatchFinished{"b", "B", "success", 1}};
  for (const auto& c : cases) {
    const auto source = execution::to_string(c.source);
    EXPECT_EQ(execution::notification_for(Started{"s", "S"}, c.source, false).has_value(),
              c.start_shown)
        << source;
    // A success, a failure and a refused start share one expectation per source, so the three
    // kinds cannot drift apart unnoticed.
    for (const auto& event : ends) {
      EXPECT_EQ(execution::notification_for(event, c.source, false).has_value(), c.end_shown)
          << source << " " << describe(event);
    }
    for (const auto& event : always) {
      EXPECT_TRUE(execution::notification_for(event, c.source, false).has_value())
          << source << " " << describe(event);
    }
  }
}

// ---- language ----

TEST_F(NotificationsTest, LanguageSettingIsReadForEveryEvent) {
  struct Case {
    std::optional<std::string> setting;
    std::string title;
  };
  // Japanese is chosen by how the value begins: "ja" and "ja-JP" give it, while "j" is too short
  // and gives English. Other values, the empty one and "fr" included, give English as well.
  // Without a row the default is Japanese.
  const std::vector<Case> cases = {
      {"en", "Report — Complete"}, {"", "Report — Complete"},  {"j", "Report — Complete"},
      {"ja", "Report — 完了"},     {"ja-JP", "Report — 完了"}, {std::nullopt, "Report — 完了"},
      {"fr", "Report — Complete"},
  };
  // One host and database for all: a language read once and kept would fail
  // the cases after the first.
  for (const auto& c : cases) {
    set_language(c.setting);
    host_.notifications.clear();
    execution::notify_execution_result(Succeeded{"s", "Report", std::nullopt}, LaunchSource::Manual,
                                       host_);
    // Stops the test here if the count is wrong, because the next line reads the first element.
    ASSERT_EQ(host_.notifications.size(), 1u) << c.setting.value_or("<absent>");
    EXPECT_EQ(host_.notifications[0].title, c.title) << c.setting.value_or("<absent>");
  }
}

TEST_F(NotificationsTest, UnreadableLanguageFallsBackToJapanese) {
  // The stored language is English on purpose: a Japanese text further down can then come only
  // from the fallback, not from the setting.
  set_language("en");
  // Nothing is managed in this host, so the lookup of the database itself fails. Dropping the
  // settings table below covers the other way, a database that is there but whose query fails.
  RecordingHost without_database;
  execution::notify_execution_result(Succeeded{"s", "Report", std::nullopt}, LaunchSource::Manual,
                                     without_database);
  EXPECT_THAT(without_database.notifications,
              ElementsAre(NotificationText{"Report — 完了", "正常に完了しました"}));

  raw().exec("DROP TABLE settings");
  execution::notify_execution_result(Succeeded{"s", "Report", std::nullopt}, LaunchSource::Manual,
                                     host_);
  EXPECT_THAT(host_.notifications,
              ElementsAre(NotificationText{"Report — 完了", "正常に完了しました"}));
}

// ---- repeat filter ----

TEST_F(NotificationsTest, ScheduleStreaksNotifyOnlyTheirFirstRun) {
  add_script("script");
  add_schedule("nightly", "script");
  add_schedule("other", "script");
  set_language("en");
  struct Case {
    std::string label;
    ExecutionEvent event;
    std::vector<std::string> runs;  // newest first; the newest is the run reported
    bool shown;
  };
  const ExecutionEvent failed = ScheduleFailed{"nightly", "Nightly", "exit 1"};
  const ExecutionEvent skipped = ScheduleSkipped{"nightly", "Nightly"};
  // An event is held back when an earlier run with the same outcome is among the schedule's five
  // newest, the reported run being the first of them. With failures at places 1 and 5 the
  // notification is dropped; with the older one at place 6 it is shown. Successes in between do
  // not end the streak, and a skip does not count against a failure, nor a failure against a skip.
  const std::vector<Case> cases = {
      {"no runs recorded", failed, {}, true},
      {"only the newest failed", failed, {"failure"}, true},
      {"second newest failed", failed, {"failure", "failure"}, false},
      {"fifth newest failed",
       failed,
       {"failure", "success", "success", "success", "failure"},
       false},
      {"sixth newest failed",
       failed,
       {"failure", "success", "success", "success", "success", "failure"},
       true},
      {"earlier skip before a failure", failed, {"failure", "skipped_busy"}, true},
      {"second newest skipped", skipped, {"skipped_busy", "skipped_busy"}, false},
      {"earlier failure before a skip", skipped, {"skipped_busy", "failure", "success"}, true},
      {"only the newest skipped", skipped, {"skipped_busy"}, true},
  };
  // Another schedule's failures belong to another streak.
  add_runs("other", {"failure", "failure", "failure"});
  for (const auto& c : cases) {
    // Removes this schedule's runs alone, so that the three failures of the other one stay in
    // place for all cases, "no runs recorded" included.
    raw().exec("DELETE FROM schedule_runs WHERE schedule_id = 'nightly'");
    add_runs("nightly", c.runs);
    host_.notifications.clear();
    execution::notify_execution_result(c.event, LaunchSource::ScheduleSilent, host_);
    EXPECT_EQ(host_.notifications.size(), c.shown ? 1u : 0u) << c.label;
  }
}

// The repeat filter must let the event through when it cannot look at earlier runs: a repeated
// notification does less harm than a lost failure.
TEST_F(NotificationsTest, ScheduleNotifiesWhenItsHistoryCannotBeRead) {
  const ExecutionEvent failed = ScheduleFailed{"nightly", "Nightly", std::nullopt};
  RecordingHost without_database;
  execution::notify_execution_result(failed, LaunchSource::ScheduleSilent, without_database);
  EXPECT_THAT(without_database.notifications,
              ElementsAre(NotificationText{"Dovex スケジュール実行失敗", "Nightly"}));

  set_language("en");
  // The settings table is left in place, so the text is still English; only the look at the
  // history fails.
  raw().exec("DROP TABLE schedule_runs");
  execution::notify_execution_result(failed, LaunchSource::ScheduleSilent, host_);
  EXPECT_THAT(host_.notifications,
              ElementsAre(NotificationText{"Dovex schedule failed", "Nightly"}));
}

// ---- receivers together ----

TEST_F(NotificationsTest, RunLifecycleByLaunchSource) {
  set_language("en");
  struct Case {
    LaunchSource source;
    std::vector<ExecutionEvent> events;
    std::vector<std::string> titles;
    // The page hears of a run's start and end whatever the source, also where no notification is
    // shown. A refused start adds nothing here, which is why the batch case has three events but
    // two names.
    std::vector<std::string> page_events;
  };
  const std::vector<Case> cases = {
      {LaunchSource::Manual,
       {Started{"s", "Report"}, Succeeded{"s", "Report", std::nullopt}},
       {"Report — Complete"},
       {"execution-started", "execution-done"}},
      {LaunchSource::DovexRun,
       {Started{"s", "Report"}, Succeeded{"s", "Report", std::nullopt}},
       {"Dovex", "Report — Complete"},
       {"execution-started", "execution-done"}},
      {LaunchSource::BatchInternal,
       {Started{"s", "Report"}, Failed{"s", "Report", "boom", "boom", std::nullopt},
        StartRefused{"t", "Other", "no interpreter"}},
       {},
       {"execution-started", "execution-done"}},
  };
  for (const auto& c : cases) {
    host_.notifications.clear();
    host_.emitted.clear();
    // Goes through all the receivers, so one event can add to both lists.
    for (const auto& event : c.events) publish(event, c.source);
    std::vector<std::string> titles;
    for (const auto& shown : host_.notifications) titles.push_back(shown.title);
    EXPECT_EQ(titles, c.titles) << execution::to_string(c.source);
    std::vector<std::string> page_events;
    for (const auto& emitted : host_.emitted) page_events.push_back(emitted.name);
    EXPECT_EQ(page_events, c.page_events) << execution::to_string(c.source);
  }
}

TEST_F(NotificationsTest, PageEventsForEachKind) {
  struct Case {
    ExecutionEvent event;
    std::vector<std::string> emitted;  // name and payload
  };
  const std::vector<Case> cases = {
      {Succeeded{"s-1", "Report", std::nullopt},
       {"execution-done",
        R"({"scriptId":"s-1","status":"success","message":"","fileChanges":null})"}},
      {Succeeded{"s-1", "Report", R"([{"path":"a.csv"}])"},
       {"execution-done",
        R"({"scriptId":"s-1","status":"success","message":"","fileChanges":"[{\"path\":\"a.csv\"}]"})"}},
      {Failed{"s-1", "Report", "line 1\nline 2", "line 2", "[]"},
       {"execution-done",
        R"({"scriptId":"s-1","status":"error","message":"line 1\nline 2","fileChanges":"[]"})"}},
      {Failed{"s-1", "Report", "", std::nullopt, std::nullopt},
       {"execution-done",
        R"({"scriptId":"s-1","status":"error","message":"","fileChanges":null})"}},
      {PendingPromptsUpdated{}, {"pending-prompts-updated", "null"}},
      {Started{"s-1", "Report", "log-1"},
       {"execution-started",
        R"({"scriptId":"s-1","scriptName":"Report","executionId":"log-1","source":"manual"})"}},
      {StartRefused{"s-1", "Report", "e"}, {}},
      {ScheduleFailed{"sch", "N", "e"}, {}},
      {ScheduleSkipped{"sch", "N"}, {}},
      {ScheduleWaiting{"N"}, {}},
      {BatchFinished{"b", "B", "success", 2}, {}},
  };
  for (const auto& c : cases) {
    host_.emitted.clear();
    execution::emit_execution_done(c.event, LaunchSource::Manual, host_);
    // Name and payload follow each other in one flat list: one emitted event gives two entries,
    // and a kind that the page is not told of gives an empty list.
    std::vector<std::string> emitted;
    for (const auto& e : host_.emitted) {
      emitted.push_back(e.name);
      emitted.push_back(e.payload.dump());
      EXPECT_EQ(e.window, std::nullopt) << describe(c.event);  // every window
    }
    EXPECT_EQ(emitted, c.emitted) << describe(c.event);
  }
}

// The notification of a schedule waiting for input is the one a click on
// which shows the input requests; no other is.
TEST_F(NotificationsTest, OnlyAWaitingScheduleNotifiesWhereAClickShowsThePrompts) {
  set_language("en");
  const std::vector<std::pair<ExecutionEvent, std::string>> cases = {
      {ScheduleWaiting{"Nightly"}, "notify pending prompts"},
      {ScheduleSkipped{"sch", "Nightly"}, "notify"},
      {Succeeded{"s", "S", std::nullopt}, "notify"},
  };
  for (const auto& [event, call] : cases) {
    host_.calls.clear();
    // The skipped schedule has no recorded runs, so the repeat filter lets it through and its call
    // can be seen.
    execution::notify_execution_result(event, LaunchSource::SchedulePopup, host_);
    EXPECT_THAT(host_.calls, ElementsAre(call)) << describe(event);
  }
}

TEST_F(NotificationsTest, PendingPromptsRedrawTheBadgeWithoutNotifying) {
  // Published through all the receivers, so the exact list also proves that none of them notifies
  // for this kind.
  publish(PendingPromptsUpdated{}, LaunchSource::SchedulePopup);
  EXPECT_THAT(host_.calls, ElementsAre("emit pending-prompts-updated", "badge"));
  EXPECT_THAT(host_.notifications, IsEmpty());

  // No other kind touches the badge.
  host_.calls.clear();
  for (const ExecutionEvent& event :
       std::vector<ExecutionEvent>{Started{"s", "S"}, Succeeded{"s", "S", std::nullopt},
                                   ScheduleWaiting{"N"}, BatchFinished{"b", "B", "error", 1}}) {
    // Calls the badge receiver alone; through publish, the notifications and page events of these
    // kinds would fill the log as well.
    execution::refresh_badge_on_prompts(event, LaunchSource::Runner, host_);
  }
  EXPECT_THAT(host_.calls, IsEmpty());
}

TEST_F(NotificationsTest, ReceiversRunInOrderAndAFailingOneDoesNotStopTheNext) {
  set_language("en");
  struct Case {
    std::string throws_on;
    ExecutionEvent event;
    std::vector<std::string> calls;
  };
  // The order is notification, page event, badge. Each throwing case expects the same calls as the
  // case without a throw: when "notify" throws, the page event still follows, and when "emit"
  // throws, the badge is still redrawn. A throw from the badge, the last call, shows that the
  // exception does not leave publish.
  const std::vector<Case> cases = {
      {"", Succeeded{"s", "S", std::nullopt}, {"notify", "emit execution-done"}},
      {"notify", Succeeded{"s", "S", std::nullopt}, {"notify", "emit execution-done"}},
      {"", PendingPromptsUpdated{}, {"emit pending-prompts-updated", "badge"}},
      {"emit", PendingPromptsUpdated{}, {"emit pending-prompts-updated", "badge"}},
      {"badge", PendingPromptsUpdated{}, {"emit pending-prompts-updated", "badge"}},
  };
  for (const auto& c : cases) {
    host_.calls.clear();
    // Set anew for each case, the empty string included, so that a throw asked for by one case
    // does not reach the next.
    host_.throws_on = c.throws_on;
    EXPECT_NO_THROW(publish(c.event, LaunchSource::Runner)) << c.throws_on;
    EXPECT_EQ(host_.calls, c.calls) << c.throws_on << " " << describe(c.event);
  }
}

}  // namespace
}  // namespace dovex::testing
