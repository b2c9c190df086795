/*
 * Checks the Windows calls for special folders, machine folders, the module name and environment
 * variables against the native paths behind them. Most expected values are built from TELVAR_ROOT,
 * HOME and the XDG variables, then put through the path conversions, so those variables and a
 * drive map covering them must be in place before a test runs. Buffer sizes, return values and
 * last-error codes are checked along with the paths.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <telvar/Utf16.h>

#include "base/config.h"
#include "paths/pathmap.h"
#include "testsupport/TempFolder.h"

namespace {

// A failed conversion gives a text that cannot equal an absolute path, so a comparison fails and
// shows the reason instead of matching by accident.
std::string Native(const std::wstring& windows) {
    std::string native;
    return Platform::ToNativePath(windows, native) ? native : "<fail>";
}

std::wstring Windows(const std::string& native) {
    std::wstring windows;
    return Platform::ToWindowsPath(native, windows) ? windows : L"<fail>";
}

std::string Env(const char* name) {
    return std::getenv(name);
}

// Several ids may share one folder: the common files and the common application data both lie in
// /var/lib under the root.
TEST(SpecialFolders, MapToTheirNativeFolders) {
    std::string root = Env("TELVAR_ROOT");
    const struct {
        int csidl;
        std::string native;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, root + "/var/lib"},
        {CSIDL_PROGRAM_FILES_COMMON, root + "/var/lib"},
        {CSIDL_PROGRAM_FILES, root + "/opt"},
        {CSIDL_WINDOWS, root + "/usr"},
        {CSIDL_SYSTEM, root + "/usr/bin"},
        {CSIDL_SYSTEMX86, root + "/usr/bin"},
        {CSIDL_COMMON_DOCUMENTS, root + "/var/lib/telvar-common/Documents"},
        {CSIDL_COMMON_DESKTOPDIRECTORY, root + "/var/lib/telvar-common/Desktop"},
        {CSIDL_COMMON_STARTMENU, root + "/var/lib/telvar-common/Start Menu"},
        {CSIDL_PROFILE, Env("HOME")},
        {CSIDL_APPDATA, Env("XDG_CONFIG_HOME")},
        {CSIDL_LOCAL_APPDATA, Env("XDG_DATA_HOME")},
        {CSIDL_DESKTOPDIRECTORY, Env("HOME") + "/Desktop"},
        {CSIDL_PERSONAL, Env("HOME") + "/Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "CSIDL 0x" << std::hex << c.csidl);
        WCHAR path[MAX_PATH];
        HRESULT hr = SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path);
        EXPECT_TRUE(SUCCEEDED(hr));
        EXPECT_EQ(path, Windows(c.native));
        // A missing folder still yields its path, and both codes count as success; S_FALSE tells
        // the caller that the folder does not exist.
        EXPECT_EQ(hr, std::filesystem::is_directory(c.native) ? S_OK : S_FALSE);
    }
}

// The user's own settings replace the default Desktop and Documents names. The comment line is
// skipped, $HOME is expanded and an absolute path is taken as written.
TEST(SpecialFolders, XdgUserDirsAreHonoured) {
    std::string home = Env("HOME");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the first lookup.
    std::ofstream(Env("XDG_CONFIG_HOME") + "/user-dirs.dirs")
        << "# written by "
           "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path)));
    EXPECT_EQ(Native(path), home + "/Schreibtisch");
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path)));
    EXPECT_STREQ(path, L"C:\\srv\\docs");
}

TEST(SpecialFolders, CreateFlagMakesTheFolderAndBadIdsFail) {
    WCHAR path[MAX_PATH];
    std::string common = Env("TELVAR_ROOT") + std::string("/var/lib/telvar-common/Templates");
    ASSERT_FALSE(std::filesystem::exists(common));
    // Without the create flag the folder is only named, hence S_FALSE; the next call makes it and
    // returns S_OK for the same id.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_TEMPLATES, nullptr, 0, path), S_FALSE);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_TEMPLATES | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(common));
    EXPECT_EQ(Native(path), common);

    EXPECT_EQ(SHGetFolderPathW(nullptr, 0xFE, nullptr, 0, path), E_INVALIDARG);
    // A rejected id also empties the buffer, so the path from the previous call does not linger
    // there.
    EXPECT_STREQ(path, L"");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DRIVES, nullptr, 0, path),
              E_FAIL);  // a namespace, not a folder
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, nullptr), E_INVALIDARG);
}

TEST(SpecialFolders, SpecialFolderPathFormsAgree) {
    WCHAR wide[MAX_PATH];
    // UTF-8 can need more bytes than the wide form has characters, so the narrow buffer is larger.
    char narrow[MAX_PATH * 2];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, wide, CSIDL_PROGRAM_FILES, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, narrow, CSIDL_PROGRAM_FILES, FALSE));
    EXPECT_EQ(Platform::Utf8ToWide(narrow), wide);
    EXPECT_FALSE(std::filesystem::exists(Native(wide)));
    // The last argument asks for creation. The calls above passed FALSE and left the folder
    // absent; this one has to make it, at the path still held in wide.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, narrow, CSIDL_PROGRAM_FILES, TRUE));
    EXPECT_TRUE(std::filesystem::is_directory(Native(wide)));
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, narrow, 0xFE, FALSE));
}

// The only drive covers a fresh temporary folder, so the machine folders have no drive letter to
// be named by and the calls must fail rather than invent a path.
TEST(SpecialFolders, FailWhenTheFolderLiesOutsideTheDriveMap) {
    TestSupport::TempFolder folder;
    TestSupport::SetDriveMap("C=" + folder.Make("c").string());
    WCHAR path[MAX_PATH];
    EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path)));
    // Clearing the last error first shows that the code checked below was set by this call.
    SetLastError(0);
    EXPECT_EQ(GetWindowsDirectoryW(path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    TestSupport::SetDriveMap("");
}

// A buffer that is too small gets the size needed, counting the terminating null; a call that fits
// returns the length without it. For a path of 10 characters, size 10 returns 11 and size 11
// returns 10.
TEST(MachineFolders, FollowTheWin32SizeProtocol) {
    std::wstring windows = Windows(Env("TELVAR_ROOT") + "/usr");
    std::wstring system = Windows(Env("TELVAR_ROOT") + "/usr/bin");
    WCHAR buffer[MAX_PATH];
    auto length = static_cast<UINT>(windows.size());
    EXPECT_EQ(GetWindowsDirectoryW(nullptr, 0), length + 1);
    EXPECT_EQ(GetWindowsDirectoryW(buffer, length), length + 1);  // one short: the size needed
    EXPECT_EQ(GetWindowsDirectoryW(buffer, length + 1), length);
    EXPECT_EQ(buffer, windows);
    EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), system.size());
    EXPECT_EQ(buffer, system);
    char narrow[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(narrow, MAX_PATH), length);
    EXPECT_EQ(Platform::Utf8ToWide(narrow), windows);
    // The drive of the Windows folder, as callers cut it: two characters.
    EXPECT_EQ(windows.substr(0, 2), L"C:");
}

TEST(MachineFolders, TempPathEndsWithABackslashAndFollowsTmpdir) {
    TestSupport::TempFolder folder;
    ::setenv("TMPDIR", folder.Path().c_str(), 1);
    WCHAR buffer[MAX_PATH];
    std::wstring expected = Windows(folder.Path().string()) + L"\\";
    DWORD length = GetTempPathW(MAX_PATH, buffer);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(buffer, expected);
    // Two characters are too few, so the result is the needed size: the path with its backslash,
    // plus the null.
    EXPECT_EQ(GetTempPathW(2, buffer), expected.size() + 1);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 7u);
    EXPECT_STREQ(buffer, L"C:\\tmp\\");
}

TEST(ModuleFileName, NamesTheRunningProgramAndTruncatesLikeWindows) {
    std::wstring self = Windows(std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_NE(self, L"<fail>");
    WCHAR buffer[MAX_PATH * 4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4), self.size());
    EXPECT_EQ(buffer, self);
    SetLastError(0);
    // Unlike the folder calls, a short buffer here gets a cut-off name and the return value is the
    // buffer size, not the size needed: 5 places hold 4 characters and the null.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(buffer), self.substr(0, 4));
    char narrow[MAX_PATH * 4];
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), Platform::WideToUtf8(self).size());
    // The handle belongs to no loaded module, which is an error of its own and not a short buffer.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Names match whatever their case, and folder names such as %ProgramFiles% expand to the same
// paths as the folder calls return. Unknown names and stray percent signs stay as they are.
TEST(Environment, ExpandsVariablesAndWindowsFolderNames) {
    ::setenv("TELVAR_TEST_VAR", "value", 1);
    WCHAR programFiles[MAX_PATH], windows[MAX_PATH], temp[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles)));
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    temp[tempLength - 1] = L'\0';  // %TEMP% has no trailing backslash
    const struct {
        const wchar_t* source;
        std::wstring expanded;
    } cases[] = {
        {L"%ProgramFiles%\\Telvar", std::wstring(programFiles) + L"\\Telvar"},
        {L"%SYSTEMROOT%\\x;%windir%", std::wstring(windows) + L"\\x;" + windows},
        {L"%TEMP%\\a", std::wstring(temp) + L"\\a"},
        {L"[%TELVAR_TEST_VAR%] [%telvar_test_var%]", L"[value] [value]"},
        {L"%NO_SUCH_VARIABLE%\\x", L"%NO_SUCH_VARIABLE%\\x"},
        {L"100% sure", L"100% sure"},
        {L"%%", L"%%"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(c.source));
        WCHAR out[2048];
        // The returned count includes the null, so even the empty source returns 1.
        EXPECT_EQ(ExpandEnvironmentStringsW(c.source, out, 2048), c.expanded.size() + 1);
        EXPECT_EQ(out, c.expanded);
    }
    // A short buffer is told the size it needs.
    WCHAR small[4] = L"abc";
    // The result would be value!, which is 6 characters and the null, so 7 is reported for a
    // buffer of 4.
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%TELVAR_TEST_VAR%!", small, 4), 7u);
    char narrow[64];
    EXPECT_EQ(ExpandEnvironmentStringsA("<%TELVAR_TEST_VAR%>", narrow, sizeof narrow), 8u);
    EXPECT_STREQ(narrow, "<value>");
}

TEST(Environment, GetAndSetVariables) {
    WCHAR buffer[16];
    ASSERT_TRUE(SetEnvironmentVariableW(L"TELVAR_TEST_GET", L"abc\u00E9"));
    EXPECT_EQ(GetEnvironmentVariableW(L"TELVAR_TEST_GET", buffer, 16), 4u);
    EXPECT_STREQ(buffer, L"abc\u00E9");
    // The value has 4 characters and the buffer 4 places, which leaves none for the null, so the
    // needed size of 5 comes back.
    EXPECT_EQ(GetEnvironmentVariableW(L"TELVAR_TEST_GET", buffer, 4), 5u);
    // The native environment holds the value as UTF-8, where the last character takes two bytes.
    EXPECT_EQ(Env("TELVAR_TEST_GET"), "abc\xC3\xA9");
    // A null value removes the variable, so the next read must report it as not found.
    ASSERT_TRUE(SetEnvironmentVariableW(L"TELVAR_TEST_GET", nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(L"TELVAR_TEST_GET", buffer, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // An equals sign separates name from value in the environment, so it is refused inside a name.
    EXPECT_FALSE(SetEnvironmentVariableW(L"A=B", L"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WCHAR big[MAX_PATH];
    EXPECT_GT(GetEnvironmentVariableW(L"ProgramData", big, MAX_PATH), 0u);
    // ProgramData has to agree with CSIDL_COMMON_APPDATA, which the first test ties to the same
    // native folder.
    EXPECT_EQ(Native(big), Env("TELVAR_ROOT") + "/var/lib");
}

}  // namespace
