/*
 * Events arrive through emit and become two tallies. Output lines go into an atomic counter that
 * needs no lock, while finished runs are counted under mutex_, which wait_for_runs shares through
 * done_. The other overrides do nothing or give a fixed answer, except resource_dir, which finds
 * the folder of the running executable, and states, which hands out the registry held here.
 */
#pragma once

// The benchmarks' host: no page behind it; it counts output lines and wakes a
// waiter at the end of each run.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace dovex::bench {

class CountingApp : public app::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json&,
            const std::optional<std::string>&) override {
    if (event == "execution-stdout") lines_.fetch_add(1, std::memory_order_relaxed);
    if (event == "execution-done") {
      std::lock_guard lock(mutex_);
      ++runs_done_;
      done_.notify_all();
    }
  }
  void notify(const std::string&, const std::string&) override {}
  void refresh_tray_badge() override {}
  void open_runner_window() override {}
  Status set_window_alpha(std::string_view, std::uint8_t) override {
    return fail("Window not found");
  }
  std::string clipboard_text() override { return {}; }
  Result<std::filesystem::path> resource_dir() const override {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
  }
  app::StateRegistry& states() override { return states_; }

  // `count` is a total since construction, not a number of further runs: a caller doing one run at
  // a time passes 1, then 2, then 3. A run that ended before the call is already in the total, so
  // its wake-up cannot be missed.
  void wait_for_runs(long count) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return runs_done_ >= count; });
  }
  long lines() const { return lines_.load(); }

 private:
  std::atomic<long> lines_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  long runs_done_ = 0;
  app::StateRegistry states_;
};

}  // namespace dovex::bench
