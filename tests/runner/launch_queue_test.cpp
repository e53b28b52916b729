#include "runner/launch_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/command_harness.hpp"
#include "commands/shared_states.hpp"
#include "db/execution_logs.hpp"
#include "db/settings.hpp"
#include "execution/notifications.hpp"
#include "execution/run_engine.hpp"
#include "support/eventually.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using execution::LaunchEntry;
using execution::LaunchQueue;
using execution::LaunchSource;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string entry_text(const LaunchEntry& entry) {
  return fmt::format("{}/{}/{}", entry.script_id, entry.pending_prompt_id.value_or("-"),
                     execution::to_string(entry.source));
}

std::vector<std::string> queued(app::AppHandle& app) {
  auto queue = app.states().find<LaunchQueue>();
  std::lock_guard lock(queue->mutex);
  std::vector<std::string> texts;
  for (const auto& entry : queue->entries) texts.push_back(entry_text(entry));
  return texts;
}

// A host that, whenever the runner window is told or opened, looks at the
// launch queue from another thread, as the runner window's commands do: it
// notes what they would find there, or "locked" when the caller still held
// the queue (where the real window would wait for it forever).
class RunnerProbeApp : public RecordingApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window) override {
    if (event == runner::kRunnerLaunchEvent) {
      EXPECT_TRUE(payload.is_null());
      EXPECT_EQ(window, std::nullopt);
      note("runner-launch");
    }
    RecordingApp::emit(event, payload, window);
  }

  void open_runner_window() override {
    note("open");
    RecordingApp::open_runner_window();
  }

  std::vector<std::string> runner_calls() const {
    std::lock_guard lock(calls_mutex_);
    return runner_calls_;
  }

 private:
  void note(const std::string& call) {
    auto queue = states().find<LaunchQueue>();
    std::string seen = std::async(std::launch::async, [&queue] {
                         std::unique_lock lock(queue->mutex, std::try_to_lock);
                         if (!lock.owns_lock()) return std::string("locked");
                         std::vector<std::string> ids;
                         for (const auto& entry : queue->entries) ids.push_back(entry.script_id);
                         return fmt::format("[{}]", fmt::join(ids, ","));
                       }).get();
    std::lock_guard lock(calls_mutex_);
    runner_calls_.push_back(call + " " + seen);
  }

  mutable std::mutex calls_mutex_;
  std::vector<std::string> runner_calls_;
};

// Scripts are made through the commands; the runner's calls go to `host_`,
// which holds the program's shared states over the same database and notes
// the source every run starts with.
class LaunchQueueTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    host_.resource_dir_ = fs::read_symlink("/proc/self/exe").parent_path();
    ASSERT_TRUE(fs::exists(execution::interpreter_path(host_.resource_dir_)))
        << "build the dovex_python_env target first";
    fs::create_directories(dir_ / "tmp");
    temp_ = std::make_unique<ScopedEnvVar>("TMPDIR", (dir_ / "tmp").string());

    commands::register_shared_states(host_.states(), db_);
    auto hooks = execution::register_execution_hooks();
    hooks.receivers.push_back([this](const execution::ExecutionEvent& event, LaunchSource source,
                                     app::AppHandle&) {
      if (const auto* started = std::get_if<execution::Started>(&event)) {
        std::lock_guard lock(started_mutex_);
        started_[started->script_id] = source;
      }
    });
    host_.states().manage(std::make_shared<execution::ExecutionHooks>(std::move(hooks)));
  }

  void TearDown() override {
    // Runs still going would report to a host that is gone.
    EXPECT_TRUE(eventually([&] { return running_scripts().empty(); }));
    EXPECT_TRUE(eventually([&] { return fs::is_empty(dir_ / "tmp"); }));
    commands::shut_down_shared_states(host_.states());
    CommandTest::TearDown();
  }

  std::string add_script(const std::string& name, const std::vector<std::string>& field_timings = {}) {
    const json req = {{"name", name}, {"description", ""}, {"code", "print(1)\n"}};
    std::string id = ok("create_script", {{"req", req}})["id"].get<std::string>();
    if (field_timings.empty()) return id;
    json fields = json::array();
    for (std::size_t i = 0; i < field_timings.size(); ++i) {
      fields.push_back({{"script_id", id}, {"name", fmt::format("f{}", i)}, {"label", "L"},
                        {"field_type", "text"}, {"required", false}, {"sort_order", i},
                        {"timing", field_timings[i]}, {"multiple", false}, {"integer_only", false}});
    }
    ok("save_input_fields", {{"scriptId", id}, {"fields", fields}});
    return id;
  }

  void set_runner_window(const std::string& value) {
    ASSERT_TRUE(db::upsert_setting(db(), std::string(runner::kShowRunnerWindowSetting), value));
  }

  std::vector<std::string> running_scripts() {
    return execution::get_running_scripts(*host_.states().find<execution::RunningProcesses>());
  }

  bool run_finished(const std::string& script_id) {
    for (const auto& event : host_.events()) {
      if (event.name == "execution-done" && event.payload["scriptId"] == script_id) return true;
    }
    return false;
  }

  std::map<std::string, LaunchSource> started() {
    std::lock_guard lock(started_mutex_);
    return started_;
  }

  std::size_t events_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& event : host_.events()) count += event.name == name;
    return count;
  }

  RunnerProbeApp host_;
  std::unique_ptr<ScopedEnvVar> temp_;
  std::mutex started_mutex_;
  std::map<std::string, LaunchSource> started_;
};

TEST_F(LaunchQueueTest, RunnerWindowIsOffOnlyForExactlyFalse) {
  struct Case {
    std::string value;
    bool on;
  };
  const std::vector<Case> cases = {
      {"false", false}, {"False", true}, {"FALSE", true}, {" false", true},
      {"", true},       {"true", true},  {"0", true},
  };
  EXPECT_TRUE(runner::read_runner_window_on(host_)) << "absent";
  for (const auto& c : cases) {
    set_runner_window(c.value);
    EXPECT_EQ(runner::read_runner_window_on(host_), c.on) << '"' << c.value << '"';
  }
}

TEST(LaunchQueueSwitch, WithoutAReadableSettingTheRunnerWindowIsOn) {
  RecordingApp no_database;
  EXPECT_TRUE(runner::read_runner_window_on(no_database));

  TempDir dir;
  auto opened = db::init_db(dir / "dovex.db");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(db::upsert_setting(**opened, std::string(runner::kShowRunnerWindowSetting), "false"));
  RecordingApp unreadable;
  unreadable.states().manage(*opened);
  ASSERT_FALSE(runner::read_runner_window_on(unreadable));
  // A failure inside the lock leaves the connection refusing every later read.
  EXPECT_THROW((*opened)->with_connection([](db::Connection&) -> Status { throw std::runtime_error("broken"); }),
               std::runtime_error);
  EXPECT_TRUE(runner::read_runner_window_on(unreadable));
}

TEST_F(LaunchQueueTest, WithTheRunnerOffAScriptWithoutRuntimeInputStartsAtOnce) {
  set_runner_window("false");
  const std::string plain = add_script("Plain");
  const std::string preset = add_script("Preset", {"preset"});

  runner::forward_launch_entries(host_, {{plain}, {preset}});

  EXPECT_TRUE(eventually([&] { return run_finished(plain) && run_finished(preset); }));
  EXPECT_EQ(started(), (std::map<std::string, LaunchSource>{{plain, LaunchSource::DovexRun},
                                                            {preset, LaunchSource::DovexRun}}));
  EXPECT_THAT(queued(host_), IsEmpty());
  EXPECT_EQ(events_named(runner::kRunnerLaunchEvent), 0u);
  EXPECT_EQ(host_.runner_openings(), 0u);
  auto logs = db::select_execution_logs(db(), plain);
  ASSERT_TRUE(logs.has_value()) << logs.error();
  EXPECT_EQ(logs->size(), 1u);
}

TEST_F(LaunchQueueTest, WithTheRunnerOffScriptsWithRuntimeInputWaitForTheRunnerWindow) {
  set_runner_window("false");
  const std::string asks = add_script("Asks", {"preset", "runtime"});
  const std::string plain = add_script("Plain");
  const std::string asks_too = add_script("AsksToo", {"runtime"});

  runner::forward_launch_entries(
      host_, {{asks, "prompt-1", LaunchSource::SchedulePopup}, {plain}, {asks_too}});

  EXPECT_TRUE(eventually([&] { return run_finished(plain); }));
  EXPECT_EQ(started(), (std::map<std::string, LaunchSource>{{plain, LaunchSource::DovexRun}}));
  EXPECT_THAT(queued(host_),
              ElementsAre(asks + "/prompt-1/schedule_popup", asks_too + "/-/dovex_run"));
  // The window is told once, after the waiting entries are back in the queue.
  EXPECT_THAT(host_.runner_calls(), ElementsAre(fmt::format("runner-launch [{},{}]", asks, asks_too),
                                                fmt::format("open [{},{}]", asks, asks_too)));
}

TEST_F(LaunchQueueTest, WithTheRunnerOnEveryEntryWaitsAndTheWindowOpensOnce) {
  const std::string plain = add_script("Plain");
  const std::string asks = add_script("Asks", {"runtime"});
  auto queue = host_.states().find<LaunchQueue>();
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
    const std::string id = add_script(std::string(execution::to_string(c.entry_source)));
    queue->entries.push_back({id, std::nullopt, c.entry_source});
    expected[id] = c.run_source;
  }

  runner::dispatch_launch_queue(host_);

  EXPECT_TRUE(eventually([&] { return started().size() == cases.size(); }));
  EXPECT_EQ(started(), expected);
  for (const auto& [id, source] : expected) EXPECT_TRUE(eventually([&] { return run_finished(id); })) << id;
  EXPECT_THAT(queued(host_), IsEmpty());
  EXPECT_THAT(host_.runner_calls(), IsEmpty());
}

}  // namespace
}  // namespace dovex::testing
