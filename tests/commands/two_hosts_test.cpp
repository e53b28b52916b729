// Two programs on one data folder (the desktop program and a headless host, or
// two headless hosts) share one database file: a write of one waits for the
// other's instead of failing.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "schedule/scheduler.hpp"
#include "support/eventually.hpp"
#include "support/headless_process.hpp"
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

}  // namespace
}  // namespace dovex::testing
