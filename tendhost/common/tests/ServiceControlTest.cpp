// Starting, stopping and configuring a service by name through the service manager, with a real test
// service as the core service would be.
#include <gmock/gmock.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "qcl/Handles.h"
#include "qcl/StringConv.h"
#include "tendhost/common/ServiceControl.h"
#include "testsupport/TempFolder.h"

namespace {

using ::testing::HasSubstr;

// The test service's own name: its dispatcher serves only that one.
const wchar_t* const kName = L"TelvarQclTestSvc";
const char* const kNarrowName = "TelvarQclTestSvc";

QCL::ServiceHandle Manager() {
    return QCL::ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

// ASSERT_TRUE returns from this helper only, so the calling test goes on after a failed creation.
// Nothing here deletes the service again.
void Create(const wchar_t* name, const std::wstring& image, const wchar_t* dependencies = nullptr) {
    QCL::ServiceHandle manager = Manager();
    // Display names are unique like service names: each service shows its own name.
    QCL::ServiceHandle service(CreateServiceW(
        manager.Get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr));
    ASSERT_TRUE(service) << GetLastError();
}

// Gives 0 when the service cannot be opened or queried; no real service state has that value,
// SERVICE_STOPPED being 1.
DWORD State(const wchar_t* name = kName) {
    QCL::ServiceHandle manager = Manager();
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.Get(), &status))
        return 0;
    return status.dwCurrentState;
}

// Tests the condition before the first sleep, so one that already holds costs no time. False comes
// after about 30 seconds of polling every 20 ms.
bool WaitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The quotes keep a path with spaces together as one program name in the service's command line.
std::wstring TestService() {
    return L"\"" + TestSupport::WinPath(TEST_SERVICE_PATH) + L"\"";
}

// Stops the test service when a test leaves early.
struct CStopAtEnd {
    // State 0 also ends the wait, so a service that was never created or is already gone does not
    // hold the test for 30 seconds.
    ~CStopAtEnd() {
        StopServiceByName(kNarrowName);
        WaitFor([] { return State() == SERVICE_STOPPED || State() == 0; });
    }
};

// The captured output tells the two successful starts apart: both return true, but only the first
// goes through the pending state.
TEST(ServiceControl, StartWaitsForRunningAndASecondStartReturnsAtOnce) {
    Create(kName, TestService());
    CStopAtEnd stop;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(StartServiceByName(kNarrowName));
    std::string first = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(first, HasSubstr("Service start pending...\nService started successfully.\n"));
    // Read without a wait: the start has to return only once the service is running.
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(StartServiceByName(kNarrowName));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Cannot start the service because it is already running\n");

    StopServiceByName(kNarrowName);
    // The stop by name may return before the service has ended, so the state is polled here,
    // unlike after the start.
    EXPECT_TRUE(WaitFor([] { return State() == SERVICE_STOPPED; })) << "the stop request was sent";
    // Stopping a stopped service sends nothing and changes nothing.
    StopServiceByName(kNarrowName);
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
}

// With a budget of 0 the call still sends the stop request. The result depends on how quickly the
// service ends, so the test accepts both endings and then checks that the service did stop.
TEST(ServiceControl, StopWithAShortBudgetSendsTheStopAndTimesOutAfterOnePoll) {
    Create(kName, TestService());
    CStopAtEnd stop;
    ASSERT_TRUE(StartServiceByName(kNarrowName));
    QCL::ServiceHandle manager = Manager();
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_ALL_ACCESS));
    auto begin = std::chrono::steady_clock::now();
    DWORD code = StopServiceAndDependents(manager.Get(), service.Get(), true, 0);
    auto took = std::chrono::steady_clock::now() - begin;
    // The test service stops within about one poll, so either ending is its own; a time-out comes only
    // after a whole poll interval, 1 s at least.
    EXPECT_TRUE(code == 0 || code == ERROR_TIMEOUT) << code;
    // The bound is 990 ms rather than 1000, which leaves a little room for timer rounding.
    if (code == ERROR_TIMEOUT) {
        EXPECT_GE(took, std::chrono::milliseconds(990));
    }
    EXPECT_TRUE(WaitFor([] { return State() == SERVICE_STOPPED; }));
}

// One failing start: the service name, whether the service is registered first, and the text
// expected in the output.
struct StartFailure {
    const char* name;
    bool create;
    const char* output;
};

class ServiceStartFailure : public ::testing::TestWithParam<StartFailure> {};

// The unknown service must print its whole line with error 1060, the code for a service that does
// not exist. For the missing image only the text up to the bracket is fixed, so its error code is
// left open.
TEST_P(ServiceStartFailure, IsReportedInTheResultAndOnTheOutput) {
    if (GetParam().create)
        Create(L"TelvarMissingImageSvc", L"\"C:\\no\\such\\program.exe\"");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(StartServiceByName(GetParam().name));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr(GetParam().output));
}

// The case names come from the create flag alone. GoogleTest needs unique names, so another case
// with the same flag value needs a different naming rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStartFailure,
    ::testing::Values(StartFailure{"TelvarNoSuchSvc", false, "OpenService failed (1060)\n"},
                      StartFailure{"TelvarMissingImageSvc", true, "StartService failed ("}),
    [](const auto& info) { return std::string(info.param.create ? "Unstartable" : "Unknown"); });

TEST(ServiceControl, StartTypeChangeKeepsEveryOtherField) {
    // The dependency list must end in two nulls: the written \0 is the first and the literal's own
    // terminator the second.
    Create(L"TelvarConfigSvc", L"\"C:\\Program Files\\Telvar\\svc.exe\" -x", L"TelvarOtherSvc\0");
    EXPECT_TRUE(SetServiceStartType("TelvarConfigSvc", SERVICE_AUTO_START));
    QCL::ServiceHandle manager = Manager();
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), L"TelvarConfigSvc", SERVICE_QUERY_CONFIG));
    // The query puts the strings behind the structure in this same buffer, and the structure's
    // pointers lead into it, so the buffer must outlive every use of config.
    BYTE buffer[8192];
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.Get(), reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer),
                                    sizeof(buffer), &needed));
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"C:\\Program Files\\Telvar\\svc.exe\" -x");
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"TelvarConfigSvc");
    // Building a wstring stops at the first null, so this compares the first name in the
    // dependency list.
    EXPECT_EQ(std::wstring(config->lpDependencies), L"TelvarOtherSvc");
    EXPECT_FALSE(SetServiceStartType("TelvarNoSuchSvc", SERVICE_AUTO_START));
}

// The quoted path comes back without its quotes, the unquoted one keeps its argument, and an
// unknown service gives an empty string.
TEST(ServiceControl, BinaryPathLosesItsQuotesOnly) {
    Create(L"TelvarQuotedSvc", L"\"C:\\Program Files\\Telvar\\wardhost.exe\"");
    Create(L"TelvarPlainSvc", L"C:\\Telvar\\wardhost.exe /service");
    EXPECT_EQ(GetServiceBinaryPath("TelvarQuotedSvc"), "C:\\Program Files\\Telvar\\wardhost.exe");
    EXPECT_EQ(GetServiceBinaryPath("TelvarPlainSvc"), "C:\\Telvar\\wardhost.exe /service");
    EXPECT_EQ(GetServiceBinaryPath("TelvarNoSuchSvc"), "");
}

// The second argument is the upper bound and 1000 ms the lower one. A hint of 90000 makes 9000,
// which is cut to 5000 under the first bound but stays 9000 under 10000; a hint of 0 is raised to
// 1000.
TEST(ServiceControl, PollIntervalIsATenthOfTheHintWithinItsBounds) {
    EXPECT_EQ(ServicePollInterval(0, 5000), 1000u);
    EXPECT_EQ(ServicePollInterval(30000, 5000), 3000u);
    EXPECT_EQ(ServicePollInterval(90000, 5000), 5000u);
    EXPECT_EQ(ServicePollInterval(90000, 10000), 9000u);
    EXPECT_EQ(ServicePollInterval(500000, 10000), 10000u);
}

}  // namespace
