// Several programs on one data folder, each with its own connection to the
// one database file, its own schedules' timer and its own clocks, some
// seconds apart (a folder on a shared disk): played look by look on a time of
// the test's own, as their schedules' threads would take them. The database
// logs every change of a stored planned time, so the test sees whether each
// was a firing's claim.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db_fixture.hpp"
#include "db/schedules.hpp"
#include "schedule/scheduler.hpp"
#include "util/ids.hpp"

namespace dovex::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using schedule::BootClock;
using schedule::ClockReading;
using schedule::ScheduleTimer;
using schedule::TimePoint;

// The true time at which the play begins: a little after a whole minute.
const TimePoint kBegin = sys_days(2026y / May / 1) + 12h + 1s;

struct ProgramPlay {
  seconds offset;                 // its wall clock minus the true time
  seconds joins = 0s;             // when it starts
  std::optional<seconds> killed;  // from when it is killed
  enum { waiting, after_a_record, before_a_record } killed_while = waiting;
};

struct Firing {
  std::size_t program;
  std::string schedule_id;
  std::optional<std::string> due;
  std::optional<std::string> next;
  TimePoint truth;
};

class SharedFolderSchedulesTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    add_script("s");
    raw().exec(
        "CREATE TABLE next_run_log (n INTEGER PRIMARY KEY, schedule_id TEXT, old TEXT, new TEXT)");
    raw().exec(
        "CREATE TRIGGER log_next_run AFTER UPDATE OF next_run_at ON schedules "
        "WHEN old.next_run_at IS NOT new.next_run_at BEGIN "
        "INSERT INTO next_run_log (schedule_id, old, new) "
        "VALUES (new.id, old.next_run_at, new.next_run_at); END");
  }

  // Stored as a program whose clock reads the true time would store it.
  void add_timed_schedule(const std::string& id, const std::string& trigger,
                          const std::string& first) {
    raw().exec(
        "INSERT INTO schedules (id, name, script_id, trigger_type, cron_expr, interval_seconds, "
        "next_run_at, created_at, updated_at) VALUES ('" +
        id + "', '" + id + "', 's', " + trigger + ", '" + first + "', '2026-01-01T00:00:00Z', " +
        "'2026-01-01T00:00:00Z')");
  }

  // The changes of the schedule's stored time, as (from, to).
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> changes_of(
      const std::string& id) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> changes;
    for (const auto& row : raw().query("SELECT old, new FROM next_run_log WHERE schedule_id = '" +
                                       id + "' ORDER BY n")) {
      changes.emplace_back(row[0], row[1]);
    }
    return changes;
  }

  // Plays the programs for `length` of true time; answers every firing.
  std::vector<Firing> play(const std::vector<ProgramPlay>& plays, seconds length, unsigned seed) {
    struct Program {
      ProgramPlay play;
      BootClock::time_point booted;  // its boot clock at the beginning
      db::DbHandle db;
      std::optional<ScheduleTimer> timer;
      TimePoint next_look;
      bool alive = true;
    };
    std::vector<Program> programs;
    for (std::size_t i = 0; i < plays.size(); ++i) {
      auto opened = db::init_db(file());
      EXPECT_TRUE(opened.has_value()) << opened.error();
      if (!opened) return {};
      programs.push_back({plays[i], BootClock::time_point() + (i + 1) * 1000s, *opened,
                          std::nullopt, kBegin + plays[i].joins});
    }
    std::mt19937 random(seed);
    std::vector<Firing> firings;
    TimePoint truth = kBegin;
    const auto clocks_of = [&](const Program& p) -> ClockReading {
      return {truth + p.play.offset, p.booted + (truth - kBegin)};
    };
    const auto killed_now = [&](const Program& p) {
      return p.play.killed && truth >= kBegin + *p.play.killed;
    };

    // One look of the program's schedules' thread. Another program's whole
    // look may come between its read of the schedules and its writes.
    std::function<void(std::size_t, bool)> look = [&](std::size_t index, bool may_interleave) {
      Program& p = programs[index];
      const auto clock = [&] {
        if (may_interleave && random() % 2 == 0) {
          for (std::size_t other = 0; other < programs.size(); ++other) {
            const Program& q = programs[other];
            if (other != index && q.alive && q.timer && q.next_look <= truth + 300ms) {
              look(other, false);
              break;
            }
          }
        }
        return clocks_of(p);
      };
      const auto fire =
          [&](const db::Schedule& s, TimePoint at,
              const std::optional<db::ScheduleClaim>& claim) -> Result<std::optional<std::string>> {
        if (!p.alive) return fail("killed");
        if (killed_now(p) && p.play.killed_while == ProgramPlay::before_a_record) {
          p.alive = false;
          return fail("killed");
        }
        const std::string run_id = new_uuid_v4();
        const bool won =
            DOVEX_TRY(db::record_schedule_firing(*p.db,
                                                 {.run = {.id = run_id,
                                                          .schedule_id = s.id,
                                                          .started_at = rfc3339_utc(at),
                                                          .status = "running"}},
                                                 claim));
        if (!won) return std::nullopt;
        firings.push_back({index, s.id, claim ? claim->due : std::nullopt,
                           claim ? claim->next : std::nullopt, truth});
        if (killed_now(p) && p.play.killed_while == ProgramPlay::after_a_record) p.alive = false;
        return run_id;
      };
      auto next = schedule::look_at_schedules(*p.db, *p.timer, clock, fire);
      // As the thread waits: until the next planned time, 10 s at most, and
      // then a little late.
      milliseconds wait = 10s;
      if (next) {
        wait = std::clamp(ceil<milliseconds>(*next - clocks_of(p).wall), 1ms, wait);
      }
      p.next_look = truth + wait + milliseconds(random() % 200);
    };

    for (;;) {
      auto next = std::ranges::min_element(
          programs, {}, [](const Program& p) { return p.alive ? p.next_look : TimePoint::max(); });
      if (!next->alive || next->next_look > kBegin + length) break;
      truth = std::max(truth, next->next_look);
      if (killed_now(*next) && next->play.killed_while == ProgramPlay::waiting) {
        next->alive = false;
        continue;
      }
      if (!next->timer) next->timer.emplace(clocks_of(*next));
      look(static_cast<std::size_t>(next - programs.begin()), true);
    }
    return firings;
  }
};

// Each stored time of a cron and of an interval schedule is fired exactly
// once, by whichever program claims it first, and nothing but a firing's
// claim ever moves it: no program stores a time of its own over one that is
// due, or over one that a program whose clock is ahead stored. So no time is
// lost and none fired twice, whichever programs are open, however their
// clocks differ, and when one is killed at any point.
TEST_F(SharedFolderSchedulesTest, EachStoredTimeFiresOnceInWhicheverProgram) {
  using Kill = decltype(ProgramPlay::killed_while);
  struct Case {
    const char* name;
    std::vector<ProgramPlay> programs;
  };
  constexpr seconds kLength = 60s;
  const std::vector<Case> cases{
      {"three on one clock", {{0s}, {0s}, {0s}}},
      {"clocks -5, 0 and +5 s", {{-5s}, {0s}, {5s}}},
      {"clocks -3 and +3 s", {{-3s}, {3s}}},
      {"the one ahead killed while it waits", {{-5s}, {0s}, {5s, 0s, 30s}}},
      {"the one ahead killed after a firing's record",
       {{-5s}, {0s}, {5s, 0s, 30s, Kill::after_a_record}}},
      {"the one ahead killed before a firing's record",
       {{-5s}, {0s}, {5s, 0s, 30s, Kill::before_a_record}}},
      {"one ahead starts later, one behind later still", {{0s}, {5s, 13s}, {-5s, 29s}}},
  };
  struct Timed {
    const char* id;
    std::string trigger;
    seconds period;
    TimePoint first;
  };
  const std::vector<Timed> schedules{
      {"cron", "'cron', '*/5 * * * * *', NULL", 5s, kBegin + 4s},
      {"interval", "'interval', NULL, 2", 2s, kBegin + 2s},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      raw().exec("DELETE FROM schedules; DELETE FROM next_run_log");
      for (const Timed& t : schedules) add_timed_schedule(t.id, t.trigger, rfc3339_utc(t.first));
      const std::vector<Firing> firings = play(c.programs, kLength, seed);
      const auto [slowest, fastest] =
          std::ranges::minmax(c.programs, {}, [](const ProgramPlay& p) { return p.offset; });
      const seconds spread = fastest.offset - slowest.offset;
      for (const Timed& t : schedules) {
        SCOPED_TRACE(t.id);
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> claims;
        std::set<std::optional<std::string>> fired;
        std::vector<TimePoint> truths;
        for (const Firing& f : firings) {
          if (f.schedule_id != t.id) continue;
          EXPECT_TRUE(fired.insert(f.due).second) << "fired twice: " << f.due.value_or("none");
          claims.emplace_back(f.due, f.next);
          truths.push_back(f.truth);
        }
        // Every change of the stored time was a firing's claim, in order: each
        // firing took the time the one before stored.
        EXPECT_EQ(changes_of(t.id), claims);
        ASSERT_FALSE(claims.empty());
        EXPECT_EQ(claims.front().first, rfc3339_utc(t.first));
        // As many as the length holds, give or take the clocks' spread (where
        // the one ahead is killed, the next takes over that much later); never
        // longer without one than the period and the spread, and a look late.
        const auto expected = kLength / t.period;
        EXPECT_GE(static_cast<std::int64_t>(claims.size()), expected - 2 - spread / t.period);
        EXPECT_LE(static_cast<std::int64_t>(claims.size()), expected + 2);
        for (std::size_t i = 1; i < truths.size(); ++i) {
          EXPECT_LE(truths[i] - truths[i - 1], t.period + spread + 1s) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dovex::testing
