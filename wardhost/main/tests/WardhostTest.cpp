// The core service program as real processes: installed, started, stopped and removed through the service
// manager, run in a console with "/debug", and started on a broken options database.
#include <gmock/gmock.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "FireWallRpc.h"
#include "ServiceRpc.h"
#include "TempFolder.h"
#include "qcl/Handles.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

#include <thrift/transport/TTransportException.h>
#include "testsupport/AuxPeer.h"
#include "testsupport/Program.h"
#include "testsupport/TempFolder.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/UserProcess.h"
#include "telvar/Config.h"
#include "telvar/Pipe.h"
#include "telvar/SystemTest.h"

// The system's shutdown reaches a service as SIGTERM from the init system; the test sends it itself.
#include "telvar/Shutdown.h"

namespace fs = std::filesystem;

namespace {

using ::testing::HasSubstr;

const wchar_t* const kName = L"TelvarAVCoreSvc";

std::wstring WindowsPath(const fs::path& native) {
    std::wstring text = QCL::ToWide(native.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return L"C:" + text;  // drive C: is the file-system root here
}

fs::path ProductFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard";
}

std::string MainLog() {
    return TestSupport::ReadFile(ProductFolder() / "Logs/wardhost.log");
}

// Every test starts from the shipped engine and its test signatures in the Bases folder.
class Wardhost : public ::testing::Test {
protected:
    void SetUp() override { EngineFolders::InstallBases(ProductFolder() / "Bases"); }
};

using Result = TestSupport::ProgramResult;

Result RunWardhost(const std::wstring& arguments, const TestSupport::WhileRunning& whileRunning = nullptr) {
    return TestSupport::RunProgram(WARDHOST_PATH, arguments, whileRunning);
}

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

bool WaitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

DWORD Control(DWORD control) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), kName, SERVICE_ALL_ACCESS));
    SERVICE_STATUS status{};
    return ControlService(service.Get(), control, &status) ? NO_ERROR : GetLastError();
}

bool WaitForState(DWORD state) {
    return WaitFor([&] { return Query().dwCurrentState == state; });
}

// (state, check point, wait hint, controls accepted, Win32 exit code, service-specific exit code)
using Report = std::tuple<DWORD, DWORD, DWORD, DWORD, DWORD, DWORD>;

std::vector<Report> Journal() {
    std::ifstream in(TestSupport::ProcessTempDir() / "run/scm/telvaravcoresvc.journal");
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

std::wstring ServiceValue(const wchar_t* value) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarAVCoreSvc", value,
                     RRF_RT_ANY, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<none>";
    return buffer;
}

DWORD ServiceDword(const wchar_t* value) {
    DWORD data = 0xFFFFFFFF;
    DWORD size = sizeof(data);
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarAVCoreSvc", value,
                 RRF_RT_REG_DWORD, nullptr, &data, &size);
    return data;
}

// A client's pipe; the servers listen a moment after their start is logged, so a client retries as the
// product's own clients do.
std::shared_ptr<apache::thrift::transport::TTransport> OpenPipe(const char* name) {
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_shared<apache::thrift::transport::TWin32PipeClient>(name);
        } catch (const apache::thrift::transport::TTransportException&) {
            if (attempt == 300)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// A real client on each of the two pipes gets an answer: a value or OperationFailed, never a transport
// failure. The firewall is on by default (option 18).
void ExpectPipesServed() {
    try {
        QarvinAV::ServiceRpcClient core(QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::CorePipeName)));
        std::wstring value;
        core.GetOption(value, QarvinAV::OptionFileMonitorEnabled);
    } catch (const QarvinAV::OperationFailed&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Core pipe: " << e.what();
    }
    try {
        QarvinAV::FireWallRpcClient firewall(
            QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::FireWallPipeName)));
        EXPECT_TRUE(firewall.IsFirewallEnabled());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "FW pipe: " << e.what();
    }
}

// Stops the service when a test leaves early, so that no service outlives its test.
struct CStopAtEnd {
    ~CStopAtEnd();
};

// The lines in the order they must appear, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

CStopAtEnd::~CStopAtEnd() {
    RunWardhost(L"/stop");
}

TEST_F(Wardhost, InstallStartStopUninstallThroughTheServiceManager) {
    CStopAtEnd stopAtEnd;
    Result installed = RunWardhost(L"/install");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
    EXPECT_EQ(ServiceValue(L"DisplayName"), L"TelvarAV Core");
    EXPECT_EQ(ServiceValue(L"Description"), L"TelvarAV Core");
    EXPECT_EQ(ServiceDword(L"Start"), static_cast<DWORD>(SERVICE_AUTO_START));

    Result started = RunWardhost(L"/start");
    ASSERT_EQ(started.exitCode, 0u) << started.output;
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_EQ(Query().dwControlsAccepted, 5u);
    ExpectPipesServed();
    // Other controls go to the device notifier and are answered NO_ERROR; pause is not accepted.
    EXPECT_EQ(Control(SERVICE_CONTROL_INTERROGATE), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(Control(SERVICE_CONTROL_PAUSE), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));

    Result stopped = RunWardhost(L"/stop");
    ASSERT_EQ(stopped.exitCode, 0u) << stopped.output;
    EXPECT_EQ(Query().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    std::vector<Report> expected = {{SERVICE_START_PENDING, 1, 3000, 0, 0, 0},
                                    {SERVICE_RUNNING, 0, 0, 5, 0, 0},
                                    {SERVICE_STOP_PENDING, 2, 5000, 0, 0, 0},
                                    {SERVICE_STOP_PENDING, 3, 1000, 0, 0, 0},
                                    {SERVICE_STOPPED, 0, 0, 5, 0, 0}};
    EXPECT_EQ(Journal(), expected);
    ExpectInOrder(MainLog(), {"***** Telvar Antivirus service started *****", "STOP signal received",
                              "***** Telvar Antivirus service stopped *****"});

    Result removed = RunWardhost(L"/uninstall");
    ASSERT_EQ(removed.exitCode, 0u) << removed.output;
    EXPECT_EQ(ServiceValue(L"ImagePath"), L"<none>");
}

class WardhostConsole : public Wardhost, public ::testing::WithParamInterface<DWORD> {};

TEST_P(WardhostConsole, DebugRunServesBothPipesAndStopsInOrderOnTheConsoleEvent) {
    const DWORD event = GetParam();
    Result run = RunWardhost(L"/debug", [event](HANDLE, DWORD pid, const fs::path&) {
        EXPECT_TRUE(
            WaitFor([] { return MainLog().find("Starting Firewall RPC server") != std::string::npos; }));
        ExpectPipesServed();
        EXPECT_TRUE(GenerateConsoleCtrlEvent(event, pid)) << GetLastError();
    });
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Stopping TelvarAVCoreSvc\n"));
    ExpectInOrder(MainLog(),
                  {"***** Telvar Antivirus service started *****", "Starting RPC server",
                   "Starting Firewall RPC server", "STOP signal received", "Stopping Firewall RPC server",
                   "Firewall RPC server stopped", "***** Telvar Antivirus service stopped *****"});
    EXPECT_TRUE(Journal().empty()) << "a console run reports no status";
}

INSTANTIATE_TEST_SUITE_P(Events, WardhostConsole,
                         ::testing::Values(DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)),
                         [](const auto& info) { return info.param == CTRL_C_EVENT ? "CtrlC" : "CtrlBreak"; });

TEST_F(Wardhost, ASecondInstanceExitsAtOnceWithAClearMessage) {
    Result second;
    Result first = RunWardhost(L"/debug", [&](HANDLE, DWORD pid, const fs::path&) {
        EXPECT_TRUE(
            WaitFor([] { return MainLog().find("Starting Firewall RPC server") != std::string::npos; }));
        second = RunWardhost(L"/debug");
        ExpectPipesServed();  // the first still serves
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
    });
    EXPECT_EQ(second.exitCode, 1u) << second.output;
    EXPECT_THAT(second.output, HasSubstr("Another instance of the service is running; this one exits"));
    EXPECT_THAT(MainLog(),
                HasSubstr("FATAL main <> - Another instance of the service is running; this one exits"));
    EXPECT_EQ(MainLog().find("CreateNamedPipe() failed"), std::string::npos);
    EXPECT_EQ(first.exitCode, 0u) << first.output;
}

// A cut engine file faults inside the library loader, which still holds its lock: the report must not
// need that lock, and the run ends within seconds in a report and the crash's exit code.
TEST_F(Wardhost, ATruncatedEngineFileEndsInACrashReportAndAFailureExit) {
    const fs::path engine = ProductFolder() / "Bases" / "Scanwerk.DLL";
    ASSERT_TRUE(fs::exists(engine));
    fs::resize_file(engine, fs::file_size(engine) / 50);  // headers kept, the mapped text cut
    bool ended = false;
    Result run = RunWardhost(L"/debug", [&](HANDLE process, DWORD pid, const fs::path&) {
        ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(process, 9);
        (void)pid;
    });
    ASSERT_TRUE(ended) << "the service hung in its crash path";
    EXPECT_NE(run.exitCode, 0u) << run.output;
    EXPECT_THAT(TestSupport::ReadFile(ProductFolder() / "Logs/crash.log"), HasSubstr("0xC0000006"))
        << run.output;
}

TEST_F(Wardhost, ShutdownStopsTheServiceAsStopDoes) {
    CStopAtEnd stopAtEnd;
    ASSERT_EQ(RunWardhost(L"/install").exitCode, 0u);
    ASSERT_EQ(RunWardhost(L"/start").exitCode, 0u);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    DWORD pid = Query().dwProcessId;
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(Platform::SendSystemShutdown(pid));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(Query().dwWin32ExitCode, 0u);
    ExpectInOrder(MainLog(), {"SHUTDOWN signal received", "***** Telvar Antivirus service stopped *****"});
    EXPECT_EQ(MainLog().find("STOP signal received"), std::string::npos);
}

TEST_F(Wardhost, DetectionsWhileTheAuxiliaryServiceIsDownReachItOnceItStarts) {
    const char* samples[] = {"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*",
                             "TELVAR-FULLGUARD-TEST-PATTERN-KNOWN", "TELVAR-FULLGUARD-TEST-PATTERN-SUSPECT"};
    TestSupport::TempFolder drop;
    for (int i = 0; i < 10; ++i)
        drop.WriteFile("sample" + std::to_string(i) + ".bin", samples[i % 3]);

    auto record = std::make_shared<AuxPeer::CAuxRecord>();
    Result run = RunWardhost(L"/debug", [&](HANDLE, DWORD pid, const fs::path&) {
        EXPECT_TRUE(
            WaitFor([] { return MainLog().find("Starting Firewall RPC server") != std::string::npos; }));
        try {
            QarvinAV::ServiceRpcClient core(
                QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::CorePipeName)));
            int64_t task = core.CreateCustomScanner({WindowsPath(drop.Path())});
            core.StartTask(task);
            QarvinAV::TaskInfo info;
            EXPECT_TRUE(WaitFor([&] {
                core.GetTaskInfo(info, task);
                return info.result != QarvinAV::TaskResultNone;
            }));
            EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
            EXPECT_EQ(core.GetTaskThreatsCount(task), 10);
            // Only now the auxiliary service comes up; the queued names follow.
            AuxPeer::CAuxPeer aux(record);
            EXPECT_EQ(record->WaitFor(10).size(), 10u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
    });
    EXPECT_EQ(run.exitCode, 0u) << run.output << TestSupport::ReadFile(ProductFolder() / "Logs/crash.log")
                                << MainLog();
    std::map<std::wstring, int> counts;
    for (const auto& name : record->Names())
        ++counts[name];
    std::vector<int> sizes;
    for (const auto& [name, count] : counts)
        sizes.push_back(count);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{3, 3, 4})) << "each sample's name as often as it was found";
}

// settings.db that is no database: the kernel cannot be built, and the start fails visibly.
void BreakOptionsDatabase() {
    std::ofstream(ProductFolder() / "settings.db", std::ios::binary) << std::string(4096, 'Z');
}

// A drive map that leaves out the program's folder or the machine folder is refused in one line that names
// the folder and the setting, before anything else runs; one that leaves out only the working folder (a
// service manager starts in "/") starts in the program's folder instead.
struct DriveMapCase {
    const char* what;
    std::string drives;
    std::string refusal;  // empty: it starts
};

std::vector<DriveMapCase> DriveMapCases() {
    const fs::path program = fs::path(WARDHOST_PATH).parent_path();
    const fs::path temp = TestSupport::ProcessTempDir();
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    return {
        {"no program folder", "C=" + temp.string() + ":fixed",
         "wardhost cannot start: the program's folder " + program.string() + " is outside the drive map"},
        {"no machine folder", "C=" + program.string() + ":fixed;D=" + elsewhere.string() + ":fixed",
         "wardhost cannot start: the machine folder " + (temp / "root/var/lib").string() +
             " (TELVAR_ROOT) is outside the drive map"},
        {"no working folder", "C=" + temp.string() + ":fixed;P=" + program.string() + ":fixed", ""},
    };
}

void ExpectTheRefusalLine(const std::string& output, const DriveMapCase& c) {
    EXPECT_EQ(output.rfind(c.refusal, 0), 0u) << output;
    EXPECT_THAT(output, HasSubstr("(TELVAR_DRIVES=\"" + c.drives + "\"): map a drive that holds it\n"));
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(Wardhost, ADriveMapWithoutItsFoldersIsRefusedInOneLineOrTheWorkingFolderMoves) {
    const fs::path before = fs::current_path();
    fs::current_path(TestSupport::ProcessTempDir().parent_path());  // outside every map of the cases
    for (const DriveMapCase& c : DriveMapCases()) {
        SCOPED_TRACE(c.what);
        // The child's map only, through env: this process keeps the machine's, which its own paths need.
        const std::wstring arguments = L"\"TELVAR_DRIVES=" + QCL::ToWide(c.drives) + L"\" \"" +
                                       QCL::ToWide(WARDHOST_PATH) + L"\" /debug";
        Result run =
            TestSupport::RunProgram("/usr/bin/env", arguments, [&](HANDLE, DWORD pid, const fs::path&) {
                if (!c.refusal.empty())
                    return;
                EXPECT_TRUE(WaitFor(
                    [] { return MainLog().find("Starting Firewall RPC server") != std::string::npos; }));
                EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
            });
        if (c.refusal.empty()) {
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        ExpectTheRefusalLine(run.output, c);
    }
    fs::current_path(before);
}

// The same under the service manager, whose service gets its drive map from the service's "Environment"
// value: a refused service never runs, its start fails, and its one line reaches the log the service
// manager keeps of the service's output.
TEST_F(Wardhost, ADriveMapWithoutItsFoldersKeepsTheServiceFromRunningAndItsReasonIsLogged) {
    CStopAtEnd stopAtEnd;
    ASSERT_EQ(RunWardhost(L"/install").exitCode, 0u);
    HKEY service = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TelvarAVCoreSvc", 0,
                            KEY_SET_VALUE, &service),
              ERROR_SUCCESS);
    const fs::path serviceLog = TestSupport::ProcessTempDir() / "run/scm/telvaravcoresvc.log";
    for (const DriveMapCase& c : DriveMapCases()) {
        SCOPED_TRACE(c.what);
        fs::remove(serviceLog);
        const std::wstring variable = L"TELVAR_DRIVES=" + QCL::ToWide(c.drives);
        std::vector<wchar_t> block(variable.begin(), variable.end());
        block.insert(block.end(), {L'\0', L'\0'});
        ASSERT_EQ(RegSetValueExW(service, L"Environment", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(block.data()),
                                 static_cast<DWORD>(block.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        Result started = RunWardhost(L"/start");
        if (c.refusal.empty()) {
            EXPECT_EQ(started.exitCode, 0u) << started.output;
            EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
            EXPECT_EQ(RunWardhost(L"/stop").exitCode, 0u);
            continue;
        }
        // The service manager sees the process end before it reported and fails the start.
        EXPECT_NE(started.exitCode, 0u) << started.output;
        EXPECT_THAT(started.output, HasSubstr("StartService failed")) << started.output;
        ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
        std::string line;
        ASSERT_TRUE(WaitFor([&] {
            line = TestSupport::ReadFile(serviceLog);
            return line.find('\n') != std::string::npos;
        })) << line;
        ExpectTheRefusalLine(line, c);
        for (const Report& report : Journal())
            EXPECT_NE(std::get<0>(report), static_cast<DWORD>(SERVICE_RUNNING)) << "the service ran";
    }
    RegDeleteValueW(service, L"Environment");
    RegCloseKey(service);
    EXPECT_EQ(RunWardhost(L"/uninstall").exitCode, 0u);
}

TEST_F(Wardhost, ABrokenOptionsDatabaseFailsTheConsoleRun) {
    BreakOptionsDatabase();
    Result run = RunWardhost(L"/debug");
    EXPECT_NE(run.exitCode, 0u) << run.output;
    ExpectInOrder(MainLog(), {"***** Telvar Antivirus service started *****",
                              "FATAL main <> - Error: ", "***** Telvar Antivirus service stopped *****"});
    EXPECT_EQ(MainLog().find("Starting RPC server"), std::string::npos) << "no server after a failed kernel";
}

TEST_F(Wardhost, ABrokenOptionsDatabaseStopsTheServiceWithAFailureCode) {
    BreakOptionsDatabase();
    ASSERT_EQ(RunWardhost(L"/install").exitCode, 0u);
    // The service manager reports the failed start to whoever started it.
    RunWardhost(L"/start");
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    ASSERT_TRUE(
        WaitFor([] { return !Journal().empty() && std::get<0>(Journal().back()) == SERVICE_STOPPED; }));
    SERVICE_STATUS_PROCESS status = Query();
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
    ExpectInOrder(MainLog(), {"Error: ", "***** Telvar Antivirus service stopped *****"});
}

// Runs inside the private mount namespace that the test below makes: /run is a tmpfs of its own and
// /etc/group a copy with the group "telvar" in it, so the machine's own files are never touched.
constexpr char kPrivateMounts[] = "TELVAR_TEST_PRIVATE_MOUNTS";

void ServeAUserOfThePipeGroupWithoutEnvironment() {
    // The service runs as it would on a machine: no run folder given, so its pipes are in /run/telvar/pipe.
    unsetenv("TELVAR_RUN_DIR");
    Platform::ReloadConfiguration();
    DWORD productGid = 0;
    ASSERT_TRUE(Platform::Test::LookupGroupId("telvar", &productGid))
        << "the namespace's group file has no group telvar";
    TestSupport::TempFolder folder;
    struct Probe {
        const char* who;
        uid_t uid;
        std::vector<gid_t> groups;
        int exitCode;
        const char* output;
    };
    const Probe probes[] = {{"a user in group telvar", 54410, {productGid}, 0, "answer=2 Task not found"},
                            {"a user outside it", 54411, {}, 1, "error="}};
    Result run = RunWardhost(L"/debug", [&](HANDLE, DWORD pid, const fs::path&) {
        // Root's client waits for the pipe as the product's own clients do.
        ExpectPipesServed();
        const std::string socket = Platform::PipeSocketPath(QarvinAV::CorePipeName);
        EXPECT_EQ(socket.rfind("/run/telvar/pipe/", 0), 0u) << socket;
        DWORD mode = 0, owner = 1, group = 0;
        EXPECT_TRUE(Platform::Test::GetFileModeAndOwner(socket, &mode, &owner, &group));
        EXPECT_EQ(mode, 0660u);
        EXPECT_EQ(owner, 0u);
        EXPECT_EQ(group, productGid);
        EXPECT_TRUE(Platform::Test::GetFileModeAndOwner("/run/telvar/pipe", &mode, &owner, &group));
        EXPECT_EQ(mode, 01770u);
        EXPECT_EQ(group, productGid);
        for (const Probe& probe : probes) {
            fs::path output =
                folder.WriteFile(std::string("probe-") + std::to_string(probe.uid) + ".txt", "");
            fs::permissions(output, fs::perms::all);
            TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
            TestSupport::CUserProcess user(CORE_CLIENT_PROBE_PATH, {}, probe.uid, probe.uid, probe.groups, {},
                                           output);
            EXPECT_EQ(user.Wait(), probe.exitCode) << probe.who << ": " << TestSupport::ReadFile(output);
            EXPECT_EQ(TestSupport::ReadFile(output).rfind(probe.output, 0), 0u)
                << probe.who << ": " << TestSupport::ReadFile(output);
        }
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) << GetLastError();
    });
    EXPECT_EQ(run.exitCode, 0u) << run.output;
}

TEST_F(Wardhost, AUserOfThePipeGroupWithNoEnvironmentReachesTheCorePipeOfTheRootService) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a private mount namespace and a client of another user need root";
    if (const char* groupFile = getenv(kPrivateMounts)) {
        // The test binary run again below: its mounts first, then the service and its clients in them.
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume("/run", "mode=0755") ||
            !Platform::Test::BindMountOnto(groupFile, "/etc/group"))
            GTEST_SKIP() << "cannot make a private mount namespace here";
        ServeAUserOfThePipeGroupWithoutEnvironment();
        return;
    }
    // The group file of the namespace: the machine's, with a group "telvar" of an unused id when it has none.
    TestSupport::TempFolder folder;
    std::string groups = TestSupport::ReadFile("/etc/group");
    if (!Platform::Test::LookupGroupId("telvar", nullptr)) {
        DWORD unused = 54400;
        while (Platform::Test::GroupIdExists(unused))
            ++unused;
        if (!groups.empty() && groups.back() != '\n')
            groups += '\n';
        groups += "telvar:x:" + std::to_string(unused) + ":\n";
    }
    const std::string groupFile = folder.WriteFile("group", groups).string();
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv(kPrivateMounts, groupFile.c_str(), 1);
    const TestSupport::ProgramResult inner =
        TestSupport::RunProgram(fs::read_symlink("/proc/self/exe"), QCL::ToWide(filter));
    unsetenv(kPrivateMounts);
    if (inner.output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "cannot make a private mount namespace here";
    EXPECT_EQ(inner.exitCode, 0u) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
