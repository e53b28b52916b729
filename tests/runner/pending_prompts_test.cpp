// The pending prompts' commands over a real database, with prompts put there
// as a schedule would: what they answer, what they change, what they queue
// and what they announce.

#include "runner/pending_prompts.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/command_harness.hpp"
#include "execution/launch_entries.hpp"
#include "support/raw_sqlite.hpp"

namespace dovex::testing {
namespace {

using execution::ClaimedPrompts;
using execution::LaunchQueue;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Prompts are written and read back through raw_, a separate connection to the database file the
// commands use, so the checks don't lean on the commands under test. All prompts belong to one
// script and to schedule "a" or "b".
class PendingPromptCommandsTest : public CommandTest {
 protected:
  // The base SetUp must run first: the raw inserts need the tables, and the schedules need the id
  // that create_script answers.
  void SetUp() override {
    CommandTest::SetUp();
    raw_ = std::make_unique<RawSqlite>(dir_ / "dovex.db");
    script_ =
        ok("create_script", {{"req", {{"name", "Ask"}, {"description", ""}, {"code", ""}}}})["id"]
            .get<std::string>();
    // Two schedules let a test show that a command aimed at one leaves the other's prompts alone.
    for (const char* schedule : {"a", "b"}) {
      raw_->exec(fmt::format(
          "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
          "VALUES ('{0}', 'Schedule {0}', '{1}', 'startup', 't', 't')",
          schedule, script_));
    }
  }

  // Every prompt starts with updated_at set to "old", a marker that prompts() uses to tell whether
  // a command rewrote the row. The trigger time is plain text, so tests may pass short values such
  // as "t1".
  void add_prompt(const std::string& id, const std::string& schedule, const std::string& at,
                  const std::string& status = "pending") {
    raw_->exec(
        fmt::format("INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, "
                    "status, updated_at) "
                    "VALUES ('{}', '{}', '{}', '{}', '{}', 'old')",
                    id, schedule, script_, at, status));
  }

  // The third column is "1" once updated_at has changed and "0" while it still holds the marker,
  // so no test needs to know the actual time. Rows come sorted by id, whatever order they were
  // inserted in.
  Rows prompts() {
    return raw_->query("SELECT id, status, updated_at != 'old' FROM pending_prompts ORDER BY id");
  }

  // The events sent, by name, in order.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& event : app_.events()) names.push_back(event.name);
    return names;
  }

  // Entries are compared as whole JSON texts, so a wrong script, prompt or source all show up.
  std::vector<std::string> queued() {
    auto queue = app_.states().find<LaunchQueue>();
    std::lock_guard lock(queue->mutex);
    std::vector<std::string> texts;
    for (const auto& entry : queue->entries) texts.push_back(execution::to_json(entry).dump());
    return texts;
  }

  // The entry an opened prompt should leave in the queue: its script, its own id and the schedule
  // popup source.
  std::string entry_json(const std::string& prompt) {
    return execution::to_json({script_, prompt, execution::LaunchSource::SchedulePopup}).dump();
  }

  std::unique_ptr<RawSqlite> raw_;
  std::string script_;
};

TEST_F(PendingPromptCommandsTest, ListAndCountShowOnlyPendingPromptsOldestFirst) {
  EXPECT_EQ(ok("list_pending_prompts", json::object()), json::array());
  EXPECT_EQ(ok("count_pending_prompts", json::object()), 0);

  // Inserted newest first, so listing in insertion order would fail the test.
  add_prompt("later", "a", "2026-01-02T00:00:00+00:00");
  add_prompt("earlier", "b", "2026-01-01T00:00:00+00:00");
  // The opened and completed prompts are older than both pending ones and would head the list if
  // the status were not filtered.
  add_prompt("opened", "a", "2025-01-01T00:00:00+00:00", "opened");
  add_prompt("done", "b", "2025-01-01T00:00:00+00:00", "completed");

  const auto listed = ok("list_pending_prompts", json::object());
  ASSERT_EQ(listed.size(), 2u);
  // Comparing the dumped text fixes the order of the keys as well as the names joined in from the
  // schedule and the script.
  EXPECT_EQ(listed[0].dump(),
            fmt::format(R"({{"id":"earlier","schedule_id":"b","script_id":"{}",)"
                        R"("triggered_at":"2026-01-01T00:00:00+00:00","status":"pending",)"
                        R"("updated_at":"old","schedule_name":"Schedule b","script_name":"Ask"}})",
                        script_));
  EXPECT_EQ(listed[1]["id"], "later");
  EXPECT_EQ(ok("count_pending_prompts", json::object()), 2);
  // Listing and counting only read, so they announce nothing.
  EXPECT_THAT(events(), IsEmpty());
}

// Each prompt's id is its status, and "ghost" has no row at all. A prompt already dealt with gets
// the same answer as one that doesn't exist.
TEST_F(PendingPromptCommandsTest, OpeningAnIdThatIsNotPendingChangesNothing) {
  for (const char* status : {"opened", "completed", "cancelled"})
    add_prompt(status, "a", "t", status);
  for (const char* id : {"opened", "completed", "cancelled", "ghost"}) {
    EXPECT_EQ(error("open_pending_prompt", {{"id", id}}), "Pending prompt not found") << id;
  }
  // The "0" in each row shows that not even updated_at was written.
  EXPECT_EQ(prompts(), (Rows{{"cancelled", "cancelled", "0"},
                             {"completed", "completed", "0"},
                             {"opened", "opened", "0"}}));
  EXPECT_THAT(queued(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());
}

// An opened prompt waits in the queue for the runner window, which is told;
// the window is not opened and the prompt not claimed until it is taken.
TEST_F(PendingPromptCommandsTest, OpeningQueuesThePromptForTheRunnerWindow) {
  // "p" is the older one, so opening "q" shows that the id decides and not the age.
  add_prompt("p", "a", "t1");
  add_prompt("q", "b", "t2");
  EXPECT_EQ(ok("open_pending_prompt", {{"id", "q"}}), nullptr);

  EXPECT_EQ(prompts(), (Rows{{"p", "pending", "0"}, {"q", "opened", "1"}}));
  EXPECT_THAT(queued(), ElementsAre(entry_json("q")));
  // The runner window is told before the change of the prompts is announced.
  EXPECT_THAT(events(), ElementsAre("runner-launch", "pending-prompts-updated"));
  EXPECT_EQ(app_.badge_refreshes(), 1u);
  EXPECT_EQ(app_.runner_openings(), 0u);
  EXPECT_THAT(app_.states().find<ClaimedPrompts>()->ids, IsEmpty());
  EXPECT_EQ(ok("count_pending_prompts", json::object()), 1);
  // The status is now "opened", so a second call is refused and the prompt can't be queued twice.
  EXPECT_EQ(error("open_pending_prompt", {{"id", "q"}}), "Pending prompt not found");
}

TEST_F(PendingPromptCommandsTest, OpeningTheNextTakesTheOldestAndAnswersItAsRead) {
  // Having nothing to open is a null answer, not an error, and is not announced.
  EXPECT_EQ(ok("open_next_pending_prompt", json::object()), nullptr);
  EXPECT_THAT(events(), IsEmpty());

  add_prompt("newer", "a", "2026-01-02T00:00:00+00:00");
  add_prompt("older", "b", "2026-01-01T00:00:00+00:00");
  const auto opened = ok("open_next_pending_prompt", json::object());
  EXPECT_EQ(opened["id"], "older");
  // The answer is the prompt as it stood before opening, still "pending" with the old time, while
  // the table already says "opened".
  EXPECT_EQ(opened["status"], "pending");
  EXPECT_EQ(opened["updated_at"], "old");
  EXPECT_EQ(opened["script_name"], "Ask");
  EXPECT_EQ(prompts(), (Rows{{"newer", "pending", "0"}, {"older", "opened", "1"}}));
  EXPECT_THAT(queued(), ElementsAre(entry_json("older")));
  EXPECT_THAT(events(), ElementsAre("runner-launch", "pending-prompts-updated"));

  EXPECT_EQ(ok("open_next_pending_prompt", json::object())["id"], "newer");
  EXPECT_EQ(ok("open_next_pending_prompt", json::object()), nullptr);
  // Two prompts opened with two events each make four; the two calls that found nothing added
  // none.
  EXPECT_EQ(events().size(), 4u);
}

// Cancelling sets the status whatever it was, lets go of the runner window's
// claim, and is announced also when no prompt has the id.
TEST_F(PendingPromptCommandsTest, CancellingAnyPromptReleasesItsClaimAndIsAnnounced) {
  add_prompt("pending", "a", "t", "pending");
  add_prompt("claimed", "b", "t", "opened");
  auto claimed = app_.states().find<ClaimedPrompts>();
  // The claim on "other" belongs to none of the cancelled ids and has to survive.
  claimed->ids = {"claimed", "other"};

  // Covers an unclaimed pending prompt, an opened one that is claimed, and an id without a row;
  // each call answers null and sends one announcement.
  for (const char* id : {"pending", "claimed", "ghost"}) {
    EXPECT_EQ(ok("cancel_pending_prompt", {{"id", id}}), nullptr) << id;
  }
  EXPECT_EQ(prompts(), (Rows{{"claimed", "cancelled", "1"}, {"pending", "cancelled", "1"}}));
  EXPECT_EQ(claimed->ids, (std::unordered_set<std::string>{"other"}));
  EXPECT_THAT(events(), ElementsAre("pending-prompts-updated", "pending-prompts-updated",
                                    "pending-prompts-updated"));
}

// Schedule "a" has a prompt in each of three states and only the pending one may become
// "completed". The pending prompt of "b" guards against an update that ignores the schedule.
TEST_F(PendingPromptCommandsTest, CompletingAScheduleTouchesOnlyItsPendingPrompt) {
  add_prompt("a-pending", "a", "t3");
  add_prompt("a-opened", "a", "t2", "opened");
  add_prompt("a-cancelled", "a", "t1", "cancelled");
  add_prompt("b-pending", "b", "t4");

  EXPECT_EQ(ok("complete_pending_prompt", {{"scheduleId", "a"}}), nullptr);
  EXPECT_EQ(prompts(), (Rows{{"a-cancelled", "cancelled", "0"},
                             {"a-opened", "opened", "0"},
                             {"a-pending", "completed", "1"},
                             {"b-pending", "pending", "0"}}));
  // A schedule without prompts is no error and is still announced, which accounts for the second
  // event.
  EXPECT_EQ(ok("complete_pending_prompt", {{"scheduleId", "nothing"}}), nullptr);
  EXPECT_THAT(events(), ElementsAre("pending-prompts-updated", "pending-prompts-updated"));
}

// A database that fails answers its own text, and nothing is queued or
// announced.
TEST_F(PendingPromptCommandsTest, DatabaseFailuresAnswerTheirTextAndChangeNothing) {
  // Only this table goes, so the connection keeps working and each command fails at its own
  // statement with SQLite's message.
  raw_->exec("DROP TABLE pending_prompts");
  const std::vector<std::pair<std::string, json>> calls = {
      {"list_pending_prompts", json::object()},
      {"count_pending_prompts", json::object()},
      {"open_pending_prompt", {{"id", "p"}}},
      {"open_next_pending_prompt", json::object()},
      {"cancel_pending_prompt", {{"id", "p"}}},
      {"complete_pending_prompt", {{"scheduleId", "a"}}},
      {"complete_launch_entry", {{"pendingPromptId", "p"}}},
      {"requeue_launch_entry", {{"pendingPromptId", "p"}}},
  };
  auto claimed = app_.states().find<ClaimedPrompts>();
  // Cancelling normally releases the claim, so one is placed on "p" to show that a failed
  // statement leaves it held.
  claimed->ids = {"p"};
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(error(name, args), "no such table: pending_prompts") << name;
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(queued(), IsEmpty());
  EXPECT_EQ(claimed->ids, (std::unordered_set<std::string>{"p"}));
}

}  // namespace
}  // namespace dovex::testing
