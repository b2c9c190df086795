/*
 * Checks crash handling from outside: a child program really crashes, and the tests then read back
 * the log, the dump folder and the reporter's record of its starts. The fixture clears the log and
 * the dumps around each test, since both live in the program's real folders and dump numbers
 * depend on what is already there. The last test needs no child: it sets up the application log in
 * this process and checks which levels reach the file.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/Crash/CrashReport.h"
#include "gui/Shell/FileHelpers.h"
#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "telvar/PathMap.h"
#include "testsupport/Program.h"
#include "testsupport/TempFolder.h"

namespace {

// A failed conversion is recorded as a test failure, but the caller goes on with whatever `native`
// holds.
std::string Native(const std::string& windowsPath) {
    std::string native;
    EXPECT_TRUE(Platform::ToNativePath(AnsiToWide(windowsPath), native)) << windowsPath;
    return native;
}

// Splits at "\n" only, so the "\r" stays on each line and the expected texts must end in it:
// "a\r\nb\r\n" gives "a\r" and "b\r", with no empty line after them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logs = std::filesystem::path(Native(GetLogsFilePath("")));
        m_dumps = std::filesystem::path(Native(GetCrashDumpsFilePath("")));
        std::filesystem::remove_all(m_dumps);
        std::filesystem::remove(m_logs / "crash.log");
        m_reporterLog = m_temp.Path() / "reporter.log";
        // Set in this process so that the child inherits it and passes it on to the reporter it
        // starts.
        SetEnvironmentVariableW(L"TELVAR_TEST_REPORTER_LOG", AnsiToWide(m_reporterLog.string()).c_str());
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dumps);
        std::filesystem::remove(m_logs / "crash.log");
    }

    void CrashChild() {
        TestSupport::ProgramResult result =
            TestSupport::RunProgram(TestSupport::ProgramDir() / "gui_Crash_crashing_child", L"");
        // 0 is the code CrashFilter ends the process with; a child that got past its faulting
        // write would return 9.
        EXPECT_EQ(result.exitCode, 0u) << result.output;
    }
    // The sender runs on its own: wait, bounded, for its records.
    std::vector<std::string> ReporterStarts(size_t expected) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> lines;
        // At the deadline the lines found so far are returned, so the caller's comparison fails
        // and shows them instead of hanging.
        while ((lines = Lines(TestSupport::ReadFile(m_reporterLog))).size() < expected &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return lines;
    }

    TestSupport::TempFolder m_temp;
    std::filesystem::path m_logs, m_dumps, m_reporterLog;
};

// A report's lines for an access violation by a write to address 0.
void ExpectReport(const std::vector<std::string>& lines, size_t at, const std::string& dump) {
    // Nine lines run from the header to Param2 and three from Time to the blank line, which makes
    // 12, or 13 with the dump line.
    ASSERT_GE(lines.size(), at + (dump.empty() ? 12 : 13));
    EXPECT_EQ(lines[at], "*** BEGIN EXCEPTION REPORT ***\r");
    EXPECT_EQ(lines[at + 1].rfind("EXE\t", 0), 0u);
    EXPECT_NE(lines[at + 1].find("gui_Crash_crashing_child"), std::string::npos);
    EXPECT_EQ(lines[at + 2].rfind("Module\t", 0), 0u);
    EXPECT_EQ(lines[at + 3].rfind("Address\t0x", 0), 0u);
    // The prefix "Address\t0x" has 10 characters, then come 16 hex digits and the "\r": 27 in all.
    EXPECT_EQ(lines[at + 3].size(), 9u + 1 + 16 + 1);
    // The same 32 bits twice: 0xC0000005 read as a signed number is -1073741819.
    EXPECT_EQ(lines[at + 4], "Code\t0xC0000005 (-1073741819)\r");
    EXPECT_EQ(lines[at + 5], "Flags\t0X00000000 (0)\r");
    EXPECT_EQ(lines[at + 6], "Params\t2\r");
    // For an access violation the first parameter is 1 for a write and the second is the address.
    EXPECT_EQ(lines[at + 7], "Param1\t0x00000001 (1)\r");
    EXPECT_EQ(lines[at + 8], "Param2\t0x00000000 (0)\r");
    size_t next = at + 9;
    if (!dump.empty()) {
        EXPECT_EQ(lines[next++], "Minidump created [" + dump + "]\r");
    }
    EXPECT_EQ(lines[next].rfind("Time\t", 0), 0u);
    EXPECT_EQ(lines[next + 1], "*** END ***\r");
    EXPECT_EQ(lines[next + 2], "\r");
}

// Each child sees the dumps of those before it and moves to the next odd number, so the three
// dumps end in 1, 3 and 5.
TEST_F(CrashReportTest, ThreeCrashesLeaveThreeReportsAndDumps) {
    // A read-only log from earlier is made writable and kept.
    std::filesystem::create_directories(m_logs);
    m_temp.WriteFile("seed", "earlier\r\n");
    std::filesystem::copy_file(m_temp.Path() / "seed", m_logs / "crash.log");
    ASSERT_TRUE(SetFileAttributesA(GetLogsFilePath("crash.log").c_str(), FILE_ATTRIBUTE_READONLY));

    for (int i = 0; i < 3; ++i)
        CrashChild();

    std::vector<std::string> lines = Lines(TestSupport::ReadFile(m_logs / "crash.log"));
    ASSERT_EQ(lines.size(), 1u + 3 * 13) << TestSupport::ReadFile(m_logs / "crash.log");
    EXPECT_EQ(lines[0], "earlier\r");
    const char* dumps[] = {"telvar_1,1,3368,0_1.dmp", "telvar_1,1,3368,0_3.dmp", "telvar_1,1,3368,0_5.dmp"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectReport(lines, 1 + 13 * i, dumps[i]);
        EXPECT_GT(std::filesystem::file_size(m_dumps / dumps[i]), 0u);
    }
    // An exact count also rules out partial dumps left in the folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(m_dumps), std::filesystem::directory_iterator()),
        3);
    EXPECT_EQ(ReporterStarts(3), (std::vector<std::string>(3, "--crash=gui")));
}

TEST_F(CrashReportTest, NoDumpIsClaimedThatWasNotWritten) {
    // The dump folder's name taken by a file: no dump can be made.
    std::filesystem::create_directories(m_dumps.parent_path());
    // copy_file cannot put a file where the folder still stands, so the folder goes first.
    std::filesystem::remove_all(m_dumps);
    m_temp.WriteFile("blocker", "x");
    std::filesystem::copy_file(m_temp.Path() / "blocker", m_dumps);
    CrashChild();
    std::vector<std::string> lines = Lines(TestSupport::ReadFile(m_logs / "crash.log"));
    // Without the dump line the report is 12 lines long, yet it is still logged and the reporter
    // still starts.
    ASSERT_EQ(lines.size(), 12u) << TestSupport::ReadFile(m_logs / "crash.log");
    ExpectReport(lines, 0, "");
    EXPECT_EQ(ReporterStarts(1), std::vector<std::string>{"--crash=gui"});
    std::filesystem::remove(m_dumps);
}

TEST_F(CrashReportTest, SenderStartsFromTheProgramFolder) {
    // This process never calls PrepareCrashPaths, so the test covers the path that
    // StartReportSender works out for itself.
    StartReportSender();
    EXPECT_EQ(ReporterStarts(1), std::vector<std::string>{"--send"});
}

TEST(ApplicationLog, FullLogSwitchSetsTheLevel) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::filesystem::path log = Native(GetLogsFilePath("application.log"));
    struct Case {
        bool full;
        // Whether the debug line is expected in the file; the info line is expected in both cases.
        bool debugKept;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        if (c.full) {
            DWORD one = 1;
            RegSetValueExW(key, L"EnableFullLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof one);
        } else {
            RegDeleteValueW(key, L"EnableFullLog");
        }
        // Starts each case with a fresh file, so the text checked below comes from that case
        // alone.
        std::filesystem::remove(log);
        SetUpApplicationLog();
        QCL_LOG_DEBUG(QCL::Log::Get("common"), "a debug line");
        QCL_LOG_INFO(QCL::Log::Get("common"), "an info line");
        // Lets go of the file before it is read and removed, and keeps the next
        // SetUpApplicationLog from adding a second appender beside this one.
        QCL::Log::Get("common").removeAllAppenders();
        std::string text = TestSupport::ReadFile(log);
        EXPECT_NE(text.find("INFO common <> - an info line"), std::string::npos) << text;
        // Comparing with the flag checks both directions: the debug line must be there with the
        // switch and absent without it.
        EXPECT_EQ(text.find("DEBUG common <> - a debug line") != std::string::npos, c.debugKept) << text;
    }
    RegCloseKey(key);
}

}  // namespace
