// The core service's side of the round trips, built with wide text as the core service is:
//   CorePeer serve <tag>        serves ServiceRpc and FireWallRpc and sends FireWallEvents
//   CorePeer report <aux pipe>  calls the auxiliary service as the threat-statistics sender does
// The test that starts "serve" ends it.
#include "AuxServiceRpc.h"
#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "PeerPipes.h"
#include "ServiceRpc.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"

#include <thrift/TApplicationException.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace QarvinAV;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocol;
using namespace apache::thrift::protocol;
using apache::thrift::transport::TWin32PipeClient;
using apache::thrift::transport::TWin32PipeServer;

// Gathers code and text into one object so that a handler can throw in a single statement. Both
// fields reach the test, which compares them exactly, so a changed text here breaks the expected
// outcomes there.
OperationFailed Failure(int32_t code, const std::string& text) {
    OperationFailed failure;
    failure.code = code;
    failure.description = text;
    return failure;
}

// Answers with values the test knows, and echoes what it was given.
class CCoreHandler : public ServiceRpcNull {
public:
    void QueryInformation(std::wstring& _return, const InformationID id) override {
        // The explicit length 12 counts five characters, the NUL and the six of "hidden", so the
        // value really holds text behind the NUL. Without the length the constructor would stop at
        // the NUL itself and the cut on the way to the wire would go untested. An id other than
        // these two leaves the result as it came in; the test asks for 77 and expects empty text.
        if (id == InfoProductVersion)
            _return = std::wstring(L"1.0.0\0hidden", 12);
        else if (id == InfoBasesVersion)
            _return = L"Bäses ✓ 𝄞";
    }
    // Stores the text in its wide form, and GetOption hands back exactly that. An option that
    // returns equal has therefore been converted in both directions.
    void SetOption(const OptionID id, const std::wstring& value) override { m_options[id] = value; }
    void GetOption(std::wstring& _return, const OptionID id) override {
        // Uses find rather than the index operator, so that asking for an option nobody set is
        // reported instead of creating an empty one.
        auto found = m_options.find(id);
        if (found == m_options.end())
            throw Failure(0, "Settings error: Invalid identifier #ZZZ");
        _return = found->second;
    }
    void GetTaskInfo(TaskInfo& _return, const int64_t task) override {
        if (task != 1)
            throw Failure(2, "Task not found");
        _return.state = TaskStateRunning;
        _return.result = TaskResultNone;
        _return.nowProcessing = L"C:\\Dökumente\\a.exe";
        _return.progress = 42;
        _return.timeElapsed = 61;
        _return.timeLeft = -1;
        _return.startTime = 1700000000;
        // Larger than 32 bits can hold (4294967295), so a counter narrowed anywhere on the way
        // would show in the test.
        _return.statistics.filesScanned = 5000000000LL;
        _return.statistics.filesFound = 2;
        _return.statistics.procScanned = 3;
        _return.statistics.procFound = 4;
        _return.statistics.itemsSkipped = 5;
        _return.taskType = TaskTypeCustomScan;
    }
    int64_t CreateCustomScanner(const std::vector<std::wstring>& pathList) override {
        // Kept so that GetIncompatibleApplications can return the same list: one pair of calls
        // proves text lists both as an argument and as a result. The answer is the count, so an
        // empty path in the list still counts.
        m_paths = pathList;
        return static_cast<int64_t>(pathList.size());
    }
    void GetIncompatibleApplications(std::vector<std::wstring>& _return) override { _return = m_paths; }
    int64_t CreateActionPerformer(const std::map<int64_t, Action>& targets,
                                  const int64_t parentTask) override {
        // Folds the parent, each key and each value into one number, so that a lost or swapped map
        // entry changes the answer. The test's targets 1 and 5 add 2 and 20 to the parent id it
        // passes.
        int64_t sum = parentTask;
        for (const auto& [id, action] : targets)
            sum += id * action;
        return sum;
    }
    void GetCollectionDelta(CollectionDelta& _return, const int64_t collectionId,
                            const int64_t snapshotId) override {
        // One id is refused and any other is answered, with the snapshot moved on by one: 9 comes
        // back as 10. The two changes cover a negative key and both boolean values.
        if (collectionId == 0x4000000000000003LL)
            throw Failure(2, "Unknown collection id");
        _return.snapshot = snapshotId + 1;
        _return.changeList = {{-5, false}, {7, true}};
    }
    void GetThreatNotification(ThreatNotification& _return) override {
        _return.id = 4;
        _return.threat.id = 4;
        _return.threat.path = L"C:\\Temp\\eicar.com";
        _return.threat.name = L"Eicar-Test-Signature";
        _return.threat.type = ObjectFile;
        _return.threat.actionMask = 7;
        _return.threat.status = StatusQuarantined;
    }
    void GetSkipList(std::vector<SkipItem>& _return) override {
        SkipItem item;
        item.id = 1;
        item.filename_path = L"D:\\Spiele\\";
        item.dos_name = L"D:\\SPIELE~1\\";
        item.isrecursive = true;
        item.isfolder = true;
        // The second entry keeps its defaults, since the test checks that an untouched structure
        // also arrives equal to a new one.
        _return = {item, SkipItem()};
    }
    void EnableFeature(const FeatureID, const bool) override {
        // Not the declared exception, so the client sees it as an application exception of type
        // UNKNOWN that carries this text.
        throw std::runtime_error("feature switch failed");
    }
    FeatureStatus GetFeatureStatus(const FeatureID id) override {
        return id == FeatureFirewall ? FeatureStatusOn : FeatureStatusUnknown;
    }
    // The interface declares no exception for this method, so the client cannot receive an
    // OperationFailed. It gets an application exception with the text of what(), and the
    // description given here is not what the test compares.
    void IncrementStatItem(const StatItems) override { throw Failure(5, "not declared"); }
    int64_t SetAutorunDeviceStatus(const int32_t deviceId, const DevChangeRule devRule) override {
        // The test also uses this answer to see that a connection still works after a failure:
        // device 1 must give 101.
        return devRule == DevRuleScan ? 100 + deviceId : 0;
    }

private:
    std::map<int32_t, std::wstring> m_options;
    std::vector<std::wstring> m_paths;
};

// Icon bytes that are no valid text: a conversion would damage them.
const std::string kIcon("\0\x01\xff\xfe\x89PNG", 8);

// Holds each added application with its rules, and the lookups read what AddApplication stored. No
// method removes an entry, which the numbering of ids depends on.
class CFirewallHandler : public FireWallRpcNull {
public:
    int32_t AddApplication(const std::wstring& path, const FwApplicationMode mode,
                           const std::vector<FwRule>& customRules) override {
        // The range check relies on the order of the enumeration, from FwAppAllowAll up to
        // FwAppOutboundOnly. It comes before anything is stored, so a refused call leaves no entry
        // and uses up no id.
        if (mode < FwAppAllowAll || mode > FwAppOutboundOnly)
            throw Failure(2, "Invalid application mode");
        FwApplication app;
        // Unique as long as entries are not erased: the first application gets 1, the next 2.
        app.id = static_cast<int32_t>(m_apps.size()) + 1;
        app.path = path;
        app.mode = mode;
        app.icon = kIcon;
        // Takes what follows the last backslash, so "C:\Temp\a.exe" gives "a.exe". Without a
        // backslash, npos + 1 wraps round to 0 and the whole path is the name.
        app.friendlyName = path.substr(path.rfind(L'\\') + 1);
        m_apps[app.id] = {app, customRules};
        return app.id;
    }
    void GetApplication(FwApplication& _return, const FwGroup group, const int32_t appId) override {
        // Checked ahead of the lookup, so a bad group together with an unknown application is
        // reported as code 2 and not as code 4.
        CheckGroup(group);
        auto found = m_apps.find(appId);
        if (found == m_apps.end())
            throw Failure(4, "Application not found");
        _return = found->second.first;
    }
    void GetRuleByPos(FwRule& _return, const FwGroup group, const int32_t appId, const int32_t pos) override {
        CheckGroup(group);
        auto found = m_apps.find(appId);
        // The order of the tests matters: the rules may be looked at only after the application is
        // known to exist, and a negative position has to be refused before the cast to size_t
        // below. Positions count from 0 and are not rule ids.
        if (found == m_apps.end() || pos < 0 || pos >= static_cast<int32_t>(found->second.second.size()))
            throw Failure(4, "Rule not found");
        _return = found->second.second[static_cast<size_t>(pos)];
    }
    void ReadAppIcon(std::string& _return, const std::wstring&) override { _return = kIcon; }
    void GetQueuedNotification(FwNotification& _return) override { _return.id = -1; }
    bool ReplyNotification(const int32_t id, const FwResponse& response) override {
        // The single boolean tells the test that the nested list arrived whole and in order: two
        // rules, the second with port 53.
        return id == 8 && response.mode == FwAppByRules && response.customRules.size() == 2 &&
               response.customRules[1].ports == L"53";
    }

private:
    static void CheckGroup(FwGroup group) {
        if (group != FwGroupSystem && group != FwGroupUser)
            throw Failure(2, "Invalid rule group");
    }
    std::map<int32_t, std::pair<FwApplication, std::vector<FwRule>>> m_apps;
};

template <class Processor, class Handler, class If>
std::shared_ptr<rpc::TThreadPoolServer> MakeServer(const std::string& pipe) {
    return std::make_shared<rpc::TThreadPoolServer>(
        std::make_shared<apache::thrift::server::TSessionFactory_0<Processor, Handler, If>>(),
        std::make_shared<TWin32PipeServer>(pipe), std::make_shared<rpc::CBufferedTransportFactory>(),
        rpc::MakeProtocolFactory(), 2);
}

// A raw message with one i32 field, of any name and type.
void SendRaw(TProtocol& p, const std::string& name, TMessageType type) {
    p.writeMessageBegin(name, type, 0);
    p.writeStructBegin("args");
    p.writeFieldBegin("x", T_I32, 1);
    p.writeI32(1);
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeMessageEnd();
    // Sends the finished message. Left in the buffer, it would get no answer, and the read that
    // follows would wait for one.
    p.getTransport()->flush();
}

// True when the next message is an exception of this type under this name.
bool ReadsException(TProtocol& p, const std::string& name, int type) {
    std::string got;
    TMessageType mtype;
    int32_t seqid = 0;
    p.readMessageBegin(got, mtype, seqid);
    TApplicationException x;
    x.read(&p);
    p.readMessageEnd();
    p.getTransport()->readEnd();
    // Compared only after the whole message has been read, so a wrong name or type still leaves
    // the protocol at the start of the next message.
    return mtype == T_EXCEPTION && got == name && x.getType() == type;
}

// The events sender's part: listens on the FWCB pipe and sends one script to the first client.
void SendEvents(const std::string& pipe) {
    TWin32PipeServer server(pipe);
    server.listen();
    auto connection = server.accept();
    auto buffered = std::make_shared<rpc::CBufferedTransport>(connection);
    // The last two arguments turn strict reading off and strict writing on: messages go out with
    // the version header, but one without it would also be accepted.
    auto protocol =
        std::make_shared<TBinaryProtocol>(buffered, rpc::MaxStringSize, rpc::MaxContainerSize, false, true);
    FireWallEventsClient events(protocol);

    // The allow flag keeps its default; the receiving test expects it to print as 0 right after
    // the 1 of isEnabled.
    FwRule rule;
    rule.id = 3;
    rule.direction = FwDirectionBoth;
    rule.protocol = 1;
    rule.addresses = L"10.0.0.1-10.0.0.9";
    rule.ports = L"80,443";
    rule.isEnabled = true;
    events.RuleAdded(FwGroupUser, 7, rule);
    FwApplication app;
    app.id = 9;
    app.path = L"C:\\Prögram\\app.exe";
    app.mode = FwAppByRules;
    app.icon = kIcon;
    app.friendlyName = L"Äpp";
    events.ApplicationAdded(FwGroupSystem, app, true);
    events.FirewallEnabled(true);  // the receiving handler throws on this one

    // Only the two faulty messages may be answered: a reply to any event would be read here first.
    SendRaw(*protocol, "RuleAddedd", T_CALL);
    bool answered = ReadsException(*protocol, "RuleAddedd", TApplicationException::UNKNOWN_METHOD);
    SendRaw(*protocol, "WfRuleDeleted", T_REPLY);
    // The read stands left of && on purpose. With the operands swapped, a failed first check would
    // skip it and leave the second answer in the stream.
    answered =
        ReadsException(*protocol, "WfRuleDeleted", TApplicationException::INVALID_MESSAGE_TYPE) && answered;

    // An event whose argument structure lacks its field.
    protocol->writeMessageBegin("WfRuleDeleted", T_CALL, 0);
    protocol->writeStructBegin("args");
    protocol->writeFieldStop();
    protocol->writeStructEnd();
    protocol->writeMessageEnd();
    buffered->flush();

    // Carries the verdict to the test as the mode: 1 if both faulty messages were answered as
    // expected, else 0.
    events.FirewallModeChanged(answered ? 1 : 0);
    events.WfSysRulesReloaded();
    // Closing the pipe is what ends the receiver's loop.
    connection->close();
}

int Serve(const std::string& tag) {
    auto core =
        MakeServer<ServiceRpcProcessor, CCoreHandler, ServiceRpcIf>(RpcIdlTest::PeerPipe(tag, "Core"));
    auto firewall =
        MakeServer<FireWallRpcProcessor, CFirewallHandler, FireWallRpcIf>(RpcIdlTest::PeerPipe(tag, "FW"));
    std::thread coreThread([&] { core->serve(); });
    std::thread firewallThread([&] { firewall->serve(); });
    // Leaving this function while the threads are joinable would end the process through
    // std::terminate. A failure here is therefore only printed, and both servers go on.
    try {
        SendEvents(RpcIdlTest::PeerPipe(tag, "FWCB"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "events failed: %s\n", e.what());
    }
    // Serves until the test ends the process.
    coreThread.join();
    firewallThread.join();
    return 0;
}

// The exit code is the result the test reads: 0 for success, 1 for a declared failure, 2 for any
// other standard exception, 3 if the registration was accepted. OperationFailed is caught first
// because the std::exception branch would take it too.
int Report(const std::string& auxPipe) {
    try {
        AuxServiceRpcClient aux(rpc::MakeClientProtocol(std::make_shared<TWin32PipeClient>(auxPipe)));
        // Type 5 is one the test's handler refuses, so the expected answer is false and the pipe
        // name must not be kept.
        if (aux.RegisterConnection(static_cast<RpcServers>(5), L"\\\\.\\pipe\\nowhere"))
            return 3;
        aux.AddVirusStat(L"Wörm.Generic ✓");
        return 0;
    } catch (const OperationFailed& e) {
        std::fprintf(stderr, "failed %d %s\n", e.code, e.description.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error %s\n", e.what());
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve")
        return Serve(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "report")
        return Report(argv[2]);
    std::fprintf(stderr, "usage: CorePeer serve <tag> | report <aux pipe>\n");
    // Differs from the codes 0 to 3 of Report, so a wrong command line is not taken for a failed
    // call.
    return 64;
}
