// Two programs on one data folder (the desktop program and a headless host, or
// two headless hosts) share one database file: a write of one waits for the
// other's instead of failing.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "schedule/scheduler.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
#include "support/raw_sqlite.hpp"
#include "support/schedule_request.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

json fields_named(const std::string& script_id, const std::string& name) {
  json fields = json::array();
  for (int i = 0; i < 3; ++i) {
    fields.push_back({{"script_id", script_id},
                      {"name", name + std::to_string(i)},
                      {"label", "L"},
                      {"field_type", "text"},
                      {"required", false},
                      {"sort_order", i},
                      {"timing", "preset"},
                      {"multiple", false},
                      {"integer_only", false},
                      {"default_value", "value"}});
  }
  return fields;
}

TEST(TwoHostsTest, BothSaveFieldsOfOneScriptWithoutALockError) {
  TempDir temp;
  const std::vector<std::string> environment{"HOME=" + (temp / "home").string(),
                                             "XDG_DATA_HOME=" + (temp / "data").string()};
  HeadlessChild first(environment, temp.path());
  const json created = first.call(
      "create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", "print(1)"}}}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string script_id = created["value"]["id"];
  HeadlessChild second(environment, temp.path());

  constexpr int kSaves = 150;
  auto save_repeatedly = [&](HeadlessChild& host, const std::string& name,
                             std::vector<std::string>& errors) {
    for (int i = 0; i < kSaves; ++i) {
      const json answer =
          host.call("save_input_fields",
                    {{"scriptId", script_id}, {"fields", fields_named(script_id, name)}});
      if (answer["ok"] != true) errors.push_back(answer.dump());
    }
  };
  std::vector<std::string> first_errors;
  std::vector<std::string> second_errors;
  {
    std::jthread one(save_repeatedly, std::ref(first), "a", std::ref(first_errors));
    std::jthread two(save_repeatedly, std::ref(second), "b", std::ref(second_errors));
  }
  EXPECT_TRUE(first_errors.empty()) << first_errors.size() << " failed, e.g. " << first_errors[0];
  EXPECT_TRUE(second_errors.empty())
      << second_errors.size() << " failed, e.g. " << second_errors[0];

  const json listed = second.call("list_input_fields", {{"scriptId", script_id}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"].size(), 3u);
  for (HeadlessChild* host : {&first, &second}) {
    host->close_stdin();
    EXPECT_EQ(host->wait_for_exit(), 0);
  }
}

// Both programs run the schedules: each time of an interval schedule is run
// by one of them, so no two runs come less than an interval apart (a little
// less, for a look that comes late).
TEST(TwoHostsTest, AScheduleFiresEachTimeInOneProgramOnly) {
  TempDir temp;
  const std::vector<std::string> environment{"HOME=" + (temp / "home").string(),
                                             "XDG_DATA_HOME=" + (temp / "data").string()};
  HeadlessChild first(environment, temp.path());
  const json script = first.call(
      "create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", "print(1)"}}}});
  ASSERT_EQ(script["ok"], true) << script.dump();
  const json schedule =
      first.call("create_schedule", {{"req", schedule_request({{"name", "Every two seconds"},
                                                               {"script_id", script["value"]["id"]},
                                                               {"trigger_type", "interval"},
                                                               {"cron_expr", nullptr},
                                                               {"interval_seconds", 2}})}});
  ASSERT_EQ(schedule["ok"], true) << schedule.dump();
  // Started after the schedule exists, its first look sees it.
  HeadlessChild second(environment, temp.path());

  std::vector<schedule::TimePoint> started;
  ASSERT_TRUE(eventually(
      [&] {
        const json runs = second.call("list_schedule_runs", {{"scheduleId", schedule["value"]}});
        started.clear();
        for (const auto& run : runs["value"]) {
          started.push_back(*schedule::parse_timestamp(run["started_at"].get<std::string>()));
        }
        return started.size() >= 4;
      },
      std::chrono::seconds(30)));
  std::ranges::sort(started);
  for (std::size_t i = 1; i < started.size(); ++i) {
    EXPECT_GE(started[i] - started[i - 1], std::chrono::seconds(1)) << i;
  }
  for (HeadlessChild* host : {&first, &second}) {
    host->close_stdin();
    EXPECT_EQ(host->wait_for_exit(), 0);
  }
}

// Two or three hosts fire one every-two-seconds schedule together; in the
// second case one of them is killed midway, whatever it is doing. The
// database logs every change of the stored planned time, and each must be
// one firing's claim: the change follows the one before (nothing else moved
// the time), exactly one run started between the time it moved off and the
// one it moved to, and that one is the next time on the schedule's grid,
// unless the run's look came later than a whole interval (an interval never
// makes up the times that passed). So no planned time was lost or fired
// twice, however busy the machine.
TEST(TwoHostsTest, EachTimeOfAnIntervalFiresOnceWhicheverHostsRun) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::size_t hosts;
    bool kill_one;
  };
  for (const Case& c : {Case{"two hosts", 2, false}, Case{"three hosts, one killed", 3, true}}) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::vector<std::string> environment{"HOME=" + (temp / "home").string(),
                                               "XDG_DATA_HOME=" + (temp / "data").string()};
    std::vector<std::unique_ptr<HeadlessChild>> hosts;
    hosts.push_back(std::make_unique<HeadlessChild>(environment, temp.path()));
    const json script = hosts[0]->call(
        "create_script", {{"req", {{"name", "S"}, {"description", ""}, {"code", "print(1)"}}}});
    ASSERT_EQ(script["ok"], true) << script.dump();
    RawSqlite raw(temp / "data" / "com.dovex.app" / "dovex.db");
    raw.exec("CREATE TABLE next_run_log (n INTEGER PRIMARY KEY, old TEXT, new TEXT)");
    raw.exec(
        "CREATE TRIGGER log_next_run AFTER UPDATE OF next_run_at ON schedules "
        "WHEN old.next_run_at IS NOT new.next_run_at BEGIN "
        "INSERT INTO next_run_log (old, new) VALUES (old.next_run_at, new.next_run_at); END");
    const json schedule = hosts[0]->call(
        "create_schedule", {{"req", schedule_request({{"name", "Every two seconds"},
                                                      {"script_id", script["value"]["id"]},
                                                      {"trigger_type", "interval"},
                                                      {"cron_expr", nullptr},
                                                      {"interval_seconds", 2}})}});
    ASSERT_EQ(schedule["ok"], true) << schedule.dump();
    const std::string id = schedule["value"];
    const auto first = raw.scalar("SELECT next_run_at FROM schedules WHERE id = '" + id + "'");
    ASSERT_TRUE(first.has_value());
    while (hosts.size() < c.hosts) {
      hosts.push_back(std::make_unique<HeadlessChild>(environment, temp.path()));
    }
    const auto changes = [&] {
      return std::stoul(raw.scalar("SELECT count(*) FROM next_run_log").value_or("0"));
    };
    if (c.kill_one) {
      ASSERT_TRUE(eventually([&] { return changes() >= 3; }, 60s));
      hosts.back()->kill();
      hosts.pop_back();
    }
    ASSERT_TRUE(eventually([&] { return changes() >= 9; }, 90s)) << changes();
    for (auto& host : hosts) {
      host->close_stdin();
      EXPECT_EQ(host->wait_for_exit(), 0);
    }

    std::vector<schedule::TimePoint> runs;
    for (const auto& row :
         raw.query("SELECT started_at FROM schedule_runs WHERE schedule_id = '" + id + "'")) {
      runs.push_back(*schedule::parse_timestamp(*row[0]));
    }
    const Rows log = raw.query("SELECT old, new FROM next_run_log ORDER BY n");
    EXPECT_EQ(runs.size(), log.size());
    std::optional<std::string> stored = first;
    for (const auto& change : log) {
      SCOPED_TRACE(change[0].value_or("none") + " to " + change[1].value_or("none"));
      EXPECT_EQ(change[0], stored);
      stored = change[1];
      ASSERT_TRUE(change[0] && change[1]);
      const auto from = *schedule::parse_timestamp(*change[0]);
      const auto to = *schedule::parse_timestamp(*change[1]);
      std::vector<schedule::TimePoint> fired;
      // The firing's clock is read once for its look, where the planned time
      // was read onto the boot clock: a few microseconds apart at most.
      std::ranges::copy_if(runs, std::back_inserter(fired),
                           [&](auto run) { return run >= from - 50ms && run < to; });
      ASSERT_EQ(fired.size(), 1u);
      const auto steps = (to - from) / 2s;
      EXPECT_EQ(to - from, steps * 2s);
      EXPECT_GE(steps, 1);
      if (steps > 1) {
        EXPECT_GE(fired[0], to - 2s - 50ms) << "a time was lost";
      }
    }
  }
}

}  // namespace
}  // namespace dovex::testing
