// Round trips of all five interfaces over real pipes. The core service's side runs in a peer
// process built with wide text; this test is the user interface and the auxiliary service.
#include "AuxServiceRpc.h"
#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "GUIRpc.h"
#include "PeerPipes.h"
#include "ServiceRpc.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"

#include <windows.h>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace QarvinAV;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TWin32PipeClient;
using apache::thrift::transport::TWin32PipeServer;
using RpcIdlTest::PeerPipe;

namespace {

// What a call ended with: "ok", or the kind of exception with its code or type and text.
struct Outcome {
    std::string kind;
    // Stays -1 for a call that succeeds. 0 would not do, because it is a real code here:
    // TApplicationException::UNKNOWN is 0, and an unknown option fails with code 0.
    int code = -1;
    std::string text;
    // Compares all three members, so a case passes only if kind, code and text agree.
    bool operator==(const Outcome&) const = default;
};

// Found by GoogleTest through the argument's namespace; a failed comparison then prints the
// outcome in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.kind << " " << o.code << " '" << o.text << "'";
}

// Sorts the exceptions a generated client is expected to raise. Anything else passes through and
// fails the test.
Outcome CallOutcome(const std::function<void()>& call) {
    try {
        call();
        return {"ok", -1, ""};
    } catch (const OperationFailed& e) {
        return {"failed", e.code, e.description};
    } catch (const TApplicationException& e) {
        return {"app", e.getType(), e.what()};
    } catch (const TTransportException& e) {
        return {"transport", e.getType(), e.what()};
    }
}

// Turns a native path into one CreateProcessW can take: "/build/CorePeer" becomes
// "C:\build\CorePeer". The path has to be absolute, since the drive is simply put in front.
std::wstring WindowsPath(const std::filesystem::path& native) {
    std::wstring text = QCL::ToWide(native.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return L"C:" + text;  // drive C: is the file-system root here
}

// Runs the core-side peer program and waits for it (report) or ends it with the test (serve).
class CPeerProcess {
public:
    CPeerProcess(const std::string& mode, const std::string& argument) {
        // The path and the argument are quoted so that blanks do not split them. The string is not
        // const because CreateProcessW may write into the command line it is given.
        std::wstring commandLine = L"\"" + WindowsPath(CORE_PEER_PATH) + L"\" " + QCL::ToWide(mode) + L" \"" +
                                   QCL::ToWide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. If the start fails, the handles stay null and the destructor has nothing to
        // do.
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info))
            << GetLastError();
    }
    ~CPeerProcess() {
        if (!m_info.hProcess)
            return;
        // A wait of 0 only asks whether the process has ended. A finished report is left alone,
        // while a serving peer is still running and gets terminated.
        if (WaitForSingleObject(m_info.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(m_info.hProcess, 1);
            // TerminateProcess returns before the process is gone. The next test uses the same
            // pipe names, so the old peer should have left them first.
            WaitForSingleObject(m_info.hProcess, 10000);
        }
        // CreateProcessW hands over two handles, and both belong to this object.
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    // Running out of time is recorded as a failure without stopping the test. The exit code then
    // reads as STILL_ACTIVE, which is not 0, so a caller that expects 0 fails as well.
    DWORD Wait() {
        EXPECT_EQ(WaitForSingleObject(m_info.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION m_info{};
};

// Dials a pipe until its server listens.
std::shared_ptr<TWin32PipeClient> Dial(const std::string& pipe) {
    // The peer starts on its own time and its pipe may not exist yet. With 1000 tries and 10 ms
    // between them, this allows at least ten seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
        try {
            return std::make_shared<TWin32PipeClient>(pipe);
        } catch (const TTransportException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error("no server on " + pipe);
}

template <class Client>
struct CConnection {
    explicit CConnection(const std::string& pipe)
        : protocol(rpc::MakeClientProtocol(Dial(pipe))), client(protocol) {}
    // Declared ahead of the client, which is built from it. It stays accessible so that a test can
    // write a message by hand on the same connection.
    std::shared_ptr<TProtocol> protocol;
    Client client;
};

// A thread-pool server of this process with one shared handler, as the user interface or the
// auxiliary service runs it.
template <class Processor, class If>
class CLocalServer {
public:
    CLocalServer(const std::string& pipe, std::shared_ptr<If> handler) {
        // Wraps the one handler the test holds, so the test can later read what the calls
        // recorded, whichever connection they came over.
        class CFactory : public apache::thrift::server::TSessionFactory {
        public:
            explicit CFactory(std::shared_ptr<If> h) : m_handler(std::move(h)) {}
            std::shared_ptr<apache::thrift::TProcessor> create(
                std::shared_ptr<apache::thrift::transport::TTransport>) override {
                // Each session gets a processor of its own, but all of them call the same handler.
                // Handler state touched by several connections therefore needs a lock.
                return std::make_shared<Processor>(m_handler);
            }

        private:
            std::shared_ptr<If> m_handler;
        };
        m_server = std::make_shared<rpc::TThreadPoolServer>(
            std::make_shared<CFactory>(std::move(handler)), std::make_shared<TWin32PipeServer>(pipe),
            std::make_shared<rpc::CBufferedTransportFactory>(), rpc::MakeProtocolFactory(), 2);
        // serve() runs until the server is stopped, so it needs a thread. The lambda holds this
        // object's address, which is why the object must stay where it is.
        m_thread = std::thread([this] { m_server->serve(); });
    }
    ~CLocalServer() {
        // Must come before the join, which would otherwise wait for a loop nobody has told to end.
        // Destroying the thread unjoined would end the process.
        m_server->stop();
        m_thread.join();
    }

private:
    std::shared_ptr<rpc::TThreadPoolServer> m_server;
    std::thread m_thread;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a negative char, 0xff would give a negative index into the
    // digits. The byte 0x89 becomes "89".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The same eight bytes the peer sends; a change must be made in both programs. The length is given
// because the first byte is NUL.
const std::string kIcon("\0\x01\xff\xfe\x89PNG", 8);

class CoreRoundTrip : public ::testing::Test {
protected:
    // Stands before the peer because the peer's initialiser reads it. Each test gets a new fixture
    // and so a new peer process, which starts without options or applications.
    std::string tag = "core";
    CPeerProcess peer{"serve", tag};
};

}  // namespace

TEST_F(CoreRoundTrip, ServiceRpcCarriesTextAndStructuresBetweenWideAndNarrowBuilds) {
    CConnection<ServiceRpcClient> core(PeerPipe(tag, "Core"));
    ServiceRpcClient& c = core.client;

    // Mixes characters of one, two, three and four bytes in UTF-8. The last lies outside the basic
    // plane and needs two units in UTF-16, so a conversion that handles units singly would damage
    // it.
    const std::string option = "proxy.example:8080 Ärger ✓ 𝄞";
    c.SetOption(OptionProxyHost, option);
    std::string text;
    c.GetOption(text, OptionProxyHost);
    EXPECT_EQ(text, option);
    c.QueryInformation(text, InfoProductVersion);
    EXPECT_EQ(text, "1.0.0") << "cut at the NUL";
    c.QueryInformation(text, InfoBasesVersion);
    EXPECT_EQ(text, "Bäses ✓ 𝄞");
    // The variable still holds the previous text, so an empty result shows that a reply replaces
    // the old content.
    c.QueryInformation(text, static_cast<InformationID>(77));
    EXPECT_EQ(text, "");

    TaskInfo info;
    c.GetTaskInfo(info, 1);
    EXPECT_EQ(info.state, TaskStateRunning);
    EXPECT_EQ(info.nowProcessing, "C:\\Dökumente\\a.exe");
    EXPECT_EQ(info.progress, 42);
    EXPECT_EQ(info.timeLeft, -1);
    EXPECT_EQ(info.startTime, 1700000000);
    EXPECT_EQ(info.statistics.filesScanned, 5000000000LL);
    EXPECT_EQ(info.statistics.itemsSkipped, 5);
    EXPECT_EQ(info.taskType, TaskTypeCustomScan);

    // The empty path in the middle must survive as an element: the count is 3, and the echoed list
    // has to match position by position.
    const std::vector<std::string> paths = {"C:\\Ünterordner\\", "", "D:\\x"};
    EXPECT_EQ(c.CreateCustomScanner(paths), 3);
    std::vector<std::string> echoed;
    c.GetIncompatibleApplications(echoed);
    EXPECT_EQ(echoed, paths);

    // The parent id needs more than 32 bits. The sum adds 2 for target 1 and 20 for target 5, so
    // each key must arrive with its own action.
    EXPECT_EQ(c.CreateActionPerformer({{1, ActionDelete}, {5, ActionQuarantine}}, 0x4000000000000001LL),
              0x4000000000000001LL + 2 + 20);
    CollectionDelta delta;
    c.GetCollectionDelta(delta, 0x4000000000000002LL, 9);
    EXPECT_EQ(delta.snapshot, 10);
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the
    // commas inside the braces.
    EXPECT_EQ(delta.changeList, (std::map<int64_t, bool>{{-5, false}, {7, true}}));

    ThreatNotification note;
    c.GetThreatNotification(note);
    EXPECT_EQ(note.id, 4);
    EXPECT_EQ(note.threat.path, "C:\\Temp\\eicar.com");
    EXPECT_EQ(note.threat.name, "Eicar-Test-Signature");
    EXPECT_EQ(note.threat.actionMask, 7);
    EXPECT_EQ(note.threat.status, StatusQuarantined);

    std::vector<SkipItem> skip;
    c.GetSkipList(skip);
    // Stops the test on a wrong size, because the lines below index the list.
    ASSERT_EQ(skip.size(), 2u);
    EXPECT_EQ(skip[0].dos_name, "D:\\SPIELE~1\\");
    EXPECT_TRUE(skip[0].isrecursive && skip[0].isfolder);
    EXPECT_EQ(skip[1], SkipItem());

    EXPECT_EQ(c.GetFeatureStatus(FeatureFirewall), FeatureStatusOn);
    // The enumeration value travels as a number, so one made by a cast reaches the handler and has
    // to be answered there.
    EXPECT_EQ(c.GetFeatureStatus(static_cast<FeatureID>(3)), FeatureStatusUnknown);
    EXPECT_EQ(c.SetAutorunDeviceStatus(6, DevRuleScan), 106);
    EXPECT_EQ(c.SetAutorunDeviceStatus(6, DevRuleNoQuestion), 0);
}

TEST_F(CoreRoundTrip, FailuresReachTheClientWithTheirCodeAndDescription) {
    CConnection<ServiceRpcClient> core(PeerPipe(tag, "Core"));
    CConnection<FireWallRpcClient> fw(PeerPipe(tag, "FW"));
    struct Case {
        const char* what;
        std::function<void()> call;
        Outcome expected;
    };
    std::string text;
    TaskInfo info;
    CollectionDelta delta;
    FwApplication app;
    FwRule rule;
    // Built for its what() text. The method declares no exception, so that text, and not the
    // description, is what the client receives.
    OperationFailed undeclared;
    undeclared.code = 5;
    undeclared.description = "not declared";
    // The calls capture the variables above by reference and run further down in this function.
    // The unknown application and rule depend on a fresh peer, and the invalid mode is refused
    // before anything is stored.
    const Case cases[] = {
        {"unknown task", [&] { core.client.GetTaskInfo(info, 99); }, {"failed", 2, "Task not found"}},
        {"unserved collection",
         [&] { core.client.GetCollectionDelta(delta, 0x4000000000000003LL, 0); },
         {"failed", 2, "Unknown collection id"}},
        {"unknown option",
         [&] { core.client.GetOption(text, OptionWebFilterEnabled); },
         {"failed", 0, "Settings error: Invalid identifier #ZZZ"}},
        {"standard exception",
         [&] { core.client.EnableFeature(FeatureFirewall, true); },
         {"app", TApplicationException::UNKNOWN, "feature switch failed"}},
        {"OperationFailed of a method that declares none",
         [&] { core.client.IncrementStatItem(StatItemNone); },
         {"app", TApplicationException::UNKNOWN, undeclared.what()}},
        {"invalid group",
         [&] { fw.client.GetApplication(app, static_cast<FwGroup>(2), 1); },
         {"failed", 2, "Invalid rule group"}},
        {"invalid mode",
         [&] { fw.client.AddApplication("C:\\a.exe", static_cast<FwApplicationMode>(5), {}); },
         {"failed", 2, "Invalid application mode"}},
        {"unknown application",
         [&] { fw.client.GetApplication(app, FwGroupUser, 77); },
         {"failed", 4, "Application not found"}},
        {"unknown rule",
         [&] { fw.client.GetRuleByPos(rule, FwGroupUser, 77, 0); },
         {"failed", 4, "Rule not found"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallOutcome(c.call), c.expected) << c.what;
        // A failure never costs the connection.
        EXPECT_EQ(core.client.SetAutorunDeviceStatus(1, DevRuleScan), 101) << c.what;
        // Asks the second connection too, since the cases are spread over both. The peer's
        // firewall handler does not override this method, so false is the null handler's answer.
        EXPECT_FALSE(fw.client.IsFirewallEnabled()) << c.what;
    }
}

TEST_F(CoreRoundTrip, FireWallRpcKeepsBinaryIconsAndRuleListsIntact) {
    CConnection<FireWallRpcClient> fw(PeerPipe(tag, "FW"));
    FwRule tcp;
    tcp.id = 1;
    tcp.direction = FwDirectionOut;
    tcp.protocol = 3;
    tcp.addresses = "192.168.0.0/24";
    tcp.ports = "1-1024";
    tcp.isEnabled = true;
    tcp.allow = true;
    // Copied so that the two rules differ in id and ports alone. Rules returned in the wrong order
    // would then still fail the comparison below.
    FwRule dns = tcp;
    dns.id = 2;
    dns.ports = "53";
    int32_t id = fw.client.AddApplication("C:\\Prögramme\\Browser.exe", FwAppByRules, {tcp, dns});
    // The first application added to a new peer gets id 1.
    EXPECT_EQ(id, 1);

    FwApplication app;
    fw.client.GetApplication(app, FwGroupUser, id);
    EXPECT_EQ(app.path, "C:\\Prögramme\\Browser.exe");
    EXPECT_EQ(app.friendlyName, "Browser.exe");
    EXPECT_EQ(app.mode, FwAppByRules);
    // Compared as hex so that a failure shows each byte, the NUL and the ones that are no valid
    // text included.
    EXPECT_EQ(Hex(app.icon), Hex(kIcon));
    std::string icon;
    fw.client.ReadAppIcon(icon, "C:\\x.exe");
    EXPECT_EQ(Hex(icon), Hex(kIcon));

    FwRule second;
    // Position 1 counts from 0 and so means the second rule, whose id is 2.
    fw.client.GetRuleByPos(second, FwGroupUser, id, 1);
    EXPECT_EQ(second, dns);

    FwNotification none;
    fw.client.GetQueuedNotification(none);
    EXPECT_EQ(none.id, -1);
    EXPECT_EQ(none.appDisplayName, "");

    FwResponse response;
    response.mode = FwAppByRules;
    response.customRules = {tcp, dns};
    // The peer answers true only for notification 8, this mode and two rules of which the second
    // has port 53.
    EXPECT_TRUE(fw.client.ReplyNotification(8, response));
}

namespace {

// The user interface's events handler: records each event; throws on FirewallEnabled.
class CRecordingEvents : public FireWallEventsNull {
public:
    void RuleAdded(const FwGroup group, const int32_t appId, const FwRule& rule) override {
        // Each event becomes one line of text, so a whole run compares as a list. The two flags
        // stand together without a blank: "10" means enabled but not allowing.
        Add("RuleAdded " + std::to_string(group) + " " + std::to_string(appId) + " " +
            std::to_string(rule.id) + " " + std::to_string(rule.direction) + " " + rule.addresses + " " +
            rule.ports + " " + std::to_string(rule.isEnabled) + std::to_string(rule.allow));
    }
    void ApplicationAdded(const FwGroup group, const FwApplication& app, const bool autoadded) override {
        Add("ApplicationAdded " + std::to_string(group) + " " + std::to_string(app.id) + " " + app.path +
            " " + Hex(app.icon) + " " + app.friendlyName + " " + std::to_string(autoadded));
    }
    void FirewallEnabled(const bool enabled) override {
        // Recorded before the throw, so the list shows that the event arrived; the entries after
        // it show that the failure did not end the loop.
        Add("FirewallEnabled " + std::to_string(enabled));
        throw std::runtime_error("handler failed");
    }
    void FirewallModeChanged(const int32_t mode) override {
        Add("FirewallModeChanged " + std::to_string(mode));
    }
    void WfRuleDeleted(const int32_t id) override { Add("WfRuleDeleted " + std::to_string(id)); }
    void WfSysRulesReloaded() override { Add("WfSysRulesReloaded"); }

    std::vector<std::string> events;

private:
    void Add(const std::string& e) { events.push_back(e); }
};

}  // namespace

TEST_F(CoreRoundTrip, FireWallEventsProcessorServesTheCoreServiceEventsInOrder) {
    auto pipe = Dial(PeerPipe(tag, "FWCB"));
    auto protocol = rpc::MakeClientProtocol(pipe);
    auto handler = std::make_shared<CRecordingEvents>();
    FireWallEventsProcessor processor(handler);
    // The user interface's loop: serve one message, then wait for more input.
    std::string ended;
    // The closed pipe may show itself in two ways, as no more input or as a transport exception,
    // and both are accepted. The reason is kept for the failure message alone.
    try {
        // The same protocol serves for input and output, because answers to faulty messages go
        // back over the pipe the events come from. Peeking between messages finds the end of the
        // stream without starting a message that is not there.
        while (processor.process(protocol, protocol, nullptr) && protocol->getTransport()->peek()) {
        }
        ended = "no more input";
    } catch (const TTransportException& e) {
        ended = e.what();
    }
    // "WfRuleDeleted 0" comes from the message sent without its field. The one sent with the type
    // of a reply must leave no entry, nor may the misspelt name.
    const std::vector<std::string> expected = {
        "RuleAdded 1 7 3 3 10.0.0.1-10.0.0.9 80,443 10",
        "ApplicationAdded 0 9 C:\\Prögram\\app.exe " + Hex(kIcon) + " Äpp 1",
        "FirewallEnabled 1",
        "WfRuleDeleted 0",
        // 1: the sender found nothing but the answers to its two faulty messages.
        "FirewallModeChanged 1",
        "WfSysRulesReloaded",
    };
    EXPECT_EQ(handler->events, expected) << "loop ended: " << ended;
}

namespace {

// The auxiliary service's handler as far as the round trips need it.
class CAuxHandler : public AuxServiceRpcNull {
public:
    bool RegisterConnection(const RpcServers type, const std::string& connectInfo) override {
        std::lock_guard<std::mutex> guard(lock);
        // Checked before anything is stored, so a refused registration leaves the pipe name of the
        // earlier one in place.
        if (type != RpcServerGuiCallback)
            return false;
        callbackPipe = connectInfo;
        return true;
    }
    bool ShutdowsSystem() override { return true; }
    void StartUpdate(const std::string& cmdLine, const bool, const bool) override {
        // Puts the command line into the failure, so one call checks the text of an argument and
        // of an exception's description.
        throw Failure(7, "Update failed: " + cmdLine);
    }
    void AddVirusStat(const std::string& threatName) override {
        std::lock_guard<std::mutex> guard(lock);
        threats.push_back(threatName);
    }
    void GetSenderInfo(SenderInfo& _return, const int32_t sender) override {
        _return.state = SenderRunning;
        _return.result = SenderNotFinished;
        _return.bytesSent = sender;
        // The LL suffix makes the shift 64 bits wide. The value, 1099511627776, would not fit into
        // 32 bits.
        _return.bytesTotal = 1LL << 40;
    }
    bool SendCustomerInfo(const CustomerSupportInfo& info) override {
        // The answer tells the client that both the non-ASCII text and the negative number arrived
        // unchanged.
        return info.Email == "jörg@example.org" && info.ProductId == -17;
    }
    int64_t GetLastUpdateTime() override { return 1735000000; }
    int32_t GetPCID() override { return -123456789; }

    // The calls run on threads of the server and two clients are served, so the handler locks
    // before it changes its records. The test reads them after the calls that fill them have
    // returned.
    std::mutex lock;
    std::string callbackPipe;
    std::vector<std::string> threats;

private:
    static OperationFailed Failure(int32_t code, const std::string& text) {
        OperationFailed failure;
        failure.code = code;
        failure.description = text;
        return failure;
    }
};

}  // namespace

TEST(AuxRoundTrip, UserInterfaceAndCoreServiceCallTheAuxiliaryService) {
    const std::string pipe = PeerPipe("aux", "Aux");
    auto handler = std::make_shared<CAuxHandler>();
    // Created before the connection and so destroyed after it: the client is gone by the time the
    // server is stopped and its thread joined.
    CLocalServer<AuxServiceRpcProcessor, AuxServiceRpcIf> server(pipe, handler);
    CConnection<AuxServiceRpcClient> aux(pipe);
    AuxServiceRpcClient& c = aux.client;

    EXPECT_TRUE(c.RegisterConnection(RpcServerGuiCallback, GuiCallbackPipeName));
    EXPECT_EQ(handler->callbackPipe, GuiCallbackPipeName);
    EXPECT_TRUE(c.ShutdowsSystem());
    SenderInfo info;
    c.GetSenderInfo(info, 12);
    EXPECT_EQ(info.state, SenderRunning);
    EXPECT_EQ(info.bytesSent, 12);
    EXPECT_EQ(info.bytesTotal, 1LL << 40);
    CustomerSupportInfo form;
    form.Email = "jörg@example.org";
    form.ProductId = -17;
    EXPECT_TRUE(c.SendCustomerInfo(form));
    EXPECT_EQ(c.GetLastUpdateTime(), 1735000000);
    EXPECT_EQ(c.GetPCID(), -123456789);
    EXPECT_EQ(CallOutcome([&] { c.StartUpdate("update -Lang=de", true, false); }),
              (Outcome{"failed", 7, "Update failed: update -Lang=de"}));
    // The handler does not override this method, so the null handler takes the call. A void method
    // that does nothing must still be answered.
    EXPECT_EQ(CallOutcome([&] { c.DownloadFile("http://127.0.0.1/x", "C:\\x"); }), (Outcome{"ok", -1, ""}));

    // The method's name is spelt as the interface spells it: the likely spelling is unknown.
    TProtocol& p = *aux.protocol;
    // Written by hand because the generated client has no method of this name. The answer is read
    // by hand as well, as an exception message followed by its structure.
    p.writeMessageBegin("ShutdownSystem", apache::thrift::protocol::T_CALL, 0);
    p.writeStructBegin("args");
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeMessageEnd();
    p.getTransport()->flush();
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seqid = 0;
    p.readMessageBegin(name, type, seqid);
    TApplicationException x;
    x.read(&p);
    p.readMessageEnd();
    EXPECT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ(std::string(x.what()), "Invalid method name: 'ShutdownSystem'");

    // The core service's threat-statistics sender, with wide text, in its own process.
    CPeerProcess reporter("report", pipe);
    // 0 means that the peer's registration with type 5 was refused and its statistics call went
    // through; 3 would mean the registration had been accepted.
    EXPECT_EQ(reporter.Wait(), 0u);
    // Safe to read now: the call is two-way, so the peer could finish only after the handler had
    // stored the name.
    EXPECT_EQ(handler->threats, (std::vector<std::string>{"Wörm.Generic ✓"}));
    EXPECT_EQ(handler->callbackPipe, GuiCallbackPipeName) << "a type other than 3 changes nothing";
}

namespace {

// The user interface's callback handler: records every call; OnFinishUpdate fails.
class CGuiHandler : public GUIRpcNull {
public:
    void OnStartUpdate() override { Add("OnStartUpdate"); }
    void OnDownloadProgress(const int32_t percent) override {
        Add("OnDownloadProgress " + std::to_string(percent));
    }
    void OnFinishUpdate(const int32_t retCode) override {
        Add("OnFinishUpdate " + std::to_string(retCode));
        // This call is two-way, so the failure travels back and the client sees the text in an
        // application exception.
        throw std::runtime_error("window gone");
    }
    void OnVersion(const std::string& version) override { Add("OnVersion " + version); }
    void OnBanner(const BannerInfo& banner) override {
        Add("OnBanner " + banner.packageId + " " + banner.url + " " + std::to_string(banner.xsize) + "x" +
            std::to_string(banner.ysize));
        // This call is one-way, so there is no reply to put the failure in. The calls recorded
        // after it show that the connection goes on.
        throw std::runtime_error("dropped");
    }
    void OnNewAvUpdateTime(const int64_t time) override { Add("OnNewAvUpdateTime " + std::to_string(time)); }
    void OnFinishScript() override { Add("OnFinishScript"); }

    std::vector<std::string> calls;

private:
    void Add(const std::string& call) { calls.push_back(call); }
};

}  // namespace

TEST(GuiRoundTrip, OneWayCallsLeaveNoReplyAndFailuresComeBackAsApplicationExceptions) {
    const std::string pipe = PeerPipe("gui", "NF");
    auto handler = std::make_shared<CGuiHandler>();
    // A single client calls over one connection, so the calls are handled in the order they were
    // sent and the recorded list can be compared as it stands.
    CLocalServer<GUIRpcProcessor, GUIRpcIf> server(pipe, handler);
    CConnection<GUIRpcClient> gui(pipe);
    GUIRpcClient& c = gui.client;

    c.OnStartUpdate();
    c.OnDownloadProgress(42);
    // A stray reply to the one-way call would be read here and fail for its name.
    c.OnVersion("5.1 Straße");
    // The failing call is followed by more calls on the same connection, which therefore has to
    // survive it.
    EXPECT_EQ(CallOutcome([&] { c.OnFinishUpdate(7); }),
              (Outcome{"app", TApplicationException::UNKNOWN, "window gone"}));
    BannerInfo banner;
    banner.packageId = "pkg-1";
    banner.url = "http://127.0.0.1/b";
    banner.xsize = 300;
    banner.ysize = 250;
    c.OnBanner(banner);
    c.OnNewAvUpdateTime(1735000000);
    // A two-way call last: once it returns, the server has served everything before it.
    c.OnFinishScript();
    const std::vector<std::string> expected = {
        "OnStartUpdate",
        "OnDownloadProgress 42",
        "OnVersion 5.1 Straße",
        "OnFinishUpdate 7",
        "OnBanner pkg-1 http://127.0.0.1/b 300x250",
        "OnNewAvUpdateTime 1735000000",
        "OnFinishScript",
    };
    // Both failing handlers appear here because they record before they throw.
    EXPECT_EQ(handler->calls, expected);
}

// Calls the null classes directly, without a pipe. The handlers of the round trips inherit from
// them and rely on these answers for what they do not override.
TEST(NullClients, AnswerTheirDefaultsAndLeaveOutParametersAsPassed) {
    AuxServiceRpcNull aux;
    EXPECT_FALSE(aux.RegisterConnection(RpcServerGuiCallback, GuiCallbackPipeName));
    EXPECT_FALSE(aux.StartAvKernelService());
    EXPECT_EQ(aux.GetPCID(), 0);
    EXPECT_EQ(aux.GetLastUpdateTime(), 0);
    EXPECT_EQ(aux.StartSendingFile("C:\\x"), 0);
    SenderInfo info;
    // A value that is not the default, so that a null method which reset its output would be
    // noticed.
    info.bytesSent = 77;
    aux.GetSenderInfo(info, 1);
    EXPECT_EQ(info.bytesSent, 77);
    EXPECT_NO_THROW(aux.StopAvKernelService());

    FireWallRpcNull fw;
    EXPECT_FALSE(fw.IsFirewallEnabled());
    EXPECT_EQ(fw.GetFirewallMode(), 0);
    EXPECT_EQ(fw.WfAddRule(WfCategoryBlocked, "example.com"), 0);
    FwApplication app;
    app.path = "kept";
    fw.GetApplication(app, FwGroupUser, 1);
    EXPECT_EQ(app.path, "kept");
    // Seeded for the same reason: an empty text afterwards would mean the method had cleared it.
    std::string icon = "kept";
    fw.ReadAppIcon(icon, "C:\\x.exe");
    EXPECT_EQ(icon, "kept");
}
