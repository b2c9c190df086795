/*
 * Works out when a schedule runs next and how many seconds remain until then. CalcScheduleNextRun
 * clamps the intervals, starts from today's date at the run time and moves that candidate forward
 * by the rule of the run type; SecondsToScheduleRun then measures the stored nextRun. Times are
 * added and compared as counts of 100 nanoseconds, and the way back to SYSTEMTIME also refreshes
 * the weekday that the weekly rule steps by. The current time is passed in; nothing here reads the
 * clock.
 */
#include "ScheduleRecord.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerMinute = 60 * kUnitsPerSecond;

int64_t Units(const SYSTEMTIME& time) {
    FILETIME file = {};
    if (!SystemTimeToFileTime(&time, &file))
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

bool IsZero(const SYSTEMTIME& time) {
    static const SYSTEMTIME zero = {};
    return std::memcmp(&time, &zero, sizeof(time)) == 0;
}

// Today's date at the run time.
SYSTEMTIME Candidate(const SYSTEMTIME& now, const SYSTEMTIME& at) {
    // The weekday comes over from now as well, and the weekly rule relies on it.
    SYSTEMTIME c = now;
    c.wHour = at.wHour;
    c.wMinute = at.wMinute;
    c.wSecond = at.wSecond;
    c.wMilliseconds = at.wMilliseconds;
    return c;
}

int64_t SecondsBetween(const SYSTEMTIME& later, const SYSTEMTIME& now) {
    int64_t from = IsZero(later) ? 0 : Units(later);
    // The division cuts toward zero, so times less than a second apart, in either direction, count
    // as 0.
    return (from - Units(now)) / kUnitsPerSecond;
}

bool TimeOfDayLater(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    if (a.wHour != b.wHour)
        return a.wHour > b.wHour;
    if (a.wMinute != b.wMinute)
        return a.wMinute > b.wMinute;
    if (a.wSecond != b.wSecond)
        return a.wSecond > b.wSecond;
    return a.wMilliseconds > b.wMilliseconds;
}

}  // namespace

ScheduleRecord MakeScheduleRecord(const SYSTEMTIME& now) {
    ScheduleRecord record = {};
    record.runType = SCHEDULE_NONE;
    record.date = now;
    record.hours = record.days = record.weeks = record.weekday = record.dayOfMonth = record.value128 = 1;
    record.value64 = 0;
    return record;
}

ScheduleRecord InitScheduleRecord(const SYSTEMTIME& now) {
    ScheduleRecord record = MakeScheduleRecord(now);
    record.timeOfDay = now;
    record.value128 = 5;
    return record;
}

void ClampScheduleRecord(ScheduleRecord* record) {
    record->hours = std::clamp<DWORD>(record->hours, 1, 99);
    record->days = std::clamp<DWORD>(record->days, 1, 99);
    record->weeks = std::clamp<DWORD>(record->weeks, 1, 52);
    record->weekday = std::min<DWORD>(record->weekday, 6);
    record->dayOfMonth = std::clamp<DWORD>(record->dayOfMonth, 1, 31);
}

bool AddToSystemTime(SYSTEMTIME* time, DWORD months, DWORD weeks, DWORD days, DWORD hours, DWORD minutes) {
    FILETIME file = {};
    if (!SystemTimeToFileTime(time, &file))
        return false;
    uint64_t units = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    // The cast on weeks carries the whole sum in 64 bits; 1 week, 2 days, 3 hours and 4 minutes
    // make 13144 minutes.
    uint64_t total = ((static_cast<uint64_t>(weeks) * 7 + days) * 24 + hours) * 60 + minutes;
    units += total * static_cast<uint64_t>(kUnitsPerMinute);
    file.dwLowDateTime = static_cast<DWORD>(units);
    file.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME moved = {};
    if (!FileTimeToSystemTime(&file, &moved))
        return false;
    for (DWORD i = 0; i < months; ++i) {
        if (++moved.wMonth > 12) {
            moved.wMonth = 1;
            ++moved.wYear;
        }
    }
    *time = moved;
    return true;
}

void CalcScheduleNextRun(ScheduleRecord* record, const SYSTEMTIME& now, const SYSTEMTIME* timeOfDay,
                         const SYSTEMTIME* date) {
    // Records from storage are trusted by the format, but an interval of 0 or a weekday of 7 would never end.
    ClampScheduleRecord(record);
    const SYSTEMTIME& at = timeOfDay ? *timeOfDay : record->timeOfDay;
    SYSTEMTIME next = Candidate(now, at);
    auto before = [&] { return SecondsBetween(next, now) < 0; };
    switch (record->runType) {
        case SCHEDULE_NONE:
        case SCHEDULE_VALUE64:
        case SCHEDULE_VALUE128:
            next = SYSTEMTIME{};
            break;
        case SCHEDULE_ONCE:
            next = date ? *date : record->date;
            // The picker's time replaces the time in the date only when both are given; a date in
            // the past is kept.
            if (date && timeOfDay) {
                next.wHour = timeOfDay->wHour;
                next.wMinute = timeOfDay->wMinute;
                next.wSecond = timeOfDay->wSecond;
                next.wMilliseconds = timeOfDay->wMilliseconds;
            }
            break;
        case SCHEDULE_HOURLY:
            // Goes on in whole intervals until the candidate is no longer past: 08:30 every 5
            // hours, asked at 17:00, passes 13:30 and stops at 18:30. A step that fails ends the
            // loop too.
            while (before() && AddToSystemTime(&next, 0, 0, 0, record->hours, 0)) {
            }
            break;
        case SCHEDULE_DAILY:
            // One step is enough, as the candidate is today and days is at least 1: 02:00 every 3
            // days, asked at 10:00 on the 5th, gives the 8th.
            if (SecondsBetween(next, now) <= 0)
                AddToSystemTime(&next, 0, 0, record->days, 0, 0);
            break;
        case SCHEDULE_WEEKLY: {
            DWORD today = now.wDayOfWeek;
            DWORD target = record->weekday;
            // A weekday still ahead in this Sunday-to-Saturday week is taken this week, whatever
            // the interval in weeks.
            if (today < target) {
                while (next.wDayOfWeek != target && AddToSystemTime(&next, 0, 0, 1, 0, 0)) {
                }
            } else if (today == target) {
                if (TimeOfDayLater(now, at))
                    AddToSystemTime(&next, 0, record->weeks, 0, 0, 0);
            } else {
                // On to Sunday; a failed day still goes on with the weeks.
                while (next.wDayOfWeek != 0 && AddToSystemTime(&next, 0, 0, 1, 0, 0)) {
                }
                // Reaching Sunday has already entered the next week, hence weeks - 1: from Friday
                // to Tuesday every 2 weeks it is 2 days, then 7, then 2, so 11 in all. Clamping
                // keeps weeks at 1 or more, so the subtraction cannot wrap.
                if (AddToSystemTime(&next, 0, record->weeks - 1, 0, 0, 0))
                    AddToSystemTime(&next, 0, 0, target, 0, 0);
            }
            break;
        }
        case SCHEDULE_MONTHLY: {
            DWORD day = record->dayOfMonth;
            if (now.wDay < day) {
                AddToSystemTime(&next, 0, 0, day - now.wDay, 0, 0);
            } else {
                // Single days lead to the 1st of the next month without a table of month lengths,
                // and day - 1 more reach the target: day 10 is the 1st plus 9. The flag tells a
                // failed step from a month reached.
                bool stepped = true;
                while (next.wMonth == now.wMonth && next.wYear == now.wYear &&
                       (stepped = AddToSystemTime(&next, 0, 0, 1, 0, 0))) {
                }
                if (stepped)
                    AddToSystemTime(&next, 0, 0, day - 1, 0, 0);
            }
            break;
        }
        default:
            // An unknown run type keeps its old nextRun, although the ranges have been clamped by
            // now.
            return;
    }
    record->nextRun = next;
}

int64_t SecondsToScheduleRun(const ScheduleRecord& record, const SYSTEMTIME& now) {
    return SecondsBetween(record.nextRun, now);
}
