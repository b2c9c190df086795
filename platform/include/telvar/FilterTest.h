// The filter library's in-process test backend (HKLM "Software\Telvar Fullguard" "FilterBackend" =
// "test"): tests submit file opens as the filter would see them and read the verdicts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QscTest {

// What became of one submitted open.
enum class Verdict { Pending, Allowed, Denied };

struct Release {
    std::wstring path;  // as the caller named it
    BYTE flag;
};

// True while a connection is attached (either backend; SubmitOpen needs the test backend).
bool IsAttached();
// Submits an open of a native path by the thread (a thread id of 0 means an unregistered one); the id to
// wait on, or 0 when no connection is attached.
uint64_t SubmitOpen(const std::string& nativePath, DWORD threadId = 0, BYTE kind = 1);
// Waits up to `milliseconds` for the verdict of a submitted open.
Verdict WaitVerdict(uint64_t id, DWORD milliseconds);
// While held, requests wait for the caller's buffers as when every worker is busy.
void HoldRequests(bool hold);
// How many requests were handed to the caller's buffers since the connection was opened.
uint64_t RequestsSent();
// Whether the file (by its identity) is in the blocked set.
bool IsBlocked(const std::string& nativePath);
// The releases since the last call, oldest first (the last 64 are kept).
std::vector<Release> TakeReleases();
// Waits up to `milliseconds` until `count` releases are kept, then takes them as TakeReleases does.
std::vector<Release> WaitReleases(size_t count, DWORD milliseconds);

}  // namespace QscTest
