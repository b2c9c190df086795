/*
 * Exercises the process analyser through real package containers, real shell folders and one
 * spawned process. The fixture loads a small database before each test, and Verdict folds the
 * result and the threat name into one string to compare. Later loads in a test act on the same
 * analyser, which is how the tests tell a refused database from one that replaced the lists.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "qcl/Handles.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/processanalyser/ProcessAnalyser.h"

namespace fs = std::filesystem;

namespace {

std::wstring SystemFolder() {
    WCHAR path[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, path)));
    return path;
}

// The entries cover a threat name of their own, the list's default, a macro with one folder, a
// macro with two, an environment variable, and paths that are missing or empty. The last kind must
// be skipped without spoiling the load.
const char kDatabase[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ProcessAnalyser version="1">
  <SysApplications defThreatName="Disguised.System.Program">
    <SysApp path="%SYSTEM32%\svchost.exe" threatName="Fake.Svchost"/>
    <SysApp path="%SYSTEM32(any)%\lsass.exe"/>
    <SysApp path="%USERPROFILE%\apps\tool.exe"/>
    <SysApp threatName="No.Path"/>
  </SysApplications>
  <EnemyApplications defThreatName="Enemy.Program">
    <EnemyApp path="evil.exe"/>
    <EnemyApp path="C:\Opt\Bad\..\Worse\.\Named.EXE" threatName="Named.Enemy"/>
    <EnemyApp path=""/>
  </EnemyApplications>
</ProcessAnalyser>
)";

class ProcessAnalyserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(analyser.LoadDatabase(Container(kDatabase))); }
    std::wstring Container(const std::string& xml) {
        // The counter gives each container its own file name, so several databases can be written
        // within one test.
        return TestSupport::WinPath(
            temp.WriteFile("pa" + std::to_string(++files) + ".dat", MakePackageContainer(xml)));
    }
    // Clean, or the reported threat name.
    std::wstring Verdict(const std::wstring& path, DWORD pid = GetCurrentProcessId()) {
        std::wstring threat;
        return analyser.CheckProcess(pid, path, threat) ? L"clean" : threat;
    }

    TestSupport::TempFolder temp;
    CProcessAnalyser analyser;
    int files = 0;
};

TEST_F(ProcessAnalyserTest, EnemiesMatchByNameAnywhereOrByTheirFullPath) {
    EXPECT_EQ(Verdict(L"C:\\anywhere\\at\\all\\EVIL.exe"), L"Enemy.Program");
    EXPECT_EQ(Verdict(L"C:\\opt\\worse\\named.exe"), L"Named.Enemy");
    // Both the stored path and this one reduce to "c:\opt\worse\named.exe", though they take
    // different detours.
    EXPECT_EQ(Verdict(L"C:\\OPT\\x\\..\\Worse\\.\\NAMED.exe"), L"Named.Enemy");
    // An entry with a folder does not match by name alone, and its "Bad" folder was removed
    // together with the "..".
    EXPECT_EQ(Verdict(L"C:\\opt\\bad\\named.exe"), L"clean");
    EXPECT_EQ(Verdict(L"C:\\somewhere\\harmless.exe"), L"clean");
    std::wstring unchanged = L"kept";
    EXPECT_TRUE(analyser.CheckProcess(GetCurrentProcessId(), L"C:\\x\\harmless.exe", unchanged));
    EXPECT_EQ(unchanged, L"kept");
    // nullptr selects the pointer overload, which must still give a verdict with nowhere to write
    // a name.
    EXPECT_FALSE(analyser.CheckProcess(GetCurrentProcessId(), L"C:\\x\\evil.exe", nullptr));
}

TEST_F(ProcessAnalyserTest, SystemProgramsBelongInTheirFolder) {
    std::wstring system = SystemFolder();
    EXPECT_EQ(Verdict(system + L"\\svchost.exe"), L"clean");
    EXPECT_EQ(Verdict(system + L"\\SVCHOST.EXE"), L"clean");
    EXPECT_EQ(Verdict(system + L"\\lsass.exe"), L"clean");
    // The first entry has its own threat name and the second has none, so the list's default is
    // reported for it.
    EXPECT_EQ(Verdict(TestSupport::WinPath(temp.Path()) + L"\\svchost.exe"), L"Fake.Svchost");
    EXPECT_EQ(Verdict(TestSupport::WinPath(temp.Path()) + L"\\lsass.exe"), L"Disguised.System.Program");
}

TEST_F(ProcessAnalyserTest, FoldersWithVariablesAreExpandedForTheProcessUser) {
    // This relies on %USERPROFILE% expanding, for the user of this test process, to the folder
    // that HOME names.
    std::wstring home = TestSupport::WinPath(getenv("HOME"));
    EXPECT_EQ(Verdict(home + L"\\apps\\tool.exe"), L"clean");
    EXPECT_EQ(Verdict(home + L"\\other\\tool.exe"), L"Disguised.System.Program");
    // A process that cannot be opened cannot be confirmed in its place.
    EXPECT_EQ(Verdict(home + L"\\apps\\tool.exe", 0x7FFFFFF0), L"Disguised.System.Program");
}

TEST_F(ProcessAnalyserTest, ASpawnedProcessIsCheckedByItsImage) {
    fs::path disguised = temp.Make("downloads") / "svchost.exe";
    fs::copy_file("/bin/sleep", disguised);
    // The path is quoted in case it holds spaces. CreateProcessW may write to the command line, so
    // it gets the string's own buffer and not a literal.
    std::wstring commandLine = L"\"" + TestSupport::WinPath(disguised) + L"\" 30";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &child));
    QCL::Handle process(child.hProcess), thread(child.hThread);
    WCHAR image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.Get(), 0, image, &size));
    EXPECT_EQ(Verdict(image, child.dwProcessId), L"Fake.Svchost");
    // The verdict follows the path passed in, not the image the process id really has: the macro
    // folder matches before the process would be opened.
    EXPECT_EQ(Verdict(SystemFolder() + L"\\svchost.exe", child.dwProcessId), L"clean");
    // The child would otherwise sleep out its 30 seconds after the test.
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), 10000);
}

TEST_F(ProcessAnalyserTest, ABadDatabaseIsRefusedAndTheListsStay) {
    const struct {
        const char* what;
        std::string xml;
    } refused[] = {
        {"version 2",
         R"(<ProcessAnalyser version="2"><EnemyApplications><EnemyApp path="a.exe"/></EnemyApplications></ProcessAnalyser>)"},
        {"no version",
         R"(<ProcessAnalyser><EnemyApplications><EnemyApp path="a.exe"/></EnemyApplications></ProcessAnalyser>)"},
        {"system list without default",
         R"(<ProcessAnalyser version="1"><SysApplications/><EnemyApplications><EnemyApp path="a.exe"/></EnemyApplications></ProcessAnalyser>)"},
        {"malformed", R"(<ProcessAnalyser version="1"><EnemyApplications><EnemyApp path="a.exe">)"},
        {"another root", R"(<Other version="1"/>)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(analyser.LoadDatabase(Container(c.xml)));
        // Four of the five documents list a.exe, so its passing shows that nothing of them was
        // taken over; evil.exe shows that the old list still stands.
        EXPECT_EQ(Verdict(L"C:\\x\\a.exe"), L"clean");
        EXPECT_EQ(Verdict(L"C:\\x\\evil.exe"), L"Enemy.Program");
    }
    EXPECT_FALSE(analyser.LoadDatabase(TestSupport::WinPath(temp.Path()) + L"\\missing.dat"));
    // The same XML loads in SetUp, so what is refused here is the missing container around it.
    EXPECT_FALSE(analyser.LoadDatabase(TestSupport::WinPath(temp.WriteFile("plain.dat", kDatabase))));
    EXPECT_EQ(Verdict(L"C:\\x\\evil.exe"), L"Enemy.Program");
}

TEST_F(ProcessAnalyserTest, AnEnemyListWithoutDefaultIsAcceptedAndReplacesBoth) {
    ASSERT_TRUE(analyser.LoadDatabase(Container(
        R"(<ProcessAnalyser version="1"><EnemyApplications><EnemyApp path="a.exe"/><EnemyApp/></EnemyApplications></ProcessAnalyser>)")));
    // With neither a threat name nor a default, the process is reported with an empty name, which
    // Verdict keeps distinct from "clean". The absent system list also empties the old one, so
    // svchost.exe passes anywhere.
    EXPECT_EQ(Verdict(L"C:\\x\\a.exe"), L"");
    EXPECT_EQ(Verdict(L"C:\\x\\evil.exe"), L"clean");
    EXPECT_EQ(Verdict(TestSupport::WinPath(temp.Path()) + L"\\svchost.exe"), L"clean");
}

}  // namespace
