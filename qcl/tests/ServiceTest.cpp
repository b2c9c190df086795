// The service host on the service manager: a real test service installed, started, controlled, stopped
// and uninstalled by child processes, as an installer and an administrator would.
#include <gmock/gmock.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "qcl/Exception.h"
#include "qcl/Handles.h"
#include "qcl/ServiceBase.h"
#include "qcl/ServiceControl.h"
#include "qcl/StringConv.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Program.h"

// The system's shutdown reaches a service as SIGTERM from the init system; the test sends it itself.
#include "telvar/Shutdown.h"

namespace {

using ::testing::HasSubstr;

// The registry paths and the journal file below spell this name out, the journal in lower case, so
// all of them change together.
const wchar_t* const kName = L"TelvarQclTestSvc";

// Gives the form in which the service manager stores a path: /tmp/a b becomes C:\tmp\a b.
std::wstring WindowsPath(const std::filesystem::path& native) {
    std::wstring text = QCL::ToWide(native.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return L"C:" + text;  // drive C: is the file-system root here
}

using Result = TestSupport::ProgramResult;
using TestSupport::RunProgram;

// The path is a macro that the build has to define.
std::filesystem::path BuiltService() {
    return TEST_SERVICE_PATH;
}

// A verb runs in a child process of its own, so what one verb leaves for the next has to pass
// through the service manager.
Result Verb(const std::wstring& verb, const std::filesystem::path& program = BuiltService()) {
    return RunProgram(program, verb);
}

// Opens fresh handles on each call, so no handle of the test stays open between polls. If the
// query fails, the test is marked failed and the zeroed status is returned; its state 0 equals no
// real service state.
SERVICE_STATUS_PROCESS Query() {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                     sizeof(status), &needed))
        << GetLastError();
    return status;
}

// Polls every 20 ms for up to 30 seconds. The caller has to assert the result, since a timeout is
// reported just as false.
bool WaitForState(DWORD state) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Query().dwCurrentState != state) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts the installed service with start arguments, through the service manager directly.
void StartWithArguments(std::vector<const wchar_t*> args) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_ALL_ACCESS));
    // A failed start leaves this helper alone; the calling test goes on and fails later, when the
    // awaited state does not come.
    ASSERT_TRUE(StartServiceW(service.Get(), static_cast<DWORD>(args.size()), args.data())) << GetLastError();
}

DWORD Control(DWORD control) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_ALL_ACCESS));
    SERVICE_STATUS status{};
    // Returns the error instead of asserting, because some callers expect a refusal. The value is
    // read before the handles close, so closing them can't overwrite it.
    return ControlService(service.Get(), control, &status) ? NO_ERROR : GetLastError();
}

// (state, check point, wait hint, controls accepted, Win32 exit code, service-specific exit code)
using Report = std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD, DWORD>;

// Reads the status reports the service made, oldest first. A missing file gives an empty list,
// which the console test relies on.
std::vector<Report> Journal() {
    std::ifstream in(TestSupport::ProcessTempDir() / "run/scm/telvarqcltestsvc.journal");
    std::vector<Report> reports;
    std::string line;
    while (std::getline(in, line)) {
        unsigned s, c, w, a, e, x, p;
        // A line counts if all seven fields parse. The process id is read to complete the match
        // and then dropped, since it differs from run to run.
        if (std::sscanf(line.c_str(),
                        "state=%u checkpoint=%u waithint=%u controls=%u win32=%u specific=%u pid=%u", &s, &c,
                        &w, &a, &e, &x, &p) == 7)
            reports.emplace_back(s, c, w, a, e, x);
    }
    return reports;
}

std::string MainLog() {
    return TestSupport::ReadFile(TestSupport::ProcessTempDir() /
                                 "root/var/lib/Telvar Fullguard/Logs/wardhost.log");
}

// The service's registry key serves as the proof that it is installed; any failure to open it
// counts as not installed.
bool ServiceKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarQclTestSvc", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring ServiceValue(const wchar_t* value) {
    wchar_t buffer[1024] = {};
    // The size is in bytes, not characters.
    DWORD size = sizeof(buffer);
    // A value that can't be read comes back as a marker text, so a failed comparison prints it.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarQclTestSvc", value,
                     RRF_RT_ANY, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<none>";
    return buffer;
}

TEST(ServiceHost, LifecycleThroughTheVerbsFromAFolderWithSpaces) {
    // Installed from a folder with spaces: the quoted binary path keeps it one program.
    std::filesystem::path folder = TestSupport::ProcessTempDir() / "Program Files" / "Qcl Test";
    std::filesystem::create_directories(folder);
    std::filesystem::path program = folder / "qcl test service";
    std::filesystem::copy_file(BuiltService(), program);

    ASSERT_EQ(Verb(L"/install", program).exitCode, 0u);
    // Without the quotes the path could be cut at its first space, after "Program".
    EXPECT_EQ(ServiceValue(L"ImagePath"), L"\"" + WindowsPath(program) + L"\"");
    EXPECT_EQ(ServiceValue(L"DisplayName"), L"Telvar QCL Test Service");
    EXPECT_EQ(ServiceValue(L"Description"), L"Runs the service host tests");

    Result started = Verb(L"/start", program);
    ASSERT_EQ(started.exitCode, 0u) << started.output;
    // There is no wait between the verb and this query, so /start must return only after the
    // service is running. The same holds for /stop further down.
    SERVICE_STATUS_PROCESS running = Query();
    EXPECT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The two flags are 1 and 4, which gives the 5 in the controls column of the journal below.
    EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_NE(running.dwProcessId, 0u);

    // Interrogate reaches OnOtherControl; pause is not accepted.
    EXPECT_EQ(Control(SERVICE_CONTROL_INTERROGATE), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(Control(SERVICE_CONTROL_PAUSE), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
    // SERVICE_CONTROL_INTERROGATE has the value 4.
    EXPECT_THAT(MainLog(), HasSubstr("OnOtherControl 4"));

    Result again = Verb(L"/start", program);
    // 0x420 is 1056, the error for a service that is already running.
    EXPECT_NE(again.exitCode, 0u);
    EXPECT_THAT(again.output, HasSubstr("StartService failed [GetLastError() = 0x420]"));

    Result stopped = Verb(L"/stop", program);
    ASSERT_EQ(stopped.exitCode, 0u) << stopped.output;
    EXPECT_EQ(Query().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(Query().dwProcessId, 0u);
    EXPECT_EQ(Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    // Three start-pending steps, running, one stop-pending step: check points 1, 2, 3, 0, 4, 0.
    std::vector<Report> expected = {
        {SERVICE_START_PENDING, 1, 3000, 0, 0, 0}, {SERVICE_START_PENDING, 2, 3000, 0, 0, 0},
        {SERVICE_START_PENDING, 3, 3000, 0, 0, 0}, {SERVICE_RUNNING, 0, 0, 5, 0, 0},
        {SERVICE_STOP_PENDING, 4, 5000, 0, 0, 0},  {SERVICE_STOPPED, 0, 0, 5, 0, 0}};
    // Running and stopped report check point 0, yet the counter behind it goes on, so the stop
    // step is 4 and not 1. The pending states accept no controls. The comparison is exact, so an
    // extra report, for instance from the interrogate above, would fail it.
    EXPECT_EQ(Journal(), expected);
    EXPECT_THAT(MainLog(), HasSubstr("Run started"));
    EXPECT_THAT(MainLog(), HasSubstr("Run finished"));

    EXPECT_EQ(Verb(L"/stop", program).exitCode, 0u) << "stopping a stopped service does nothing";
    // The service is stopped by now, so the uninstall can remove its key at once.
    EXPECT_EQ(Verb(L"/uninstall", program).exitCode, 0u);
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_EQ(Verb(L"/uninstall", program).exitCode, 0u) << "uninstalling a missing service succeeds";
}

TEST(ServiceHost, VerbsIgnoreCaseAndOtherArgumentsEnterTheDispatcher) {
    // The verbs are spelled in mixed case here and must act like the lower-case ones above.
    ASSERT_EQ(Verb(L"/INSTALL").exitCode, 0u);
    EXPECT_TRUE(ServiceKeyExists());
    // Started by hand, not by the service manager: the dispatcher refuses, and the entry reports it.
    Result other = Verb(L"/bogus");
    EXPECT_NE(other.exitCode, 0u);
    // 0x427 is 1063, the error Windows gives a process that the service manager did not start.
    EXPECT_THAT(other.output, HasSubstr("StartServiceCtrlDispatcherW failed [GetLastError() = 0x427]"));
    ASSERT_EQ(Verb(L"/UnInstall").exitCode, 0u);
    EXPECT_FALSE(ServiceKeyExists());
}

TEST(ServiceHost, DebugRunStopsOnCtrlC) {
    Result run =
        RunProgram(BuiltService(), L"/debug", [](HANDLE, DWORD pid, const std::filesystem::path& output) {
            // Ctrl+C waits for "Run started" in the output, so it meets a service that is already
            // in Run. After 30 seconds it is sent anyway, and the output checks below then show
            // what was missing.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (TestSupport::ReadFile(output).find("Run started") == std::string::npos &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
        });
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Stopping TelvarQclTestSvc\n"));
    EXPECT_THAT(run.output, HasSubstr("Run finished"));
    // The journal is filled by status reports to the service manager, and a console run has no
    // status handle to report through.
    EXPECT_TRUE(Journal().empty()) << "a console run reports no status";
}

struct EndingCase {
    const char* name;
    const wchar_t* argument;
    // The second code has a meaning just when this one is ERROR_SERVICE_SPECIFIC_ERROR; otherwise
    // it stays 0.
    DWORD win32;
    DWORD specific;
};

class ServiceEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ServiceEnding, ExitCodesOfTheFinalStatus) {
    const auto& c = GetParam();
    ASSERT_EQ(Verb(L"/install").exitCode, 0u);
    StartWithArguments({c.argument});
    // With "fail" the service ends by itself. Polling could miss its short running state, and a
    // stop request could find it no longer active, so both steps are skipped.
    if (std::wstring(c.argument) != L"fail") {
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
        EXPECT_EQ(Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    }
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    SERVICE_STATUS_PROCESS status = Query();
    EXPECT_EQ(status.dwWin32ExitCode, c.win32);
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.specific);
    // The log line repeats the argument, which proves that start arguments reach Run.
    EXPECT_THAT(MainLog(), HasSubstr(QCL::ToNarrow(std::wstring(L"Run started ") + c.argument)));
}

// A code set by the service itself, 42, is passed on as the specific code. An exception out of Run
// is reported as 0xFFFFFFFF in the same field.
INSTANTIATE_TEST_SUITE_P(
    Endings, ServiceEnding,
    ::testing::Values(EndingCase{"Clean", L"clean", 0, 0},
                      EndingCase{"ServiceSpecificCode", L"exitcode", ERROR_SERVICE_SPECIFIC_ERROR, 42},
                      EndingCase{"RunThrows", L"fail", ERROR_SERVICE_SPECIFIC_ERROR, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceHost, SigtermArrivesAsShutdown) {
    ASSERT_EQ(Verb(L"/install").exitCode, 0u);
    ASSERT_EQ(Verb(L"/start").exitCode, 0u);
    // Must be read while the service runs, since a stopped service has process id 0.
    DWORD pid = Query().dwProcessId;
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(Platform::SendSystemShutdown(pid));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_THAT(MainLog(), HasSubstr("OnShutdown"));
    // A shutdown counts as a normal end, with the same exit code as a stop.
    EXPECT_EQ(Query().dwWin32ExitCode, 0u);
}

// With a restart in its recovery setting, a service process that is killed is started again by the
// service manager.
TEST(ServiceHost, AKilledServiceIsStartedAgainByItsRecoverySetting) {
    // The install sets the recovery setting: a restart after a second.
    ASSERT_EQ(Verb(L"/install").exitCode, 0u);
    DWORD delay = 0, size = sizeof delay;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarQclTestSvc",
                           L"RestartDelay", RRF_RT_REG_DWORD, nullptr, &delay, &size),
              ERROR_SUCCESS);
    // The delay is in milliseconds, so this is the one second that the install asks for.
    EXPECT_EQ(delay, 1000u);
    ASSERT_EQ(Verb(L"/start").exitCode, 0u);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    const DWORD first = Query().dwProcessId;
    ASSERT_NE(first, 0u);
    // The process dies without reporting SERVICE_STOPPED, and that is what sets this end apart
    // from a normal stop and brings in the recovery.
    ASSERT_TRUE(TerminateProcess(OpenProcess(PROCESS_TERMINATE, FALSE, first), 9));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    SERVICE_STATUS_PROCESS now = Query();
    // Both conditions are needed: right after the kill the manager may still show the old process
    // as running, so the state alone could end the loop too early.
    while ((now.dwCurrentState != SERVICE_RUNNING || now.dwProcessId == first) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = Query();
    }
    EXPECT_EQ(now.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(now.dwProcessId, first) << "started again";
    EXPECT_EQ(Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    // After a requested stop the service has to come to rest, so that the uninstall meets a
    // stopped service.
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(Verb(L"/uninstall").exitCode, 0u);
}

TEST(ServiceHost, UninstallWhileRunningMarksAndRemovesAtStop) {
    ASSERT_EQ(Verb(L"/install").exitCode, 0u);
    ASSERT_EQ(Verb(L"/start").exitCode, 0u);
    // The verb succeeds although the service is running; the removal is put off until the stop.
    ASSERT_EQ(Verb(L"/uninstall").exitCode, 0u);
    EXPECT_TRUE(ServiceKeyExists()) << "a running service stays until it stops";
    EXPECT_EQ(Verb(L"/uninstall").exitCode, 0u) << "already marked for deletion counts as success";
    {
        // The block closes both handles before /stop runs. Windows keeps a service marked for
        // deletion as long as a handle to it is open, so a handle left open here would hold up the
        // removal checked at the end.
        QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service);
        EXPECT_FALSE(DeleteService(service.Get()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    }
    ASSERT_EQ(Verb(L"/stop").exitCode, 0u);
    // Nothing but the stop happened since the last check, so the pending deletion was carried out
    // with it.
    EXPECT_FALSE(ServiceKeyExists());
}

TEST(ServiceControl, StartOfAMissingServiceNamesTheFailedCall) {
    try {
        QCL::Service::StartService(L"NoSuchTelvarService");
        FAIL() << "no exception";
    } catch (const QCL::Win32Exception& e) {
        // 0x424 is 1060, the error for a service that does not exist. The text names OpenServiceW,
        // the step that failed, and not the start that was asked for.
        EXPECT_STREQ(e.what(), "OpenServiceW failed [GetLastError() = 0x424]");
    }
}

TEST(ServiceControl, PollIntervalIsATenthOfTheWaitHintWithinOneToTenSeconds) {
    // A tenth of 5000 is 500, which is raised to 1000; 20000 gives 2000 unchanged; 300000 gives
    // 30000, which is cut to 10000. The ends of the range, 0 and MAXDWORD, must land on the same
    // limits.
    const std::pair<DWORD, DWORD> cases[] = {
        {0, 1000}, {5000, 1000}, {20000, 2000}, {300000, 10000}, {MAXDWORD, 10000}};
    for (const auto& [hint, interval] : cases)
        EXPECT_EQ(QCL::Service::PollInterval(hint), interval) << hint;
}

// In-process: the control dispatch and the console rule that there is no status handle.
class CRecordingService : public QCL::Service::ServiceBase {
public:
    CRecordingService() : ServiceBase(L"Recording") {}
    void Run(DWORD, LPWSTR*) override {}
    std::string calls;
    // Each operation returns a number of its own, so the result of HandleControl tells which one
    // ran and that its value was passed through.
    DWORD OnStop() override { return Note("stop", 11); }
    DWORD OnPause() override { return Note("pause", 12); }
    DWORD OnContinue() override { return Note("continue", 13); }
    DWORD OnShutdown() override { return Note("shutdown", 14); }
    DWORD OnOtherControl(DWORD control, DWORD eventType, LPVOID) override {
        return Note("other" + std::to_string(control) + "/" + std::to_string(eventType), 15);
    }

private:
    // Ends each entry with a space, which the comparisons of the whole text below include.
    DWORD Note(const std::string& what, DWORD result) {
        calls += what + " ";
        return result;
    }
};

TEST(ServiceBase, ControlsReachTheirOperations) {
    CRecordingService service;
    // Interrogate, the device event and the user-defined control 200 have no operation of their
    // own, so all three fall to OnOtherControl.
    const std::tuple<DWORD, DWORD, DWORD> cases[] = {{SERVICE_CONTROL_STOP, 0, 11},
                                                     {SERVICE_CONTROL_PAUSE, 0, 12},
                                                     {SERVICE_CONTROL_CONTINUE, 0, 13},
                                                     {SERVICE_CONTROL_SHUTDOWN, 0, 14},
                                                     {SERVICE_CONTROL_INTERROGATE, 0, 15},
                                                     {SERVICE_CONTROL_DEVICEEVENT, 0x8000, 15},
                                                     {200, 0, 15}};
    for (const auto& [control, eventType, result] : cases)
        EXPECT_EQ(service.HandleControl(control, eventType, nullptr), result) << control;
    // Control and event type are noted in decimal, so the device event 0x8000 appears as
    // other11/32768.
    EXPECT_EQ(service.calls, "stop pause continue shutdown other4/0 other11/32768 other200/0 ");
    service.Stop();
    // Stop adds a second "stop " at the end, so a direct call takes the same way through OnStop as
    // the control does.
    EXPECT_EQ(service.calls.substr(service.calls.size() - 5), "stop ");
    EXPECT_EQ(service.SetStatus(SERVICE_RUNNING, 0), 0) << "no status handle outside the dispatcher";
    EXPECT_EQ(service.GetStatusHandle(), nullptr);
}

}  // namespace
