// Named pipes at the socket level: a pipe name is a Unix stream socket in the machine's pipe folder.
// The RPC transport builds its Win32-style pipe classes on these; results are Win32 error codes.
#pragma once

#include "win/base.h"

#include <string>
#include <vector>

namespace Platform {

// Native socket path of a pipe name: <pipe folder>/<the name's last component>. The pipe folder is
// TELVAR_RUN_DIR/pipe, or /run/telvar/pipe for every user when TELVAR_RUN_DIR is not set.
std::string PipeSocketPath(const std::string& pipeName);

// The group whose members a pipe server serves besides root and its own user:
// HKLM "Software\Telvar Fullguard" "PipeGroup", "telvar" when unset.
std::string PipeGroupName();

// The group whose members may make the calls that act on the machine or weaken protection, besides root
// and the server's own user: HKLM "Software\Telvar Fullguard" "AdminGroup", "telvar-admin" when unset.
std::string AdminGroupName();

// A manual-reset event that wakes pipe waits; it stays set until Reset.
class CPipeEvent {
public:
    CPipeEvent();
    ~CPipeEvent();
    CPipeEvent(const CPipeEvent&) = delete;
    CPipeEvent& operator=(const CPipeEvent&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to `timeoutMs` for the event; true when it is set.
    bool Wait(int timeoutMs) const;
    int Descriptor() const { return m_fd; }

private:
    int m_fd;  // eventfd; readable while set
};

enum class PipeWaitResult { Ready, Timeout, Interrupted };

// Whom a pipe server serves besides root and its own user.
enum class PipePeers {
    ProductGroup,  // also members of PipeGroupName(): every pipe of the services
    ServicesOnly,  // nobody else: a callback pipe that only the services call
};

// A client's check of its server: root or its own user unless a uid is expected.
inline constexpr DWORD AnyTrustedServer = 0xFFFFFFFF;

// Who is on the other end of a connected pipe.
struct PipePeer {
    DWORD pid = 0;
    DWORD uid = 0;
    DWORD gid = 0;
    std::vector<DWORD> groups;  // its other groups, as the kernel saw them when it connected
};

// Whether a peer's user is root or this process's user: the services themselves.
bool IsServiceUser(DWORD uid);

// One socket of a pipe: a server's listening socket or either end of a connection.
// Sockets are non-blocking; the `wait` forms block the calling thread without a time limit.
class CPipeSocket {
public:
    CPipeSocket() = default;
    ~CPipeSocket();
    CPipeSocket(CPipeSocket&& other) noexcept;
    CPipeSocket& operator=(CPipeSocket&& other) noexcept;
    CPipeSocket(const CPipeSocket&) = delete;
    CPipeSocket& operator=(const CPipeSocket&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    // Closes the socket; a listening socket also removes its socket file if it is still ours.
    void Close();

    // Server: binds and listens on the pipe's socket (0660, root and the pipe group; the pipe folder is
    // made root:<pipe group> 1770 when missing). A stale socket file is replaced; one with a live server
    // of root or this user behind it gives ERROR_PIPE_BUSY; one of any other user is replaced, live or
    // not, and ReplacedOwner tells whose it was.
    DWORD Listen(const std::string& pipeName);
    static constexpr long long NoReplacedOwner = -1;
    // After Listen: the uid of another user's socket it replaced, or NoReplacedOwner.
    long long ReplacedOwner() const { return m_replacedOwner; }
    // Server: takes one waiting client, ERROR_IO_PENDING when none waits.
    DWORD Accept(CPipeSocket& client);
    // Server: whether the connected peer may be served: root, this process's user, or (ProductGroup) a
    // member of PipeGroupName().
    bool PeerMayConnect(PipePeers peers = PipePeers::ProductGroup) const;
    // Server: whether the connected peer may make privileged calls: root, this process's user, or a
    // member of AdminGroupName() (its primary group or one of the groups it connected with).
    bool PeerMayAdminister() const;

    // Client: connects to a pipe and checks that its server runs as root or as this user, or, when
    // `serverUid` is given, exactly as that user (a pipe that someone registered must be theirs).
    // ERROR_FILE_NOT_FOUND when nobody listens, ERROR_PIPE_BUSY when the backlog is full,
    // ERROR_ACCESS_DENIED for a server of another user.
    DWORD Connect(const std::string& pipeName, DWORD serverUid = AnyTrustedServer);
    // Ends the connection both ways but keeps the descriptor: a read or write waiting on another
    // thread fails at once (ERROR_BROKEN_PIPE), and no descriptor is freed under it.
    void Shutdown();

    // Waits up to `timeoutMs` (-1: no limit) until the socket can be read (or written), or until
    // `interrupt` (may be null) is set. Interruption wins over readiness.
    PipeWaitResult Wait(bool forWrite, const CPipeEvent* interrupt, int timeoutMs) const;

    // One read of at most `length` bytes. ERROR_IO_PENDING when nothing is there and !wait;
    // ERROR_BROKEN_PIPE when the peer has gone (end of stream or reset). A waiting read gives
    // ERROR_TIMEOUT when nothing came within `timeoutMs` (-1: no limit).
    DWORD Read(void* buffer, DWORD length, DWORD& transferred, bool wait, int timeoutMs = -1);
    // Writes what fits (all of it when `wait`); ERROR_IO_PENDING when nothing fits and !wait.
    // A waiting write gives ERROR_TIMEOUT when the peer has taken nothing for `timeoutMs`.
    DWORD Write(const void* buffer, DWORD length, DWORD& transferred, bool wait, int timeoutMs = -1);
    // Waits until the peer has read everything written (Ready, also when it has gone), for at most
    // `timeoutMs` (-1: no limit) or until `interrupt` (may be null) is set. It sleeps in the kernel:
    // the peer's reads wake it.
    PipeWaitResult WaitUntilRead(const CPipeEvent* interrupt = nullptr, int timeoutMs = -1) const;

    DWORD PeerCredentials(PipePeer& peer) const;
    // Whether the peer has closed its end (or at least its sending side): looks, never waits.
    bool PeerHasGone() const;

private:
    int m_fd = -1;
    std::string m_socketPath;              // listening socket: the file to remove on close
    unsigned long long m_socketInode = 0;  // ... unless another server replaced it meanwhile
    long long m_replacedOwner = NoReplacedOwner;
};

}  // namespace Platform
