// The product's machine settings (HKLM "Software\Telvar Fullguard"), read where a component starts.
#pragma once

#include <windows.h>

namespace Platform {

// The DWORD value `name`, or `fallback` when it is absent or of another type.
inline DWORD ProductDword(const wchar_t* name, DWORD fallback) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", name, RRF_RT_REG_DWORD, nullptr,
                     &value, &size) == ERROR_SUCCESS)
        return value;
    return fallback;
}

}  // namespace Platform
