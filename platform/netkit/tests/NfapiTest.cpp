// The packet filter's calls and connection states on its test backend, with a scripted handler.
#include <nfapi.h>
#include <telvar/NfapiTest.h>
#include <telvar/NetTest.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using Nfapi::Test::ConnectionState;

namespace {

// What the handler does with a connection, chosen by its process id.
enum Script : uint32_t {
    Pass = 1,
    BlockAtRequest,
    SuspendThenPass,
    HoldAtConnected,
    CloseAtConnected,
    SuspendThenHold
};

// Tells the test what happened through `events`, which has no lock; the tests read it only after
// nf_free.
class CScripted : public nfapi::NF_EventHandler {
public:
    std::vector<std::string> events;
    void threadStart() override { events.push_back("threadStart"); }
    void threadEnd() override { events.push_back("threadEnd"); }
    void tcpConnectRequest(ENDPOINT_ID, NF_TCP_CONN_INFO* info) override {
        events.push_back("tcpConnectRequest");
        // Blocking replaces the whole flag and ends the connection here, with no tcpConnected to
        // follow. Suspending only adds its bit, and the connection still goes on to tcpConnected.
        if (info->processId == BlockAtRequest)
            info->filteringFlag = NF_BLOCK;
        if (info->processId == SuspendThenPass || info->processId == SuspendThenHold)
            info->filteringFlag |= NF_SUSPENDED;
    }
    void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* info) override {
        events.push_back("tcpConnected");
        if (info->processId == HoldAtConnected || info->processId == SuspendThenHold) {
            // Called from inside the callback, so the filter has to accept state changes for the
            // connection it is just reporting.
            EXPECT_EQ(nf_tcpSetConnectionState(id, 1), NF_STATUS_SUCCESS);
        }
        if (info->processId == CloseAtConnected) {
            EXPECT_EQ(nf_tcpClose(id), NF_STATUS_SUCCESS);
        }
    }
    void tcpClosed(ENDPOINT_ID, NF_TCP_CONN_INFO*) override {}
    void tcpReceive(ENDPOINT_ID, const char*, int) override {}
    void tcpSend(ENDPOINT_ID, const char*, int) override {}
    void tcpCanReceive(ENDPOINT_ID) override {}
    void tcpCanSend(ENDPOINT_ID) override {}
    void udpCreated(ENDPOINT_ID, NF_UDP_CONN_INFO*) override { events.push_back("udpCreated"); }
    void udpConnectRequest(ENDPOINT_ID, NF_UDP_CONN_REQUEST*) override {}
    void udpClosed(ENDPOINT_ID, NF_UDP_CONN_INFO*) override {}
    void udpReceive(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {}
    void udpSend(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {}
    void udpCanReceive(ENDPOINT_ID) override {}
    void udpCanSend(ENDPOINT_ID) override {}
};

// Carries the script to the handler in the process id. The callbacks have run by the time this
// returns, so the state can be checked at once. The id is 0 when no filter runs.
ENDPOINT_ID Connect(Script script) {
    NF_TCP_CONN_INFO info;
    info.processId = script;
    info.filteringFlag = NF_BLOCK;  // ignored: the handler starts from a clear flag
    return Nfapi::Test::ConnectTcp(info);
}

}  // namespace

TEST(Nfapi, WithoutAFilterNothingIsReportedAndCallsFail) {
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
    EXPECT_FALSE(Nfapi::Test::IsRunning());
    EXPECT_EQ(Connect(Pass), 0u);
    // With no filter running, the answer is that nothing is initialized, whatever the id. An
    // unknown id gets its own status only while a filter runs, as the next test shows.
    EXPECT_EQ(nf_tcpClose(1), NF_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(nf_tcpSetConnectionState(1, 0), NF_STATUS_NOT_INITIALIZED);
    // A missing handler is refused even though a usable backend is selected.
    EXPECT_EQ(nf_init("telvar", nullptr), NF_STATUS_FAIL);
}

TEST(Nfapi, EachConnectionEndsAsItsHandlerLeftIt) {
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
    CScripted handler;
    ASSERT_EQ(nf_init("telvar", &handler), NF_STATUS_SUCCESS);
    CScripted other;
    // The refusal must not disturb the first handler, which gets every event that follows.
    EXPECT_EQ(nf_init("telvar", &other), NF_STATUS_FAIL) << "one filter at a time";

    // The state is where the connection ended up, while the flags are what the handler left at the
    // request, so the two can differ. CloseAtConnected is allowed at the request and ends blocked
    // by the later close. SuspendThenPass shows NF_SUSPENDED alone, although Connect passed in
    // NF_BLOCK.
    const struct {
        Script script;
        ConnectionState state;
        uint32_t flags;
    } cases[] = {
        {Pass, ConnectionState::Allowed, NF_ALLOW},
        {BlockAtRequest, ConnectionState::Blocked, NF_BLOCK},
        {SuspendThenPass, ConnectionState::Allowed, NF_SUSPENDED},
        {HoldAtConnected, ConnectionState::Held, NF_ALLOW},
        {CloseAtConnected, ConnectionState::Blocked, NF_ALLOW},
        {SuspendThenHold, ConnectionState::Held, NF_SUSPENDED},
    };
    // Filled in table order: held[0] is HoldAtConnected and held[1] is SuspendThenHold.
    std::vector<ENDPOINT_ID> held;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ENDPOINT_ID id = Connect(c.script);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(Nfapi::Test::State(id), c.state);
        EXPECT_EQ(Nfapi::Test::RequestFlags(id), c.flags);
        if (c.state == ConnectionState::Held)
            held.push_back(id);
    }
    ASSERT_EQ(held.size(), 2u);

    // Released from another thread, as the decision thread does.
    std::thread release([&] {
        EXPECT_EQ(nf_tcpSetConnectionState(held[0], 0), NF_STATUS_SUCCESS);
        EXPECT_EQ(nf_tcpClose(held[1]), NF_STATUS_SUCCESS);
    });
    // Both waits have a limit, so a lost decision fails the test and does not hang it. State 0
    // lets held[0] through, while closing held[1] blocks it.
    EXPECT_EQ(Nfapi::Test::WaitDecided(held[0], 10000), ConnectionState::Allowed);
    EXPECT_EQ(Nfapi::Test::WaitDecided(held[1], 10000), ConnectionState::Blocked);
    release.join();
    // Closing a connection that is already decided succeeds without changing it; only an id the
    // filter does not know is an error.
    EXPECT_EQ(nf_tcpClose(held[0]), NF_STATUS_SUCCESS) << "a decided connection stays as it is";
    EXPECT_EQ(Nfapi::Test::State(held[0]), ConnectionState::Allowed);
    EXPECT_EQ(nf_tcpClose(999999), NF_STATUS_INVALID_ENDPOINT_ID);

    NF_UDP_CONN_INFO udp;
    EXPECT_NE(Nfapi::Test::CreateUdp(udp), 0u);
    // Stops the filter before the events are read, since threadEnd has to be the last of them.
    nf_free();
    EXPECT_EQ(handler.events.front(), "threadStart");
    EXPECT_EQ(handler.events.back(), "threadEnd");
    // Six table rows give six requests. BlockAtRequest stops at its request, which leaves five
    // connections reported established.
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "tcpConnectRequest"), 6);
    EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "tcpConnected"), 5)
        << "a connection blocked at its request is not reported established";
}

// Stops the filter while one connection is still undecided: nf_free has to return without a
// decision from the handler.
TEST(Nfapi, StoppingTheFilterLetsHeldConnectionsGo) {
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
    CScripted handler;
    ASSERT_EQ(nf_init("telvar", &handler), NF_STATUS_SUCCESS);
    ENDPOINT_ID id = Connect(HoldAtConnected);
    EXPECT_EQ(Nfapi::Test::State(id), ConnectionState::Held);
    nf_free();
    EXPECT_EQ(Nfapi::Test::State(id), ConnectionState::Unknown) << "no filter runs";
    // The same handler object is used again, and nothing of the earlier run may stand in the way
    // of a new start.
    EXPECT_EQ(nf_init("telvar", &handler), NF_STATUS_SUCCESS) << "it can be started again";
    nf_free();
}
