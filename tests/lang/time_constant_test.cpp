// tests/lang/time_constant_test.cpp: time constants in both clock priorities, against a fixed clock.
#include "lang/time_constant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zup {
namespace {

// Calendar time of a UTC date; the tests run with TZ=UTC, so it is also the local date.
double utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 13 March 2024 is stored as 124, 2 and 13.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says. A double holds whole seconds of this size
  // exactly.
  return static_cast<double>(timegm(&tm));
}

// Pins down the two things a dated time depends on, the local zone and the current moment, so the
// expected values hold on any machine and day.
class TimeConstantTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ value; the zone then stays UTC for the rest of the
    // process.
    tzset();
  }

  // Wednesday 13 March 2024, 15:30:00: the compile date of every case.
  const std::time_t now_ = static_cast<std::time_t>(utc(2024, 3, 13, 15, 30, 0));
};

// The text is a std::string so that a case can also be computed, such as the row of 31 ones.
struct PlainCase {
  std::string text;
  std::optional<double> seconds;  // nothing: rejected
};

void expectPlain(const std::vector<PlainCase>& cases, ClockPriority priority, std::time_t now) {
  for (const PlainCase& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    const std::optional<TimeConstant> result = parseTimeConstant(c.text, priority, now);
    // ASSERT, because a result without an expected value would make the last check read an empty
    // optional. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(result.has_value(), c.seconds.has_value());
    // Both sides are empty here, so the text was rejected as expected.
    if (!result) continue;
    EXPECT_FALSE(result->dated);
    EXPECT_DOUBLE_EQ(result->seconds, *c.seconds);
  }
}

// Without a unit the last field is seconds: 90:90 is 90 * 60 + 90 = 5490. A unit scales the
// number, so 1.5h is 1.5 * 3600 = 5400. A minus sign covers the whole time: -1:30 is -(60 + 30) =
// -90.
TEST_F(TimeConstantTest, PlainTimesInSecondsPriority) {
  expectPlain({
                  {"90", 90},
                  {"1:30", 90},
                  {"1:00:00", 3600},
                  {"90:90", 5490},  // field values add up
                  {"999:0:0", 999 * 3600},
                  {"1.5", 1.5},
                  {".25", 0.25},
                  {"1.999", 1.99},  // truncated to hundredths
                  {"1:30.5", 90.5},
                  {"5 m", 300},
                  {"5m", 300},
                  {"2h", 7200},
                  {"2 t", 7200},
                  {"1.5h", 5400},
                  {"30S", 30},
                  {"-10", -10},
                  {"-5 m", -300},
                  {"-1:30", -90},
                  {"  \t7  ", 7},
                  {"1:30m", std::nullopt},  // a unit with a time separator
                  {"5 x", std::nullopt},
                  {"5 1", std::nullopt},
                  {"1:2:3:4", std::nullopt},
                  {"1000:00:00", std::nullopt},
                  {"1.2.3", std::nullopt},
                  {"1.2:3", std::nullopt},  // a time separator after the decimal one
                  {"1:", std::nullopt},     // an empty field
                  {"m", std::nullopt},
                  {"5mm", std::nullopt},
                  {"5m x", std::nullopt},   // unit in the text of a two-word plain time
                  {"-5 10", std::nullopt},
                  {"-1 2 3", std::nullopt},
                  {"-", std::nullopt},
                  {"1 2 3 4", std::nullopt},
                  {std::string(31, '1'), std::nullopt},
                  {"   ", std::nullopt},
              },
              ClockPriority::Seconds, now_);
}

TEST_F(TimeConstantTest, PlainTimesInMinutesPriority) {
  expectPlain({
                  {"90", 5400},
                  {"1:30", 5400},
                  {"12.30", 45000},
                  {"1:2:3.5", 3723.5},
                  {"1.2.3,5", 3723.5},
                  {"30s", 30},
                  {"2h", 7200},
                  {"5 m", 300},
                  {"-2", -120},
                  {"1,5", std::nullopt},      // a decimal needs two time separators first
                  {"1:30.5", std::nullopt},
                  {"1:2:3,5", std::nullopt},  // with ':' the decimal separator is '.'
                  {"12.30m", std::nullopt},
              },
              ClockPriority::Minutes, now_);
}

// Each case names its priority, because the same text can give two times: Mon 12:00 is twelve
// minutes past midnight in one and noon in the other.
struct DatedCase {
  std::string text;
  ClockPriority priority;
  std::optional<double> seconds;  // nothing: rejected
};

TEST_F(TimeConstantTest, DatedTimesResolveAgainstTheCompileDate) {
  const ClockPriority s = ClockPriority::Seconds;
  // The result is midnight of the date plus the time part. Dates are written day first, and
  // two-digit years turn at 50: 49 is 2049, 50 is 1950. A weekday means its next occurrence
  // counting today, so from Wednesday the 13th Wed is the 13th, Mon the 18th and Tue the 19th.
  // February 2024 has 29 days, so 31-02 runs two days over, to 2 March.
  const std::vector<DatedCase> cases = {
      {"5 10 m", s, utc(2024, 3, 5) + 600},  // the 5th of this month
      {"12-05 0:0:0", s, utc(2024, 5, 12)},
      {"12-May-2005 8:00:00", s, utc(2005, 5, 12, 8)},
      {"12/may 1:00:00", s, utc(2024, 5, 12, 1)},
      {"31/12/99 0:0:0", s, utc(1999, 12, 31)},
      {"1-1-49 0:0:0", s, utc(2049, 1, 1)},
      {"1-1-50 0:0:0", s, utc(1950, 1, 1)},
      {"1-1-1901 0:0:0", s, utc(1901, 1, 1)},
      {"31-02 0:0:0", s, utc(2024, 3, 2)},  // the excess day carries into March
      {"Today 12:00:00", s, utc(2024, 3, 13, 12)},
      {"idag 0:0:1", s, utc(2024, 3, 13, 0, 0, 1)},
      {"Mon 8:00:00", s, utc(2024, 3, 18, 8)},
      {"monday 8:00:00", s, utc(2024, 3, 18, 8)},
      {"Wed 1:00:00", s, utc(2024, 3, 13, 1)},  // today's weekday is today
      {"Tue 0:0:0", s, utc(2024, 3, 19)},
      {"Mon 12:00", s, utc(2024, 3, 18, 0, 12)},  // two fields: minutes and seconds
      {"Mon 12:00", ClockPriority::Minutes, utc(2024, 3, 18, 12)},
      {"Today 2h", s, utc(2024, 3, 13, 2)},
      {"Today 2 h", s, utc(2024, 3, 13, 2)},
      {"Today 1:00 h", s, std::nullopt},
      {"Today 2h x", s, std::nullopt},  // unit in the text of a three-word dated time
      {"12-05", s, std::nullopt},
      {"Monday-1 8:00", s, std::nullopt},
      {"Someday 8:00", s, std::nullopt},
      {"0-05 0:0:0", s, std::nullopt},
      {"32-05 0:0:0", s, std::nullopt},
      {"12-13 0:0:0", s, std::nullopt},
      {"12-Foo 0:0:0", s, std::nullopt},
      {"12- 0:0:0", s, std::nullopt},
      {"1-1-x 0:0:0", s, std::nullopt},
      {"1-1-2000-1 0:0:0", s, std::nullopt},
  };
  for (const DatedCase& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    const std::optional<TimeConstant> result = parseTimeConstant(c.text, c.priority, now_);
    ASSERT_EQ(result.has_value(), c.seconds.has_value());
    if (!result) continue;
    // The flag tells calendar time from a plain duration; both come back as a number of seconds.
    EXPECT_TRUE(result->dated);
    EXPECT_DOUBLE_EQ(result->seconds, *c.seconds);
  }
}

// The comparison ignores case and needs all three letters, so "mi" is too short. nullptr is what
// getenv gives for an unset variable.
TEST(ClockPriority, MinutesOnlyWhenTheValueBeginsWithMin) {
  EXPECT_EQ(clockPriorityFromValue(nullptr), ClockPriority::Seconds);
  EXPECT_EQ(clockPriorityFromValue(""), ClockPriority::Seconds);
  EXPECT_EQ(clockPriorityFromValue("mi"), ClockPriority::Seconds);
  EXPECT_EQ(clockPriorityFromValue("seconds"), ClockPriority::Seconds);
  EXPECT_EQ(clockPriorityFromValue("min"), ClockPriority::Minutes);
  EXPECT_EQ(clockPriorityFromValue("MINUTES"), ClockPriority::Minutes);
}

TEST(ClockPriority, IsReadOnceAndKept) {
  setenv("CLOCK_PRIORITY", "minutes", 1);
  resetClockPriority();
  EXPECT_EQ(clockPriority(), ClockPriority::Minutes);
  // The value was kept by the call above, so removing the variable changes nothing until the next
  // reset.
  unsetenv("CLOCK_PRIORITY");
  EXPECT_EQ(clockPriority(), ClockPriority::Minutes);
  // The variable is gone by now, so the check below also leaves the default in place for tests
  // that run later in this process.
  resetClockPriority();
  EXPECT_EQ(clockPriority(), ClockPriority::Seconds);
}

}  // namespace
}  // namespace zup
