/*
 * Tests for the conflict list and the installation check. List files are scrambled with the same
 * function that Load uses to undo it, so the plain text can be stated in each case. One test
 * writes into the real product data folder, the others into temporary folders.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/Startup/CompatibilityChecks.h"
#include "gui/Startup/InstallationCheck.h"
#include "qcl/StringConv.h"
#include "testsupport/TempFolder.h"

namespace {

std::string Scrambled(std::string plain) {
    DescrambleBuffer(plain.data(), plain.size());
    return plain;
}

TEST(StartupChecks, IncompatibleSoftwareList) {
    TestSupport::TempFolder temp;
    struct Case {
        std::string plain;
        std::vector<std::string> entries;
    } cases[] = {{"a\r\n\r\nb", {"a", "b"}},
                 {"", {}},
                 {"\r\n\n one \r\nlast\n", {" one ", "last"}},
                 // The list ends at the first zero byte of the plain text.
                 {std::string("x\r\ny\0z", 6), {"x", "y"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string path =
            WideToAnsi(TestSupport::WinPath(temp.WriteFile("tlincomp.dat", Scrambled(c.plain))));
        // A fresh list for each case, since Load appends to what is there.
        CCompetitorsManager list;
        EXPECT_TRUE(list.Load(path));
        EXPECT_EQ(list.Entries(), c.entries);
    }
    std::string twice = "some bytes\r\n";
    DescrambleBuffer(twice.data(), twice.size());
    EXPECT_NE(twice, "some bytes\r\n");
    DescrambleBuffer(twice.data(), twice.size());
    EXPECT_EQ(twice, "some bytes\r\n");

    CCompetitorsManager none;
    EXPECT_FALSE(none.Load(WideToAnsi(TestSupport::WinPath(temp.Path() / "none.dat"))));
    EXPECT_TRUE(none.Entries().empty());
}

TEST(StartupChecks, ShippedListIsLoadedFromTheDataFolder) {
    std::string dataFile = GetConflictsLogPath();
    ASSERT_FALSE(dataFile.empty());
    // "Logs\\conflicts.log" has 18 characters; cutting them off leaves the data folder with its
    // trailing backslash.
    EXPECT_EQ(dataFile.substr(dataFile.size() - 18), "Logs\\conflicts.log");
    std::string folder = dataFile.substr(0, dataFile.size() - 18);
    HANDLE f =
        CreateFileA((folder + "tlincomp.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string data = Scrambled("Other Guard\r\nAnother AV\r\n");
    DWORD n = 0;
    WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(f);
    // The file must be in place before this line, because the constructor does the loading.
    CCompatibilityChecks checks;
    EXPECT_EQ(checks.Competitors(), (std::vector<std::string>{"Other Guard", "Another AV"}));
    DeleteFileA((folder + "tlincomp.dat").c_str());
}

TEST(StartupChecks, MissingOrUnreadableSkinIsListed) {
    TestSupport::TempFolder temp;
    std::string folder = WideToAnsi(TestSupport::WinPath(temp.Path()));
    CInstallationChecker checker;
    // The old entry shows that each check clears the list before filling it.
    std::vector<std::string> missing{"stale"};

    checker.CheckInstallationIn(folder, missing);
    EXPECT_EQ(missing, std::vector<std::string>{folder + "\\ui.xml"});

    // Now ui.xml exists, but as a folder, and must still be listed.
    temp.Make("ui.xml/inner");
    checker.CheckInstallationIn(folder, missing);
    EXPECT_EQ(missing, std::vector<std::string>{folder + "\\ui.xml"});

    std::filesystem::remove_all(temp.Path() / "ui.xml");
    temp.WriteFile("ui.xml", "<skin/>");
    checker.CheckInstallationIn(folder, missing);
    EXPECT_TRUE(missing.empty());
}

}  // namespace
