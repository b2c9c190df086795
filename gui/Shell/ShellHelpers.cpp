/*
 * Stateless helpers for the interface: count texts, product name, bases version, registry marks,
 * reboot and connection requests, a pumping wait, and time and text arithmetic. A count goes
 * through PluralFormIndex to a string id, and that string becomes the format for the number.
 * Several helpers try one source and then another, so the order of the tries decides the answer.
 * Registry keys are opened, used and closed within one call.
 */
#include "gui/Shell/ShellHelpers.h"

#include <windows.h>

#include <wininet.h>

#include "gui/Rpc/AuxServiceRpcProxy.h"
#include "gui/Rpc/RpcProxy.h"
#include "gui/Shell/FileHelpers.h"

#define IDS_PRODUCT_NAME 107

int PluralFormIndex(unsigned n) {
    // Only the teens themselves: 111 and 112 follow their last digit.
    if (n >= 10 && n <= 19)
        return 2;
    switch (n % 10) {
        case 1:
            return 0;
        case 2:
        case 3:
        case 4:
            return 1;
        default:
            return 2;
    }
}

CString FormatCountWithPlural(unsigned n, UINT firstStringId) {
    CString format;
    // The three forms need consecutive ids in the order one, few, many: n = 22 gives index 1, so
    // 7370 becomes 7371.
    format.LoadString(firstStringId + static_cast<UINT>(PluralFormIndex(n)));
    CString text;
    text.Format(format, n);
    return text;
}

CString FormatCountWithPlural(unsigned n) {
    return FormatCountWithPlural(n, IDS_COUNT_ONE);
}

CString FormatStatusCountWithPlural(unsigned n) {
    return FormatCountWithPlural(n, IDS_STATUS_COUNT_ONE);
}

CString GetProductName() {
    CString name;
    if (!name.LoadString(IDS_PRODUCT_NAME) || name.IsEmpty())
        name = _T("Telvar Fullguard");
    return name;
}

std::string GetBasesVersion(CRpcProxy* core) {
    std::string version;
    if (core && core->QueryInformation(version, static_cast<QarvinAV::InformationID>(3)) && !version.empty())
        return version;
    // The first line of avbd.cur is used as the folder path as it stands, without being joined to
    // the Bases folder.
    std::string current = ReadFirstLine(GetCommonFilesProductPath("Bases\\avbd.cur"));
    if (current.empty())
        return std::string();
    return ReadFirstLine(current + "\\avbd.ver");
}

void WriteInstallDate() {
    HKEY key = nullptr;
    // Opening does not create the key, so no date is stored until something else has made it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The value is the raw SYSTEMTIME structure in local time; a reader has to use the same
    // layout.
    RegSetValueExW(key, L"InstallDate", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&now), sizeof now);
    RegCloseKey(key);
}

bool RequestSystemReboot(CAuxServiceRpcProxy& aux) {
    return aux.RebootSystem();
}

bool IsInternetAvailable(CAuxServiceRpcProxy& aux) {
    DWORD flags = 0;
    // The service is asked only when Windows reports no connection.
    return InternetGetConnectedState(&flags, 0) || aux.CheckInternetConnection() != 0;
}

BOOL CheckPendingReinstall() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = 0, size = 0;
    // With no data buffer the query tests for existence alone; the type and content of the value
    // play no part.
    bool pending = RegQueryValueExW(key, L"rvt_reinstall", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return pending ? TRUE : FALSE;
}

void NotifyMainWindowStatus(HWND mainWindow, int kind, BYTE flag) {
    if (kind < 1 || kind > 3)
        return;
    SendMessageW(mainWindow, 0x69A + static_cast<UINT>(kind), flag, 0);
}

BOOL WaitForThreadWithPump(HANDLE thread, DWORD timeoutMs) {
    if (timeoutMs == 0)
        return FALSE;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) {
        PumpWaitingMessages();
        // The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. It is tested after pumping, so a slow message handler can stretch the wait beyond
        // the time-out.
        if (GetTickCount() - start >= timeoutMs)
            return FALSE;
    }
    return TRUE;
}

int64_t ToSeconds(int64_t days, int64_t hours, int64_t minutes, int64_t seconds) {
    // One day, 2 hours, 3 minutes and 4 seconds give 26 hours, 1563 minutes, then 93784 seconds.
    return ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
}

bool IsTimeNotAfter(int64_t time, int64_t other) {
    auto high = [](int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) >> 32); };
    auto low = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); };
    if (high(time) != high(other))
        return high(time) < high(other);
    return low(time) <= low(other);
}

namespace {

bool LocalNow(SYSTEMTIME& now) {
    GetLocalTime(&now);
    FILETIME check{};
    // The conversion serves as a validity check on the fields; its result is dropped.
    return SystemTimeToFileTime(&now, &check) != FALSE;
}

}  // namespace

int GetCurrentYear() {
    SYSTEMTIME now{};
    return LocalNow(now) ? now.wYear : 0;
}

int GetCurrentMonth() {
    SYSTEMTIME now{};
    return LocalNow(now) ? now.wMonth : 0;
}

int GetCurrentDay() {
    SYSTEMTIME now{};
    return LocalNow(now) ? now.wDay : 0;
}

std::string GetTextLine(const std::string& text, size_t n) {
    size_t start = 0;
    for (size_t line = 0;; ++line) {
        size_t end = text.find('\n', start);
        if (line == n || end == std::string::npos)
            return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A text that ends in its line feed has no further line.
        if (end + 1 == text.size())
            return text.substr(start, end - start);
        start = end + 1;
    }
}
