/*
 * Exercises the parser, the target rule, the check and the clean-up, using a real scanner and
 * drives C and E mapped to temporary folders. The fixture puts the engine's databases on C and
 * keeps E as the inspected drive, so a test writes what that drive holds and passes its root.
 * Infection comes from the anti-virus test file, and the expected results follow from where it
 * lies and what Autorun.inf names. The target rule works on strings alone and runs without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EngineFolders.h"
#include "TempFolder.h"
#include "TestSamples.h"
#include "wardhost/Autorun/AutorunInf.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/avcore/Threat.h"

namespace fs = std::filesystem;

namespace {

class AutorunInfTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::SetDriveMap("C=" + m_temp.Make("c").string() + ":fixed;E=" + m_temp.Make("e").string() +
                                 ":removable");
        fs::current_path(m_temp.Path() / "c");
        m_core = std::make_shared<AvCore::CAvCore>(
            TestSupport::WinPath(EngineFolders::InstallEngine(m_temp, "c/Bases")), 1);
        m_scanner = m_core->CreateScanner(0xFFFFFFFF, nullptr);
        ASSERT_TRUE(m_scanner);
    }
    // Runs even when SetUp stopped at its assertion, and before m_temp is destroyed. The working
    // directory was inside that folder, so it is moved out here.
    void TearDown() override {
        m_scanner.reset();
        m_core.reset();
        fs::current_path(TestSupport::ProcessTempDir());
        TestSupport::SetDriveMap("");
    }
    // Writes into the folder behind E:, so "setup.exe" is E:\setup.exe to the tested code; the
    // returned path is the one for fs::exists.
    fs::path OnDrive(const std::string& name, const std::string& content) {
        return m_temp.WriteFile("e/" + name, content);
    }

    TestSupport::TempFolder m_temp;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<AvCore::CAvCoreScanner> m_scanner;
};

TEST_F(AutorunInfTest, ReadsEntriesCommandsAndTheCheckResult) {
    // Longer than the 259-byte limit on a field; the last case expects exactly 259 characters
    // back.
    const std::string longValue(300, 'v');
    // Holds one expected result per stage: map for ParseAutorunInf, commands for
    // CollectAutorunCommands, code for CheckAutorunInf.
    struct Case {
        const char* what;
        std::string content;
        AutorunMap map;
        std::vector<std::wstring> commands;
        int code;
    };
    const Case cases[] = {
        {"sections, icon and open",
         "[autorun]\r\nopen=setup.exe\r\nicon=setup.exe,0\r\n",
         {{L"open", L"setup.exe"}, {L"icon", L"setup.exe,0"}},
         {L"setup.exe"},
         AutorunInfected},
        {"case and blanks",
         "OPEN = Setup.EXE\r\n",
         {{L"open", L"setup.exe"}},
         {L"setup.exe"},
         AutorunInfected},
        {"shell keys count, icon and label do not",
         "shell\\open\\command=a.exe\r\nshellexecute=b.exe\r\nicon=c.exe\r\nlabel=d\r\n",
         {{L"shell\\open\\command", L"a.exe"},
          {L"shellexecute", L"b.exe"},
          {L"icon", L"c.exe"},
          {L"label", L"d"}},
         {L"a.exe", L"b.exe"},
         AutorunClean},
        {"one program under two keys",
         "open=x.exe\r\nshellexecute=x.exe\r\n",
         {{L"open", L"x.exe"}, {L"shellexecute", L"x.exe"}},
         {L"x.exe"},
         AutorunClean},
        {"LF ends no line",
         "[autorun]\nopen=setup.exe\nicon=x.ico\n",
         {{L"setup.exe\nicon", L"x.ico"}},
         {},
         AutorunNoCommands},
        {"a=b=c", "a=b=c\r\n", {{L"b", L"c"}}, {}, AutorunNoCommands},
        {"last line without its end",
         "icon=a.ico\r\nopen=a.exe",
         {{L"icon", L"a.ico"}, {L"open", L"a.exe"}},
         {L"a.exe"},
         AutorunClean},
        {"later key replaces",
         "open=a.exe\r\nopen=b.exe\r\n",
         {{L"open", L"b.exe"}},
         {L"b.exe"},
         AutorunClean},
        {"no entries", "[autorun]\r\n\r\n=x\r\ny=\r\n", {}, {}, AutorunNoEntries},
        {"long values are cut",
         "icon=" + longValue + "\r\n",
         {{L"icon", std::wstring(259, L'v')}},
         {},
         AutorunNoCommands},
    };
    // The only infected file on E:, so AutorunInfected is expected just where a command names
    // setup.exe. The other cases with commands name programs that do not exist, and those count as
    // clean.
    OnDrive("setup.exe", EngineSamples::Eicar());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDrive("Autorun.inf", c.content);
        AutorunMap map;
        ASSERT_FALSE(ParseAutorunInf(L"E:\\Autorun.inf", map));
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(CollectAutorunCommands(map), c.commands);
        AvCore::Threat threat;
        EXPECT_EQ(CheckAutorunInf(L"E:\\", *m_scanner, threat), c.code);
        if (c.code == AutorunInfected) {
            EXPECT_FALSE(threat.name.empty());
            EXPECT_EQ(lstrcmpiW(threat.path.c_str(), L"E:\\setup.exe"), 0) << threat.path;
        }
    }
}

TEST_F(AutorunInfTest, WithoutTheFileNothingIsFoundOrTouched) {
    // An infected program is there, but with no Autorun.inf to name it, neither the check nor the
    // clean-up may act on it.
    OnDrive("setup.exe", EngineSamples::Eicar());
    AutorunMap map;
    EXPECT_TRUE(ParseAutorunInf(L"E:\\Autorun.inf", map));
    AvCore::Threat threat;
    EXPECT_EQ(CheckAutorunInf(L"E:\\", *m_scanner, threat), AutorunAbsent);
    std::wstring target;
    EXPECT_EQ(GetAutorunOpenTarget(L"E:\\", target), 0);
    EXPECT_EQ(CleanAutorunInf(L"E:\\", *m_scanner, threat), 0);
    EXPECT_TRUE(fs::exists(m_temp.Path() / "e/setup.exe"));
}

TEST_F(AutorunInfTest, TheOpenTargetFollowsTheRoot) {
    OnDrive("Autorun.inf", "icon=a.ico\r\n");
    // Starts empty and is shared by the calls below: the first finds no "open" key and must leave
    // it so, and the last must fill it.
    std::wstring target;
    EXPECT_EQ(GetAutorunOpenTarget(L"E:\\", target), 64);
    EXPECT_TRUE(target.empty());
    OnDrive("Autorun.inf", "[autorun]\r\n");
    EXPECT_EQ(GetAutorunOpenTarget(L"E:\\", target), 1);
    OnDrive("Autorun.inf", "open=Start.exe /x\r\n");
    EXPECT_EQ(GetAutorunOpenTarget(L"E:\\", target), 64);
    // Lower-cased by the parser, and still with its argument, which AutorunTarget would have cut.
    EXPECT_EQ(target, L"E:\\start.exe /x");
}

TEST(AutorunTarget, IsTheFirstTokenConfinedToTheDrive) {
    // An empty target means the command is refused. "tools\..\..\outside.exe" pushes "tools", pops
    // it and has nothing left for the second "..", whereas "tools\..\run.exe" stays inside the
    // drive.
    const struct {
        const wchar_t* command;
        const wchar_t* target;
    } cases[] = {
        {L"setup.exe", L"E:\\setup.exe"},
        {L"setup.exe /auto", L"E:\\setup.exe"},
        {L"\"my setup.exe\" /auto", L"E:\\my setup.exe"},
        {L"  tools\\run.exe", L"E:\\tools\\run.exe"},
        {L"tools\\..\\run.exe", L"E:\\run.exe"},
        {L".\\run.exe", L"E:\\run.exe"},
        {L"\\run.exe", L"E:\\run.exe"},
        {L"..\\outside.exe", L""},
        {L"tools\\..\\..\\outside.exe", L""},
        {L"c:\\windows\\explorer.exe", L""},
        {L"\\\\server\\share\\x.exe", L""},
        {L"run.exe:stream", L""},
        {L"\"\"", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutorunTarget(L"E:\\", c.command), c.target) << c.command;
}

TEST_F(AutorunInfTest, CleanUpDeletesTheFileAndTheInfectedProgramsOnTheDrive) {
    fs::path inf = OnDrive("Autorun.inf",
                           "[autorun]\r\nopen=setup.exe /auto\r\nshellexecute=clean.exe\r\n"
                           "shell\\x\\command=..\\outside.exe\r\n");
    fs::path infected = OnDrive("setup.exe", EngineSamples::Eicar());
    fs::path clean = OnDrive("clean.exe", "harmless");
    // Lies in the folder above the one mapped to E: and is infected, so only the confinement in
    // AutorunTarget keeps it from being deleted.
    fs::path outside = m_temp.WriteFile("outside.exe", EngineSamples::Eicar());
    // DeleteFileW fails on read-only files, so these two go only if ForceDelete clears the
    // attribute.
    ASSERT_TRUE(SetFileAttributesW(L"E:\\Autorun.inf", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(L"E:\\setup.exe", FILE_ATTRIBUTE_READONLY));
    AvCore::Threat threat;
    EXPECT_EQ(CleanAutorunInf(L"E:\\", *m_scanner, threat), 0);
    EXPECT_FALSE(fs::exists(inf));
    EXPECT_FALSE(fs::exists(infected));
    EXPECT_TRUE(fs::exists(clean));
    EXPECT_TRUE(fs::exists(outside)) << "a target above the drive's root is not the drive's";
}

TEST_F(AutorunInfTest, AnEmptyFileCountsAsNoFile) {
    // Zero bytes cannot be mapped, which ParseAutorunInf reports as no file; a file with bytes but
    // no usable entry gives AutorunNoEntries instead.
    OnDrive("Autorun.inf", "");
    AvCore::Threat threat;
    EXPECT_EQ(CheckAutorunInf(L"E:\\", *m_scanner, threat), AutorunAbsent);
}

}  // namespace
