#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "db/db_state.hpp"
#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {

// A host that records the events sent to the pages.
class RecordingApp : public app::AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    std::optional<std::string> window;
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload, window});
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
  }
  void refresh_tray_badge() override {
    std::lock_guard lock(mutex_);
    ++badge_refreshes_;
  }
  void open_runner_window() override {
    std::lock_guard lock(mutex_);
    ++runner_openings_;
  }
  std::size_t runner_openings() const {
    std::lock_guard lock(mutex_);
    return runner_openings_;
  }
  // Windows exist once opened here; their alpha is what was last set.
  Status set_window_alpha(std::string_view label, std::uint8_t alpha) override {
    std::lock_guard lock(mutex_);
    auto found = window_alpha_.find(std::string(label));
    if (found == window_alpha_.end()) return fail("Window not found");
    found->second = alpha;
    return {};
  }
  std::string clipboard_text() override {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  void set_clipboard(std::string text) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(text);
  }
  void open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    window_alpha_.try_emplace(label, 255);
  }
  std::optional<int> window_alpha(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = window_alpha_.find(label);
    if (found == window_alpha_.end()) return std::nullopt;
    return found->second;
  }
  Result<std::filesystem::path> resource_dir() const override {
    if (resource_dir_.empty()) return fail("no resource folder");
    return resource_dir_;
  }
  app::StateRegistry& states() override { return states_; }
  // Work for the host's loop waits here until the test runs it as the loop would.
  bool run_later(std::chrono::milliseconds delay, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    later_.push_back({delay, std::move(work)});
    return true;
  }
  struct LaterWork {
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  // Takes the work handed to the loop so far.
  std::vector<LaterWork> take_later_work() {
    std::lock_guard lock(mutex_);
    return std::exchange(later_, {});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::size_t badge_refreshes() const {
    std::lock_guard lock(mutex_);
    return badge_refreshes_;
  }

  std::filesystem::path resource_dir_;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::size_t badge_refreshes_ = 0;
  std::size_t runner_openings_ = 0;
  std::map<std::string, int> window_alpha_;
  std::string clipboard_;
  std::vector<LaterWork> later_;
  app::StateRegistry states_;
};

// The real command table over a real database file, with every shared state
// registered as the program registers it.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  commands::Reply call(std::string_view name, const nlohmann::json& args) {
    return dispatcher_.call(name, commands::Payload(args), app_);
  }
  // The answer of a call that must succeed.
  nlohmann::ordered_json ok(std::string_view name, const nlohmann::json& args);
  // The error text of a call that must fail.
  std::string error(std::string_view name, const nlohmann::json& args);

  db::DbState& db() { return *db_; }

  TempDir dir_;
  // Commands that write to the user's configuration (autostart) stay here.
  ScopedEnvVar config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  db::DbHandle db_;
  RecordingApp app_;
  commands::Dispatcher dispatcher_{commands::build_command_table()};
};

}  // namespace dovex::testing
