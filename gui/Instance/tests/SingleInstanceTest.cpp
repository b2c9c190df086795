/*
 * Runs the instance program as real processes and checks what a second start and "/uninstall" do
 * to those already running. The first test keeps one instance alive inside a callback, talks to it
 * only through further starts of the same program, and reads its progress from its output file. A
 * fake core service records the calls that the handed-over path leads to. The second test has no
 * instance running and checks by name and folder which neighbouring processes "/uninstall" ends.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/tests/CorePeers.h"
#include "qcl/StringConv.h"
#include "testsupport/Program.h"
#include "testsupport/TempFolder.h"

namespace {

const std::filesystem::path kInstanceProgram = TestSupport::ProgramDir() / "gui_Instance_program";

// The first instance reports on its output; wait, bounded, for a line.
bool WaitForLine(const std::filesystem::path& output, const std::string& line) {
    // A steady clock keeps the 30 second limit true even if the system time is changed during the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole output is read again each time, so a line written before the wait began is
        // found too. The newline makes the end of the line count: "exit" does not match "exit
        // without the flag", which the program prints when its flag was not set before the message
        // came.
        if (TestSupport::ReadFile(output).find(line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SingleInstance, SecondStartHandsItsScanPathOverAndUninstallEndsTheFirst) {
    TestSupport::TempFolder temp;
    temp.Make("scan-here/inner");
    std::string path = WideToAnsi(TestSupport::WinPath(temp.Path() / "scan-here"));
    GuiTest::CFakeCore core;
    // This number comes back twice below, in the program's "scan task 7" and in the recorded
    // "StartTask 7", which ties the printed result to the fake's answer.
    core.state->nextTaskId = 7;
    core.Start();
    TestSupport::ProgramResult first = TestSupport::RunProgram(
        kInstanceProgram, L"", [&](HANDLE process, DWORD, const std::filesystem::path& output) {
            // The second start must not come before "ready", which is printed only once the window
            // has its property and the exit waiter is started. A failed ASSERT leaves this
            // callback only, not the whole test.
            ASSERT_TRUE(WaitForLine(output, "ready")) << TestSupport::ReadFile(output);
            // The path goes unquoted, so it must hold no space, or the program's argv[2] would end
            // at the first one.
            TestSupport::ProgramResult second =
                TestSupport::RunProgram(kInstanceProgram, L"/scan " + AnsiToWide(path));
            EXPECT_EQ(second.exitCode, 0u) << second.output;
            EXPECT_EQ(second.output.find("ready"), std::string::npos);  // no window of its own
            // The block: the list at offset 24, the path, its NUL and the list's.
            EXPECT_TRUE(WaitForLine(output, "drop " + std::to_string(26 + path.size()) + " " + path))
                << TestSupport::ReadFile(output);
            // The first instance queues a custom scan of the path at the core service.
            EXPECT_TRUE(WaitForLine(output, "scan task 7")) << TestSupport::ReadFile(output);
            {
                std::lock_guard<std::mutex> lock(core.state->lock);
                // The whole list is compared, so an extra, missing or reordered call fails as
                // well.
                EXPECT_EQ(core.state->calls,
                          (std::vector<std::string>{"CreateCustomScanner " + path, "StartTask 7"}));
            }
            TestSupport::ProgramResult uninstall = TestSupport::RunProgram(kInstanceProgram, L"/uninstall");
            EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.output;
            EXPECT_TRUE(WaitForLine(output, "exit")) << TestSupport::ReadFile(output);
            // The program prints "exit" before it leaves its message loop, so the line alone does
            // not show that the process ended.
            EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        });
    EXPECT_EQ(first.exitCode, 0u) << first.output;
}

// Started as a Windows program; the handle is the caller's.
HANDLE StartProgram(const std::filesystem::path& native, const std::wstring& arguments) {
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed. The quotes keep a program path with spaces in one piece.
    std::wstring command = L"\"" + TestSupport::WinPath(native) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// Four copies of sleep stand in for the tools: two under tool names beside the program, one whose
// name merely ends in a tool's name, and one with a tool's name in another folder. Only the first
// two may end.
TEST(SingleInstance, UninstallEndsOnlyTheToolsBesideTheProgram) {
    TestSupport::TempFolder temp;
    std::filesystem::path product = temp.Make("product"), other = temp.Make("other");
    std::filesystem::copy_file(kInstanceProgram, product / "telvar");
    std::filesystem::copy_file("/bin/sleep", product / "startlens.exe");
    std::filesystem::copy_file("/bin/sleep", product / "proclens.exe");
    std::filesystem::copy_file("/bin/sleep", product / "mystartlens.exe");
    std::filesystem::copy_file("/bin/sleep", other / "startlens.exe");
    // 120 seconds outlast the two 30 second waits below together, so a tool left running shows up
    // as a timeout instead of ending by itself in time.
    HANDLE tool = StartProgram(product / "startlens.exe", L"120");
    HANDLE secondTool = StartProgram(product / "proclens.exe", L"120");
    HANDLE lookalike = StartProgram(product / "mystartlens.exe", L"120");
    HANDLE elsewhere = StartProgram(other / "startlens.exe", L"120");
    ASSERT_TRUE(tool && secondTool && lookalike && elsewhere);

    // With no instance running the tools end all the same.
    TestSupport::ProgramResult uninstall = TestSupport::RunProgram(product / "telvar", L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.output;
    EXPECT_EQ(WaitForSingleObject(tool, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(secondTool, 30000), WAIT_OBJECT_0);
    // A zero timeout only asks for the present state, and WAIT_TIMEOUT means still running. The
    // check comes after both tools have ended.
    EXPECT_EQ(WaitForSingleObject(lookalike, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(elsewhere, 0), WAIT_TIMEOUT);
    for (HANDLE handle : {tool, secondTool, lookalike, elsewhere}) {
        // For a tool that has already ended this call changes nothing. For the others it returns
        // before the process is gone, hence the wait before the handle is closed.
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 30000);
        CloseHandle(handle);
    }
}

}  // namespace
