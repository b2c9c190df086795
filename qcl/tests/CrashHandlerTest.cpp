// The crash handler in real crashing processes, and the numbering of its dump files.
#include <gmock/gmock.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qcl/CrashHandler.h"
#include "qcl/StringConv.h"
#include "testsupport/Program.h"
#include "testsupport/TempFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Where the crash program's data folder lies in the native file system. The tests read files
// through this form and use WindowsPath for the names expected in reports.
std::filesystem::path DataFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard";
}
std::filesystem::path DumpFolder() {
    return DataFolder() / "CrashDumps";
}
std::filesystem::path CrashLog() {
    return DataFolder() / "Logs/crash.log";
}

// Takes an absolute native path: "/a/b" becomes "C:\a\b".
std::wstring WindowsPath(const std::filesystem::path& native) {
    std::wstring text = QCL::ToWide(native.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return L"C:" + text;
}

// DumpName(3) gives "tlvcore_1,1,3368,0_3.dmp"; the extension argument serves for the ".~dmp"
// companions.
std::string DumpName(int n, const char* extension = ".dmp") {
    return "tlvcore_1,1,3368,0_" + std::to_string(n) + extension;
}

// The crash happens in a child process, so the test survives it and can check the exit code.
DWORD RunCrashProgram(const char* mode) {
    return TestSupport::RunProgram(CRASH_PROGRAM_PATH, QCL::ToWide(mode)).exitCode;
}

// One way to crash and what must follow from it. The two text fields are fragments searched for
// anywhere in the log, so each has to be distinctive enough by itself.
struct CrashCase {
    const char* mode;
    DWORD exitCode;      // never 0: the failure must show
    const char* header;  // the lines after Module and Address
    const char* params;  // the parameter lines
};

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

// Crashes the program twice in the same data folder: the first run checks the report and the dump,
// the second the numbering and the appending.
TEST_P(CrashReport, LeavesReportAndNumberedDumpAndFails) {
    const auto& c = GetParam();
    EXPECT_EQ(RunCrashProgram(c.mode), c.exitCode);
    std::string log = TestSupport::ReadFile(CrashLog());
    std::string exe = QCL::ToNarrow(WindowsPath(CRASH_PROGRAM_PATH));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; it also shows that the log held nothing before this report.
    EXPECT_EQ(
        log.rfind("*** BEGIN EXCEPTION REPORT ***\r\nEXE\t" + exe + "\r\nModule\t" + exe + "\r\nAddress\t0x",
                  0),
        0u)
        << log;
    EXPECT_THAT(log, HasSubstr(c.header));
    EXPECT_THAT(log, HasSubstr(c.params));
    // With no earlier dumps the first number is 1, and the report has to name the file by its
    // Windows path.
    std::string dump = QCL::ToNarrow(WindowsPath(DumpFolder() / DumpName(1)));
    EXPECT_THAT(log, HasSubstr("\r\nMinidump created [" + dump + "]\r\nTime\t"));
    EXPECT_THAT(log, ::testing::EndsWith("\r\n*** END ***\r\n\r\n"));
    // Compares just the eight signature bytes at the start of the dump.
    EXPECT_EQ(TestSupport::ReadFile(DumpFolder() / DumpName(1)).substr(0, 8), "TLVDUMP1");
    // The dump holds the process's memory and the report its stack: their owner's alone.
    for (const auto& file : {DumpFolder() / DumpName(1), CrashLog()})
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;

    // The next crash takes the next odd number and appends to the same log.
    EXPECT_EQ(RunCrashProgram(c.mode), c.exitCode);
    EXPECT_TRUE(std::filesystem::exists(DumpFolder() / DumpName(3)));
    log = TestSupport::ReadFile(CrashLog());
    EXPECT_THAT(log, HasSubstr(DumpName(3) + "]"));
    // Starts at 1 to pass over the first report, which begins at 0; the search after this one then
    // proves there is no third.
    size_t second = log.find("*** BEGIN EXCEPTION REPORT ***", 1);
    ASSERT_NE(second, std::string::npos) << "two reports";
    EXPECT_EQ(log.find("*** BEGIN EXCEPTION REPORT ***", second + 1), std::string::npos);
}

// The expected exit code for "segv" is the low byte of 0xC0000005, which is 5, while the report
// shows the full code, also as the signed number -1073741819. An uncaught exception ends in
// std::terminate, so "throw" shares its exit code with "terminate". Where "Params 0" is followed
// directly by "Minidump", no parameter lines may stand between them.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReport,
    ::testing::Values(
        // A write through a null pointer: access violation with "write" and the address 0.
        CrashCase{"segv", EXCEPTION_ACCESS_VIOLATION & 0xFF,
                  "\r\nCode\t0xC0000005 (-1073741819)\r\nFlags\t0x00000000 (0)\r\nParams\t2\r\n",
                  "Param1\t0x00000001 (1)\r\nParam2\t0x00000000 (0)\r\n"},
        CrashCase{
            "terminate", QCL::kTerminateExitCode,
            "Address\t0x0000000000000000\r\nCode\t0x00000000 (0)\r\nFlags\t0x00000000 (0)\r\nParams\t0\r\n",
            "Params\t0\r\nMinidump"},
        CrashCase{"throw", QCL::kTerminateExitCode, "\r\nCode\t0x00000000 (0)\r\n", "Params\t0\r\nMinidump"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashReport, ReadOnlyCrashLogIsMadeWritableAndAppended) {
    std::filesystem::create_directories(CrashLog().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // attribute is set.
    std::ofstream(CrashLog()) << "earlier\r\n";
    ASSERT_TRUE(SetFileAttributesW(WindowsPath(CrashLog()).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(RunCrashProgram("segv"), 0u);
    std::string log = TestSupport::ReadFile(CrashLog());
    // The old line must still come first, with the report right behind it: the log was neither
    // replaced nor cut.
    EXPECT_EQ(log.rfind("earlier\r\n*** BEGIN EXCEPTION REPORT ***", 0), 0u) << log;
}

// The counterpart to the crash cases: with the mode "none" the exit code is 0 and not even an
// empty log may appear.
TEST(CrashReport, NormalEndLeavesNoReport) {
    EXPECT_EQ(RunCrashProgram("none"), 0u);
    EXPECT_FALSE(std::filesystem::exists(CrashLog()));
}

// The files lying in the dump folder beforehand and the number the next dump must get.
struct NumberingCase {
    const char* name;
    std::vector<std::string> present;
    int expected;
};

class DumpNumbering : public ::testing::TestWithParam<NumberingCase> {};

// Candidates are the odd numbers 1, 3, 5 and so on. A companion carries the even number after its
// dump, so "_2.~dmp" alone rules out 1 and gives 3, while "_2.dmp" rules out nothing.
TEST_P(DumpNumbering, TakesTheFirstOddNumberWithoutDumpOrCompanion) {
    std::filesystem::create_directories(DumpFolder());
    for (const auto& name : GetParam().present)
        std::ofstream(DumpFolder() / name) << "x";
    // Constructing the configuration already picks the number, so no crash is needed here.
    QCL::CrashHandlerConfig config(L"tlvcore");
    EXPECT_EQ(config.dumpPath, QCL::ToNarrow(WindowsPath(DumpFolder() / DumpName(GetParam().expected))));
    EXPECT_EQ(config.crashLogPath, QCL::ToNarrow(WindowsPath(CrashLog())));
}

// The last case shows that numbers are counted per prefix: a "tlvgui" dump with number 1 leaves 1
// free for "tlvcore".
INSTANTIATE_TEST_SUITE_P(Folders, DumpNumbering,
                         ::testing::Values(NumberingCase{"Empty", {}, 1},
                                           NumberingCase{"FirstDump", {DumpName(1)}, 3},
                                           NumberingCase{"OnlyCompanionOfTwo", {DumpName(2, ".~dmp")}, 3},
                                           NumberingCase{"EvenDumpDoesNotCount", {DumpName(2)}, 1},
                                           NumberingCase{"OneAndThree", {DumpName(1), DumpName(3)}, 5},
                                           NumberingCase{"OtherPrefix", {"tlvgui_1,1,3368,0_1.dmp"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DumpNumbering, DumpFolderIsCreated) {
    // Constructed only for its side effect: the folder must exist before any crash happens.
    QCL::CrashHandlerConfig config(L"tlvcore");
    EXPECT_TRUE(std::filesystem::is_directory(DumpFolder()));
}

}  // namespace
