// The service process's side of the service manager: the dispatcher with its control socket, the
// control handler registration and status reports, and the control client that talks to it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <telvar/DeviceWatch.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/pending.h"
#include "services/dispatcher.h"
#include "services/store.h"
#include "base/text.h"

using namespace Platform::Services;

namespace {

// One control on the socket: the request, then the dispatcher's answer.
struct ControlRequest {
    DWORD control;
    DWORD eventType;
};
struct ControlReply {
    DWORD error;
};

constexpr int kControlTimeoutMs = 30000;

// The one service this process serves while StartServiceCtrlDispatcherW runs.
struct Dispatcher {
    std::wstring name;
    LPSERVICE_MAIN_FUNCTIONW serviceMain = nullptr;
    std::mutex lock;  // guards the handler and the last status
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    SERVICE_STATUS status{};
    int wake[2] = {-1, -1};  // wakes the dispatcher loop: 'S' stopped reported, 'M' service main returned,
                             // 'D' a device event queued
    // Device events for the handler, each with its broadcast record; guarded by lock.
    std::deque<std::pair<DWORD, std::vector<DWORD>>> deviceEvents;
};

std::mutex g_dispatcherLock;  // guards g_dispatcher itself
Dispatcher* g_dispatcher = nullptr;
// Write end of the wake pipe for the SIGTERM handler, which may touch nothing else.
volatile sig_atomic_t g_termFd = -1;

void OnTerminate(int) {
    if (g_termFd >= 0) {
        char c = 'T';
        ssize_t w = ::write(g_termFd, &c, 1);
        (void)w;
    }
}

void Wake(Dispatcher* d, char reason) {
    ssize_t w = ::write(d->wake[1], &reason, 1);
    (void)w;
}

bool SocketAddress(const std::wstring& name, sockaddr_un& address) {
    std::string path = StatePath(name, ".sock");
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool IsPending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// Whether the reported status lets this control through.
DWORD Admit(const SERVICE_STATUS& status, bool registered, DWORD control) {
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (!registered || IsPending(status.dwCurrentState))
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    DWORD accepted = status.dwControlsAccepted;
    switch (control) {
        case SERVICE_CONTROL_STOP:
            return (accepted & SERVICE_ACCEPT_STOP) ? NO_ERROR : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? NO_ERROR : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        case SERVICE_CONTROL_PARAMCHANGE:
            return (accepted & SERVICE_ACCEPT_PARAMCHANGE) ? NO_ERROR : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        case SERVICE_CONTROL_SHUTDOWN:
            return (accepted & SERVICE_ACCEPT_SHUTDOWN) ? NO_ERROR : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        default:
            return NO_ERROR;  // interrogate and the user-defined controls always reach the handler
    }
}

// Runs one control through the handler on the dispatcher thread.
DWORD Deliver(Dispatcher* d, DWORD control, DWORD eventType, LPVOID eventData = nullptr) {
    LPHANDLER_FUNCTION_EX handler;
    LPVOID context;
    {
        std::lock_guard<std::mutex> lock(d->lock);
        if (DWORD refusal = Admit(d->status, d->handler != nullptr, control); refusal != NO_ERROR)
            return refusal;
        handler = d->handler;
        context = d->context;
    }
    DWORD result = handler(control, eventType, eventData, context);
    return result == ERROR_CALL_NOT_IMPLEMENTED ? ERROR_INVALID_SERVICE_CONTROL : NO_ERROR;
}

void ServeConnection(Dispatcher* d, int client) {
    ControlReply reply{ERROR_ACCESS_DENIED};
    ucred peer{};
    socklen_t length = sizeof(peer);
    // Only root and this service's own account may control it, as only administrators may on Windows.
    bool allowed = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                   (peer.uid == 0 || peer.uid == ::geteuid());
    pollfd readable{client, POLLIN, 0};
    ControlRequest request{};
    if (allowed && ::poll(&readable, 1, 2000) == 1 &&
        ::recv(client, &request, sizeof(request), MSG_WAITALL) == static_cast<ssize_t>(sizeof(request))) {
        reply.error = Deliver(d, request.control, request.eventType);
    }
    ssize_t sent = ::send(client, &reply, sizeof(reply), MSG_NOSIGNAL);
    (void)sent;
    ::close(client);
}

// Signal-free wait for the service-main thread, so a service main that never returns cannot hold the
// dispatcher (and with it the process) after the service stopped.
struct MainThreadState {
    std::mutex lock;
    std::condition_variable done;
    bool returned = false;
};

}  // namespace

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName ||
        !lpServiceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The service manager names the service it started; any other process is no service.
    const char* started = std::getenv("TELVAR_SERVICE");
    if (!started || !*started) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    std::wstring name = Platform::Utf8ToWide(started);
    const SERVICE_TABLE_ENTRYW* entry = nullptr;
    for (const auto* e = lpServiceStartTable; e->lpServiceName; ++e)
        if (Platform::EqualIgnoreCase(e->lpServiceName, name))
            entry = e;
    // An own-process service answers to whatever name it was installed under.
    if (!entry && !lpServiceStartTable[1].lpServiceName)
        entry = lpServiceStartTable;
    if (!entry) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // Programs the service starts are no services themselves.
    ::unsetenv("TELVAR_SERVICE");

    // Shared with the service-main thread, which may outlive this call when its service main never returns.
    auto owned = std::make_shared<Dispatcher>();
    Dispatcher& dispatcher = *owned;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        if (g_dispatcher) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        g_dispatcher = &dispatcher;
    }
    auto leave = [&](DWORD error) {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        g_dispatcher = nullptr;
        SetLastError(error);
        return FALSE;
    };
    dispatcher.name = name;
    dispatcher.serviceMain = entry->lpServiceProc;
    dispatcher.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    dispatcher.status.dwCurrentState = SERVICE_START_PENDING;
    if (::pipe2(dispatcher.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return leave(ERROR_NOT_ENOUGH_MEMORY);

    sockaddr_un address;
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !SocketAddress(name, address)) {
        if (listener >= 0)
            ::close(listener);
        ::close(dispatcher.wake[0]);
        ::close(dispatcher.wake[1]);
        return leave(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    ::unlink(address.sun_path);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 16) != 0) {
        ::close(listener);
        ::close(dispatcher.wake[0]);
        ::close(dispatcher.wake[1]);
        return leave(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    ::chmod(address.sun_path, 0666);  // the peer check, not the file mode, decides who may control

    // Pending file operations run before any service main of this boot.
    Platform::RunPendingFileOperationsOncePerBoot();

    {
        CStatusLock lock(name);
        StoredStatus stored;
        // A record of another process is an earlier run's (one its recovery setting starts again): this
        // run starts pending, as a start by the manager does.
        if (!LoadStatus(name, stored) || (stored.pid != 0 && stored.pid != static_cast<DWORD>(::getpid())))
            stored.status = dispatcher.status;
        stored.pid = static_cast<DWORD>(::getpid());
        stored.processStart = ProcessStartTime(stored.pid);
        stored.dispatcherReady = 1;
        dispatcher.status = stored.status;
        SaveStatus(name, stored);
    }

    std::vector<std::wstring> args = TakeStartArguments(name);
    args.insert(args.begin(), name);

    struct sigaction term {
    }, previousTerm{};
    term.sa_handler = OnTerminate;
    sigemptyset(&term.sa_mask);
    g_termFd = dispatcher.wake[1];
    ::sigaction(SIGTERM, &term, &previousTerm);

    auto mainState = std::make_shared<MainThreadState>();
    std::thread mainThread([owned, args, mainState]() mutable {
        Dispatcher& dispatcher = *owned;
        std::vector<LPWSTR> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        dispatcher.serviceMain(static_cast<DWORD>(args.size()), argv.data());
        {
            std::lock_guard<std::mutex> lock(mainState->lock);
            mainState->returned = true;
        }
        mainState->done.notify_all();
        Wake(&dispatcher, 'M');
    });

    bool stopped = false, mainReturned = false;
    while (!stopped) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {dispatcher.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char reasons[16];
            ssize_t n = ::read(dispatcher.wake[0], reasons, sizeof(reasons));
            for (ssize_t i = 0; i < n; ++i) {
                if (reasons[i] == 'S')
                    stopped = true;
                if (reasons[i] == 'M')
                    mainReturned = true;
                if (reasons[i] == 'D') {
                    std::pair<DWORD, std::vector<DWORD>> event;
                    {
                        std::lock_guard<std::mutex> lock(dispatcher.lock);
                        if (dispatcher.deviceEvents.empty())
                            continue;
                        event = std::move(dispatcher.deviceEvents.front());
                        dispatcher.deviceEvents.pop_front();
                    }
                    Deliver(&dispatcher, SERVICE_CONTROL_DEVICEEVENT, event.first, event.second.data());
                }
                if (reasons[i] == 'T') {
                    // System shutdown: announced to a service that asks for it, the end for any other.
                    if (Deliver(&dispatcher, SERVICE_CONTROL_SHUTDOWN, 0) != NO_ERROR) {
                        ::signal(SIGTERM, SIG_DFL);
                        ::raise(SIGTERM);
                    }
                }
            }
            std::lock_guard<std::mutex> lock(dispatcher.lock);
            // A service main that ends without a handler can never report; nothing is left to serve.
            if (mainReturned && !dispatcher.handler)
                stopped = true;
        }
        if (fds[0].revents & POLLIN) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                ServeConnection(&dispatcher, client);
        }
    }

    ::close(listener);
    ::unlink(address.sun_path);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    g_termFd = -1;
    {
        std::unique_lock<std::mutex> lock(mainState->lock);
        mainState->done.wait_for(lock, std::chrono::seconds(30), [&] { return mainState->returned; });
        bool returned = mainState->returned;
        lock.unlock();
        if (returned) {
            mainThread.join();
        } else {
            mainThread.detach();  // the process ends with it, as on Windows
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        g_dispatcher = nullptr;
    }
    if (mainState->returned) {
        ::close(dispatcher.wake[0]);
        ::close(dispatcher.wake[1]);
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName,
                                                           LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                           LPVOID lpContext) {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    if (!g_dispatcher || !lpServiceName || !Platform::EqualIgnoreCase(lpServiceName, g_dispatcher->name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!lpHandlerProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> dispatcherLock(g_dispatcher->lock);
    g_dispatcher->handler = lpHandlerProc;
    g_dispatcher->context = lpContext;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(g_dispatcher);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    Dispatcher* d;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        d = g_dispatcher;
    }
    if (!d || reinterpret_cast<Dispatcher*>(hServiceStatus) != d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    DWORD state = lpServiceStatus->dwCurrentState;
    if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    StoredStatus stored;
    {
        CStatusLock lock(d->name);
        LoadStatus(d->name, stored);
        stored.status = *lpServiceStatus;
        stored.pid = static_cast<DWORD>(::getpid());
        stored.processStart = ProcessStartTime(stored.pid);
        stored.dispatcherReady = 1;
        // The dispatcher admits controls by the status it holds: it changes before anyone can read the
        // stored one, or a STOP sent as soon as RUNNING shows would meet the old pending state.
        SERVICE_STATUS previous;
        {
            std::lock_guard<std::mutex> lock(d->lock);
            previous = d->status;
            d->status = *lpServiceStatus;
        }
        if (!SaveStatus(d->name, stored)) {
            std::lock_guard<std::mutex> lock(d->lock);
            d->status = previous;
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        AppendJournal(d->name, stored);
    }
    if (state == SERVICE_STOPPED) {
        FinishDeletionIfDue(d->name);
        Wake(d, 'S');
    }
    return TRUE;
}

namespace Platform::Services {

DWORD SendControl(const std::wstring& name, DWORD control, DWORD eventType) {
    StoredStatus status = CurrentStatus(name);
    if (status.status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (!status.dispatcherReady)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    sockaddr_un address;
    if (!SocketAddress(name, address))
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket);
        // The process is there but serves no controls (yet, or any more).
        return CurrentStatus(name).status.dwCurrentState == SERVICE_STOPPED
                   ? ERROR_SERVICE_NOT_ACTIVE
                   : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    ControlRequest request{control, eventType};
    ControlReply reply{ERROR_SERVICE_REQUEST_TIMEOUT};
    pollfd readable{socket, POLLIN, 0};
    if (::send(socket, &request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) {
        reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (::poll(&readable, 1, kControlTimeoutMs) == 1) {
        if (::recv(socket, &reply, sizeof(reply), MSG_WAITALL) != static_cast<ssize_t>(sizeof(reply)))
            reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    ::close(socket);
    return reply.error;
}

}  // namespace Platform::Services

// ---- Device notifications: a service's registration starts a device watch whose events reach the
// handler on the dispatcher thread, as other controls do.
namespace {
struct DeviceRegistration {
    HANDLE recipient;
    DWORD flags;
    std::unique_ptr<Telvar::DeviceWatch> watch;
};

void QueueDeviceEvent(HANDLE recipient, DWORD eventType, const DEV_BROADCAST_DEVICEINTERFACE_W* record) {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    if (!g_dispatcher || reinterpret_cast<HANDLE>(g_dispatcher) != recipient)
        return;
    std::vector<DWORD> copy((record->dbcc_size + sizeof(DWORD) - 1) / sizeof(DWORD));
    std::memcpy(copy.data(), record, record->dbcc_size);
    {
        std::lock_guard<std::mutex> dispatcherLock(g_dispatcher->lock);
        g_dispatcher->deviceEvents.emplace_back(eventType, std::move(copy));
    }
    Wake(g_dispatcher, 'D');
}
std::mutex g_deviceLock;
std::vector<DeviceRegistration*>& DeviceRegistrations() {
    static auto* registrations = new std::vector<DeviceRegistration*>;
    return *registrations;
}
}  // namespace

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    if (!hRecipient || !NotificationFilter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* registration = new DeviceRegistration{hRecipient, Flags, nullptr};
    if (Flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
        registration->watch = std::make_unique<Telvar::DeviceWatch>(
            [hRecipient](DWORD eventType, const DEV_BROADCAST_DEVICEINTERFACE_W* record) {
                QueueDeviceEvent(hRecipient, eventType, record);
            });
    }
    std::lock_guard<std::mutex> lock(g_deviceLock);
    DeviceRegistrations().push_back(registration);
    return registration;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    DeviceRegistration* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        auto& list = DeviceRegistrations();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == Handle) {
                found = *it;
                list.erase(it);
                break;
            }
        }
    }
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete found;  // ends its watch
    return TRUE;
}
