#include <telvar/Pipe.h>

#include <telvar/Utf16.h>
#include <windows.h>

#include "base/config.h"
#include "base/errno_map.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace Platform {
namespace {

// Connections that wait for an accept; the rest are refused as a busy pipe.
constexpr int kBacklog = 64;
// Longest sleep of a wait for the peer's read between two looks at the socket's queue.
constexpr int kDrainTurnMs = 100;

DWORD PipeError(int error) {
    switch (error) {
        case ENOENT:
        case ECONNREFUSED:
            return ERROR_FILE_NOT_FOUND;
        case EAGAIN:
            return ERROR_PIPE_BUSY;  // only connect reaches this: the backlog is full
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            return ERROR_BROKEN_PIPE;
        default:
            return Win32ErrorFromErrno(error);
    }
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int NewSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Whether a server still answers on the socket file: a stale file (its server died) is refused.
bool HasLiveServer(const sockaddr_un& address) {
    int probe = NewSocket();
    if (probe < 0)
        return false;
    int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    bool live = rc == 0 || errno == EAGAIN;
    ::close(probe);
    return live;
}

// The group's id; false when there is no such group.
bool GroupId(const std::string& name, gid_t& gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    gid = found->gr_gid;
    return true;
}

// Makes the pipe folder if it is missing and gives it to root and the pipe group, 1770: the group's
// members may serve the interface's own pipe, and the sticky bit keeps them from removing others'
// sockets. A user that is not root only makes a folder of its own run folder (test runs).
void PreparePipeFolder(gid_t gid, bool hasGroup) {
    const std::string& folder = Config().pipeDir;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    bool made = ::mkdir(folder.c_str(), 01770) == 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (made || st.st_uid == ::geteuid())) {
        if (hasGroup)
            (void)!::fchown(fd, ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1), gid);
        // Others never write here; what an administrator let them see stays.
        ::fchmod(fd, (made ? 0 : (st.st_mode & 0005)) | 01770);
    }
    ::close(fd);
}

bool InGroup(const PipePeer& peer, int fd, const std::string& name) {
    gid_t gid = 0;
    if (!GroupId(name, gid))
        return false;
    if (peer.gid == gid)
        return true;
    // The peer's own supplementary groups, as the kernel saw them when it connected.
    std::vector<gid_t> groups(64);
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    while (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
        if (errno != ERANGE)
            return false;
        groups.resize(length / sizeof(gid_t) + 1);
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    }
    for (size_t i = 0; i < length / sizeof(gid_t); ++i)
        if (groups[i] == gid)
            return true;
    return false;
}

}  // namespace

std::string PipeSocketPath(const std::string& pipeName) {
    size_t cut = pipeName.find_last_of("\\/");
    std::string last = cut == std::string::npos ? pipeName : pipeName.substr(cut + 1);
    return Config().pipeDir + "/" + last;
}

std::string PipeGroupName() {
    WCHAR value[256];
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"PipeGroup", RRF_RT_REG_SZ, nullptr,
                     value, &size) == ERROR_SUCCESS &&
        value[0] != L'\0')
        return WideToUtf8(value);
    return "telvar";
}

std::string AdminGroupName() {
    WCHAR value[256];
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"AdminGroup", RRF_RT_REG_SZ, nullptr,
                     value, &size) == ERROR_SUCCESS &&
        value[0] != L'\0')
        return WideToUtf8(value);
    return "telvar-admin";
}

// ---- CPipeEvent

CPipeEvent::CPipeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CPipeEvent::~CPipeEvent() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CPipeEvent::Set() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof(one));
}

void CPipeEvent::Reset() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(m_fd, &count, sizeof(count));
}

bool CPipeEvent::IsSet() const {
    return Wait(0);
}

bool CPipeEvent::Wait(int timeoutMs) const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// ---- CPipeSocket

CPipeSocket::~CPipeSocket() {
    Close();
}

CPipeSocket::CPipeSocket(CPipeSocket&& other) noexcept {
    *this = std::move(other);
}

CPipeSocket& CPipeSocket::operator=(CPipeSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_socketPath = std::move(other.m_socketPath);
        m_socketInode = other.m_socketInode;
        other.m_fd = -1;
        other.m_socketPath.clear();
        other.m_socketInode = 0;
    }
    return *this;
}

void CPipeSocket::Close() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    if (!m_socketPath.empty()) {
        struct stat st;
        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketInode)
            ::unlink(m_socketPath.c_str());
        m_socketPath.clear();
    }
}

void CPipeSocket::Shutdown() {
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

DWORD CPipeSocket::Listen(const std::string& pipeName) {
    Close();
    std::string path = PipeSocketPath(pipeName);
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return ERROR_FILENAME_EXCED_RANGE;
    // The socket is made under a name of its own and linked into place once it has its owner and mode
    // and listens: nobody meets it with the mode that bind gave it.
    static std::atomic<unsigned> made{0};
    std::string fresh = path.substr(0, path.rfind('/') + 1) + ".new-" + std::to_string(::getpid()) + "-" +
                        std::to_string(made++);
    sockaddr_un freshAddress;
    if (!MakeAddress(fresh, freshAddress))
        return ERROR_FILENAME_EXCED_RANGE;
    gid_t gid = 0;
    bool hasGroup = GroupId(PipeGroupName(), gid);
    PreparePipeFolder(gid, hasGroup);
    int fd = NewSocket();
    if (fd < 0)
        return PipeError(errno);
    ::unlink(fresh.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&freshAddress), sizeof(freshAddress)) != 0) {
        int error = errno;
        ::close(fd);
        return PipeError(error);
    }
    // Only root and the pipe group reach the socket; the server still checks every peer.
    if (hasGroup)
        (void)!::chown(fresh.c_str(), ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1), gid);
    int rc = ::chmod(fresh.c_str(), 0660) == 0 && ::listen(fd, kBacklog) == 0 ? 0 : -1;
    m_replacedOwner = NoReplacedOwner;
    struct stat existing;
    if (rc == 0 && ::link(fresh.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST) {
            rc = -1;
        } else if (::lstat(path.c_str(), &existing) == 0 && !IsServiceUser(existing.st_uid)) {
            // The name is the services' own: whoever else made a socket there while we were away
            // (a pipe-group member may write in the folder) loses it, live or not.
            rc = ::rename(fresh.c_str(), path.c_str());
            if (rc == 0)
                m_replacedOwner = existing.st_uid;
        } else if (HasLiveServer(address)) {
            ::unlink(fresh.c_str());
            ::close(fd);
            return ERROR_PIPE_BUSY;
        } else {
            rc = ::rename(fresh.c_str(), path.c_str());  // a stale socket: its server died
        }
    }
    if (rc != 0) {
        int error = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        return PipeError(error);
    }
    ::unlink(fresh.c_str());
    struct stat st;
    m_socketInode = ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    m_fd = fd;
    m_socketPath = path;
    return ERROR_SUCCESS;
}

DWORD CPipeSocket::Accept(CPipeSocket& client) {
    for (;;) {
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            client = CPipeSocket();
            client.m_fd = fd;
            return ERROR_SUCCESS;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN)
            return ERROR_IO_PENDING;
        return PipeError(errno);
    }
}

bool IsServiceUser(DWORD uid) {
    return uid == 0 || uid == ::geteuid();
}

bool CPipeSocket::PeerMayConnect(PipePeers peers) const {
    PipePeer peer;
    if (PeerCredentials(peer) != ERROR_SUCCESS)
        return false;
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    return peers == PipePeers::ProductGroup && InGroup(peer, m_fd, PipeGroupName());
}

bool CPipeSocket::PeerMayAdminister() const {
    PipePeer peer;
    if (PeerCredentials(peer) != ERROR_SUCCESS)
        return false;
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    return InGroup(peer, m_fd, AdminGroupName());
}

DWORD CPipeSocket::Connect(const std::string& pipeName, DWORD serverUid) {
    Close();
    sockaddr_un address;
    if (!MakeAddress(PipeSocketPath(pipeName), address))
        return ERROR_FILENAME_EXCED_RANGE;
    int fd = NewSocket();
    if (fd < 0)
        return PipeError(errno);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int error = errno;
        ::close(fd);
        return PipeError(error);
    }
    m_fd = fd;
    // Only a server of root or of this user (or of the one expected user) may hear what this client says.
    PipePeer server;
    bool trusted = PeerCredentials(server) == ERROR_SUCCESS &&
                   (serverUid == AnyTrustedServer ? server.uid == 0 || server.uid == ::geteuid()
                                                  : server.uid == serverUid);
    if (!trusted) {
        Close();
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

PipeWaitResult CPipeSocket::Wait(bool forWrite, const CPipeEvent* interrupt, int timeoutMs) const {
    pollfd fds[2] = {{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                     {interrupt ? interrupt->Descriptor() : -1, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, interrupt ? 2 : 1, timeoutMs);
    } while (rc < 0 && errno == EINTR && timeoutMs < 0);
    if (rc <= 0)
        return PipeWaitResult::Timeout;
    if (interrupt && (fds[1].revents & POLLIN))
        return PipeWaitResult::Interrupted;
    return PipeWaitResult::Ready;  // also on hang-up or error: the next read or write tells which
}

DWORD CPipeSocket::Read(void* buffer, DWORD length, DWORD& transferred, bool wait, int timeoutMs) {
    transferred = 0;
    if (m_fd < 0)
        return ERROR_INVALID_HANDLE;
    if (length == 0)
        return ERROR_SUCCESS;
    for (;;) {
        ssize_t n = ::recv(m_fd, buffer, length, MSG_DONTWAIT);
        if (n > 0) {
            transferred = static_cast<DWORD>(n);
            return ERROR_SUCCESS;
        }
        if (n == 0)
            return ERROR_BROKEN_PIPE;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return PipeError(errno);
        if (!wait)
            return ERROR_IO_PENDING;
        if (Wait(false, nullptr, timeoutMs) == PipeWaitResult::Timeout && timeoutMs >= 0)
            return ERROR_TIMEOUT;
    }
}

DWORD CPipeSocket::Write(const void* buffer, DWORD length, DWORD& transferred, bool wait, int timeoutMs) {
    transferred = 0;
    if (m_fd < 0)
        return ERROR_INVALID_HANDLE;
    const char* data = static_cast<const char*>(buffer);
    while (transferred < length) {
        ssize_t n = ::send(m_fd, data + transferred, length - transferred, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            transferred += static_cast<DWORD>(n);
            if (!wait)
                return ERROR_SUCCESS;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return PipeError(errno);
        if (!wait)
            return ERROR_IO_PENDING;
        if (Wait(true, nullptr, timeoutMs) == PipeWaitResult::Timeout && timeoutMs >= 0)
            return ERROR_TIMEOUT;
    }
    return ERROR_SUCCESS;
}

PipeWaitResult CPipeSocket::WaitUntilRead(const CPipeEvent* interrupt, int timeoutMs) const {
    auto drained = [this] {
        int unread = 0;
        if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &unread) != 0 || unread == 0)
            return true;
        pollfd p{m_fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
    };
    if (drained())
        return PipeWaitResult::Ready;
    // Nothing signals the moment the queue drains, but each read of the peer frees what it took and
    // wakes the writer's space waiters: an edge-triggered watch sees every such wake, also one that
    // comes between the look at the queue and the wait.
    int watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch < 0)
        return PipeWaitResult::Ready;
    epoll_event socketEvent{};
    socketEvent.events = EPOLLOUT | EPOLLET;
    socketEvent.data.fd = m_fd;
    ::epoll_ctl(watch, EPOLL_CTL_ADD, m_fd, &socketEvent);
    if (interrupt) {
        epoll_event interruptEvent{};
        interruptEvent.events = EPOLLIN;
        interruptEvent.data.fd = interrupt->Descriptor();
        ::epoll_ctl(watch, EPOLL_CTL_ADD, interrupt->Descriptor(), &interruptEvent);
    }
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    PipeWaitResult result = PipeWaitResult::Ready;
    bool woken = false;
    for (;;) {
        if (drained())
            break;
        if (interrupt && interrupt->IsSet()) {
            result = PipeWaitResult::Interrupted;
            break;
        }
        int left = -1;
        if (timeoutMs >= 0) {
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= timeoutMs) {
                result = PipeWaitResult::Timeout;
                break;
            }
            left = static_cast<int>(timeoutMs - spent);
        }
        // The kernel wakes the writer a moment before it uncharges the last bytes read, so a wake
        // that finds the queue not quite empty looks again shortly; the turns bound anything else.
        int turn = woken ? 1 : kDrainTurnMs;
        if (left < 0 || left > turn)
            left = turn;
        epoll_event events[2];
        int n = ::epoll_wait(watch, events, 2, left);
        if (n < 0 && errno != EINTR)
            break;
        woken = n > 0;
    }
    ::close(watch);
    return result;
}

bool CPipeSocket::PeerHasGone() const {
    if (m_fd < 0)
        return true;
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

DWORD CPipeSocket::PeerCredentials(PipePeer& peer) const {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return PipeError(errno);
    peer.pid = static_cast<DWORD>(cred.pid);
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    std::vector<gid_t> groups(64);
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    while (::getsockopt(m_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
        if (errno != ERANGE) {
            length = 0;  // no groups known: none are granted
            break;
        }
        groups.resize(length / sizeof(gid_t) + 1);
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    }
    peer.groups.assign(groups.begin(), groups.begin() + static_cast<ptrdiff_t>(length / sizeof(gid_t)));
    return ERROR_SUCCESS;
}

}  // namespace Platform
