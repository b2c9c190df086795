// The client side of the service manager: records, starting, controls and status queries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "paths/pathmap.h"
#include "services/dispatcher.h"
#include "services/store.h"
#include "base/text.h"

using namespace Platform::Services;
using Platform::EqualIgnoreCase;
using Platform::WideToUtf8;

namespace {

// What an SC_HANDLE names.
struct ScObject {
    // Tells a handle from OpenSCManagerW (true) from a service handle (false). Lookup compares it,
    // so neither kind passes where the other is expected.
    bool manager = false;
    // Stays empty for a manager handle.
    std::wstring name;  // service name, as created
    // Specific rights granted when the handle was opened, with the generic bits already expanded.
    // Calls such as StartServiceW and DeleteService test their bit here and do not ask again who
    // the caller is.
    DWORD access = 0;
};

// Guards the set of live handles. An object's fields are filled before Insert and not changed
// afterwards, so they are read without this lock once Lookup has answered.
std::mutex g_scLock;
// The set is allocated once and never destroyed, so a handle can still be looked up or closed
// while static objects are being torn down at exit.
std::set<ScObject*>& ScObjects() {
    static auto* objects = new std::set<ScObject*>;
    return *objects;
}

// Turns a handle back into its object, or sets ERROR_INVALID_HANDLE and answers null. The pointer
// stays valid until CloseServiceHandle is called for the same handle, which deletes the object.
ScObject* Lookup(SC_HANDLE handle, bool manager) {
    std::lock_guard<std::mutex> lock(g_scLock);
    auto* object = reinterpret_cast<ScObject*>(handle);
    // The order matters: the pointer is only compared by value until the set proves it live, and
    // only then is its manager field read. A null, stale or made-up handle is therefore never
    // dereferenced.
    if (!ScObjects().count(object) || object->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Takes over the object and makes its address the handle. The manager flag and the name must be
// set before, because a service object is also counted as an open handle on that name;
// CloseServiceHandle gives that count back.
SC_HANDLE Insert(ScObject* object) {
    std::lock_guard<std::mutex> lock(g_scLock);
    ScObjects().insert(object);
    if (!object->manager)
        AddOpenHandle(object->name);
    return reinterpret_cast<SC_HANDLE>(object);
}

// Lets a BOOL function set the error and leave in one return statement. The functions that return
// a handle set the error themselves, as they must answer null.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// Rights that change the machine's services; only root holds them, as only administrators do.
constexpr DWORD kManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// The rights OpenServiceW grants to a caller who is not root; starting, stopping, reconfiguring
// and deleting lie outside. Interrogate and the user-defined controls can be opened by anyone, but
// the dispatcher still checks the peer's account when one is sent.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// Replaces generic rights by the specific ones of the object type and keeps specific bits that
// were asked for directly. For a service, GENERIC_READ (0x80000000) adds 0x2008D, and once the
// generic bit is cleared 0x2008D is the result.
DWORD MapGeneric(DWORD access, DWORD all, DWORD read, DWORD write, DWORD execute) {
    if (access & GENERIC_ALL)
        access |= all;
    if (access & GENERIC_READ)
        access |= read;
    if (access & GENERIC_WRITE)
        access |= write;
    if (access & GENERIC_EXECUTE)
        access |= execute;
    // Someone who is not root gets the read set here, which lies within the read rights checked at
    // opening, so asking for the maximum succeeds with less instead of being refused.
    if (access & MAXIMUM_ALLOWED)
        access |= IsRoot() ? all : read;
    // The generic bits must go: left in, they would fall outside the read-rights masks, and a
    // plain GENERIC_READ from a caller who is not root would be refused.
    return access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

// Generic execute includes start and stop, so without root an open with GENERIC_EXECUTE fails.
// DELETE comes only with the full set or when it is named directly.
DWORD MapServiceAccess(DWORD access) {
    return MapGeneric(
        access, SERVICE_ALL_ACCESS,
        SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
            READ_CONTROL,
        SERVICE_CHANGE_CONFIG | READ_CONTROL,
        SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL);
}

// Accepts 1 to 256 characters without slashes. The name becomes the last part of a registry path
// under kServicesKey, where a backslash would lead to a deeper key, and it is also passed to
// StatePath.
bool ValidName(LPCWSTR name) {
    if (!name || !*name || std::wcslen(name) > 256)
        return false;
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'/' || *p == L'\\')
            return false;
    return true;
}

// Reads a list of strings that ends with an empty one: "A\0B\0\0" gives {A, B}, each step moving
// past one string and its terminator. Both null and an empty list give no parts, so a caller that
// must tell "leave as it is" from "clear" tests for null first.
std::vector<std::wstring> SplitDependencies(LPCWSTR multi) {
    std::vector<std::wstring> parts;
    if (!multi)
        return parts;
    for (const wchar_t* p = multi; *p; p += std::wcslen(p) + 1)
        parts.emplace_back(p);
    return parts;
}

// Another service already shows this display name (or has it as its key name).
bool DisplayNameTaken(const std::wstring& displayName, const std::wstring& self) {
    for (const auto& other : ListServiceNames()) {
        // A service may keep or repeat its own display name, and one created without a display
        // name uses its key name for both.
        if (EqualIgnoreCase(other, self))
            continue;
        ServiceRecord record;
        // A record that cannot be read, for instance because it went away after the listing, does
        // not block the name.
        if (ReadRecord(other, record) != ERROR_SUCCESS)
            continue;
        if (EqualIgnoreCase(record.displayName, displayName) || EqualIgnoreCase(other, displayName))
            return true;
    }
    return false;
}

// A null target is allowed, so ControlService works for callers that do not want the status back.
void CopyStatus(const StoredStatus& stored, LPSERVICE_STATUS out) {
    if (out)
        *out = stored.status;
}

// Launches the image detached (own session, stdio on /dev/null) and answers the service process's pid.
// The restart delay of the service's recovery setting, or -1 without one.
DWORD RestartDelay(const std::wstring& name) {
    // The type filter of the read makes a value that is missing or not a DWORD count as no
    // setting. Since 0 is a valid delay (restart at once), "none" needs the separate value
    // 0xFFFFFFFF.
    DWORD value = 0, size = sizeof value;
    std::wstring path = std::wstring(kServicesKey) + L"\\" + name;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"RestartDelay", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return static_cast<DWORD>(-1);
    return value;
}

// The variables of the service's "Environment" value (REG_MULTI_SZ of NAME=value), which replace the
// starter's of the same name, as the Windows service manager gives them to the service's process.
void ApplyServiceEnvironment(const std::wstring& name, std::vector<std::string>& environment) {
    const std::wstring path = std::wstring(kServicesKey) + L"\\" + name;
    // The value is read twice, first for its size in bytes and then for its data. If it is
    // missing, empty or fails to read, the environment stays as it was.
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Environment", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
        size == 0)
        return;
    // The two extra zero characters end the loop below even if the stored data lacks its closing
    // terminators.
    std::vector<wchar_t> block(size / sizeof(wchar_t) + 2, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Environment", RRF_RT_REG_MULTI_SZ, nullptr,
                     block.data(), &size) != ERROR_SUCCESS)
        return;
    for (const wchar_t* entry = block.data(); *entry; entry += std::wcslen(entry) + 1) {
        const std::string variable = WideToUtf8(entry);
        const size_t equals = variable.find('=');
        // An entry without "=" or without a name before it is no variable and is skipped.
        if (equals == 0 || equals == std::string::npos)
            continue;
        // The prefix keeps the "=", so setting PATH removes "PATH=..." but not "PATHEXT=...".
        // Removing before appending also means that of two entries with the same name the later
        // one wins.
        const std::string prefix = variable.substr(0, equals + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                          environment.end());
        environment.push_back(variable);
    }
}

// The service process itself: signals as new, no console, then the image. Its output goes to the log the
// service manager keeps beside its journal (what a service says before its logs are set up, such as why
// it cannot start), else nowhere. Async-signal-safe only.
[[noreturn]] void ExecService(char* const* argv, char* const* envp, int errorChannel,
                              const char* outputPath) {
    // Blocked and ignored signals survive execve, so both are reset here. Without this a service
    // could start with its starter's mask, and a restarted one with the signals its supervisor
    // ignores.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    // Descriptors 0 to 2 are always pointed at something, so a file the service opens later cannot
    // land on its standard output or error.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // If the starter had a standard descriptor closed, open may have returned 0, 1 or 2
        // itself; closing it then would undo the redirection.
        if (null > 2)
            ::close(null);
    }
    // Opened after /dev/null is in place, so a failure leaves the output discarded and the service
    // still starts. Appending keeps what earlier runs wrote, and a symbolic link at this path is
    // refused.
    int output = ::open(outputPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
    if (output >= 0) {
        ::dup2(output, 1);
        ::dup2(output, 2);
        if (output > 2)
            ::close(output);
    }
    ::chdir("/");
    ::execve(argv[0], argv, envp);
    // Reached only when execve failed. The error number goes to the waiting Launch; a restart
    // passes -1, as nobody listens any more. The exit that follows is an ordinary one, so
    // SuperviseService ends instead of trying the same image again.
    int error = errno;
    if (errorChannel >= 0) {
        ssize_t w = ::write(errorChannel, &error, sizeof(error));
        (void)w;
    }
    ::_exit(127);
}

// With a recovery setting the service's parent stays and starts it again whenever a signal ends it
// (killed, crashed); any exit of its own, or an image that cannot run, ends the supervision.
[[noreturn]] void SuperviseService(pid_t service, DWORD delayMs, char* const* argv, char* const* envp,
                                   const char* statusPath, const char* outputPath) {
    // Each round waits for the current process, sleeps for the delay and forks the next one. The
    // argument and environment pointers lead into memory copied at the fork, so they stay usable
    // for as long as the supervisor runs.
    for (;;) {
        int status = 0;
        // An interrupted wait is repeated. Any other failure means there is no child left to
        // watch.
        while (::waitpid(service, &status, 0) < 0) {
            if (errno != EINTR)
                ::_exit(0);
        }
        // As by default on Windows, only a crash counts: an exit, with whatever code, is the service's own.
        if (!WIFSIGNALED(status))
            ::_exit(0);
        // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. The
        // remainder is at most 999 ms, which keeps the nanoseconds below the limit of one second.
        struct timespec delay {
            static_cast<time_t>(delayMs / 1000), static_cast<long>(delayMs % 1000) * 1000000
        };
        // An interrupted sleep writes the time left back into delay, so the repeat waits only for
        // the rest.
        while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
        }
        // A service whose state went away (deleted, or its machine's folders removed) is not started again.
        if (::access(statusPath, F_OK) != 0)
            ::_exit(0);
        // The new process has a new pid. It records that pid itself when its dispatcher starts,
        // which is why nothing is reported back from here.
        service = ::fork();
        if (service == 0)
            ExecService(argv, envp, -1, outputPath);
        if (service < 0)
            ::_exit(1);
    }
}

// Starts the image in a process that is not a child of the caller and sets pid only on success.
// The pid, and the error number if the image cannot be executed, come back through a pipe, so the
// caller learns of a failed execve as an ordinary error code.
DWORD Launch(const std::wstring& name, const std::wstring& imagePath, DWORD& pid) {
    // Read before the fork because the registry calls are not allowed after it. A changed recovery
    // setting therefore takes effect at the next start by the manager, not in a supervisor that
    // already runs.
    const DWORD restartDelay = RestartDelay(name);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(imagePath.c_str(), &argc);
    if (!argv || argc < 1) {
        if (argv)
            LocalFree(argv);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<std::string> args;
    std::string program;
    // Only the program is a path to translate; the other arguments are just re-encoded as UTF-8.
    // Everything is copied into args, so the parsed array can be freed before either error return.
    bool mapped = Platform::ToNativePath(argv[0], program);
    for (int i = 0; i < argc; ++i)
        args.push_back(i == 0 ? program : WideToUtf8(argv[i]));
    LocalFree(argv);
    if (!mapped)
        return ERROR_FILE_NOT_FOUND;
    // Tested ahead of the fork so that a missing or non-executable image gives its own error
    // without creating a process.
    if (::access(program.c_str(), X_OK) != 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;

    // Everything the child needs is built before fork: only async-signal-safe calls follow it.
    const std::string statusPath = StatePath(name, ".status");
    const std::string outputPath = StatePath(name, ".log");
    std::vector<std::string> environment;
    // The dispatcher in the new process learns from this variable which service it is. A marker
    // inherited from the starter is dropped first, since a lookup could otherwise find the wrong
    // one; 15 is the length of "TELVAR_SERVICE=".
    std::string marker = "TELVAR_SERVICE=" + WideToUtf8(name);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TELVAR_SERVICE=", 15) != 0)
            environment.emplace_back(*e);
    environment.push_back(marker);
    ApplyServiceEnvironment(name, environment);
    // These arrays point into the strings of args and environment, so neither vector may change
    // from here on.
    std::vector<char*> argvNative, envNative;
    for (auto& a : args)
        argvNative.push_back(a.data());
    argvNative.push_back(nullptr);
    for (auto& e : environment)
        envNative.push_back(e.data());
    envNative.push_back(nullptr);

    // Both ends close on exec. A successful execve thus closes the service's write end without a
    // byte written, and the reader sees end of file in place of an error number.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Two forks separate the service from the caller: this process leads a new session, starts the
    // service and exits, so the service passes to init.
    pid_t intermediate = ::fork();
    if (intermediate < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (intermediate == 0) {
        // The service must not be our child: it outlives us, and init reaps it.
        ::setsid();
        // With a recovery setting one more fork lets the intermediate exit at once while its child
        // becomes the supervisor. If that fork fails the intermediate exits too, and the caller
        // reads no pid and reports ERROR_NOT_ENOUGH_MEMORY.
        if (restartDelay != static_cast<DWORD>(-1) && ::fork() != 0)
            ::_exit(0);  // the supervisor goes on below, a child of init as the service would be
        pid_t service = ::fork();
        if (service == 0)
            ExecService(argvNative.data(), envNative.data(), channel[1], outputPath.c_str());
        // A failed fork sends -1 the same way, which the caller tells apart by testing for a value
        // above 0.
        int child = static_cast<int>(service);
        ssize_t w = ::write(channel[1], &child, sizeof(child));
        (void)w;
        if (restartDelay == static_cast<DWORD>(-1) || service < 0)
            ::_exit(0);
        // The supervisor keeps nothing of its starter: no descriptors, no console.
        int null = ::open("/dev/null", O_RDWR);
        // The spare descriptor needs no close of its own, because everything from 3 upwards is
        // closed next. That also closes this process's write end of the pipe; kept open, it would
        // leave Launch waiting for an end of file for as long as the supervisor lives.
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::syscall(SYS_close_range, 3, ~0U, 0);
        // Signals that can be ignored must not end the supervision. SIGCHLD keeps its default,
        // since ignoring it would discard the exit status that waitpid needs. ExecService puts the
        // defaults back for each service it starts.
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, sig == SIGCHLD ? SIG_DFL : SIG_IGN);
        SuperviseService(service, restartDelay, argvNative.data(), envNative.data(), statusPath.c_str(),
                         outputPath.c_str());
    }
    ::close(channel[1]);
    // Only the intermediate is our child. It exits right after its forks, so this wait is short
    // and leaves no zombie behind.
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int child = -1, error = 0;
    // The write end was closed above because our own copy would keep end of file from ever
    // arriving. The second read returns an error number if execve failed and nothing once it
    // succeeded.
    ssize_t got = ::read(channel[0], &child, sizeof(child));
    ssize_t failed = got == sizeof(child) ? ::read(channel[0], &error, sizeof(error)) : 0;
    ::close(channel[0]);
    if (got != sizeof(child) || child <= 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Any error other than EACCES, such as ENOEXEC for a file in no executable format, is reported
    // as a bad image.
    if (failed == sizeof(error))
        return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT;
    pid = static_cast<DWORD>(child);
    return ERROR_SUCCESS;
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    // Null and an empty string both mean this machine.
    if (lpMachineName && *lpMachineName) {
        // Only the local machine is reachable.
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (lpDatabaseName && !EqualIgnoreCase(lpDatabaseName, SERVICES_ACTIVE_DATABASEW)) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The right to connect comes with every manager handle, asked for or not.
    DWORD access =
        MapGeneric(dwDesiredAccess, SC_MANAGER_ALL_ACCESS, SC_MANAGER_ENUMERATE_SERVICE | READ_CONTROL,
                   SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG | READ_CONTROL,
                   SC_MANAGER_CONNECT | SC_MANAGER_LOCK | READ_CONTROL) |
        SC_MANAGER_CONNECT;
    // One right too many refuses the whole open; the access is not quietly reduced. Creating
    // services is outside the read rights, so a handle that carries it belongs to root.
    if (!IsRoot() && (access & ~kManagerReadRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto* object = new ScObject;
    object->manager = true;
    object->access = access;
    return Insert(object);
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                                LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                                LPCWSTR lpPassword) {
    (void)lpPassword;  // never stored: every service runs as the account of the manager
    ScObject* manager = Lookup(hSCManager, true);
    if (!manager)
        return nullptr;
    // This is the only privilege check here: the right is granted to root alone, so the new handle
    // below gets its mapped access without a second test.
    if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ValidName(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Load-order tags are not kept, so a request for one is refused, and QueryServiceConfigW
    // reports tag 0. The upper limits also refuse SERVICE_NO_CHANGE (0xFFFFFFFF), which has a
    // meaning only when changing a service.
    if (!lpBinaryPathName || !*lpBinaryPathName || dwStartType > SERVICE_DISABLED ||
        dwErrorControl > SERVICE_ERROR_CRITICAL || lpdwTagId ||
        !(dwServiceType & (SERVICE_WIN32 | SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring name(lpServiceName);
    std::wstring displayName = lpDisplayName && *lpDisplayName ? lpDisplayName : name;
    // Taken before the existence check and held past the write, so another holder of this name's
    // lock cannot create the same service in between.
    CStatusLock lock(name);
    ServiceRecord existing;
    if (ReadRecord(name, existing) == ERROR_SUCCESS) {
        // A service marked for deletion still occupies its name until the deletion is finished;
        // the separate error tells the caller that the name will come free.
        SetLastError(existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    if (DisplayNameTaken(displayName, name)) {
        SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
        return nullptr;
    }
    ServiceRecord record;
    record.name = name;
    record.type = dwServiceType;
    record.startType = dwStartType;
    record.errorControl = dwErrorControl;
    record.imagePath = lpBinaryPathName;
    record.displayName = displayName;
    record.group = lpLoadOrderGroup ? lpLoadOrderGroup : L"";
    record.dependencies = SplitDependencies(lpDependencies);
    record.objectName = lpServiceStartName && *lpServiceStartName ? lpServiceStartName : L"LocalSystem";
    // The flag is true for a new record; the functions that change an existing one pass false.
    if (DWORD rc = WriteRecord(record, true); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    auto* object = new ScObject;
    object->name = name;
    object->access = MapServiceAccess(dwDesiredAccess);
    return Insert(object);
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    // Any valid manager handle will do, as each carries the right to connect.
    if (!Lookup(hSCManager, true))
        return nullptr;
    if (!ValidName(lpServiceName)) {
        // A null or empty name is answered as an unknown service, a malformed one such as "a/b" as
        // an invalid name.
        SetLastError(lpServiceName && *lpServiceName ? ERROR_INVALID_NAME : ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // A deletion that was waiting and has become due is completed first, so the name is not opened
    // once more.
    FinishDeletionIfDue(lpServiceName);
    ServiceRecord record;
    if (DWORD rc = ReadRecord(lpServiceName, record); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    DWORD access = MapServiceAccess(dwDesiredAccess);
    if (!IsRoot() && (access & ~kServiceReadRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto* object = new ScObject;
    // Uses the spelling in the record, not the caller's, which may differ from it.
    object->name = record.name;
    object->access = access;
    return Insert(object);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    std::wstring name;
    bool service = false;
    {
        std::lock_guard<std::mutex> lock(g_scLock);
        auto* object = reinterpret_cast<ScObject*>(hSCObject);
        // Erasing by address doubles as the validity check: a second close finds nothing and fails
        // before the pointer is used.
        if (!ScObjects().erase(object))
            return Fail(ERROR_INVALID_HANDLE);
        service = !object->manager;
        // Copied out because the object is deleted here, while the steps below still need the
        // name.
        name = object->name;
        delete object;
    }
    // This runs after g_scLock is released. The handle's count is given back before the deletion
    // is tried, as DeleteService only marks the service and the last close may be what completes
    // it.
    if (service) {
        ReleaseOpenHandle(name);
        FinishDeletionIfDue(name);
    }
    return TRUE;
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                 DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                                 LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                                 LPCWSTR lpPassword, LPCWSTR lpDisplayName) {
    (void)lpPassword;
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_CHANGE_CONFIG))
        return Fail(ERROR_ACCESS_DENIED);
    // SERVICE_NO_CHANGE is the largest DWORD and would fail the range tests, so it is exempted
    // first.
    if ((dwStartType != SERVICE_NO_CHANGE && dwStartType > SERVICE_DISABLED) ||
        (dwErrorControl != SERVICE_NO_CHANGE && dwErrorControl > SERVICE_ERROR_CRITICAL) || lpdwTagId)
        return Fail(ERROR_INVALID_PARAMETER);
    // Held from reading the record to writing it, so that two changes under this lock cannot
    // overwrite each other's fields.
    CStatusLock lock(object->name);
    ServiceRecord record;
    if (DWORD rc = ReadRecord(object->name, record); rc != ERROR_SUCCESS)
        return Fail(rc);
    if (record.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (dwServiceType != SERVICE_NO_CHANGE)
        record.type = dwServiceType;
    if (dwStartType != SERVICE_NO_CHANGE)
        record.startType = dwStartType;
    if (dwErrorControl != SERVICE_NO_CHANGE)
        record.errorControl = dwErrorControl;
    // From here on a null pointer means "leave as it is". An empty dependency list is not null and
    // clears the dependencies.
    if (lpBinaryPathName)
        record.imagePath = lpBinaryPathName;
    if (lpLoadOrderGroup)
        record.group = lpLoadOrderGroup;
    if (lpDependencies)
        record.dependencies = SplitDependencies(lpDependencies);
    if (lpServiceStartName)
        record.objectName = lpServiceStartName;
    if (lpDisplayName) {
        // All changes so far are in the local copy, so a name conflict leaves the stored service
        // entirely unchanged.
        if (DisplayNameTaken(lpDisplayName, record.name))
            return Fail(ERROR_DUPLICATE_SERVICE_NAME);
        record.displayName = lpDisplayName;
    }
    if (DWORD rc = WriteRecord(record, false); rc != ERROR_SUCCESS)
        return Fail(rc);
    return TRUE;
}

BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_CHANGE_CONFIG))
        return Fail(ERROR_ACCESS_DENIED);
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION && dwInfoLevel != SERVICE_CONFIG_DELAYED_AUTO_START_INFO &&
        dwInfoLevel != SERVICE_CONFIG_FAILURE_ACTIONS)
        return Fail(ERROR_INVALID_LEVEL);
    if (!lpInfo)
        return Fail(ERROR_INVALID_ADDRESS);
    CStatusLock lock(object->name);
    ServiceRecord record;
    if (DWORD rc = ReadRecord(object->name, record); rc != ERROR_SUCCESS)
        return Fail(rc);
    if (record.markedForDelete)
        return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    // The description is part of the record and goes through WriteRecord. The other two levels are
    // single values, written straight into the service's key.
    if (dwInfoLevel == SERVICE_CONFIG_DESCRIPTION) {
        auto* info = static_cast<SERVICE_DESCRIPTIONW*>(lpInfo);
        // A null text leaves the description as it is, an empty one removes it.
        if (!info->lpDescription)
            return TRUE;
        record.description = info->lpDescription;
        if (DWORD rc = WriteRecord(record, false); rc != ERROR_SUCCESS)
            return Fail(rc);
        return TRUE;
    }
    HKEY key = nullptr;
    std::wstring path = std::wstring(kServicesKey) + L"\\" + record.name;
    if (LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key); rc != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(rc));
    if (dwInfoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        auto* actions = static_cast<SERVICE_FAILURE_ACTIONSW*>(lpInfo);
        // Only the first restart action counts, whatever its position. With the actions none,
        // restart after 5000 and restart after 60000, the stored delay is 5000, and
        // SuperviseService uses it for every crash.
        const SC_ACTION* restart = nullptr;
        for (DWORD i = 0; actions->lpsaActions && i < actions->cActions && !restart; ++i)
            if (actions->lpsaActions[i].Type == SC_ACTION_RESTART)
                restart = &actions->lpsaActions[i];
        // Without a restart action the value is removed, which is how RestartDelay sees that no
        // recovery is wanted.
        LSTATUS rc = restart ? RegSetValueExW(key, L"RestartDelay", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&restart->Delay), sizeof(DWORD))
                             : RegDeleteValueW(key, L"RestartDelay");
        RegCloseKey(key);
        // Removing a value that was not there is a success, because the wanted state already
        // holds.
        return rc == ERROR_SUCCESS || (!restart && rc == ERROR_FILE_NOT_FOUND) ? TRUE
                                                                               : Fail(static_cast<DWORD>(rc));
    }
    // The other two levels have returned by now, so this structure type is the right one. Any
    // nonzero flag is stored as 1.
    auto* info = static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(lpInfo);
    DWORD delayed = info->fDelayedAutostart ? 1 : 0;
    LSTATUS rc = RegSetValueExW(key, L"DelayedAutostart", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&delayed), sizeof(delayed));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_QUERY_CONFIG))
        return Fail(ERROR_ACCESS_DENIED);
    if (!pcbBytesNeeded)
        return Fail(ERROR_INVALID_ADDRESS);
    ServiceRecord record;
    if (DWORD rc = ReadRecord(object->name, record); rc != ERROR_SUCCESS)
        return Fail(rc);
    // Each dependency brings its own terminator, so {A, B} becomes "A\0B\0"; the end of the whole
    // list is added while copying.
    std::wstring dependencies;
    for (const auto& d : record.dependencies)
        dependencies += d + L'\0';
    // The strings follow the structure in the caller's buffer, as the caller frees one block.
    const std::wstring* texts[] = {&record.imagePath, &record.group, &dependencies, &record.objectName,
                                   &record.displayName};
    size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
    // Counts one terminator per text and a second for the dependency list. An image path of 10
    // characters, no group, the dependencies A and B, "LocalSystem" and a display name of 3 need
    // 11 + 1 + 6 + 12 + 4 = 34 characters after the structure.
    for (const auto* t : texts)
        needed += (t->size() + 1 + (t == &dependencies ? 1 : 0)) * sizeof(wchar_t);
    *pcbBytesNeeded = static_cast<DWORD>(needed);
    // The size was stored above even though the call fails, so a caller can ask with a null buffer
    // first and allocate what is needed.
    if (!lpServiceConfig || cbBufSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* cursor = reinterpret_cast<wchar_t*>(lpServiceConfig + 1);
    LPWSTR placed[5];
    // Must write exactly what the size loop counted. Copying by length, not up to a terminator,
    // carries the zeros inside the dependency list along.
    for (int i = 0; i < 5; ++i) {
        placed[i] = cursor;
        std::wmemcpy(cursor, texts[i]->data(), texts[i]->size());
        cursor += texts[i]->size();
        *cursor++ = L'\0';
        if (texts[i] == &dependencies)
            *cursor++ = L'\0';
    }
    lpServiceConfig->dwServiceType = record.type;
    lpServiceConfig->dwStartType = record.startType;
    lpServiceConfig->dwErrorControl = record.errorControl;
    lpServiceConfig->lpBinaryPathName = placed[0];
    lpServiceConfig->lpLoadOrderGroup = placed[1];
    lpServiceConfig->dwTagId = 0;
    lpServiceConfig->lpDependencies = placed[2];
    lpServiceConfig->lpServiceStartName = placed[3];
    lpServiceConfig->lpDisplayName = placed[4];
    return TRUE;
}

// Marks the service and removes nothing itself; this handle stays open and must still be closed.
// FinishDeletionIfDue is tried when a service handle closes, when the service reports that it
// stopped and before it is opened again.
BOOL WINAPI DeleteService(SC_HANDLE hService) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & DELETE))
        return Fail(ERROR_ACCESS_DENIED);
    std::wstring name = object->name;
    {
        CStatusLock lock(name);
        ServiceRecord record;
        if (DWORD rc = ReadRecord(name, record); rc != ERROR_SUCCESS)
            return Fail(rc);
        if (record.markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (DWORD rc = MarkForDelete(name); rc != ERROR_SUCCESS)
            return Fail(rc);
    }
    return TRUE;
}

// Stores the arguments and a pending status, launches the image, then waits until the new
// process's dispatcher marks the status as ready. Success means the dispatcher has the service,
// not that it has reached the running state.
BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_START))
        return Fail(ERROR_ACCESS_DENIED);
    std::wstring name = object->name;
    {
        CStatusLock lock(name);
        ServiceRecord record;
        if (DWORD rc = ReadRecord(name, record); rc != ERROR_SUCCESS)
            return Fail(rc);
        if (record.markedForDelete)
            return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (record.startType == SERVICE_DISABLED)
            return Fail(ERROR_SERVICE_DISABLED);
        // Every state but stopped counts as running, the pending and paused ones included, so a
        // second start during the first is refused.
        if (CurrentStatus(name).status.dwCurrentState != SERVICE_STOPPED)
            return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        std::vector<std::wstring> args;
        // A null element becomes an empty string to keep the later arguments in their places. A
        // null array gives no arguments, whatever the count says.
        for (DWORD i = 0; i < dwNumServiceArgs && lpServiceArgVectors; ++i)
            args.emplace_back(lpServiceArgVectors[i] ? lpServiceArgVectors[i] : L"");
        // Saved before the launch, because the new process picks the arguments up in its
        // dispatcher, which also puts the service name in front of them.
        SaveStartArguments(name, args);
        // A fresh record replaces the one of an earlier run, whose ready mark would end the wait
        // below at once. It must be stored before the launch, or it could overwrite what the new
        // process reports.
        StoredStatus pending;
        pending.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        pending.status.dwCurrentState = SERVICE_START_PENDING;
        pending.status.dwWaitHint = 2000;
        if (!SaveStatus(name, pending))
            return Fail(ERROR_ACCESS_DENIED);
        DWORD pid = 0;
        // The pending status is withdrawn after a failed launch, or the service would appear to be
        // starting with no process behind it.
        if (DWORD rc = Launch(name, record.imagePath, pid); rc != ERROR_SUCCESS) {
            ::unlink(StatePath(name, ".status").c_str());
            return Fail(rc);
        }
        // The service may already have reported under its own pid; never undo that.
        StoredStatus now;
        if (LoadStatus(name, now) && now.pid == 0) {
            now.pid = pid;
            now.processStart = ProcessStartTime(pid);
            SaveStatus(name, now);
        }
    }
    // As on Windows, the call returns once the service process's dispatcher has taken the service.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The status lock has been released by now: the dispatcher takes the lock of the same name
    // before it sets its ready mark.
    for (;;) {
        StoredStatus stored;
        bool loaded = LoadStatus(name, stored);
        // Tested before the stopped state, so a service that did its work and stopped between two
        // looks still counts as started.
        if (loaded && stored.dispatcherReady)
            return TRUE;
        // The process ended before its dispatcher was ready, or its status record has gone.
        if (!loaded || CurrentStatus(name).status.dwCurrentState == SERVICE_STOPPED)
            return Fail(ERROR_PROCESS_ABORTED);
        if (std::chrono::steady_clock::now() > deadline) {
            // A pid of 0 must not reach kill, which would then signal the caller's own process
            // group.
            if (stored.pid)
                ::kill(static_cast<pid_t>(stored.pid), SIGKILL);
            return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    // Each control needs one particular right on the handle. It is settled and checked before
    // anything is sent.
    DWORD needed = 0;
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            needed = SERVICE_STOP;
            break;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_PARAMCHANGE:
            needed = SERVICE_PAUSE_CONTINUE;
            break;
        case SERVICE_CONTROL_INTERROGATE:
            needed = SERVICE_INTERROGATE;
            break;
        // Shutdown is a standard control but falls below 128 and is refused here too; the
        // dispatcher raises it itself when it gets SIGTERM.
        default:
            // Only the user-defined range may be sent besides the standard controls.
            if (dwControl < 128 || dwControl > 255)
                return Fail(ERROR_INVALID_SERVICE_CONTROL);
            needed = SERVICE_USER_DEFINED_CONTROL;
    }
    if (!(object->access & needed))
        return Fail(ERROR_ACCESS_DENIED);
    // Blocks until the service's handler has returned or the control times out, so a slow handler
    // holds up this call.
    DWORD result = SendControl(object->name, dwControl, 0);
    // Read after the control and filled in even when it was refused, so the caller can see the
    // state behind the refusal. The error is set last, where the status query cannot overwrite it.
    CopyStatus(CurrentStatus(object->name), lpServiceStatus);
    if (result != NO_ERROR)
        return Fail(result);
    return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_QUERY_STATUS))
        return Fail(ERROR_ACCESS_DENIED);
    if (!lpServiceStatus)
        return Fail(ERROR_INVALID_ADDRESS);
    CopyStatus(CurrentStatus(object->name), lpServiceStatus);
    return TRUE;
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                 DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (InfoLevel != SC_STATUS_PROCESS_INFO)
        return Fail(ERROR_INVALID_LEVEL);
    if (!(object->access & SERVICE_QUERY_STATUS))
        return Fail(ERROR_ACCESS_DENIED);
    if (!pcbBytesNeeded)
        return Fail(ERROR_INVALID_ADDRESS);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The required size is already stored, so a call with a null buffer can be used to ask for it.
    if (!lpBuffer || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    StoredStatus stored = CurrentStatus(object->name);
    SERVICE_STATUS_PROCESS info{};
    // The process variant begins with the same fields in the same order as SERVICE_STATUS, so one
    // copy fills them; the pid and the flags follow.
    std::memcpy(&info, &stored.status, sizeof(SERVICE_STATUS));
    info.dwProcessId = stored.pid;
    info.dwServiceFlags = 0;
    // Copied as bytes because the caller's byte buffer need not be aligned for the structure.
    std::memcpy(lpBuffer, &info, sizeof(info));
    return TRUE;
}

BOOL WINAPI EnumDependentServicesW(SC_HANDLE hService, DWORD dwServiceState,
                                   LPENUM_SERVICE_STATUSW lpServices, DWORD cbBufSize, LPDWORD pcbBytesNeeded,
                                   LPDWORD lpServicesReturned) {
    ScObject* object = Lookup(hService, false);
    if (!object)
        return FALSE;
    if (!(object->access & SERVICE_ENUMERATE_DEPENDENTS))
        return Fail(ERROR_ACCESS_DENIED);
    // Active is 1, inactive 2 and all 3, so the range admits exactly the valid combinations of the
    // two bits.
    if (dwServiceState < SERVICE_ACTIVE || dwServiceState > SERVICE_STATE_ALL)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!pcbBytesNeeded || !lpServicesReturned)
        return Fail(ERROR_INVALID_ADDRESS);
    // Direct and indirect dependents, nearest first.
    std::vector<ServiceRecord> all;
    for (const auto& name : ListServiceNames()) {
        ServiceRecord record;
        if (ReadRecord(name, record) == ERROR_SUCCESS)
            all.push_back(record);
    }
    // Points into all, which must not grow or shrink from here on.
    std::vector<const ServiceRecord*> found;
    // Searches breadth first from this service. If B depends on A and C on B, asking for A finds B
    // in the first round and C in the second.
    std::deque<std::wstring> queue{object->name};
    while (!queue.empty()) {
        std::wstring current = queue.front();
        queue.pop_front();
        for (const auto& record : all) {
            bool depends = std::any_of(record.dependencies.begin(), record.dependencies.end(),
                                       [&](const std::wstring& d) { return EqualIgnoreCase(d, current); });
            bool seen = std::any_of(found.begin(), found.end(), [&](const ServiceRecord* r) {
                return EqualIgnoreCase(r->name, record.name);
            });
            // Leaving out services already found, and the starting one, ends the search even when
            // dependencies form a circle.
            if (depends && !seen && !EqualIgnoreCase(record.name, object->name)) {
                found.push_back(&record);
                queue.push_back(record.name);
            }
        }
    }
    // Each status is read once and kept, so the size, the filter and the returned entries agree
    // even if a service changes state meanwhile.
    std::vector<std::pair<const ServiceRecord*, SERVICE_STATUS>> chosen;
    size_t needed = 0;
    for (const auto* record : found) {
        SERVICE_STATUS status = CurrentStatus(record->name).status;
        bool active = status.dwCurrentState != SERVICE_STOPPED;
        if (!((active && (dwServiceState & SERVICE_ACTIVE)) ||
              (!active && (dwServiceState & SERVICE_INACTIVE))))
            continue;
        chosen.emplace_back(record, status);
        // One fixed entry plus both names with their terminators: names of 3 and 5 characters take
        // 10 characters of text.
        needed += sizeof(ENUM_SERVICE_STATUSW) +
                  (record->name.size() + record->displayName.size() + 2) * sizeof(wchar_t);
    }
    *pcbBytesNeeded = static_cast<DWORD>(needed);
    *lpServicesReturned = 0;
    // Nothing is filled in part: a short buffer gives the full size and a count of 0. With no
    // dependents to report, even a null buffer succeeds.
    if (needed > cbBufSize || (!lpServices && needed))
        return Fail(ERROR_MORE_DATA);
    // The texts start right after the last entry, so the entries stay one array and the caller
    // frees a single block.
    auto* text = reinterpret_cast<wchar_t*>(lpServices + chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        const ServiceRecord& record = *chosen[i].first;
        lpServices[i].lpServiceName = text;
        // The copy returns its destination, and adding the length plus 1 moves past the terminator
        // to where the next text goes.
        text = std::wmemcpy(text, record.name.c_str(), record.name.size() + 1) + record.name.size() + 1;
        lpServices[i].lpDisplayName = text;
        text = std::wmemcpy(text, record.displayName.c_str(), record.displayName.size() + 1) +
               record.displayName.size() + 1;
        lpServices[i].ServiceStatus = chosen[i].second;
    }
    *lpServicesReturned = static_cast<DWORD>(chosen.size());
    return TRUE;
}
