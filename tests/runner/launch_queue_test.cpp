/*
 * Checks whether launch entries start at once as script runs or wait in the LaunchQueue for the
 * runner window, which turns on one stored setting and on a script having runtime inputs. The
 * tests hand entries to forward_launch_entries, or put them on the queue and call
 * dispatch_launch_queue, then compare what host_ noted: the source of each started run, the
 * entries left, the events and the window openings. Runs are child processes that go on after the
 * call returns, so a test waits with eventually before it reads what a run left behind.
 */
#include "runner/launch_queue.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/execution_logs.hpp"
#include "runner/launch_queue_fixture.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The comparison is exact: other letter case, a leading space, an empty value and "0" all leave
// the window on.
TEST_F(LaunchQueueTest, RunnerWindowIsOffOnlyForExactlyFalse) {
  struct Case {
    std::string value;
    bool on;
  };
  const std::vector<Case> cases = {
      {"false", false}, {"False", true}, {"FALSE", true}, {" false", true},
      {"", true},       {"true", true},  {"0", true},
  };
  // Has to come before the loop, since nothing has stored the setting yet.
  EXPECT_TRUE(runner::read_runner_window_on(host_)) << "absent";
  for (const auto& c : cases) {
    set_runner_window(c.value);
    // The quotes make the empty value and the leading space visible when a case fails.
    EXPECT_EQ(runner::read_runner_window_on(host_), c.on) << '"' << c.value << '"';
  }
}

// Covers two ways a read can fail: a host with no database among its states, and a connection that
// refuses reads. Both fall back to on.
TEST(LaunchQueueSwitch, WithoutAReadableSettingTheRunnerWindowIsOn) {
  RecordingApp no_database;
  EXPECT_TRUE(runner::read_runner_window_on(no_database));

  TempDir dir;
  auto opened = db::init_db(dir / "dovex.db");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Stored as off, because with any other value the fallback to on would look the same as a
  // successful read.
  ASSERT_TRUE(db::upsert_setting(**opened, std::string(runner::kShowRunnerWindowSetting), "false"));
  RecordingApp unreadable;
  unreadable.states().manage(*opened);
  // Shows that the value is readable as off first, so the change to on below can only come from
  // the broken connection.
  ASSERT_FALSE(runner::read_runner_window_on(unreadable));
  // A failure inside the lock leaves the connection refusing every later read.
  EXPECT_THROW((*opened)->with_connection(
                   [](db::Connection&) -> Status { throw std::runtime_error("broken"); }),
               std::runtime_error);
  EXPECT_TRUE(runner::read_runner_window_on(unreadable));
}

// A field with "preset" timing doesn't make a script wait, so both scripts here run without the
// window.
TEST_F(LaunchQueueTest, WithTheRunnerOffAScriptWithoutRuntimeInputStartsAtOnce) {
  set_runner_window("false");
  const std::string plain = add_script("Plain");
  const std::string preset = add_script("Preset", {"preset"});

  runner::forward_launch_entries(host_, {{plain}, {preset}});

  // Both runs must have ended before the sources and logs are read, as they are reported while the
  // children run.
  EXPECT_TRUE(eventually([&] { return run_finished(plain) && run_finished(preset); }));
  EXPECT_EQ(started(), (std::map<std::string, LaunchSource>{{plain, LaunchSource::DovexRun},
                                                            {preset, LaunchSource::DovexRun}}));
  EXPECT_THAT(queued(host_), IsEmpty());
  EXPECT_EQ(events_named(runner::kRunnerLaunchEvent), 0u);
  EXPECT_EQ(host_.runner_openings(), 0u);
  auto logs = db::select_execution_logs(db(), plain);
  ASSERT_TRUE(logs.has_value()) << logs.error();
  // One log row means the entry was run once, not once by forwarding and again from the queue.
  EXPECT_EQ(logs->size(), 1u);
}

// The main window did not start it, yet shows it while it goes: every window
// hears of the run as it starts, with its log's id and its source, before
// any of its output.
TEST_F(LaunchQueueTest, EveryWindowHearsOfALaunchFilesRunAsItStarts) {
  set_runner_window("false");
  const std::string plain = add_script("Plain");

  runner::forward_launch_entries(host_, {{plain}});

  ASSERT_TRUE(eventually([&] { return run_finished(plain); }));
  auto logs = db::select_execution_logs(db(), plain);
  ASSERT_TRUE(logs.has_value()) << logs.error();
  ASSERT_EQ(logs->size(), 1u);
  std::vector<std::string> heard;
  for (const auto& event : host_.events()) {
    // The object check has to come first: value() throws on a payload that is not an object, such
    // as the null one of a runner launch.
    if (!event.payload.is_object() || event.payload.value("scriptId", "") != plain) continue;
    heard.push_back(event.name);
    if (event.name != "execution-started") continue;
    EXPECT_EQ(event.window, std::nullopt);
    // An ordered_json comparison also covers the order of the keys, not just their values.
    EXPECT_EQ(event.payload, nlohmann::ordered_json({{"scriptId", plain},
                                                     {"scriptName", "Plain"},
                                                     {"executionId", logs->front().id},
                                                     {"source", "dovex_run"}}));
  }
  // The script prints a single line, hence exactly one stdout event between start and end.
  EXPECT_THAT(heard, ElementsAre("execution-started", "execution-stdout", "execution-done"));
}

// One runtime field is enough to make a script wait, even beside a preset one, as in "Asks".
TEST_F(LaunchQueueTest, WithTheRunnerOffScriptsWithRuntimeInputWaitForTheRunnerWindow) {
  set_runner_window("false");
  const std::string asks = add_script("Asks", {"preset", "runtime"});
  const std::string plain = add_script("Plain");
  const std::string asks_too = add_script("AsksToo", {"runtime"});

  // The entry that can start sits between two that can't, so taking it out must keep the others in
  // order: asks, plain, asks_too leaves asks, asks_too.
  runner::forward_launch_entries(
      host_, {{asks, "prompt-1", LaunchSource::SchedulePopup}, {plain}, {asks_too}});

  EXPECT_TRUE(eventually([&] { return run_finished(plain); }));
  EXPECT_EQ(started(), (std::map<std::string, LaunchSource>{{plain, LaunchSource::DovexRun}}));
  EXPECT_THAT(queued(host_),
              ElementsAre(asks + "/prompt-1/schedule_popup", asks_too + "/-/dovex_run"));
  // The window is told once, after the waiting entries are back in the queue.
  EXPECT_THAT(host_.runner_calls(),
              ElementsAre(fmt::format("runner-launch [{},{}]", asks, asks_too),
                          fmt::format("open [{},{}]", asks, asks_too)));
}

// The setting is left absent, which reads as on, so even the script without inputs is queued
// instead of started.
TEST_F(LaunchQueueTest, WithTheRunnerOnEveryEntryWaitsAndTheWindowOpensOnce) {
  const std::string plain = add_script("Plain");
  const std::string asks = add_script("Asks", {"runtime"});
  auto queue = host_.states().find<LaunchQueue>();
  // An entry already waiting must stay ahead of the forwarded ones, and the window must find all
  // three when it is told.
  queue->entries.push_back({"earlier", std::nullopt, LaunchSource::ScheduleSilent});

  runner::forward_launch_entries(host_, {{plain}, {asks, "p", LaunchSource::SchedulePopup}});

  EXPECT_THAT(queued(host_), ElementsAre("earlier/-/schedule_silent", plain + "/-/dovex_run",
                                         asks + "/p/schedule_popup"));
  EXPECT_THAT(host_.runner_calls(),
              ElementsAre(fmt::format("runner-launch [earlier,{},{}]", plain, asks),
                          fmt::format("open [earlier,{},{}]", plain, asks)));
  EXPECT_THAT(started(), IsEmpty());
  EXPECT_THAT(running_scripts(), IsEmpty());
}

// Five entry sources come down to two run sources: both schedule ones are reported as
// ScheduleSilent, the other three as DovexRun.
TEST_F(LaunchQueueTest, DispatchedRunsSayWhereTheyCameFrom) {
  struct Case {
    LaunchSource entry_source;
    LaunchSource run_source;
  };
  const std::vector<Case> cases = {
      {LaunchSource::DovexRun, LaunchSource::DovexRun},
      {LaunchSource::ScheduleSilent, LaunchSource::ScheduleSilent},
      {LaunchSource::SchedulePopup, LaunchSource::ScheduleSilent},
      {LaunchSource::Runner, LaunchSource::DovexRun},
      {LaunchSource::Manual, LaunchSource::DovexRun},
  };
  std::map<std::string, LaunchSource> expected;
  auto queue = host_.states().find<LaunchQueue>();
  for (const auto& c : cases) {
    // Each case gets its own script, because started() keeps one source per script id and a shared
    // script would overwrite it.
    const std::string id = add_script(std::string(execution::to_string(c.entry_source)));
    queue->entries.push_back({id, std::nullopt, c.entry_source});
    expected[id] = c.run_source;
  }

  // The setting is absent here too, yet the entries start: dispatching does not hold them back for
  // the window.
  runner::dispatch_launch_queue(host_);

  // The map gains one key per script, so reaching five means every case has reported its start.
  EXPECT_TRUE(eventually([&] { return started().size() == cases.size(); }));
  EXPECT_EQ(started(), expected);
  for (const auto& [id, source] : expected)
    EXPECT_TRUE(eventually([&] { return run_finished(id); })) << id;
  EXPECT_THAT(queued(host_), IsEmpty());
  EXPECT_THAT(host_.runner_calls(), IsEmpty());
}

}  // namespace
}  // namespace dovex::testing
