// The service manager stand-in: records, refusals, the dispatcher serving this very process, and the
// console control events. (Whole service processes are driven by the class library's service tests.)
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the service calls, console control events and device notifications through the public
// Windows API, and reads the registry where a test must see what was really stored. Most service
// tests open a manager handle, create services through it and check both the result and the last
// error. ScHandle closes what it wraps at scope end, so a test that needs an earlier close keeps a
// raw handle. The dispatcher test runs service and client in one process: they share the static
// members of InProcessService, and the client waits for `running` first. The console test collects
// events in g_events, filled from the handlers' thread.
struct ScHandle {
    SC_HANDLE h;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h)
            CloseServiceHandle(h);
    }
    // Lends the handle to API calls without giving it up; the wrapper still closes it.
    operator SC_HANDLE() const { return h; }
};

SC_HANDLE Manager() {
    return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

SC_HANDLE Create(SC_HANDLE manager, const wchar_t* name, const wchar_t* display,
                 const wchar_t* path = L"C:\\bin\\true", const wchar_t* dependencies = nullptr,
                 DWORD start = SERVICE_DEMAND_START) {
    return CreateServiceW(manager, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, path, nullptr, nullptr, dependencies, nullptr, nullptr);
}

// Asks the registry instead of the service manager, so a service that is marked for deletion but
// still stored counts as existing.
bool KeyExists(const std::wstring& name) {
    HKEY key = nullptr;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    // Failure of any kind reads as "no key", not just a missing one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TEST(ServiceRecords, CreateQueryChangeRoundTrip) {
    ScHandle manager(Manager());
    ASSERT_TRUE(manager.h) << GetLastError();
    // The dependency list is a run of strings closed by an empty one: the literal's own terminator
    // follows the written \0 and supplies that end. The quoted path with a space and an argument
    // must come back exactly as given.
    ScHandle service(
        Create(manager, L"RecordSvc", L"Record Service", L"\"C:\\opt\\my app\\svc\" -x", L"Base\0Other\0"));
    ASSERT_TRUE(service.h) << GetLastError();

    DWORD needed = 0;
    // The sizing call: with no buffer it must fail, yet still report the bytes needed for the
    // structure and the strings its members point to.
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    // The string pointers in `config` lead into `buffer`, which therefore has to outlive every
    // check below.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed)) << GetLastError();
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_STREQ(config->lpBinaryPathName, L"\"C:\\opt\\my app\\svc\" -x");
    EXPECT_STREQ(config->lpDisplayName, L"Record Service");
    EXPECT_STREQ(config->lpServiceStartName, L"LocalSystem");
    EXPECT_STREQ(config->lpDependencies, L"Base");
    // The second entry starts after the four letters of "Base" and their terminator, at index 5.
    EXPECT_STREQ(config->lpDependencies + 5, L"Other");

    // SERVICE_NO_CHANGE and null pointers leave a field as it is, so this call touches the start
    // type and the display name only.
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     L"Renamed Service"));
    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(L"What it does")};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    wchar_t text[64] = {};
    // RegGetValueW counts in bytes, hence sizeof and not the number of characters.
    DWORD size = sizeof(text), start = 0, startSize = sizeof(start);
    // Reading the values from the registry shows that the changes reached the stored record and
    // not merely the open handle.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\RecordSvc",
                           L"Description", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"What it does");
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\RecordSvc", L"Start",
                           RRF_RT_REG_DWORD, nullptr, &start, &startSize),
              ERROR_SUCCESS);
    EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
    // Names ignore case.
    ScHandle again(OpenServiceW(manager, L"recordsvc", SERVICE_QUERY_CONFIG));
    EXPECT_TRUE(again.h);
}

TEST(ServiceRecords, RefusalsCarryTheirErrorCodes) {
    ScHandle manager(Manager());
    ScHandle first(Create(manager, L"First", L"First Service"));
    ASSERT_TRUE(first.h);
    // Opened with the query right alone, so the start and delete cases below are refused because
    // of the handle, while `first` keeps full access to the same service.
    ScHandle queryOnly(OpenServiceW(manager, L"First", SERVICE_QUERY_STATUS));
    ASSERT_TRUE(queryOnly.h);
    SERVICE_STATUS status{};
    // Each call yields a true value on success; those that return a handle compare it with nullptr
    // to fit. Handles are not kept because every call is expected to fail.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"same name", [&] { return Create(manager, L"FIRST", L"Another") != nullptr; }, ERROR_SERVICE_EXISTS},
        {"same display name", [&] { return Create(manager, L"Second", L"first service") != nullptr; },
         ERROR_DUPLICATE_SERVICE_NAME},
        {"separator in name", [&] { return Create(manager, L"a\\b", L"Odd") != nullptr; },
         ERROR_INVALID_NAME},
        {"missing service", [&] { return OpenServiceW(manager, L"Nobody", SERVICE_ALL_ACCESS) != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"other database",
         [&] { return OpenSCManagerW(nullptr, L"Elsewhere", SC_MANAGER_CONNECT) != nullptr; },
         ERROR_DATABASE_DOES_NOT_EXIST},
        {"stop a stopped service", [&] { return ControlService(first, SERVICE_CONTROL_STOP, &status); },
         ERROR_SERVICE_NOT_ACTIVE},
        {"shutdown is no client control",
         [&] { return ControlService(first, SERVICE_CONTROL_SHUTDOWN, &status); },
         ERROR_INVALID_SERVICE_CONTROL},
        {"start without the right", [&] { return StartServiceW(queryOnly, 0, nullptr); },
         ERROR_ACCESS_DENIED},
        {"delete without the right", [&] { return DeleteService(queryOnly); }, ERROR_ACCESS_DENIED},
        {"bad handle", [&] { return CloseServiceHandle(reinterpret_cast<SC_HANDLE>(manager.h + 1)); },
         ERROR_INVALID_HANDLE},
        {"dispatcher without service manager",
         [&] {
             // The service exists as a record, but this process was not started for it:
             // TELVAR_SERVICE, which the dispatcher test sets before the same call, is not set
             // here.
             SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"First"), [](DWORD, LPWSTR*) {}},
                                             {nullptr, nullptr}};
             return StartServiceCtrlDispatcherW(table);
         },
         ERROR_FAILED_SERVICE_CONTROLLER_CONNECT},
        {"handler without dispatcher",
         [&] {
             // A stored record is not enough to register a handler; without a running dispatcher
             // even the existing "First" counts as unknown.
             return RegisterServiceCtrlHandlerExW(
                        L"First", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr) !=
                    nullptr;
         },
         ERROR_SERVICE_DOES_NOT_EXIST},
    };
    for (auto& c : cases) {
        // Clears the previous case's code. Two neighbouring cases expect ERROR_ACCESS_DENIED, so a
        // call that failed without setting an error could otherwise pass on the leftover.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // None of the refused calls may have moved the service out of its stopped state.
    ASSERT_TRUE(QueryServiceStatus(first, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(ServiceRecords, DeletionWaitsForTheLastHandle) {
    ScHandle manager(Manager());
    // A raw handle, because the test itself has to close it midway and look at the key before and
    // after.
    SC_HANDLE service = Create(manager, L"Doomed", L"Doomed");
    ASSERT_TRUE(service);
    // With a handle still open this only marks the record. The name stays taken meanwhile, and
    // creating it again fails with the marked-for-delete code, not with ERROR_SERVICE_EXISTS as
    // for a live service.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(Create(manager, L"Doomed", L"Doomed again"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_TRUE(KeyExists(L"Doomed"));
    // Closing the last handle completes the deletion before the call returns, so the key can be
    // checked at once without waiting.
    ASSERT_TRUE(CloseServiceHandle(service));
    EXPECT_FALSE(KeyExists(L"Doomed"));
    EXPECT_EQ(OpenServiceW(manager, L"Doomed", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(ServiceRecords, DependentsDirectAndIndirect) {
    ScHandle manager(Manager());
    ScHandle base(Create(manager, L"Base", L"Base"));
    // Names its dependency in lower case although the service is "Base": dependencies must match
    // whatever the case. Top depends on Middle alone and so reaches Base only through it.
    ScHandle middle(Create(manager, L"Middle", L"Middle", L"C:\\bin\\true", L"base\0"));
    ScHandle top(Create(manager, L"Top", L"Top", L"C:\\bin\\true", L"Middle\0"));
    ScHandle alone(Create(manager, L"Alone", L"Alone"));
    DWORD needed = 0, count = 0;
    // Sizing works as for QueryServiceConfigW, but the error for a short buffer is ERROR_MORE_DATA
    // here.
    EXPECT_FALSE(EnumDependentServicesW(base, SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<BYTE> buffer(needed);
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_STATE_ALL, entries, needed, &needed, &count));
    // Middle directly and Top through it; Alone has no dependency and must not be counted.
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(entries[0].lpServiceName, L"Middle");
    EXPECT_STREQ(entries[1].lpServiceName, L"Top");
    EXPECT_EQ(entries[1].ServiceStatus.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // No service was started, so the active filter matches none, and the call must succeed and
    // bring `count` from 2 down to 0.
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, entries, needed, &needed, &count));
    EXPECT_EQ(count, 0u);
}

// Only root changes services, as only administrators do; anyone may connect and look.
TEST(ServiceRecords, OtherUsersMayOnlyConnect) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // A child changes its user because the parent could not take root back afterwards. It reports
    // through exit codes, as a failed expectation would be recorded only in the child's copy of
    // the test state; 10 to 13 tell which step failed. _exit keeps it from running the exit
    // handlers it inherited.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(10);
        SC_HANDLE all = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (all || GetLastError() != ERROR_ACCESS_DENIED)
            ::_exit(11);
        SC_HANDLE connect = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!connect)
            ::_exit(12);
        ::_exit(CloseServiceHandle(connect) ? 0 : 13);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code means something only after a normal exit, so a child killed by a signal has to
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct StartCase {
    // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
    // accepts there.
    const char* what;
    const wchar_t* path;
    DWORD startType;
    DWORD error;
};

class ServiceStart : public ::testing::TestWithParam<StartCase> {};

// Covers three ways to fail: a program that ends without ever calling the dispatcher, a program
// that is not there, and a service that is disabled. In each the caller gets the specific error
// from StartServiceW itself, and the service reads as stopped afterwards.
TEST_P(ServiceStart, ProgramsThatCannotServeAreRefused) {
    const auto& c = GetParam();
    ScHandle manager(Manager());
    ScHandle service(Create(manager, L"Starter", L"Starter", c.path, nullptr, c.startType));
    ASSERT_TRUE(service.h);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceStart,
                         ::testing::Values(StartCase{"NoDispatcher", L"C:\\bin\\true", SERVICE_DEMAND_START,
                                                     ERROR_PROCESS_ABORTED},
                                           StartCase{"Missing", L"C:\\no\\such\\program",
                                                     SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
                                           StartCase{"Disabled", L"C:\\bin\\true", SERVICE_DISABLED,
                                                     ERROR_SERVICE_DISABLED}),
                         [](const auto& info) { return std::string(info.param.what); });

// This process plays the service process: the dispatcher serves the service on the calling thread.
struct InProcessService {
    // Main writes it before setting `running` under the lock, so a client that has seen `running`
    // can use it. Its address doubles as the handler's context.
    static inline SERVICE_STATUS_HANDLE handle = nullptr;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool running = false;
    // Controls that reached Handler, in order of arrival; appended under `lock`.
    static inline std::vector<DWORD> controls;

    static void Report(DWORD state, DWORD accepted) {
        // Type, state and accepted controls, then zeros for both exit codes, the checkpoint and
        // the wait hint.
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
        SetServiceStatus(handle, &status);
    }
    static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
        // The pointer given at registration must come back unchanged with each control.
        EXPECT_EQ(context, &handle);
        {
            std::lock_guard<std::mutex> guard(lock);
            controls.push_back(control);
        }
        // Reporting the stop is what lets StartServiceCtrlDispatcherW return in the test. `lock`
        // is already released by then.
        if (control == SERVICE_CONTROL_STOP)
            Report(SERVICE_STOPPED, 0);
        // Control 201 plays the one the service does not know; the client must see this answer as
        // ERROR_INVALID_SERVICE_CONTROL.
        return control == 201 ? ERROR_CALL_NOT_IMPLEMENTED : NO_ERROR;
    }
    // Returns as soon as the service is pending; the service lives on until Handler reports the
    // stop. With no start arguments, the service name is the only entry in `argv`.
    static void WINAPI Main(DWORD argc, LPWSTR* argv) {
        EXPECT_EQ(argc, 1u);
        EXPECT_STREQ(argv[0], L"InProc");
        handle = RegisterServiceCtrlHandlerExW(L"InProc", Handler, &handle);
        ASSERT_TRUE(handle);
        Report(SERVICE_START_PENDING, 0);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set last, after the pending state is reported, because the client's first control
            // relies on finding that state.
            running = true;
        }
        changed.notify_all();
    }
};

TEST(ServiceDispatcher, ServesControlsUntilTheServiceStops) {
    ScHandle manager(Manager());
    ScHandle service(Create(manager, L"InProc", L"In process"));
    ASSERT_TRUE(service.h);
    ::setenv("TELVAR_SERVICE", "InProc", 1);
    // The client needs its own thread, since the dispatcher keeps the calling one until the
    // service has stopped.
    std::thread client([&] {
        {
            std::unique_lock<std::mutex> guard(InProcessService::lock);
            // The condition also covers a Main that was finished before this thread began to wait.
            InProcessService::changed.wait(guard, [] { return InProcessService::running; });
        }
        SERVICE_STATUS status{};
        // Pending: nothing gets through; then running with only stop accepted.
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
        // Main has returned by now, so the client thread reports the running state through the
        // shared handle.
        InProcessService::Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
        // Only stop is accepted, so pause is turned away before it reaches Handler.
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
        // Interrogate and the control 200 pass although no accept flag was reported for them.
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_TRUE(ControlService(service, 200, &status)) << GetLastError();
        EXPECT_FALSE(ControlService(service, 201, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
        SERVICE_STATUS_PROCESS process{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                                         sizeof(process), &needed));
        EXPECT_EQ(process.dwProcessId, GetCurrentProcessId());
        // Handler reports the stop before it returns, so the status handed back here already says
        // stopped.
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    });
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"InProc"), InProcessService::Main},
                                    {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table)) << GetLastError();
    client.join();
    // Read without the lock, as the client has been joined and the dispatcher has returned. The
    // early stop and the pause are absent because they were refused before delivery.
    EXPECT_EQ(InProcessService::controls,
              (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, 200, 201, SERVICE_CONTROL_STOP}));
    EXPECT_EQ(getenv("TELVAR_SERVICE"), nullptr) << "programs the service starts are no services";
    // The null status makes no difference: the ended handle is what must be reported.
    EXPECT_FALSE(SetServiceStatus(InProcessService::handle, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE))
        << "the handle ends with the dispatcher";
}

// Console control events arrive on the handlers' own thread, the last registered first.
std::mutex g_eventLock;
std::condition_variable g_eventArrived;
// Pairs of handler letter and event in calling order, guarded by g_eventLock: 'a' for
// FirstHandler, 'b' for SecondHandler.
std::vector<std::pair<char, DWORD>> g_events;

void Note(char who, DWORD event) {
    {
        std::lock_guard<std::mutex> lock(g_eventLock);
        g_events.emplace_back(who, event);
    }
    g_eventArrived.notify_all();
}

// TRUE ends the chain, so an event that SecondHandler passes on is settled here.
BOOL WINAPI FirstHandler(DWORD event) {
    Note('a', event);
    return TRUE;
}
BOOL WINAPI SecondHandler(DWORD event) {
    Note('b', event);
    return event == CTRL_C_EVENT;  // passes the others on
}

TEST(ConsoleControl, SignalsBecomeEventsForTheHandlers) {
    ASSERT_TRUE(SetConsoleCtrlHandler(FirstHandler, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(SecondHandler, TRUE));
    // SecondHandler, registered last, is asked first. It keeps only CTRL_C_EVENT, so SIGINT leaves
    // one entry and the other signals leave two.
    const std::pair<int, std::vector<std::pair<char, DWORD>>> cases[] = {
        {SIGINT, {{'b', CTRL_C_EVENT}}},
        {SIGQUIT, {{'b', CTRL_BREAK_EVENT}, {'a', CTRL_BREAK_EVENT}}},
        {SIGHUP, {{'b', CTRL_CLOSE_EVENT}, {'a', CTRL_CLOSE_EVENT}}},
        {SIGTERM, {{'b', CTRL_CLOSE_EVENT}, {'a', CTRL_CLOSE_EVENT}}},
    };
    for (const auto& [sig, expected] : cases) {
        {
            std::lock_guard<std::mutex> lock(g_eventLock);
            g_events.clear();
        }
        ::raise(sig);
        std::unique_lock<std::mutex> lock(g_eventLock);
        // The handlers run on another thread, so the test waits for the expected number of
        // entries. The lock stays held for the comparison after it, which also checks their order.
        EXPECT_TRUE(g_eventArrived.wait_for(lock, std::chrono::seconds(10), [&] {
            return g_events.size() == expected.size();
        })) << sig;
        EXPECT_EQ(g_events, expected) << sig;
    }
    EXPECT_TRUE(SetConsoleCtrlHandler(SecondHandler, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(FirstHandler, FALSE));
    // Each registration can be removed once; a handler no longer listed is an invalid parameter.
    EXPECT_FALSE(SetConsoleCtrlHandler(FirstHandler, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "never the caller's own group";
}

TEST(DeviceNotification, RegistrationIsRecordedAndReleasedOnce) {
    int filter = 0;
    // An arbitrary value: registration has to accept a recipient without looking it up.
    HANDLE recipient = reinterpret_cast<HANDLE>(0x1234);
    HDEVNOTIFY notify = RegisterDeviceNotificationW(recipient, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    ASSERT_NE(notify, nullptr);
    // A null filter is refused, while the filter's content above does not matter.
    EXPECT_EQ(RegisterDeviceNotificationW(recipient, nullptr, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(notify));
    // The first release ended the registration, so the same value is now an invalid handle.
    EXPECT_FALSE(UnregisterDeviceNotification(notify));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
