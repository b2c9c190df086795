// The transparent proxy; Linux headers only.
#include "netkit/nfproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace Nf {
namespace {

// Relays TCP connections between redirected clients and their real destinations, passing the data
// through an event handler. Expect starts the outgoing connect and files it under the client's
// address; ConnectLoop reports how it ended; AcceptLoop then pairs the arriving client with the
// connected socket and starts a Serve thread for the two. Serve hands what it reads to the
// handler, and data is written on through Post, or directly once Disable was called. m_lock guards
// the tables and the connection counts, while each connection's writeLock guards writes to its
// sockets and their closing.
constexpr int kConnectTimeoutMs = 10000;
// How long a connected destination waits for its client to reach the proxy.
constexpr int kAcceptTimeoutMs = 10000;
// Set on both sockets of a connection, so a peer that stops reading makes a send fail instead of
// blocking its writer for good.
constexpr int kSendTimeoutSeconds = 30;

// The client's IPv4 address and port (both in network order) as one key.
uint64_t ClientKey(uint32_t address, uint16_t port) {
    // Address 0x0100007F and port 0x5000 give 0x0100007F5000. The port fills the low 16 bits, so
    // two clients cannot share a key; Expect and AcceptLoop must both pass network order for the
    // keys to match.
    return (static_cast<uint64_t>(address) << 16) | port;
}

// Repeats until the whole buffer is taken, since one send may accept just part of it. On false,
// some of the bytes may already have gone out. A length of 0 succeeds without a send.
bool SendAll(int fd, const char* buf, size_t len) {
    while (len > 0) {
        // Without the flag, writing to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A non-blocking connect with the bypass mark; -1 when no socket can be made.
int StartConnect(const sockaddr_in& target, uint32_t mark, int& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Has to come before the connect, so that the very first packet carries the mark. If it cannot
    // be set, the connect is not attempted.
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        close(fd);
        return -1;
    }
    error = 0;
    // EINPROGRESS is the normal answer of a non-blocking connect. Other failures still return the
    // descriptor, with the reason in error, and the caller has to close it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)
        error = errno;
    return fd;
}

// The socket to the destination, once connected, as the serving thread uses it.
void ReadyServerSocket(int fd) {
    // Back to blocking mode, which the send timeout below needs in order to have an effect.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // What the kit posts is whole already: nothing is gained by holding it back.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Folds connect errors into what the caller can act on; a code not listed here counts as
// unreachable.
Upstream OutcomeOf(int error) {
    switch (error) {
        case 0:
            return Upstream::Connected;
        case ECONNREFUSED:
        case ECONNRESET:
            return Upstream::Refused;
        case ETIMEDOUT:
            return Upstream::TimedOut;
        default:
            return Upstream::Unreachable;
    }
}

// Monotonic, so setting the system clock does not move the deadlines. 12 s and 345678901 ns give
// 12345.
uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

// How many descriptors the proxy may plan with, after trying to raise the soft limit. A soft limit
// of 1024 under a hard one of 4096 becomes 4096 and gives 3584. If the limit cannot be read the
// result is 0.
unsigned DescriptorBudget() {
    // Kept for the service's scans, pipes, logs and databases whatever the proxy holds.
    constexpr rlim_t kReserve = 512;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 16);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // The comparison comes first because the type is unsigned: a limit of 256 would otherwise wrap
    // to a huge number instead of giving 0.
    return limit.rlim_cur > kReserve ? static_cast<unsigned>(limit.rlim_cur - kReserve) : 0;
}

// Held through shared pointers, so a Post or Shutdown that has just looked it up can finish while
// Serve removes it from the table. Both descriptors turn to -1 once closed.
struct CProxy::Connection {
    ENDPOINT_ID id = 0;
    NF_TCP_CONN_INFO info;
    int client = -1;
    int server = -1;
    std::mutex writeLock;  // one writer at a time on either socket
    // Set by Disable while the serving thread reads it, hence atomic.
    std::atomic<bool> raw{false};
    bool closing = false;  // guarded by writeLock: the filter ended it, nothing more goes either way
    // Whom the connection is counted against; Release needs it at the end.
    uint32_t uid = 0;
};

CProxy::CProxy(nfapi::NF_EventHandler* handler, uint32_t bypassMark, ConnectDone connected,
               ProxyLimits limits)
    : m_handler(handler), m_bypassMark(bypassMark), m_connected(std::move(connected)), m_limits(limits) {}

// Gives back one place taken in Expect. The caller must hold m_lock. A user whose count reaches 0
// is erased, so the map does not grow with users long gone.
void CProxy::Release(uint32_t uid) {
    auto found = m_perUser.find(uid);
    if (found != m_perUser.end() && --found->second == 0)
        m_perUser.erase(found);
    if (m_total > 0)
        --m_total;
}

CProxy::~CProxy() {
    Stop();
}

// Returns false with whatever was opened still held; Stop, which the destructor also calls, closes
// it. The threads start last, when all that they poll exists.
bool CProxy::Start() {
    // It is written once and not read, so it stays readable, and that one write wakes every thread
    // polling it.
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_stop < 0 || m_wake < 0 || m_listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback with port 0: the kernel picks a free port, and getsockname reads it back for
    // m_port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 256) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&CProxy::AcceptLoop, this);
    m_connector = std::thread(&CProxy::ConnectLoop, this);
    return true;
}

// The order matters: the acceptor and connector are joined first, so no new connection or pending
// entry can appear while the tables are emptied. The serving threads, woken by the same event, are
// joined after that.
void CProxy::Stop() {
    if (m_stop >= 0) {
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0) {
        }
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_connector.joinable())
        m_connector.join();
    // The tables are swapped out so that the joins run without m_lock, which each serving thread
    // needs for its last step.
    std::map<ENDPOINT_ID, std::thread> threads;
    std::map<uint64_t, Pending> expected;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        threads.swap(m_threads);
        expected.swap(m_expected);
        m_ended.clear();
    }
    // A SYN still held for its destination goes on and fails or succeeds on its own.
    for (auto& [key, pending] : expected) {
        if (!pending.connected && m_connected)
            m_connected(pending.cookie, Upstream::TimedOut);
        close(pending.server);
    }
    for (auto& [id, thread] : threads)
        thread.join();
    if (m_listener >= 0)
        close(m_listener);
    // Marks it as closed, so the destructor's call after an explicit Stop closes nothing twice.
    m_listener = -1;
    if (m_stop >= 0)
        close(m_stop);
    m_stop = -1;
    if (m_wake >= 0)
        close(m_wake);
    m_wake = -1;
}

// Reserves a place, starts the connect and leaves the rest to ConnectLoop. False means a limit was
// reached or no socket could be made, and nothing stays reserved then.
bool CProxy::Expect(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, uint64_t cookie) {
    uint16_t port = 0;
    uint32_t address = 0;
    // The bytes are laid out like a sockaddr_in: the port at offset 2 and the address at 4, both
    // already in network order.
    std::memcpy(&port, info.localAddress + 2, 2);
    std::memcpy(&address, info.localAddress + 4, 4);
    // The user of the client's process; one that is gone counts as nobody's (and is refused at the cap).
    struct stat owner {};
    const uint32_t uid =
        stat(("/proc/" + std::to_string(info.processId)).c_str(), &owner) == 0 && info.processId
            ? owner.st_uid
            : UINT32_MAX;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked and counted under one lock, before any socket is opened, so that parallel calls
        // cannot pass the limit together.
        if (m_total >= m_limits.total || m_perUser[uid] >= m_limits.perUser) {
            // Reading the count with [] creates the entry; one that is still 0 is removed again.
            if (m_perUser[uid] == 0)
                m_perUser.erase(uid);
            return false;
        }
        ++m_total;
        ++m_perUser[uid];
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    std::memcpy(&target.sin_port, info.remoteAddress + 2, 2);
    std::memcpy(&target.sin_addr.s_addr, info.remoteAddress + 4, 4);
    int error = 0;
    Pending pending;
    pending.server = StartConnect(target, m_bypassMark, error);
    if (pending.server < 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        Release(uid);
        return false;
    }
    pending.uid = uid;
    pending.id = id;
    pending.info = info;
    pending.cookie = cookie;
    // A connect that failed at once is reported by the connecting thread like any other.
    pending.deadline = error ? 0 : NowMs() + kConnectTimeoutMs;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Pending& slot = m_expected[ClientKey(address, port)];
        // The same client address and port came again before the earlier entry was used up. The
        // old socket and its place are given back, as overwriting the slot would lose both.
        if (slot.server >= 0) {
            close(slot.server);
            Release(slot.uid);
        }
        slot = pending;
    }
    // The connecting thread may be asleep in a poll that does not include this socket; the write
    // makes it build its list anew.
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) {
    }
    return true;
}

// False both for a client that is not known and for one whose destination has already answered.
bool CProxy::IsConnecting(uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_expected.find(ClientKey(address, port));
    return found != m_expected.end() && !found->second.connected;
}

// Each round copies what to wait for under the lock, polls without it, then takes it again to
// settle results. Entries may change in between, so each is looked up afresh by its key.
void CProxy::ConnectLoop() {
    for (;;) {
        // The two events take the first places, so keys[i] belongs to waits[i + 2].
        std::vector<pollfd> waits{{m_stop, POLLIN, 0}, {m_wake, POLLIN, 0}};
        std::vector<uint64_t> keys;
        uint64_t next = UINT64_MAX;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& [key, pending] : m_expected) {
                // Connected entries count as well, as their deadline limits the wait for the
                // client.
                next = std::min(next, pending.deadline);
                if (!pending.connected) {
                    waits.push_back({pending.server, POLLOUT, 0});
                    keys.push_back(key);
                }
            }
        }
        const uint64_t now = NowMs();
        // With the nearest deadline at 15000 and the clock at 12000 the wait is 3000 ms. One
        // already past gives 0, and no entries at all give -1, a wait without end.
        const int timeout = next == UINT64_MAX ? -1 : static_cast<int>(next > now ? next - now : 0);
        if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
            return;
        if (waits[0].revents)
            return;
        if (waits[1].revents) {
            uint64_t count = 0;
            // Reading resets the counter; left unread, it would make each later poll return at
            // once.
            if (read(m_wake, &count, sizeof count) < 0) {
            }
        }
        std::vector<std::pair<uint64_t, Upstream>> settled;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const uint64_t at = NowMs();
            for (size_t i = 0; i < keys.size(); ++i) {
                auto found = m_expected.find(keys[i]);
                // The entry may have gone, or been replaced by a newer connect, during the poll.
                // Its events would then belong to another socket.
                if (found == m_expected.end() || found->second.server != waits[i + 2].fd)
                    continue;
                Pending& pending = found->second;
                int error = 0;
                if (waits[i + 2].revents) {
                    socklen_t length = sizeof error;
                    // A socket turns writable when the connect fails as well as when it succeeds;
                    // SO_ERROR tells the two apart.
                    if (getsockopt(pending.server, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                        error = errno;
                } else if (pending.deadline > at) {
                    continue;
                } else {
                    error = ETIMEDOUT;
                }
                const Upstream outcome = OutcomeOf(error);
                settled.emplace_back(pending.cookie, outcome);
                if (outcome == Upstream::Connected) {
                    ReadyServerSocket(pending.server);
                    pending.connected = true;
                    // The same field now times the second wait, for the client to arrive.
                    pending.deadline = at + kAcceptTimeoutMs;
                } else {
                    close(pending.server);
                    Release(pending.uid);
                    m_expected.erase(found);
                }
            }
            // A client that never came (its SYN lost, its program gone) frees the destination.
            for (auto it = m_expected.begin(); it != m_expected.end();) {
                if (it->second.connected && it->second.deadline <= at) {
                    close(it->second.server);
                    Release(it->second.uid);
                    it = m_expected.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Reported after the lock is released, so a callback may call IsConnecting or Expect,
        // which lock it themselves.
        for (const auto& [cookie, outcome] : settled)
            m_connected(cookie, outcome);
    }
}

std::shared_ptr<CProxy::Connection> CProxy::Find(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : found->second;
}

// Holding writeLock for the whole buffer keeps two writers from mixing their bytes. After Serve
// has closed the sockets the descriptor is -1, so the send fails.
NF_STATUS CProxy::Post(ENDPOINT_ID id, bool toRemote, const char* buf, int len) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection)
        return NF_STATUS_INVALID_ENDPOINT_ID;
    if (!buf || len < 0)
        return NF_STATUS_FAIL;
    std::lock_guard<std::mutex> lock(connection->writeLock);
    if (connection->closing)
        return NF_STATUS_FAIL;
    return SendAll(toRemote ? connection->server : connection->client, buf, static_cast<size_t>(len))
               ? NF_STATUS_SUCCESS
               : NF_STATUS_FAIL;
}

// From the next chunk read on, Serve forwards the bytes itself and leaves the handler out. Nothing
// here turns this back.
NF_STATUS CProxy::Disable(ENDPOINT_ID id) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection)
        return NF_STATUS_INVALID_ENDPOINT_ID;
    connection->raw = true;
    return NF_STATUS_SUCCESS;
}

// Shuts the sockets down without closing them, because the serving thread still polls them. It
// wakes to their end, leaves its loop and closes them itself.
NF_STATUS CProxy::Shutdown(ENDPOINT_ID id) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection)
        return NF_STATUS_INVALID_ENDPOINT_ID;
    std::lock_guard<std::mutex> lock(connection->writeLock);
    connection->closing = true;
    if (connection->client >= 0)
        shutdown(connection->client, SHUT_RDWR);
    if (connection->server >= 0)
        shutdown(connection->server, SHUT_RDWR);
    return NF_STATUS_SUCCESS;
}

void CProxy::AcceptLoop() {
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int client = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Taken out under the lock but joined after it, so that the waiting does not hold up the
        // other users of the tables.
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (ENDPOINT_ID ended : m_ended) {
                auto thread = m_threads.find(ended);
                if (thread != m_threads.end()) {
                    finished.push_back(std::move(thread->second));
                    m_threads.erase(thread);
                }
            }
            m_ended.clear();
            auto expected = m_expected.find(ClientKey(peer.sin_addr.s_addr, peer.sin_port));
            if (expected == m_expected.end()) {
                // Not one the filter sent here: nobody reaches the proxy directly.
                close(client);
            } else if (!expected->second.connected) {
                // Its SYN cannot have gone on yet.
                close(client);
            } else {
                auto connection = std::make_shared<Connection>();
                connection->client = client;
                // The socket and the counted place pass to the connection here, so the pending
                // entry is erased without a close or a Release.
                connection->server = expected->second.server;
                connection->id = expected->second.id;
                connection->info = expected->second.info;
                connection->uid = expected->second.uid;
                m_expected.erase(expected);
                m_connections[connection->id] = connection;
                // Stored while m_lock is held. Even a connection that ends at once has to wait for
                // that lock, so its id reaches m_ended after its thread is in the table.
                m_threads[connection->id] = std::thread(&CProxy::Serve, this, connection);
            }
        }
        for (std::thread& thread : finished)
            thread.join();
    }
}

// Runs until both directions have ended, the connection idles too long, polling fails or Stop is
// signalled. Each direction closes separately, so a client that has finished sending can still
// receive its answer.
void CProxy::Serve(std::shared_ptr<Connection> connection) {
    const ENDPOINT_ID id = connection->id;
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(connection->client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(connection->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool clientOpen = true, serverOpen = true;
    std::vector<char> buffer(65536);
    while (clientOpen || serverOpen) {
        // poll ignores a descriptor of -1, so a side that has ended does not keep waking the loop.
        pollfd waits[3] = {{clientOpen ? connection->client : -1, POLLIN, 0},
                           {serverOpen ? connection->server : -1, POLLIN, 0},
                           {m_stop, POLLIN, 0}};
        const int ready = poll(waits, 3, m_limits.idleMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Silent both ways for too long: it holds resources that others need.
        if (ready == 0 || waits[2].revents)
            break;
        for (int side = 0; side < 2; ++side) {
            // Hang-ups and errors lead to recv too, which reports them as 0 or a negative result.
            if (!(waits[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool fromClient = side == 0;
            const int from = fromClient ? connection->client : connection->server;
            const int to = fromClient ? connection->server : connection->client;
            ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Looked at for each chunk, since Disable can come in the middle of a connection.
            if (n > 0 && connection->raw) {
                std::lock_guard<std::mutex> lock(connection->writeLock);
                SendAll(to, buffer.data(), static_cast<size_t>(n));
            } else if (n > 0) {
                if (fromClient)
                    m_handler->tcpSend(id, buffer.data(), static_cast<int>(n));
                else
                    m_handler->tcpReceive(id, buffer.data(), static_cast<int>(n));
            } else {
                // The end of one direction: what the kit still holds of it goes first.
                if (!connection->raw) {
                    // A null buffer of length 0 tells the handler that this direction has ended.
                    if (fromClient)
                        m_handler->tcpSend(id, nullptr, 0);
                    else
                        m_handler->tcpReceive(id, nullptr, 0);
                }
                // Closes just the writing half, and after the handler's call, since anything
                // posted during that call could not be sent afterwards.
                shutdown(to, SHUT_WR);
                (fromClient ? clientOpen : serverOpen) = false;
                if (n < 0) {
                    // A reset ends both directions.
                    clientOpen = serverOpen = false;
                }
            }
        }
    }
    // Called while the id is still in the table and the sockets are open, so the handler can still
    // use the id in this call.
    m_handler->tcpClosed(id, &connection->info);
    {
        // Waits for a Post in progress. Otherwise the number could be reused by a new socket and
        // receive bytes meant for this one.
        std::lock_guard<std::mutex> lock(connection->writeLock);
        close(connection->client);
        if (connection->server >= 0)
            close(connection->server);
        connection->client = connection->server = -1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    Release(connection->uid);
    m_connections.erase(id);
    // A thread cannot join itself, so it leaves its id for AcceptLoop, which joins it when the
    // next client arrives, or else Stop does.
    m_ended.push_back(id);
}

}  // namespace Nf
