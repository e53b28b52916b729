// Schedules firing in real time inside dovex-headless, whose set-up starts
// the schedules' thread as the desktop program's does.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/headless_process.hpp"
#include "support/schedule_request.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class SchedulerHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(headless_program())) << "build the dovex-headless target first";
    start();
  }

  void start() {
    program_.reset();
    program_.emplace(std::vector<std::string>{"HOME=" + (home_ / "home").string(),
                                              "XDG_DATA_HOME=" + (home_ / "data").string()},
                     home_.path());
  }

  // The value of a call that must succeed; events met on the way are kept.
  json value_of(const std::string& cmd, json args = json::object()) {
    const int id = next_id_++;
    program_->send_line(
        json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    for (;;) {
      auto line = program_->read_line();
      if (!line) {
        ADD_FAILURE() << cmd << " was not answered";
        return nullptr;
      }
      json value = json::parse(*line);
      if (value.contains("event")) {
        events_.push_back(std::move(value));
        continue;
      }
      EXPECT_EQ(value["ok"], true) << cmd << ": " << value.dump();
      return value["value"];
    }
  }

  // Waits for the end of a run of the script; answers how many ended by then.
  std::size_t wait_for_runs_of(const std::string& script_id, std::size_t wanted,
                               std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count_done(script_id) < wanted && std::chrono::steady_clock::now() < deadline) {
      auto line = program_->read_line(500ms);
      if (line) events_.push_back(json::parse(*line));
    }
    return count_done(script_id);
  }

  std::size_t runs_of(const std::string& schedule_id) {
    return value_of("list_schedule_runs", {{"scheduleId", schedule_id}}).size();
  }

  // Waits until the schedule has fired so many times, whatever became of its
  // runs; false when it has not by the limit.
  bool wait_for_firings(const std::string& schedule_id, std::size_t wanted,
                        std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (runs_of(schedule_id) < wanted) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (auto line = program_->read_line(200ms)) events_.push_back(json::parse(*line));
    }
    return true;
  }

  // A schedule of its own script that fires every second: each firing is due
  // a second or more after the one before, and after the look that made it.
  // The scheduler takes one look after the other, each firing and writing
  // its runs before the next begins, and fires a schedule at most once per
  // look; so the marker's firings tell how far the scheduler has got.
  std::string add_marker() {
    return add_schedule(add_script("Marker"),
                        {{"trigger_type", "interval"}, {"interval_seconds", 1}});
  }

  std::size_t count_done(const std::string& script_id) const {
    std::size_t n = 0;
    for (const auto& e : events_) {
      n += e["event"] == "execution-done" && e["payload"]["scriptId"] == script_id &&
           e["payload"]["status"] == "success";
    }
    return n;
  }

  std::string add_script(const std::string& name) {
    return value_of(
        "create_script",
        {{"req", {{"name", name}, {"description", ""}, {"code", "print('tick')\n"}}}})["id"];
  }

  std::string add_schedule(const std::string& script_id, json trigger) {
    json req = schedule_request(
        {{"name", "Every few seconds"}, {"script_id", script_id}, {"cron_expr", nullptr}});
    req.update(trigger);
    return value_of("create_schedule", {{"req", req}});
  }

  TempDir home_;
  std::optional<HeadlessChild> program_;
  std::vector<json> events_;
  int next_id_ = 1;
};

TEST_F(SchedulerHeadlessTest, AnIntervalFiresEveryFewSeconds) {
  std::string script = add_script("Interval");
  std::string schedule =
      add_schedule(script, {{"trigger_type", "interval"}, {"interval_seconds", 2}});
  EXPECT_EQ(wait_for_runs_of(script, 2, 20s), 2u);
  json runs = value_of("list_schedule_runs", {{"scheduleId", schedule}});
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[1]["status"], "success");
  json stored = value_of("get_schedule", {{"id", schedule}});
  EXPECT_GE(stored["run_count"].get<int>(), 2);
  EXPECT_GT(stored["next_run_at"].get<std::string>(), runs[0]["started_at"].get<std::string>());

  // Switched off, it fires no more.
  value_of("set_schedule_enabled", {{"id", schedule}, {"enabled", false}});
  // The marker, made after the change, first fires in a look after one that
  // saw it: by then a firing that had already begun has written its row.
  const std::string marker = add_marker();
  ASSERT_TRUE(wait_for_firings(marker, 1, 20s));
  const std::size_t before = runs_of(schedule);
  // Were the schedule still on, it would be due within its two seconds of
  // that look; the marker's fourth firing is past that time, and its fifth
  // in a later look still.
  ASSERT_TRUE(wait_for_firings(marker, 5, 30s));
  EXPECT_EQ(runs_of(schedule), before);
}

TEST_F(SchedulerHeadlessTest, ASixFieldCronFiresAtItsSeconds) {
  std::string script = add_script("Cron");
  add_schedule(script, {{"cron_expr", "*/3 * * * * *"}});
  EXPECT_EQ(wait_for_runs_of(script, 1, 20s), 1u);
}

TEST_F(SchedulerHeadlessTest, AStartupScheduleFiresAfterTheNextStart) {
  std::string script = add_script("Startup");
  const std::string schedule =
      add_schedule(script, {{"trigger_type", "startup"}, {"startup_delay_sec", 1}});
  // Made while the program runs, it waits for the next start. Taken for one
  // that was there at start, it would be due a second after the start; the
  // marker's second firing is past that, and its third in a later look.
  ASSERT_TRUE(wait_for_firings(add_marker(), 3, 20s));
  EXPECT_EQ(runs_of(schedule), 0u);

  program_->close_stdin();
  ASSERT_EQ(program_->wait_for_exit(), 0);
  events_.clear();
  start();
  EXPECT_EQ(wait_for_runs_of(script, 1, 20s), 1u);
}

}  // namespace
}  // namespace dovex::testing
