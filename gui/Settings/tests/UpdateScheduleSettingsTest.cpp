/*
 * Checks the update schedules, the update times and the archive time-out by way of the real user's
 * registry. A settings object built on an empty key writes default schedules itself, so the stored
 * bytes are read directly and compared with what the object holds. Persistence is shown by letting
 * one object end and building a second. Times are compared in whole minutes, since the clock runs
 * on between the test's reading and the object's.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "gui/Settings/UiSettings.h"
#include "gui/Settings/UpdateScheduleSettings.h"

namespace {

class UpdateScheduleSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Telvar Fullguard"); }

    // The buffer's size goes in and the stored size comes out: a longer value fails the query, a
    // shorter one fails the comparison. The key is opened but not created, so a missing key also
    // gives false.
    static bool ReadStored(const wchar_t* name, void* data, DWORD expectedSize) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD type = 0, size = expectedSize;
        LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS && type == REG_BINARY && size == expectedSize;
    }
    static void PutDword(const wchar_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    // Minutes from a to b, both local times.
    static int64_t Minutes(const SYSTEMTIME& a, const SYSTEMTIME& b) {
        FILETIME fa{}, fb{};
        SystemTimeToFileTime(&a, &fa);
        SystemTimeToFileTime(&b, &fb);
        // A FILETIME counts steps of 100 ns, 600000000 to the minute. The signed type lets the
        // result be negative when b is earlier, and the division drops the remainder: 119 seconds
        // count as 1.
        auto ticks = [](const FILETIME& f) {
            return static_cast<int64_t>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        return (ticks(fb) - ticks(fa)) / 600000000LL;
    }
};

TEST_F(UpdateScheduleSettingsTest, FirstStartWritesTheDefaultSchedules) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    CUpdateScheduleSettings settings;
    struct Case {
        const wchar_t* value;
        int index;
        DWORD runType;
        int64_t minutesAhead;
    } cases[] = {{L"UpdateDataBin", SCHEDULE_APP, SCHEDULE_DAILY, 24 * 60},
                 {L"UpdateData", SCHEDULE_BASES, SCHEDULE_HOURLY, 3 * 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ScheduleRecord stored{}, held{};
        ASSERT_TRUE(ReadStored(c.value, &stored, sizeof stored));
        settings.GetSchedule(&held, c.index);
        EXPECT_EQ(std::memcmp(&stored, &held, sizeof stored), 0);
        EXPECT_EQ(stored.runType, c.runType);
        EXPECT_EQ(c.index == SCHEDULE_APP ? stored.days : stored.hours, c.index == SCHEDULE_APP ? 1u : 3u);
        EXPECT_LE(std::abs(Minutes(before, stored.date)), 1);
        EXPECT_LE(std::abs(Minutes(before, stored.timeOfDay)), 1);
        // Counted from the reset: the next run lies between now and one interval ahead.
        EXPECT_GE(Minutes(before, stored.nextRun), -1);
        // The spare minute allows for the time passed since `before`: at most 1441 minutes for the
        // application, 181 for the bases.
        EXPECT_LE(Minutes(before, stored.nextRun), c.minutesAhead + 1);
    }
    EXPECT_EQ(settings.ArchiveTimeout(), -1);
    // With no time stored the SYSTEMTIME stays zeroed, hence year 0.
    EXPECT_EQ(settings.GetBasesUpdateTime().wYear, 0);
    EXPECT_FALSE(settings.FormatAppScheduleTime().IsEmpty());
}

TEST_F(UpdateScheduleSettingsTest, StoredSchedulesAndTimesComeBack) {
    ScheduleRecord weekly{};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    {
        // No save method is called and SetSchedule changes memory only, so the record has to be
        // written by the time this object is gone for the second one to find it.
        CUpdateScheduleSettings settings;
        weekly = InitScheduleRecord(now);
        weekly.runType = SCHEDULE_WEEKLY;
        settings.SetSchedule(SCHEDULE_BASES, weekly);
        settings.SetBasesUpdateTime(86400);  // a day after 1970 began, as local time
        settings.SetAppUpdateTimeNow();
    }
    CUpdateScheduleSettings again;
    ScheduleRecord held{};
    again.GetSchedule(&held, SCHEDULE_BASES);
    EXPECT_EQ(std::memcmp(&held, &weekly, sizeof held), 0);
    SYSTEMTIME bases = again.GetBasesUpdateTime();
    EXPECT_EQ(bases.wYear, 1970);
    // 86400 seconds is midnight UTC on 2 January 1970; in a zone west of UTC, such as five hours
    // behind, it is still 1 January.
    EXPECT_TRUE(bases.wDay == 1 || bases.wDay == 2);
    EXPECT_EQ(again.GetAppUpdateTime().wYear, now.wYear);
    SYSTEMTIME stored{};
    EXPECT_TRUE(ReadStored(L"LastUpdateTimeDBOK", &stored, sizeof stored));

    // All ones stand for now.
    again.SetBasesUpdateTime(-1);
    EXPECT_LE(std::abs(Minutes(now, again.GetBasesUpdateTime())), 1);
}

TEST_F(UpdateScheduleSettingsTest, ArchiveTimeoutInMilliseconds) {
    PutDword(L"!ArchTimeout", 10);
    // The number is stored in seconds, 10 becoming 10000, and must be there before the object is
    // built.
    EXPECT_EQ(CUpdateScheduleSettings().ArchiveTimeout(), 10000);
}

TEST_F(UpdateScheduleSettingsTest, NextRunTextsWithoutANextRun) {
    CUpdateScheduleSettings settings;
    ScheduleRecord none{};
    // The constructor has given both schedules a next run, as the key was empty; zeroed records
    // take it away.
    settings.SetSchedule(SCHEDULE_APP, none);
    settings.SetSchedule(SCHEDULE_BASES, none);
    EXPECT_STREQ(settings.FormatAppScheduleTime(), _T(""));
    EXPECT_STREQ(settings.FormatBasesScheduleTime(), _T(" "));
}

}  // namespace
