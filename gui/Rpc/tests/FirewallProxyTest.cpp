// The firewall-service proxy and its events connection. The firewall service does not exist yet, so
// fakes on sockets stand in for it: a scripted FireWallRpc server on the FW pipe, and an events sender
// that serves the FWCB pipe and writes the one-way FireWallEvents calls as the service would.
#include <gtest/gtest.h>

#include <windows.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "gui/FirewallSettings.h"
#include "gui/Rpc/FirewallRpcProxy.h"
#include "gui/tests/CorePeers.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeServer.h"
#include "telvar/Pipe.h"
#include "testsupport/LogCapture.h"

namespace fs = std::filesystem;
using GuiTest::WaitUntil;
using namespace QarvinAV;

namespace {

// What the fake FireWallRpc server was asked, in order.
std::mutex g_callsLock;
// Kept outside the handler because the session factory creates the handlers and the test has no
// pointer to them. Nothing clears the list, so a test that compares it whole relies on no earlier
// test in the process having sent a recorded call.
std::vector<std::string> g_calls;
void Called(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.push_back(name);
}
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_calls;
}

// The answers are picked to differ from what the proxy gives on its own, so a test can tell
// whether a value came over the pipe. Methods not overridden here fall back to the generated null
// handler and leave no record.
class CFakeFirewall : public FireWallRpcNull {
public:
    void EnableFirewall(const bool) override { Called("EnableFirewall"); }
    // The proxy is expected to answer false without asking; a true on the caller's side would mean
    // the call was sent.
    bool IsFirewallEnabled() override {
        Called("IsFirewallEnabled");
        return true;
    }
    // Comes back in the recorder's "ReloadWebRules 2", which shows that the events thread fetched
    // it over the pipe.
    int32_t WfGetRulesCount() override {
        Called("WfGetRulesCount");
        return 2;
    }
    int32_t WfAddRule(const WfCategory, const RpcString&) override {
        Called("WfAddRule");
        // A refusal is a regular answer and not a broken pipe, so the proxy should give its
        // default and keep the link.
        OperationFailed failure;
        failure.code = 5;
        failure.description = "refused";
        throw failure;
    }
    void GetSysGroups(std::vector<FwSysGroup>& out) override {
        Called("GetSysGroups");
        // The caller passes a list of one; a size of three would show that an answer had replaced
        // it.
        out.resize(3);
    }
};

// Runs the scripted server for as long as the object lives. Destroying it is how a test makes the
// firewall service go away.
class CFakeFirewallServer {
public:
    CFakeFirewallServer() {
        m_server = std::make_unique<rpc::TThreadPoolServer>(
            std::make_shared<apache::thrift::server::TSessionFactory_0<FireWallRpcProcessor, CFakeFirewall,
                                                                       FireWallRpcIf>>(),
            std::make_shared<apache::thrift::transport::TWin32PipeServer>(FireWallPipeName),
            std::make_shared<rpc::CBufferedTransportFactory>(), rpc::MakeProtocolFactory(), 2);
        // serve() blocks until the server is stopped, so it needs a thread of its own. The wait
        // below keeps a test from connecting before the socket exists.
        m_thread = std::thread([this] { m_server->serve(); });
        EXPECT_TRUE(WaitUntil([] { return fs::exists(Platform::PipeSocketPath(FireWallPipeName)); }));
    }
    ~CFakeFirewallServer() {
        // Stop has to come first: serve() would otherwise not return and the join would wait for
        // good.
        m_server->stop();
        m_thread.join();
    }

private:
    std::unique_ptr<rpc::TThreadPoolServer> m_server;
    std::thread m_thread;
};

// The events sender's end of the FWCB pipe: takes the interface's connections and writes calls to the
// newest one.
class CFakeEventsSender {
public:
    // Listening is enough for the proxy to connect; its connection then waits until Accept takes
    // it, so a test may call Connect first and Accept afterwards.
    CFakeEventsSender() {
        EXPECT_EQ(m_listener.Listen(FireWallEventsPipeName), static_cast<DWORD>(ERROR_SUCCESS));
    }

    // Takes the connections that wait; false when none came within `limitMs`.
    bool Accept(int limitMs = 5000) {
        if (m_listener.Wait(false, nullptr, limitMs) != Platform::PipeWaitResult::Ready)
            return false;
        bool any = false;
        Platform::CPipeSocket connection;
        // Several connections can be waiting after one signal, so the loop runs until the listener
        // has no more. A result of true means at least one was taken, not exactly one.
        while (m_listener.Accept(connection) == ERROR_SUCCESS) {
            m_connections.push_back(std::move(connection));
            // The socket was moved into the list, so the next Accept gets a fresh one.
            connection = Platform::CPipeSocket();
            any = true;
        }
        return any;
    }
    size_t Count() const { return m_connections.size(); }

    // Writes the calls that `send` makes on a FireWallEvents client to the newest connection.
    template <class F>
    bool Send(F&& send) {
        // The client writes into memory and the bytes then go out in one piece. This works without
        // a peer because the events are one-way calls: the client never reads a reply.
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        FireWallEventsClient client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
        send(client);
        std::string bytes = buffer->getBufferAsString();
        DWORD written = 0;
        // Needs a successful Accept beforehand, since the newest connection is taken from the end
        // of the list, which must not be empty.
        return m_connections.back().Write(bytes.data(), static_cast<DWORD>(bytes.size()), written, true) ==
               ERROR_SUCCESS;
    }

    // Whether the interface has closed connection `index`, waiting up to `limitMs`.
    bool Closed(size_t index, int limitMs = 5000) {
        Platform::CPipeSocket& connection = m_connections[index];
        // A closed connection also becomes ready, so readiness alone proves nothing; the read
        // tells closure from data.
        if (connection.Wait(false, nullptr, limitMs) != Platform::PipeWaitResult::Ready)
            return false;
        char byte;
        DWORD got = 0;
        // Takes a byte if the interface has sent one and then answers false, so it suits a
        // connection on which nothing is expected to arrive.
        return connection.Read(&byte, 1, got, false) == ERROR_BROKEN_PIPE;
    }

private:
    Platform::CPipeSocket m_listener;
    std::vector<Platform::CPipeSocket> m_connections;
};

// The interface's firewall picture: every event as it arrived, and on which thread.
class CSettingsRecorder : public CFirewallSettings {
public:
    // Registers itself as the settings instance that events are delivered to, so it has to be
    // built before the proxy connects. The proxy is kept for the call that ReloadWebRules makes.
    explicit CSettingsRecorder(CFirewallRpcProxy& proxy) : m_proxy(proxy) {
        CFirewallSettings::SetInstance(this);
    }
    // Takes the registration back so that no later event reaches a destroyed recorder.
    ~CSettingsRecorder() override { CFirewallSettings::SetInstance(nullptr); }

    void OnRuleAdded(int32_t appId, const FwRule& rule) override { Add("RuleAdded", appId, rule.id); }
    void OnRuleRemoved(int32_t appId, int32_t ruleId) override { Add("RuleRemoved", appId, ruleId); }
    // The only rule event recorded with its group: group 1, application 7 and rule 12 give
    // "RuleUpdated 1 7 12".
    void OnRuleUpdated(int32_t group, int32_t appId, const FwRule& rule) override {
        Add("RuleUpdated", group, appId, rule.id);
    }
    void OnApplicationAdded(const FwApplication& app, bool autoadded) override {
        Add("ApplicationAdded", app.id, autoadded);
    }
    void OnApplicationRemoved(int32_t appId) override { Add("ApplicationRemoved", appId); }
    void OnApplicationUpdated(const FwApplication& app) override { Add("ApplicationUpdated", app.id); }
    void OnGroupReloaded(int32_t group) override { Add("GroupReloaded", group); }
    void PostNotificationCheck() override { Add("PostNotificationCheck"); }
    void OnFirewallEnabled(bool enabled) override { Add("FirewallEnabled", enabled); }
    void OnFirewallModeChanged(int32_t mode) override { Add("FirewallModeChanged", mode); }
    void OnSysGroupUpdated(int32_t id, bool enabled, bool allow) override {
        Add("SysGroupUpdated", id, enabled, allow);
    }
    void OnWfRuleAdded(const WfRule& rule) override { Add("WfRuleAdded", rule.id); }
    void OnWfRuleDeleted(int32_t id) override { Add("WfRuleDeleted", id); }
    void OnWfRuleUpdated(const WfRule& rule) override { Add("WfRuleUpdated", rule.id); }
    // Fetches again through the FW connection, from the events thread, as the real one does.
    void ReloadWebRules() override { Add("ReloadWebRules", m_proxy.WfGetRulesCount()); }

    // Returns a copy, since the events thread may add to the list while the test looks at it.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::thread::id LastThread() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_thread;
    }

private:
    template <class... Args>
    void Add(const std::string& name, Args... args) {
        // Each argument is appended after a space, and a bool becomes 0 or 1: SysGroupUpdated with
        // 4, true, false gives "SysGroupUpdated 4 1 0". Arguments are worked out before this
        // function is entered, so the remote call in ReloadWebRules is over before the lock is
        // taken.
        std::string event = name;
        ((event += " " + std::to_string(args)), ...);
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
        // Only the thread of the latest event is kept, which is enough to tell the events thread
        // from the test's.
        m_thread = std::this_thread::get_id();
    }
    CFirewallRpcProxy& m_proxy;
    std::mutex m_lock;
    std::vector<std::string> m_events;
    std::thread::id m_thread;
};

// The counters are atomic because ConnectedSignal can come from the reconnect thread while the
// test polls them.
struct CLinkRecord {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    explicit CLinkRecord(CFirewallRpcProxy& proxy) {
        proxy.ConnectedSignal.connect([this] { ++connected; });
        proxy.DisconnectedSignal.connect([this] { ++disconnected; });
    }
};

// A rule with only its id set, the one field the recorder prints.
FwRule Rule(int32_t id) {
    FwRule rule;
    rule.id = id;
    return rule;
}

TEST(FirewallProxy, WithoutTheServiceEveryMethodAnswersItsDefault) {
    TestSupport::LogCapture log(log4cplus::Logger::getRoot());
    CFirewallRpcProxy proxy;
    CLinkRecord link(proxy);
    proxy.Connect();
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(TestSupport::LogCapture::Count(log.Messages(),
                                             "FireWallRpcClient failed: TWin32PipeClient open() failed"),
              1u)
        << log.Text();
    // The first pipe never opened, so there was no link to announce or to lose.
    EXPECT_EQ(link.connected + link.disconnected, 0);

    FireWallRpcIf& fw = proxy;
    EXPECT_EQ(fw.AddApplication("C:\\a.exe", FwAppByRules, {}), -1);
    EXPECT_EQ(fw.AddRule(1, Rule(1)), -1);
    EXPECT_EQ(fw.WfAddRule(WfCategoryBlocked, "example.test"), -1);
    EXPECT_EQ(fw.GetRulesCount(FwGroupUser, 1), 0);
    EXPECT_EQ(fw.WfGetRulesCount(), 0);
    EXPECT_FALSE(fw.ReplyNotification(1, {}));
    FwApplication app;
    // A default-built application would not show whether GetApplication had left the object alone
    // or replaced it with an empty one.
    app.friendlyName = "kept";
    fw.GetApplication(app, FwGroupUser, 1);
    EXPECT_EQ(app.friendlyName, "kept");
}

// The link counts as made only when both pipes are open. Here the FW pipe opens and the events
// pipe does not, so the proxy must undo the first.
TEST(FirewallProxy, WithoutTheEventsPipeTheConnectionIsDroppedAgain) {
    CFakeFirewallServer server;
    CFirewallRpcProxy proxy;
    CLinkRecord link(proxy);
    proxy.Connect();
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(link.connected, 0);
    // The drop is announced although the connection never was, so a listener must be ready for a
    // disconnect without a connect before it.
    EXPECT_EQ(link.disconnected, 1);

    // Once the events pipe listens, the reconnect thread makes both.
    CFakeEventsSender events;
    proxy.SetReconnectEnabled(true);
    // The proxy was left unconnected above, so a connection arriving here is the reconnect
    // thread's work.
    ASSERT_TRUE(events.Accept());
    ASSERT_TRUE(WaitUntil([&] { return link.connected == 1; }, 5000));
    // One link takes one events connection; a second would mean a second events loop.
    EXPECT_EQ(events.Count(), 1u);
}

// Takes a working link through default answers, a refusal, a full run of events and the loss of
// the server. The server is held by pointer so that it can be destroyed midway.
TEST(FirewallProxy, OneEventsLoopFeedsTheSettingsInOrderAndEndsWithTheConnection) {
    auto server = std::make_unique<CFakeFirewallServer>();
    CFakeEventsSender events;
    auto proxy = std::make_unique<CFirewallRpcProxy>();
    CSettingsRecorder settings(*proxy);
    CLinkRecord link(*proxy);
    proxy->Connect();
    ASSERT_TRUE(proxy->IsConnected());
    EXPECT_EQ(link.connected, 1);
    // Connect has already succeeded although nobody had accepted its events connection yet.
    ASSERT_TRUE(events.Accept());

    // Calls the proxy never sends, and a refusal that keeps the link.
    proxy->EnableFirewall(true);
    // The server would answer true, so false shows that the proxy answered by itself.
    EXPECT_FALSE(proxy->IsFirewallEnabled());
    EXPECT_EQ(proxy->GetFirewallMode(), 0);
    EXPECT_EQ(proxy->WfAddRule(WfCategoryBlocked, "example.test"), -1);
    EXPECT_TRUE(proxy->IsConnected());

    FwApplication app;
    app.id = 7;
    WfRule web;
    web.id = 9;
    // All fifteen calls arrive as one block of bytes, so the events loop must find where each ends
    // and handle them one after another.
    ASSERT_TRUE(events.Send([&](FireWallEventsClient& c) {
        c.RuleAdded(FwGroupUser, 7, Rule(11));
        c.RuleRemoved(FwGroupUser, 7, 11);
        c.RuleUpdated(FwGroupUser, 7, Rule(12));
        c.ApplicationAdded(FwGroupSystem, app, true);
        c.ApplicationRemoved(FwGroupUser, 7);
        c.ApplicationUpdated(FwGroupUser, app);
        c.GroupReloaded(FwGroupUser);
        c.NotificationQueued();
        c.FirewallEnabled(true);
        c.FirewallModeChanged(2);
        c.SysGroupUpdated(4, true, false);
        c.WfRuleAdded(web);
        c.WfRuleDeleted(9);
        c.WfRuleUpdated(web);
        c.WfSysRulesReloaded();
    }));
    // The texts show what the proxy passes on: most events lose their group, NotificationQueued
    // becomes a notification check, and WfSysRulesReloaded makes the settings fetch the rules
    // again, which yields the 2.
    std::vector<std::string> expected = {
        "RuleAdded 7 11",       "RuleRemoved 7 11",      "RuleUpdated 1 7 12",    "ApplicationAdded 7 1",
        "ApplicationRemoved 7", "ApplicationUpdated 7",  "GroupReloaded 1",       "PostNotificationCheck",
        "FirewallEnabled 1",    "FirewallModeChanged 2", "SysGroupUpdated 4 1 0", "WfRuleAdded 9",
        "WfRuleDeleted 9",      "WfRuleUpdated 9",       "ReloadWebRules 2"};
    ASSERT_TRUE(WaitUntil([&] { return settings.Events().size() >= expected.size(); }));
    EXPECT_EQ(settings.Events(), expected);
    EXPECT_NE(settings.LastThread(), std::this_thread::get_id()) << "events run on the events thread";
    // WfAddRule was sent by the test itself and WfGetRulesCount by the events thread during
    // ReloadWebRules.
    std::vector<std::string> sent = {"WfAddRule", "WfGetRulesCount"};
    EXPECT_EQ(Calls(), sent) << "EnableFirewall and IsFirewallEnabled were never sent";

    // The FW pipe breaks: the failed call drops the link, and the events loop lets its pipe go.
    server.reset();
    std::vector<FwSysGroup> groups(1);
    // The proxy notices the lost server only through a failing call, so one has to be made before
    // the link can be checked.
    proxy->GetSysGroups(groups);
    EXPECT_EQ(groups.size(), 1u) << "the caller's list stays";
    EXPECT_FALSE(proxy->IsConnected());
    EXPECT_EQ(link.disconnected, 1);
    // Connection 0 is the only one accepted; its end closing shows that the events loop has
    // finished and not merely that the FW link is marked as down.
    EXPECT_TRUE(events.Closed(0));
}

// Guards the moment between Connect and the start of the events loop: a stop that comes then must
// still end that loop. Twenty rounds give the race several chances to show.
TEST(FirewallProxy, StopsThatComeWhileItReconnectsAreNeverLost) {
    CFakeFirewallServer server;
    CFakeEventsSender events;
    {
        CFirewallRpcProxy proxy;
        CLinkRecord link(proxy);
        for (int round = 0; round < 20; ++round) {
            proxy.Connect();
            ASSERT_TRUE(proxy.IsConnected()) << round;
            proxy.Disconnect();  // at once: the loop may not have started
        }
        // Each round must raise each signal exactly once, even though the disconnect follows at
        // once.
        EXPECT_EQ(link.connected, 20);
        EXPECT_EQ(link.disconnected, 20);
        // Nothing was accepted during the rounds, so the connections are collected now. One Accept
        // may take several or time out after 50 ms; the count decides, not its result.
        ASSERT_TRUE(WaitUntil([&] {
            events.Accept(50);
            return events.Count() == 20;
        }));
        for (size_t i = 0; i < events.Count(); ++i)
            EXPECT_TRUE(events.Closed(i)) << "connection " << i << " was left open";
    }  // the destructor's join returns: no loop is left waiting
}

}  // namespace
