#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "files/pending.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPending = L"PendingFileRenameOperations";

// Drive C is a fresh temporary folder; the key store lies in the test's own TELVAR_ROOT.
class FilesPendingTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed"); }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    std::string Native(const std::string& relative) const { return (m_folder.Path() / relative).string(); }

    // The raw value as a caller reads it: its type and every WCHAR unit, terminators included.
    static bool ReadValue(DWORD& type, std::vector<WCHAR>& units) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return false;
        }
        DWORD bytes = 0;
        // The first query passes no buffer and learns the size in bytes, the second fills a vector
        // of that size. When the value does not exist the first one fails, and the false answered
        // then is how a test sees that the value is gone.
        LONG rc = RegQueryValueExW(key, kPending, nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_SUCCESS) {
            units.assign(bytes / sizeof(WCHAR), L'\0');
            rc = RegQueryValueExW(key, kPending, nullptr, &type, reinterpret_cast<BYTE*>(units.data()),
                                  &bytes);
        }
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }

    TestSupport::TempFolder m_folder;
};

// Builds the expected REG_MULTI_SZ data: a NUL after each string and one more to end the list.
// {L"a", L""} gives a, NUL, NUL, NUL, so an empty string inside the list keeps its place as a
// delete's target.
std::vector<WCHAR> Units(std::initializer_list<std::wstring_view> strings) {
    std::vector<WCHAR> units;
    for (auto s : strings) {
        units.insert(units.end(), s.begin(), s.end());
        units.push_back(L'\0');
    }
    units.push_back(L'\0');
    return units;
}

TEST_F(FilesPendingTest, DelayedMovesAreRecordedAsWindowsRecordsThem) {
    m_folder.WriteFile("update.new", "new");
    m_folder.WriteFile("infected.exe", "bad");
    ASSERT_TRUE(MoveFileExW(L"C:\\update.new", L"C:\\update.bin", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExW(L"C:\\infected.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // update.new is scheduled a second time with another target. Both pairs must be kept, in the
    // order of the calls.
    ASSERT_TRUE(MoveFileExA("C:\\update.new", "C:\\app.ver",
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
    DWORD type = 0;
    std::vector<WCHAR> units;
    ASSERT_TRUE(ReadValue(type, units));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Pairs with "\??\" names; a delete's target is empty and a replacing move's target starts with "!".
    EXPECT_EQ(units, Units({L"\\??\\C:\\update.new", L"\\??\\C:\\update.bin", L"\\??\\C:\\infected.exe", L"",
                            L"\\??\\C:\\update.new", L"!\\??\\C:\\app.ver"}));
    // Nothing happens before the operations run.
    EXPECT_TRUE(fs::exists(Native("update.new")));
    EXPECT_TRUE(fs::exists(Native("infected.exe")));

    // The two flags exclude each other, and the call itself reports it instead of leaving it to
    // the later run.
    EXPECT_FALSE(
        MoveFileExW(L"C:\\update.new", L"C:\\x", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesPendingTest, RunningThePendingOperationsMovesDeletesAndClearsTheValue) {
    m_folder.WriteFile("staged/engine.dll", "v2");
    m_folder.WriteFile("engine.dll", "v1");
    m_folder.WriteFile("moved.txt", "m");
    m_folder.WriteFile("infected.exe", "bad");
    m_folder.Make("emptydir");
    ASSERT_TRUE(MoveFileExW(L"C:\\staged\\engine.dll", L"C:\\engine.dll",
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
    // C:\sub does not exist. Scheduling accepts that, and the move fails only when the operations
    // run, which makes the run answer false.
    ASSERT_TRUE(
        MoveFileExW(L"C:\\moved.txt", L"C:\\sub\\moved.txt", MOVEFILE_DELAY_UNTIL_REBOOT));  // no folder
    ASSERT_TRUE(MoveFileExW(L"C:\\infected.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExW(L"C:\\emptydir", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    // One operation cannot be done; the others still are, and the value goes.
    EXPECT_FALSE(Platform::RunPendingFileOperations());
    EXPECT_EQ(TestSupport::ReadFile(Native("engine.dll")), "v2");
    EXPECT_FALSE(fs::exists(Native("staged/engine.dll")));
    // The failed move leaves its source where it was.
    EXPECT_TRUE(fs::exists(Native("moved.txt")));
    EXPECT_FALSE(fs::exists(Native("infected.exe")));
    EXPECT_FALSE(fs::exists(Native("emptydir")));
    DWORD type;
    std::vector<WCHAR> units;
    EXPECT_FALSE(ReadValue(type, units));
    // True here also shows that the failed move was not kept for another try.
    EXPECT_TRUE(Platform::RunPendingFileOperations());  // nothing left to do
}

TEST_F(FilesPendingTest, OperationsRunOncePerBoot) {
    m_folder.WriteFile("first", "1");
    m_folder.WriteFile("second", "2");
    ASSERT_TRUE(MoveFileExW(L"C:\\first", L"C:\\first.done", MOVEFILE_DELAY_UNTIL_REBOOT));
    Platform::RunPendingFileOperationsOncePerBoot();
    EXPECT_TRUE(fs::exists(Native("first.done")));

    // Later in the same boot nothing runs, so a move scheduled now waits for the next boot.
    ASSERT_TRUE(MoveFileExW(L"C:\\second", L"C:\\second.done", MOVEFILE_DELAY_UNTIL_REBOOT));
    // The marker left by the first run holds this call back, so second keeps its name.
    Platform::RunPendingFileOperationsOncePerBoot();
    EXPECT_TRUE(fs::exists(Native("second")));

    // Other text in the marker makes the next call take this for a new boot, without a restart.
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the call reads it.
    std::ofstream(Platform::PendingFileOperationsBootMarker(), std::ios::trunc) << "an-earlier-boot";
    Platform::RunPendingFileOperationsOncePerBoot();
    EXPECT_TRUE(fs::exists(Native("second.done")));
    EXPECT_FALSE(fs::exists(Native("second")));
}

}  // namespace
