/*
 * Covers a queue of prompts, one table row each, through listing, taking, opening by id, changing
 * status and giving back. The tests plant rows with SQL through raw(), call the db functions on
 * db(), and judge most writes by reading the rows back through raw(), not only by what the call
 * returned. A schedule can hold one pending prompt at a time, which decides how the rows are
 * spread over schedules. Times are plain text here, so markers such as "now-1" show which call
 * wrote a row.
 */
#include "db/pending_prompts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "db/db_fixture.hpp"

namespace dovex::testing {
namespace {

// Three schedules on one script let a test hold three pending prompts at once; a second pending
// one on the same schedule would hit the unique index.
class PendingPromptsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    add_script("s", "t", "NULL", "The Script");
    add_schedule("a", "s");
    add_schedule("b", "s");
    add_schedule("c", "s");
  }

  // Writes the row directly, so a test can begin from any status. The arguments are joined into
  // the SQL unescaped and must hold no single quote. `updated_at` starts as 'old', which tells an
  // untouched row from one a call has stamped.
  void add_prompt(const std::string& id, const std::string& schedule, const std::string& at,
                  const std::string& status = "pending") {
    raw().exec(
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES ('" +
        id + "', '" + schedule + "', 's', '" + at + "', '" + status + "', 'old')");
  }

  std::string status_of(const std::string& id) {
    return raw().scalar("SELECT status FROM pending_prompts WHERE id = '" + id + "'").value_or("?");
  }
};

TEST_F(PendingPromptsTest, NothingPending) {
  add_prompt("done", "a", "t", "completed");
  EXPECT_TRUE(db::select_pending_prompts(db()).value().empty());
  EXPECT_EQ(db::pending_prompt_count(db()).value(), 0);
  // Two layers: the outer value says the call worked, the inner optional is empty because no
  // prompt was pending.
  auto taken = db::take_next_pending_prompt(db(), "now");
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_EQ(*taken, std::nullopt);
  EXPECT_EQ(status_of("done"), "completed");
}

TEST_F(PendingPromptsTest, TakesTheOldestAndMarksItOpened) {
  // "later" goes in before "first", so insertion order cannot pass for age; "seen" and "gone" are
  // older still, so a take that ignored the status would pick "gone" from 08:00.
  add_prompt("later", "a", "2026-01-01T10:00:05+00:00");
  add_prompt("first", "b", "2026-01-01T10:00:00+00:00");
  add_prompt("seen", "c", "2026-01-01T09:00:00+00:00", "opened");
  add_prompt("gone", "c", "2026-01-01T08:00:00+00:00", "cancelled");
  EXPECT_EQ(db::pending_prompt_count(db()).value(), 2);

  auto list = db::select_pending_prompts(db()).value();
  ASSERT_EQ(list.size(), 2u);
  // The whole text is compared, so the key order and the names that come from the schedule and the
  // script count as well.
  EXPECT_EQ(
      db::to_json(list[0]).dump(),
      R"({"id":"first","schedule_id":"b","script_id":"s","triggered_at":"2026-01-01T10:00:00+00:00",)"
      R"("status":"pending","updated_at":"old","schedule_name":"sched-b","script_name":"The Script"})");

  auto taken = db::take_next_pending_prompt(db(), "now-1").value();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->id, "first");
  EXPECT_EQ(taken->status, "pending");  // the record as read, before the change
  EXPECT_EQ(taken->updated_at, "old");
  EXPECT_EQ(raw().query("SELECT status, updated_at FROM pending_prompts WHERE id = 'first'"),
            (Rows{{"opened", "now-1"}}));

  EXPECT_EQ(db::take_next_pending_prompt(db(), "now-2").value()->id, "later");
  EXPECT_EQ(db::take_next_pending_prompt(db(), "now-3").value(), std::nullopt);
  EXPECT_EQ(db::pending_prompt_count(db()).value(), 0);
}

TEST_F(PendingPromptsTest, StatusChanges) {
  add_prompt("p1", "a", "t1");
  add_prompt("p2", "a", "t2", "opened");
  ASSERT_TRUE(db::set_pending_prompt_status(db(), "p1", "cancelled", "now").has_value());
  EXPECT_EQ(status_of("p1"), "cancelled");
  EXPECT_TRUE(db::set_pending_prompt_status(db(), "ghost", "completed", "now").has_value());

  // "p1" was cancelled above, which frees the pending place of schedule "a" for "p3"; moving "p2"
  // back to pending then collides with it, and "p2" stays opened.
  add_prompt("p3", "a", "t3");
  auto requeue = db::set_pending_prompt_status(db(), "p2", "pending", "now");
  ASSERT_FALSE(requeue.has_value());
  EXPECT_THAT(requeue.error(), ::testing::StartsWith("UNIQUE constraint failed"));
  EXPECT_EQ(status_of("p2"), "opened");
}

// Giving a prompt back makes it pending again, unless its schedule waits on
// another pending prompt meanwhile: one pending prompt per schedule, so the
// one given back is then cancelled instead of failing on the unique index.
TEST_F(PendingPromptsTest, ReturnedPromptIsPendingUnlessItsScheduleHasAnother) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> others;  // schedule, status
    std::string returned_status;
  };
  const std::vector<Case> cases = {
      {"alone", {}, "pending"},
      {"schedule has a pending prompt", {{"a", "pending"}}, "cancelled"},
      {"schedule has only finished prompts", {{"a", "completed"}, {"a", "opened"}}, "pending"},
      {"another schedule has a pending prompt", {{"b", "pending"}}, "pending"},
  };
  for (const auto& c : cases) {
    raw().exec("DELETE FROM pending_prompts");
    add_prompt("p", "a", "t1", "opened");
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      add_prompt("o" + std::to_string(i), c.others[i].first, "t2", c.others[i].second);
    }
    auto returned = db::return_pending_prompt(db(), "p", "now");
    ASSERT_TRUE(returned.has_value()) << c.name << ": " << returned.error();
    EXPECT_EQ(*returned, c.returned_status) << c.name;
    EXPECT_EQ(raw().query("SELECT status, updated_at FROM pending_prompts WHERE id = 'p'"),
              (Rows{{c.returned_status, "now"}}))
        << c.name;
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      EXPECT_EQ(status_of("o" + std::to_string(i)), c.others[i].second) << c.name;
    }
  }
  EXPECT_EQ(db::return_pending_prompt(db(), "ghost", "now").value(), std::nullopt);
}

// A program that starts alone gives back what an ended one left opened; of two
// opened prompts of one schedule the newer is pending again.
TEST_F(PendingPromptsTest, OpenedPromptsAreGivenBackNewestFirst) {
  // On "a", "newer" (11:00) is handled first and becomes pending, so "older" (10:00) finds the
  // place taken and is cancelled. On "b", "waits" was pending all along, so "held" is cancelled.
  // On "c", "done" is completed and does not stand in the way of "alone".
  add_prompt("older", "a", "2026-01-01T10:00:00+00:00", "opened");
  add_prompt("newer", "a", "2026-01-01T11:00:00+00:00", "opened");
  add_prompt("waits", "b", "2026-01-01T09:00:00+00:00");
  add_prompt("held", "b", "2026-01-01T08:00:00+00:00", "opened");
  add_prompt("alone", "c", "2026-01-01T07:00:00+00:00", "opened");
  add_prompt("done", "c", "2026-01-01T06:00:00+00:00", "completed");

  auto returned = db::return_opened_prompts(db(), "now");
  ASSERT_TRUE(returned.has_value()) << returned.error();
  // Counts the prompts that left "opened": two made pending and two cancelled.
  EXPECT_EQ(*returned, 4u);
  EXPECT_EQ(raw().query("SELECT id, status FROM pending_prompts ORDER BY id"),
            (Rows{{"alone", "pending"},
                  {"done", "completed"},
                  {"held", "cancelled"},
                  {"newer", "pending"},
                  {"older", "cancelled"},
                  {"waits", "pending"}}));
  EXPECT_EQ(db::return_opened_prompts(db(), "later").value(), 0u);
}

TEST_F(PendingPromptsTest, OpeningByIdTakesOnlyAPendingPrompt) {
  add_prompt("p", "a", "t1");
  for (const char* status : {"opened", "completed", "cancelled"}) {
    // The status doubles as the id. The three rows fit on schedule "b" because none of them is
    // pending.
    add_prompt(status, "b", "t2", status);
    EXPECT_EQ(db::open_pending_prompt(db(), status, "now").value(), std::nullopt) << status;
    EXPECT_EQ(status_of(status), status);
  }
  EXPECT_EQ(db::open_pending_prompt(db(), "ghost", "now").value(), std::nullopt);
  // Success yields the prompt's script id; the second call below finds the row opened and yields
  // nothing, so one prompt is not opened twice.
  EXPECT_EQ(db::open_pending_prompt(db(), "p", "now").value(), "s");
  EXPECT_EQ(raw().query("SELECT status, updated_at FROM pending_prompts WHERE id = 'p'"),
            (Rows{{"opened", "now"}}));
  EXPECT_EQ(db::open_pending_prompt(db(), "p", "again").value(), std::nullopt);
}

// The list reads an odd value as the field's default; the take reads its one
// record strictly and changes nothing when it cannot.
TEST_F(PendingPromptsTest, UnreadableRowIsListedButFailsTheTakeWithoutChange) {
  add_prompt("p", "a", "t");
  // The schema refuses NULL here; a blob breaks the same reading rule.
  raw().exec("UPDATE pending_prompts SET updated_at = x'03' WHERE id = 'p'");
  auto list = db::select_pending_prompts(db());
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().updated_at, "");
  auto taken = db::take_next_pending_prompt(db(), "now");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(status_of("p"), "pending");
}

TEST_F(PendingPromptsTest, ConcurrentTakesNeverShareAPrompt) {
  // With one pending prompt per schedule, six prompts need three schedules besides "a", "b" and
  // "c".
  for (int i = 0; i < 3; ++i) add_schedule("x" + std::to_string(i), "s");
  add_prompt("p0", "a", "t0");
  add_prompt("p1", "b", "t1");
  add_prompt("p2", "c", "t2");
  for (int i = 0; i < 3; ++i) add_prompt("q" + std::to_string(i), "x" + std::to_string(i), "t9");
  std::mutex mutex;
  // A multiset keeps repeats: a prompt taken by two threads would be stored twice, and the set
  // built from it below would come out smaller.
  std::multiset<std::string> taken;
  std::vector<std::thread> threads;
  // Eight takers for six prompts, so two of them find the queue empty.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto next = db::take_next_pending_prompt(db(), "now");
      if (next && *next) {
        std::lock_guard lock(mutex);
        taken.insert((*next)->id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.size(), 6u);
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), 6u);
}

}  // namespace
}  // namespace dovex::testing
