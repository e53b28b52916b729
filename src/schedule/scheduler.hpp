#pragma once

// The schedules' own thread: it fires cron, interval and start-up schedules
// while the program runs. The plan (which schedule is due when) is kept apart
// from the thread, so that it can be followed with any clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "db/schedules.hpp"
#include "util/result.hpp"

namespace dovex::schedule {

using TimePoint = std::chrono::system_clock::time_point;

// Time since the system booted, suspends included. Unlike the wall clock it
// is never set, so it measures spans that must last what they say: an
// interval, a start-up delay.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Both clocks, read together.
struct ClockReading {
  TimePoint wall;
  BootClock::time_point elapsed;
};
ClockReading read_clocks();

// Reads a stored timestamp: RFC 3339 with a fraction or none, and "Z" or an
// offset. None for any other text.
std::optional<TimePoint> parse_timestamp(std::string_view text);

// A planned time to store in place of the one the look read.
struct NextRunUpdate {
  std::string id;
  std::optional<std::string> seen;
  std::optional<std::string> next;
  // The schedule is due: storing `next` over `seen` is its firing's claim,
  // written with the firing's record (db::record_schedule_firing).
  bool claim = false;
};

// What one look at the schedules decided.
struct TimerPass {
  std::vector<db::Schedule> due;  // to fire now, each once
  // The claim of every cron and interval schedule that is due, and the plans
  // to store without a firing: a first plan where none is stored, a time
  // skipped, a time shown anew after the wall clock was set.
  std::vector<NextRunUpdate> next_run_updates;
};

// When each schedule fires. Cron times follow the expression in local time
// on the wall clock; an interval repeats from its first time and never makes
// up the times that passed; a start-up schedule fires once, its delay after
// the program started. Intervals and start-up delays are timed on the boot
// clock, so setting the wall clock neither holds them back nor brings them
// forward; their planned times are still stored and shown as wall times. A
// due time fires once however late it is looked at (after a suspend, or when
// several passed), and the next time is then the first one after now. A
// schedule whose stored form changed is planned anew at once.
//
// Other programs on the same data folder (each with its own clocks, which may
// be some seconds apart when the folder is on a shared disk) fire the same
// cron and interval schedules, so the planned time stored in next_run_at is
// the one they share. A program follows the stored time rather than a plan
// of its own: it fires a time only by claiming it (moving the stored time off
// it, see db::ScheduleClaim), and it never stores another time over one that
// is due without firing it, nor over one that a program whose clock is ahead
// of its own stored, for then two programs would each plan, and fire, their
// own times. A fired time is never left stored: only its claim moves it on.
// So each stored time fires once, in whichever program looks at it first.
// The exceptions are a program's own clock set while it runs (it plans anew
// from the new time, as it would alone) and its start:
// - a stored time further ahead than any program a few seconds ahead could
//   have planned was planned before the clock was set back, and is planned
//   anew;
// - a time that passed before it started is missed (fired once at the start
//   if a cron schedule catches up, skipped otherwise); but one that passed
//   only just before is left stored for a while, for a program already
//   running, whose clock may be behind, to fire. If none does, the starting
//   program fires it at its own first time, or stores its own first time
//   over it once the while has passed.
// An interval's stored time is read onto this program's boot clock when it
// first sees it, and each claim stores the claimed time plus whole intervals:
// the programs share one grid of wall times, while each times its wait on a
// clock nobody sets.
class ScheduleTimer {
 public:
  explicit ScheduleTimer(ClockReading program_start) : start_(program_start) {}

  // The first call is the program's start: then a cron time missed while the
  // program was not running fires once if the schedule catches up. When the
  // wall clock was set since the call before, cron times are planned anew
  // from the new time, and the wall times shown for the others follow it. A
  // cron time that a forward set stepped over fires once if the schedule
  // catches up, and is skipped if not; one that was due before the set (the
  // look came late) fires either way.
  TimerPass take_due(const std::vector<db::Schedule>& schedules, ClockReading now);

  // The claim of the schedule's firing was not written (another program
  // claimed the time first, or the write failed): its stored time is read
  // afresh at the next call.
  void claim_not_won(const std::string& id);

  // The schedules that existed when the program started, read before any
  // command could add one. Without it, whatever the first call sees counts.
  void set_start_ids(std::unordered_set<std::string> ids) { start_ids_ = std::move(ids); }

  // The earliest planned time of an enabled schedule, as a wall time as of
  // the last call.
  std::optional<TimePoint> next_due() const;
  // When to call again: the earliest planned time, or sooner the end of the
  // while a time is left stored for others.
  std::optional<TimePoint> next_look() const;

 private:
  struct Entry {
    std::string fingerprint;
    // The planned time on the wall clock: what a cron schedule follows, and
    // what the others show.
    std::optional<TimePoint> due;
    // The planned time of an interval or start-up schedule, which it follows.
    std::optional<BootClock::time_point> due_elapsed;
    // The cron time fired last.
    std::optional<TimePoint> fired;
    bool startup_pending = false;  // a start-up schedule that has not fired this program start
    // The stored next_run_at as the call before read it, what this timer
    // asked to store since, and what it wants stored.
    std::optional<std::string> seen;
    std::optional<std::string> written;
    std::optional<std::string> wanted;
    bool read_afresh = false;  // a claim was not won
    // A time that passed just before this program started, left stored until
    // then for a program already running; `due` is meanwhile this program's
    // own first time.
    std::optional<TimePoint> left_stored_until;
  };
  void follow_stored(Entry& entry, const db::Schedule& schedule, ClockReading now, bool at_start,
                     bool first_sight) const;
  void plan_startup(Entry& entry, const db::Schedule& schedule, ClockReading now) const;
  void advance(Entry& entry, const db::Schedule& schedule, ClockReading now) const;
  void follow_clock_set(Entry& entry, const db::Schedule& schedule, ClockReading before,
                        ClockReading now) const;
  void decide(Entry& entry, const db::Schedule& schedule, ClockReading now, TimerPass& pass);

  ClockReading start_;
  std::optional<ClockReading> last_;  // the time of the call before
  std::optional<std::unordered_set<std::string>> start_ids_;
  std::unordered_map<std::string, Entry> entries_;
};

struct SchedulerOptions {
  std::function<ClockReading()> clock = read_clocks;
  // The longest single wait: the clocks are read again at least this often,
  // so a suspend or a wall clock set anew is noticed soon.
  std::chrono::milliseconds longest_wait{10000};
};

// Fires one due schedule at the given time and answers the id of its schedule
// run; only a failure to record the firing is answered as a failure. With a
// claim (a cron or interval time), the firing is recorded together with the
// claim, and nothing is done when the claim is not won: none is answered.
// What a firing does (start a script or batch, or ask the user through the
// runner window) is the caller's: runner::fire_schedule in the program.
using FireSchedule = std::function<Result<std::optional<std::string>>(
    app::AppHandle&, const db::Schedule&, TimePoint, const std::optional<db::ScheduleClaim>&)>;
using FireAt = std::function<Result<std::optional<std::string>>(
    const db::Schedule&, TimePoint, const std::optional<db::ScheduleClaim>&)>;

// One look at the stored schedules: reads them, then the clocks; stores the
// plans that fire nothing, then fires what is due, each cron or interval time
// with its claim. Answers when to look again. `rows_changed`, when given, is
// called once when the look stored a plan or found a due time another program
// had fired: what the schedules' rows show changed without a firing of this
// program's (a firing tells of itself).
std::optional<TimePoint> look_at_schedules(db::DbState& db, ScheduleTimer& timer,
                                           const std::function<ClockReading()>& clock,
                                           const FireAt& fire,
                                           const std::function<void()>& rows_changed = {});

// The thread. It holds no lock of the program while it waits; it wakes at the
// next planned time, when woken (the schedules changed) or when stopped.
class Scheduler {
 public:
  Scheduler(app::AppHandle& app, FireSchedule fire, SchedulerOptions options = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Fails when the system refuses the thread. It is then asked for again by
  // itself, on the host's own loop (app::AppHandle::run_later), a little less
  // often each time it is refused, and at once by wake().
  Status start();
  // Called before start(): the thread's first look waits for
  // release_first_look(), at most `at_most`, so that it does not take the
  // database and the processors from a host's first answer. Start-up delays
  // still count from start().
  void hold_first_look(std::chrono::milliseconds at_most);
  void release_first_look();
  // The schedules changed: look at them again now.
  void wake();
  // Ends the thread and waits for it; a firing under way is finished first.
  void stop();

  // How long after a refusal the thread is asked for again: first this, then
  // twice as long each time up to the longest.
  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};

 private:
  // The work handed to the host's loop holds this, not the scheduler, which
  // may be gone by the time the work runs.
  struct RetryHandle {
    std::mutex mutex;
    Scheduler* scheduler = nullptr;
  };

  void run();
  Status start_locked();
  void retry_later_locked();
  void retry();

  app::AppHandle& app_;
  FireSchedule fire_;
  SchedulerOptions options_;
  std::shared_ptr<RetryHandle> retry_handle_ = std::make_shared<RetryHandle>();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool stopping_ = false;
  bool start_asked_ = false;
  bool retry_asked_ = false;  // a retry waits on the host's loop
  std::chrono::milliseconds next_retry_ = kFirstRetry;
  std::optional<std::chrono::milliseconds> first_look_hold_;
  bool first_look_released_ = false;
  // Read at the first start(), handed to the thread's timer however late
  // the thread comes.
  std::optional<ClockReading> started_at_;
  std::optional<std::unordered_set<std::string>> start_ids_;
  std::thread thread_;
};

}  // namespace dovex::schedule
