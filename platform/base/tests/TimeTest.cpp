/*
 * Checks the Win32 time calls and the Platform conversion helpers against fixed tick counts, a
 * tick being 100 ns counted from 1601-01-01 UTC. Ticks and Ft carry values between FILETIME and a
 * plain 64-bit integer, which the tests can subtract and compare. Tests that depend on the zone
 * call UseZone before they convert anything. Date and time pictures run from a parameter table
 * through one test body, and refused input is checked by its return value together with
 * GetLastError.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/time.h"

namespace {

ULONGLONG Ticks(const FILETIME& ft) {
    return Platform::FileTimeToTicks(ft);
}

FILETIME Ft(ULONGLONG ticks) {
    return Platform::TicksToFileTime(ticks);
}

// Sets the process's zone for one test; the test main gives every test its own process.
void UseZone(const char* tz) {
    // The 1 replaces a TZ inherited from the environment, and tzset makes the C library take up
    // the new value instead of rules it has already loaded.
    setenv("TZ", tz, 1);
    tzset();
}

}  // namespace

TEST(TimeConversions, SystemTimeAndFileTimeConvertBothWays) {
    struct Case {
        SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
        // 1970 lies 11644473600 seconds after 1601, and times 10000000 that gives
        // 116444736000000000. The 2038 row is 2^31 seconds after 1970, one more than a signed
        // 32-bit count of seconds can hold.
        ULONGLONG ticks;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ull},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 137919572480000000ull},
        {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear;
        SYSTEMTIME back{};
        // A millisecond is 10000 ticks, so 9999 is the largest excess that must still give the
        // same SYSTEMTIME.
        FILETIME given = Ft(c.ticks + 9999);  // below a millisecond is dropped
        ASSERT_TRUE(FileTimeToSystemTime(&given, &back));
        // The bytes of all eight fields are compared, so the weekday in each row has to be the
        // true one, although the conversion to FILETIME does not need it.
        EXPECT_EQ(memcmp(&back, &c.st, sizeof(back)), 0)
            << c.st.wYear << ": " << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow "
            << back.wDayOfWeek << " " << back.wHour << ":" << back.wMinute << ":" << back.wSecond << "."
            << back.wMilliseconds;
    }
}

TEST(TimeConversions, InvalidTimesFailWithInvalidParameter) {
    SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0},                                // before 1601
        {2001, 13, 0, 1, 0, 0, 0, 0},  {2001, 2, 0, 29, 0, 0, 0, 0},  // no leap year
        {1900, 2, 0, 29, 0, 0, 0, 0},                                 // century, not a leap year
        {2001, 4, 0, 31, 0, 0, 0, 0},  {2001, 1, 0, 0, 0, 0, 0, 0},  {2001, 1, 0, 1, 24, 0, 0, 0},
        {2001, 1, 0, 1, 0, 60, 0, 0},  {2001, 1, 0, 1, 0, 0, 60, 0}, {2001, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& st : bad) {
        FILETIME ft{};
        // Cleared for each row, so that the code left by the row before cannot satisfy the check
        // below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME leap{2000, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));  // day of week is ignored on input

    // The smallest tick count with the top bit set, which is negative when read as a signed 64-bit
    // number.
    FILETIME tooLarge = Ft(0x8000000000000000ull);
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(TimeConversions, LocalFileTimesShiftByTheZoneOffset) {
    // POSIX zone strings count hours west of Greenwich, so -9 means nine hours ahead of UTC.
    UseZone("JST-9");  // no daylight saving time
    FILETIME utc = Ft(125963012967890000ull), local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), 9ull * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));

    SYSTEMTIME now{}, localNow{};
    GetSystemTime(&now);
    GetLocalTime(&localNow);
    FILETIME a{}, b{};
    SystemTimeToFileTime(&now, &a);
    SystemTimeToFileTime(&localNow, &b);
    // Taking off the nine hours leaves the gap between the two clock reads. The unsigned
    // difference is made signed so that a gap slightly below zero stays small instead of wrapping
    // to a huge number.
    LONGLONG delta = static_cast<LONGLONG>(Ticks(b) - Ticks(a)) - 9ll * 3600 * 10000000;
    EXPECT_LT(std::llabs(delta), 10000000ll);  // read a moment apart
}

TEST(TimeConversions, TzSpecificLocalTimeFollowsTheRulesInForceAtThatDate) {
    // Daylight time runs from the second Sunday in March to the first Sunday in November, so the
    // January and July rows fall on different sides of the rule.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        SYSTEMTIME utc;
        WORD localHour;
    } cases[] = {
        {{2021, 1, 0, 15, 12, 0, 0, 0}, 7},  // standard time, UTC-5
        {{2021, 7, 0, 15, 12, 0, 0, 0}, 8},  // daylight time, UTC-4
    };
    for (const auto& c : cases) {
        SYSTEMTIME local{};
        // A null zone means the process's own zone, here the one set by UseZone.
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(local.wHour, c.localHour) << c.utc.wMonth;
        EXPECT_EQ(local.wDay, c.utc.wDay);
    }
    // A zone passed explicitly is refused, whichever date goes with it here; the call works from
    // the process's zone.
    TIME_ZONE_INFORMATION zone{};
    SYSTEMTIME local{};
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &cases[0].utc, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(TimeClocks, ClocksAgreeAndMoveForward) {
    FILETIME asFileTime{};
    GetSystemTimeAsFileTime(&asFileTime);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The two clocks are read one after the other, so they may differ a little; 10000000 ticks
    // allow one second.
    LONGLONG drift = static_cast<LONGLONG>(Ticks(Platform::TimespecToFileTime(ts)) - Ticks(asFileTime));
    EXPECT_LT(std::llabs(drift), 10000000ll);

    ULONGLONG t64 = GetTickCount64();
    DWORD t32 = GetTickCount();
    // Unsigned subtraction stays right if the low half wraps between the reads: 5 minus 0xFFFFFFFF
    // gives 6. The 64-bit count is read first, so the 32-bit one is not behind it.
    EXPECT_LT(static_cast<DWORD>(t32 - static_cast<DWORD>(t64)), 1000u);  // the 32-bit count is the low half
    Sleep(20);
    EXPECT_GE(GetTickCount64() - t64, 20u);

    LARGE_INTEGER frequency{}, a{}, b{};
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    QueryPerformanceCounter(&a);
    Sleep(5);
    QueryPerformanceCounter(&b);
    // The frequency is in counts per second, and 5 ms is 1/200 of a second.
    EXPECT_GE(b.QuadPart - a.QuadPart, frequency.QuadPart / 200);
}

TEST(TimeConversions, CompareFileTimeOrdersByBothHalves) {
    struct Case {
        ULONGLONG a, b;
        // The last two rows set high 1, low 0 against high 0, low 0xFFFFFFFF; comparing the low
        // halves first would give the opposite sign.
        LONG result;
    } cases[] = {
        {1, 1, 0}, {1, 2, -1}, {0x100000000ull, 0xFFFFFFFFull, 1}, {0xFFFFFFFFull, 0x100000000ull, -1}};
    for (const auto& c : cases) {
        FILETIME a = Ft(c.a), b = Ft(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.result) << c.a << " vs " << c.b;
    }
}

TEST(TimeConversions, TimespecConversionsKeepTimesBefore1970AndClampBefore1601) {
    struct Case {
        timespec ts;
        // In the second row 500 ns are 5 ticks, added to one second of 10000000. The last row is
        // the start of the FILETIME range.
        ULONGLONG ticks;
    } cases[] = {
        {{0, 0}, 116444736000000000ull},
        {{1, 500}, 116444736010000005ull},
        {{-1, 0}, 116444735990000000ull},
        {{-11644473600ll, 0}, 0ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ticks(Platform::TimespecToFileTime(c.ts)), c.ticks);
        timespec back = Platform::FileTimeToTimespec(Ft(c.ticks));
        EXPECT_EQ(back.tv_sec, c.ts.tv_sec);
        EXPECT_EQ(back.tv_nsec, c.ts.tv_nsec / 100 * 100);
    }
    // One second before 1601 would be -10000000 ticks, which as an unsigned count would wrap to a
    // date far in the future.
    timespec before1601{-11644473601ll, 0};
    EXPECT_EQ(Ticks(Platform::TimespecToFileTime(before1601)), 0u);
}

namespace {

struct PictureCase {
    // Rows that give a format here pass 0 as flags.
    const wchar_t* format;  // null: the flags' format
    DWORD flags;
    bool date;
    const wchar_t* expected;
};

class DateTimePictures : public ::testing::TestWithParam<PictureCase> {};

// 2027-01-03 is a Sunday; the weekday given by the caller is ignored, as Windows does.
TEST_P(DateTimePictures, FormatAsEnUs) {
    const auto& c = GetParam();
    // The 5 claims a Friday, so the expected "Sunday" proves that the weekday is worked out from
    // the date.
    SYSTEMTIME t = {2027, 1, 5, 3, 14, 7, 9, 0};
    WCHAR text[64];
    int n = c.date ? GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, &t, c.format, text, 64)
                   : GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, &t, c.format, text, 64);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(text, c.expected);
    // The returned length counts the terminating null.
    EXPECT_EQ(n, static_cast<int>(wcslen(c.expected)) + 1);
}

// Quotes mark literal text and a doubled quote inside them gives one apostrophe. For 14:07, hh
// gives the padded 12-hour 02, HH gives 14, and a single t gives the first letter of PM.
INSTANTIATE_TEST_SUITE_P(
    Time, DateTimePictures,
    ::testing::Values(PictureCase{nullptr, DATE_SHORTDATE, true, L"1/3/2027"},
                      PictureCase{nullptr, DATE_LONGDATE, true, L"Sunday, January 3, 2027"},
                      PictureCase{L"dd'.'MM'.'yy ddd MMM 'o''clock' g", 0, true,
                                  L"03.01.27 Sun Jan o'clock A.D."},
                      PictureCase{nullptr, 0, false, L"2:07:09 PM"},
                      PictureCase{nullptr, TIME_NOSECONDS, false, L"2:07 PM"},
                      PictureCase{nullptr, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, false, L"14:07:09"},
                      PictureCase{L"hh:mm t", 0, false, L"02:07 P"},
                      PictureCase{L"HH'h'", 0, false, L"14h"}));

TEST(DateTimePictures, RefuseBadTimesAndSmallBuffers) {
    SYSTEMTIME bad = {2027, 2, 0, 30, 0, 0, 0, 0};
    WCHAR text[4];
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &bad, nullptr, text, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SYSTEMTIME good = {2027, 12, 0, 30, 0, 0, 0, 0};
    // Size 0 asks for the length: "12/30/2027" has 10 characters, and the null makes 11. The same
    // text then fails in the buffer of 4.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &good, nullptr, nullptr, 0), 11);
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &good, nullptr, text, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char narrow[16];
    // Hour 0 prints as 12 AM on the 12-hour clock; 11 characters and the null give 12.
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &good, nullptr, narrow, 16), 12);
    EXPECT_STREQ(narrow, "12:00:00 AM");
}

}  // namespace
