// Clocks and calendar conversions over clock_gettime and the C library's zone rules.
#include <windows.h>

#include <time.h>

#include "base/time.h"

namespace {

// One FILETIME tick is 100 ns, so a millisecond holds 10000. The sums below stay in signed 64-bit
// ticks so that negative zone offsets work.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerDay = 864000000000ll;
// Days from 0000-03-01 (proleptic Gregorian) to 1601-01-01.
constexpr int64_t kDaysTo1601 = 584694;
// The largest FILETIME the calendar conversions accept, as on Windows.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Centuries are leap only when divisible by 400: 2000 is a leap year, 2100 is not.
bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Expects m from 1 to 12 because it indexes the table with m - 1, so callers must range-check the
// month first.
int DaysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 0000-03-01 of a civil date; the year starts in March so leap days fall last.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as months 10 and 11 of the previous March-based year. For
    // 1601-01-01, y becomes 1600, giving era 4 and yoe 0. The day of year is (153 * 10 + 2) / 5 =
    // 306, and 4 * 146097 + 306 = 584694, which is kDaysTo1601.
    y -= m <= 2;
    int64_t era = y / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// Inverse of DaysFromCivil for non-negative day counts: splits off 400-year eras of 146097 days,
// then finds the year, the March-based month and the day.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. Without this, doe 1460, the 29 February that
    // ends the fourth year, would give year 4 instead of 3.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Callers keep ticks within the signed 64-bit range, which also keeps the year small enough for a
// WORD.
SYSTEMTIME TicksToSystemTime(uint64_t ticks) {
    int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    int64_t rest = static_cast<int64_t>(ticks % kTicksPerDay);
    int64_t y;
    int m, d;
    CivilFromDays(days + kDaysTo1601, y, m, d);
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (3600 * 1000 * kTicksPerMs));
    st.wMinute = static_cast<WORD>(rest / (60 * 1000 * kTicksPerMs) % 60);
    st.wSecond = static_cast<WORD>(rest / (1000 * kTicksPerMs) % 60);
    st.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs % 1000);
    return st;
}

// Leaves ticks untouched when it returns false. wDayOfWeek is not read, so a wrong weekday does
// not fail the conversion.
bool SystemTimeToTicks(const SYSTEMTIME& st, uint64_t& ticks) {
    // The month test must precede DaysInMonth, which relies on short-circuiting for a valid index.
    // The year limit of 30827 keeps the tick total below the signed 64-bit maximum.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDaysTo1601;
    ticks = static_cast<uint64_t>(days * kTicksPerDay +
                                  ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000 * kTicksPerMs +
                                  st.wMilliseconds * kTicksPerMs);
    return true;
}

uint64_t NowTicks() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return Platform::FileTimeToTicks(Platform::TimespecToFileTime(ts));
}

// Seconds east of UTC of the local zone at a Unix time.
int64_t LocalOffsetAt(time_t t) {
    tm local;
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

int64_t ClockMs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// CLOCK_BOOTTIME keeps counting while the system is suspended. The cast wraps to 0 after about
// 49.7 days, so intervals must be taken by unsigned subtraction.
DWORD WINAPI GetTickCount() {
    return static_cast<DWORD>(ClockMs(CLOCK_BOOTTIME));
}

ULONGLONG WINAPI GetTickCount64() {
    return static_cast<ULONGLONG>(ClockMs(CLOCK_BOOTTIME));
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    *lpSystemTime = TicksToSystemTime(NowTicks());
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    // The clock is read once, so the zone offset belongs to the same instant that is converted.
    uint64_t now = NowTicks();
    time_t t = Platform::FileTimeToTimespec(Platform::TicksToFileTime(now)).tv_sec;
    *lpSystemTime = TicksToSystemTime(now + LocalOffsetAt(t) * 1000 * kTicksPerMs);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    *lpSystemTimeAsFileTime = Platform::TicksToFileTime(NowTicks());
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    uint64_t ticks = 0;
    // Null pointers are tested before the dereference, and the output is written only after the
    // date has passed validation.
    if (!lpSystemTime || !lpFileTime || !SystemTimeToTicks(*lpSystemTime, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = Platform::TicksToFileTime(ticks);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime || Platform::FileTimeToTicks(*lpFileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpSystemTime = TicksToSystemTime(Platform::FileTimeToTicks(*lpFileTime));
    return TRUE;
}

namespace {

// Shared by both directions: 1 goes from UTC to local, -1 goes back. At UTC+2 the shift is
// 72000000000 ticks either way.
BOOL ShiftFileTime(const FILETIME* from, LPFILETIME to, int direction) {
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Uses the offset in force now, not at the time being converted, so a summer stamp converted
    // in winter moves by the winter offset. A round trip restores the value only while the offset
    // stays the same.
    int64_t shift = LocalOffsetAt(time(nullptr)) * 1000 * kTicksPerMs * direction;
    uint64_t ticks = Platform::FileTimeToTicks(*from);
    // A negative shift larger than ticks would wrap below zero, so it is refused. Otherwise the
    // unsigned addition further down acts as a subtraction for negative shifts.
    if ((shift < 0 && ticks < static_cast<uint64_t>(-shift)) ||
        (shift > 0 && ticks + static_cast<uint64_t>(shift) > kMaxFileTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *to = Platform::TicksToFileTime(ticks + static_cast<uint64_t>(shift));
    return TRUE;
}

}  // namespace

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    return ShiftFileTime(lpFileTime, lpLocalFileTime, 1);
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    return ShiftFileTime(lpLocalFileTime, lpFileTime, -1);
}

LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    uint64_t a = Platform::FileTimeToTicks(*lpFileTime1);
    uint64_t b = Platform::FileTimeToTicks(*lpFileTime2);
    // Compares instead of subtracting, since a 64-bit difference would not fit a LONG.
    return a < b ? -1 : (a > b ? 1 : 0);
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
    uint64_t ticks = 0;
    if (!lpUniversalTime || !lpLocalTime || !SystemTimeToTicks(*lpUniversalTime, ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked after the time itself, so an invalid date reports ERROR_INVALID_PARAMETER even when
    // a zone is passed.
    if (lpTimeZoneInformation) {
        // Only the local zone's rules are known; an explicit zone would silently give a wrong time.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Unlike ShiftFileTime, this looks up the offset at the converted instant, so past and future
    // daylight saving is respected.
    time_t t = Platform::FileTimeToTimespec(Platform::TicksToFileTime(ticks)).tv_sec;
    int64_t shifted = static_cast<int64_t>(ticks) + LocalOffsetAt(t) * 1000 * kTicksPerMs;
    // Midnight on 1601-01-01 in a zone west of UTC lands before tick 0, which a FILETIME cannot
    // express.
    if (shifted < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalTime = TicksToSystemTime(static_cast<uint64_t>(shifted));
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    timespec ts;
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings are usable as durations.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
    return TRUE;
}

// The counter counts nanoseconds.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    // Must match the multiplier in QueryPerformanceCounter, because callers divide counter
    // differences by this value.
    lpFrequency->QuadPart = 1000000000ll;
    return TRUE;
}
