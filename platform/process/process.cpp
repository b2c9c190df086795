// Processes over /proc, pidfds, signals and posix_spawn.
#include "process/process.h"

#include <psapi.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/errno_map.h"
#include "base/time.h"
#include "telvar/Modules.h"
#include "process/token.h"
#include "paths/pathmap.h"
#include "sync/sync.h"
#include "telvar/Utf16.h"
#include "sync/threads.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace Platform {
namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdKill(int pidfd) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// The exit code as this system reports it: the exit status, or 128 + the signal that ended it.
DWORD ExitCodeFromWait(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return static_cast<DWORD>(info.si_status);
    return 128u + static_cast<DWORD>(info.si_status);
}

// Children started by CreateProcessW that still need reaping, or are still referred to.
std::mutex g_childLock;  // guards the table and every record; taken after an object's own lock
std::vector<std::shared_ptr<CChildRecord>>& Children() {
    static auto* children = new std::vector<std::shared_ptr<CChildRecord>>;
    return *children;
}

// Reaps the child if it ended; g_childLock held.
void ReapLocked(CChildRecord& child) {
    if (child.reaped)
        return;
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG) !=
        0) {
        if (errno != ECHILD)
            return;
        // Someone else in this process reaped it: it has ended, its status is lost.
        child.reaped = true;
        child.exitCode = child.terminated ? child.terminateCode : 0;
        return;
    }
    if (info.si_pid == 0)
        return;
    child.reaped = true;
    child.exitCode = child.terminated && info.si_code == CLD_KILLED && info.si_status == SIGKILL
                         ? child.terminateCode
                         : ExitCodeFromWait(info);
}

// Reaps ended children and forgets those nobody refers to any more.
void SweepChildrenLocked() {
    auto& children = Children();
    for (auto& c : children)
        ReapLocked(*c);
    std::erase_if(children,
                  [](const std::shared_ptr<CChildRecord>& c) { return c->reaped && c.use_count() == 1; });
}

std::shared_ptr<CChildRecord> FindChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_childLock);
    SweepChildrenLocked();
    for (auto& c : Children())
        if (c->pid == pid && !c->reaped)
            return c;
    return nullptr;
}

}  // namespace

std::string ProcessExePath(DWORD pid) {
    char buffer[PATH_MAX + 32];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

namespace {

// The exit status the kernel keeps for a zombie that is not our child (field 52 of stat).
bool ZombieExitCode(DWORD pid, DWORD& code) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;)
        f.push_back(s);
    // f[0] is field 3 (state); the exit code is field 52.
    if (f.size() < 50 || f[0] != "Z")
        return false;
    int status = std::stoi(f[49]);
    code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                             : 128u + static_cast<DWORD>(WTERMSIG(status));
    return true;
}

}  // namespace

CChildRecord::~CChildRecord() {
    if (pidfd >= 0)
        ::close(pidfd);
}

CProcessObject::CProcessObject(DWORD pid, int pidfd, DWORD access, std::shared_ptr<CChildRecord> child)
    : m_pid(pid),
      m_pidfd(pidfd),
      m_access(access),
      m_child(std::move(child)),
      m_exePath(ProcessExePath(pid)) {}

CProcessObject::~CProcessObject() {
    if (!m_child && m_pidfd >= 0)
        ::close(m_pidfd);
    if (m_child) {
        // The record goes when reaped; a child still running is reaped by a later sweep.
        m_child.reset();
        std::lock_guard<std::mutex> lock(g_childLock);
        SweepChildrenLocked();
    }
}

bool CProcessObject::IsSelf() const {
    return m_pid == static_cast<DWORD>(getpid());
}

bool CProcessObject::Exited() {
    if (IsSelf())
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_exited)
        return true;
    if (m_child) {
        std::lock_guard<std::mutex> childLock(g_childLock);
        ReapLocked(*m_child);
        if (!m_child->reaped)
            return false;
        m_exitCode = m_child->exitCode;
    } else {
        pollfd p{m_pidfd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        DWORD code = 0;
        // A process we did not start tells its status only while it is a zombie; otherwise 0.
        if (m_terminated)
            code = m_terminateCode;
        else if (!ZombieExitCode(m_pid, code))
            code = 0;
        m_exitCode = code;
    }
    m_exited = true;
    return true;
}

DWORD CProcessObject::ExitCode() {
    return Exited() ? m_exitCode : STILL_ACTIVE;
}

bool CProcessObject::Kill(DWORD exitCode) {
    if (Exited())
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    int fd = m_pidfd;
    if (m_child) {
        std::lock_guard<std::mutex> childLock(g_childLock);
        m_child->terminated = true;
        m_child->terminateCode = exitCode;
        fd = m_child->pidfd;
    }
    m_terminated = true;
    m_terminateCode = exitCode;
    return PidfdKill(fd) == 0;
}

std::shared_ptr<KernelObject> CurrentProcessObject() {
    static std::mutex lock;
    static std::shared_ptr<CProcessObject> self;
    std::lock_guard<std::mutex> guard(lock);
    // Made again in a forked child, whose pid differs.
    if (!self || !self->IsSelf())
        self =
            std::make_shared<CProcessObject>(static_cast<DWORD>(getpid()), -1, PROCESS_ALL_ACCESS, nullptr);
    return self;
}

// GetCurrentProcess() names this process's object.
const bool s_processPseudoHandle = SetPseudoHandleMaker(GetCurrentProcess(), &CurrentProcessObject);

std::shared_ptr<CProcessObject> LookupProcess(HANDLE handle) {
    auto process = std::dynamic_pointer_cast<CProcessObject>(ResolveHandle(handle));
    if (!process)
        SetLastError(ERROR_INVALID_HANDLE);
    return process;
}

bool ProcessUid(DWORD pid, uid_t& uid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned real = 0, effective = 0;
            fields >> real >> effective;
            uid = effective;
            return true;
        }
    }
    return false;
}

bool MayOpenProcessOf(uid_t uid) {
    return geteuid() == 0 || uid == geteuid();
}

bool NativeToWindows(const std::string& native, std::wstring& windows) {
    return !native.empty() && ToWindowsPath(native, windows);
}

namespace {

// An image path in the form asked for; ERROR_GEN_FAILURE when the process has no executable file.
bool ImagePath(CProcessObject& process, bool device, std::wstring& path) {
    if (!CanQuery(process.Access())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::string& exe = process.ExePath();
    if (exe.empty() || !(device ? ToDevicePath(exe, path) : NativeToWindows(exe, path))) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

HANDLE WINAPI GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

DWORD WINAPI GetProcessId(HANDLE Process) {
    auto process = LookupProcess(Process);
    return process ? process->Pid() : 0;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    if (dwProcessId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uid_t uid = 0;
    if (!ProcessUid(dwProcessId, uid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!MayOpenProcessOf(uid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Whoever may open a process here may do everything with it.
    if (dwDesiredAccess & MAXIMUM_ALLOWED)
        dwDesiredAccess = (dwDesiredAccess & ~MAXIMUM_ALLOWED) | PROCESS_ALL_ACCESS;
    if (dwProcessId == static_cast<DWORD>(getpid())) {
        auto self = std::make_shared<CProcessObject>(dwProcessId, -1, dwDesiredAccess, nullptr);
        return InsertHandle(self);
    }
    auto child = FindChild(static_cast<pid_t>(dwProcessId));
    int pidfd = child ? child->pidfd : PidfdOpen(static_cast<pid_t>(dwProcessId));
    if (pidfd < 0) {
        // A thread id that is not a process, or a process that just ended.
        SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return InsertHandle(std::make_shared<CProcessObject>(dwProcessId, pidfd, dwDesiredAccess, child));
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!(process->Access() & PROCESS_TERMINATE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (process->IsSelf()) {
        std::fflush(nullptr);
        ::_exit(static_cast<int>(uExitCode));
    }
    // As on Windows, a process that has already ended cannot be terminated.
    if (!process->Kill(uExitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    NotifyWaiters();
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!CanQuery(process->Access()) || !lpExitCode) {
        SetLastError(lpExitCode ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = process->ExitCode();
    return TRUE;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!lpExeName || !lpdwSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring path;
    if (!ImagePath(*process, (dwFlags & PROCESS_NAME_NATIVE) != 0, path))
        return FALSE;
    if (path.size() + 1 > *lpdwSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wmemcpy(lpExeName, path.c_str(), path.size() + 1);
    *lpdwSize = static_cast<DWORD>(path.size());
    return TRUE;
}

DWORD WINAPI GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return 0;
    std::wstring path;
    if (!ImagePath(*process, true, path))
        return 0;
    if (!lpImageFileName || path.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wmemcpy(lpImageFileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!CanQuery(process->Access()) || !Wow64Process) {
        SetLastError(Wow64Process ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A 32-bit ELF executable is what runs "under WOW64" on a 64-bit machine.
    unsigned char ident[5] = {};
    std::ifstream in(process->ExePath(), std::ios::binary);
    in.read(reinterpret_cast<char*>(ident), sizeof(ident));
    *Wow64Process = in &&
                    std::memcmp(ident,
                                "\x7f"
                                "ELF",
                                4) == 0 &&
                    ident[4] == 1 && sizeof(void*) == 8;
    return TRUE;
}

namespace {

// Fields 3 onward of /proc/<pid>/stat (after the command name, which may hold spaces).
bool StatFields(DWORD pid, std::vector<std::string>& fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return false;
    std::istringstream stream(text.substr(close + 2));
    fields.clear();
    for (std::string s; stream >> s;)
        fields.push_back(s);
    return fields.size() >= 20;
}

// The instant the machine booted, in FILETIME ticks: the realtime clock less the boot-time clock, against
// which start times are counted ("btime" of /proc/stat has whole seconds only). Taken once, so that one
// process reads the same creation time each time it asks.
bool BootTime(uint64_t& fileTicks) {
    static const uint64_t boot = [] {
        timespec real{}, booted{};
        if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &booted) != 0)
            return uint64_t{0};
        const int64_t ns = (static_cast<int64_t>(real.tv_sec) - booted.tv_sec) * 1000000000LL +
                           (static_cast<int64_t>(real.tv_nsec) - booted.tv_nsec);
        return ns > 0 ? kUnixEpochInFileTime + static_cast<uint64_t>(ns / 100) : uint64_t{0};
    }();
    fileTicks = boot;
    return boot != 0;
}

}  // namespace

BOOL WINAPI GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                            LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    auto process = LookupProcess(hProcess);
    if (!process)
        return FALSE;
    if (!CanQuery(process->Access()) || !lpCreationTime || !lpExitTime || !lpKernelTime || !lpUserTime) {
        SetLastError(CanQuery(process->Access()) ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<std::string> f;
    uint64_t boot = 0;
    if (!StatFields(process->Pid(), f) || !BootTime(boot)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // f[0] is field 3: utime is field 14, stime 15 and starttime 22, all in clock ticks.
    const uint64_t hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    auto toFileTicks = [hz](uint64_t clockTicks) { return clockTicks * kFileTimeTicksPerSecond / hz; };
    uint64_t start = std::stoull(f[19]);
    *lpCreationTime = TicksToFileTime(boot + toFileTicks(start));
    *lpExitTime = TicksToFileTime(0);
    *lpKernelTime = TicksToFileTime(toFileTicks(std::stoull(f[12])));
    *lpUserTime = TicksToFileTime(toFileTicks(std::stoull(f[11])));
    return TRUE;
}

BOOL WINAPI GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb) {
    auto process = LookupProcess(Process);
    if (!process)
        return FALSE;
    if (!CanQuery(process->Access()) || !ppsmemCounters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(CanQuery(process->Access()) ? ERROR_INSUFFICIENT_BUFFER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::ifstream status("/proc/" + std::to_string(process->Pid()) + "/status");
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    std::string line;
    while (std::getline(status, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const SIZE_T bytes = static_cast<SIZE_T>(std::strtoull(line.c_str() + colon + 1, nullptr, 10)) * 1024;
        if (key == "VmRSS")
            counters.WorkingSetSize = bytes;
        else if (key == "VmHWM")
            counters.PeakWorkingSetSize = bytes;
        else if (key == "VmData")
            counters.PagefileUsage = bytes;
        else if (key == "VmPeak")
            counters.PeakPagefileUsage = bytes;
    }
    *ppsmemCounters = counters;
    return TRUE;
}

void WINAPI ExitProcess(UINT uExitCode) {
    // Other threads still run, so static destructors would race with them: flush and leave.
    std::fflush(nullptr);
    // Only the low byte of an exit status survives here; a failure whose low byte is 0 must not read as
    // success.
    int status = static_cast<int>(uExitCode & 0xFF);
    ::_exit(uExitCode != 0 && status == 0 ? 255 : status);
}

namespace {

// Joins arguments into one command line that splits back into the same arguments.
std::wstring JoinCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (i)
            line += L' ';
        if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
            line += a;
            continue;
        }
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

// Splits a command line as the C runtime builds argv; the program name takes no backslash escapes.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    size_t i = 0, n = line.size();
    while (i < n && (line[i] == L' ' || line[i] == L'\t'))
        ++i;
    if (i >= n)
        return args;
    std::wstring program;
    if (line[i] == L'"') {
        size_t end = line.find(L'"', i + 1);
        program = line.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
        i = end == std::wstring::npos ? n : end + 1;
    } else {
        while (i < n && line[i] != L' ' && line[i] != L'\t')
            program += line[i++];
    }
    args.push_back(program);
    for (;;) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i >= n)
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            size_t backslashes = 0;
            while (i < n && line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == L'"') {
                arg.append(backslashes / 2, L'\\');
                if (backslashes % 2) {
                    arg += L'"';
                } else if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, L'\\');
                if (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

// A regular file; whether it can run is the spawn's to tell (ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT).
bool IsProgramFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithExe(const std::wstring& name) {
    if (name.size() < 4)
        return false;
    std::wstring tail = name.substr(name.size() - 4);
    for (auto& c : tail)
        c = towlower(c);
    return tail == L".exe";
}

// Finds the program to run; the ELF programs here may lack the ".exe" their Windows names carry.
bool ResolveProgram(const std::wstring& name, std::string& native) {
    std::vector<std::wstring> spellings{name};
    if (EndsWithExe(name))
        spellings.push_back(name.substr(0, name.size() - 4));
    bool hasFolder = name.find_first_of(L"\\/:") != std::wstring::npos;
    for (const auto& spelling : spellings) {
        if (hasFolder) {
            std::string candidate;
            if (ToNativePath(spelling, candidate) && IsProgramFile(candidate)) {
                native = candidate;
                return true;
            }
            continue;
        }
        // A bare name: the folder of this program first, then PATH (never the current folder).
        std::vector<std::string> folders;
        std::string self = ProcessExePath(static_cast<DWORD>(getpid()));
        folders.push_back(self.substr(0, self.rfind('/')));
        std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        for (std::string folder; std::getline(path, folder, ':');)
            if (!folder.empty())
                folders.push_back(folder);
        for (const auto& folder : folders) {
            std::string candidate = folder + "/" + WindowsNameToNative(spelling);
            if (IsProgramFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
                native = candidate;
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> EnvironmentFrom(LPVOID block, bool wide) {
    std::vector<std::string> env;
    if (wide) {
        for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1)
            env.push_back(WideToUtf8(p));
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += strlen(p) + 1)
            env.emplace_back(p);
    }
    return env;
}

DWORD SpawnError(int error, const std::string& program) {
    switch (error) {
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case E2BIG:
            return ERROR_BAD_ENVIRONMENT;
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return Win32ErrorFromErrno(error, program);
    }
}

// fork and exec for a start as another user, which posix_spawn cannot do. The child makes only
// async-signal-safe calls: everything it needs is prepared before the fork. The exec's failure comes back
// through a close-on-exec pipe, so the caller sees it as posix_spawn would report it.
int SpawnAsUser(pid_t& pid, const std::string& program, std::vector<char*>& argv, char** envp,
                const CUserIdentity& user, bool useStd, const HANDLE (&stdHandles)[3], bool detached,
                bool inheritHandles, const std::string& folder) {
    int fds[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (useStd) {
            auto object = LookupHandle(stdHandles[i]);
            fds[i] = object ? object->NativeDescriptor() : -1;
        }
    }
    bool nullStd = useStd || detached;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t child = ::fork();
    if (child == 0) {
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::signal(s, SIG_DFL);
        if (detached)
            ::setsid();
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) {
                ::dup2(fds[i], i);
            } else if (nullStd) {
                int n = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
                if (n >= 0 && n != i) {
                    ::dup2(n, i);
                    ::close(n);
                }
            }
        }
        int error = 0;
        if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
            ::setuid(user.uid) != 0)
            error = errno ? errno : EPERM;
        if (!error && !folder.empty() && ::chdir(folder.c_str()) != 0)
            error = errno;
        if (!error) {
            // Without inheritance nothing but the standard handles and the report pipe stays open.
            if (!inheritHandles) {
                unsigned keep = static_cast<unsigned>(report[1]);
                if (keep > 3)
                    ::syscall(SYS_close_range, 3u, keep - 1, 0u);
                ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
            }
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            ::execve(program.c_str(), argv.data(), envp);
            error = errno;
        }
        ssize_t ignored = ::write(report[1], &error, sizeof(error));
        (void)ignored;
        ::_exit(127);
    }
    int forkError = child < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof(error)) && error != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return error;
    }
    pid = child;
    return 0;
}

// The main thread of a started process: it ends when the process ends.
class CChildMainThread : public CThreadObject {
public:
    explicit CChildMainThread(std::shared_ptr<CProcessObject> process) : m_process(std::move(process)) {}
    bool NeedsPolling() const override { return true; }
    bool Ended() override { return m_process->Exited(); }
    DWORD ExitCode() override { return m_process->ExitCode(); }

private:
    std::shared_ptr<CProcessObject> m_process;
};

}  // namespace

namespace {
// Callers that must cope with older systems look these up by name.
CBuiltinExport s_isWow64Process(L"kernel32.dll", "IsWow64Process", reinterpret_cast<void*>(&IsWow64Process));
CBuiltinExport s_queryFullProcessImageName(L"kernel32.dll", "QueryFullProcessImageNameW",
                                           reinterpret_cast<void*>(&QueryFullProcessImageNameW));
CBuiltinExport s_getProcessImageFileName(L"psapi.dll", "GetProcessImageFileNameW",
                                         reinterpret_cast<void*>(&GetProcessImageFileNameW));
}  // namespace

LPWSTR WINAPI GetCommandLineW() {
    static std::wstring line = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::wstring> args;
        for (size_t start = 0; start < raw.size();) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos)
                end = raw.size();
            args.push_back(Utf8ToWide(raw.substr(start, end - start)));
            start = end + 1;
        }
        return JoinCommandLine(args);
    }();
    return line.data();
}

LPSTR WINAPI GetCommandLineA() {
    static std::string line = WideToUtf8(GetCommandLineW());
    return line.data();
}

namespace {

// posix_spawn returns once the child's exec has let go of this process's memory, a moment before the kernel
// gives the child its new image: until then /proc shows the child as a copy of this program. Windows
// callers see the new image as soon as CreateProcess returns, so the start waits for it (bounded). The
// kernel clears PF_FORKNOEXEC once the image is in place.
void WaitForNewImage(pid_t pid) {
    constexpr unsigned long kForkedNotExecuted = 0x40;  // PF_FORKNOEXEC
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int turn = 0;; ++turn) {
        std::vector<std::string> f;
        if (!StatFields(static_cast<DWORD>(pid), f) || f[0] == "Z" || f[0] == "X" ||
            (std::stoul(f[6]) & kForkedNotExecuted) == 0 || std::chrono::steady_clock::now() >= end)
            return;
        if (turn < 100)
            ::sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Starts a program for CreateProcessW, or for CreateProcessAsUserW as another user (`user` not null).
BOOL StartProcess(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, BOOL bInheritHandles,
                  DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                  LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation,
                  const CUserIdentity* user) {
    if ((!lpApplicationName && !lpCommandLine) || !lpStartupInfo || !lpProcessInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwCreationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::vector<std::wstring> args = SplitCommandLine(lpCommandLine ? lpCommandLine : L"");
    std::wstring program =
        lpApplicationName ? std::wstring(lpApplicationName) : (args.empty() ? L"" : args[0]);
    if (program.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (args.empty())
        args.push_back(program);
    std::string native;
    if (!ResolveProgram(program, native)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string folder;
    if (lpCurrentDirectory) {
        struct stat st {};
        if (!ToNativePath(lpCurrentDirectory, folder) || ::stat(folder.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    std::vector<std::string> argStrings;
    for (const auto& a : args)
        argStrings.push_back(WideToUtf8(a));
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (lpEnvironment) {
        envStrings = EnvironmentFrom(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    bool detached = (dwCreationFlags & DETACHED_PROCESS) != 0;
    if (detached) {
        flags |= POSIX_SPAWN_SETSID;  // no console: a session of its own, away from our terminal
    } else if (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    bool useStd = (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
    HANDLE stdHandles[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
    for (int i = 0; i < 3; ++i) {
        int fd = -1;
        if (useStd) {
            auto object = LookupHandle(stdHandles[i]);
            fd = object ? object->NativeDescriptor() : -1;
        }
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd, i);
        else if (useStd || detached)
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Without handle inheritance the child gets nothing beyond its standard handles.
    if (!bInheritHandles)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    pid_t pid = 0;
    int rc = 0;
    if (user) {
        rc = SpawnAsUser(pid, native, argv, lpEnvironment ? envp.data() : environ, *user, useStd, stdHandles,
                         detached, bInheritHandles != FALSE, folder);
    } else {
        rc = posix_spawn(&pid, native.c_str(), &actions, &attr, argv.data(),
                         lpEnvironment ? envp.data() : environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetLastError(SpawnError(rc, native));
        return FALSE;
    }
    if (!user)
        WaitForNewImage(pid);  // the start as another user reports the exec itself, past that point

    // The child is not reaped before its pidfd exists, so the pid cannot name another process.
    auto child = std::make_shared<CChildRecord>();
    child->pid = pid;
    child->pidfd = PidfdOpen(pid);
    {
        std::lock_guard<std::mutex> lock(g_childLock);
        SweepChildrenLocked();
        Children().push_back(child);
    }
    auto process =
        std::make_shared<CProcessObject>(static_cast<DWORD>(pid), child->pidfd, PROCESS_ALL_ACCESS, child);
    auto thread = std::make_shared<CChildMainThread>(process);
    thread->m_tid = static_cast<DWORD>(pid);
    thread->m_started = true;
    lpProcessInformation->hProcess = InsertHandle(process);
    lpProcessInformation->hThread = InsertHandle(thread);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

}  // namespace

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    return StartProcess(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment,
                        lpCurrentDirectory, lpStartupInfo, lpProcessInformation, nullptr);
}

BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL bInheritHandles,
                                 DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                 LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    CUserIdentity user;
    if (!TokenIdentity(hToken, TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, user))
        return FALSE;
    // Only root may start a process as a user other than its own, as only SYSTEM holds the privilege.
    if (::geteuid() != 0 && user.uid != ::geteuid()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    return StartProcess(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment,
                        lpCurrentDirectory, lpStartupInfo, lpProcessInformation, &user);
}
