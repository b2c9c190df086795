// Machine settings of the product (HKLM "Software\Telvar Fullguard") that tests set as an administrator
// would, in the test's own key store, and take back.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <telvar/SystemTest.h>

#include <string>

namespace TestSupport {

inline bool SetMachineDword(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
              ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

inline void RemoveMachineValue(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Sets HKLM "Software\Telvar Fullguard" (or a key below it) `name` to a text (a test failure when it does
// not take).
inline void SetProductText(const wchar_t* name, const std::wstring& value,
                           const wchar_t* subkey = L"Software\\Telvar Fullguard") {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Names "users", a group every machine has, as the pipe group, so that children of uids nobody uses may
// connect; its gid.
inline DWORD ServeTheUsersGroup() {
    DWORD usersGid = 0;
    EXPECT_TRUE(Platform::Test::LookupGroupId("users", &usersGid))
        << "the test names the group \"users\" as the pipe group";
    SetProductText(L"PipeGroup", L"users");
    return usersGid;
}

// The ports a proxy of the network filter serves ("HttpPorts", "Pop3Ports", "SmtpPorts"), read at its start.
inline void SetProxiedPorts(const wchar_t* name, const std::wstring& ports) {
    SetProductText(name, ports, L"Software\\Telvar Fullguard\\NetworkFilter");
}

}  // namespace TestSupport
