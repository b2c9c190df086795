/*
 * Tests for the shell and file helpers, run against the real registry, service manager, common
 * folders and message queue of the machine. Only the skin strings are replaced, through a scope
 * object that swaps one import and puts it back. Several tests first check the answer with nothing
 * in place, then create the key, file or service and check again, so their steps depend on order.
 * They also remove most of what they create, because leftovers would change the first answers of a
 * later run.
 */
#include <afx.h>
#include <windows.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/Shell/FileHelpers.h"
#include "gui/Shell/ShellHelpers.h"
#include "qcl/StringConv.h"
#include "telvar/Resources.h"
#include "testsupport/TempFolder.h"

namespace {

// The skin's count strings, answered through the string import the skin engine redirects: the formats
// tell which of the three forms was picked.
BOOL WINAPI CountStrings(HINSTANCE, UINT id, WORD, std::wstring& out) {
    switch (id) {
        case 7370:
            out = L"%u one";
            return TRUE;
        case 7371:
            out = L"%u few";
            return TRUE;
        case 7372:
            out = L"%u many";
            return TRUE;
        case 35073:
            out = L"status %u one";
            return TRUE;
        case 35074:
            out = L"status %u few";
            return TRUE;
        case 35075:
            out = L"status %u many";
            return TRUE;
    }
    // Any other id fails like a string the skin lacks, so a wrong id or form offset shows up as a
    // wrong text.
    return FALSE;
}

// Swaps the shared string import for CountStrings and restores the saved one on destruction. The
// table is global, so the object must live as long as the formatting calls and no longer, or other
// tests would see these strings.
class CountStringsScope {
public:
    CountStringsScope() : m_saved(Platform::ResourceImportTable().StringLoadW.exchange(CountStrings)) {}
    ~CountStringsScope() { Platform::ResourceImportTable().StringLoadW.store(m_saved); }

private:
    BOOL(WINAPI* m_saved)(HINSTANCE, UINT, WORD, std::wstring&);
};

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ShellHelpers, CountsTakeTheirPluralForm) {
    CountStringsScope strings;
    struct Case {
        unsigned n;
        const wchar_t* form;
    } cases[] = {{0, L"many"},  {1, L"one"},   {2, L"few"},   {4, L"few"},   {5, L"many"},  {11, L"many"},
                 {12, L"many"}, {13, L"many"}, {14, L"many"}, {19, L"many"}, {20, L"many"}, {21, L"one"},
                 {22, L"few"},  {25, L"many"}, {101, L"one"}, {104, L"few"}, {111, L"one"}, {112, L"few"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(std::wstring(FormatCountWithPlural(c.n).GetString()), std::to_wstring(c.n) + L" " + c.form);
        EXPECT_EQ(std::wstring(FormatStatusCountWithPlural(c.n).GetString()),
                  L"status " + std::to_wstring(c.n) + L" " + c.form);
    }
}

TEST(ShellHelpers, ProductNameFallsBackWithoutSkin) {
    // No CountStringsScope is active here, so the lookup of string 107 finds nothing and the
    // built-in name is used.
    EXPECT_STREQ(GetProductName(), L"Telvar Fullguard");
}

TEST(ShellHelpers, TimeAndTextHelpers) {
    EXPECT_EQ(ToSeconds(1, 2, 3, 4), ((24 + 2) * 60 + 3) * 60 + 4);
    EXPECT_TRUE(IsTimeNotAfter(5, 5));
    EXPECT_FALSE(IsTimeNotAfter(6, 5));
    // Low halves compare unsigned, high halves signed.
    EXPECT_TRUE(IsTimeNotAfter(0x7FFFFFFF, 0x80000000));
    // The high half is -1 and sorts before 0; read as unsigned it would be 0xFFFFFFFF and sort
    // after it.
    EXPECT_TRUE(IsTimeNotAfter(-1LL << 32, 0));
    EXPECT_EQ(GetTextLine("a\nb\nc", 1), "b");
    EXPECT_EQ(GetTextLine("a\nb\n", 7), "b");
    EXPECT_EQ(GetTextLine("a\nb\nlast", 7), "last");
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(GetCurrentYear(), 2020);
    EXPECT_GE(GetCurrentMonth(), 1);
    EXPECT_LE(GetCurrentMonth(), 12);
    EXPECT_GE(GetCurrentDay(), 1);
}

TEST(ShellHelpers, FirstLinesOfTextFiles) {
    TestSupport::TempFolder temp;
    std::string crlf = WideToAnsi(TestSupport::WinPath(temp.WriteFile("crlf.txt", "first\r\nsecond\r\n")));
    EXPECT_EQ(ReadFirstLine(crlf), "first");
    // Unlike ReadFirstLine, this reader keeps the line break, with the carriage return and line
    // feed reduced to a single line feed.
    EXPECT_EQ(ReadFirstLineUpTo(crlf, 0xFFFFFFFFu), "first\n");
    EXPECT_EQ(ReadFirstLineUpTo(crlf, 3), "fir");
    std::string missing = WideToAnsi(TestSupport::WinPath(temp.Path() / "none.txt"));
    EXPECT_EQ(ReadFirstLine(missing), "");
    EXPECT_EQ(ReadFirstLineUpTo(missing, 10), "");
    // The line reader's own limit comes first.
    std::string longLine =
        WideToAnsi(TestSupport::WinPath(temp.WriteFile("long.txt", std::string(2000, 'x'))));
    // Of 2000 characters 1023 come back although the caller's limit is far higher; in the next
    // check the caller's 260 is the smaller limit and wins.
    EXPECT_EQ(ReadFirstLineUpTo(longLine, 0xFFFFFFFFu).size(), 1023u);
    EXPECT_EQ(ReadFirstLineUpTo(longLine, 260).size(), 260u);
}

TEST(ShellHelpers, ProductFoldersAreMadeOnTheWay) {
    std::string log = GetLogsFilePath("application.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log, GetCommonAppDataFolder() + "\\Telvar Fullguard\\Logs\\application.log");
    EXPECT_TRUE(IsFolder(GetCommonAppDataFolder() + "\\Telvar Fullguard\\Logs"));
    // Again, with the folders there.
    EXPECT_EQ(GetLogsFilePath("application.log"), log);
    std::string dump = GetCrashDumpsFilePath("x");
    // Dropping the last two characters, the backslash and the "x", leaves the folder, which must
    // exist although no dump was written.
    EXPECT_TRUE(IsFolder(dump.substr(0, dump.size() - 2)));
    std::string self = GetModuleFolderFilePath(nullptr, "ui.xml");
    EXPECT_EQ(self.substr(self.size() - 7), "\\ui.xml");
}

// The core service is not asked here: a null connection stands for a stopped one.
TEST(ShellHelpers, BasesVersionFromTheCurrentBasesFolder) {
    // Asked before any file is written: with no avbd.cur the result is empty, not an error.
    EXPECT_EQ(GetBasesVersion(nullptr), "");
    std::string cur = GetCommonFilesProductPath("Bases\\avbd.cur");
    std::string bases = GetCommonFilesProductPath("Bases");
    std::string current = GetCommonFilesProductPath("Bases\\2026-12");
    char common[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(
        SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE, nullptr, 0, common)));
    // CreateDirectoryA makes one level at a time, so the parents come first. Their results are
    // ignored because they may exist already, while the version folder must be new.
    CreateDirectoryA(GetCommonFilesProductPath("").c_str(), nullptr);
    CreateDirectoryA(bases.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(current.c_str(), nullptr));
    // An ASSERT inside the lambda leaves only the lambda, so the test goes on after a failed write
    // and the version check reports it too.
    auto write = [](const std::string& path, const std::string& text) {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
        DWORD n = 0;
        WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(f);
    };
    // The second line must not leak into the folder path, and the carriage return must be gone
    // before "\\avbd.ver" is appended.
    write(cur, current + "\r\nignored\r\n");
    write(current + "\\avbd.ver", "7.1.22\r\n");
    EXPECT_EQ(GetBasesVersion(nullptr), "7.1.22");
    // Files go first and then the inner folder before the outer one, since RemoveDirectoryW
    // refuses a folder that is not empty.
    DeleteFileA((current + "\\avbd.ver").c_str());
    DeleteFileA(cur.c_str());
    RemoveDirectoryW(AnsiToWide(current).c_str());
    RemoveDirectoryW(AnsiToWide(bases).c_str());
}

TEST(ShellHelpers, InstallDateNeedsTheProductKey) {
    // Starts without the key; the result is ignored because the key may not have existed.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard");
    WriteInstallDate();
    HKEY key = nullptr;
    // The first WriteInstallDate must not have created the key.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    WriteInstallDate();
    SYSTEMTIME stored{}, now{};
    DWORD type = 0, size = sizeof stored;
    ASSERT_EQ(RegQueryValueExW(key, L"InstallDate", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
              ERROR_SUCCESS);
    GetLocalTime(&now);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // SYSTEMTIME is eight 16-bit fields, hence 16 bytes.
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(stored.wYear, now.wYear);
    RegCloseKey(key);
}

TEST(ShellHelpers, PendingReinstallIsTheRunOnceValue) {
    const wchar_t* runOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    // The three checks run with no key, with an empty key and with the value present, which shows
    // that only the value counts.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, runOnce);
    EXPECT_FALSE(CheckPendingReinstall());
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, runOnce, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_FALSE(CheckPendingReinstall());
    const wchar_t command[] = L"C:\\setup.exe /reinstall";
    // For an array, sizeof counts bytes and includes the terminating zero that a REG_SZ value
    // should carry.
    RegSetValueExW(key, L"rvt_reinstall", 0, REG_SZ, reinterpret_cast<const BYTE*>(command), sizeof command);
    EXPECT_TRUE(CheckPendingReinstall());
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, runOnce);
}

// The window procedure has no parameter for the event, so it is passed through this global, which
// must be set before the message is dispatched.
HANDLE g_release = nullptr;

// Lets the waited-for thread end when the message reaches it: only a pumping wait can end then.
LRESULT CALLBACK ReleaseOnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 7) {
        SetEvent(g_release);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(ShellHelpers, WaitingForAThreadKeepsMessagesFlowing) {
    // Manual reset and initially unsignalled: the thread stays blocked through both time-out
    // checks until the window procedure sets the event.
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); },
        g_release, 0, nullptr);
    EXPECT_FALSE(WaitForThreadWithPump(thread, 0));
    DWORD before = GetTickCount();
    EXPECT_FALSE(WaitForThreadWithPump(thread, 50));
    EXPECT_GE(GetTickCount() - before, 40u);  // the tick count's own steps

    WNDCLASSW cls{};
    cls.lpfnWndProc = ReleaseOnMessage;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ShellHelpersPump";
    RegisterClassW(&cls);
    // A window's messages go to the queue of the thread that created it, so it must be created on
    // the thread that will pump.
    HWND window =
        CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // Posting leaves the message in the queue. SendMessageW would call the procedure at once on
    // this thread and release the worker before the wait began.
    PostMessageW(window, WM_USER + 7, 0, 0);
    // The long time-out is only a bound for failure; normally the first pumping step releases the
    // thread.
    EXPECT_TRUE(WaitForThreadWithPump(thread, 30000));
    DestroyWindow(window);
    CloseHandle(thread);
    CloseHandle(g_release);
}

// The core service registered in this test's own machine, its program in a temporary folder.
TEST(ShellHelpers, TemporaryVersionFileBesideTheCoreService) {
    // With no service registered yet there is no folder to derive, so the path is empty and the
    // setup package counts as absent.
    EXPECT_EQ(GetCoreServiceFolderFilePath("temp.ver"), "");
    EXPECT_FALSE(IsSetupPackagePresent());
    bool thrown = false;
    try {
        WriteTempVersionFile("1.2.3");
    } catch (CFileException* e) {
        thrown = true;
        // MFC exceptions thrown by pointer are freed by the handler through Delete.
        e->Delete();
    }
    EXPECT_TRUE(thrown) << "no service, no folder to write in";

    TestSupport::TempFolder temp;
    std::filesystem::path program = temp.WriteFile("core/wardhost", "");
    // The path is quoted and followed by an argument, so the folder lookup has to separate the
    // program from the rest of the command line.
    std::wstring binary = L"\"" + TestSupport::WinPath(program) + L"\" /service";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The service is registered but never started; the folder lookup needs only its configuration.
    // Creating it requires administrator rights.
    SC_HANDLE service = CreateServiceW(manager, L"TelvarAVCoreSvc", L"Core", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();

    std::string folder = WideToAnsi(TestSupport::WinPath(program.parent_path()));
    EXPECT_EQ(GetCoreServiceFolderFilePath("temp.ver"), folder + "\\temp.ver");
    EXPECT_FALSE(IsSetupPackagePresent());
    temp.WriteFile("core/TelvarAntivirusSetup.exe", "");
    EXPECT_TRUE(IsSetupPackagePresent());

    // All 300 characters are written, but reading back stops at 260, so the limit belongs to the
    // reader.
    WriteTempVersionFile(std::string(300, '7'));
    EXPECT_EQ(TestSupport::ReadFile(program.parent_path() / "temp.ver"), std::string(300, '7'));
    EXPECT_EQ(ReadTempVersionFile(), std::string(260, '7'));
    WriteTempVersionFile("2.0");  // truncated, no line break added
    EXPECT_EQ(ReadTempVersionFile(), "2.0");
    DeleteTempVersionFile();
    EXPECT_FALSE(std::filesystem::exists(program.parent_path() / "temp.ver"));
    EXPECT_EQ(ReadTempVersionFile(), "");

    // Deletion only marks the service; it disappears once its open handles are closed, so both
    // steps are needed before another run can create it again.
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
