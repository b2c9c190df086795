/*
 * Keeps a single yes-or-no mark in the machine-wide registry, so it outlives the process. Each
 * function opens the key, does one operation and closes it again, with no state held between
 * calls.
 */
#include "wardhost/avcore/ThreatFoundMark.h"

#include <windows.h>

namespace AvCore {
namespace {
const wchar_t kProductKey[] = L"Software\\Telvar Fullguard";
const wchar_t kValue[] = L"TFound";
}  // namespace

bool SetThreatFoundMark() {
    HKEY key = nullptr;
    // Opens the key or creates it when absent, so the first mark needs no prepared key.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD one = 1;
    LONG rc = RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool IsThreatFoundMarkSet() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof(value);
    LONG rc = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // The size check rejects a REG_DWORD stored with fewer than four bytes, which the query would
    // still return successfully.
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) && value == 1;
}

void DeleteThreatFoundMark() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, kValue);
    RegCloseKey(key);
}

}  // namespace AvCore
