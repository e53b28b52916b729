#include "db/schedules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(DbTest, SchedulesCarryTheirTargetName) {
  add_script("s1", "t", "NULL", "Script One");
  raw().exec(R"sql(
    INSERT INTO batches (id, name, created_at, updated_at) VALUES ('b1', 'Batch One', 'c', 'u');
    INSERT INTO schedules (id, name, script_id, trigger_type, cron_expr, enabled, run_once_per_day, catch_up, created_at, updated_at)
      VALUES ('for-script', 'A', 's1', 'cron', '0 9 * * *', 2, 0, 1, 'c', '2026-01-03');
    INSERT INTO schedules (id, name, batch_id, trigger_type, interval_seconds, created_at, updated_at)
      VALUES ('for-batch', 'B', 'b1', 'interval', 90, 'c', '2026-01-02');
  )sql");
  raw().exec("PRAGMA foreign_keys=OFF");
  raw().exec(
      "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
      "VALUES ('orphan', 'C', 'gone', 'startup', 'c', '2026-01-01')");

  auto all = db::select_schedules(db()).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "for-script");
  EXPECT_EQ(all[0].target_name, "Script One");
  EXPECT_TRUE(all[0].enabled);
  EXPECT_TRUE(all[0].catch_up);
  EXPECT_EQ(all[1].target_name, "Batch One");
  EXPECT_EQ(all[2].target_name, std::nullopt);

  auto one = db::select_schedule(db(), "for-batch").value();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(
      db::to_json(*one).dump(),
      R"({"id":"for-batch","name":"B","script_id":null,"batch_id":"b1","trigger_type":"interval",)"
      R"("cron_expr":null,"interval_seconds":90,"enabled":true,"run_once_per_day":false,"catch_up":false,)"
      R"("startup_delay_sec":10,"last_run_at":null,"last_status":null,"next_run_at":null,"run_count":0,)"
      R"("created_at":"c","updated_at":"2026-01-02","target_name":"Batch One","runtime_prompt_mode":"queue",)"
      R"("waiting_since":null})");
  EXPECT_EQ(db::to_json(all[2])["interval_seconds"], nullptr);
}

TEST_F(DbTest, ScheduleRunsAreNewestFirstWithinTheLimit) {
  add_script("s");
  add_schedule("sc", "s");
  add_schedule("other", "s");
  for (int i = 1; i <= 7; ++i) {
    raw().exec("INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES ('r" +
               std::to_string(i) + "', 'sc', '2026-01-0" + std::to_string(i) + "', 'status" +
               std::to_string(i) + "')");
  }
  raw().exec(
      "INSERT INTO schedule_runs (id, schedule_id, started_at, status, error_message, "
      "execution_log_id) VALUES ('x', 'other', '2026-02-01', 'failure', 'boom', 'log')");

  struct Case {
    std::int64_t limit;
    std::size_t count;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{-1, 7}, Case{50, 7}}) {
    EXPECT_EQ(db::select_schedule_runs(db(), "sc", c.limit).value().size(), c.count) << c.limit;
  }
  EXPECT_THAT(db::select_recent_run_statuses(db(), "sc", 5).value(),
              ElementsAre("status7", "status6", "status5", "status4", "status3"));
  auto other = db::select_schedule_runs(db(), "other", 50).value();
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(
      db::to_json(other[0]).dump(),
      R"({"id":"x","schedule_id":"other","started_at":"2026-02-01","finished_at":null,"status":"failure","error_message":"boom","execution_log_id":"log"})");
}

// Two programs store their next planned time over the one both read: the
// first write claims the firing, the second changes nothing.
TEST_F(DbTest, TheNextRunIsReplacedOnlyOverTheTimeThatWasRead) {
  add_script("s");
  add_schedule("sc", "s");
  const std::optional<std::string> none;
  const std::optional<std::string> nine = "2026-05-01T09:00:00.000000000+00:00";
  const std::optional<std::string> ten = "2026-05-01T10:00:00.000000000+00:00";
  struct Case {
    std::optional<std::string> stored, seen, next;
    bool replaced;
  };
  for (const Case& c :
       {Case{nine, nine, ten, true}, Case{ten, nine, ten, false}, Case{none, none, nine, true},
        Case{nine, none, ten, false}, Case{none, nine, ten, false}, Case{nine, nine, none, true}}) {
    SCOPED_TRACE(c.stored.value_or("none") + " read as " + c.seen.value_or("none"));
    ASSERT_TRUE(db::set_schedule_next_run(db(), "sc", c.stored));
    EXPECT_EQ(db::replace_schedule_next_run(db(), "sc", c.seen, c.next).value(), c.replaced);
    EXPECT_EQ(db::select_schedule(db(), "sc").value()->next_run_at, c.replaced ? c.next : c.stored);
  }
  EXPECT_FALSE(db::replace_schedule_next_run(db(), "gone", none, nine).value());
}

// A firing writes its rows in one transaction with the claim of its planned
// time: all of them when the claim moves the stored time off the time it
// fires, none when another program moved it first, when the write would leave
// it where it is, or when one of the rows cannot be written.
TEST_F(DbTest, AFiringIsRecordedTogetherWithItsClaimOrNotAtAll) {
  add_script("s");
  add_schedule("sc", "s");
  const std::optional<std::string> none;
  const std::optional<std::string> nine = "2026-05-01T09:00:00.000000000+00:00";
  const std::optional<std::string> ten = "2026-05-01T10:00:00.000000000+00:00";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<db::ScheduleClaim> claim;
    bool prompt_waits;  // a pending prompt of the schedule is there already
    bool recorded;
  };
  const std::vector<Case> cases{
      {"claimed", nine, db::ScheduleClaim{nine, ten}, false, true},
      {"claimed where none was stored", none, db::ScheduleClaim{none, nine}, false, true},
      {"claimed with no time after", nine, db::ScheduleClaim{nine, none}, false, true},
      {"fired at once, claiming nothing", nine, std::nullopt, false, true},
      {"moved by another program first", ten, db::ScheduleClaim{nine, ten}, false, false},
      {"a write that stores what is stored", ten, db::ScheduleClaim{ten, ten}, false, false},
      {"a row that cannot be written", nine, db::ScheduleClaim{nine, ten}, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec(
        "DELETE FROM pending_prompts; DELETE FROM schedule_runs; "
        "UPDATE schedules SET run_count = 0, last_run_at = NULL, last_status = NULL");
    if (c.prompt_waits) {
      raw().exec(
          "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, "
          "updated_at) VALUES ('waiting', 'sc', 's', 't', 't')");
    }
    ASSERT_TRUE(db::set_schedule_next_run(db(), "sc", c.stored));
    const std::string run_id = "run" + std::to_string(++n);
    db::FiringRecord record{.run = {.id = run_id,
                                    .schedule_id = "sc",
                                    .started_at = "2026-05-01T09:00:01Z",
                                    .status = "prompt_pending"},
                            .counts_as_run = true,
                            .last_status = "prompt_pending",
                            .prompt = db::FiringRecord::Prompt{"prompt" + run_id, "s"}};
    auto recorded = db::record_schedule_firing(db(), record, c.claim);
    if (c.prompt_waits) {
      EXPECT_FALSE(recorded.has_value());
    } else {
      ASSERT_TRUE(recorded.has_value()) << recorded.error();
      EXPECT_EQ(*recorded, c.recorded);
    }
    const auto stored = db::select_schedule(db(), "sc").value();
    EXPECT_EQ(stored->next_run_at, c.recorded && c.claim ? c.claim->next : c.stored);
    EXPECT_EQ(stored->run_count, c.recorded ? 1 : 0);
    EXPECT_EQ(stored->last_run_at,
              c.recorded ? std::optional<std::string>("2026-05-01T09:00:01Z") : std::nullopt);
    EXPECT_EQ(stored->last_status,
              c.recorded ? std::optional<std::string>("prompt_pending") : std::nullopt);
    EXPECT_EQ(db::select_schedule_runs(db(), "sc", -1).value().size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(
        raw().scalar("SELECT count(*) FROM pending_prompts WHERE id = 'prompt" + run_id + "'"),
        c.recorded ? "1" : "0");
  }
}

// A firing waits for the user's input while its prompt is pending or open in
// the runner window and its row still waits: not once the prompt is
// dismissed or done, nor once the run that answers it has taken the row.
// What the schedules' thread looks back on is the newest firing but a skip.
TEST_F(DbTest, AFiringWaitsWhileItsPromptAndItsRowDo) {
  add_script("s");
  struct Case {
    const char* prompt;
    const char* row;
    bool waits;
  };
  for (const Case& c :
       {Case{"pending", "prompt_pending", true}, Case{"opened", "prompt_pending", true},
        Case{"opened", "running", false}, Case{"cancelled", "prompt_pending", false},
        Case{"completed", "success", false}}) {
    SCOPED_TRACE(std::string(c.prompt) + ", " + c.row);
    raw().exec("DELETE FROM schedules");
    add_schedule("sc", "s");
    raw().exec(
        "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
        "('r1', 'sc', 'T1', 'success'), ('r2', 'sc', 'T2', '" +
        std::string(c.row) +
        "'), ('r3', 'sc', 'T3', 'skipped_busy');"
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES ('p', 'sc', 's', 'T2', '" +
        c.prompt + "', 'T2')");
    const auto stored = db::select_schedule(db(), "sc").value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->waiting_since, c.waits ? std::optional<std::string>("T2") : std::nullopt);
    EXPECT_EQ(db::to_json(*stored)["waiting_since"],
              c.waits ? nlohmann::ordered_json("T2") : nlohmann::ordered_json(nullptr));
    EXPECT_EQ(stored->last_fired_at, "T2");
    EXPECT_EQ(db::select_schedules(db()).value().at(0).waiting_since, stored->waiting_since);
  }
}

// The run that answers a waiting firing is the schedule's last run from its
// start; a start that fails gives everything back as it was.
TEST_F(DbTest, TheRunThatAnswersAFiringCountsFromItsStart) {
  add_script("s");
  add_schedule("sc", "s");
  raw().exec(
      "UPDATE schedules SET last_run_at = 'T1', last_status = 'failure', run_count = 4;"
      "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
      "('r', 'sc', 'T2', 'prompt_pending')");
  const std::string state =
      "SELECT r.status, sc.last_run_at, sc.last_status, sc.run_count FROM schedule_runs r "
      "JOIN schedules sc ON sc.id = r.schedule_id";

  auto taken = db::take_waiting_schedule_run(db(), "r", "T3");
  ASSERT_TRUE(taken.has_value()) << taken.error();
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ((*taken)->schedule_id, "sc");
  EXPECT_EQ(raw().query(state), (Rows{{"running", "T3", "running", "5"}}));
  // Taken once: a second answer finds no waiting row and changes nothing.
  EXPECT_EQ(db::take_waiting_schedule_run(db(), "r", "T4").value(), std::nullopt);
  EXPECT_EQ(raw().query(state), (Rows{{"running", "T3", "running", "5"}}));

  ASSERT_TRUE(db::give_back_waiting_schedule_run(db(), "r", **taken));
  EXPECT_EQ(raw().query(state), (Rows{{"prompt_pending", "T1", "failure", "4"}}));
  // A row that no longer runs (its end written meanwhile) is not given back.
  raw().exec("UPDATE schedule_runs SET status = 'success'");
  ASSERT_TRUE(db::give_back_waiting_schedule_run(db(), "r", **taken));
  EXPECT_EQ(raw().query(state), (Rows{{"success", "T1", "failure", "4"}}));
}

// Runs left "running" by a program that ended are failures, and so is the
// last status of a schedule that still shows one of them running, also when
// later firings were skipped or wait; a schedule that ran again keeps its own.
TEST_F(DbTest, AnInterruptedRunIsTheLastStatusItHeld) {
  add_script("s");
  struct Case {
    const char* name;
    const char* last_status;
    const char* later_row;  // a row after the interrupted one, if any
    const char* expected;
  };
  for (const Case& c : {Case{"running, newest", "running", nullptr, "failure"},
                        Case{"running, then skipped", "running", "skipped_busy", "failure"},
                        Case{"running, then waiting", "running", "prompt_pending", "failure"},
                        Case{"an older program's newest", "success", nullptr, "failure"},
                        Case{"ran again since", "success", "success", "success"}}) {
    SCOPED_TRACE(c.name);
    raw().exec("DELETE FROM schedules");
    add_schedule("sc", "s");
    raw().exec("UPDATE schedules SET last_status = '" + std::string(c.last_status) +
               "'; INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
               "('r1', 'sc', 'T1', 'running')");
    if (c.later_row) {
      raw().exec(
          "INSERT INTO schedule_runs (id, schedule_id, started_at, status) VALUES "
          "('r2', 'sc', 'T2', '" +
          std::string(c.later_row) + "')");
    }
    EXPECT_EQ(db::finish_interrupted_schedule_runs(db(), "T9", "failure", "ended").value(), 1);
    EXPECT_EQ(raw().scalar("SELECT last_status FROM schedules"), c.expected);
    EXPECT_EQ(raw().scalar("SELECT status FROM schedule_runs WHERE id = 'r1'"), "failure");
  }
}

}  // namespace
}  // namespace dovex::testing
