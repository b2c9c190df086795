// The firewall's decisions through the packet filter's test backend: real programs (copies of a system
// program started from a temporary folder) connect, and the verdicts are read back from the filter.
#include <nfapi.h>
#include <telvar/NetTest.h>
#include <telvar/NfapiTest.h>
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/firewall/FwNetEventHandler.h"

using namespace Firewall;
using Nfapi::Test::ConnectionState;
using TestSupport::WinPath;

namespace {

// Milliseconds that a test waits for the decision thread before it reports a failure; a wait ends
// as soon as its condition holds.
constexpr uint32_t kWait = 10000;

// A running program of its own image, ended with the object.
class CProgram {
public:
    // Copies the program to a path of its own before starting it, since the firewall tells
    // programs apart by image path. Two objects with different paths are therefore two programs to
    // it, although their contents are the same.
    CProgram(const std::filesystem::path& image) : m_image(image) {
        std::filesystem::create_directories(image.parent_path());
        std::filesystem::copy_file("/usr/bin/sleep", image,
                                   std::filesystem::copy_options::overwrite_existing);
        // Quoted, so a space in the temporary folder's path does not split the program's name. The
        // argument ends the program after two minutes even if nobody stops it.
        std::wstring commandLine = L"\"" + WinPath(image) + L"\" 120";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info));
    }
    // Waits for the end before closing the handles, so the image is no longer running when the
    // fixture's folder goes; programs are locals of a test and are destroyed before the fixture.
    ~CProgram() {
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    DWORD Pid() const { return m_info.dwProcessId; }
    std::wstring Path() const { return WinPath(m_image); }

private:
    std::filesystem::path m_image;
    PROCESS_INFORMATION m_info{};
};

NF_TCP_CONN_INFO Connection(DWORD pid, uint8_t direction, uint16_t localPort = 40000,
                            uint16_t remotePort = 80, uint32_t remoteAddress = 0x0A000002) {
    NF_TCP_CONN_INFO info;
    info.processId = pid;
    info.direction = direction;
    info.ip_family = AF_INET;
    SOCKADDR_IN local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    remote.sin_port = htons(remotePort);
    local.sin_addr.S_un.S_addr = htonl(0x7F000001);
    remote.sin_addr.S_un.S_addr = htonl(remoteAddress);
    // The filter carries addresses as raw bytes that hold a socket address structure, hence the
    // copy of the whole structure.
    std::memcpy(info.localAddress, &local, sizeof local);
    std::memcpy(info.remoteAddress, &remote, sizeof remote);
    return info;
}

// The chained handler: records which events reached it.
class CRecorder : public nfapi::NF_EventHandler {
public:
    // Returns a copy made under the lock, because the filter's threads may still be adding events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    void threadStart() override { Add("threadStart"); }
    void threadEnd() override { Add("threadEnd"); }
    void tcpConnectRequest(ENDPOINT_ID, NF_TCP_CONN_INFO*) override { Add("tcpConnectRequest"); }
    void tcpConnected(ENDPOINT_ID, NF_TCP_CONN_INFO*) override { Add("tcpConnected"); }
    void tcpClosed(ENDPOINT_ID, NF_TCP_CONN_INFO*) override { Add("tcpClosed"); }
    void tcpReceive(ENDPOINT_ID, const char*, int) override { Add("tcpReceive"); }
    void tcpSend(ENDPOINT_ID, const char*, int) override { Add("tcpSend"); }
    void tcpCanReceive(ENDPOINT_ID) override { Add("tcpCanReceive"); }
    void tcpCanSend(ENDPOINT_ID) override { Add("tcpCanSend"); }
    void udpCreated(ENDPOINT_ID, NF_UDP_CONN_INFO*) override { Add("udpCreated"); }
    void udpConnectRequest(ENDPOINT_ID, NF_UDP_CONN_REQUEST*) override { Add("udpConnectRequest"); }
    void udpClosed(ENDPOINT_ID, NF_UDP_CONN_INFO*) override { Add("udpClosed"); }
    void udpReceive(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {
        Add("udpReceive");
    }
    void udpSend(ENDPOINT_ID, const unsigned char*, const char*, int, NF_UDP_OPTIONS*) override {
        Add("udpSend");
    }
    void udpCanReceive(ENDPOINT_ID) override { Add("udpCanReceive"); }
    void udpCanSend(ENDPOINT_ID) override { Add("udpCanSend"); }

private:
    void Add(const char* name) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(name);
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Puts a firewall between the test backend and a recording handler: the backend plays connections
// into it, the recorder gets what it passes on, and the fixture counts the questions it queues.
class Decisions : public ::testing::Test {
protected:
    // The order is deliberate. The backend is chosen before the filter starts, the timeout is in
    // the registry before the manager is created, and the chained handler and the counter are
    // connected before the first event can arrive.
    void SetUp() override {
        ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
        SetQuestionTimeout(m_questionTimeout);
        // The classifier returns whatever the test last stored; the value is atomic because the
        // manager may ask from its decision thread.
        m_firewall = std::make_unique<CFirewallManager>(
            WinPath(m_temp.Path() / "FirewallDB.db"),
            [this](DWORD, const std::wstring&) { return m_classifierVerdict.load(); });
        m_firewall->SetNextNetEventHandler(&m_next);
        m_questions = m_firewall->NotificationQueued.connect([this] {
            std::lock_guard<std::mutex> lock(m_queuedLock);
            ++m_queued;
            m_queuedChanged.notify_all();
        });
        // From here on the filter calls into the manager, so everything it relies on has to be in
        // place.
        ASSERT_EQ(nf_init("telvar", m_firewall->GetNetEventHandler()), NF_STATUS_SUCCESS);
        m_firewall->EnableFirewall(true);
    }
    // Runs before the members are destroyed, so the filter has let go of the handlers while the
    // manager and the recorder still exist.
    void TearDown() override { nf_free(); }

    // Looks an application up by path, ignoring case, as the facade offers lists by id. The id -1
    // marks a program without an application, which several tests expect.
    Application UserApplication(const std::wstring& path) {
        std::vector<int32_t> ids;
        m_firewall->GetApplicationList(ids, GroupUser);
        for (int32_t id : ids) {
            Application app;
            if (m_firewall->GetApplication(app, GroupUser, id) &&
                _wcsicmp(app.path.c_str(), path.c_str()) == 0)
                return app;
        }
        Application none;
        none.id = -1;
        return none;
    }

    // The questions are queued by the decision thread.
    int WaitQueued(int count) {
        // The count covers all questions since the start and never falls when one is answered.
        // After a timeout the real number is returned, so the caller's comparison shows how many
        // came; with 0 it returns at once.
        std::unique_lock<std::mutex> lock(m_queuedLock);
        m_queuedChanged.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return m_queued >= count; });
        return m_queued;
    }

    // The value lies in the machine's registry and outlives a test, so each fixture writes its own
    // before creating the manager.
    static void SetQuestionTimeout(DWORD seconds) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\Firewall", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"QuestionTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                       sizeof seconds);
        RegCloseKey(key);
    }

    DWORD m_questionTimeout = 600;  // seconds: no question expires unless a test wants it
    TestSupport::TempFolder m_temp;
    std::atomic<int> m_classifierVerdict{0};
    std::mutex m_queuedLock;
    std::condition_variable m_queuedChanged;
    int m_queued = 0;  // guarded by m_queuedLock
    // Declared before the manager, so it outlives the object that forwards events to it.
    CRecorder m_next;
    std::unique_ptr<CFirewallManager> m_firewall;
    // Destroyed before the manager and before the lock and counter its slot uses.
    boost::signals2::scoped_connection m_questions;
};

Response Answer(ApplicationMode mode) {
    Response response;
    response.mode = mode;
    return response;
}

// One classifier verdict and what must follow from it: the mode stored for the program, the fate
// of the connection that triggered the question, and that of later ones in both directions.
struct AutomaticCase {
    const char* name;
    int classifierVerdict;
    ApplicationMode addedMode;
    ConnectionState firstOutbound;  // the connection that caused the addition
    ConnectionState laterOutbound;
    ConnectionState laterInbound;
};

}  // namespace

TEST_F(Decisions, ModeZeroAddsTheProgramWithTheClassifiersModeAndItsFirstConnectionFollowsIt) {
    // Verdict 1 blocks the program and 2 allows it both ways; 0 and the unlisted value 7 both end
    // as outbound-only, so an unexpected verdict does not open inbound connections.
    const AutomaticCase cases[] = {
        {"outbound-only", 0, ModeAllowOutbound, ConnectionState::Allowed, ConnectionState::Allowed,
         ConnectionState::Blocked},
        {"blocked", 1, ModeBlockAll, ConnectionState::Blocked, ConnectionState::Blocked,
         ConnectionState::Blocked},
        {"allowed", 2, ModeAllowAll, ConnectionState::Allowed, ConnectionState::Allowed,
         ConnectionState::Allowed},
        {"other-value", 7, ModeAllowOutbound, ConnectionState::Allowed, ConnectionState::Allowed,
         ConnectionState::Blocked},
    };
    for (const AutomaticCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the program's first connection, since that is when the classifier is
        // consulted.
        m_classifierVerdict = c.classifierVerdict;
        // Every row needs its own folder: with a shared path, the application added in the first
        // row would decide all the others.
        CProgram program(m_temp.Path() / "apps" / c.name / "client");
        // This connection meets an unknown program, so it is suspended and handed to the decision
        // thread, which adds the application and then applies its mode to it.
        ENDPOINT_ID first = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
        EXPECT_EQ(Nfapi::Test::RequestFlags(first) & NF_SUSPENDED, NF_SUSPENDED) << "a new program waits";
        EXPECT_EQ(Nfapi::Test::WaitDecided(first, kWait), c.firstOutbound);

        // The application is already stored when the first connection is released, so no further
        // wait is needed.
        Application app = UserApplication(program.Path());
        EXPECT_GT(app.id, 0);
        EXPECT_EQ(app.mode, c.addedMode);

        // The cached process and its new application decide at once, without the decision thread.
        ENDPOINT_ID later = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40001));
        // Reads the state without waiting, which would fail if the connection had been suspended.
        EXPECT_EQ(Nfapi::Test::State(later), c.laterOutbound);
        ENDPOINT_ID inbound = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_IN, 8080, 50000));
        EXPECT_EQ(Nfapi::Test::State(inbound), c.laterInbound);
        if (c.laterInbound == ConnectionState::Blocked) {
            // Blocked inside the request itself: the flag stands alone, without the suspended one.
            EXPECT_EQ(Nfapi::Test::RequestFlags(inbound), static_cast<uint32_t>(NF_BLOCK));
        }
    }
    EXPECT_EQ(WaitQueued(0), 0) << "mode 0 asks nobody";
}

// The classifier's value is still 0, which gives outbound-only for a program first seen as a
// client. A first inbound connection leads to full access instead, as outbound-only would block
// the very connection that caused the addition.
TEST_F(Decisions, ModeZeroAllowsAProgramFirstMetAsAServerBothWays) {
    CProgram program(m_temp.Path() / "apps" / "server");
    ENDPOINT_ID first = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_IN, 8080, 50000));
    EXPECT_EQ(Nfapi::Test::WaitDecided(first, kWait), ConnectionState::Allowed);
    EXPECT_EQ(UserApplication(program.Path()).mode, ModeAllowAll);
    ENDPOINT_ID next = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_IN, 8080, 50001));
    // Decided at once by the stored mode, without a second round through the decision thread.
    EXPECT_EQ(Nfapi::Test::State(next), ConnectionState::Allowed);
}

// A connection within the machine has both ends under the firewall, so the server's end is let
// through and the client's end carries the decision. Mode 1 is set because an unknown program
// would otherwise lead to a question there.
TEST_F(Decisions, LoopbackConnectionsAreDecidedAtTheirClientAndNeverAsked) {
    m_firewall->SetFirewallMode(1);
    CProgram unknown(m_temp.Path() / "apps" / "local");
    CProgram blocked(m_temp.Path() / "apps" / "blocked");
    ASSERT_GT(m_firewall->AddApplication(blocked.Path(), ModeBlockAll, nullptr), 0);
    CProgram outboundOnly(m_temp.Path() / "apps" / "outbound");
    ASSERT_GT(m_firewall->AddApplication(outboundOnly.Path(), ModeAllowOutbound, nullptr), 0);
    struct Case {
        const char* name;
        DWORD pid;
        uint8_t direction;
        uint32_t remote;
        ConnectionState state;
    };
    const Case cases[] = {
        {"unknown client", unknown.Pid(), NF_D_OUT, 0x7F000001, ConnectionState::Allowed},
        {"unknown server", unknown.Pid(), NF_D_IN, 0x7F000001, ConnectionState::Allowed},
        {"other loopback address", unknown.Pid(), NF_D_OUT, 0x7F0000FE, ConnectionState::Allowed},
        {"blocked client", blocked.Pid(), NF_D_OUT, 0x7F000001, ConnectionState::Blocked},
        {"outbound-only server", outboundOnly.Pid(), NF_D_IN, 0x7F000001, ConnectionState::Allowed},
        {"outbound-only server, from outside", outboundOnly.Pid(), NF_D_IN, 0x0A000002,
         ConnectionState::Blocked},
    };
    // Counts up so that the connections differ in their local port.
    uint16_t port = 41000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(c.pid, c.direction, port++, 8080, c.remote));
        EXPECT_EQ(Nfapi::Test::WaitDecided(id, kWait), c.state);
    }
    Notification question;
    // Read after all rows are decided, so a question from any of them would be found here.
    EXPECT_FALSE(m_firewall->GetQueuedNotification(question)) << "nothing was asked";
    EXPECT_EQ(UserApplication(unknown.Path()).id, -1) << "nor added";
}

// An application that exists but has no matching rule leaves the connection undecided. Mode 0 then
// blocks it and does not add the program automatically, which would override the rules the user
// gave it.
TEST_F(Decisions, ModeZeroBlocksAProgramWhoseApplicationDecidesByRulesThatDoNotMatch) {
    CProgram program(m_temp.Path() / "apps" / "ruled");
    Rule rule;
    rule.direction = DirectionOut;
    rule.protocol = ProtocolTcp;
    ASSERT_TRUE(ParsePortRanges(rule.ports, L"443"));
    rule.enabled = rule.allow = true;
    RuleList rules{rule};
    ASSERT_GT(m_firewall->AddApplication(program.Path(), ModeByRules, &rules), 0);

    // Both connections come from the same program and differ in the remote port: 443 is matched by
    // the rule and 80 by nothing.
    ENDPOINT_ID https = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40000, 443));
    ENDPOINT_ID http = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40001, 80));
    // Waits for both, since the program's process has no cached record yet and its connections may
    // go through the decision thread.
    EXPECT_EQ(Nfapi::Test::WaitDecided(https, kWait), ConnectionState::Allowed);
    EXPECT_EQ(Nfapi::Test::WaitDecided(http, kWait), ConnectionState::Blocked);
    EXPECT_EQ(UserApplication(program.Path()).mode, ModeByRules) << "nothing was added or changed";
}

// Three connections of one unknown program wait together. The answer to the first one creates the
// application, and the other two are then decided by its mode without being asked about.
TEST_F(Decisions, ModeOneAsksAndTheAnswerAddsTheApplicationAndReleasesItsConnections) {
    m_firewall->SetFirewallMode(1);
    CProgram program(m_temp.Path() / "apps" / "asker");
    ENDPOINT_ID first = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40000, 8443));
    ENDPOINT_ID second = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40001, 8080));
    ENDPOINT_ID inbound = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_IN, 9000, 50000));
    // All three have to be queued before the answer, or a late one would find the application in
    // place and never become a question.
    ASSERT_EQ(WaitQueued(3), 3);
    EXPECT_EQ(Nfapi::Test::State(first), ConnectionState::Held);

    Notification question;
    ASSERT_TRUE(m_firewall->GetQueuedNotification(question));
    // The questions keep the order of the connections, so the one opened first is at the head.
    EXPECT_EQ(question.id, first);
    EXPECT_EQ(question.direction, DirectionOut);
    EXPECT_EQ(question.protocol, ProtocolTcp);
    EXPECT_EQ(question.address, L"10.0.0.2");
    EXPECT_EQ(question.port, 8443);
    EXPECT_EQ(question.process.processId, program.Pid());
    EXPECT_EQ(question.process.imagePath, program.Path());
    EXPECT_EQ(question.description, L"asker") << "no version resource: the file's name";
    EXPECT_EQ(question.signer, L"");
    // Fetching a question does not remove it, so an interface may ask for it repeatedly.
    Notification again;
    ASSERT_TRUE(m_firewall->GetQueuedNotification(again));
    EXPECT_EQ(again.id, first) << "the head stays until it is answered";

    // An answer for a question behind the head is ignored: it releases nothing and adds no
    // application.
    m_firewall->ReplyNotification(static_cast<int64_t>(second), Answer(ModeAllowOutbound));
    EXPECT_EQ(Nfapi::Test::State(first), ConnectionState::Held) << "only the head is answered";

    m_firewall->ReplyNotification(static_cast<int64_t>(first), Answer(ModeAllowOutbound));
    // The states are read without waiting, so the decision and the recheck are both finished when
    // the reply returns.
    EXPECT_EQ(Nfapi::Test::State(first), ConnectionState::Allowed);
    EXPECT_EQ(Nfapi::Test::State(second), ConnectionState::Allowed) << "released by the recheck";
    EXPECT_EQ(Nfapi::Test::State(inbound), ConnectionState::Blocked) << "outbound only";
    // The recheck also took the other two questions off the queue.
    EXPECT_FALSE(m_firewall->GetQueuedNotification(question));
    EXPECT_EQ(UserApplication(program.Path()).mode, ModeAllowOutbound);
}

class ExpiringQuestions : public Decisions {
protected:
    // The base class writes the timeout to the registry in its own set-up, so the value has to be
    // changed before that call.
    void SetUp() override {
        m_questionTimeout = 1;
        Decisions::SetUp();
    }
};

// Two ways for a question to leave the queue without an answer: its connection closes, or its time
// runs out. Neither adds an application.
TEST_F(ExpiringQuestions, AnUnansweredQuestionIsRefusedInTimeAndOneWhoseConnectionEndedGoesAtOnce) {
    m_firewall->SetFirewallMode(1);
    CProgram program(m_temp.Path() / "apps" / "waiting");
    ENDPOINT_ID gone = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40000));
    ENDPOINT_ID unanswered = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40001));
    ASSERT_EQ(WaitQueued(2), 2);
    // Closes the connection at the head, so the next question must move up with no reply given.
    Nfapi::Test::CloseTcp(gone);
    Notification question;
    ASSERT_TRUE(m_firewall->GetQueuedNotification(question));
    EXPECT_EQ(question.id, unanswered) << "the ended connection's question went";
    // The wait of ten seconds is well above the timeout of one second, so expiry gets its chance.
    // An expired question blocks its connection.
    EXPECT_EQ(Nfapi::Test::WaitDecided(unanswered, kWait), ConnectionState::Blocked);
    EXPECT_FALSE(m_firewall->GetQueuedNotification(question));
    // A refusal by timeout is not remembered, so the program stays unknown.
    EXPECT_EQ(UserApplication(program.Path()).id, -1);
}

// Leaving mode 1 means that nobody will answer any more, so waiting questions are decided as in
// mode 0. With the classifier at 0 the program is added as outbound-only, and its outbound
// connection is allowed.
TEST_F(Decisions, QuestionsLeftWhenTheLastInterfaceGoesTakeTheAutomaticRoad) {
    m_firewall->SetFirewallMode(1);
    CProgram program(m_temp.Path() / "apps" / "abandoned");
    ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
    ASSERT_EQ(WaitQueued(1), 1);
    m_firewall->SetFirewallMode(0);
    EXPECT_EQ(Nfapi::Test::WaitDecided(id, kWait), ConnectionState::Allowed);
    EXPECT_EQ(UserApplication(program.Path()).mode, ModeAllowOutbound);
    Notification question;
    // The question went together with its decision and does not come back to an interface that
    // asks later.
    EXPECT_FALSE(m_firewall->GetQueuedNotification(question));
}

TEST_F(Decisions, AnAnswerThatDecidesNothingReleasesTheConnectionBlocked) {
    m_firewall->SetFirewallMode(1);
    CProgram program(m_temp.Path() / "apps" / "undecided");
    ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
    ASSERT_EQ(WaitQueued(1), 1);
    // The answer adds an application that decides by rules but brings no rule with it, so the
    // recheck finds no verdict for the connection. The application itself remains.
    m_firewall->ReplyNotification(static_cast<int64_t>(id), Answer(ModeByRules));
    EXPECT_EQ(Nfapi::Test::State(id), ConnectionState::Blocked) << "never left held";
    EXPECT_GT(UserApplication(program.Path()).id, 0);
}

// Connection ids have 64 bits, but an answer brings back the low 32, so the two must be compared
// in that width.
TEST_F(Decisions, AQuestionWithAnIdBeyondThirtyOneBitsCanBeAnswered) {
    m_firewall->SetFirewallMode(1);
    CProgram program(m_temp.Path() / "apps" / "large");
    NF_TCP_CONN_INFO info = Connection(program.Pid(), NF_D_OUT);
    const ENDPOINT_ID large = 0x180000005ull;
    // Calls the handler directly because the test needs a particular id, while the backend's
    // connect function returns its own.
    m_firewall->GetNetEventHandler()->tcpConnected(large, &info);
    ASSERT_EQ(WaitQueued(1), 1);
    Notification question;
    ASSERT_TRUE(m_firewall->GetQueuedNotification(question));
    ASSERT_EQ(question.id, large);
    // The interface answers with the low 32 bits, widened with their sign.
    const int64_t answered = static_cast<int32_t>(static_cast<uint32_t>(large));
    // The low half of the id is 0x80000005. Its top bit is set, so widening gives -2147483643,
    // which equals the question's id in the low 32 bits only.
    m_firewall->ReplyNotification(answered, Answer(ModeAllowAll));
    EXPECT_FALSE(m_firewall->GetQueuedNotification(question));
    EXPECT_EQ(UserApplication(program.Path()).mode, ModeAllowAll);
}

// Follows which events the chained handler receives: those of connections that the firewall does
// not hold, and of UDP, but not the connect events of a held one.
TEST_F(Decisions, UncheckedConnectionsAndUdpPassToTheChainedHandler) {
    CProgram program(m_temp.Path() / "apps" / "any");
    struct Unchecked {
        const char* name;
        DWORD pid;
    };
    // Three process ids that are never checked: this test's own, 0 and 4. Their connections must
    // pass although no application exists for them.
    for (const Unchecked& c : {Unchecked{"the service itself", GetCurrentProcessId()}, Unchecked{"idle", 0},
                               Unchecked{"system", 4}}) {
        SCOPED_TRACE(c.name);
        ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(c.pid, NF_D_OUT));
        EXPECT_EQ(Nfapi::Test::State(id), ConnectionState::Allowed);
        // No flag at all, so the connection was neither blocked nor suspended for a later
        // decision.
        EXPECT_EQ(Nfapi::Test::RequestFlags(id), 0u);
    }
    m_firewall->EnableFirewall(false);
    // This program is unknown and would be held with the firewall on; switched off, it is allowed
    // at once and its events are passed along.
    ENDPOINT_ID off = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
    EXPECT_EQ(Nfapi::Test::State(off), ConnectionState::Allowed) << "a disabled firewall checks nothing";
    m_firewall->EnableFirewall(true);
    NF_UDP_CONN_INFO udp;
    udp.processId = program.Pid();
    // UDP is created with the firewall on again and still reaches the next handler.
    EXPECT_NE(Nfapi::Test::CreateUdp(udp), 0u);

    // A held one reaches the chained handler with neither event.
    ENDPOINT_ID held = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
    EXPECT_EQ(Nfapi::Test::WaitDecided(held, kWait), ConnectionState::Allowed);

    // One thread start, then four pairs of request and connect, from the three unchecked ids and
    // the disabled firewall, then the UDP socket. The held connection was allowed in the end, yet
    // it adds nothing to the list.
    const std::vector<std::string> expected = {
        "threadStart",       "tcpConnectRequest", "tcpConnected",      "tcpConnectRequest", "tcpConnected",
        "tcpConnectRequest", "tcpConnected",      "tcpConnectRequest", "tcpConnected",      "udpCreated"};
    EXPECT_EQ(m_next.Events(), expected);
}

TEST_F(Decisions, OwnProgramsAreAllowedByTheDecisionThread) {
    // A copy of the same system program as in the other tests, set apart by its file name.
    CProgram program(m_temp.Path() / "apps" / "tlvaux.exe");
    ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT));
    // The request is suspended first like that of any unknown program; it is the decision thread
    // that recognises it.
    EXPECT_EQ(Nfapi::Test::RequestFlags(id) & NF_SUSPENDED, NF_SUSPENDED);
    EXPECT_EQ(Nfapi::Test::WaitDecided(id, kWait), ConnectionState::Allowed);
    // With no application stored, the permission cannot come from a mode or a rule, and the user's
    // list stays free of such entries.
    EXPECT_EQ(UserApplication(program.Path()).id, -1) << "no application is added for them";
    // Later connections are allowed as well, although there is still no application to decide
    // them.
    ENDPOINT_ID next = Nfapi::Test::ConnectTcp(Connection(program.Pid(), NF_D_OUT, 40001));
    EXPECT_EQ(Nfapi::Test::WaitDecided(next, kWait), ConnectionState::Allowed);
}
