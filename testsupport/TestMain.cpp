// Test main: every test process runs inside its own temporary machine root.
#include <gmock/gmock.h>

#include <windows.h>

#include <cstdlib>

#include "TempFolder.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's record of dynamic TLS misreads the blocks glibc gives libraries loaded at run time (the
// engine's), and its leak check at exit then faults in its own tracer: the test processes go without that
// record. Leaks are still reported.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
    TestSupport::InitProcessTempDir();
    std::atexit(TestSupport::RemoveProcessTempDir);
    // The traffic filter of a test touches the machine's network only in a namespace of its own, where
    // the test chooses the netfilter backend itself.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        static const wchar_t kTest[] = L"test";
        RegSetValueExW(key, L"TrafficFilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(kTest),
                       sizeof kTest);
        RegCloseKey(key);
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
