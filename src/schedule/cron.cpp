#include "schedule/cron.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <span>
#include <system_error>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace dovex::cron {
namespace {

using std::chrono::system_clock;
using SysSeconds = std::chrono::sys_seconds;

constexpr std::string_view kInvalidExpression = "Invalid expression: Invalid cron expression.";

// An expression without a year field could fire in any year; past this many
// years without a match it is taken never to fire.
constexpr int kYearsSearchedWithoutYearField = 30;

constexpr std::size_t kDefaultPreviewCount = 3;
constexpr std::uint64_t kMaxPreviewCount = 10;

// ---------------------------------------------------------------------------
// Reading an expression

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed",
                                                           "thu", "fri", "sat"};

struct FieldSyntax {
  int min;
  int max;
  std::span<const std::string_view> names;  // names[i] stands for min + i
};

constexpr FieldSyntax kSecondSyntax{0, 59, {}};
constexpr FieldSyntax kMinuteSyntax{0, 59, {}};
constexpr FieldSyntax kHourSyntax{0, 23, {}};
constexpr FieldSyntax kDayOfMonthSyntax{1, 31, {}};
constexpr FieldSyntax kMonthSyntax{1, 12, kMonthNames};
// 7 is Sunday again; a step over "*" from 0 only reaches 7 after reaching 0.
constexpr FieldSyntax kDayOfWeekSyntax{0, 7, kWeekdayNames};
constexpr FieldSyntax kYearSyntax{kFirstYear, kLastYear, {}};

struct ParsedField {
  std::vector<int> values;
  bool unrestricted = false;  // the whole field is "*" or "*/n"
};

// One comma-separated item, read as every step-th value from first to last.
struct ItemRange {
  int first;
  int last;
  int step;
  bool every;  // written as "*" or "*/n"
};

// Plain decimal digits only: no sign, no blanks, nothing that overflows.
std::optional<int> parse_number(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, is_ascii_digit)) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> parse_value(std::string_view text, const FieldSyntax& syntax) {
  std::optional<int> value = parse_number(text);
  if (!value) {
    for (std::size_t i = 0; i < syntax.names.size(); ++i) {
      if (equals_ignoring_ascii_case(text, syntax.names[i]))
        value = syntax.min + static_cast<int>(i);
    }
  }
  if (!value || *value < syntax.min || *value > syntax.max) return std::nullopt;
  return value;
}

// "*", "a" or "a-b"; "*" and "a-b" may end in "/step".
std::optional<ItemRange> parse_item(std::string_view item, const FieldSyntax& syntax) {
  std::optional<int> step;
  if (std::size_t slash = item.find('/'); slash != std::string_view::npos) {
    step = parse_number(item.substr(slash + 1));
    if (!step || *step == 0) return std::nullopt;
    item = item.substr(0, slash);
  }
  if (item == "*") return ItemRange{syntax.min, syntax.max, step.value_or(1), true};
  std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) {
    // A step needs a span to walk; "5/10" is refused rather than guessed at.
    if (step) return std::nullopt;
    std::optional<int> value = parse_value(item, syntax);
    if (!value) return std::nullopt;
    return ItemRange{*value, *value, 1, false};
  }
  std::optional<int> first = parse_value(item.substr(0, dash), syntax);
  std::optional<int> last = parse_value(item.substr(dash + 1), syntax);
  if (!first || !last || *first > *last) return std::nullopt;
  return ItemRange{*first, *last, step.value_or(1), false};
}

std::optional<ParsedField> parse_field(std::string_view text, const FieldSyntax& syntax) {
  ParsedField field;
  std::size_t item_count = 0;
  bool last_item_every = false;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::optional<ItemRange> range = parse_item(text.substr(start, comma - start), syntax);
    if (!range) return std::nullopt;
    // Written so that a step near the largest int cannot overflow.
    for (int value = range->first;; value += range->step) {
      field.values.push_back(value);
      if (range->last - value < range->step) break;
    }
    ++item_count;
    last_item_every = range->every;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  field.unrestricted = item_count == 1 && last_item_every;
  return field;
}

template <std::size_t N>
std::bitset<N> to_bits(const std::vector<int>& values, int first_value) {
  std::bitset<N> bits;
  for (int value : values) bits.set(static_cast<std::size_t>(value - first_value));
  return bits;
}

std::bitset<7> weekday_bits(const std::vector<int>& values) {
  std::bitset<7> bits;
  for (int value : values) bits.set(static_cast<std::size_t>(value % 7));  // 7 is Sunday too
  return bits;
}

// Bytes that can belong to a field. Everything else between fields has to be
// white space; the fields themselves are ASCII, so a run of other bytes always
// holds whole UTF-8 characters.
bool is_field_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F;
}

std::optional<std::vector<std::string_view>> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    if (is_field_byte(text[i])) {
      while (end < text.size() && is_field_byte(text[end])) ++end;
      fields.push_back(text.substr(i, end - i));
    } else {
      while (end < text.size() && !is_field_byte(text[end])) ++end;
      if (!trim_unicode(text.substr(i, end - i)).empty()) return std::nullopt;
    }
    i = end;
  }
  return fields;
}

std::optional<CronSchedule> parse_fields(std::span<const std::string_view> fields) {
  auto second = parse_field(fields[0], kSecondSyntax);
  auto minute = parse_field(fields[1], kMinuteSyntax);
  auto hour = parse_field(fields[2], kHourSyntax);
  auto day_of_month = parse_field(fields[3], kDayOfMonthSyntax);
  auto month = parse_field(fields[4], kMonthSyntax);
  auto day_of_week = parse_field(fields[5], kDayOfWeekSyntax);
  if (!second || !minute || !hour || !day_of_month || !month || !day_of_week) return std::nullopt;
  CronSchedule schedule;
  schedule.seconds = to_bits<60>(second->values, 0);
  schedule.minutes = to_bits<60>(minute->values, 0);
  schedule.hours = to_bits<24>(hour->values, 0);
  schedule.days_of_month = to_bits<32>(day_of_month->values, 0);
  schedule.months = to_bits<13>(month->values, 0);
  schedule.days_of_week = weekday_bits(day_of_week->values);
  schedule.days_of_month_restricted = !day_of_month->unrestricted;
  schedule.days_of_week_restricted = !day_of_week->unrestricted;
  if (fields.size() == 7) {
    auto year = parse_field(fields[6], kYearSyntax);
    if (!year) return std::nullopt;
    schedule.years = to_bits<kLastYear - kFirstYear + 1>(year->values, kFirstYear);
  }
  return schedule;
}

// ---------------------------------------------------------------------------
// Local calendar times

// A reading of the local wall clock, independent of any time zone.
struct LocalDateTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

std::chrono::year_month_day date_of(const LocalDateTime& t) {
  return std::chrono::year{t.year} / static_cast<unsigned>(t.month) / static_cast<unsigned>(t.day);
}

int days_in_month(int year, int month) {
  auto last = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
              std::chrono::last;
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Each step moves to the start of the next unit, so the search below never
// looks at a unit twice.
void advance_year(LocalDateTime& t) {
  t = {t.year + 1, 1, 1, 0, 0, 0};
}

void advance_month(LocalDateTime& t) {
  if (t.month == 12) return advance_year(t);
  t = {t.year, t.month + 1, 1, 0, 0, 0};
}

void advance_day(LocalDateTime& t) {
  if (t.day == days_in_month(t.year, t.month)) return advance_month(t);
  t = {t.year, t.month, t.day + 1, 0, 0, 0};
}

void advance_hour(LocalDateTime& t) {
  if (t.hour == 23) return advance_day(t);
  t = {t.year, t.month, t.day, t.hour + 1, 0, 0};
}

void advance_minute(LocalDateTime& t) {
  if (t.minute == 59) return advance_hour(t);
  t = {t.year, t.month, t.day, t.hour, t.minute + 1, 0};
}

void advance_second(LocalDateTime& t) {
  if (t.second == 59) return advance_minute(t);
  ++t.second;
}

bool year_allowed(const CronSchedule& schedule, int year) {
  if (!schedule.years) return true;
  if (year < kFirstYear || year > kLastYear) return false;
  return schedule.years->test(static_cast<std::size_t>(year - kFirstYear));
}

int last_year_searched(const CronSchedule& schedule, int from_year) {
  if (!schedule.years) return from_year + kYearsSearchedWithoutYearField;
  for (int year = kLastYear; year >= kFirstYear; --year) {
    if (year_allowed(schedule, year)) return year;
  }
  return kFirstYear - 1;
}

bool day_matches(const CronSchedule& schedule, const LocalDateTime& t) {
  bool month_day = schedule.days_of_month.test(static_cast<std::size_t>(t.day));
  std::chrono::weekday weekday{std::chrono::sys_days{date_of(t)}};
  bool week_day = schedule.days_of_week.test(weekday.c_encoding());
  if (schedule.days_of_month_restricted && schedule.days_of_week_restricted) {
    return month_day || week_day;
  }
  return month_day && week_day;
}

// The first wall-clock reading at or after `t` that the schedule allows, no
// later than the end of `last_year`. Skipping whole years, months, days, hours
// and minutes keeps a schedule that never fires cheap to rule out.
std::optional<LocalDateTime> next_allowed_reading(const CronSchedule& schedule, LocalDateTime t,
                                                  int last_year) {
  while (t.year <= last_year) {
    if (!year_allowed(schedule, t.year)) {
      advance_year(t);
    } else if (!schedule.months.test(static_cast<std::size_t>(t.month))) {
      advance_month(t);
    } else if (!day_matches(schedule, t)) {
      advance_day(t);
    } else if (!schedule.hours.test(static_cast<std::size_t>(t.hour))) {
      advance_hour(t);
    } else if (!schedule.minutes.test(static_cast<std::size_t>(t.minute))) {
      advance_minute(t);
    } else if (!schedule.seconds.test(static_cast<std::size_t>(t.second))) {
      advance_second(t);
    } else {
      return t;
    }
  }
  return std::nullopt;
}

std::optional<std::tm> local_tm(std::time_t instant) {
  std::tm tm{};
  if (!localtime_r(&instant, &tm)) return std::nullopt;
  return tm;
}

std::optional<LocalDateTime> local_reading(SysSeconds instant) {
  std::optional<std::tm> tm = local_tm(system_clock::to_time_t(instant));
  if (!tm) return std::nullopt;
  return LocalDateTime{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                       tm->tm_hour,        tm->tm_min,     tm->tm_sec};
}

// The earliest instant at which the local clock reads `t`, or none when a
// daylight-saving change skips that reading. Read as if it were UTC, the
// reading is off from its instant by the offset then in force, which is only
// known once the instant is. Offsets are under a day, so whichever offsets are
// in force from a day before to a day after cover every candidate; each one
// that holds at its own candidate is a real occurrence.
std::optional<SysSeconds> first_instant_reading(const LocalDateTime& t) {
  const std::time_t as_utc =
      system_clock::to_time_t(std::chrono::sys_days{date_of(t)} + std::chrono::hours{t.hour} +
                              std::chrono::minutes{t.minute} + std::chrono::seconds{t.second});
  constexpr std::time_t kDay = 24 * 60 * 60;
  std::optional<std::time_t> first;
  for (std::time_t probe : {as_utc - kDay, as_utc, as_utc + kDay}) {
    std::optional<std::tm> probe_tm = local_tm(probe);
    if (!probe_tm) continue;
    const std::time_t candidate = as_utc - probe_tm->tm_gmtoff;
    std::optional<std::tm> candidate_tm = local_tm(candidate);
    if (!candidate_tm || candidate_tm->tm_gmtoff != probe_tm->tm_gmtoff) continue;
    if (!first || candidate < *first) first = candidate;
  }
  if (!first) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::seconds>(system_clock::from_time_t(*first));
}

}  // namespace

Result<CronSchedule> parse_cron_expression(std::string_view expr) {
  const std::string trimmed = trim_unicode(expr);
  std::optional<std::vector<std::string_view>> fields = split_fields(trimmed);
  if (!fields) return fail(std::string(kInvalidExpression));
  if (fields->size() == 5) fields->insert(fields->begin(), "0");
  if (fields->size() != 6 && fields->size() != 7) return fail(std::string(kInvalidExpression));
  std::optional<CronSchedule> schedule = parse_fields(*fields);
  if (!schedule) return fail(std::string(kInvalidExpression));
  return *schedule;
}

std::vector<system_clock::time_point> next_fire_times(const CronSchedule& schedule,
                                                      system_clock::time_point after,
                                                      std::size_t count) {
  std::vector<system_clock::time_point> times;
  if (count == 0) return times;
  // localtime_r need not notice a changed TZ by itself.
  tzset();
  // Fire times are whole seconds, so "after the latest" means from the next
  // whole second on.
  SysSeconds latest = std::chrono::floor<std::chrono::seconds>(after);
  std::optional<LocalDateTime> reading = local_reading(latest + std::chrono::seconds{1});
  if (!reading) return times;
  const int last_year = last_year_searched(schedule, reading->year);
  while (times.size() < count) {
    std::optional<LocalDateTime> match = next_allowed_reading(schedule, *reading, last_year);
    if (!match) break;
    // After the clocks go back, readings already passed come round again;
    // comparing instants keeps each one to its first occurrence.
    std::optional<SysSeconds> instant = first_instant_reading(*match);
    if (instant && *instant > latest) {
      times.push_back(*instant);
      latest = *instant;
    }
    *reading = *match;
    advance_second(*reading);
  }
  return times;
}

std::string local_rfc3339(system_clock::time_point instant) {
  tzset();
  const std::time_t seconds =
      system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) gmtime_r(&seconds, &tm);
  const long offset = tm.tm_gmtoff;
  const long offset_size = std::labs(offset);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     offset < 0 ? '-' : '+', offset_size / 3600, offset_size % 3600 / 60);
}

Result<std::vector<std::string>> preview_cron_next(std::string_view expr,
                                                   std::optional<std::uint64_t> count,
                                                   system_clock::time_point now) {
  Result<CronSchedule> schedule = parse_cron_expression(expr);
  if (!schedule) return fail(schedule.error());
  const std::size_t wanted =
      count ? static_cast<std::size_t>(std::min(*count, kMaxPreviewCount)) : kDefaultPreviewCount;
  std::vector<std::string> texts;
  for (system_clock::time_point instant : next_fire_times(*schedule, now, wanted)) {
    texts.push_back(local_rfc3339(instant));
  }
  return texts;
}

}  // namespace dovex::cron
