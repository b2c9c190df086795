// Test main: every test process runs inside its own temporary machine root.
#include <gmock/gmock.h>

#include <cstdlib>

#include "TempFolder.h"

int main(int argc, char** argv) {
    TestSupport::InitProcessTempDir();
    std::atexit(TestSupport::RemoveProcessTempDir);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
