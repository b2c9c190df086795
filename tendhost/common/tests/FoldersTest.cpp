// Folders of the auxiliary service, the install date it keeps and the days of use counted from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "qcl/Handles.h"
#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The shell folders exist on a real machine; the test's own root starts empty.
class ShellFoldersExist : public ::testing::Environment {
public:
    void SetUp() override { fs::create_directories(TestSupport::ProcessTempDir() / "root/var/lib"); }
};
// Registered during static initialisation, so the folders exist before the first test runs.
// GoogleTest owns the object and deletes it.
const auto* const kShellFolders = ::testing::AddGlobalTestEnvironment(new ShellFoldersExist);

// A failed assertion returns from this helper alone: the failure is recorded, but the calling test
// runs on.
void WriteInstallDate(const SYSTEMTIME& time) {
    // The order is that of SYSTEMTIME, with the day of the week between month and day. Each field
    // is stored low byte first, so 2015 (0x07DF) becomes DF 07.
    const WORD fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                            time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
    BYTE data[16];
    for (int i = 0; i < 8; ++i) {
        data[2 * i] = static_cast<BYTE>(fields[i] & 0xFF);
        data[2 * i + 1] = static_cast<BYTE>(fields[i] >> 8);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"InstallDate", 0, REG_BINARY, data, sizeof(data)), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The local time of `seconds` as a SYSTEMTIME, as the keeper would have stored it.
SYSTEMTIME LocalTimeOf(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    SYSTEMTIME time{};
    // A tm counts years from 1900 and months from 0. The day of the week and the milliseconds stay
    // 0.
    time.wYear = static_cast<WORD>(parts.tm_year + 1900);
    time.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time.wDay = static_cast<WORD>(parts.tm_mday);
    time.wHour = static_cast<WORD>(parts.tm_hour);
    time.wMinute = static_cast<WORD>(parts.tm_min);
    time.wSecond = static_cast<WORD>(parts.tm_sec);
    return time;
}

// The earliest install time the day count accepts, as a tm: 109 years after 1900 is 2009 and month
// 3 is April. The -1 lets mktime work out daylight saving, so the result follows the machine's
// time zone.
int64_t FloorSeconds() {
    std::tm parts{};
    parts.tm_year = 109;
    parts.tm_mon = 3;
    parts.tm_mday = 1;
    parts.tm_hour = 1;
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

// Needs a start without a stored InstallDate and without qactions.db, else the keeper would not
// take the current time.
TEST(InstallDate, KeeperWritesTheLocalTimeOfTheFirstStartAndKeepsIt) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    { CInstallDateKeeper keeper; }
    auto written = ReadInstallDate();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->wYear, before.wYear);
    EXPECT_EQ(written->wMonth, before.wMonth);
    EXPECT_EQ(GetApplicationWorkDays(), 1) << "the day of installation is day 1";

    // Ten days past the floor falls in April 2009, so a keeper that overwrote the value with the
    // current time would show in the year.
    SYSTEMTIME old = LocalTimeOf(FloorSeconds() + 86400 * 10);
    WriteInstallDate(old);
    { CInstallDateKeeper keeper; }
    EXPECT_EQ(ReadInstallDate()->wYear, 2009) << "an existing date is left alone";
}

TEST(InstallDate, KeeperTakesTheCreationTimeOfTheActionsDatabase) {
    std::string actions = GetCommonDataFilePath("qactions.db");
    HANDLE file = CreateFileW(QCL::ToWide(actions).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The install date is kept in local time while file times are UTC. Noon is therefore built as
    // local time and converted, and the keeper's way back must give 12 again.
    SYSTEMTIME created{};
    created.wYear = 2015;
    created.wMonth = 6;
    created.wDay = 15;
    created.wHour = 12;
    FILETIME local{}, utc{};
    ASSERT_TRUE(SystemTimeToFileTime(&created, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    // Only the creation time is set. The other two times keep the present, so a keeper that read
    // one of them would return the wrong year.
    ASSERT_TRUE(SetFileTime(file, &utc, nullptr, nullptr));
    CloseHandle(file);
    { CInstallDateKeeper keeper; }
    auto written = ReadInstallDate();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->wYear, 2015);
    EXPECT_EQ(written->wMonth, 6);
    EXPECT_EQ(written->wDay, 15);
    EXPECT_EQ(written->wHour, 12);
}

// One row of the day count test. The install time comes from the offset or, with `fromFloor`, from
// the floor; the result of the latter grows with the current date, so -1 tells the test to work it
// out.
struct WorkDaysCase {
    const char* name;
    int64_t installOffset;  // install time relative to now, seconds (ignored when fromFloor)
    bool fromFloor;         // the install date lies before the floor
    int32_t expected;       // -1: counted from the floor
};

class WorkDays : public ::testing::TestWithParam<WorkDaysCase> {};

TEST_P(WorkDays, CountWholeDaysPlusOne) {
    const WorkDaysCase& c = GetParam();
    // One clock reading serves the install time, the call and the expectation, so a second passing
    // in between cannot tip a case over a day boundary.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    SYSTEMTIME install =
        c.fromFloor ? LocalTimeOf(FloorSeconds() - 86400 * 30) : LocalTimeOf(now + c.installOffset);
    WriteInstallDate(install);
    int32_t expected =
        c.expected >= 0 ? c.expected : static_cast<int32_t>((now - FloorSeconds()) / 86400 + 1);
    EXPECT_EQ(GetApplicationWorkDays(now), expected);
}

// Days are rounded down before 1 is added: 86399 / 86400 is 0 and gives 1, 86400 gives 2, 864000
// gives 11. A future date is cut to now and gives 1. The lambda puts the row's name into the
// test's name.
INSTANTIATE_TEST_SUITE_P(Cases, WorkDays,
                         ::testing::Values(WorkDaysCase{"Today", 0, false, 1},
                                           WorkDaysCase{"JustUnderADay", -86399, false, 1},
                                           WorkDaysCase{"ExactlyADay", -86400, false, 2},
                                           WorkDaysCase{"TenDays", -86400 * 10, false, 11},
                                           WorkDaysCase{"InTheFuture", 86400 * 5, false, 1},
                                           WorkDaysCase{"BeforeTheFloor", 0, true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallDate, YearBefore1900CountsFromTheFloorAndNoValueIsDayOne) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Has to run before a date is written below, since it checks the result without one.
    EXPECT_EQ(GetApplicationWorkDays(now), 1);
    SYSTEMTIME ancient{};
    // A year before 1900 would be negative in a tm; the count must still match that of the floor
    // itself.
    ancient.wYear = 1601;
    ancient.wMonth = 1;
    ancient.wDay = 1;
    WriteInstallDate(ancient);
    EXPECT_EQ(GetApplicationWorkDays(now), static_cast<int32_t>((now - FloorSeconds()) / 86400 + 1));
}

TEST(Folders, DataFoldersAreMadeOneLevelDeep) {
    std::string logs = GetLogsFilePath("tendhost.log");
    ASSERT_FALSE(logs.empty());
    // Only the end of the path is compared, since the root above the product folder depends on the
    // machine.
    EXPECT_EQ(logs.substr(logs.size() - std::string("\\Telvar Fullguard\\Logs\\tendhost.log").size()),
              "\\Telvar Fullguard\\Logs\\tendhost.log");
    DWORD attributes = GetFileAttributesW(QCL::ToWide(logs.substr(0, logs.rfind('\\'))).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so for a missing folder the directory test below
    // would pass on its own.
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    std::string bases = GetBasesFilePath("avbd.cur");
    EXPECT_NE(GetFileAttributesW(QCL::ToWide(bases.substr(0, bases.rfind('\\'))).c_str()),
              INVALID_FILE_ATTRIBUTES);
    // The position found must equal the length minus the suffix length, which means that the path
    // ends with the suffix.
    EXPECT_EQ(GetCommonProgramFilePath("stats_cache.db").find("\\Telvar Fullguard\\stats_cache.db"),
              GetCommonProgramFilePath("stats_cache.db").size() -
                  std::string("\\Telvar Fullguard\\stats_cache.db").size());
}

TEST(Folders, ProgramFolderIsTheCoreServicesImageFolderWithoutQuotes) {
    // Must come before the service is created, as it checks the result without a registered image
    // path.
    EXPECT_EQ(GetProgramFilePath("telvar.exe"), "") << "no core service registered";
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // The image path is quoted because it holds spaces. The results below must have lost both the
    // quotes and wardhost.exe but kept the backslash, even for an empty name.
    QCL::ServiceHandle service(CreateServiceW(
        manager.Get(), L"TelvarAVCoreSvc", L"TelvarAV Core", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L"\"C:\\Program Files\\Telvar Fullguard\\wardhost.exe\"",
        nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << GetLastError();
    EXPECT_EQ(GetProgramFilePath("telvar.exe"), "C:\\Program Files\\Telvar Fullguard\\telvar.exe");
    EXPECT_EQ(GetProgramFilePath(""), "C:\\Program Files\\Telvar Fullguard\\");
    // This marks the service for deletion; it goes once its handles are closed, here at the end of
    // the test. The empty result checked at the top depends on no registration being left over.
    DeleteService(service.Get());
}

// The system reports Windows NT 6 or later, so the profile's temporary folder is the newer one.
TEST(Folders, ProfileTempFolderIsTheNewerOneOnThisSystem) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA(&version));
    // The expectation is worked out from the raw version fields, apart from the function under
    // test.
    EXPECT_EQ(IsVistaOrLater(), version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion > 5);
    EXPECT_EQ(IsVistaOrLater(), IsVistaOrLater());
    char profile[2048] = {};
    // FALSE asks for the path without creating the folder.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, profile, CSIDL_PROFILE, FALSE));
    EXPECT_EQ(GetProfileTempFilePath("x.tmp"),
              std::string(profile) +
                  (IsVistaOrLater() ? "\\AppData\\Local\\Temp\\x.tmp" : "\\Local Settings\\Temp\\x.tmp"));
    EXPECT_TRUE(IsVistaOrLater()) << "the platform reports a current Windows";
}

TEST(Folders, ModuleFolderAndFirstLine) {
    // The null module stands for the test program itself, whose folder varies, so only the ending
    // is checked.
    std::string reporter = GetModuleFolderFilePath(nullptr, "reporter.exe");
    EXPECT_EQ(reporter.substr(reporter.size() - std::string("\\reporter.exe").size()), "\\reporter.exe");
    TestSupport::TempFolder folder;
    // The first line ends in CR LF, so the check below also fails if only the LF is removed.
    fs::path file = folder.WriteFile("app.ver", "1.1.3368.0\r\nsecond line\n");
    EXPECT_EQ(ReadFileFirstLine(QCL::ToNarrow(TestSupport::WinPath(file))), "1.1.3368.0");
    EXPECT_EQ(ReadFileFirstLine(QCL::ToNarrow(TestSupport::WinPath(folder.Path() / "missing.txt"))), "");
}

}  // namespace
