// The two update schedules the interface runs on its own (the application's, the bases'), the times of the
// last updates and the archive time-out, kept in the user's settings key.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdint>

#include "skin/controls/ScheduleRecord.h"

#define SCHEDULE_APP 0
#define SCHEDULE_BASES 1

class CUpdateScheduleSettings {
public:
    CUpdateScheduleSettings();
    ~CUpdateScheduleSettings();
    CUpdateScheduleSettings(const CUpdateScheduleSettings&) = delete;
    CUpdateScheduleSettings& operator=(const CUpdateScheduleSettings&) = delete;

    void GetSchedule(ScheduleRecord* out, int index);
    // In memory only.
    void SetSchedule(int index, const ScheduleRecord& record);
    // The first start's schedule from now: the application daily, the bases every 3 hours; saved.
    void ResetSchedule(int index);
    // In memory only.
    void RecalcNextRun(int index);
    void RecalcAppNextRun() { RecalcNextRun(SCHEDULE_APP); }
    void RecalcBasesNextRun() { RecalcNextRun(SCHEDULE_BASES); }
    bool LoadRecord(int index);
    void SaveRecord(int index);

    SYSTEMTIME GetAppUpdateTime();
    SYSTEMTIME GetBasesUpdateTime();
    SYSTEMTIME GetUpdateFailTime();
    void SetAppUpdateTimeNow();
    void SetUpdateFailTimeNow();
    // Seconds since 1970 as local time; all 64 bits set stand for now.
    void SetBasesUpdateTime(int64_t time);
    void SaveAppUpdateTime();
    void SaveBasesUpdateTime();

    // The next run, short date and time; "" for the application's and " " for the bases' when it has none.
    CString FormatAppScheduleTime();
    CString FormatBasesScheduleTime();

    // Milliseconds, -1 when "!ArchTimeout" is not configured.
    int ArchiveTimeout() const { return m_archiveTimeout; }

    // Set once the program has decided to end; read by the parts that then skip their questions.
    bool m_exiting = false;

private:
    struct Slot {
        CRITICAL_SECTION lock;
        ScheduleRecord record;
        const wchar_t* valueName;
    };
    void LoadTime(const wchar_t* name, SYSTEMTIME& time);
    void SaveTime(const wchar_t* name, const SYSTEMTIME& time);

    Slot m_slots[2];
    SYSTEMTIME m_appUpdateTime{};
    SYSTEMTIME m_basesUpdateTime{};
    SYSTEMTIME m_failTime{};
    CRITICAL_SECTION m_lock;
    int m_archiveTimeout = -1;
};
