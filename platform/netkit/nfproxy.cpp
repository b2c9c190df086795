// The transparent proxy; Linux headers only.
#include "netkit/nfproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Nf {
namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutSeconds = 30;

// The client's IPv4 address and port (both in network order) as one key.
uint64_t ClientKey(uint32_t address, uint16_t port) {
    return (static_cast<uint64_t>(address) << 16) | port;
}

bool SendAll(int fd, const char* buf, size_t len) {
    while (len > 0) {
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

int ConnectMarked(const sockaddr_in& target, uint32_t mark, int stop) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd waits[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    int error = 0;
    socklen_t length = sizeof error;
    if (poll(waits, 2, kConnectTimeoutMs) <= 0 || waits[1].revents ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // What the kit posts is whole already: nothing is gained by holding it back.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

struct CProxy::Connection {
    ENDPOINT_ID id = 0;
    NF_TCP_CONN_INFO info;
    int client = -1;
    int server = -1;
    std::mutex writeLock;  // one writer at a time on either socket
    std::atomic<bool> raw{false};
};

CProxy::CProxy(nfapi::NF_EventHandler* handler, uint32_t bypassMark)
    : m_handler(handler), m_bypassMark(bypassMark) {}

CProxy::~CProxy() {
    Stop();
}

bool CProxy::Start() {
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_stop < 0 || m_listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 256) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&CProxy::AcceptLoop, this);
    return true;
}

void CProxy::Stop() {
    if (m_stop >= 0) {
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0) {
        }
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::map<ENDPOINT_ID, std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        threads.swap(m_threads);
        m_ended.clear();
    }
    for (auto& [id, thread] : threads)
        thread.join();
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
    if (m_stop >= 0)
        close(m_stop);
    m_stop = -1;
}

void CProxy::Expect(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info) {
    uint16_t port = 0;
    uint32_t address = 0;
    std::memcpy(&port, info.localAddress + 2, 2);
    std::memcpy(&address, info.localAddress + 4, 4);
    std::lock_guard<std::mutex> lock(m_lock);
    m_expected[ClientKey(address, port)] = {id, info};
}

std::shared_ptr<CProxy::Connection> CProxy::Find(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : found->second;
}

NF_STATUS CProxy::Post(ENDPOINT_ID id, bool toRemote, const char* buf, int len) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection)
        return NF_STATUS_INVALID_ENDPOINT_ID;
    if (!buf || len < 0)
        return NF_STATUS_FAIL;
    std::lock_guard<std::mutex> lock(connection->writeLock);
    return SendAll(toRemote ? connection->server : connection->client, buf, static_cast<size_t>(len))
               ? NF_STATUS_SUCCESS
               : NF_STATUS_FAIL;
}

NF_STATUS CProxy::Disable(ENDPOINT_ID id) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection)
        return NF_STATUS_INVALID_ENDPOINT_ID;
    connection->raw = true;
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
            } else {
                auto connection = std::make_shared<Connection>();
                connection->client = client;
                connection->id = expected->second.first;
                connection->info = expected->second.second;
                m_expected.erase(expected);
                m_connections[connection->id] = connection;
                m_threads[connection->id] = std::thread(&CProxy::Serve, this, connection);
            }
        }
        for (std::thread& thread : finished)
            thread.join();
    }
}

void CProxy::Serve(std::shared_ptr<Connection> connection) {
    const ENDPOINT_ID id = connection->id;
    sockaddr_in original{};
    socklen_t length = sizeof original;
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(connection->client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(connection->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (getsockopt(connection->client, SOL_IP, SO_ORIGINAL_DST, &original, &length) == 0)
        connection->server = ConnectMarked(original, m_bypassMark, m_stop);
    bool clientOpen = connection->server >= 0, serverOpen = clientOpen;
    if (connection->server < 0) {
        // The destination refused or did not answer: the client is reset, as a refused connect is.
        linger reset{1, 0};
        setsockopt(connection->client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    std::vector<char> buffer(65536);
    while (clientOpen || serverOpen) {
        pollfd waits[3] = {{clientOpen ? connection->client : -1, POLLIN, 0},
                           {serverOpen ? connection->server : -1, POLLIN, 0},
                           {m_stop, POLLIN, 0}};
        if (poll(waits, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[2].revents)
            break;
        for (int side = 0; side < 2; ++side) {
            if (!(waits[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool fromClient = side == 0;
            const int from = fromClient ? connection->client : connection->server;
            const int to = fromClient ? connection->server : connection->client;
            ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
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
                    if (fromClient)
                        m_handler->tcpSend(id, nullptr, 0);
                    else
                        m_handler->tcpReceive(id, nullptr, 0);
                }
                shutdown(to, SHUT_WR);
                (fromClient ? clientOpen : serverOpen) = false;
                if (n < 0) {
                    // A reset ends both directions.
                    clientOpen = serverOpen = false;
                }
            }
        }
    }
    m_handler->tcpClosed(id, &connection->info);
    {
        std::lock_guard<std::mutex> lock(connection->writeLock);
        close(connection->client);
        if (connection->server >= 0)
            close(connection->server);
        connection->client = connection->server = -1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.erase(id);
    m_ended.push_back(id);
}

}  // namespace Nf
