/*
 * Keeps the update schedules of the program and of the bases, with the times of their last
 * updates, and stores them as raw binary values under the interface's settings key. Each schedule
 * has its own lock, and one more lock guards the times. The constructor loads everything and
 * replaces an unreadable schedule with a default. Later changes stay in memory until one of the
 * save calls or the destructor writes them.
 */
#include "gui/Settings/UpdateScheduleSettings.h"

#include "gui/Settings/UiSettings.h"
#include "skin/controls/ScheduleDescription.h"

namespace {

// Holds a critical section for the length of a scope. A critical section can be entered again by
// the thread that owns it, and ResetSchedule relies on that when it calls SaveRecord under the
// slot's lock.
class CLock {
public:
    explicit CLock(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~CLock() { LeaveCriticalSection(&m_lock); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

// Answers null on failure, including a key that does not exist when `create` is false. The caller
// closes the key.
HKEY OpenSettings(REGSAM access, bool create) {
    HKEY key = nullptr;
    LSTATUS status = create ? RegCreateKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, nullptr, 0, access,
                                              nullptr, &key, nullptr)
                            : RegOpenKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, access, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

// The next run as a short date and time; false when it cannot be formatted.
bool FormatNextRun(const SYSTEMTIME& time, CString& text) {
    // Formatted into a local first, so `text` stays as it was on failure; an empty result is what
    // counts as failure.
    CString formatted;
    FormatSystemTime(&time, formatted, true);
    if (formatted.IsEmpty())
        return false;
    text = formatted;
    return true;
}

}  // namespace

CUpdateScheduleSettings::CUpdateScheduleSettings() {
    // The slot locks and value names have to be ready before LoadRecord and ResetSchedule below,
    // which use both. In the same way m_lock is set up before the first LoadTime.
    for (Slot& slot : m_slots) {
        InitializeCriticalSection(&slot.lock);
        slot.record = {};
    }
    m_slots[SCHEDULE_APP].valueName = L"UpdateDataBin";
    m_slots[SCHEDULE_BASES].valueName = L"UpdateData";
    for (int index : {SCHEDULE_APP, SCHEDULE_BASES}) {
        // ResetSchedule also saves, so after a first run the default schedule is in the registry.
        if (!LoadRecord(index))
            ResetSchedule(index);
    }
    InitializeCriticalSection(&m_lock);
    LoadTime(L"LastUpdateTimeDBOK", m_basesUpdateTime);
    LoadTime(L"LastUpdateTimeBin", m_appUpdateTime);
    DWORD seconds = 0;
    if (HKEY key = OpenSettings(KEY_READ, false)) {
        // The stored number is multiplied by 1000: 30 becomes 30000. Without the value the member
        // keeps its initial setting.
        if (ReadRegistryDword(key, L"!ArchTimeout", seconds))
            m_archiveTimeout = static_cast<int>(seconds * 1000);
        RegCloseKey(key);
    }
}

CUpdateScheduleSettings::~CUpdateScheduleSettings() {
    // Everything is written before the locks are deleted, because the save calls enter them.
    SaveRecord(SCHEDULE_APP);
    SaveRecord(SCHEDULE_BASES);
    SaveBasesUpdateTime();
    SaveAppUpdateTime();
    DeleteCriticalSection(&m_lock);
    for (Slot& slot : m_slots)
        DeleteCriticalSection(&slot.lock);
}

void CUpdateScheduleSettings::GetSchedule(ScheduleRecord* out, int index) {
    CLock guard(m_slots[index].lock);
    *out = m_slots[index].record;
}

// Replaces the record in memory only and does not work out the next run; RecalcNextRun does that,
// and a save call stores it.
void CUpdateScheduleSettings::SetSchedule(int index, const ScheduleRecord& record) {
    CLock guard(m_slots[index].lock);
    m_slots[index].record = record;
}

void CUpdateScheduleSettings::ResetSchedule(int index) {
    Slot& slot = m_slots[index];
    CLock guard(slot.lock);
    ScheduleRecord& record = slot.record;
    // The default is every day for the program and every 3 hours for the bases, counted from the
    // present moment.
    if (index == SCHEDULE_APP) {
        record.runType = SCHEDULE_DAILY;
        record.days = 1;
    } else {
        record.runType = SCHEDULE_HOURLY;
        record.hours = 3;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    record.timeOfDay = now;
    record.date = now;
    record.nextRun = {};
    CalcScheduleNextRun(&record, now);
    // Enters the slot's lock a second time on this thread, which a critical section allows.
    SaveRecord(index);
}

void CUpdateScheduleSettings::RecalcNextRun(int index) {
    Slot& slot = m_slots[index];
    CLock guard(slot.lock);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Clamped first, so that the next run is worked out from the corrected fields; SetSchedule
    // takes a record as it is given. The result is not saved here.
    ClampScheduleRecord(&slot.record);
    CalcScheduleNextRun(&slot.record, now);
}

bool CUpdateScheduleSettings::LoadRecord(int index) {
    Slot& slot = m_slots[index];
    HKEY key = OpenSettings(KEY_READ, false);
    if (!key)
        return false;
    CLock guard(slot.lock);
    // Read into a local, so that a failed or partial read leaves the slot's record alone. The
    // false answer makes the constructor fall back to the default.
    ScheduleRecord record{};
    DWORD type = 0, size = sizeof record;
    LSTATUS status =
        RegQueryValueExW(key, slot.valueName, nullptr, &type, reinterpret_cast<BYTE*>(&record), &size);
    RegCloseKey(key);
    // Only a whole record counts; a shorter one would leave words of no schedule.
    if (status != ERROR_SUCCESS || size != sizeof record)
        return false;
    slot.record = record;
    return true;
}

void CUpdateScheduleSettings::SaveRecord(int index) {
    Slot& slot = m_slots[index];
    HKEY key = OpenSettings(KEY_READ | KEY_WRITE, true);
    if (!key)
        return;
    {
        // Held while the value is written, so that no other thread can change the record halfway
        // through the copy.
        CLock guard(slot.lock);
        RegSetValueExW(key, slot.valueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&slot.record),
                       sizeof slot.record);
    }
    RegCloseKey(key);
}

void CUpdateScheduleSettings::LoadTime(const wchar_t* name, SYSTEMTIME& time) {
    CLock guard(m_lock);
    // A missing value or one of the wrong size leaves the time all zero, which stands for no known
    // update.
    time = {};
    HKEY key = OpenSettings(KEY_READ, false);
    if (!key)
        return;
    SYSTEMTIME stored{};
    DWORD type = 0, size = sizeof stored;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) ==
            ERROR_SUCCESS &&
        size == sizeof stored)
        time = stored;
    RegCloseKey(key);
}

void CUpdateScheduleSettings::SaveTime(const wchar_t* name, const SYSTEMTIME& time) {
    HKEY key = OpenSettings(KEY_READ | KEY_WRITE, true);
    if (!key)
        return;
    {
        CLock guard(m_lock);
        RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&time), sizeof time);
    }
    RegCloseKey(key);
}

SYSTEMTIME CUpdateScheduleSettings::GetAppUpdateTime() {
    CLock guard(m_lock);
    // Returned by value: the copy is made under the lock, so the caller does not see a time that
    // is half updated.
    return m_appUpdateTime;
}

SYSTEMTIME CUpdateScheduleSettings::GetBasesUpdateTime() {
    CLock guard(m_lock);
    return m_basesUpdateTime;
}

SYSTEMTIME CUpdateScheduleSettings::GetUpdateFailTime() {
    CLock guard(m_lock);
    return m_failTime;
}

void CUpdateScheduleSettings::SetAppUpdateTimeNow() {
    CLock guard(m_lock);
    GetLocalTime(&m_appUpdateTime);
}

// Kept in memory only: unlike the two update times, it is neither loaded nor saved here.
void CUpdateScheduleSettings::SetUpdateFailTimeNow() {
    CLock guard(m_lock);
    GetLocalTime(&m_failTime);
}

void CUpdateScheduleSettings::SetBasesUpdateTime(int64_t time) {
    CLock guard(m_lock);
    // -1 asks for the present moment; other values are seconds since 1970 in UTC.
    if (time == -1) {
        GetLocalTime(&m_basesUpdateTime);
        return;
    }
    // Seconds since 1970 to 100-ns steps since 1601.
    ULONGLONG ticks = static_cast<ULONGLONG>(time) * 10000000ull + 116444736000000000ull;
    // FILETIME wants the 64-bit count in two halves. For time 0 the ticks are 116444736000000000,
    // or 0x019DB1DED53E8000, so the low half is 0xD53E8000 and the high half 0x019DB1DE.
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local{};
    SYSTEMTIME converted{};
    // Converted to local time to match the times that GetLocalTime fills in. A negative value
    // other than -1, or a failed conversion, keeps the previous time.
    if (time >= 0 && FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &converted))
        m_basesUpdateTime = converted;
}

// Writes the program's schedule along with the time, so the stored record carries the next run as
// it stands at this moment.
void CUpdateScheduleSettings::SaveAppUpdateTime() {
    SaveTime(L"LastUpdateTimeBin", GetAppUpdateTime());
    SaveRecord(SCHEDULE_APP);
}

void CUpdateScheduleSettings::SaveBasesUpdateTime() {
    SaveTime(L"LastUpdateTimeDBOK", GetBasesUpdateTime());
    SaveRecord(SCHEDULE_BASES);
}

CString CUpdateScheduleSettings::FormatAppScheduleTime() {
    CLock guard(m_slots[SCHEDULE_APP].lock);
    CString text;
    if (!FormatNextRun(m_slots[SCHEDULE_APP].record.nextRun, text))
        text.Empty();
    return text;
}

CString CUpdateScheduleSettings::FormatBasesScheduleTime() {
    CLock guard(m_slots[SCHEDULE_BASES].lock);
    CString text;
    // Falls back to a single space, where the program's text falls back to an empty one, so
    // IsEmpty() on this result is never true.
    if (!FormatNextRun(m_slots[SCHEDULE_BASES].record.nextRun, text))
        text = _T(" ");
    return text;
}
