/*
 * Checks how cron expressions are read, which local times they give and how those times are
 * written. Most tests are tables passed to expect_previews, which sets the zone, calls
 * preview_cron_next with a fixed clock and compares the texts. The clock is passed in and TZ is
 * set by ScopedTimeZone, so results do not depend on the machine's time or zone. Two further tests
 * call next_fire_times and local_rfc3339 directly, and the last one checks that the parser and the
 * preview refuse bad input with one shared message.
 */
#include "schedule/cron.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"

namespace dovex::cron {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The single text for every refusal; what was wrong with the expression is not told apart.
const std::string kRefusal = "Invalid expression: Invalid cron expression.";

// Points TZ at a zone for the test, and back afterwards. localtime_r only
// notices a changed TZ after tzset, so it runs on the way in and, being
// declared before the variable, again after the old value is back.
class ScopedTimeZone {
 public:
  // Members are set up before the constructor's body, so TZ already holds the new zone when tzset
  // reads it. TZ belongs to the whole process, so two of these must not be alive in different
  // threads.
  explicit ScopedTimeZone(std::string zone) : tz_("TZ", std::move(zone)) { ::tzset(); }

 private:
  struct TzsetOnExit {
    ~TzsetOnExit() { ::tzset(); }
  };
  TzsetOnExit tzset_on_exit_;
  testing::ScopedEnvVar tz_;
};

// A count of nullopt stands for a caller that gave none, which differs from 0. An empty expected
// list means the expression is valid but has no time to offer.
struct PreviewCase {
  std::string expression;
  std::optional<std::uint64_t> count;
  system_clock::time_point now;
  std::vector<std::string> expected;
};

// One zone holds for the whole table. The ASSERT keeps a refused expression from being
// dereferenced; it leaves this helper, so the rest of that table is not run.
void expect_previews(const std::string& zone, const std::vector<PreviewCase>& cases) {
  ScopedTimeZone time_zone(zone);
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<std::vector<std::string>> texts = preview_cron_next(c.expression, c.count, c.now);
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ(*texts, c.expected);
  }
}

// Monday 2026-12-14 in Tokyo (UTC+9, no daylight saving).
const system_clock::time_point kTokyoBeforeNine =
    sys_days{2026y / December / 13} + 23h + 59min + 59s;
// sys_days counts from midnight UTC, which is 09:00 in Tokyo, so this is exactly a firing time of
// "0 9 * * *".
const system_clock::time_point kTokyoAtNine = sys_days{2026y / December / 14} + 0h;
// 08:59:59.5 in Tokyo. Were the clock rounded up to 09:00:00, that time would no longer lie after
// it and the first answer would slip to the 15th.
const system_clock::time_point kTokyoHalfSecondBeforeNine = kTokyoBeforeNine + 500ms;

const std::vector<std::string> kTokyoNineFromMonday = {
    "2026-12-14T09:00:00+09:00", "2026-12-15T09:00:00+09:00", "2026-12-16T09:00:00+09:00"};

// With five fields the first is the minute and the second is taken as 0; with six the first is the
// second, so "15 0 9 * * *" fires at 09:00:15. A step counts from the start of its range:
// "0-30/15" gives 0, 15 and 30, and "9-17/4" gives 9, 13 and 17. Fields may be parted by any run
// of the white space shown, Unicode spaces included, and month and day names ignore case.
TEST(CronPreview, ReadsFieldsInTokyo) {
  expect_previews(
      "Asia/Tokyo",
      {
          {"0 9 * * *", std::nullopt, kTokyoBeforeNine, kTokyoNineFromMonday},
          {"0 9 * * *", std::nullopt, kTokyoHalfSecondBeforeNine, kTokyoNineFromMonday},
          // A time equal to the clock is not after it.
          {"0 9 * * *",
           std::nullopt,
           kTokyoAtNine,
           {"2026-12-15T09:00:00+09:00", "2026-12-16T09:00:00+09:00", "2026-12-17T09:00:00+09:00"}},
          {"  0 9 * * *\t", std::nullopt, kTokyoBeforeNine, kTokyoNineFromMonday},
          {"\u3000\u00A00 9 * * *\n\u2028", std::nullopt, kTokyoBeforeNine, kTokyoNineFromMonday},
          {"0\t9\n*\u2003*\u3000 \r\n*", std::nullopt, kTokyoBeforeNine, kTokyoNineFromMonday},
          {"0 0 9 * * *", std::nullopt, kTokyoBeforeNine, kTokyoNineFromMonday},
          {"15 0 9 * * *",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-14T09:00:15+09:00", "2026-12-15T09:00:15+09:00", "2026-12-16T09:00:15+09:00"}},
          {"0-30/15 9 * * *",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-14T09:00:00+09:00", "2026-12-14T09:15:00+09:00", "2026-12-14T09:30:00+09:00"}},
          {"0 9-17/4 * * mon-fri",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-14T09:00:00+09:00", "2026-12-14T13:00:00+09:00", "2026-12-14T17:00:00+09:00"}},
          {"0 9 1 * *",
           std::nullopt,
           kTokyoBeforeNine,
           {"2027-01-01T09:00:00+09:00", "2027-02-01T09:00:00+09:00", "2027-03-01T09:00:00+09:00"}},
          {"0 9 1 jan,Mar *",
           std::nullopt,
           kTokyoBeforeNine,
           {"2027-01-01T09:00:00+09:00", "2027-03-01T09:00:00+09:00", "2028-01-01T09:00:00+09:00"}},
      });
}

TEST(CronPreview, ReadsDaysOfWeek) {
  const std::vector<std::string> sundays = {
      "2026-12-20T09:00:00+09:00", "2026-12-27T09:00:00+09:00", "2027-01-03T09:00:00+09:00"};
  expect_previews(
      "Asia/Tokyo",
      {
          {"30 9 * * 1,5",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-14T09:30:00+09:00", "2026-12-18T09:30:00+09:00", "2026-12-21T09:30:00+09:00"}},
          {"0 9 * * 0", std::nullopt, kTokyoBeforeNine, sundays},
          {"0 9 * * 7", std::nullopt, kTokyoBeforeNine, sundays},
          {"0 9 * * sun", std::nullopt, kTokyoBeforeNine, sundays},
          {"0 9 * * SUN", std::nullopt, kTokyoBeforeNine, sundays},
          {"0 9 * * sUn", std::nullopt, kTokyoBeforeNine, sundays},
          {"0 9 * * */3",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-16T09:00:00+09:00", "2026-12-19T09:00:00+09:00", "2026-12-20T09:00:00+09:00"}},
          // Friday to Sunday, with 7 closing the range.
          {"0 9 * * 5-7",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-18T09:00:00+09:00", "2026-12-19T09:00:00+09:00", "2026-12-20T09:00:00+09:00"}},
      });
}

TEST(CronPreview, DayOfMonthAndDayOfWeekCombine) {
  expect_previews(
      "Asia/Tokyo",
      {
          // Both restricted: the 13th or any Friday.
          {"0 9 13 * 5",
           5,
           kTokyoBeforeNine,
           {"2026-12-18T09:00:00+09:00", "2026-12-25T09:00:00+09:00", "2027-01-01T09:00:00+09:00",
            "2027-01-08T09:00:00+09:00", "2027-01-13T09:00:00+09:00"}},
          {"0 9 13 * fri",
           2,
           kTokyoBeforeNine,
           {"2026-12-18T09:00:00+09:00", "2026-12-25T09:00:00+09:00"}},
          // "*/10" steps over all days, so it does not count as a restriction:
          // only the 1st, 11th, 21st and 31st that fall on a Friday fire.
          {"0 9 */10 * 5",
           std::nullopt,
           kTokyoBeforeNine,
           {"2027-01-01T09:00:00+09:00", "2027-05-21T09:00:00+09:00", "2027-06-11T09:00:00+09:00"}},
          // A list is a restriction even when one of its items steps over all days.
          {"0 9 13,*/10 * 5",
           std::nullopt,
           kTokyoBeforeNine,
           {"2026-12-18T09:00:00+09:00", "2026-12-21T09:00:00+09:00", "2026-12-25T09:00:00+09:00"}},
          // With the day of week unrestricted, the day of month alone decides.
          {"0 9 13 * *",
           2,
           kTokyoBeforeNine,
           {"2027-01-13T09:00:00+09:00", "2027-02-13T09:00:00+09:00"}},
      });
}

// Running out of dates is not an error: the answer is shorter than asked, or empty. A seventh
// field is the year, so 2027 gives one time and 2001, already past, gives none. A date that cannot
// exist, such as 30 February, must end the search with an empty list and not keep it looking.
TEST(CronPreview, EndsWhereTheCalendarRunsOut) {
  expect_previews(
      "Asia/Tokyo",
      {
          {"0 0 29 2 *",
           std::nullopt,
           kTokyoBeforeNine,
           {"2028-02-29T00:00:00+09:00", "2032-02-29T00:00:00+09:00", "2036-02-29T00:00:00+09:00"}},
          {"0 0 9 1 1 * 2027", std::nullopt, kTokyoBeforeNine, {"2027-01-01T09:00:00+09:00"}},
          {"0 0 9 * * * 2001", std::nullopt, kTokyoBeforeNine, {}},
          {"0 0 0 30 2 *", std::nullopt, kTokyoBeforeNine, {}},
          {"0 0 0 30 2 * *", std::nullopt, kTokyoBeforeNine, {}},
          {"0 0 0 31 4,6,9,11 *", 10, kTokyoBeforeNine, {}},
      });
}

// No count means three, while an explicit 0 means none. Anything above ten is cut to ten, up to
// the largest 64-bit value, which must not overflow or be used as a size to reserve.
TEST(CronPreview, CountDefaultsToThreeAndStopsAtTen) {
  const system_clock::time_point now = sys_days{2026y / December / 14} + 2min + 30s;  // 09:02:30
  const std::vector<std::string> ten = {"2026-12-14T09:05:00+09:00", "2026-12-14T09:10:00+09:00",
                                        "2026-12-14T09:15:00+09:00", "2026-12-14T09:20:00+09:00",
                                        "2026-12-14T09:25:00+09:00", "2026-12-14T09:30:00+09:00",
                                        "2026-12-14T09:35:00+09:00", "2026-12-14T09:40:00+09:00",
                                        "2026-12-14T09:45:00+09:00", "2026-12-14T09:50:00+09:00"};
  // Cut from the same list, so the short answers are checked to be the start of the long one.
  const std::vector<std::string> three(ten.begin(), ten.begin() + 3);
  expect_previews("Asia/Tokyo",
                  {
                      {"*/5 * * * *", std::nullopt, now, three},
                      {"*/5 * * * *", 0, now, {}},
                      {"*/5 * * * *", 3, now, three},
                      {"*/5 * * * *", 10, now, ten},
                      {"*/5 * * * *", 50, now, ten},
                      {"*/5 * * * *", std::numeric_limits<std::uint64_t>::max(), now, ten},
                  });
}

TEST(CronPreview, FollowsDaylightSavingChangesInNewYork) {
  expect_previews(
      "America/New_York",
      {
          // 2026-03-08 goes from 01:59:59 EST straight to 03:00:00 EDT.
          {"30 2 * * *",
           std::nullopt,
           sys_days{2026y / March / 6} + 17h,
           {"2026-03-07T02:30:00-05:00", "2026-03-09T02:30:00-04:00", "2026-03-10T02:30:00-04:00"}},
          {"*/30 * * * *",
           std::nullopt,
           sys_days{2026y / March / 8} + 6h + 10min,  // 01:10 EST
           {"2026-03-08T01:30:00-05:00", "2026-03-08T03:00:00-04:00", "2026-03-08T03:30:00-04:00"}},
          // 2026-11-01 runs 01:00 to 01:59:59 twice, first EDT then EST.
          {"30 1 * * *",
           std::nullopt,
           sys_days{2026y / October / 31} + 16h,
           {"2026-11-01T01:30:00-04:00", "2026-11-02T01:30:00-05:00", "2026-11-03T01:30:00-05:00"}},
          // 01:20 EST: the second 01:30 of the day is still ahead, but that
          // reading already fired.
          {"30 1 * * *",
           std::nullopt,
           sys_days{2026y / November / 1} + 6h + 20min,
           {"2026-11-02T01:30:00-05:00", "2026-11-03T01:30:00-05:00", "2026-11-04T01:30:00-05:00"}},
          {"*/30 * * * *",
           4,
           sys_days{2026y / November / 1} + 4h + 50min,  // 00:50 EDT
           {"2026-11-01T01:00:00-04:00", "2026-11-01T01:30:00-04:00", "2026-11-01T02:00:00-05:00",
            "2026-11-01T02:30:00-05:00"}},
      });
}

// UTC is written as "+00:00" and not as "Z", so the texts have the same shape in every zone.
TEST(CronPreview, UtcShowsZeroOffset) {
  expect_previews(
      "UTC",
      {
          {"0 9 * * *",
           std::nullopt,
           sys_days{2026y / December / 14} + 8h,
           {"2026-12-14T09:00:00+00:00", "2026-12-15T09:00:00+00:00", "2026-12-16T09:00:00+00:00"}},
      });
}

TEST(CronNextFireTimes, AskingOneAtATimeMatchesAskingAtOnce) {
  // The scheduler asks for the next time after the last one fired, so chaining
  // single answers must neither repeat nor skip a time, even as clocks go back.
  ScopedTimeZone time_zone("America/New_York");
  // Seconds 0, minutes 0, 20 and 40, hours 0 to 3: twelve times a night. Thirty answers therefore
  // cover the night of the change, the next one and half of a third.
  Result<CronSchedule> schedule = parse_cron_expression("0 */20 0-3 * * *");
  ASSERT_TRUE(schedule.has_value()) << schedule.error();
  // 08:00 EDT on 31 October, after that day's last time, so the first answer falls on the night
  // the clocks go back.
  const system_clock::time_point start = sys_days{2026y / October / 31} + 12h;
  // The limit of ten belongs to the preview; this function gives as many as asked.
  const std::vector<system_clock::time_point> at_once = next_fire_times(*schedule, start, 30);
  ASSERT_EQ(at_once.size(), 30u);
  std::vector<system_clock::time_point> one_at_a_time;
  system_clock::time_point after = start;
  for (int i = 0; i < 30; ++i) {
    std::vector<system_clock::time_point> next = next_fire_times(*schedule, after, 1);
    ASSERT_EQ(next.size(), 1u);
    one_at_a_time.push_back(next.front());
    // The time just given becomes the new lower bound. It is not after itself, so it is not given
    // again.
    after = next.front();
  }
  EXPECT_EQ(one_at_a_time, at_once);
  // The night of the change: 01:00 to 01:40 fire once, in EDT, then 02:00 EST.
  EXPECT_EQ(at_once[0], sys_days{2026y / November / 1} + 4h);          // 00:00 EDT
  EXPECT_EQ(at_once[5], sys_days{2026y / November / 1} + 5h + 40min);  // 01:40 EDT
  // 06:00 to 06:40 UTC would read 01:00 to 01:40 a second time, in EST. Those are passed over, so
  // index 6 is 80 minutes after index 5.
  EXPECT_EQ(at_once[6], sys_days{2026y / November / 1} + 7h);          // 02:00 EST
}

TEST(CronLocalRfc3339, ShowsTheOffsetInForce) {
  struct Case {
    std::string zone;
    system_clock::time_point instant;
    std::string text;
  };
  // Parts of a second are dropped, not rounded: 999ms stays at 09:00:00. Before 1970 the cut must
  // still go back in time, so half a second before the epoch is 23:59:59 of the day before and not
  // 00:00:00. St John's shows a negative offset with a half hour: 12:30 UTC less 3:30 is 09:00.
  // New York in July shows the summer offset.
  const std::vector<Case> cases = {
      {"UTC", sys_days{2026y / December / 14} + 9h + 999ms, "2026-12-14T09:00:00+00:00"},
      {"UTC", sys_days{1970y / January / 1} - 500ms, "1969-12-31T23:59:59+00:00"},
      {"Asia/Kolkata", sys_days{2026y / December / 14} + 3h + 30min, "2026-12-14T09:00:00+05:30"},
      {"America/St_Johns", sys_days{2026y / December / 14} + 12h + 30min,
       "2026-12-14T09:00:00-03:30"},
      {"America/New_York", sys_days{2026y / July / 1} + 13h, "2026-07-01T09:00:00-04:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone time_zone(c.zone);
    EXPECT_EQ(local_rfc3339(c.instant), c.text) << c.zone;
  }
}

TEST(CronParse, EveryRefusalAnswersTheSameText) {
  // Covers the number of fields (four and eight), values just outside their range (minute 60, day
  // 0 and 32, weekday 8, year 1969 and 2100), full month and day names, "?", and empty list items.
  // A step needs a star or a range before it, so "5/10" is refused, as is a step of 0. A range may
  // not run backwards. Numbers too long for a 32-bit integer must be refused and not wrap round
  // into a valid one.
  const std::vector<std::string> refused = {
      "",
      " \t ",
      "0 9 * *",
      "0 0 9 * * * 2027 1",
      "0 25 * * *",
      "every",
      "5/10 * * * *",
      "*/0 * * * *",
      "1-0 * * * *",
      "? * * * *",
      "0 9 ? * *",
      "0 9 * * 8",
      "0 9 * foo *",
      "0 9 * january *",
      "0 9 * * monday",
      "60 * * * *",
      "0 9 0 * *",
      "0 9 32 * *",
      "0 9 * 0 *",
      "0 9 * 13 *",
      "0 0 9 * * * 1969",
      "0 0 9 * * * 2100",
      "1,,2 * * * *",
      ",1 * * * *",
      "1, * * * *",
      "*/ * * * *",
      "/5 * * * *",
      "*/2/3 * * * *",
      "-1 * * * *",
      "+1 * * * *",
      "1-2-3 * * * *",
      "0 9 * * mon-",
      "** * * * *",
      "99999999999 * * * *",
      "*/99999999999 * * * *",
      "0 9 * * *,",
      // A zero-width space is no white space: the fields run together.
      "0\u200B9 * * * *",
      "0 9 * *\x01*",
  };
  for (const std::string& expr : refused) {
    SCOPED_TRACE(expr);
    Result<CronSchedule> schedule = parse_cron_expression(expr);
    ASSERT_FALSE(schedule.has_value());
    EXPECT_EQ(schedule.error(), kRefusal);
    // The preview must hand on the parser's refusal unchanged. No zone is set here, since a
    // refused expression gives no time to convert.
    Result<std::vector<std::string>> preview = preview_cron_next(expr, std::nullopt, kTokyoAtNine);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(), kRefusal);
  }
}

}  // namespace
}  // namespace dovex::cron
