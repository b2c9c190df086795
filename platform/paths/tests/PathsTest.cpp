/*
 * Tests the mapping between Windows paths and native ones, and the Win32 drive and volume calls
 * that rest on it. Most cases run on a fixture that maps drive letters to fresh temporary folders,
 * so expected native paths are built from those folders. The drive map and the current folder
 * belong to the whole process, so the fixtures set the map before a test and, when it ends, leave
 * the folder tree first. Later cases let the drives be detected instead, and the last two mount a
 * real volume, which needs root and is skipped where the machine can't do it.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <telvar/Utf16.h>

#include "base/config.h"
#include "paths/pathmap.h"
#include "testsupport/TempFolder.h"
#include "telvar/Drives.h"

namespace {

using Platform::PathUse;

// Folds the result and the last error into one string, so a single comparison checks either. A
// failure reads like "<fail 3>", with the error code in decimal. The last error is cleared first,
// so a code left by an earlier call can't pass for this one's.
std::string Native(const std::wstring& windows, PathUse use = PathUse::Open) {
    std::string native;
    SetLastError(0);
    return Platform::ToNativePath(windows, native, use) ? native
                                                        : "<fail " + std::to_string(GetLastError()) + ">";
}

// The failure text contains characters that the mapping replaces in names, so it can't be mistaken
// for a converted path.
std::wstring Windows(const std::string& native) {
    std::wstring windows;
    return Platform::ToWindowsPath(native, windows) ? windows : L"<fail>";
}

// Two configured drives below a fresh folder: C: fixed, D: removable.
class ConfiguredDrives : public ::testing::Test {
protected:
    // The folders come first because the map is built from their paths. An entry is a letter, its
    // root and an optional type after a colon; C: has no type here and is expected to count as
    // fixed.
    void SetUp() override {
        c = folder.Make("c").string();
        d = folder.Make("d").string();
        TestSupport::SetDriveMap("C=" + c + ";D=" + d + ":removable");
    }
    void TearDown() override {
        ::chdir(TestSupport::ProcessTempDir().c_str());  // the folders go with the fixture
        // The map outlives the fixture, and without this a later test could still resolve letters
        // to folders that are gone.
        TestSupport::SetDriveMap("");
    }

    TestSupport::TempFolder folder;
    // Native roots of the two drives, without a trailing slash, so expected paths are made by
    // appending "/name".
    std::string c, d;
};

// A root differs in form on the two sides: the native one has no trailing slash, the Windows one
// must keep its backslash. Below the root a trailing slash is dropped, so d + "/x/" gives D:\x.
TEST_F(ConfiguredDrives, DrivesMapToTheirFoldersAndBack) {
    EXPECT_EQ(Native(L"C:\\"), c);
    EXPECT_EQ(Native(L"C:\\Windows\\notepad.exe"), c + "/Windows/notepad.exe");
    EXPECT_EQ(Native(L"D:\\x"), d + "/x");
    EXPECT_EQ(Windows(c), L"C:\\");
    EXPECT_EQ(Windows(c + "/Windows/notepad.exe"), L"C:\\Windows\\notepad.exe");
    EXPECT_EQ(Windows(d + "/x/"), L"D:\\x");
    EXPECT_EQ(Windows(d), L"D:\\");
    auto drives = Platform::Drives();
    // Stops the test on a wrong count, as the indexing below needs two entries.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, L'C');
    EXPECT_EQ(drives[0].type, static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(drives[1].letter, L'D');
    EXPECT_EQ(drives[1].root, d);
    EXPECT_EQ(drives[1].type, static_cast<UINT>(DRIVE_REMOVABLE));
    // Outside every drive there is no Windows form.
    SetLastError(0);
    std::wstring windows;
    // The path lies beside c and d in their common parent, so neither root is a prefix of it.
    EXPECT_FALSE(Platform::ToWindowsPath(folder.Path().string() + "/elsewhere", windows));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Forms that must end in the same native spelling. In c:/a/./b/../x the dot vanishes and the
// double dot takes b away, leaving a/x; double dots at the root stay at the root. None of these
// files exist, so the conversion must not depend on finding them.
TEST_F(ConfiguredDrives, WindowsFormsAreNormalised) {
    const struct {
        const wchar_t* windows;
        std::string native;
    } cases[] = {
        {L"c:/a/./b/../x", c + "/a/x"},
        {L"C:\\a\\\\b\\", c + "/a/b"},
        {L"C:\\..\\..\\a", c + "/a"},
        {L"\\\\?\\C:\\a\\b", c + "/a/b"},
        {L"\\??\\D:\\pending", d + "/pending"},
        {L"\\\\.\\D:\\dev", d + "/dev"},
        {L"C:", c},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(k.windows));
        EXPECT_EQ(Native(k.windows), k.native);
    }
}

// Network names get their own error in all three spellings, ahead of any drive lookup by letter.
// The device prefix is accepted before a drive, as in \\.\D:\dev, but a device that is no drive
// has no path.
TEST_F(ConfiguredDrives, UnreachablePathsFailWithTheirWin32Codes) {
    const struct {
        const wchar_t* windows;
        DWORD error;
    } cases[] = {
        {L"\\\\server\\share\\x", ERROR_BAD_NETPATH},
        {L"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH},
        {L"//server/share", ERROR_BAD_NETPATH},
        {L"Q:\\x", ERROR_PATH_NOT_FOUND},
        {L"", ERROR_PATH_NOT_FOUND},
        {L"\\\\.\\PhysicalDrive0", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(k.windows));
        EXPECT_EQ(Native(k.windows), "<fail " + std::to_string(k.error) + ">");
    }
}

TEST_F(ConfiguredDrives, RelativePathsFollowTheCurrentFolder) {
    // Must exist before the folder change, which fails for a missing target.
    folder.Make("d/sub");
    ASSERT_TRUE(SetCurrentDirectoryW(L"D:\\sub"));
    WCHAR current[MAX_PATH];
    // On success the count leaves out the terminator: D:\sub is 6 characters.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, current), 6u);
    EXPECT_STREQ(current, L"D:\\sub");
    EXPECT_EQ(GetCurrentDirectoryW(3, current), 7u);  // too small: the size needed, terminator included
    EXPECT_EQ(Native(L"f.txt"), d + "/sub/f.txt");
    EXPECT_EQ(Native(L"..\\g"), d + "/g");
    // A path with a leading backslash but no letter starts at the root of the current drive, here
    // D:, while D:rel continues from D:'s current folder because D: is the current drive.
    EXPECT_EQ(Native(L"\\top"), d + "/top");
    EXPECT_EQ(Native(L"D:rel"), d + "/sub/rel");
    EXPECT_EQ(Native(L"C:rel"), c + "/rel");  // another drive: its root
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
    // A root keeps its backslash, so the length is 3 and not 2.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, current), 3u);
    EXPECT_STREQ(current, L"C:\\");

    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    folder.WriteFile("c/file", "x");
    // The target exists but is no folder, which must be told apart from a missing one.
    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\file"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// A character that Windows forbids in names, or a byte that is not part of valid UTF-8, becomes
// U+F000 plus its value: the colon 0x3A turns into U+F03A, the byte 0xE9 into U+F0E9. A backslash
// is an ordinary character in a native name but a separator in a Windows path, so it is moved as
// well. In the last row a three-byte sequence is cut short, and both of its bytes are kept singly.
TEST(NameMapping, ForbiddenCharactersAndForeignBytesRoundTrip) {
    const struct {
        std::string native;
        std::wstring windows;
    } cases[] = {
        {"plain.txt", L"plain.txt"},
        {"a:b*c?d", L"a\uF03Ab\uF02Ac\uF03Fd"},
        {"q\"<>|\\", L"q\uF022\uF03C\uF03E\uF07C\uF05C"},
        {std::string("tab\tnl\n\x01", 8), L"tab\uF009nl\uF00A\uF001"},
        {"gr\xC3\xBC\xC3\x9F", L"gr\u00FC\u00DF"},
        {"latin1-\xE9-\xFF", L"latin1-\uF0E9-\uF0FF"},  // not UTF-8: kept byte for byte
        {"cut\xE2\x82", L"cut\uF0E2\uF082"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.native);
        EXPECT_EQ(Platform::NativeNameToWindows(k.native), k.windows);
        // The way back must restore the exact bytes, or a file found by listing could not be
        // opened again.
        EXPECT_EQ(Platform::WindowsNameToNative(k.windows), k.native);
    }
}

// Goes the whole way with a real file: the question mark leaves as U+F03F, comes back as itself,
// and the resulting path must open the file.
TEST_F(ConfiguredDrives, NativeNamesWithForbiddenCharactersAreReachable) {
    folder.WriteFile("c/dir/what?.txt", "q");
    std::wstring windows = Windows(c + "/dir/what?.txt");
    EXPECT_EQ(windows, L"C:\\dir\\what\uF03F.txt");
    EXPECT_EQ(TestSupport::ReadFile(Native(windows)), "q");
}

TEST_F(ConfiguredDrives, OpenFallsBackToACaseInsensitiveMatch) {
    folder.WriteFile("c/Program Files/Telvar/Scan.LOG", "log");
    // The name starts with a capital A umlaut in UTF-8 and is looked up below with the small
    // letter, so the match has to fold case beyond ASCII.
    folder.WriteFile("c/\xC3\x84rger/x", "umlaut");
    folder.WriteFile("c/both/a", "lower");
    // Two files that differ in case alone; this needs a case-sensitive file system under the
    // temporary folder.
    folder.WriteFile("c/both/A", "upper");
    EXPECT_EQ(Native(L"C:\\program files\\TELVAR\\scan.log"), c + "/Program Files/Telvar/Scan.LOG");
    EXPECT_EQ(Native(L"C:\\\u00E4RGER\\X"), c + "/\xC3\x84rger/x");
    EXPECT_EQ(Native(L"C:\\both\\A"), c + "/both/A");  // the exact spelling wins
    EXPECT_EQ(Native(L"C:\\both\\a"), c + "/both/a");
    // A create matches the folders and keeps the new name as spelled.
    EXPECT_EQ(Native(L"C:\\PROGRAM FILES\\telvar\\New.txt", PathUse::Create),
              c + "/Program Files/Telvar/New.txt");
    // What exists in no spelling keeps the spelling given from there on.
    EXPECT_EQ(Native(L"C:\\program files\\Missing\\x"), c + "/Program Files/Missing/x");
}

TEST_F(ConfiguredDrives, LongestRootWinsAndTypesComeFromTheMap) {
    // This root lies inside C:'s root, so a path below it matches two drives.
    std::string inner = folder.Make("c/inner").string();
    std::string e = folder.Make("e").string(), f = folder.Make("f").string(), g = folder.Make("g").string();
    // Replaces the fixture's map, so D: is gone for the rest of this test. G:'s root is given with
    // a trailing slash to check that joining doesn't double it.
    TestSupport::SetDriveMap("C=" + c + ";H=" + inner + ":ramdisk;E=" + e + ":cdrom;F=" + f +
                             ":remote;G=" + g + "/");
    EXPECT_EQ(Windows(inner + "/x"), L"H:\\x");
    // The root c/inner is a textual prefix of c/innerx but not a parent folder of it; a match must
    // end at a path separator.
    EXPECT_EQ(Windows(c + "/innerx"), L"C:\\innerx");
    EXPECT_EQ(Native(L"G:\\y"), g + "/y");
    const struct {
        const wchar_t* root;
        UINT type;
    } cases[] = {
        {L"C:\\", DRIVE_FIXED},
        {L"c:", DRIVE_FIXED},
        {L"E:\\", DRIVE_CDROM},
        {L"F:\\", DRIVE_REMOTE},
        {L"H:\\", DRIVE_RAMDISK},
        {L"G:/", DRIVE_FIXED},
        {L"Q:\\", DRIVE_NO_ROOT_DIR},
        {L"C:\\inner\\", DRIVE_NO_ROOT_DIR},
        {L"\\\\srv\\share\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Platform::WideToUtf8(k.root));
        EXPECT_EQ(GetDriveTypeW(k.root), k.type);
    }
    // Changes the folder natively, so the answer for a null root has to come from the process's
    // real working directory.
    ASSERT_EQ(::chdir(e.c_str()), 0);
    EXPECT_EQ(GetDriveTypeW(nullptr), static_cast<UINT>(DRIVE_CDROM));
    // Bit 0 stands for A:, so C: is bit 2 and E: to H: are bits 4 to 7, which makes 244.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7));
}

TEST_F(ConfiguredDrives, DriveListsAndDosDevices) {
    WCHAR buffer[64];
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
    // The list is two strings of 3 characters with a null each, 8 in all, plus a closing null: 9
    // are needed. Success reports 8, without the closing null.
    EXPECT_EQ(GetLogicalDriveStringsW(8, buffer), 9u);  // too small: the size needed
    EXPECT_EQ(GetLogicalDriveStringsW(64, buffer), 8u);
    // The explicit length keeps the embedded nulls in the comparison; without it both strings
    // would end after the first drive.
    EXPECT_EQ(std::wstring(buffer, 9), std::wstring(L"C:\\\0D:\\\0\0", 9));

    // The device name has 23 characters and two nulls follow it. Unlike the drive list above, this
    // count includes both.
    EXPECT_EQ(QueryDosDeviceW(L"C:", buffer, 64), 25u);
    EXPECT_EQ(std::wstring(buffer, 25), std::wstring(L"\\Device\\HarddiskVolume1\0\0", 25));
    // The number follows the drive's place in the list, so D: is volume 2, and the letter's case
    // doesn't matter.
    EXPECT_EQ(QueryDosDeviceW(L"d:", buffer, 64), 25u);
    EXPECT_STREQ(buffer, L"\\Device\\HarddiskVolume2");
    SetLastError(0);
    // One character less than the 25 needed, which must fail rather than cut the name.
    EXPECT_EQ(QueryDosDeviceW(L"C:", buffer, 24), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(QueryDosDeviceW(L"Q:", buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // With a backslash it is a root path and not a device name.
    EXPECT_EQ(QueryDosDeviceW(L"C:\\", buffer, 64), 0u);
    // A null name asks for the list of names: twice 2 characters and a null, plus the closing
    // null, is 7.
    EXPECT_EQ(QueryDosDeviceW(nullptr, buffer, 64), 7u);
    EXPECT_EQ(std::wstring(buffer, 7), std::wstring(L"C:\0D:\0\0", 7));

    // The filter's device paths map back through the same numbering.
    std::wstring device, dos;
    ASSERT_TRUE(Platform::ToDevicePath(d + "/a/b", device));
    EXPECT_EQ(device, L"\\Device\\HarddiskVolume2\\a\\b");
    ASSERT_TRUE(Platform::DevicePathToDosPath(device, dos));
    EXPECT_EQ(dos, L"D:\\a\\b");
    // A device with nothing after it is the drive's root and gains the backslash.
    EXPECT_TRUE(Platform::DevicePathToDosPath(L"\\Device\\HarddiskVolume1", dos));
    EXPECT_EQ(dos, L"C:\\");
    // The name starts with the text of volume 1, so the whole number must be compared and not just
    // a prefix.
    EXPECT_FALSE(Platform::DevicePathToDosPath(L"\\Device\\HarddiskVolume12\\x", dos));
}

TEST_F(ConfiguredDrives, VolumeNamesAreStableAndLeadBackToTheirDrive) {
    WCHAR c1[50], d1[50], again[50];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"C:\\", c1, 50));
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"D:\\", d1, 50));
    std::wstring name(c1);
    // 11 characters of prefix, 36 of GUID and 2 at the end make 49, so a buffer of 50 just holds
    // the terminator. The check also guards the substr at 47.
    ASSERT_EQ(name.size(), 49u);
    EXPECT_EQ(name.substr(0, 11), L"\\\\?\\Volume{");
    EXPECT_EQ(name.substr(47), L"}\\");
    EXPECT_STRNE(c1, d1);
    // Reads the configuration anew; the name must come out the same, since callers may have stored
    // it.
    Platform::ReloadConfiguration();
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"C:\\", again, 50));
    EXPECT_STREQ(again, c1);

    const struct {
        const wchar_t* point;
        DWORD size;
        DWORD error;
    } failures[] = {
        {L"C:", 50, ERROR_INVALID_NAME},
        {L"Q:\\", 50, ERROR_FILE_NOT_FOUND},
        {L"C:\\sub\\", 50, ERROR_NOT_A_REPARSE_POINT},
        {L"C:\\", 49, ERROR_FILENAME_EXCED_RANGE},
    };
    // The mount point needs its final backslash, a folder below the root is no mount point, and a
    // buffer of 49 lacks room for the terminator.
    for (const auto& k : failures) {
        SCOPED_TRACE(Platform::WideToUtf8(k.point));
        SetLastError(0);
        EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(k.point, again, k.size));
        EXPECT_EQ(GetLastError(), k.error);
    }

    WCHAR paths[16];
    DWORD length = 0;
    ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(d1, paths, 16, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::wstring(paths, 5), std::wstring(L"D:\\\0\0", 5));
    // The list takes 5 characters: D:\, its null and the closing null. With room for 4 the call
    // fails and length tells what is needed.
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(d1, paths, 4, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 5u);
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
                                                  paths, 16, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A drive path is not a volume name at all, which is a different error from a well-formed name
    // that no drive has.
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(L"D:\\", paths, 16, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    // Files are reachable through the volume name too.
    EXPECT_EQ(Native(std::wstring(d1) + L"x\\y"), d + "/x/y");
}

TEST_F(ConfiguredDrives, VolumeInformationAnswersForRootsOnly) {
    WCHAR label[MAX_PATH + 1], fsName[MAX_PATH + 1];
    // The two serials start with different values, so their later comparison can't succeed on
    // variables that no call has written.
    DWORD serial = 0, maxComponent = 0, flags = 0, serialAgain = 1;
    ASSERT_TRUE(GetVolumeInformationW(L"C:\\", label, MAX_PATH + 1, &serial, &maxComponent, &flags, fsName,
                                      MAX_PATH + 1));
    EXPECT_STREQ(label, L"");
    EXPECT_GT(wcslen(fsName), 0u);
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(maxComponent, 255u);
    EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES);
    // The serial is the same on every call and for the drive written without its backslash.
    char narrowFs[32];
    ASSERT_TRUE(
        GetVolumeInformationA("C:", nullptr, 0, &serialAgain, nullptr, nullptr, narrowFs, sizeof narrowFs));
    EXPECT_EQ(serialAgain, serial);
    // The narrow call returns its text in UTF-8, so it is widened that way before the comparison.
    EXPECT_EQ(Platform::Utf8ToWide(narrowFs), fsName);
    DWORD serialD = 0;
    // Both drives are folders of one temporary tree, yet their serials must differ, so the serial
    // has to depend on more than the file system underneath.
    ASSERT_TRUE(GetVolumeInformationW(L"D:\\", nullptr, 0, &serialD, nullptr, nullptr, nullptr, 0));
    EXPECT_NE(serialD, serial);

    const struct {
        const wchar_t* root;
        DWORD error;
    } failures[] = {
        {L"C:\\sub\\", ERROR_DIR_NOT_ROOT},
        {L"Q:\\", ERROR_PATH_NOT_FOUND},
        {L"\\\\srv\\share\\", ERROR_BAD_NETPATH},
    };
    for (const auto& k : failures) {
        SCOPED_TRACE(Platform::WideToUtf8(k.root));
        SetLastError(0);
        EXPECT_FALSE(GetVolumeInformationW(k.root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(GetLastError(), k.error);
    }
    SetLastError(0);
    // A size of 1 has room for the terminator alone, and the file system name was shown above not
    // to be empty.
    EXPECT_FALSE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fsName, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    // A drive whose folder is gone is a drive without its medium.
    std::filesystem::remove(d);
    // D: is still in the map, so the error differs from that of the unknown Q:. This comes last
    // because the test can't use D: afterwards.
    EXPECT_FALSE(GetVolumeInformationW(L"D:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(ConfiguredDrives, FreeSpaceComesFromTheFileSystem) {
    folder.WriteFile("c/file.txt", "x");
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(c.c_str(), &vfs), 0);
    // Block counts are in units of f_frsize. The cast makes the product 64 bits wide: 2,000,000
    // blocks of 4096 bytes are already 8,192,000,000 bytes.
    EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_GT(total.QuadPart, 0u);
    // Free space can change between two calls, so only its order is checked. Available may be
    // below free because a file system can hold blocks back for root.
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, nullptr, nullptr));

    const struct {
        const wchar_t* path;
        DWORD error;
    } failures[] = {
        {L"C:\\file.txt", ERROR_DIRECTORY},
        {L"C:\\missing\\", ERROR_FILE_NOT_FOUND},
        {L"C:\\missing\\deeper\\", ERROR_PATH_NOT_FOUND},
        {L"\\\\srv\\share\\", ERROR_BAD_NETPATH},
    };
    // A missing last folder and a missing parent give different errors, and an existing file is
    // refused because the path must be a folder.
    for (const auto& k : failures) {
        SCOPED_TRACE(Platform::WideToUtf8(k.path));
        SetLastError(0);
        EXPECT_FALSE(GetDiskFreeSpaceExW(k.path, &available, &total, &free));
        EXPECT_EQ(GetLastError(), k.error);
    }
}

TEST(AutomaticDrives, RootFileSystemIsDriveC) {
    TestSupport::SetDriveMap("");
    // Here the native root is itself a slash, so joining must not produce a double one.
    EXPECT_EQ(Native(L"C:\\"), "/");
    EXPECT_EQ(Native(L"c:\\usr\\BIN"), "/usr/bin");  // case-insensitive fallback on the real tree
    EXPECT_EQ(Windows("/usr/bin"), L"C:\\usr\\bin");
    EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_TRUE(GetLogicalDrives() & (1u << 2));
    WCHAR device[64];
    EXPECT_GT(QueryDosDeviceW(L"C:", device, 64), 0u);
    EXPECT_STREQ(device, L"\\Device\\HarddiskVolume1");
    DWORD serial = 0;
    EXPECT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
}

// A real ext4 volume on a loop device, mounted in this test process's own mount namespace.
class LoopVolume : public ::testing::Test {
protected:
    // Each step that the machine can't do skips the test. TearDown runs after a skip too, so loop
    // and mounted record how far the setup came.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a loop device and a mount namespace";
        // Marking the tree private keeps the mount below from spreading to the parent namespace.
        // The process stays in the new namespace afterwards.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        image = (folder.Path() / "volume.img").string();
        mountPoint = folder.Make("mnt").string();
        // The label and UUID are fixed so the tests can compare them exactly; -F lets mkfs write
        // to a plain file.
        std::string make = "truncate -s 8M " + image + " && mkfs.ext4 -q -F -L TVLABEL -U " + kUuid + " " +
                           image + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "mkfs.ext4 is not available";
        // The device name goes through a file because system() returns just a status.
        std::string attach =
            "losetup --find --show " + image + " > " + folder.Path().string() + "/loop 2>/dev/null";
        if (std::system(attach.c_str()) != 0)
            GTEST_SKIP() << "no free loop device";
        // Read before the mount, so the device is detached even when mounting fails; the
        // extraction also drops the newline.
        std::ifstream(folder.Path() / "loop") >> loop;
        if (::mount(loop.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
            GTEST_SKIP() << "cannot mount the volume";
        mounted = true;
        // Set after the mount, so the drives are worked out with the volume in place.
        TestSupport::SetDriveMap("");
    }
    void TearDown() override {
        ::chdir(TestSupport::ProcessTempDir().c_str());
        // The unmount precedes the detach of the loop device, and the lazy form works even if
        // something still holds the mount.
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        if (!loop.empty())
            std::system(("losetup -d " + loop).c_str());
    }

    static constexpr const char* kUuid = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    TestSupport::TempFolder folder;
    std::string image, mountPoint, loop;
    bool mounted = false;
};

TEST_F(LoopVolume, GetsTheNextLetterWithItsLabelAndUuid) {
    // The letter depends on what else is mounted, so the test reads it from the mapping instead of
    // expecting a fixed one.
    std::wstring windows = Windows(mountPoint + "/file");
    ASSERT_EQ(windows.substr(1), L":\\file");
    wchar_t letter = windows[0];
    // C: is the root file system, so a further volume starts at D: or later.
    EXPECT_GE(letter, L'D');
    std::wstring root = std::wstring(1, letter) + L":\\";
    EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_FIXED));
    WCHAR label[64], fsName[64], volume[50];
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(root.c_str(), label, 64, &serial, nullptr, nullptr, fsName, 64));
    EXPECT_STREQ(label, L"TVLABEL");
    EXPECT_STREQ(fsName, L"ext4");
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 50));
    EXPECT_EQ(std::wstring(volume), std::wstring(L"\\\\?\\Volume{") + Platform::Utf8ToWide(kUuid) + L"}\\");
    EXPECT_EQ(Native(root + L"x"), mountPoint + "/x");

    // The letter is kept in the key store for the next time the volume is seen.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE data[256];
    DWORD size = sizeof data, type = 0;
    std::wstring value = std::wstring(L"\\DosDevices\\") + letter + L":";
    ASSERT_EQ(RegQueryValueExW(key, value.c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // The data is UTF-16LE without a terminator, which would show up as an extra character: 41
    // characters make 82 bytes.
    EXPECT_EQ(Platform::DecodeUtf16LE(data, size), std::wstring(L"UUID=") + Platform::Utf8ToWide(kUuid));
    RegCloseKey(key);
}

TEST_F(LoopVolume, KeepsTheLetterRecordedForIt) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Clears the recorded letters, so the record written next is the sole claim on one. A value
    // that doesn't exist is no error here, hence the ignored result.
    for (wchar_t letter = L'D'; letter <= L'Z'; ++letter)
        RegDeleteValueW(key, (std::wstring(L"\\DosDevices\\") + letter + L":").c_str());
    std::string identity = Platform::EncodeUtf16LE(std::wstring(L"UUID=") + Platform::Utf8ToWide(kUuid));
    ASSERT_EQ(
        RegSetValueExW(key, L"\\DosDevices\\T:", 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(identity.data()), static_cast<DWORD>(identity.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // The drives were set up before the record was written, so they must be worked out again to
    // take it in.
    Platform::ReloadConfiguration();
    // T: is far beyond the next letter a volume would normally get, so this result shows that the
    // record was followed.
    EXPECT_EQ(Windows(mountPoint), L"T:\\");
    EXPECT_EQ(Native(L"T:\\a"), mountPoint + "/a");
}

}  // namespace
