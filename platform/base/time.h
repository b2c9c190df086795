// FILETIME (100 ns since 1601-01-01 UTC) <-> Unix time, shared by the time and file stand-ins.
#pragma once

#include <windows.h>

#include <ctime>
#include <cstdint>

namespace Platform {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

inline uint64_t FileTimeToTicks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME TicksToFileTime(uint64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Times before 1601 clamp to 0; the sub-100 ns part is dropped.
inline FILETIME TimespecToFileTime(const timespec& ts) {
    int64_t ticks = static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kFileTimeTicksPerSecond) +
                    ts.tv_nsec / 100 + static_cast<int64_t>(kUnixEpochInFileTime);
    return TicksToFileTime(ticks < 0 ? 0 : static_cast<uint64_t>(ticks));
}

inline timespec FileTimeToTimespec(const FILETIME& ft) {
    int64_t rel = static_cast<int64_t>(FileTimeToTicks(ft)) - static_cast<int64_t>(kUnixEpochInFileTime);
    int64_t sec = rel / static_cast<int64_t>(kFileTimeTicksPerSecond);
    int64_t rem = rel % static_cast<int64_t>(kFileTimeTicksPerSecond);
    if (rem < 0) {  // floor toward the past for times before 1970
        rem += static_cast<int64_t>(kFileTimeTicksPerSecond);
        --sec;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace Platform
