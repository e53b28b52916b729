#pragma once

// Cron expressions: reading them into a schedule, and finding the times a
// schedule fires in the process's local time zone. The two halves stay apart so
// that the scheduler can keep a parsed schedule and ask it again and again.

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace dovex::cron {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2099;

// The values a schedule allows, one bit per value.
struct CronSchedule {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;  // bit d is day d; bit 0 stays clear
  std::bitset<13> months;         // bit m is month m, 1 = January; bit 0 stays clear
  std::bitset<7> days_of_week;    // bit 0 is Sunday
  // Bit y - kFirstYear is year y. Absent when the expression has no year field:
  // then every year is allowed.
  std::optional<std::bitset<kLastYear - kFirstYear + 1>> years;
  // A day field written as "*" or "*/n" does not restrict. When both day fields
  // restrict, a day matching either one fires, as crontab has it; otherwise a
  // day has to match both.
  bool days_of_month_restricted = false;
  bool days_of_week_restricted = false;
};

// Reads an expression of 5 fields (minute hour day-of-month month day-of-week,
// firing at second 0), 6 fields (second first) or 7 fields (year last). The
// fields are separated by runs of Unicode white space, which may also surround
// the expression. Every refusal answers the same text, for the page to show.
Result<CronSchedule> parse_cron_expression(std::string_view expr);

// The next `count` times the schedule fires strictly after `after`, earliest
// first, evaluated in the process's local time zone (TZ). A local time skipped
// by a daylight-saving change does not fire; a local time that occurs twice
// fires at its first occurrence only. Answers fewer times, or none, when the
// schedule has no more: the search ends with the last year of the year field,
// or about 30 years ahead without one.
std::vector<std::chrono::system_clock::time_point> next_fire_times(
    const CronSchedule& schedule, std::chrono::system_clock::time_point after, std::size_t count);

// The instant in local time, in whole seconds, with the offset in force at that
// instant, e.g. "2026-12-14T09:00:00+09:00" ("+00:00" for UTC).
std::string local_rfc3339(std::chrono::system_clock::time_point instant);

// The next fire times of an expression after `now`, as local_rfc3339 texts:
// three when no count is given, never more than ten.
Result<std::vector<std::string>> preview_cron_next(std::string_view expr,
                                                   std::optional<std::uint64_t> count,
                                                   std::chrono::system_clock::time_point now);

}  // namespace dovex::cron
