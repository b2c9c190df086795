// ShellExecuteEx over this system's programs and xdg-open. No real opener runs: the test's own "xdg-open"
// stands first on PATH and writes down what it was given.
#include <windows.h>
#include <shellapi.h>
#include <telvar/PathMap.h>

#include <TempFolder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs ShellExecuteExW on real files in a temporary folder and judges what started by a file the
// started program writes. SetUp puts a scripted xdg-open first on PATH and TearDown puts the old
// value back, so the change lasts for one test. The opener and the test's own tool script both
// write to m_record, so a test waits on hProcess before it calls Recorded. The failure cases look
// at the return value, hInstApp and hProcess instead.
class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = m_temp.Path() / "opened.txt";
        // printf repeats its format for each argument, so an extra argument would show up as a
        // further line in the record.
        auto opener = m_temp.WriteFile("bin/xdg-open",
                                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_record.string() + "'\n");
        // Without the execute bit the PATH search would pass over this script and could reach a
        // real opener in a later folder.
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        const char* path = getenv("PATH");
        // Copied before setenv runs, since getenv's pointer may not outlive a change of the
        // variable. An unset PATH counts as empty.
        m_oldPath = path ? path : "";
        setenv("PATH", (opener.parent_path().string() + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

    std::wstring Windows(const std::filesystem::path& native) {
        std::wstring w;
        EXPECT_TRUE(Platform::ToWindowsPath(native.string(), w));
        return w;
    }
    // Gives an empty string when nothing has been written, because a stream that failed to open
    // yields no characters.
    std::string Recorded() {
        std::ifstream in(m_record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TestSupport::TempFolder m_temp;
    std::filesystem::path m_record;
    std::string m_oldPath;
};

TEST_F(ShellExecuteTest, DocumentsGoToTheOpenerAndProgramsRunThemselves) {
    std::wstring document = Windows(m_temp.WriteFile("report.txt", "scan report"));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = document.c_str();
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&info));
    // Values up to 32 in hInstApp are error codes, so success has to lie above them.
    EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    EXPECT_EQ(Recorded(), (m_temp.Path() / "report.txt").string() + "\n");

    // An executable runs itself, with its parameters.
    auto program = m_temp.WriteFile("tool.sh", "#!/bin/sh\necho \"$1\" > '" + m_record.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::wstring programPath = Windows(program);
    // Starts from an empty structure so that the verb and flags of the first call don't carry
    // over; a null verb asks for the default one.
    info = SHELLEXECUTEINFOW{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = programPath.c_str();
    info.lpParameters = L"/scan";
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    // The script's redirection replaced the opener's line, so an exact match also shows that the
    // opener did not write after it.
    EXPECT_EQ(Recorded(), "/scan\n");
}

TEST_F(ShellExecuteTest, FailuresGiveTheShellsCodes) {
    std::wstring document = Windows(m_temp.WriteFile("a.txt", "x"));
    // The folder exists and only the last name is missing, which makes this a file not found
    // rather than a path not found.
    std::wstring missing = Windows(m_temp.Path()) + L"\\missing.txt";
    struct Case {
        const wchar_t* verb;
        const std::wstring* file;
        INT_PTR code;
    } cases[] = {
        {L"print", &document, SE_ERR_NOASSOC},
        {nullptr, &missing, SE_ERR_FNF},
    };
    for (auto& c : cases) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.lpVerb = c.verb;
        info.lpFile = c.file->c_str();
        EXPECT_FALSE(ShellExecuteExW(&info));
        EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), c.code);
        EXPECT_EQ(info.hProcess, nullptr);
    }
    SHELLEXECUTEINFOW wrongSize{};
    wrongSize.cbSize = 8;
    EXPECT_FALSE(ShellExecuteExW(&wrongSize));
}

}  // namespace
