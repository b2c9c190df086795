/*
 * Collects time-stamped lines and appends them to a log file that is opened and closed for each
 * append. Text goes into m_pending first and leaves it once all of it has been written, so lines
 * that come before the path is set or while the file is busy go out with a later Write or Flush.
 * SetLogFile also compresses a copy of a large log. The last functions turn Windows file
 * redirection off for the lifetime of a guard object.
 */
#include "tendhost/update/storage/UpdateLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "tendhost/update/tool/UETool.h"

namespace {

// Ten tries have nine pauses between them, so the sleeping adds up to about 900 ms.
constexpr int kFlushTries = 10;
constexpr DWORD kFlushPauseMs = 100;

// Others may read the log while it is open here, but the open fails while another process holds it
// for writing. The caller closes the handle.
HANDLE OpenLog(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The local time as asctime writes it ("Sun Dec 27 08:02:27 2026"), without its line break.
std::string TimeStamp() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char buffer[64] = {};
    // SYSTEMTIME counts months from 1, so adding 11 modulo 12 maps January to 0 and December to
    // 11.
    std::snprintf(buffer, sizeof(buffer), "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[now.wDayOfWeek % 7],
                  kMonths[(now.wMonth + 11) % 12], now.wDay, now.wHour, now.wMinute, now.wSecond, now.wYear);
    return buffer;
}

}  // namespace

std::string UpdateLog::ArchiveName(const SYSTEMTIME& localTime) {
    char name[64] = {};
    std::snprintf(name, sizeof(name), "UpdateLogs\\upd%02d%02d%02d%04d.dat", localTime.wHour, localTime.wDay,
                  localTime.wMonth, localTime.wYear);
    return name;
}

void UpdateLog::SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept even if the open below fails, so later writes can still try this path.
    m_path = path;
    HANDLE file = OpenLog(path);
    if (file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size{};
    BOOL sized = GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (!sized || size.QuadPart <= kArchiveThreshold)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    size_t slash = path.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    CreateDirectoryA((folder + "UpdateLogs").c_str(), nullptr);
    // A copy of the same hour replaces the earlier one; the result is not looked at.
    GzipFile(path, folder + ArchiveName(now));
}

std::string UpdateLog::GetLogFile() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

// The caller must hold m_lock. The text is cleared after a full write and not before, as a failure
// must leave it for the next try.
bool UpdateLog::AppendPending() {
    HANDLE file = OpenLog(m_path);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    BOOL ok = WriteFile(file, m_pending.data(), static_cast<DWORD>(m_pending.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != m_pending.size())
        return false;
    m_pending.clear();
    return true;
}

void UpdateLog::Write(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A line this short says nothing; it is dropped, but what is still pending stays for the next line.
    if (text.size() <= 2)
        return;
    std::string line = text;
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        line += "\r\n";
    m_pending += TimeStamp() + "    " + line;
    // Without a path the line waits in m_pending; SetLogFile does not write it, the next Write or
    // Flush does.
    if (m_path.empty())
        return;
    AppendPending();
}

void UpdateLog::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring call uses up its va_list, so it gets a copy and args stays fresh for the real
    // one.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    if (!text.empty())
        Write(text);
}

void UpdateLog::Flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.empty() || m_path.empty())
        return;
    // The lock is held during the pauses, so other writers wait until Flush is done.
    for (int attempt = 0; attempt < kFlushTries; ++attempt) {
        if (attempt > 0)
            Sleep(kFlushPauseMs);
        if (AppendPending())
            return;
    }
}

UpdateLog& GetUpdateLog() {
    static UpdateLog log;
    return log;
}

// The answer is about this process: a 64-bit one gets false on 64-bit Windows too. A system
// without the function also gives false.
bool IsWow64() {
    using IsWow64Function = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64 =
        reinterpret_cast<IsWow64Function>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process"));
    BOOL answer = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &answer) && answer;
}

Wow64RedirectionGuard::Wow64RedirectionGuard() {
    HMODULE kernel = GetModuleHandleA("kernel32");
    using DisableFunction = BOOL(WINAPI*)(PVOID*);
    auto disable =
        reinterpret_cast<DisableFunction>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
    m_revert = reinterpret_cast<RevertFunction>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
    // Redirection stays on unless the revert function was found too, so it is not turned off with
    // no way back.
    if (IsWow64() && disable && m_revert)
        m_disabled = disable(&m_oldValue) != FALSE;
}

Wow64RedirectionGuard::~Wow64RedirectionGuard() {
    if (m_disabled)
        m_revert(m_oldValue);
}
