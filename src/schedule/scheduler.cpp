#include "schedule/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "schedule/cron.hpp"
#include "schedule/schedule_changes.hpp"
#include "util/ids.hpp"
#include "util/thread_start.hpp"

namespace dovex::schedule {
namespace {

using std::chrono::seconds;

bool read_number(std::string_view text, std::size_t at, std::size_t width, int& out) {
  if (at + width > text.size()) return false;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + width, out);
  return error == std::errc() && end == text.data() + at + width;
}

std::optional<std::tm> local_date(TimePoint instant) {
  const std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return std::nullopt;
  return local;
}

bool same_local_day(TimePoint a, TimePoint b) {
  auto x = local_date(a);
  auto y = local_date(b);
  return x && y && x->tm_year == y->tm_year && x->tm_yday == y->tm_yday;
}

std::optional<TimePoint> parse_optional(const std::optional<std::string>& text) {
  return text ? parse_timestamp(*text) : std::nullopt;
}

// When the schedule last fired or ran: a firing that waited for input (and
// may wait still, or was dismissed) fired as much as one that ran.
std::optional<TimePoint> last_fired(const db::Schedule& s) {
  auto ran = parse_optional(s.last_run_at);
  auto fired = parse_optional(s.last_fired_at);
  if (!ran || !fired) return ran ? ran : fired;
  return std::max(*ran, *fired);
}

std::string fingerprint(const db::Schedule& s) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", s.trigger_type, s.cron_expr.value_or(""),
                     s.interval_seconds.value_or(0), s.enabled, s.startup_delay_sec, s.catch_up,
                     s.run_once_per_day, s.updated_at);
}

std::optional<cron::CronSchedule> cron_of(const db::Schedule& s) {
  if (s.trigger_type != "cron" || !s.cron_expr) return std::nullopt;
  auto parsed = cron::parse_cron_expression(*s.cron_expr);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<TimePoint> next_cron_time(const cron::CronSchedule& schedule, TimePoint after) {
  auto times = cron::next_fire_times(schedule, after, 1);
  if (times.empty()) return std::nullopt;
  return times.front();
}

// Whether a cron time passed while the program was not running: the planned
// next time lies behind, or (none stored) a time followed the last run or change.
bool missed_cron_time(const db::Schedule& s, const cron::CronSchedule& schedule, TimePoint now) {
  if (auto planned = parse_optional(s.next_run_at)) return *planned <= now;
  auto reference = std::max(last_fired(s).value_or(TimePoint::min()),
                            parse_timestamp(s.updated_at).value_or(TimePoint::min()));
  if (reference == TimePoint::min()) return false;
  auto next = next_cron_time(schedule, reference);
  return next && *next <= now;
}

bool fires_by_time(const db::Schedule& s) {
  return s.trigger_type == "cron" || s.trigger_type == "interval";
}

}  // namespace

std::optional<TimePoint> parse_timestamp(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      !read_number(text, 0, 4, year) || !read_number(text, 5, 2, month) ||
      !read_number(text, 8, 2, day) || !read_number(text, 11, 2, hour) ||
      !read_number(text, 14, 2, minute) || !read_number(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    std::int64_t scale = 100'000'000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
      scale /= 10;
    }
  }
  seconds offset{0};
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh, om;
    if (!read_number(text, at + 1, 2, oh) || !read_number(text, at + 4, 2, om)) return std::nullopt;
    offset = seconds((oh * 60 + om) * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         seconds(second) + fraction - offset;
}

BootClock::time_point BootClock::now() noexcept {
  ::timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

ClockReading read_clocks() {
  return {std::chrono::system_clock::now(), BootClock::now()};
}

namespace {

// How far the wall clock may drift from the boot clock between two looks
// before it counts as set: reading the two clocks is not one instant, and
// time synchronisation slews the wall clock a little.
constexpr std::chrono::seconds kClockSetTolerance{1};

// How far apart the clocks of programs on one data folder may be (a folder on
// a shared disk, machines whose clocks are not synchronised) for them to share
// the planned times: a time stored that much further ahead than this program
// would plan it was planned by a program whose clock is ahead of its own.
constexpr std::chrono::seconds kClockSpread{30};

// How long a time that had just passed at this program's start is left
// stored for a program that was already running: that one fires it when its
// own clock reaches it, up to the spread later than this one's, and looks at
// its due time as it comes, a few seconds late at most on a busy machine.
constexpr std::chrono::seconds kLeftForARunningProgram = kClockSpread + std::chrono::seconds(10);

bool wall_clock_was_set(ClockReading before, ClockReading now) {
  const auto drift = (now.wall - before.wall) - (now.elapsed - before.elapsed);
  return drift > kClockSetTolerance || drift < -kClockSetTolerance;
}

// A time planned on the boot clock, with the wall time it has now.
void plan_elapsed(std::optional<TimePoint>& wall, std::optional<BootClock::time_point>& elapsed,
                  BootClock::time_point due, ClockReading now) {
  elapsed = due;
  wall = now.wall + std::chrono::duration_cast<TimePoint::duration>(due - now.elapsed);
}

std::optional<std::string> stored_text(const std::optional<TimePoint>& time) {
  if (!time) return std::nullopt;
  return rfc3339_utc(*time);
}

}  // namespace

void ScheduleTimer::plan_startup(Entry& entry, const db::Schedule& s, ClockReading now) const {
  entry.due.reset();
  entry.due_elapsed.reset();
  if (!s.enabled || !entry.startup_pending) return;
  plan_elapsed(entry.due, entry.due_elapsed,
               start_.elapsed + seconds(std::max<std::int64_t>(s.startup_delay_sec, 0)), now);
}

// Takes the stored time as the plan: it is what every program on the data
// folder follows. `at_start` is the program's first look at a schedule that
// was there when it started, `first_sight` its first look at the schedule.
void ScheduleTimer::follow_stored(Entry& e, const db::Schedule& s, ClockReading now, bool at_start,
                                  bool first_sight) const {
  e.due.reset();
  e.due_elapsed.reset();
  e.left_stored_until.reset();
  e.written.reset();
  e.read_afresh = false;
  e.wanted = s.next_run_at;
  if (!s.enabled) return;
  const auto stored = parse_optional(s.next_run_at);
  const bool stored_due = stored && *stored <= now.wall;
  // This program's own first time is planned instead. A time that passed
  // before it started is missed; one that passed only just before may yet be
  // fired by a program already running, and stays stored meanwhile.
  const auto plan_own = [&] {
    if (at_start && stored_due && now.wall - *stored < kLeftForARunningProgram) {
      e.left_stored_until = *stored + kLeftForARunningProgram;
    } else {
      e.wanted = stored_text(e.due);
    }
  };
  if (s.trigger_type == "cron") {
    auto schedule = cron_of(s);
    if (!schedule) {
      e.wanted.reset();  // it can never fire
      return;
    }
    if (at_start && s.catch_up && missed_cron_time(s, *schedule, now.wall)) {
      e.due = now.wall;  // fires once, now
      return;
    }
    // A time further ahead than the first one after the spread was planned
    // before this program's clock was set back.
    const auto reach = next_cron_time(*schedule, now.wall + kClockSpread);
    if (stored && (stored_due ? !at_start : !first_sight || !reach || *stored <= *reach)) {
      e.due = *stored;
      return;
    }
    e.due = next_cron_time(*schedule, now.wall);
    plan_own();
    return;
  }
  if (s.trigger_type == "interval") {
    if (!s.interval_seconds || *s.interval_seconds <= 0) {
      e.wanted.reset();
      return;
    }
    const seconds step(*s.interval_seconds);
    // Likewise a time more than an interval and the spread ahead.
    if (stored &&
        (stored_due ? !at_start : !first_sight || *stored - now.wall <= step + kClockSpread)) {
      plan_elapsed(e.due, e.due_elapsed, now.elapsed + (*stored - now.wall), now);
      return;
    }
    const TimePoint first = std::chrono::time_point_cast<seconds>(now.wall) + step;
    plan_elapsed(e.due, e.due_elapsed, now.elapsed + (first - now.wall), now);
    plan_own();
  }
}

// The next time after a firing: the first one after now. An interval's is the
// fired time plus whole intervals, counted on the boot clock.
void ScheduleTimer::advance(Entry& e, const db::Schedule& s, ClockReading now) const {
  if (s.trigger_type == "cron") {
    auto schedule = cron_of(s);
    e.fired = e.due;
    e.due = schedule ? next_cron_time(*schedule, now.wall) : std::nullopt;
  } else if (s.trigger_type == "interval" && e.due && e.due_elapsed && s.interval_seconds &&
             *s.interval_seconds > 0) {
    const seconds step(*s.interval_seconds);
    const auto behind = std::chrono::duration_cast<seconds>(now.elapsed - *e.due_elapsed);
    const auto ahead = step * (behind / step + 1);
    e.due_elapsed = *e.due_elapsed + ahead;
    e.due = *e.due + ahead;
  } else {
    e.due.reset();
    e.due_elapsed.reset();
  }
}

// A cron schedule is planned anew from the new wall time, so that setting
// the clock back does not hold it back for as long. A time that the new
// clock has already passed is left to fire once when it was due before the
// set, or when the schedule catches up; one the set stepped over is skipped
// otherwise. The time fired last is not fired again: a small correction just
// after a firing would repeat it. The others keep their span on the boot
// clock, and the wall time stored for them follows the new clock.
void ScheduleTimer::follow_clock_set(Entry& e, const db::Schedule& s, ClockReading before,
                                     ClockReading now) const {
  if (e.due_elapsed) {
    plan_elapsed(e.due, e.due_elapsed, *e.due_elapsed, now);
    if (s.trigger_type == "interval" && !e.left_stored_until) e.wanted = stored_text(e.due);
    return;
  }
  if (s.trigger_type != "cron" || !s.enabled) return;
  if (e.due && *e.due <= now.wall) {
    // What the wall clock would read had nobody set it: a time up to there
    // came while the program looked late (asleep, busy), not by the set.
    const TimePoint unset =
        before.wall + std::chrono::duration_cast<TimePoint::duration>(now.elapsed - before.elapsed);
    if (s.catch_up || *e.due <= unset) return;
  }
  auto schedule = cron_of(s);
  if (!schedule) return;
  e.due = next_cron_time(*schedule, now.wall);
  if (e.due && e.due == e.fired) e.due = next_cron_time(*schedule, *e.fired);
  if (!e.left_stored_until) e.wanted = stored_text(e.due);
}

// A due schedule claims its stored time with the next one; otherwise the plan
// is stored where it differs from what is stored.
void ScheduleTimer::decide(Entry& e, const db::Schedule& s, ClockReading now, TimerPass& pass) {
  if (!s.enabled) return;
  const bool due = e.due_elapsed ? *e.due_elapsed <= now.elapsed : e.due && *e.due <= now.wall;
  if (e.left_stored_until) {
    if (!due && now.wall < *e.left_stored_until) return;
    // No program fired the time left stored: this program's first time is
    // stored over it, or, come already, fired in its place.
    e.left_stored_until.reset();
    e.wanted = stored_text(e.due);
  }
  if (due) {
    advance(e, s, now);
    e.wanted = e.written = stored_text(e.due);
    pass.next_run_updates.push_back({s.id, s.next_run_at, e.wanted, true});
    pass.due.push_back(s);
  } else if (e.wanted != s.next_run_at) {
    e.written = e.wanted;
    pass.next_run_updates.push_back({s.id, s.next_run_at, e.wanted, false});
  }
}

TimerPass ScheduleTimer::take_due(const std::vector<db::Schedule>& schedules, ClockReading now) {
  const bool at_start = !last_;
  const std::optional<ClockReading> before = last_;
  const bool clock_set = before && wall_clock_was_set(*before, now);
  last_ = now;
  TimerPass pass;
  std::unordered_set<std::string> seen;
  for (const auto& s : schedules) {
    seen.insert(s.id);
    auto [found, inserted] = entries_.try_emplace(s.id);
    Entry& entry = found->second;
    std::string print = fingerprint(s);
    const bool existed = inserted && at_start && (!start_ids_ || start_ids_->contains(s.id));
    const bool changed = inserted || entry.fingerprint != print;
    entry.fingerprint = std::move(print);
    if (s.trigger_type == "startup") {
      if (inserted) entry.startup_pending = existed;
      if (changed) {
        plan_startup(entry, s, now);
      } else if (clock_set) {
        follow_clock_set(entry, s, *before, now);
      }
      if (entry.due_elapsed && *entry.due_elapsed <= now.elapsed) {
        entry.startup_pending = false;
        entry.due.reset();
        entry.due_elapsed.reset();
        auto last = last_fired(s);
        if (!s.run_once_per_day || !last || !same_local_day(*last, now.wall)) {
          pass.due.push_back(s);
        }
      }
      continue;
    }
    if (!fires_by_time(s)) continue;
    // Stored by another program (or by a command): followed from now on. What
    // this timer asked to store itself is its plan already.
    if (changed || entry.read_afresh ||
        (s.next_run_at != entry.seen && s.next_run_at != entry.written)) {
      follow_stored(entry, s, now, existed, inserted);
    } else if (clock_set) {
      follow_clock_set(entry, s, *before, now);
    }
    entry.seen = s.next_run_at;
    decide(entry, s, now, pass);
  }
  std::erase_if(entries_, [&](const auto& item) { return !seen.contains(item.first); });
  return pass;
}

void ScheduleTimer::claim_not_won(const std::string& id) {
  if (auto found = entries_.find(id); found != entries_.end()) found->second.read_afresh = true;
}

std::optional<TimePoint> ScheduleTimer::next_due() const {
  std::optional<TimePoint> earliest;
  for (const auto& [id, entry] : entries_) {
    std::optional<TimePoint> due = entry.due;
    // As the wall time of the last look: the one shown may be some drift apart.
    if (entry.due_elapsed && last_) {
      due = last_->wall +
            std::chrono::duration_cast<TimePoint::duration>(*entry.due_elapsed - last_->elapsed);
    }
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

std::optional<TimePoint> ScheduleTimer::next_look() const {
  std::optional<TimePoint> earliest = next_due();
  for (const auto& [id, entry] : entries_) {
    const auto& until = entry.left_stored_until;
    if (until && (!earliest || *until < *earliest)) earliest = until;
  }
  return earliest;
}

std::optional<TimePoint> look_at_schedules(db::DbState& db, ScheduleTimer& timer,
                                           const std::function<ClockReading()>& clock,
                                           const FireAt& fire,
                                           const std::function<void()>& rows_changed) {
  auto schedules = db::select_schedules(db);
  if (!schedules) {
    fmt::print(stderr, "Failed to read the schedules: {}\n", schedules.error());
    return std::nullopt;
  }
  const ClockReading now = clock();
  TimerPass pass = timer.take_due(*schedules, now);
  // A plan is stored only over the time this look read: whatever another
  // program stored meanwhile stands, and this timer follows it next time.
  std::unordered_map<std::string, db::ScheduleClaim> claims;
  bool changed = false;
  for (const auto& update : pass.next_run_updates) {
    if (update.claim) {
      claims[update.id] = {update.seen, update.next};
    } else if (auto stored = db::replace_schedule_next_run(db, update.id, update.seen, update.next);
               !stored) {
      fmt::print(stderr, "Failed to store the next run of a schedule: {}\n", stored.error());
    } else {
      changed = changed || *stored;
    }
  }
  for (const auto& schedule : pass.due) {
    std::optional<db::ScheduleClaim> claim;
    if (auto found = claims.find(schedule.id); found != claims.end()) claim = found->second;
    auto fired = fire(schedule, now.wall, claim);
    if (!fired) {
      fmt::print(stderr, "Failed to record the firing of schedule {}: {}\n", schedule.name,
                 fired.error());
    }
    // Another program fired that time, or none did: the stored time is read again.
    if (claim && !(fired && *fired)) {
      timer.claim_not_won(schedule.id);
      changed = changed || fired.has_value();
    }
  }
  if (changed && rows_changed) rows_changed();
  return timer.next_look();
}

// ---- the thread ----

Scheduler::Scheduler(app::AppHandle& app, FireSchedule fire, SchedulerOptions options)
    : app_(app), fire_(std::move(fire)), options_(std::move(options)) {
  retry_handle_->scheduler = this;
}

Scheduler::~Scheduler() {
  stop();
}

Status Scheduler::start() {
  std::lock_guard lock(mutex_);
  start_asked_ = true;
  return start_locked();
}

Status Scheduler::start_locked() {
  if (thread_.joinable() || stopping_) return {};
  if (!started_at_) {
    // Read at the first start, on the host's thread before it serves
    // commands: a schedule made just after start must not count as one that
    // was there at start, however late the thread comes, and start-up delays
    // count from here.
    started_at_ = options_.clock();
    if (auto db = app_.states().find<db::DbState>()) {
      if (auto ids = db::select_schedule_ids(*db)) {
        start_ids_.emplace(std::make_move_iterator(ids->begin()),
                           std::make_move_iterator(ids->end()));
      }
    }
  }
  auto thread = start_thread([this] { run(); });
  if (!thread) {
    retry_later_locked();
    return fail(std::move(thread.error()));
  }
  thread_ = std::move(*thread);
  return {};
}

// The system refused the thread (its limit of processes reached, by a script
// that forks without end, say): nothing fires until it is there, and no
// thread of the program's own can wait to ask again, so the host's loop does.
// One retry waits at a time, each a little later than the one before.
void Scheduler::retry_later_locked() {
  if (retry_asked_ || stopping_) return;
  const auto delay = next_retry_;
  next_retry_ = std::min(next_retry_ * 2, kLongestRetry);
  retry_asked_ = app_.run_later(delay, [handle = std::weak_ptr(retry_handle_)] {
    auto held = handle.lock();
    if (!held) return;
    std::lock_guard lock(held->mutex);
    if (held->scheduler) held->scheduler->retry();
  });
}

void Scheduler::retry() {
  std::lock_guard lock(mutex_);
  retry_asked_ = false;
  if (auto started = start_locked(); !started) {
    fmt::print(stderr, "Schedules cannot fire yet: {}\n", started.error());
  }
}

void Scheduler::hold_first_look(std::chrono::milliseconds at_most) {
  std::lock_guard lock(mutex_);
  first_look_hold_ = at_most;
}

void Scheduler::release_first_look() {
  std::lock_guard lock(mutex_);
  first_look_released_ = true;
  changed_.notify_all();
}

void Scheduler::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
  // A thread the system refused is asked for again.
  if (start_asked_ && !thread_.joinable()) {
    if (auto started = start_locked(); !started) {
      fmt::print(stderr, "Schedules cannot fire: {}\n", started.error());
    }
  }
}

void Scheduler::stop() {
  {
    // A retry on the host's loop does nothing from now on.
    std::lock_guard held(retry_handle_->mutex);
    retry_handle_->scheduler = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Scheduler::run() {
  ScheduleTimer timer(*started_at_);
  if (start_ids_) timer.set_start_ids(std::move(*start_ids_));
  {
    std::unique_lock lock(mutex_);
    if (first_look_hold_) {
      changed_.wait_for(lock, *first_look_hold_, [&] { return first_look_released_ || stopping_; });
    }
  }
  const FireAt fire = [this](const db::Schedule& schedule, TimePoint at,
                             const std::optional<db::ScheduleClaim>& claim) {
    return fire_(app_, schedule, at, claim);
  };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      woken_ = false;
    }
    std::optional<TimePoint> next;
    try {
      if (auto db = app_.states().find<db::DbState>()) {
        next = look_at_schedules(*db, timer, options_.clock, fire,
                                 [this] { announce_schedule_change(app_); });
      }
    } catch (const std::exception& error) {
      fmt::print(stderr, "The scheduler met an error: {}\n", error.what());
    }
    auto wait = options_.longest_wait;
    if (next) {
      auto until = std::chrono::ceil<std::chrono::milliseconds>(*next - options_.clock().wall);
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return woken_ || stopping_; });
  }
}

}  // namespace dovex::schedule
