// The auxiliary service program as real processes: installed, started, stopped and removed through the
// service manager by child processes, served over the Aux pipe, starting and stopping the core service,
// and running a delayed command as the session's user.
#include <gmock/gmock.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AuxServiceRpc.h"
#include "qcl/Handles.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"
#include "tendhost/common/PcId.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/Program.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

#include <thrift/transport/TTransportException.h>

#include "telvar/Shutdown.h"

namespace fs = std::filesystem;

namespace {

using ::testing::HasSubstr;

// Both names are spelled out here rather than taken from the service's headers, so a changed
// service name makes these tests fail.
const wchar_t* const kAux = L"TelvarTendhostSvc";
const wchar_t* const kCore = L"TelvarAVCoreSvc";

fs::path ProductFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard";
}

using Result = TestSupport::ProgramResult;

// Narrows the runner's callback to the process id, the only part these tests use. Without a
// callback the plain form is called, since invoking an empty std::function would throw.
Result RunProgram(const fs::path& program, const std::wstring& arguments,
                  const std::function<void(DWORD pid)>& whileRunning = nullptr) {
    if (!whileRunning)
        return TestSupport::RunProgram(program, arguments);
    return TestSupport::RunProgram(program, arguments,
                                   [&](HANDLE, DWORD pid, const fs::path&) { whileRunning(pid); });
}

Result Tendhost(const std::wstring& arguments, const std::function<void(DWORD pid)>& whileRunning = nullptr) {
    return RunProgram(TENDHOST_PATH, arguments, whileRunning);
}

// The structure starts zeroed and a failed query is not reported, so an unknown service reads as
// state 0 with process id 0. No real state is 0, so WaitForState keeps polling in that case until
// its limit.
SERVICE_STATUS_PROCESS Query(const wchar_t* name) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                         sizeof(status), &needed);
    return status;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool WaitForState(const wchar_t* name, DWORD state) {
    return WaitFor([&] { return Query(name).dwCurrentState == state; });
}

// (state, check point, wait hint, controls accepted, Win32 exit code, service-specific exit code)
using Report = std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD, DWORD>;

// Reads back the status reports that the service manager recorded for the auxiliary service. A
// line counts only if all seven numbers are found; the process id is read but left out because it
// differs from run to run. A missing file gives an empty list, which the console test relies on.
std::vector<Report> Journal() {
    std::ifstream in(TestSupport::ProcessTempDir() / "run/scm/telvartendhostsvc.journal");
    std::vector<Report> reports;
    std::string line;
    while (std::getline(in, line)) {
        unsigned s, c, w, a, e, x, p;
        if (std::sscanf(line.c_str(),
                        "state=%u checkpoint=%u waithint=%u controls=%u win32=%u specific=%u pid=%u", &s, &c,
                        &w, &a, &e, &x, &p) == 7)
            reports.emplace_back(s, c, w, a, e, x);
    }
    return reports;
}

std::wstring ServiceValue(const wchar_t* service, const wchar_t* value) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + service;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_ANY, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return L"<none>";
    return buffer;
}

// A client on the Aux pipe; the server listens a moment after the service reported RUNNING.
std::unique_ptr<QarvinAV::AuxServiceRpcClient> AuxClient() {
    // Only transport errors are retried. There are 300 pauses of 100 ms, so about 30 seconds pass
    // before the last error is thrown on to the caller.
    for (int attempt = 0;; ++attempt) {
        try {
            auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::AuxPipeName);
            return std::make_unique<QarvinAV::AuxServiceRpcClient>(QarvinAV::rpc::MakeClientProtocol(pipe));
        } catch (const apache::thrift::transport::TTransportException&) {
            if (attempt == 300)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// Stops both services when a test leaves early, so that none outlives its test.
struct CStopAtEnd {
    // The results are ignored, because after a complete test the services are already stopped or
    // removed and these calls have nothing to do.
    ~CStopAtEnd() {
        RunProgram(WARDHOST_PATH, L"/stop");
        Tendhost(L"/stop");
    }
};

class TendhostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The core service's engine and its test signatures, as an installation has them.
        EngineFolders::InstallBases(ProductFolder() / "Bases");
    }
};

// Walks through the whole life of the service and then compares the recorded status reports, so a
// change to the order or the values in the service's run shows up here.
TEST_F(TendhostProgram, InstallStartStopUninstallReportTheStatusSequenceAndServeTheAuxPipe) {
    CStopAtEnd stopAtEnd;
    Result installed = Tendhost(L"/install");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
    EXPECT_EQ(ServiceValue(kAux, L"DisplayName"), L"TelvarAV Auxilary Service");
    EXPECT_EQ(ServiceValue(kAux, L"Description"), L"TelvarAV Auxilary Service");
    EXPECT_EQ(ServiceValue(kAux, L"ImagePath"), L"\"" + TestSupport::WinPath(TENDHOST_PATH) + L"\"");
    EXPECT_THAT(Tendhost(L"/install").output, HasSubstr("CreateServiceW failed"))
        << "an existing service stays";

    Result started = Tendhost(L"/start");
    ASSERT_EQ(started.exitCode, 0u) << started.output;
    ASSERT_TRUE(WaitForState(kAux, SERVICE_RUNNING));
    EXPECT_EQ(Query(kAux).dwControlsAccepted, 5u);
    // An exception is recorded as a failure instead of leaving the test, so the stop and uninstall
    // steps below still run.
    try {
        auto aux = AuxClient();
        // The call returns a signed number; the cast compares the same 32 bits as the unsigned
        // identifier computed in this process.
        EXPECT_EQ(static_cast<uint32_t>(aux->GetPCID()), CPcId::Instance().Value());
        // The day of installation already counts as day 1, not 0.
        EXPECT_EQ(aux->GetApplicationWorkDays(), 1);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The running service must have stored the date by now. The buffer is exactly 16 bytes, so a
    // longer value would make the read fail, and the size check below rules out a shorter one.
    BYTE date[16] = {};
    DWORD size = sizeof(date);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"InstallDate",
                           RRF_RT_REG_BINARY, nullptr, date, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 16u);

    Result stopped = Tendhost(L"/stop");
    ASSERT_EQ(stopped.exitCode, 0u) << stopped.output;
    // Read without a wait: the stop verb has to return only when the service has stopped.
    EXPECT_EQ(Query(kAux).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Each row is state, check point, wait hint, accepted controls and two exit codes. The check
    // point counts the pending reports, 1 and then 2, and is 0 in the settled states. While a
    // change is pending no controls are accepted; otherwise the value is 5, stop and shutdown.
    std::vector<Report> expected = {{SERVICE_START_PENDING, 1, 3000, 0, 0, 0},
                                    {SERVICE_RUNNING, 0, 0, 5, 0, 0},
                                    {SERVICE_STOP_PENDING, 2, 5000, 0, 0, 0},
                                    {SERVICE_STOPPED, 0, 0, 5, 0, 0}};
    // The comparison needs the complete list, so it waits until the final stopped report has
    // reached the file.
    EXPECT_TRUE(
        WaitFor([] { return !Journal().empty() && std::get<0>(Journal().back()) == SERVICE_STOPPED; }));
    EXPECT_EQ(Journal(), expected);

    Result removed = Tendhost(L"/uninstall");
    ASSERT_EQ(removed.exitCode, 0u) << removed.output;
    // The registry value is gone, so the service entry itself was removed and not just stopped.
    EXPECT_EQ(ServiceValue(kAux, L"ImagePath"), L"<none>");
}

// Both services are installed but only the auxiliary one is started by hand; the core service must
// come up through the pipe call.
TEST_F(TendhostProgram, StartsAndStopsTheCoreServiceWhenAsked) {
    CStopAtEnd stopAtEnd;
    ASSERT_EQ(RunProgram(WARDHOST_PATH, L"/install").exitCode, 0u);
    ASSERT_EQ(Tendhost(L"/install").exitCode, 0u);
    ASSERT_EQ(Tendhost(L"/start").exitCode, 0u);
    try {
        auto aux = AuxClient();
        EXPECT_TRUE(aux->StartAvKernelService());
        // No wait here: the call must not return true before the core service is running.
        EXPECT_EQ(Query(kCore).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        // The core service already runs at this point, and that must count as success rather than
        // as a failed start.
        EXPECT_TRUE(aux->StartAvFirewallService()) << "running already";
        aux->StopAvKernelService();
        // The stop call may return before the core service has ended, so this state is polled. The
        // auxiliary service must stay up meanwhile.
        EXPECT_TRUE(WaitForState(kCore, SERVICE_STOPPED));
        EXPECT_EQ(Query(kAux).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

// Takes the delayed command through the complete program: from the pipe call into the service's
// queue and on to a process in the user's session, which reports its own ids and environment in a
// file.
TEST_F(TendhostProgram, DelayedCommandRunsAsTheSessionUserWithItsEnvironment) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "running a process as another user needs root";
    if (fs::exists("/run/systemd/sessions") && !fs::is_empty("/run/systemd/sessions"))
        GTEST_SKIP() << "a login manager's sessions decide the user on this machine";
    CStopAtEnd stopAtEnd;
    TestSupport::TempFolder folder;
    fs::path ui = folder.Make("ui");
    fs::create_directories(ui);
    fs::copy_file(SESSION_PROBE_PATH, ui / "telvar");
    fs::path out = folder.Make("out");
    fs::create_directories(out);
    // The probe writes its result as the session user, so the output folder must be open to that
    // user, and so must the path leading to it.
    fs::permissions(out, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(out, fs::path("/"));
    const char* runDir = getenv("TELVAR_RUN_DIR");
    TestSupport::CUserProcess user(ui / "telvar", {"wait"}, 54326, 54326, {54326},
                                   {"HOME=/home/session", "PROBE_MARK=tendhost",
                                    std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")});
    ASSERT_NE(user.Pid(), 0);

    ASSERT_EQ(Tendhost(L"/install").exitCode, 0u);
    ASSERT_EQ(Tendhost(L"/start").exitCode, 0u);
    fs::path result = out / "delayed.txt";
    try {
        auto aux = AuxClient();
        // The probe is a native program: its argument is a native path.
        aux->ExecuteDelayed("\"" + QCL::ToNarrow(TestSupport::WinPath(SESSION_PROBE_PATH)) + "\" write \"" +
                                result.string() + "\"",
                            0);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The awaited mark is the variable set last before the run directory, so the ids and HOME
    // checked below should already be in the file. On failure the service's log is printed, which
    // can tell why the command did not start.
    ASSERT_TRUE(WaitFor([&] {
        return TestSupport::ReadFile(result).find("env:PROBE_MARK=tendhost") != std::string::npos;
    })) << TestSupport::ReadFile(ProductFolder() / "Logs/tendhost.log");
    std::string text = TestSupport::ReadFile(result);
    // The group list is compared too: the command must hold only the session user's group and none
    // of the service's own.
    EXPECT_NE(text.find("uid=54326\ngid=54326\ngroups=54326\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env:HOME=/home/session\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("env:TELVAR_SERVICE="), std::string::npos) << text;
}

TEST_F(TendhostProgram, ConsoleRunStopsOnCtrlC) {
    // The callback runs while the console program is up. An answered call proves that it is
    // serving, so the Ctrl-C that follows ends a running service rather than one still starting.
    Result run = Tendhost(L"/debug", [](DWORD pid) {
        try {
            AuxClient()->GetPCID();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
    });
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Stopping TelvarTendhostSvc\n"));
    EXPECT_TRUE(Journal().empty()) << "a console run reports no status";
}

// An empty command line and an unknown verb both fall through to the dispatcher. It reports error
// 0x427, 1063 in decimal, because the service manager did not start the process. The exception
// leads to a return value of -1, of which an exit status keeps the low eight bits: 255.
TEST_F(TendhostProgram, WithoutAVerbOutsideTheServiceManagerTheDispatcherFails) {
    for (const wchar_t* arguments : {L"", L"/unknown"}) {
        Result run = Tendhost(arguments);
        EXPECT_EQ(run.exitCode, 255u) << "-1 as an exit status";
        EXPECT_EQ(run.output,
                  "tendhost cannot start: StartServiceCtrlDispatcherW failed [GetLastError() = 0x427]\n");
    }
}

TEST_F(TendhostProgram, ShutdownStopsTheServiceAsStopDoes) {
    CStopAtEnd stopAtEnd;
    ASSERT_EQ(Tendhost(L"/install").exitCode, 0u);
    ASSERT_EQ(Tendhost(L"/start").exitCode, 0u);
    DWORD pid = Query(kAux).dwProcessId;
    // A process id of 0 means that no service process runs, and the shutdown notice below needs a
    // real one.
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(Platform::SendSystemShutdown(pid)) << GetLastError();
    ASSERT_TRUE(WaitForState(kAux, SERVICE_STOPPED));
    // A shutdown clears the same flag as a stop, so the run ends normally with exit code 0.
    EXPECT_EQ(Query(kAux).dwWin32ExitCode, 0u);
    // The journal line follows the status record by a moment.
    EXPECT_TRUE(
        WaitFor([] { return !Journal().empty() && std::get<0>(Journal().back()) == SERVICE_STOPPED; }));
}

// With the drives given in the environment every verb runs (the platform's configuration is read on first
// use, after static initialisation), and a second service beside the running one exits and says why.
TEST_F(TendhostProgram, GivenDrivesServeEveryVerbAndASecondInstanceExits) {
    CStopAtEnd stopAtEnd;
    ASSERT_TRUE(SetEnvironmentVariableW(L"TELVAR_DRIVES", L"C=/:fixed"));
    // The destructor clears the variable on every way out, including a failed ASSERT, so later
    // tests in this process do not inherit it.
    struct CUnsetDrives {
        ~CUnsetDrives() { SetEnvironmentVariableW(L"TELVAR_DRIVES", nullptr); }
    } unsetDrives;
    Result install = Tendhost(L"/install");
    EXPECT_EQ(install.exitCode, 0u) << install.output;
    Result start = Tendhost(L"/start");
    ASSERT_EQ(start.exitCode, 0u) << start.output;
    ASSERT_TRUE(WaitForState(kAux, SERVICE_RUNNING));
    EXPECT_EQ(AuxClient()->GetPCID(), static_cast<int32_t>(CPcId::Instance().Value()));

    // The console run meets the mutex held by the service and must exit with 1, the code for a
    // failed run, instead of starting a second server.
    Result second = Tendhost(L"/debug");
    EXPECT_EQ(second.exitCode, 1u) << second.output;
    EXPECT_THAT(second.output, HasSubstr("The auxiliary service is already running; this one exits"));
    EXPECT_EQ(Query(kAux).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "the first one serves on";

    Result stop = Tendhost(L"/stop");
    EXPECT_EQ(stop.exitCode, 0u) << stop.output;
    ASSERT_TRUE(WaitForState(kAux, SERVICE_STOPPED));
    Result uninstall = Tendhost(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.output;
}

}  // namespace
