/*
 * Keeps one DWORD per filter driver under a single HKLM key: 1 reads as loaded, while a missing
 * value, another type or another number reads as not loaded.
 */
#include "filter/state.h"

#include <windows.h>

#include <cwctype>

namespace Platform {
namespace Filter {
namespace {

const wchar_t kFilterKey[] = L"SYSTEM\\CurrentControlSet\\Control\\FilterManager";

// Reads and writes both fold the name, so "QSC" and "qsc" reach the same value.
std::wstring Folded(std::wstring name) {
    for (auto& c : name)
        c = static_cast<wchar_t>(towlower(c));
    return name;
}

}  // namespace

bool IsDriverLoaded(const std::wstring& name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, kFilterKey, Folded(name).c_str(), RRF_RT_REG_DWORD, nullptr,
                        &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

bool SetDriverLoaded(const std::wstring& name, bool loaded) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFilterKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Unloading stores 0 and leaves the value in place.
    DWORD value = loaded ? 1 : 0;
    LONG result = RegSetValueExW(key, Folded(name).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

}  // namespace Filter
}  // namespace Platform
