/*
 * Drives the batch and schedule commands by name against a database file and checks both the JSON
 * answers and the error texts. The fixture first creates three scripts through create_script, and
 * their ids become the targets of the batches and schedules made by the tests. Two request
 * builders give a valid base that a test then alters. Some refusals come from the commands and
 * others from SQLite constraints, and the expected text tells which of the two spoke.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "support/raw_sqlite.hpp"
#include "support/schedule_request.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class BatchCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The order counts: scripts_[0] is "One", scripts_[1] "Two" and scripts_[2] "Three", and the
    // tests compare item names by these positions.
    for (const char* name : {"One", "Two", "Three"}) {
      // ok() returns an ordered_json, a different type from json, so the answer goes through its
      // text to be converted. The same round trip recurs below.
      json script = json::parse(
          ok("create_script", {{"req", {{"name", name}, {"description", ""}, {"code", ""}}}})
              .dump());
      scripts_.push_back(script["id"]);
    }
  }

  json batch_request(const std::string& name, std::vector<std::string> ids,
                     const std::string& mode = "sequential") {
    return {{"name", name}, {"mode", mode}, {"group_name", nullptr}, {"script_ids", ids}};
  }

  // The qualified call is needed because this member hides the free function of the same name.
  // update() overwrites whole top-level keys, so an override of null is sent as null and does not
  // remove the key.
  json schedule_request(json overrides = json::object()) {
    json req = dovex::testing::schedule_request({{"script_id", scripts_[0]}});
    req.update(overrides);
    return req;
  }

  std::vector<std::string> item_names(const json& listed_batch) {
    std::vector<std::string> names;
    for (const auto& item : listed_batch["items"]) names.push_back(item["script_name"]);
    return names;
  }

  std::vector<std::string> scripts_;
};

TEST_F(BatchCommandsTest, BatchesAreStoredWithTheirItemsInOrder) {
  EXPECT_EQ(ok("list_batches", json::object()), json::array());
  // The ids are given as Three, One, which is neither creation nor alphabetical order, so only a
  // stored position can bring them back this way. The padded name shows that blanks at the ends
  // are trimmed.
  json batch = json::parse(
      ok("create_batch", {{"req", batch_request(" Nightly ", {scripts_[2], scripts_[0]})}}).dump());
  EXPECT_EQ(batch["name"], "Nightly");
  EXPECT_EQ(batch["mode"], "sequential");
  EXPECT_EQ(batch["execution_count"], 0);
  EXPECT_EQ(batch["created_at"], batch["updated_at"]);

  json listed = json::parse(ok("list_batches", json::object()).dump());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(item_names(listed[0]), (std::vector<std::string>{"Three", "One"}));

  // An update replaces the item list as a whole: Three and One go, and Two alone remains.
  ok("update_batch", {{"id", batch["id"]},
                      {"req",
                       {{"name", "Nightly"},
                        {"mode", "parallel"},
                        {"group_name", "Ops"},
                        {"script_ids", {scripts_[1]}}}}});
  listed = json::parse(ok("list_batches", json::object()).dump());
  EXPECT_EQ(listed[0]["batch"]["mode"], "parallel");
  EXPECT_EQ(listed[0]["batch"]["group_name"], "Ops");
  EXPECT_EQ(item_names(listed[0]), (std::vector<std::string>{"Two"}));

  // A refused item leaves nothing of the batch behind.
  EXPECT_EQ(error("create_batch", {{"req", batch_request("Bad", {scripts_[0], "no-such-script"})}}),
            "FOREIGN KEY constraint failed");
  // Still the one earlier batch: its first item was valid, yet the refused second one undid the
  // batch row as well.
  EXPECT_EQ(ok("list_batches", json::object()).size(), 1u);
  EXPECT_EQ(error("create_batch", {{"req", batch_request("  ", {})}}),
            "Batch name cannot be empty");
  EXPECT_EQ(error("create_batch", {{"req", batch_request("X", {}, "random")}}),
            "Invalid batch mode: random");
  EXPECT_EQ(error("update_batch", {{"id", "nope"}, {"req", batch_request("X", {})}}),
            "Batch not found");

  // Deleting a script drops its item from the batch, but the batch itself stays, now with no
  // items.
  ok("delete_script", {{"id", scripts_[1]}});
  listed = json::parse(ok("list_batches", json::object()).dump());
  EXPECT_EQ(listed[0]["items"], json::array());
  EXPECT_EQ(ok("delete_batch", {{"id", batch["id"]}}), nullptr);
  // An unknown id is no error for a delete, unlike for update_batch above.
  EXPECT_EQ(ok("delete_batch", {{"id", "nope"}}), nullptr);
  EXPECT_EQ(ok("list_batches", json::object()), json::array());
}

TEST_F(BatchCommandsTest, SchedulesAreStoredWithinTheTableChecks) {
  std::string id = ok("create_schedule", {{"req", schedule_request()}}).get<std::string>();
  json stored = json::parse(ok("get_schedule", {{"id", id}}).dump());
  EXPECT_EQ(stored["target_name"], "One");
  EXPECT_EQ(stored["startup_delay_sec"], 10);
  EXPECT_EQ(stored["runtime_prompt_mode"], "queue");
  EXPECT_EQ(stored["run_count"], 0);
  EXPECT_EQ(stored["last_run_at"], nullptr);
  EXPECT_TRUE(stored["next_run_at"].is_string());

  struct Case {
    json overrides;
    std::string error;  // "" when accepted
  };
  // Each case alters the valid base request. Hour 25 is outside 0 to 23 and is refused by the cron
  // parser, while a null expression gets past it and fails the table's CHECK. A batch_id beside
  // the script_id is also stopped by the CHECK, before the unknown batch matters.
  const std::vector<Case> cases = {
      {{{"cron_expr", "0 25 * * *"}}, "Invalid expression: Invalid cron expression."},
      {{{"cron_expr", "every morning"}}, "Invalid expression: Invalid cron expression."},
      {{{"cron_expr", nullptr}}, "CHECK constraint failed"},
      {{{"trigger_type", "interval"}, {"interval_seconds", 0}}, "CHECK constraint failed"},
      {{{"trigger_type", "interval"}, {"interval_seconds", 90}}, ""},
      {{{"trigger_type", "startup"}, {"startup_delay_sec", 30}, {"run_once_per_day", true}}, ""},
      {{{"trigger_type", "hourly"}}, "CHECK constraint failed"},
      {{{"batch_id", "also"}}, "CHECK constraint failed"},
      {{{"script_id", nullptr}}, "CHECK constraint failed"},
      {{{"script_id", "no-such-script"}}, "FOREIGN KEY constraint failed"},
      {{{"name", " "}}, "Schedule name cannot be empty"},
  };
  for (const auto& c : cases) {
    auto answer = call("create_schedule", {{"req", schedule_request(c.overrides)}});
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not read from an
      // answer that holds a value.
      EXPECT_TRUE(answer.has_value()) << c.overrides.dump() << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer.has_value()) << c.overrides.dump();
      // Only the start is compared, because SQLite appends the failed constraint to its message.
      EXPECT_THAT(answer.error(), StartsWith(c.error)) << c.overrides.dump();
    }
  }
  // The schedule made at the top plus the two accepted cases, interval 90 and startup; the refused
  // ones left no row.
  EXPECT_EQ(ok("list_schedules", json::object()).size(), 3u);
}

TEST_F(BatchCommandsTest, SchedulesAreUpdatedSwitchedAndDeleted) {
  std::string id = ok("create_schedule", {{"req", schedule_request()}}).get<std::string>();
  // This expression has four fields instead of five.
  EXPECT_THAT(
      error("update_schedule", {{"id", id}, {"req", schedule_request({{"cron_expr", "0 9 * *"}})}}),
      "Invalid expression: Invalid cron expression.");
  ok("update_schedule",
     {{"id", id}, {"req", schedule_request({{"name", "Evening"}, {"cron_expr", "0 18 * * 1-5"}})}});
  json stored = json::parse(ok("get_schedule", {{"id", id}}).dump());
  EXPECT_EQ(stored["name"], "Evening");
  EXPECT_EQ(stored["cron_expr"], "0 18 * * 1-5");
  EXPECT_EQ(error("update_schedule", {{"id", "nope"}, {"req", schedule_request()}}),
            "Schedule not found");

  // Switching off clears next_run_at, and switching on has to work it out again.
  ok("set_schedule_enabled", {{"id", id}, {"enabled", false}});
  stored = json::parse(ok("get_schedule", {{"id", id}}).dump());
  EXPECT_EQ(stored["enabled"], false);
  EXPECT_EQ(stored["next_run_at"], nullptr);
  ok("set_schedule_enabled", {{"id", id}, {"enabled", true}});
  EXPECT_TRUE(ok("get_schedule", {{"id", id}})["next_run_at"].is_string());
  EXPECT_EQ(error("set_schedule_enabled", {{"id", "nope"}, {"enabled", true}}),
            "Schedule not found");

  EXPECT_EQ(ok("get_schedule", {{"id", "nope"}}), nullptr);
  EXPECT_EQ(ok("delete_schedule", {{"id", "nope"}}), nullptr);

  // Deleting the target takes the schedule with it.
  ok("delete_script", {{"id", scripts_[0]}});
  EXPECT_EQ(ok("list_schedules", json::object()), json::array());
}

TEST_F(BatchCommandsTest, ScheduleRunsAreListedNewestFirstWithinTheLimit) {
  std::string id = ok("create_schedule", {{"req", schedule_request()}}).get<std::string>();
  // A second connection to the file the commands use, so runs can be inserted with chosen times.
  RawSqlite raw(dir_ / "dovex.db");
  // 55 rows exceed the default limit of 50 by five. The index is also the minute, so r54 at 00:54
  // is the newest, and it must stay below 60 for a valid time.
  for (int i = 0; i < 55; ++i) {
    raw.exec(
        fmt::format("INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
                    "('r{:02}', '{}', '2026-01-01T00:{:02}:00+00:00', 'success')",
                    i, id, i));
  }
  struct Case {
    json limit;
    std::size_t count;
  };
  // A null limit means the key is left out and gives 50 rows; 0 gives none, and -1 lifts the
  // limit, so all 55 come back.
  for (const Case& c : {Case{nullptr, 50}, Case{0, 0}, Case{-1, 55}, Case{3, 3}}) {
    json args = {{"scheduleId", id}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    json runs = ok("list_schedule_runs", args);
    EXPECT_EQ(runs.size(), c.count) << c.limit.dump();
    if (!runs.empty()) {
      EXPECT_EQ(runs[0]["id"], "r54");
    }
  }
  EXPECT_EQ(ok("list_schedule_runs", {{"scheduleId", "nope"}}), json::array());
  ok("delete_schedule", {{"id", id}});
  // Deleting the schedule removed its 55 runs too; the raw connection reads the count as text.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM schedule_runs"), "0");
}

}  // namespace
}  // namespace dovex::testing
