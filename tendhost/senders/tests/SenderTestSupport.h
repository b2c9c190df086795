// What the tests of the uploads and statistics share: the maker's servers pointed at a loopback server,
// the system's temporary folder inside the test's own, and bounded waits.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "HttpTestServer.h"
#include "qcl/StringConv.h"
#include "testsupport/TempFolder.h"

namespace SenderTest {

inline void SetProductSetting(const char* name, const std::string& value) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    if (value.empty())
        RegDeleteValueA(key, name);
    else
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// Every server setting names `base`; temporary files go to `temp`.
inline void UseServers(const std::string& base, const std::filesystem::path& temp) {
    for (const char* setting : {"UploadServer", "StatServer", "WebServer", "VendorSite", "SearchSite"})
        SetProductSetting(setting, base);
    std::filesystem::create_directories(temp);
    SetEnvironmentVariableW(L"TMPDIR", temp.wstring().c_str());
}

// The system's temporary folder as it was before UseServers.
inline void RestoreTemp() {
    SetEnvironmentVariableW(L"TMPDIR", nullptr);
}

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string Winish(const std::filesystem::path& native) {
    return WideToAnsi(TestSupport::WinPath(native));
}

}  // namespace SenderTest
