// When schedules fire, followed with a clock of the test's own in a chosen
// time zone.

#include "schedule/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/scoped_state.hpp"
#include "util/ids.hpp"

namespace dovex::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using schedule::BootClock;
using schedule::ClockReading;
using schedule::ScheduleTimer;
using schedule::TimePoint;

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::string zone) : tz_("TZ", std::move(zone)) { ::tzset(); }

 private:
  struct TzsetOnExit {
    ~TzsetOnExit() { ::tzset(); }
  };
  TzsetOnExit tzset_on_exit_;
  ScopedEnvVar tz_;
};

TimePoint utc(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

// The clocks at a wall time, when nobody has set the wall clock: the boot
// clock has run just as far.
ClockReading at(TimePoint wall) {
  return {wall, BootClock::time_point(wall.time_since_epoch())};
}

db::Schedule cron_schedule(const std::string& expr) {
  db::Schedule s;
  s.id = "cron";
  s.name = "Cron";
  s.trigger_type = "cron";
  s.cron_expr = expr;
  s.updated_at = rfc3339_utc(utc(2026, 1, 1, 0));
  return s;
}

db::Schedule interval_schedule(std::int64_t seconds_between) {
  db::Schedule s;
  s.id = "interval";
  s.name = "Interval";
  s.trigger_type = "interval";
  s.interval_seconds = seconds_between;
  s.updated_at = rfc3339_utc(utc(2026, 1, 1, 0));
  return s;
}

db::Schedule startup_schedule(std::int64_t delay) {
  db::Schedule s;
  s.id = "startup";
  s.name = "Startup";
  s.trigger_type = "startup";
  s.startup_delay_sec = delay;
  s.updated_at = rfc3339_utc(utc(2026, 1, 1, 0));
  return s;
}

// How many times the schedule fired at each of the moments looked at.
std::vector<std::size_t> fired_at(ScheduleTimer& timer, const db::Schedule& schedule,
                                  const std::vector<TimePoint>& moments) {
  std::vector<std::size_t> counts;
  for (TimePoint now : moments) counts.push_back(timer.take_due({schedule}, at(now)).due.size());
  return counts;
}

using Counts = std::vector<std::size_t>;

TEST(ScheduleTimer, CronFollowsLocalTimeAcrossADaylightSavingChange) {
  ScopedTimeZone zone("Europe/Berlin");
  // Summer time begins on 29 March 2026: 09:00 is 08:00 UTC before, 07:00 UTC after.
  const TimePoint start = utc(2026, 3, 28, 6);
  ScheduleTimer timer(at(start));
  auto schedule = cron_schedule("0 9 * * *");
  EXPECT_EQ(fired_at(timer, schedule, {start}), Counts{0});
  EXPECT_EQ(timer.next_due(), utc(2026, 3, 28, 8));
  EXPECT_EQ(fired_at(timer, schedule, {utc(2026, 3, 28, 7, 59, 59), utc(2026, 3, 28, 8)}),
            (Counts{0, 1}));
  EXPECT_EQ(timer.next_due(), utc(2026, 3, 29, 7));
  EXPECT_EQ(fired_at(timer, schedule, {utc(2026, 3, 29, 7, 0, 1)}), Counts{1});
  EXPECT_EQ(timer.next_due(), utc(2026, 3, 30, 7));
}

TEST(ScheduleTimer, ASixFieldCronFiresAtItsSeconds) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(at(start));
  auto schedule = cron_schedule("*/20 * * * * *");
  EXPECT_EQ(fired_at(timer, schedule, {start, start + 19s, start + 20s, start + 21s, start + 40s}),
            (Counts{0, 0, 1, 0, 1}));
}

TEST(ScheduleTimer, ADueTimeFiresOnceAfterASuspendAndTheNextComesAfterNow) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12, 0, 30);
  ScheduleTimer timer(at(start));
  auto schedule = cron_schedule("* * * * *");
  EXPECT_EQ(fired_at(timer, schedule, {start}), Counts{0});
  // Asleep for ten minutes: ten times passed, one firing.
  const TimePoint woke = utc(2026, 5, 1, 12, 10, 45);
  EXPECT_EQ(fired_at(timer, schedule, {woke, woke + 1s}), (Counts{1, 0}));
  EXPECT_EQ(timer.next_due(), utc(2026, 5, 1, 12, 11));
  auto pass = timer.take_due({schedule}, at(woke + 2s));
  ASSERT_EQ(pass.next_run_updates.size(), 1u);
  EXPECT_EQ(pass.next_run_updates[0].next, rfc3339_utc(utc(2026, 5, 1, 12, 11)));
}

TEST(ScheduleTimer, IntervalsStartAtTheStoredTimeOrOneIntervalAfterStart) {
  const TimePoint start = utc(2026, 5, 1, 12);
  struct Case {
    std::optional<TimePoint> stored;
    TimePoint first;
  };
  // A stored time more than an interval ahead was planned before the wall
  // clock was set back while the program was not running.
  for (const Case& c : {Case{start + 7s, start + 7s}, Case{start - 5s, start + 60s},
                        Case{std::nullopt, start + 60s}, Case{start + 2h, start + 60s}}) {
    ScheduleTimer timer(at(start));
    auto schedule = interval_schedule(60);
    if (c.stored) schedule.next_run_at = rfc3339_utc(*c.stored);
    EXPECT_EQ(fired_at(timer, schedule, {start}), Counts{0});
    EXPECT_EQ(timer.next_due(), c.first);
  }
}

TEST(ScheduleTimer, IntervalTimesAreNeverMadeUp) {
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(at(start));
  auto schedule = interval_schedule(10);
  EXPECT_EQ(fired_at(timer, schedule, {start, start + 10s, start + 15s}), (Counts{0, 1, 0}));
  EXPECT_EQ(timer.next_due(), start + 20s);
  // 35 seconds late: one firing, then back on the ten-second grid after now.
  EXPECT_EQ(fired_at(timer, schedule, {start + 55s, start + 56s}), (Counts{1, 0}));
  EXPECT_EQ(timer.next_due(), start + 60s);
}

// The wall clock set while the program runs, by hand or by time
// synchronisation: intervals and start-up delays keep their span, cron times
// are planned anew from the new time, and the times stored for the user to see
// follow the wall clock.
TEST(ScheduleTimer, SettingTheWallClockHoldsNoScheduleBack) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12, 0, 30);
  // The boot clock counts from its own origin, far from the wall clock's.
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  const auto every_minute = cron_schedule("* * * * *");
  auto catching_up = every_minute;
  catching_up.catch_up = true;
  struct Case {
    const char* name;
    db::Schedule schedule;
    int step_at;  // the look, in seconds after the start, just before which the clock is set
    seconds step;
    std::vector<int> fired;  // the looks, from the step on, at which it fired
  };
  const std::vector<Case> cases{
      // First due at 60, then every minute.
      {"interval, back 1 h", interval_schedule(60), 90, -1h, {120, 180}},
      {"interval, forward 1 h", interval_schedule(60), 90, 1h, {120, 180}},
      {"interval, back 5 s", interval_schedule(60), 90, -5s, {120, 180}},
      {"interval, forward 5 s", interval_schedule(60), 90, 5s, {120, 180}},
      {"start-up, back 1 h", startup_schedule(10), 5, -1h, {10}},
      // Due at 30, 90 (12:02), 150 and so on while nobody sets the clock.
      {"cron, back 1 h", every_minute, 100, -1h, {150, 210}},
      {"cron, back 90 s", every_minute, 100, -90s, {120, 180}},
      {"cron, back 5 s just after a firing", every_minute, 92, -5s, {155, 215}},
      // The times stepped over are skipped; with catch-up they fire once, at once.
      {"cron, forward 1 h", every_minute, 100, 1h, {150, 210}},
      {"cron, forward 5 s over a time", every_minute, 88, 5s, {145, 205}},
      {"cron catching up, forward 1 h", catching_up, 100, 1h, {100, 150, 210}},
      {"cron catching up, forward 5 s over a time", catching_up, 88, 5s, {88, 145, 205}},
  };
  // One look a second for 220 seconds, storing the next times as the thread does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::Schedule schedule = c.schedule;
    ScheduleTimer timer({start, booted});
    std::vector<int> fired;
    for (int second = 0; second <= 220; ++second) {
      const ClockReading now{start + seconds(second) + (second >= c.step_at ? c.step : 0s),
                             booted + seconds(second)};
      auto pass = timer.take_due({schedule}, now);
      for (const auto& update : pass.next_run_updates) schedule.next_run_at = update.next;
      if (second < c.step_at) continue;
      if (!pass.due.empty()) fired.push_back(second);
      if (second != c.step_at) continue;
      auto next = std::ranges::upper_bound(c.fired, second);
      ASSERT_NE(next, c.fired.end());
      const TimePoint shown = now.wall + seconds(*next - second);
      EXPECT_EQ(timer.next_due(), shown);
      if (schedule.trigger_type != "startup") {
        EXPECT_EQ(schedule.next_run_at, rfc3339_utc(shown));
      }
    }
    EXPECT_EQ(fired, c.fired);
  }
}

// A daily time due in half an hour, and the wall clock set forward over it;
// or the look comes late, the machine asleep or busy, which is no set.
TEST(ScheduleTimer, ACronTimeSteppedOverFiresOnlyWithCatchUpOneThatCameLateFiresAlways) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12);
  const BootClock::time_point booted = BootClock::time_point() + 1000s;
  struct Case {
    const char* name;
    seconds late;  // how long the look was held up
    seconds step;  // how far the wall clock was set forward meanwhile
    bool catch_up;
    std::size_t fired;
    TimePoint next;
  };
  const std::vector<Case> cases{
      {"forward 1 h", 0s, 1h, false, 0, utc(2026, 5, 2, 12, 30)},
      {"forward 1 h, catching up", 0s, 1h, true, 1, utc(2026, 5, 2, 12, 30)},
      {"forward 3 d", 0s, 72h, false, 0, utc(2026, 5, 4, 12, 30)},
      {"forward 3 d, catching up", 0s, 72h, true, 1, utc(2026, 5, 4, 12, 30)},
      {"40 min late", 40min, 0s, false, 1, utc(2026, 5, 2, 12, 30)},
      {"40 min late, then forward 1 h", 40min, 1h, false, 1, utc(2026, 5, 2, 12, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto schedule = cron_schedule("30 12 * * *");
    schedule.catch_up = c.catch_up;
    schedule.next_run_at = rfc3339_utc(utc(2026, 5, 1, 12, 30));
    ScheduleTimer timer({start, booted});
    EXPECT_TRUE(timer.take_due({schedule}, {start, booted}).due.empty());
    const ClockReading looked{start + c.late + c.step, booted + c.late};
    EXPECT_EQ(timer.take_due({schedule}, looked).due.size(), c.fired);
    EXPECT_TRUE(timer.take_due({schedule}, {looked.wall + 1s, looked.elapsed + 1s}).due.empty());
    EXPECT_EQ(timer.next_due(), c.next);
  }
}

TEST(ScheduleTimer, StartupFiresOnceAfterItsDelay) {
  const TimePoint start = utc(2026, 5, 1, 12);
  const std::vector<std::pair<int, TimePoint>> cases{{10, start + 10s}, {0, start}, {-5, start}};
  for (auto [delay, due] : cases) {
    ScheduleTimer timer(at(start));
    auto schedule = startup_schedule(delay);
    std::vector<TimePoint> moments{start, start + 9s, start + 10s, start + 11s, start + 1h};
    std::size_t total = 0;
    for (auto n : fired_at(timer, schedule, moments)) total += n;
    EXPECT_EQ(total, 1u) << delay;
    ScheduleTimer again(at(start));
    EXPECT_EQ(again.take_due({schedule}, at(due)).due.size(), 1u) << delay;
  }
}

// A firing that waited for the user's input (waiting still, or dismissed) is
// no run, but the day's firing all the same.
TEST(ScheduleTimer, StartupOncePerDaySkipsWhenItRanTodayInLocalTime) {
  ScopedTimeZone zone("Asia/Tokyo");
  // 01:00 on 2 May in Tokyo.
  const TimePoint start = utc(2026, 5, 1, 16);
  const TimePoint yesterday = utc(2026, 5, 1, 14, 30);
  const TimePoint today = utc(2026, 5, 1, 15, 30);
  struct Case {
    std::optional<TimePoint> last_run;
    std::optional<TimePoint> last_fired;
    std::size_t fired;
  };
  // 23:30 on 1 May in Tokyo is yesterday there, though the same UTC date.
  for (const Case& c : {Case{yesterday, std::nullopt, 1}, Case{today, std::nullopt, 0},
                        Case{std::nullopt, today, 0}, Case{yesterday, today, 0},
                        Case{today, yesterday, 0}, Case{yesterday, yesterday, 1}}) {
    ScheduleTimer timer(at(start));
    auto schedule = startup_schedule(0);
    schedule.run_once_per_day = true;
    if (c.last_run) schedule.last_run_at = rfc3339_utc(*c.last_run);
    if (c.last_fired) schedule.last_fired_at = rfc3339_utc(*c.last_fired);
    EXPECT_EQ(timer.take_due({schedule}, at(start)).due.size(), c.fired)
        << schedule.last_run_at.value_or("-") << " " << schedule.last_fired_at.value_or("-");
    EXPECT_EQ(timer.take_due({schedule}, at(start + 1h)).due.size(), 0u);
  }
}

TEST(ScheduleTimer, AStartupScheduleMadeAfterTheStartWaitsForTheNextStart) {
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(at(start));
  EXPECT_TRUE(timer.take_due({}, at(start)).due.empty());
  auto schedule = startup_schedule(0);
  EXPECT_EQ(fired_at(timer, schedule, {start + 5s, start + 1h}), (Counts{0, 0}));
}

// The thread's first look can come after a command already added a schedule:
// only those read at the start count as there at the start.
TEST(ScheduleTimer, AScheduleAddedBeforeTheFirstLookIsNotOneOfTheStart) {
  const TimePoint start = utc(2026, 5, 1, 12);
  struct Case {
    std::unordered_set<std::string> start_ids;
    Counts fired;
  };
  for (const Case& c : {Case{{"startup"}, {1, 0}}, Case{{}, {0, 0}}}) {
    ScheduleTimer timer(at(start));
    timer.set_start_ids(c.start_ids);
    EXPECT_EQ(fired_at(timer, startup_schedule(0), {start, start + 1h}), c.fired)
        << c.start_ids.size();
  }
}

TEST(ScheduleTimer, AMissedCronTimeFiresOnceAtStartOnlyWithCatchUp) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 3, 12);
  for (bool catch_up : {true, false}) {
    ScheduleTimer timer(at(start));
    auto schedule = cron_schedule("0 9 * * *");
    schedule.catch_up = catch_up;
    // Planned for two days ago: two times were missed.
    schedule.next_run_at = rfc3339_utc(utc(2026, 5, 1, 9));
    EXPECT_EQ(fired_at(timer, schedule, {start, start + 1s}), (Counts{catch_up ? 1u : 0u, 0}))
        << catch_up;
    EXPECT_EQ(timer.next_due(), utc(2026, 5, 4, 9));
  }
}

TEST(ScheduleTimer, DisabledNeverFiresAndEditsApplyAtOnce) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(at(start));
  auto schedule = cron_schedule("0 13 * * *");
  schedule.enabled = false;
  EXPECT_EQ(fired_at(timer, schedule, {start, utc(2026, 5, 1, 13), utc(2026, 5, 2, 13)}),
            (Counts{0, 0, 0}));
  EXPECT_EQ(timer.next_due(), std::nullopt);

  schedule.enabled = true;
  EXPECT_EQ(fired_at(timer, schedule, {utc(2026, 5, 2, 13, 30)}), Counts{0});
  EXPECT_EQ(timer.next_due(), utc(2026, 5, 3, 13));
  schedule.cron_expr = "0 14 * * *";
  schedule.updated_at = rfc3339_utc(utc(2026, 5, 2, 13, 31));
  EXPECT_EQ(fired_at(timer, schedule, {utc(2026, 5, 2, 13, 31)}), Counts{0});
  EXPECT_EQ(timer.next_due(), utc(2026, 5, 2, 14));

  // A deleted schedule is forgotten.
  EXPECT_TRUE(timer.take_due({}, at(utc(2026, 5, 2, 14))).due.empty());
  EXPECT_EQ(timer.next_due(), std::nullopt);
}

// The planned time stored by other programs on the data folder is the one
// every program follows: a look that finds it due fires it (its claim moves
// the stored time on), however late the look; one that finds it ahead waits
// for it. Neither stores a time of this program's own over it.
TEST(ScheduleTimer, ATimeAnotherProgramStoredIsFiredWhenDueAndWaitedForOtherwise) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12);
  struct Case {
    const char* name;
    db::Schedule schedule;
    TimePoint first;                    // stored when this program starts
    TimePoint stored;                   // stored by another program since
    TimePoint looked;                   // this program's next look
    std::optional<TimePoint> next;      // the claim's next time when it fires
    std::optional<TimePoint> next_due;  // otherwise the time it waits for
  };
  const std::vector<Case> cases{
      // The other fired start+2 and stored start+4, which has just come.
      {"interval, due", interval_schedule(2), start + 2s, start + 4s, start + 4100ms, start + 6s,
       std::nullopt},
      {"interval, due since longer than an interval", interval_schedule(2), start + 2s, start + 4s,
       start + 7500ms, start + 8s, std::nullopt},
      {"interval, ahead", interval_schedule(2), start + 2s, start + 4s, start + 3500ms,
       std::nullopt, start + 4s},
      // A program whose clock is some seconds ahead fired start+5 by its clock
      // while this one read start+2, and stored start+10.
      {"cron, ahead", cron_schedule("*/5 * * * * *"), start + 5s, start + 10s, start + 2s,
       std::nullopt, start + 10s},
      {"cron, due", cron_schedule("*/5 * * * * *"), start + 5s, start + 10s, start + 10200ms,
       start + 15s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::Schedule schedule = c.schedule;
    schedule.next_run_at = rfc3339_utc(c.first);
    ScheduleTimer timer(at(start));
    auto first = timer.take_due({schedule}, at(start));
    EXPECT_TRUE(first.due.empty());
    EXPECT_TRUE(first.next_run_updates.empty());
    schedule.next_run_at = rfc3339_utc(c.stored);
    auto pass = timer.take_due({schedule}, at(c.looked));
    EXPECT_EQ(pass.due.size(), c.next ? 1u : 0u);
    if (c.next) {
      ASSERT_EQ(pass.next_run_updates.size(), 1u);
      EXPECT_EQ(pass.next_run_updates[0].seen, schedule.next_run_at);
      EXPECT_EQ(pass.next_run_updates[0].next, rfc3339_utc(*c.next));
      EXPECT_TRUE(pass.next_run_updates[0].claim);
    } else {
      EXPECT_TRUE(pass.next_run_updates.empty());
      EXPECT_EQ(timer.next_due(), c.next_due);
    }
  }
}

// Starting, a program finds a time that has just passed: a program already
// running, whose clock may be behind, may be about to fire it, so it stays
// stored. When none has, the starting program fires it at its own first time,
// or, that being later, stores its own first time over it after a while.
TEST(ScheduleTimer, AStartingProgramLeavesATimeThatJustPassedToTheOthersForAWhile) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12, 0, 30);
  struct Case {
    const char* name;
    db::Schedule schedule;
    TimePoint own_first;
    bool fires_at_own_first;  // else it is stored once the while has passed
  };
  const std::vector<Case> cases{
      {"interval of 2 s", interval_schedule(2), start + 2s, true},
      {"interval of 60 s", interval_schedule(60), start + 60s, false},
      {"cron every 5 s", cron_schedule("*/5 * * * * *"), start + 5s, true},
      {"cron every hour", cron_schedule("0 * * * *"), utc(2026, 5, 1, 13), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::Schedule schedule = c.schedule;
    const std::string passed = rfc3339_utc(start - 1s);
    schedule.next_run_at = passed;
    ScheduleTimer timer(at(start));
    auto first = timer.take_due({schedule}, at(start));
    EXPECT_TRUE(first.due.empty());
    EXPECT_TRUE(first.next_run_updates.empty());
    EXPECT_EQ(timer.next_due(), c.own_first);
    // Until its own first time nothing is fired or stored.
    auto before = timer.take_due({schedule}, at(c.own_first - 1s));
    EXPECT_TRUE(before.due.empty());
    if (c.fires_at_own_first) {
      EXPECT_TRUE(before.next_run_updates.empty());
      auto pass = timer.take_due({schedule}, at(c.own_first));
      EXPECT_EQ(pass.due.size(), 1u);
      ASSERT_EQ(pass.next_run_updates.size(), 1u);
      EXPECT_TRUE(pass.next_run_updates[0].claim);
      EXPECT_EQ(pass.next_run_updates[0].seen, passed);
    } else {
      ASSERT_EQ(before.next_run_updates.size(), 1u);
      EXPECT_FALSE(before.next_run_updates[0].claim);
      EXPECT_EQ(before.next_run_updates[0].next, rfc3339_utc(c.own_first));
    }
  }
}

TEST(StoredTimestamps, ReadTheFormsTheProgramWrites) {
  const TimePoint t = utc(2026, 12, 14, 9, 5, 7);
  EXPECT_EQ(schedule::parse_timestamp(rfc3339_utc(t + 123ms)), t + 123ms);
  EXPECT_EQ(schedule::parse_timestamp("2026-12-14T18:05:07+09:00"), t);
  EXPECT_EQ(schedule::parse_timestamp("2026-12-14T09:05:07Z"), t);
  for (const char* bad : {"", "2026-12-14", "2026-13-14T09:05:07Z", "2026-12-14T09:05:07",
                          "2026-12-14T09:05:07+0900", "yesterday"}) {
    EXPECT_EQ(schedule::parse_timestamp(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace dovex::testing
