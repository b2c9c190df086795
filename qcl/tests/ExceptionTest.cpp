/*
 * Checks the message text and the stored code of the QCL exception types, then the path helpers
 * built on them. Win32 codes go through one parameterized test, while HRESULT, service and path
 * cases stand alone. The path tests go through NativePath, so they compare the backslash form.
 */
#include <gmock/gmock.h>

#include "qcl/Exception.h"
#include "qcl/Paths.h"

namespace {

struct Win32Case {
    const char* text;
    DWORD code;
    const char* message;
};

class Win32ExceptionText : public ::testing::TestWithParam<Win32Case> {};

// The code is shown in lower-case hex without padding: 1056 is 4 * 256 + 2 * 16, so the text ends
// in 0x420.
TEST_P(Win32ExceptionText, NamesCallAndLowerCaseHexCode) {
    const auto& c = GetParam();
    QCL::Win32Exception e(c.text, c.code);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.GetErrorCode(), c.code);
    // Caught as the base and copied, message and code stay.
    try {
        throw e;
    } catch (const QCL::Exception& caught) {
        // A reference cast throws std::bad_cast if the thrown object had lost its derived type,
        // which fails the test.
        QCL::Win32Exception copy = dynamic_cast<const QCL::Win32Exception&>(caught);
        EXPECT_STREQ(copy.what(), c.message);
        EXPECT_EQ(copy.GetErrorCode(), c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32ExceptionText,
    ::testing::Values(Win32Case{"OpenSCManager failed", 5, "OpenSCManager failed [GetLastError() = 0x5]"},
                      Win32Case{"StartService failed", 1056, "StartService failed [GetLastError() = 0x420]"},
                      Win32Case{"OpenSCManager failed", 0x424,
                                "OpenSCManager failed [GetLastError() = 0x424]"},
                      Win32Case{"DeleteService failed", 0, "DeleteService failed [GetLastError() = 0x0]"},
                      Win32Case{"X failed", 0xDEADBEEF, "X failed [GetLastError() = 0xdeadbeef]"}));

TEST(HRESULTExceptionText, ShowsTheWholeValueInHex) {
    QCL::HRESULTException e("SHGetFolderPathW failed", E_ACCESSDENIED);
    EXPECT_STREQ(e.what(), "SHGetFolderPathW failed [HRESULT = 0x80070005]");
    EXPECT_EQ(e.GetResult(), E_ACCESSDENIED);
}

TEST(ServiceExceptionText, IsTheGivenText) {
    QCL::Service::ServiceException e("SvcStart timed out");
    EXPECT_STREQ(e.what(), "SvcStart timed out");
    // Handlers for std::runtime_error must go on catching service failures.
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&e), nullptr);
}

TEST(FolderPath, FailingFolderThrowsHRESULTException) {
    try {
        QCL::GetFolderPath(0x7FFF, nullptr, SHGFP_TYPE_CURRENT);
        FAIL() << "no exception";
    } catch (const QCL::HRESULTException& e) {
        // A failure HRESULT has its top bit set, so the prefix proves a failure and leaves the
        // exact code open.
        EXPECT_THAT(e.what(), ::testing::StartsWith("SHGetFolderPathW failed [HRESULT = 0x8"));
    }
}

TEST(FolderPath, CommonDataFolderIsTheProductFolder) {
    std::wstring native = QCL::NativePath(QCL::GetCommonDataFolder());
    EXPECT_THAT(native, ::testing::EndsWith(L"\\var\\lib\\Telvar Fullguard"));
    EXPECT_EQ(native.find(L'/'), std::wstring::npos);
}

TEST(ModulePath, IsThisTestProgram) {
    std::wstring native = QCL::NativePath(QCL::GetModulePath());
    EXPECT_THAT(native, ::testing::EndsWith(L"\\qcl_ExceptionTest"));
    // Characters 1 and 2 follow the drive letter, which itself may vary.
    EXPECT_EQ(native.substr(1, 2), L":\\");
}

}  // namespace
