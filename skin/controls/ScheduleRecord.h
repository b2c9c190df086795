// The schedule record the interface stores byte for byte (update schedules, scheduled scans) and the rules
// that give its next run, on local time as the computer's clock shows it.
#pragma once

#include <windows.h>

#include <cstdint>

// Run types, one bit each.
#define SCHEDULE_NONE 1
#define SCHEDULE_ONCE 2
#define SCHEDULE_HOURLY 4
#define SCHEDULE_DAILY 8
#define SCHEDULE_WEEKLY 16
#define SCHEDULE_MONTHLY 32
#define SCHEDULE_VALUE64 64    // a number of the reader's own, no next run
#define SCHEDULE_VALUE128 128  // likewise

#pragma pack(push, 4)
struct ScheduleRecord {
    DWORD runType;
    SYSTEMTIME date;       // the one-time run
    SYSTEMTIME timeOfDay;  // hour to milliseconds: the run time of the repeating types
    DWORD hours;           // 1 to 99
    DWORD days;            // 1 to 99
    DWORD weeks;           // 1 to 52
    DWORD weekday;         // 0 Sunday to 6 Saturday
    DWORD dayOfMonth;      // 1 to 31
    DWORD value128;        // 1 to 99
    DWORD value64;         // 1 to 99
    SYSTEMTIME nextRun;    // all zero: no next run
};
#pragma pack(pop)
static_assert(sizeof(ScheduleRecord) == 80, "stored byte for byte");

// A new editor's record: no run, the date now, every interval 1, the type-64 value 0.
ScheduleRecord MakeScheduleRecord(const SYSTEMTIME& now);

// A new scheduled task's record: like the editor's, and the run time of day now, the type-128 value 5.
ScheduleRecord InitScheduleRecord(const SYSTEMTIME& now);

// A record from storage brought into the editor's ranges, so that no rule can walk for ever.
void ClampScheduleRecord(ScheduleRecord* record);

// Adds the weeks, days, hours and minutes as time, then steps the month number (the day is kept as it is);
// false with the time unchanged when the time cannot be converted.
bool AddToSystemTime(SYSTEMTIME* time, DWORD months, DWORD weeks, DWORD days, DWORD hours, DWORD minutes);

// The record's next run from `now`; `timeOfDay` (the editor's time picker) stands for the record's own when
// given, `date` likewise for the one-time run's date and time.
void CalcScheduleNextRun(ScheduleRecord* record, const SYSTEMTIME& now, const SYSTEMTIME* timeOfDay = nullptr,
                         const SYSTEMTIME* date = nullptr);

// Whole seconds from now to the next run, negative when it lies in the past; a zero next run counts as the
// start of 1601.
int64_t SecondsToScheduleRun(const ScheduleRecord& record, const SYSTEMTIME& now);
