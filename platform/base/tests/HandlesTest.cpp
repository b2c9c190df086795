/*
 * Tests the handle table and the last-error value through the Win32 calls, using InsertHandle to
 * obtain a handle for a bare object.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "telvar/KernelObjects.h"

TEST(Handles, ClosingAnUnknownHandleFailsWithInvalidHandle) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Handles, InsertedObjectLivesUntilItsLastHandleCloses) {
    auto object = std::make_shared<Platform::KernelObject>();
    std::weak_ptr<Platform::KernelObject> weak = object;
    // The move leaves the table as the only owner, so the weak pointer shows exactly when the last
    // handle lets go.
    HANDLE h = Platform::InsertHandle(std::move(object));
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(h, copy);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_TRUE(weak.expired());
}

TEST(Handles, LastErrorIsPerThread) {
    SetLastError(5);
    std::thread([] {
        // A new thread starts with no error, whatever its creator had set.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(7);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
}
