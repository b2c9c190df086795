/*
 * Checks the arithmetic of schedule records: when a run comes next, how many seconds remain until
 * then, and how a system time is moved. Every call gets its current time as an argument, so no
 * result depends on the clock. At and TimeOfDay build the inputs, and the parameterised test fills
 * a record, calculates its next run and compares the whole SYSTEMTIME. The single tests cover
 * one-off runs, the defaults of new records and AddToSystemTime.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "../ScheduleRecord.h"

namespace {

// A local time with its weekday filled in, as GetLocalTime gives it.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
    // The weekday is left 0 because SystemTimeToFileTime ignores it; converting back fills in the
    // right one. The cases need it, as the expected times are compared with their weekday.
    SYSTEMTIME t = {year, month, 0, day, hour, minute, second, ms};
    FILETIME f;
    EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
    EXPECT_TRUE(FileTimeToSystemTime(&f, &t));
    return t;
}

SYSTEMTIME TimeOfDay(WORD hour, WORD minute) {
    SYSTEMTIME t = {};
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

struct NextRunCase {
    const char* name;
    DWORD runType;
    DWORD interval;  // hours, days, weeks or day of month, by type
    DWORD weekday;
    SYSTEMTIME at;
    SYSTEMTIME now;
    SYSTEMTIME expected;
};

// Worked cases: every 3 hours from 8:00 gives 8, 11, 14, 17, so 15:30 leads to 17:00, and 0 hours
// count as 1. Every 2 weeks on Wednesday, asked on Friday 1 January, counts 14 days from 30
// December and gives 13 January. Day 31 in April runs over into 1 May. A weekday of 9 is taken as
// Saturday.
class ScheduleNextRun : public ::testing::TestWithParam<NextRunCase> {};

// The types differ at the edges. At exactly 10:00 a daily run moves to the next day, while an
// hourly run due at that second stays. A monthly run asked for on its own day goes to the next
// month even when the time is still ahead.
TEST_P(ScheduleNextRun, FollowsTheRulesOfItsType) {
    const auto& c = GetParam();
    ScheduleRecord record = MakeScheduleRecord(c.now);
    record.runType = c.runType;
    record.timeOfDay = c.at;
    // All four fields get the same interval, so one case table serves each type; the run type
    // decides which field counts.
    record.hours = record.days = record.weeks = record.dayOfMonth = c.interval;
    record.weekday = c.weekday;
    CalcScheduleNextRun(&record, c.now);
    const SYSTEMTIME& got = record.nextRun;
    // Compares all eight members, so a wrong weekday or leftover milliseconds fail too.
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof(got)), 0)
        << got.wYear << "-" << got.wMonth << "-" << got.wDay << " " << got.wHour << ":" << got.wMinute << ":"
        << got.wSecond << " day " << got.wDayOfWeek;
}

// 2026-12-28 is a Monday.
INSTANTIATE_TEST_SUITE_P(
    Schedule, ScheduleNextRun,
    ::testing::Values(
        NextRunCase{"DailyLaterToday", SCHEDULE_DAILY, 1, 1, TimeOfDay(10, 0), At(2026, 12, 28, 9),
                    At(2026, 12, 28, 10)},
        NextRunCase{"DailyAtTheVeryTime", SCHEDULE_DAILY, 1, 1, TimeOfDay(10, 0), At(2026, 12, 28, 10),
                    At(2026, 12, 29, 10)},
        NextRunCase{"DailyPast", SCHEDULE_DAILY, 2, 1, TimeOfDay(10, 0), At(2026, 12, 31, 11),
                    At(2027, 1, 2, 10)},
        NextRunCase{"EveryThreeHours", SCHEDULE_HOURLY, 3, 1, TimeOfDay(8, 0), At(2026, 12, 28, 15, 30),
                    At(2026, 12, 28, 17)},
        NextRunCase{"HourlyAtTheVerySecond", SCHEDULE_HOURLY, 3, 1, TimeOfDay(8, 0), At(2026, 12, 28, 14),
                    At(2026, 12, 28, 14)},
        NextRunCase{"WeeklyLaterThisWeek", SCHEDULE_WEEKLY, 2, 3, TimeOfDay(12, 0), At(2026, 12, 28, 18),
                    At(2026, 12, 30, 12)},
        NextRunCase{"WeeklyTodayNotYet", SCHEDULE_WEEKLY, 2, 3, TimeOfDay(12, 0), At(2026, 12, 30, 11, 59),
                    At(2026, 12, 30, 12)},
        NextRunCase{"WeeklyTodayPassed", SCHEDULE_WEEKLY, 2, 3, TimeOfDay(12, 0), At(2026, 12, 30, 12, 1),
                    At(2027, 1, 13, 12)},
        NextRunCase{"WeeklyAfterTheDay", SCHEDULE_WEEKLY, 2, 3, TimeOfDay(12, 0), At(2027, 1, 1, 9),
                    At(2027, 1, 13, 12)},
        NextRunCase{"MonthlyThisMonth", SCHEDULE_MONTHLY, 15, 1, TimeOfDay(10, 0), At(2026, 12, 10, 9),
                    At(2026, 12, 15, 10)},
        NextRunCase{"MonthlyOnTheDayItself", SCHEDULE_MONTHLY, 15, 1, TimeOfDay(10, 0), At(2026, 11, 15, 8),
                    At(2026, 12, 15, 10)},
        NextRunCase{"MonthlyIntoTheNextYear", SCHEDULE_MONTHLY, 15, 1, TimeOfDay(10, 0), At(2026, 12, 20, 8),
                    At(2027, 1, 15, 10)},
        NextRunCase{"MonthlyDayTheMonthLacks", SCHEDULE_MONTHLY, 31, 1, TimeOfDay(10, 0), At(2026, 4, 5, 8),
                    At(2026, 5, 1, 10)},
        NextRunCase{"StoredZeroHoursRunsHourly", SCHEDULE_HOURLY, 0, 1, TimeOfDay(8, 0),
                    At(2026, 12, 28, 9, 30), At(2026, 12, 28, 10)},
        NextRunCase{"StoredWeekdayNineIsSaturday", SCHEDULE_WEEKLY, 1, 9,
                    TimeOfDay(12, 0), At(2026, 12, 28, 9), At(2027, 1, 2, 12)},
        NextRunCase{"NoRun", SCHEDULE_NONE, 1, 1, TimeOfDay(12, 0), At(2026, 12, 28, 9), SYSTEMTIME{}},
        NextRunCase{"Value64", SCHEDULE_VALUE64, 5, 1, TimeOfDay(12, 0), At(2026, 12, 28, 9), SYSTEMTIME{}},
        NextRunCase{"Value128", SCHEDULE_VALUE128, 5, 1, TimeOfDay(12, 0), At(2026, 12, 28, 9),
                    SYSTEMTIME{}}),
    [](const ::testing::TestParamInfo<NextRunCase>& info) { return std::string(info.param.name); });

TEST(Schedule, OnceRunsAtItsDateAndTheSecondsCountToIt) {
    SYSTEMTIME now = At(2026, 12, 28, 9);
    ScheduleRecord record = MakeScheduleRecord(now);
    EXPECT_EQ(record.runType, static_cast<DWORD>(SCHEDULE_NONE));
    EXPECT_EQ(record.value64, 0u);
    EXPECT_EQ(record.weekday, 1u);
    // A new scheduled task's record also runs at this time of day and has 5 as its type-128 value.
    ScheduleRecord task = InitScheduleRecord(now);
    EXPECT_EQ(task.runType, static_cast<DWORD>(SCHEDULE_NONE));
    EXPECT_EQ(std::memcmp(&task.timeOfDay, &now, sizeof now), 0);
    EXPECT_EQ(std::memcmp(&task.date, &now, sizeof now), 0);
    EXPECT_EQ(task.value128, 5u);
    EXPECT_EQ(task.value64, 0u);
    // The sum that five fields of 1 give, checked in one go.
    EXPECT_EQ(task.hours + task.days + task.weeks + task.weekday + task.dayOfMonth, 5u);
    record.runType = SCHEDULE_ONCE;
    record.date = At(2026, 12, 28, 10, 0, 30);
    CalcScheduleNextRun(&record, now);
    // From 9:00:00 to 10:00:30 is 3630 seconds. Asked at 11:00 the run lies 3570 seconds back, and
    // the result turns negative instead of stopping at 0.
    EXPECT_EQ(SecondsToScheduleRun(record, now), 3630);
    EXPECT_EQ(SecondsToScheduleRun(record, At(2026, 12, 28, 11)), -3570);

    SYSTEMTIME pickerDate = At(2027, 2, 3, 23, 59);
    SYSTEMTIME pickerTime = TimeOfDay(7, 15);
    // The two optional arguments take the place of the record's own time and date. Only the day
    // counts in the date argument, so its 23:59 must not show up in the result.
    CalcScheduleNextRun(&record, now, &pickerTime, &pickerDate);
    EXPECT_EQ(record.nextRun.wDay, 3);
    EXPECT_EQ(record.nextRun.wHour, 7);
    EXPECT_EQ(record.nextRun.wMinute, 15);

    record.runType = SCHEDULE_NONE;
    CalcScheduleNextRun(&record, now);
    // About 426 years are some 13.4 billion seconds, beyond 32 bits, so the result has to be a
    // 64-bit number.
    EXPECT_LT(SecondsToScheduleRun(record, now), -13000000000LL) << "a zero next run is the start of 1601";
}

TEST(Schedule, AddToSystemTimeStepsMonthsWithoutMendingTheDay) {
    SYSTEMTIME t = At(2027, 1, 31, 10);
    // The first argument is the months. 31 January becomes 31 February as it stands, so a caller
    // has to expect a date that does not exist.
    ASSERT_TRUE(AddToSystemTime(&t, 1, 0, 0, 0, 0));
    EXPECT_EQ(t.wMonth, 2);
    EXPECT_EQ(t.wDay, 31);
    t = At(2026, 12, 28, 23, 30);
    // A week and a day lead from 28 December to 5 January, and one hour and one minute carry 23:30
    // past midnight to the 6th.
    ASSERT_TRUE(AddToSystemTime(&t, 1, 1, 1, 1, 1));
    EXPECT_EQ(t.wYear, 2027);
    EXPECT_EQ(t.wMonth, 2);  // 2027-01-06 00:31, then one month on
    EXPECT_EQ(t.wDay, 6);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wMinute, 31);
    // SystemTimeToFileTime accepts no year before 1601, so the step fails and must leave its
    // argument unchanged.
    SYSTEMTIME bad = {1500, 1, 0, 1, 0, 0, 0, 0};
    SYSTEMTIME kept = bad;
    EXPECT_FALSE(AddToSystemTime(&bad, 0, 0, 1, 0, 0));
    EXPECT_EQ(std::memcmp(&bad, &kept, sizeof(bad)), 0);
}

}  // namespace
