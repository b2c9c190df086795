// The Linux calls behind the tests' scenarios: namespaces, forked children, descriptors, FIFOs, the heap.
#include "telvar/SystemTest.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/errno_map.h"

namespace Platform::Test {

namespace {

// Turns the 0 or -1 of a Linux call into a BOOL. The call is written as the argument, so errno is
// still its own when FailWithErrno reads it.
BOOL SystemTestResult(int result, const std::string& path = {}) {
    return result == 0 ? TRUE : FailWithErrno(errno, path);
}

// Marks the end as closed with -1, so a later call does nothing instead of closing a number that
// has since been given to another file.
void CloseChildEnd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

BOOL EnterPrivateMountNamespace() {
    // The new namespace starts as a copy of the old one, shared propagation included. Until the
    // whole tree is made private, a mount done here could still show up outside.
    if (::unshare(CLONE_NEWNS) != 0)
        return FailWithErrno(errno);
    return SystemTestResult(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
}

BOOL MountTmpfsVolume(const std::string& folder, const std::string& options) {
    return SystemTestResult(
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()), folder);
}

BOOL MountDeviceVolume(const std::string& device, const std::string& folder, const std::string& type) {
    return SystemTestResult(::mount(device.c_str(), folder.c_str(), type.c_str(), 0, nullptr), folder);
}

BOOL BindMountOnto(const std::string& source, const std::string& target) {
    return SystemTestResult(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), target);
}

// With detach the volume leaves the tree at once even while files on it are open. Without it a
// busy volume makes the call fail.
BOOL DismountVolume(const std::string& folder, BOOL detach) {
    return SystemTestResult(::umount2(folder.c_str(), detach ? MNT_DETACH : 0), folder);
}

BOOL CreateFifoFile(const std::string& path) {
    return SystemTestResult(::mkfifo(path.c_str(), 0600), path);
}

BOOL GetFileModeAndOwner(const std::string& path, DWORD* mode, DWORD* userId, DWORD* groupId) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0)
        return FailWithErrno(errno, path);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    if (mode)
        *mode = st.st_mode & 07777;
    if (userId)
        *userId = st.st_uid;
    if (groupId)
        *groupId = st.st_gid;
    return TRUE;
}

BOOL LookupGroupId(const std::string& name, DWORD* groupId) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing group is no error to getgrnam_r: it returns 0 and leaves found null, so both are
    // tested.
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    if (groupId)
        *groupId = found->gr_gid;
    return TRUE;
}

BOOL GroupIdExists(DWORD groupId) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getgrgid_r(static_cast<gid_t>(groupId), &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found;
}

BOOL GetDescriptorLimit(DWORD* limit) {
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0)
        return FailWithErrno(errno);
    *limit = static_cast<DWORD>(current.rlim_cur);
    return TRUE;
}

BOOL SetDescriptorLimit(DWORD limit) {
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0)
        return FailWithErrno(errno);
    // Only the soft limit changes. The hard limit is written back as read, so a lowered limit can
    // be raised again up to it.
    current.rlim_cur = limit;
    return SystemTestResult(::setrlimit(RLIMIT_NOFILE, &current));
}

DWORD CountOpenDescriptors() {
    DWORD count = 0;
    std::error_code error;
    // Reading the folder takes a descriptor that is listed as well, so compare two counts rather
    // than trusting one as absolute.
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

CDescriptorHog::~CDescriptorHog() {
    GiveBack(m_held.size());
}

// Opens descriptors until the process has none left. EMFILE is therefore the success case; after
// another error the ones taken so far stay held until GiveBack or the destructor.
BOOL CDescriptorHog::TakeEvery() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        m_held.push_back(fd);
    return errno == EMFILE ? TRUE : FailWithErrno(errno);
}

void CDescriptorHog::GiveBack(size_t count) {
    for (size_t i = 0; i < count && !m_held.empty(); ++i) {
        ::close(m_held.back());
        m_held.pop_back();
    }
}

void CompactHeap() {
    ::malloc_trim(0);
}

// Setting the threshold also stops glibc from raising it by itself, so blocks of 1 MiB and more
// keep getting their own mapping, which free returns to the kernel.
void KeepLargeBlocksMapped() {
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

// The parent signals through m_go and the child answers through m_told. The child never leaves
// this constructor: it exits with the body's result, or with 99 if the account switch fails. The
// parent sets m_pid only when the fork worked.
CForkedChild::CForkedChild(const Body& body, const Account* account) {
    if (::pipe2(m_go, O_CLOEXEC) != 0 || ::pipe2(m_told, O_CLOEXEC) != 0)
        return;
    // Copied before the fork, so the child need not allocate memory before it switches accounts.
    std::vector<gid_t> groups;
    if (account)
        groups.assign(account->groups.begin(), account->groups.end());
    pid_t child = ::fork();
    if (child == 0) {
        // While the child held this write end itself, its WaitForGo could not see the parent's end
        // close.
        CloseChildEnd(m_go[1]);
        CloseChildEnd(m_told[0]);
        // Groups first: once the user is switched the process may no longer change them.
        if (account && (::setgroups(groups.size(), groups.data()) != 0 ||
                        ::setgid(static_cast<gid_t>(account->groupId)) != 0 ||
                        ::setuid(static_cast<uid_t>(account->userId)) != 0))
            ::_exit(99);
        m_pid = static_cast<DWORD>(::getpid());
        ::_exit(body(*this));
    }
    CloseChildEnd(m_go[0]);
    // ReadTold sees the end of the stream only once no write end is left, so the parent must drop
    // its copy.
    CloseChildEnd(m_told[1]);
    if (child > 0)
        m_pid = static_cast<DWORD>(child);
}

CForkedChild::~CForkedChild() {
    // Kill before closing: a closed m_go would release a child blocked in WaitForGo and let its
    // body run on.
    Terminate();
    CloseChildEnd(m_go[1]);
    CloseChildEnd(m_told[0]);
}

// The byte stays in the pipe, so Go may come before the child reaches WaitForGo. One call releases
// one wait.
void CForkedChild::Go() {
    if (m_go[1] >= 0)
        (void)!::write(m_go[1], "g", 1);
}

// Appends until text holds size bytes in total, counting what it held before. TRUE also comes when
// the child closes early: asked for 4 bytes, it may leave "ab", so callers check the text.
BOOL CForkedChild::ReadTold(std::string* text, size_t size, DWORD timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text->size() < size && m_told[0] >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{m_told[0], POLLIN, 0};
        // Past the deadline this still looks once without waiting, so bytes already in the pipe
        // are read even with a timeout of 0.
        int polled = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            SetLastError(WAIT_TIMEOUT);
            return FALSE;
        }
        char buffer[512];
        const size_t want = std::min(sizeof buffer, size - text->size());
        ssize_t n = ::read(m_told[0], buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            CloseChildEnd(m_told[0]);  // the child has ended (or closed its end)
        else
            text->append(buffer, static_cast<size_t>(n));
    }
    return TRUE;
}

BOOL CForkedChild::Reaped(int status) {
    m_ended = true;
    m_status = status;
    return TRUE;
}

// waitpid has no timeout, so this polls every 2 ms. The stored status lets later calls repeat the
// answer after the child is reaped.
BOOL CForkedChild::Wait(DWORD timeoutMs, DWORD* exitCode) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid != 0 && !m_ended) {
        int status = 0;
        pid_t done = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
        if (done == static_cast<pid_t>(m_pid)) {
            Reaped(status);
            break;
        }
        if (done < 0 && errno != EINTR)
            return FailWithErrno(errno);
        if (std::chrono::steady_clock::now() >= end) {
            SetLastError(WAIT_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_pid == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A child ended by a signal has no exit code; exitCode stays untouched.
    if (!WIFEXITED(m_status)) {
        SetLastError(ERROR_PROCESS_ABORTED);
        return FALSE;
    }
    if (exitCode)
        *exitCode = static_cast<DWORD>(WEXITSTATUS(m_status));
    return TRUE;
}

// Wait is also FALSE for a killed child, so only WAIT_TIMEOUT means running. The look may reap the
// child and changes the last error.
BOOL CForkedChild::IsRunning() {
    DWORD exitCode = 0;
    return m_pid != 0 && !Wait(0, &exitCode) && GetLastError() == WAIT_TIMEOUT;
}

// TRUE means this call killed the child, and exitCode is then not written. A child that had
// already ended gives FALSE, with its code if it exited normally.
BOOL CForkedChild::Terminate(DWORD* exitCode) {
    if (m_pid == 0)
        return FALSE;
    if (!IsRunning()) {
        Wait(0, exitCode);
        return FALSE;
    }
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
    }
    Reaped(status);
    return TRUE;
}

// Returns on a byte from Go, or at end of stream when the parent is gone.
void CForkedChild::WaitForGo() {
    char byte;
    while (::read(m_go[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

void CForkedChild::Tell(const std::string& text) {
    // A pipe may take only part of the text, so the loop continues from what was written.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(m_told[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void CForkedChild::SleepUntilKilled() {
    for (;;)
        ::pause();
}

}  // namespace Platform::Test
