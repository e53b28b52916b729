#pragma once

// A host with the program's shared state over a real database, whose runs
// are real Python children, and which watches what the launch queue's code
// does while it tells or opens the runner window or announces a change.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_harness.hpp"
#include "commands/shared_states.hpp"
#include "db/settings.hpp"
#include "execution/launch_entries.hpp"
#include "execution/notifications.hpp"
#include "execution/run_engine.hpp"
#include "runner/launch_queue.hpp"
#include "support/eventually.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {

namespace fs = std::filesystem;
using execution::LaunchEntry;
using execution::LaunchQueue;
using execution::LaunchSource;
using nlohmann::json;

inline std::string entry_text(const LaunchEntry& entry) {
  return fmt::format("{}/{}/{}", entry.script_id, entry.pending_prompt_id.value_or("-"),
                     execution::to_string(entry.source));
}

inline std::vector<std::string> queued(app::AppHandle& app) {
  auto queue = app.states().find<LaunchQueue>();
  std::lock_guard lock(queue->mutex);
  std::vector<std::string> texts;
  for (const auto& entry : queue->entries) texts.push_back(entry_text(entry));
  return texts;
}

// A host that, whenever the runner window is told or opened, looks at the
// launch queue from another thread, as the runner window's commands do: it
// notes what they would find there, or "locked" when the caller still held
// the queue (where the real window would wait for it forever). Every change
// of the pending prompts it hears of, and every badge redraw, also checks
// that neither the queue nor the prompt claims are held meanwhile.
class RunnerProbeApp : public RecordingApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window) override {
    if (event == runner::kRunnerLaunchEvent) {
      EXPECT_TRUE(payload.is_null());
      EXPECT_EQ(window, std::nullopt);
      note("runner-launch");
    } else if (event == "pending-prompts-updated") {
      check_locks_free(event);
    }
    RecordingApp::emit(event, payload, window);
  }

  void open_runner_window() override {
    note("open");
    RecordingApp::open_runner_window();
  }

  void refresh_tray_badge() override {
    check_locks_free("badge");
    RecordingApp::refresh_tray_badge();
  }

  std::vector<std::string> runner_calls() const {
    std::lock_guard lock(calls_mutex_);
    return runner_calls_;
  }

  // Only a test that touches the queue and the claims from one thread can
  // tell a lock held by the sender from one held by another thread.
  std::atomic<bool> probe_locks_ = true;

 private:
  void note(const std::string& call) {
    check_locks_free(call);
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

  // Another thread that needs the lock would otherwise wait on whoever sends
  // this, and that may be waiting on it.
  void check_locks_free(std::string_view what) {
    if (!probe_locks_) return;
    auto claimed = states().find<execution::ClaimedPrompts>();
    auto queue = states().find<LaunchQueue>();
    if (!claimed || !queue) return;
    const auto [claims_free, queue_free] =
        std::async(std::launch::async, [&] {
          std::unique_lock claims(claimed->mutex, std::try_to_lock);
          std::unique_lock entries(queue->mutex, std::try_to_lock);
          return std::pair(claims.owns_lock(), entries.owns_lock());
        }).get();
    EXPECT_TRUE(claims_free) << "the prompt claims are held while sending " << what;
    EXPECT_TRUE(queue_free) << "the launch queue is held while sending " << what;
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
    hooks.receivers.push_back(
        [this](const execution::ExecutionEvent& event, LaunchSource source, app::AppHandle&) {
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

  std::string add_script(const std::string& name,
                         const std::vector<std::string>& field_timings = {}) {
    const json req = {{"name", name}, {"description", ""}, {"code", "print(1)\n"}};
    std::string id = ok("create_script", {{"req", req}})["id"].get<std::string>();
    if (field_timings.empty()) return id;
    json fields = json::array();
    for (std::size_t i = 0; i < field_timings.size(); ++i) {
      fields.push_back({{"script_id", id},
                        {"name", fmt::format("f{}", i)},
                        {"label", "L"},
                        {"field_type", "text"},
                        {"required", false},
                        {"sort_order", i},
                        {"timing", field_timings[i]},
                        {"multiple", false},
                        {"integer_only", false}});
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

  // A command as the runner window calls it, on this host.
  commands::Reply host_call(std::string_view name, const nlohmann::json& args = json::object()) {
    return dispatcher_.call(name, commands::Payload(args), host_);
  }

  RunnerProbeApp host_;
  std::unique_ptr<ScopedEnvVar> temp_;
  std::mutex started_mutex_;
  std::map<std::string, LaunchSource> started_;
};

}  // namespace dovex::testing
