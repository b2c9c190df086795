/*
 * Checks how facts about programs are read: descriptions and icons from files, drive paths from
 * device paths, details of running processes, and the text of socket addresses. The inputs are
 * mostly PE images and files written into a temporary folder, plus the test's own process. Some
 * tests change state shared by the whole process, namely the drive map and an environment
 * variable, so they set it before the calls that depend on it.
 */
#include "wardhost/firewall/AppInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "PeImage.h"
#include "TempFolder.h"

using TestSupport::MakeIconGroup;
using TestSupport::MakePeImage;
using TestSupport::MakeVersionResource;
using TestSupport::PeResource;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// GoogleTest builds a new fixture for each test, so files written by one test are not in the
// folder of another.
class AppInfo : public ::testing::Test {
protected:
    // Returns the written file's path in the Windows form that the tested functions take.
    std::wstring Write(const std::string& name, const std::string& bytes) {
        return TestSupport::WinPath(m_temp.WriteFile(name, bytes));
    }
    TestSupport::TempFolder m_temp;
};

// In the image, type 16 holds the version resource, type 14 the icon groups and type 3 the icon
// data that the groups refer to by id.
TEST_F(AppInfo, DescriptionAndIconOfAPeProgram) {
    // Two translations, the first without FileDescription; group 1's best icon is missing, so group 2 serves.
    std::wstring path =
        Write("tool.exe", MakePeImage({
                              {16, u"", 1, 0x409,
                               MakeVersionResource({{u"040704b0", {{u"ProductName", u"Werkzeug"}}},
                                                    {u"040904b0", {{u"FileDescription", u"Network Tool"}}}})},
                              {14, u"", 1, 0x409, MakeIconGroup({{32, 32, 32, 5, 8}})},
                              {14, u"", 2, 0x409, MakeIconGroup({{16, 16, 32, 6, 4}, {32, 32, 32, 7, 8}})},
                              {3, u"", 6, 0x409, "small"},
                              {3, u"", 7, 0x409, "32x32ico"},
                          }));
    std::wstring description;
    // The description is only in the second translation and the product name only in the first, so
    // the search has to go through both for each name. CompanyName is in neither and must fail.
    ASSERT_TRUE(GetFileDescription(description, path));
    EXPECT_EQ(description, L"Network Tool");
    std::wstring product;
    EXPECT_TRUE(GetVersionString(product, path, L"ProductName"));
    EXPECT_EQ(product, L"Werkzeug");
    std::wstring missing;
    EXPECT_FALSE(GetVersionString(missing, path, L"CompanyName"));

    // Group 1 points to icon 5, which the image lacks. Group 2 offers icon 6 at 16x16 and icon 7
    // at 32x32, so a request for 32x32 has to return the bytes of icon 7.
    std::vector<uint8_t> icon;
    ASSERT_TRUE(ExtractIconResource(icon, path, 32, 32));
    EXPECT_EQ(icon, Bytes("32x32ico"));
}

TEST_F(AppInfo, FileNameStandsInForAMissingDescription) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // None of these yields a description: no version resource, an empty FileDescription, a file
    // with only the first letters of a PE image, and an ELF program. The first has icon data but
    // no group that refers to it, so its icon cannot be found either.
    const Case cases[] = {
        {"noversion.exe", MakePeImage({{3, u"", 1, 0x409, "icon"}})},
        {"emptydesc.exe", MakePeImage({{16, u"", 1, 0x409,
                                        MakeVersionResource({{u"040904b0", {{u"FileDescription", u""}}}})}})},
        {"notpe.exe", "MZ but nothing else"},
        // An ELF program, renamed so that it looks like one of the system's.
        {"elfprog", TestSupport::ReadFile(std::filesystem::canonical("/proc/self/exe"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Write(c.name, c.bytes);
        std::wstring description;
        ASSERT_TRUE(GetFileDescription(description, path));
        EXPECT_EQ(description, std::wstring(c.name, c.name + std::strlen(c.name)));
        // Filled beforehand to show that a failed extraction empties the caller's vector.
        std::vector<uint8_t> icon{1, 2, 3};
        EXPECT_FALSE(ExtractIconResource(icon, path, 32, 32));
        EXPECT_TRUE(icon.empty());
    }
    std::wstring description;
    // The test never creates this file, yet its name is still returned. The next path ends in a
    // backslash and so has no file name to fall back on, which makes the call fail.
    EXPECT_TRUE(GetFileDescription(description, L"C:\\Tools\\x.exe"));
    EXPECT_EQ(description, L"x.exe");
    EXPECT_FALSE(GetFileDescription(description, L"C:\\Tools\\"));
}

TEST_F(AppInfo, DevicePathsBecomeDrivePaths) {
    auto c = m_temp.Make("c");
    auto d = m_temp.Make("d");
    TestSupport::SetDriveMap("C=" + c.string() + ":fixed;D=" + d.string() + ":fixed");
    // The volume names are asked for at run time, so the cases do not depend on their numbers. The
    // buffer is used for both drives and is therefore copied after each query.
    wchar_t device[MAX_PATH];
    ASSERT_NE(QueryDosDeviceW(L"D:", device, MAX_PATH), 0u);
    std::wstring volumeD = device;
    ASSERT_NE(QueryDosDeviceW(L"C:", device, MAX_PATH), 0u);
    std::wstring volumeC = device;

    struct Case {
        std::wstring device;
        bool ok;
        std::wstring drive;
    };
    // Network devices turn into \\server paths, whatever the case of the prefix, and volumes into
    // lower-case drive letters. A volume name without a path gives just the drive. Adding "0" to a
    // volume name makes a different volume, so a match must end at a backslash or at the end of
    // the text.
    const Case cases[] = {
        {L"\\Device\\Mup\\server\\share\\a.exe", true, L"\\\\server\\share\\a.exe"},
        {L"\\DEVICE\\MUP\\server\\share\\a.exe", true, L"\\\\server\\share\\a.exe"},
        {L"\\Device\\LanmanRedirector\\srv\\s\\b.exe", true, L"\\\\srv\\s\\b.exe"},
        {volumeC + L"\\Program Files\\a.exe", true, L"c:\\Program Files\\a.exe"},
        {volumeD + L"\\x.exe", true, L"d:\\x.exe"},
        {volumeD, true, L"d:"},
        {volumeC + L"0\\x.exe", false, L""},  // HarddiskVolume10 is not HarddiskVolume1
        {L"\\Device\\CdRom7\\x.exe", false, L""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.device));
        // The old text shows that a failed conversion clears the output.
        std::wstring out = L"stale";
        EXPECT_EQ(DevicePathToDrivePath(out, test.device), test.ok);
        EXPECT_EQ(out, test.drive);
    }
    // The map outlives this fixture, so it is emptied for the tests that follow.
    TestSupport::SetDriveMap("");
}

TEST_F(AppInfo, ProcessesAndNames) {
    std::wstring image;
    ASSERT_TRUE(GetProcessImagePath(image, GetCurrentProcessId()));
    // canonical() resolves the /proc link to the real file, which is what the image path has to
    // name.
    EXPECT_EQ(image, TestSupport::WinPath(std::filesystem::canonical("/proc/self/exe")));
    EXPECT_TRUE(CanOpenProcess(GetCurrentProcessId()));
    uint64_t started = 0;
    EXPECT_TRUE(GetProcessStartTime(started, GetCurrentProcessId()));
    // 0 stands for an unknown start time in ProcessInfo, so a successful call must give something
    // else.
    EXPECT_NE(started, 0u);
    // No process has this id (beyond the kernel's pid limit).
    EXPECT_FALSE(GetProcessImagePath(image, 0x7FFFFFF0));
    EXPECT_FALSE(CanOpenProcess(0x7FFFFFF0));

    // Only the last part of the path counts, in any case and after either kind of slash. A longer
    // name ending in .bak, or a folder with the right name, does not match.
    const std::pair<const wchar_t*, bool> names[] = {
        {L"C:\\Program Files\\Telvar\\tlvaux.exe", true},
        {L"/opt/telvar/VIRADAD.EXE", true},
        {L"viradad.exe", true},
        {L"C:\\x\\tlvaux.exe.bak", false},
        {L"C:\\tlvaux.exe\\other.exe", false},
    };
    for (const auto& [path, own] : names)
        EXPECT_EQ(IsOwnProcess(path), own) << testing::PrintToString(std::wstring(path));

    SetEnvironmentVariableW(L"FW_TEST_DIR", L"C:\\Apps");
    std::wstring path = L"%FW_TEST_DIR%\\a.exe";
    // The string is expanded in place, so `path` is both input and result.
    EXPECT_TRUE(ExpandEnvironment(path));
    EXPECT_EQ(path, L"C:\\Apps\\a.exe");

    // For the service's own user: the same expansion; a missing file keeps it, an existing one gets its
    // long form. (Other users' folders are covered by the platform's own tests.)
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    path = L"%FW_TEST_DIR%\\missing.exe";
    EXPECT_TRUE(ExpandEnvironmentForUser(path, token));
    EXPECT_EQ(path, L"C:\\Apps\\missing.exe");
    std::wstring folder = TestSupport::WinPath(m_temp.Path());
    m_temp.WriteFile("Present.exe", "x");
    // Points the variable at the temporary folder, where Present.exe now exists, so that the next
    // expansion finds a real file.
    SetEnvironmentVariableW(L"FW_TEST_DIR", folder.c_str());
    path = L"%FW_TEST_DIR%\\present.exe";  // a case-insensitive match of the file's name
    EXPECT_TRUE(ExpandEnvironmentForUser(path, token));
    wchar_t longForm[MAX_PATH];
    std::wstring expected = folder + L"\\present.exe";
    // The expected path comes from the same Windows call on the path as typed, so the test does
    // not itself fix how the file name's case is returned.
    ASSERT_NE(GetLongPathNameW(expected.c_str(), longForm, MAX_PATH), 0u);
    EXPECT_EQ(path, longForm);
    CloseHandle(token);
}

TEST_F(AppInfo, SocketAddressTexts) {
    SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    // Ports and IPv4 addresses are stored in network order; 0x0A000001 is 10.0.0.1. A missing
    // conversion in the formatter would show up as other numbers.
    in.sin_port = htons(443);
    in.sin_addr.S_un.S_addr = htonl(0x0A000001);
    std::wstring text;
    EXPECT_EQ(FormatSocketAddress(text, reinterpret_cast<SOCKADDR*>(&in), false), L"10.0.0.1");
    EXPECT_EQ(FormatSocketAddress(text, reinterpret_cast<SOCKADDR*>(&in), true), L"10.0.0.1:443");
    SOCKADDR_IN6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(80);
    in6.sin6_addr.u.Byte[0] = 0xfe;
    in6.sin6_addr.u.Byte[1] = 0x80;
    in6.sin6_addr.u.Byte[15] = 1;
    EXPECT_EQ(FormatSocketAddress(text, reinterpret_cast<SOCKADDR*>(&in6), false), L"fe80::1");
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(FormatSocketAddress(text, reinterpret_cast<SOCKADDR*>(&in6), true), L"[fe80::1]:80");
    // An unknown family must give empty text, although `text` still holds the IPv6 result when the
    // call is made.
    in.sin_family = 99;
    EXPECT_EQ(FormatSocketAddress(text, reinterpret_cast<SOCKADDR*>(&in), false), L"");
}

}  // namespace
