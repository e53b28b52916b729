// The schedules' thread over a real database, reading clocks of the test's
// own that stand still until the test moves them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "db/schedules.hpp"
#include "schedule/schedule_changes.hpp"
#include "schedule/scheduler.hpp"
#include "support/eventually.hpp"
#include "support/schedule_request.hpp"
#include "support/thread_refusal.hpp"
#include "util/ids.hpp"

namespace dovex::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using schedule::BootClock;
using schedule::ClockReading;
using schedule::TimePoint;

class SchedulerClockTest : public CommandTest {
 protected:
  void set_clocks(ClockReading now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }

  // A schedules' thread of the program that `app` plays; `program` tells
  // whose clock reads are counted.
  schedule::Scheduler make_scheduler(app::AppHandle& app, std::size_t program = 0,
                                     milliseconds longest_wait = 20ms) {
    return schedule::Scheduler(
        app,
        [this](
            app::AppHandle& program, const db::Schedule& fired, TimePoint at,
            const std::optional<db::ScheduleClaim>& claim) -> Result<std::optional<std::string>> {
          // Recorded with its claim as the program records a firing, and not started.
          const std::string run_id = new_uuid_v4();
          auto won = db::record_schedule_firing(*program.states().find<db::DbState>(),
                                                {.run = {.id = run_id,
                                                         .schedule_id = fired.id,
                                                         .started_at = rfc3339_utc(at),
                                                         .status = "success"}},
                                                claim);
          if (!won) return fail(won.error());
          if (!*won) return std::nullopt;
          std::lock_guard lock(mutex_);
          ++firings_;
          ++firings_of_[fired.id];
          return run_id;
        },
        {.clock =
             [this, program] {
               std::lock_guard lock(mutex_);
               ++clock_reads_[program];
               return now_;
             },
         .longest_wait = longest_wait});
  }
  schedule::Scheduler make_scheduler() { return make_scheduler(app_); }

  std::size_t firings() {
    std::lock_guard lock(mutex_);
    return firings_;
  }

  std::size_t firings_of(const std::string& id) {
    std::lock_guard lock(mutex_);
    return firings_of_[id];
  }

  // The thread reads the clocks once as it begins, then at every look.
  std::size_t clock_reads(std::size_t program = 0) {
    std::lock_guard lock(mutex_);
    return clock_reads_[program];
  }

  std::optional<std::string> stored_next_run(const std::string& id) {
    auto schedule = db::select_schedule(db(), id);
    return schedule && *schedule ? (*schedule)->next_run_at : std::nullopt;
  }

  std::string add_schedule(const nlohmann::json& trigger) {
    const std::string script =
        ok("create_script",
           {{"req", {{"name", "Tick"}, {"description", ""}, {"code", "pass\n"}}}})["id"];
    nlohmann::json req = schedule_request({{"name", "Every minute"},
                                           {"script_id", script},
                                           {"trigger_type", "interval"},
                                           {"cron_expr", nullptr}});
    req.update(trigger);
    return ok("create_schedule", {{"req", req}}).get<std::string>();
  }

  std::string add_interval_schedule(std::int64_t seconds_between) {
    return add_schedule({{"interval_seconds", seconds_between}});
  }

 private:
  std::mutex mutex_;
  ClockReading now_;
  std::size_t firings_ = 0;
  std::map<std::string, std::size_t> firings_of_;
  std::size_t clock_reads_[2] = {0, 0};
};

TEST_F(SchedulerClockTest, AnIntervalKeepsItsSpanWhenTheWallClockIsSetBack) {
  const std::string id = add_interval_schedule(60);
  // Planned by the thread from the test's clocks, not from the save's.
  ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  const TimePoint wall = sys_days(2026y / May / 1) + 12h;
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  set_clocks({wall, booted});
  auto scheduler = make_scheduler();
  scheduler.start();
  ASSERT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(wall + 60s); }));

  // An hour back on the wall clock while the minute runs out.
  set_clocks({wall - 1h + 60s, booted + 60s});
  scheduler.wake();
  EXPECT_TRUE(eventually([&] { return firings() == 1; }));
  // The next time as the user sees it: a minute later on the clock as it now is.
  EXPECT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(wall - 1h + 120s); }));
  scheduler.stop();
  EXPECT_EQ(firings(), 1u);
}

// A time the thread plans without a firing (a first plan, the next time of a
// schedule switched on) is told to the pages once stored, so an open list
// shows it; a look that changes nothing tells nothing.
TEST_F(SchedulerClockTest, APlanStoredWithoutAFiringIsToldToThePages) {
  const std::string id = add_interval_schedule(60);
  ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  const TimePoint wall = sys_days(2026y / May / 1) + 12h;
  set_clocks({wall, BootClock::time_point() + 1000s});
  const auto told = [&] {
    for (auto& later : app_.take_later_work()) later.work();
    return std::ranges::count_if(app_.events(), [](const RecordingApp::Event& event) {
      return event.name == schedule::kSchedulesChangedEvent;
    });
  };
  auto scheduler = make_scheduler();
  scheduler.start();
  ASSERT_TRUE(eventually([&] { return told() == 1; }));
  EXPECT_EQ(stored_next_run(id), rfc3339_utc(wall + 60s));

  const std::size_t reads = clock_reads();
  scheduler.wake();
  ASSERT_TRUE(eventually([&] { return clock_reads() >= reads + 2; }));
  EXPECT_EQ(told(), 1);
  scheduler.stop();
}

// The desktop program and a headless host on one data folder, each with its
// own connection to the database and its own schedules' thread: every time
// of a schedule is fired by one of them only.
TEST_F(SchedulerClockTest, TwoProgramsOnOneDataFolderFireEachTimeOnce) {
  const std::vector<std::string> ids{
      add_interval_schedule(60),
      add_schedule({{"trigger_type", "cron"}, {"cron_expr", "* * * * *"}})};
  for (const auto& id : ids) ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  const TimePoint wall = sys_days(2026y / May / 1) + 12h + 30s;
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  set_clocks({wall, booted});
  RecordingApp other;
  auto other_db = db::init_db(dir_ / "dovex.db");
  ASSERT_TRUE(other_db.has_value()) << other_db.error();
  other.states().manage(*other_db);
  auto first = make_scheduler(app_, 0);
  auto second = make_scheduler(other, 1);
  first.start();
  second.start();
  ASSERT_TRUE(eventually([&] {
    return stored_next_run(ids[0]) == rfc3339_utc(wall + 60s) &&
           stored_next_run(ids[1]) == rfc3339_utc(wall + 30s);
  }));

  // Each minute the interval is due once and the cron time once.
  for (std::size_t minute = 1; minute <= 4; ++minute) {
    SCOPED_TRACE(minute);
    set_clocks({wall + minutes(minute), booted + minutes(minute)});
    const std::size_t reads[2] = {clock_reads(0), clock_reads(1)};
    first.wake();
    second.wake();
    EXPECT_TRUE(eventually([&] { return firings() >= 2 * minute; }));
    // Both have taken a whole look and another since the clocks moved.
    ASSERT_TRUE(eventually(
        [&] { return clock_reads(0) >= reads[0] + 4 && clock_reads(1) >= reads[1] + 4; }));
    for (const auto& id : ids) EXPECT_EQ(firings_of(id), minute);
  }
  first.stop();
  second.stop();
}

// A program that starts just after a cron time (catch-up off) skips that
// time itself, but leaves it stored for a program that was already running
// and has yet to look: storing the next time over it would take that firing
// from both programs.
TEST_F(SchedulerClockTest, AProgramStartingJustAfterACronTimeLeavesItToTheOneRunning) {
  const std::string id = add_schedule({{"trigger_type", "cron"}, {"cron_expr", "* * * * *"}});
  ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  const TimePoint due = sys_days(2026y / May / 1) + 12h + 1min;
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  set_clocks({due - 30s, booted});
  // The running program sleeps until it is woken: its due time is 30 s away.
  auto running = make_scheduler(app_, 0, hours(1));
  running.start();
  ASSERT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(due); }));
  // Its third read (start, look, the wait's length) is the last before it
  // sleeps: moving the clocks sooner would let it see the time pass and fire.
  ASSERT_TRUE(eventually([&] { return clock_reads(0) >= 3; }));

  // A second program starts one second after the time, before the running one looks.
  set_clocks({due + 1s, booted + 31s});
  RecordingApp other;
  auto other_db = db::init_db(dir_ / "dovex.db");
  ASSERT_TRUE(other_db.has_value()) << other_db.error();
  other.states().manage(*other_db);
  auto starting = make_scheduler(other, 1);
  starting.start();
  ASSERT_TRUE(eventually([&] { return clock_reads(1) >= 3; }));
  EXPECT_EQ(firings(), 0u);
  EXPECT_EQ(stored_next_run(id), rfc3339_utc(due));

  running.wake();
  ASSERT_TRUE(eventually([&] { return firings() == 1; }));
  EXPECT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(due + 1min); }));

  running.stop();
  starting.stop();

  // Alone, a program starting just after a time skips it, and stores its
  // next time once the time left for others (whose clocks may be behind) has
  // passed.
  set_clocks({due + 1min + 1s, booted + 91s});
  auto alone = make_scheduler(other, 1);
  alone.start();
  const std::size_t reads = clock_reads(1);
  ASSERT_TRUE(eventually([&] { return clock_reads(1) >= reads + 3; }));
  EXPECT_EQ(stored_next_run(id), rfc3339_utc(due + 1min));
  set_clocks({due + 1min + 41s, booted + 131s});
  EXPECT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(due + 2min); }));
  EXPECT_EQ(firings(), 1u);
  alone.stop();
}

// A held first look comes when it is released, or by itself once its bound
// has passed; stopping the thread meanwhile ends it without a look.
TEST_F(SchedulerClockTest, AHeldFirstLookWaitsForItsReleaseOrItsBound) {
  const std::string id = add_interval_schedule(60);
  const TimePoint wall = sys_days(2026y / May / 1) + 12h;
  set_clocks({wall, BootClock::time_point() + 1000s});
  const std::string planned = rfc3339_utc(wall + 60s);
  struct Case {
    std::string name;
    milliseconds bound;
    bool released;
  };
  for (const Case& c : {Case{"released", 1h, true}, Case{"bound passed", 20ms, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
    auto scheduler = make_scheduler();
    scheduler.hold_first_look(c.bound);
    scheduler.start();
    if (c.released) scheduler.release_first_look();
    EXPECT_TRUE(eventually([&] { return stored_next_run(id) == planned; }));
    scheduler.stop();
  }

  ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  auto held = make_scheduler();
  held.hold_first_look(1h);
  const std::size_t reads_before = clock_reads();
  held.start();
  ASSERT_TRUE(eventually([&] { return clock_reads() > reads_before; }));
  held.stop();
  EXPECT_EQ(clock_reads(), reads_before + 1);
  EXPECT_EQ(stored_next_run(id), std::nullopt);
}

// The system refuses the thread at the start (its limit of processes
// reached): the scheduler asks for it again by itself, on the host's loop,
// one retry waiting at a time and each a little later, up to a bound; once it
// has it, the schedules fire with none of them changed.
TEST_F(SchedulerClockTest, AThreadRefusedAtTheStartIsAskedForAgainByItself) {
  const std::string id = add_interval_schedule(60);
  ASSERT_TRUE(db::set_schedule_next_run(db(), id, std::nullopt));
  const TimePoint wall = sys_days(2026y / May / 1) + 12h;
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  set_clocks({wall, booted});
  auto scheduler = make_scheduler();
  std::vector<milliseconds> delays;
  {
    ThreadRefusal refusal;
    EXPECT_FALSE(scheduler.start().has_value());
    for (int retry = 0; retry < 9; ++retry) {
      auto later = app_.take_later_work();
      ASSERT_EQ(later.size(), 1u) << retry;
      delays.push_back(later[0].delay);
      later[0].work();
    }
  }
  EXPECT_EQ(delays.front(), schedule::Scheduler::kFirstRetry);
  for (std::size_t i = 1; i < delays.size(); ++i) {
    EXPECT_GE(delays[i], delays[i - 1]);
    EXPECT_LE(delays[i], schedule::Scheduler::kLongestRetry);
  }
  EXPECT_EQ(delays.back(), schedule::Scheduler::kLongestRetry);
  EXPECT_EQ(stored_next_run(id), std::nullopt);

  auto later = app_.take_later_work();
  ASSERT_EQ(later.size(), 1u);
  later[0].work();
  EXPECT_TRUE(app_.take_later_work().empty());
  ASSERT_TRUE(eventually([&] { return stored_next_run(id) == rfc3339_utc(wall + 60s); }));
  set_clocks({wall + 60s, booted + 60s});
  EXPECT_TRUE(eventually([&] { return firings() == 1; }));
  scheduler.stop();
}

}  // namespace
}  // namespace dovex::testing
