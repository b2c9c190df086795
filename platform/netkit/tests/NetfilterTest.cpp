// The packet filter's netfilter backend as root, in a network namespace of the test's own: every SYN of a
// burst reaches the handler once with its owning process, whether this process or a child holds the socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nfapi.h>
#include <telvar/NetTest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Records who each connection belongs to; allows everything.
class CRecorder : public nfapi::NF_EventHandler {
public:
    void tcpConnectRequest(ENDPOINT_ID, NF_TCP_CONN_INFO* info) override {
        // The test thread reads these containers while callbacks fill them, so each access to the
        // map and the two id lists takes this one mutex.
        std::lock_guard<std::mutex> lock(m_lock);
        // A pair not seen before starts at zero, so a SYN reported twice shows up as a count that
        // is too high, not as a lost duplicate.
        ++m_owners[{info->direction, info->processId}];
    }
    // A loopback connection is reported once as outgoing and once as incoming. Holding just the
    // outgoing side gives one held id per connection.
    void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* info) override {
        if (hold && info->direction == NF_D_OUT) {
            // The hold is placed before the id is published. A waiter woken by m_held may close
            // its client at once, and by then the connection has to be held already. The call is
            // also made outside m_lock, so the filter is never entered with the recorder locked.
            nf_tcpSetConnectionState(id, 1);
            std::lock_guard<std::mutex> lock(m_lock);
            m_held.push_back(id);
            m_changed.notify_all();
        }
    }
    // Records every closed id, whether it was held or not, so a test has to compare the ids and
    // not just count them.
    void tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO*) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed.push_back(id);
        m_changed.notify_all();
    }
    // The ids held, and then reported closed, once there are `count` of them.
    std::vector<ENDPOINT_ID> WaitHeld(size_t count) { return Wait(m_held, count); }
    std::vector<ENDPOINT_ID> WaitClosed(size_t count) { return Wait(m_closed, count); }
    // Read by tcpConnected without the mutex, hence atomic.
    std::atomic<bool> hold{false};
    // The lookup inserts a zero for an unknown pair, so a process that was never reported counts
    // as 0. That insertion is a write and needs the lock as well.
    int Count(uint8_t direction, uint32_t pid) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_owners[{direction, pid}];
    }
    void threadStart() override {}
    void threadEnd() override {}
    void tcpReceive(ENDPOINT_ID, const char*, int) override {}
    void tcpSend(ENDPOINT_ID, const char*, int) override {}
    void tcpCanReceive(ENDPOINT_ID) override {}
    void tcpCanSend(ENDPOINT_ID) override {}
    void udpCreated(ENDPOINT_ID, NF_UDP_CONN_INFO*) override {}
    void udpConnectRequest(ENDPOINT_ID, NF_UDP_CONN_REQUEST*) override {}
    void udpClosed(ENDPOINT_ID, NF_UDP_CONN_INFO*) override {}
    void udpReceive(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {}
    void udpSend(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {}
    void udpCanReceive(ENDPOINT_ID) override {}
    void udpCanSend(ENDPOINT_ID) override {}

private:
    // Gives up after 20 seconds and returns what there is, so callers must check the size before
    // indexing. The list comes in by reference but is read only under the lock, and the copy
    // returned is made before the lock is released.
    std::vector<ENDPOINT_ID> Wait(const std::vector<ENDPOINT_ID>& ids, size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return ids.size() >= count; });
        return ids;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::pair<uint8_t, uint32_t>, int> m_owners;
    std::vector<ENDPOINT_ID> m_held, m_closed;
};

// Takes the port in host byte order. Port 0 asks the kernel to choose a free one at bind.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A loopback listener on a port of its own, its address filled in; -1 when it cannot listen.
int Listen(int backlog, sockaddr_in& address) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = Loopback(0);
    socklen_t length = sizeof address;
    // If socket() failed, bind fails on the -1 too, so one exit serves every step. getsockname
    // comes last because it replaces port 0 in the address with the port the kernel picked.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

}  // namespace

TEST(NetfilterBackend, EverySynOfABurstIsReportedOnceWithTheProcessThatOwnsItsSocket) {
    std::string why;
    // Has to come before any socket is made, since a socket stays in the network namespace it was
    // created in.
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;
    sockaddr_in address{};
    // Nothing is accepted until the whole burst has been sent, so the queue must have room for
    // 1501 connections: the child's and the 1500 that follow. The kernel may cap the backlog at
    // its own maximum.
    const int listener = Listen(4096, address);
    ASSERT_GE(listener, 0);
    const uint16_t port = ntohs(address.sin_port);

    CRecorder recorder;
    ASSERT_EQ(nf_init("telvar", &recorder), NF_STATUS_SUCCESS);

    // A child's connection is its own.
    const pid_t child = fork();
    if (child == 0) {
        close(listener);  // the listener stays the parent's alone
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in target = Loopback(port);
        // A blocking connect returns once the handshake is done and needs no accept, so the child
        // can finish while the parent is still waiting for it.
        const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A burst far beyond one reader's pace: none may be lost or pass undecided.
    constexpr int kBurst = 1500;
    std::vector<int> clients;
    for (int i = 0; i < kBurst; ++i) {
        // Non-blocking, so the next SYN goes out without waiting for the verdict on the one
        // before.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        const sockaddr_in target = Loopback(port);
        const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
        clients.push_back(fd);
    }
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<bool> done(clients.size(), false);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> waits;
        // Only unfinished clients are polled, in index order, with the listener last. The result
        // loop below relies on that order: with clients 0, 1 and 2 and client 1 done, the entries
        // are 0, 2 and the listener, and w steps over just the first two.
        for (size_t i = 0; i < clients.size(); ++i)
            if (!done[i])
                waits.push_back({clients[i], POLLOUT, 0});
        waits.push_back({listener, POLLIN, 0});
        poll(waits.data(), waits.size(), 1000);
        // Takes what is waiting: never more than the burst.
        for (int taken = 0; taken < kBurst; ++taken) {
            // The listener is a blocking socket, so a poll with no timeout goes first; otherwise
            // accept4 would hang once the queue is empty.
            pollfd one{listener, POLLIN, 0};
            if (poll(&one, 1, 0) <= 0)
                break;
            close(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
        for (size_t i = 0, w = 0; i < clients.size(); ++i) {
            if (done[i])
                continue;
            // An error or hang-up also ends the wait for a client. SO_ERROR then tells the
            // outcome, 0 meaning that the connection was made.
            if (waits[w++].revents & (POLLOUT | POLLERR | POLLHUP)) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(clients[i], SOL_SOCKET, SO_ERROR, &error, &size);
                EXPECT_EQ(error, 0) << "connection " << i;
                done[i] = true;
                ++connected;
            }
        }
    }
    EXPECT_EQ(connected, kBurst);
    nf_free();
    for (int fd : clients)
        close(fd);
    close(listener);

    const uint32_t self = static_cast<uint32_t>(getpid());
    // The counts are exact: a missed SYN makes them too low, a repeated one too high. The incoming
    // side has one more than the burst because the child's connection also ends at this process's
    // listener.
    EXPECT_EQ(recorder.Count(NF_D_OUT, static_cast<uint32_t>(child)), 1);
    EXPECT_EQ(recorder.Count(NF_D_OUT, self), kBurst);
    EXPECT_EQ(recorder.Count(NF_D_IN, self), kBurst + 1) << "the listener's connections are this process's";
}

TEST(NetfilterBackend, AHeldConnectionWhoseProgramGaveUpIsDroppedAndReportedClosed) {
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;
    sockaddr_in address{};
    const int listener = Listen(16, address);
    ASSERT_GE(listener, 0);

    CRecorder recorder;
    // Set before the filter starts, so no callback can see it still false.
    recorder.hold = true;
    ASSERT_EQ(nf_init("telvar", &recorder), NF_STATUS_SUCCESS);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int rc = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Success here would mean that the handshake had finished without waiting for the hold.
    ASSERT_TRUE(rc != 0 && errno == EINPROGRESS);
    const std::vector<ENDPOINT_ID> held = recorder.WaitHeld(1);
    ASSERT_EQ(held.size(), 1u);
    // Closed only after WaitHeld has returned, so the program gives up while its connection is
    // undecided. The closed report must then carry the same id, and a late release must find no
    // such connection.
    close(client);
    const std::vector<ENDPOINT_ID> closed = recorder.WaitClosed(1);
    ASSERT_EQ(closed.size(), 1u) << "the abandoned connection was never reported";
    EXPECT_EQ(closed[0], held[0]);
    EXPECT_EQ(nf_tcpSetConnectionState(held[0], 0), NF_STATUS_INVALID_ENDPOINT_ID) << "it is gone";
    nf_free();
    close(listener);
}
