// Test main: every test process runs inside its own temporary machine root.
#include <gmock/gmock.h>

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
    // The traffic filter of a test and of the services it starts stays in-process; a test that runs in a
    // network namespace of its own chooses the netfilter backend in the registry.
    ::setenv("TELVAR_TRAFFIC_FILTER", "test", 1);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
