// The runner window's side of the launch queue (taking entries, finishing and
// giving back their prompts, closing with prompts in hand) and the dispatch's
// handling of prompts, over a real database with prompts put there as a
// schedule would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "commands/host_commands.hpp"
#include "db/execution_logs.hpp"
#include "runner/launch_queue_fixture.hpp"
#include "support/raw_sqlite.hpp"

namespace dovex::testing {
namespace {

using execution::ClaimedPrompts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LaunchQueueCommandsTest : public LaunchQueueTest {
 protected:
  void SetUp() override {
    LaunchQueueTest::SetUp();
    raw_ = std::make_unique<RawSqlite>(dir_ / "dovex.db");
  }

  // A schedule of the script, and its prompt in the given status.
  void add_prompt(const std::string& id, const std::string& script_id, const std::string& status,
                  const std::string& schedule = "") {
    const std::string schedule_id = schedule.empty() ? "for-" + id : schedule;
    raw_->exec(fmt::format(
        "INSERT OR IGNORE INTO schedules (id, name, script_id, trigger_type, created_at, "
        "updated_at) VALUES ('{0}', '{0}', '{1}', 'startup', 't', 't')",
        schedule_id, script_id));
    raw_->exec(fmt::format(
        "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
        "updated_at) VALUES ('{}', '{}', '{}', '{}', '{}', 'old')",
        id, schedule_id, script_id, id, status));
  }

  std::string status_of(const std::string& id) {
    return raw_->scalar("SELECT status FROM pending_prompts WHERE id = '" + id + "'").value_or("-");
  }

  void queue(std::vector<LaunchEntry> entries) {
    auto queue = host_.states().find<LaunchQueue>();
    std::lock_guard lock(queue->mutex);
    for (auto& entry : entries) queue->entries.push_back(std::move(entry));
  }

  std::unordered_set<std::string> claims() {
    auto claimed = host_.states().find<ClaimedPrompts>();
    std::lock_guard lock(claimed->mutex);
    return claimed->ids;
  }

  void claim(std::unordered_set<std::string> ids) {
    host_.states().find<ClaimedPrompts>()->ids = std::move(ids);
  }

  nlohmann::ordered_json next_entry() {
    auto answer = host_call("get_launch_entry");
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(nlohmann::ordered_json("<failed>"));
  }

  // A script row the database cannot read back: a value of the wrong type.
  void make_unreadable(const std::string& script_id) {
    raw_->exec("UPDATE scripts SET name = x'00ff' WHERE id = '" + script_id + "'");
  }

  std::unique_ptr<RawSqlite> raw_;
};

TEST_F(LaunchQueueCommandsTest, TakingAnEntrySkipsScriptsThatAreGoneAndClaimsItsPrompt) {
  EXPECT_EQ(next_entry(), nullptr);

  const std::string ask = add_script("Ask", {"runtime"});
  const std::string plain = add_script("Plain");
  add_prompt("p", ask, "opened");
  queue({{"gone", "gone-prompt", LaunchSource::SchedulePopup},
         {"gone-too"},
         {ask, "p", LaunchSource::SchedulePopup},
         {plain}});

  EXPECT_EQ(next_entry().dump(),
            fmt::format(R"({{"script_id":"{}","pending_prompt_id":"p","source":"schedule_popup"}})",
                        ask));
  EXPECT_EQ(claims(), (std::unordered_set<std::string>{"p"}));
  EXPECT_EQ(status_of("p"), "opened");
  // The prompt of an entry whose script is gone is done with, and that is announced.
  EXPECT_EQ(events_named("pending-prompts-updated"), 1u);

  EXPECT_EQ(
      next_entry().dump(),
      fmt::format(R"({{"script_id":"{}","pending_prompt_id":null,"source":"dovex_run"}})", plain));
  EXPECT_EQ(next_entry(), nullptr);
  EXPECT_THAT(queued(host_), IsEmpty());
  EXPECT_EQ(events_named("pending-prompts-updated"), 1u);
}

// A lookup that fails says nothing about the script: the entry waits, first,
// with its prompt as it was, and a later take hands it out.
TEST_F(LaunchQueueCommandsTest, AnEntryWhoseScriptCannotBeReadWaitsForALaterTake) {
  const std::string ask = add_script("Ask", {"runtime"});
  const std::string other = add_script("Other");
  add_prompt("p", ask, "opened");
  queue({{ask, "p", LaunchSource::SchedulePopup}, {other}});
  make_unreadable(ask);

  EXPECT_EQ(next_entry(), nullptr);
  EXPECT_THAT(queued(host_), ElementsAre(ask + "/p/schedule_popup", other + "/-/dovex_run"));
  EXPECT_EQ(status_of("p"), "opened");
  EXPECT_THAT(claims(), IsEmpty());
  EXPECT_EQ(events_named("pending-prompts-updated"), 0u);

  raw_->exec("UPDATE scripts SET name = 'Ask' WHERE id = '" + ask + "'");
  EXPECT_EQ(next_entry()["pending_prompt_id"], "p");
  EXPECT_EQ(claims(), (std::unordered_set<std::string>{"p"}));
}

// Finishing or giving back a prompt lets go of the claim and is announced,
// whether or not a prompt has the id; the queue stays as it is. A prompt given
// back while its schedule waits on a newer one is cancelled, not left opened.
TEST_F(LaunchQueueCommandsTest, CompletingAndRequeueingSetTheStatusAndReleaseTheClaim) {
  struct Case {
    std::string command;
    std::string id;
    std::string other_prompt;  // status of another prompt of the same schedule, or ""
    std::string status;        // of the prompt afterwards
  };
  const std::vector<Case> cases = {
      {"complete_launch_entry", "p", "", "completed"},
      {"complete_launch_entry", "p", "pending", "completed"},
      {"requeue_launch_entry", "p", "", "pending"},
      {"requeue_launch_entry", "p", "completed", "pending"},
      {"requeue_launch_entry", "p", "pending", "cancelled"},
      {"requeue_launch_entry", "ghost", "", "-"},
      {"complete_launch_entry", "ghost", "", "-"},
  };
  const std::string ask = add_script("Ask", {"runtime"});
  for (const auto& c : cases) {
    const std::string name = c.command + " " + c.id + " " + c.other_prompt;
    raw_->exec("DELETE FROM pending_prompts");
    add_prompt("p", ask, "opened", "schedule");
    if (!c.other_prompt.empty()) add_prompt("o", ask, c.other_prompt, "schedule");
    claim({c.id, "kept"});
    queue({{ask, "q", LaunchSource::SchedulePopup}});
    const std::size_t published = events_named("pending-prompts-updated");

    auto answer = host_call(c.command, {{"pendingPromptId", c.id}});
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    EXPECT_EQ(*answer, nullptr) << name;
    EXPECT_EQ(status_of("p"), c.id == "p" ? c.status : "opened") << name;
    if (!c.other_prompt.empty()) {
      EXPECT_EQ(status_of("o"), c.other_prompt) << name;
    }
    EXPECT_EQ(claims(), (std::unordered_set<std::string>{"kept"})) << name;
    EXPECT_EQ(events_named("pending-prompts-updated"), published + 1) << name;
    EXPECT_THAT(queued(host_), ElementsAre(ask + "/q/schedule_popup")) << name;
    host_.states().find<LaunchQueue>()->entries.clear();
  }
}

// Closing the runner window gives back every prompt it held, at one time, with
// one announcement; with none held nothing is announced.
TEST_F(LaunchQueueCommandsTest, ClosingTheRunnerGivesBackItsClaimsOnce) {
  struct Case {
    std::unordered_set<std::string> claimed;
    std::vector<std::string> pending_after;
    std::vector<std::string> cancelled_after;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"a"}, {"a"}, {}},
      {{"a", "b"}, {"a", "b"}, {}},
      // "c" and "d" are of one schedule, which already waits on "e".
      {{"a", "c", "d"}, {"a"}, {"c", "d"}},
  };
  const std::string ask = add_script("Ask", {"runtime"});
  for (const auto& c : cases) {
    raw_->exec("DELETE FROM pending_prompts");
    for (const char* id : {"a", "b"}) add_prompt(id, ask, "opened");
    add_prompt("c", ask, "opened", "shared");
    add_prompt("d", ask, "opened", "shared");
    add_prompt("e", ask, "pending", "shared");
    claim(c.claimed);
    const std::size_t published = events_named("pending-prompts-updated");

    commands::window_closing(host_, "runner");

    EXPECT_THAT(claims(), IsEmpty());
    EXPECT_EQ(events_named("pending-prompts-updated"), published + (c.claimed.empty() ? 0 : 1));
    std::set<std::string> times;
    for (const auto& id : c.pending_after) EXPECT_EQ(status_of(id), "pending") << id;
    for (const auto& id : c.cancelled_after) EXPECT_EQ(status_of(id), "cancelled") << id;
    for (const auto& id : c.claimed) {
      times.insert(
          raw_->scalar("SELECT updated_at FROM pending_prompts WHERE id = '" + id + "'").value());
    }
    EXPECT_LE(times.size(), 1u) << "one time for every prompt given back";
    for (const char* id : {"a", "b", "c", "d"}) {
      if (!c.claimed.contains(id)) {
        EXPECT_EQ(status_of(id), "opened") << id;
      }
    }
    EXPECT_EQ(status_of("e"), "pending");
  }
}

// A run the dispatch cannot start must not leave its prompt "opened", where no
// run answers it: the prompt goes back to the user's list (or, when its
// schedule waits on a newer prompt, is cancelled), and that is announced.
TEST_F(LaunchQueueCommandsTest, APromptWhoseRunDoesNotStartGoesBackToTheUser) {
  struct Case {
    std::string name;
    std::function<void(const std::string& script_id)> break_start;
    bool newer_prompt_waits = false;
  };
  const fs::path empty_folder = dir_ / "no-python";
  fs::create_directories(empty_folder);
  const std::vector<Case> cases = {
      {"already running",
       [&](const std::string& script_id) {
         auto running = host_.states().find<execution::RunningProcesses>();
         std::lock_guard lock(running->mutex);
         running->jobs[script_id] = execution::ExecutionJob{.script_id = script_id};
       }},
      {"no resource folder", [&](const std::string&) { host_.resource_dir_.clear(); }},
      {"no interpreter", [&](const std::string&) { host_.resource_dir_ = empty_folder; }},
      {"no interpreter, newer prompt waits",
       [&](const std::string&) { host_.resource_dir_ = empty_folder; }, true},
  };
  set_runner_window("false");
  const fs::path python_folder = host_.resource_dir_;
  for (const auto& c : cases) {
    const std::string script = add_script(c.name);
    add_prompt("p-" + script, script, "opened", "s-" + script);
    if (c.newer_prompt_waits) add_prompt("n-" + script, script, "pending", "s-" + script);
    c.break_start(script);
    const std::size_t published = events_named("pending-prompts-updated");

    queue({{script, "p-" + script, LaunchSource::SchedulePopup}});
    runner::dispatch_launch_queue(host_);

    EXPECT_EQ(status_of("p-" + script), c.newer_prompt_waits ? "cancelled" : "pending") << c.name;
    EXPECT_EQ(events_named("pending-prompts-updated"), published + 1) << c.name;
    EXPECT_THAT(queued(host_), IsEmpty()) << c.name;
    host_.resource_dir_ = python_folder;
    host_.states().find<execution::RunningProcesses>()->jobs.erase(script);
  }
  EXPECT_THAT(started(), IsEmpty());
  EXPECT_EQ(host_.runner_openings(), 0u);
}

// With the runner window off, a script whose fields cannot be read waits for
// the window, like one that asks for input at run time, instead of being
// started as if it needed none.
TEST_F(LaunchQueueCommandsTest, AScriptWhoseFieldsCannotBeReadWaitsForTheRunnerWindow) {
  set_runner_window("false");
  const std::string script = add_script("Fields unreadable", {"preset"});
  raw_->exec("ALTER TABLE input_fields RENAME TO input_fields_away");

  runner::forward_launch_entries(host_, {{script}});

  EXPECT_THAT(queued(host_), ElementsAre(script + "/-/dovex_run"));
  EXPECT_THAT(host_.runner_calls(), ElementsAre(fmt::format("runner-launch [{}]", script),
                                                fmt::format("open [{}]", script)));
  EXPECT_THAT(started(), IsEmpty());
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM execution_logs"), "0");
  EXPECT_EQ(raw_->scalar("SELECT execution_count FROM scripts WHERE id = '" + script + "'"), "0");
}

// Drains of the runner window, dispatches and forwards racing over one queue:
// every entry is handed out or started exactly once, and none is lost.
TEST_F(LaunchQueueCommandsTest, RacingDrainsDispatchesAndForwardsHandOutEveryEntryOnce) {
  host_.probe_locks_ = false;
  set_runner_window("false");
  std::vector<std::string> plain;
  for (int i = 0; i < 6; ++i) plain.push_back(add_script(fmt::format("Plain {}", i)));
  const std::string ask = add_script("Ask", {"runtime"});
  // Entries the window must take carry a tag as their prompt id, so that each
  // one is told apart; no prompt has those ids, so they change nothing.
  std::vector<LaunchEntry> waiting;
  for (int i = 0; i < 60; ++i)
    waiting.push_back({ask, fmt::format("tag-{}", i), LaunchSource::DovexRun});
  queue({waiting.begin(), waiting.begin() + 30});

  std::mutex taken_mutex;
  std::multiset<std::string> taken;
  // The drains go on until the dispatches and forwards are done and the queue
  // is then found empty.
  std::atomic<int> feeders = 2;
  auto drain = [&] {
    while (true) {
      const bool last_round = feeders == 0;
      auto entry = runner::get_launch_entry(host_);
      if (entry) {
        std::lock_guard lock(taken_mutex);
        taken.insert(entry->pending_prompt_id.value_or(entry->script_id));
      } else if (last_round) {
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(drain);
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) runner::dispatch_launch_queue(host_);
    --feeders;
  });
  threads.emplace_back([&] {
    for (std::size_t i = 0; i < plain.size(); ++i) {
      std::vector<LaunchEntry> forwarded = {{plain[i]}};
      forwarded.insert(forwarded.end(), waiting.begin() + 30 + 5 * i, waiting.begin() + 35 + 5 * i);
      runner::forward_launch_entries(host_, std::move(forwarded));
    }
    --feeders;
  });
  for (auto& thread : threads) thread.join();

  EXPECT_THAT(queued(host_), IsEmpty());
  // A script the window took is not started, and one started is not taken.
  for (const auto& id : plain) {
    EXPECT_TRUE(eventually([&] { return taken.count(id) + started().count(id) == 1; })) << id;
    if (started().contains(id)) {
      EXPECT_TRUE(eventually([&] { return run_finished(id); })) << id;
    }
    EXPECT_LE(db::select_execution_logs(db(), id).value().size(), 1u) << id;
    taken.erase(id);
  }
  std::multiset<std::string> expected;
  for (const auto& entry : waiting) expected.insert(*entry.pending_prompt_id);
  EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace dovex::testing
