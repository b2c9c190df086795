// ShellExecute and the reported Windows version.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempFolder.h"

namespace {

// A length of -1 converts the terminator as well, so the result ends properly within the 1024
// bytes.
std::string Narrow(const std::wstring& wide) {
    char buffer[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer, sizeof(buffer), nullptr, nullptr);
    return buffer;
}

}  // namespace

TEST(ShellTest, ShellExecuteRunsAProgramAndReportsAMissingOne) {
    TestSupport::TempFolder temp;
    std::filesystem::path marker = temp.Path() / "ran";
    // The script writes its first argument to the marker; echo adds the newline, so "hello"
    // arrives as "hello\n".
    std::filesystem::path script =
        temp.WriteFile("run.sh", "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string program = Narrow(TestSupport::WinPath(script));

    HINSTANCE result = ShellExecuteA(nullptr, "open", program.c_str(), "hello", nullptr, SW_HIDE);
    // ShellExecute reports success by a value above 32; smaller ones are error codes.
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The call does not wait for the program. The content is polled, not the file's existence,
    // because the shell creates the file before echo fills it.
    while (TestSupport::ReadFile(marker) != "hello\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TestSupport::ReadFile(marker), "hello\n");

    std::string missing = Narrow(TestSupport::WinPath(temp.Path() / "absent.exe"));
    EXPECT_EQ(
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", missing.c_str(), nullptr, nullptr, SW_SHOW)),
        SE_ERR_FNF);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The program exists this time, so the failure comes from the verb and not from a missing
    // file.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(
                  ShellExecuteA(nullptr, "print", program.c_str(), nullptr, nullptr, SW_SHOW)),
              SE_ERR_NOASSOC);
}

TEST(ShellTest, VersionIsAnNtWindows) {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // Five 4-byte fields and 128 characters make 148 bytes.
    ASSERT_EQ(sizeof(info), 148u);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    // A size that fits no known layout must be refused.
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&info));
}
