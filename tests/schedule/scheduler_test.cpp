// When schedules fire, followed with a clock of the test's own in a chosen
// time zone.

#include "schedule/scheduler.hpp"

#include <gtest/gtest.h>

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
  for (TimePoint now : moments) counts.push_back(timer.take_due({schedule}, now).due.size());
  return counts;
}

using Counts = std::vector<std::size_t>;

TEST(ScheduleTimer, CronFollowsLocalTimeAcrossADaylightSavingChange) {
  ScopedTimeZone zone("Europe/Berlin");
  // Summer time begins on 29 March 2026: 09:00 is 08:00 UTC before, 07:00 UTC after.
  const TimePoint start = utc(2026, 3, 28, 6);
  ScheduleTimer timer(start);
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
  ScheduleTimer timer(start);
  auto schedule = cron_schedule("*/20 * * * * *");
  EXPECT_EQ(fired_at(timer, schedule, {start, start + 19s, start + 20s, start + 21s, start + 40s}),
            (Counts{0, 0, 1, 0, 1}));
}

TEST(ScheduleTimer, ADueTimeFiresOnceAfterASuspendAndTheNextComesAfterNow) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 1, 12, 0, 30);
  ScheduleTimer timer(start);
  auto schedule = cron_schedule("* * * * *");
  EXPECT_EQ(fired_at(timer, schedule, {start}), Counts{0});
  // Asleep for ten minutes: ten times passed, one firing.
  const TimePoint woke = utc(2026, 5, 1, 12, 10, 45);
  EXPECT_EQ(fired_at(timer, schedule, {woke, woke + 1s}), (Counts{1, 0}));
  EXPECT_EQ(timer.next_due(), utc(2026, 5, 1, 12, 11));
  auto pass = timer.take_due({schedule}, woke + 2s);
  ASSERT_EQ(pass.next_run_updates.size(), 1u);
  EXPECT_EQ(pass.next_run_updates[0].second, rfc3339_utc(utc(2026, 5, 1, 12, 11)));
}

TEST(ScheduleTimer, IntervalsStartAtTheStoredTimeOrOneIntervalAfterStart) {
  const TimePoint start = utc(2026, 5, 1, 12);
  struct Case {
    std::optional<TimePoint> stored;
    TimePoint first;
  };
  for (const Case& c : {Case{start + 7s, start + 7s}, Case{start - 5s, start + 60s},
                        Case{std::nullopt, start + 60s}}) {
    ScheduleTimer timer(start);
    auto schedule = interval_schedule(60);
    if (c.stored) schedule.next_run_at = rfc3339_utc(*c.stored);
    EXPECT_EQ(fired_at(timer, schedule, {start}), Counts{0});
    EXPECT_EQ(timer.next_due(), c.first);
  }
}

TEST(ScheduleTimer, IntervalTimesAreNeverMadeUp) {
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(start);
  auto schedule = interval_schedule(10);
  EXPECT_EQ(fired_at(timer, schedule, {start, start + 10s, start + 15s}), (Counts{0, 1, 0}));
  EXPECT_EQ(timer.next_due(), start + 20s);
  // 35 seconds late: one firing, then back on the ten-second grid after now.
  EXPECT_EQ(fired_at(timer, schedule, {start + 55s, start + 56s}), (Counts{1, 0}));
  EXPECT_EQ(timer.next_due(), start + 60s);
}

TEST(ScheduleTimer, StartupFiresOnceAfterItsDelay) {
  const TimePoint start = utc(2026, 5, 1, 12);
  const std::vector<std::pair<int, TimePoint>> cases{{10, start + 10s}, {0, start}, {-5, start}};
  for (auto [delay, due] : cases) {
    ScheduleTimer timer(start);
    auto schedule = startup_schedule(delay);
    std::vector<TimePoint> moments{start, start + 9s, start + 10s, start + 11s, start + 1h};
    std::size_t total = 0;
    for (auto n : fired_at(timer, schedule, moments)) total += n;
    EXPECT_EQ(total, 1u) << delay;
    ScheduleTimer again(start);
    EXPECT_EQ(again.take_due({schedule}, due).due.size(), 1u) << delay;
  }
}

TEST(ScheduleTimer, StartupOncePerDaySkipsWhenItRanTodayInLocalTime) {
  ScopedTimeZone zone("Asia/Tokyo");
  // 01:00 on 2 May in Tokyo.
  const TimePoint start = utc(2026, 5, 1, 16);
  struct Case {
    TimePoint last_run;
    std::size_t fired;
  };
  // 23:30 on 1 May in Tokyo is yesterday there, though the same UTC date.
  for (const Case& c : {Case{utc(2026, 5, 1, 14, 30), 1}, Case{utc(2026, 5, 1, 15, 30), 0}}) {
    ScheduleTimer timer(start);
    auto schedule = startup_schedule(0);
    schedule.run_once_per_day = true;
    schedule.last_run_at = rfc3339_utc(c.last_run);
    EXPECT_EQ(timer.take_due({schedule}, start).due.size(), c.fired);
    EXPECT_EQ(timer.take_due({schedule}, start + 1h).due.size(), 0u);
  }
}

TEST(ScheduleTimer, AStartupScheduleMadeAfterTheStartWaitsForTheNextStart) {
  const TimePoint start = utc(2026, 5, 1, 12);
  ScheduleTimer timer(start);
  EXPECT_TRUE(timer.take_due({}, start).due.empty());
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
    ScheduleTimer timer(start);
    timer.set_start_ids(c.start_ids);
    EXPECT_EQ(fired_at(timer, startup_schedule(0), {start, start + 1h}), c.fired)
        << c.start_ids.size();
  }
}

TEST(ScheduleTimer, AMissedCronTimeFiresOnceAtStartOnlyWithCatchUp) {
  ScopedTimeZone zone("UTC");
  const TimePoint start = utc(2026, 5, 3, 12);
  for (bool catch_up : {true, false}) {
    ScheduleTimer timer(start);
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
  ScheduleTimer timer(start);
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
  EXPECT_TRUE(timer.take_due({}, utc(2026, 5, 2, 14)).due.empty());
  EXPECT_EQ(timer.next_due(), std::nullopt);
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
