/*
 * Forwards firewall calls to the service and keeps the events channel in step with the connection.
 * A call that returns a value hands InvokeOn a lambda and the fallback to return without an
 * answer; one that fills an output goes through Fetch. OnConnected replaces the events thread: it
 * stops and joins the old one, prepares the callback client and starts the next. OnDisconnected
 * only stops the loop and leaves the join to the next OnConnected or the destructor.
 */
#include "gui/Rpc/FirewallRpcProxy.h"

#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

using QarvinAV::FireWallRpcClient;
using QarvinAV::FwGroup;
using QarvinAV::FwRule;
using QarvinAV::RpcString;

// The handler, processor and callback client are built once and serve each connection in turn.
// m_eventHandler has to stay declared before m_callbackClient, since members are initialised in
// declaration order and the processor takes the handler.
CFirewallRpcProxy::CFirewallRpcProxy()
    : AutoRPCConnection(QarvinAV::FireWallPipeName, "FireWallRpcClient failed: "),
      m_eventHandler(std::make_shared<CFirewallEventHandler>()),
      m_callbackClient(std::make_shared<CCallbackClient>(
          std::make_shared<QarvinAV::FireWallEventsProcessor>(m_eventHandler))) {}

CFirewallRpcProxy::~CFirewallRpcProxy() {
    // The reconnect thread calls OnConnected, which starts event threads: it goes first.
    StopReconnect();
    // Stop comes before the join, because the loop may be waiting in a read that only the close
    // ends.
    m_callbackClient->Stop();
    std::lock_guard<std::mutex> lock(m_eventsLock);
    // Destroying a joinable std::thread terminates the process, and the thread also uses this
    // object. Without any connection made there is no thread to join.
    if (m_eventsThread.joinable())
        m_eventsThread.join();
}

void CFirewallRpcProxy::OnConnected() {
    try {
        // The new pipe and protocol are made before the old loop is touched, so an exception up to
        // here leaves that loop as it was.
        auto pipe =
            std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::FireWallEventsPipeName);
        auto protocol = QarvinAV::rpc::MakeClientProtocol(pipe);
        std::lock_guard<std::mutex> lock(m_eventsLock);
        m_callbackClient->Stop();
        // A thread whose loop has already ended stays joinable until it is joined, and assigning
        // over a joinable std::thread terminates the process.
        if (m_eventsThread.joinable())
            m_eventsThread.join();
        // The new connection and a cleared stop flag are in place before the thread runs, so a drop that
        // comes at once still ends this loop and the next join cannot hang.
        m_callbackClient->Prepare(protocol);
        m_eventsThread = std::thread([this] { RunCallbackClient(); });
    } catch (const apache::thrift::TException&) {
        // Leaving the try block has already released m_eventsLock, so Disconnect runs without it.
        // ConnectedSignal is not raised on this path.
        Disconnect();
        return;
    } catch (const std::exception&) {
        // Catches what is not a Thrift error, such as the std::system_error of a thread that
        // cannot be started.
        Disconnect();
        return;
    }
    // Raised with the events thread started and m_eventsLock released, so listeners do not run
    // under the lock.
    ConnectedSignal();
}

void CFirewallRpcProxy::OnDisconnected() {
    // Neither joins nor takes m_eventsLock: if the events thread itself gets here through
    // Disconnect, it would wait for itself, or for a thread that is joining it under that lock.
    m_callbackClient->Stop();
    DisconnectedSignal();
}

// Body of the events thread. An exception that left it would terminate the process, so what Run
// lets through is logged and the connection dropped.
void CFirewallRpcProxy::RunCallbackClient() {
    try {
        m_callbackClient->Run();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(log4cplus::Logger::getRoot(),
                      "FireWallRpcClient callback handler failed: " << e.what());
        Disconnect();
    }
}

// -1 is the fallback, so callers check for it before using the result as an application id.
int32_t CFirewallRpcProxy::AddApplication(const RpcString& path, const QarvinAV::FwApplicationMode mode,
                                          const std::vector<FwRule>& customRules) {
    return InvokeOn([&](FireWallRpcClient& c) { return c.AddApplication(path, mode, customRules); },
                    int32_t{-1});
}

void CFirewallRpcProxy::RemoveApplication(const int32_t appId) {
    InvokeOn([=](FireWallRpcClient& c) { c.RemoveApplication(appId); });
}

void CFirewallRpcProxy::ModifyApplication(const int32_t appId, const QarvinAV::FwApplicationMode mode,
                                          const std::vector<FwRule>& customRules) {
    InvokeOn([&](FireWallRpcClient& c) { c.ModifyApplication(appId, mode, customRules); });
}

void CFirewallRpcProxy::SetApplicationMode(const int32_t appId, const QarvinAV::FwApplicationMode mode) {
    InvokeOn([=](FireWallRpcClient& c) { c.SetApplicationMode(appId, mode); });
}

int32_t CFirewallRpcProxy::AddRule(const int32_t appId, const FwRule& rule) {
    return InvokeOn([&](FireWallRpcClient& c) { return c.AddRule(appId, rule); }, int32_t{-1});
}

void CFirewallRpcProxy::RemoveRule(const int32_t appId, const int32_t ruleId) {
    InvokeOn([=](FireWallRpcClient& c) { c.RemoveRule(appId, ruleId); });
}

// ruleId picks the rule to change; newRule holds the new contents.
void CFirewallRpcProxy::UpdateRule(const int32_t appId, const int32_t ruleId, const FwRule& newRule) {
    InvokeOn([&](FireWallRpcClient& c) { c.UpdateRule(appId, ruleId, newRule); });
}

void CFirewallRpcProxy::EnableRule(const FwGroup group, const int32_t appId, const int32_t ruleId,
                                   const bool enable) {
    InvokeOn([=](FireWallRpcClient& c) { c.EnableRule(group, appId, ruleId, enable); });
}

void CFirewallRpcProxy::GetApplicationList(std::vector<int32_t>& _return, const FwGroup group,
                                           const bool includeGlobal) {
    // Fetch reads into a copy of _return. If _return holds 3 and 7 and the connection drops
    // halfway through a longer list, it still holds 3 and 7. The method returns nothing, so
    // callers see a failure only by what they put in _return beforehand.
    Fetch(_return, [&](FireWallRpcClient& c, std::vector<int32_t>& got) {
        c.GetApplicationList(got, group, includeGlobal);
    });
}

void CFirewallRpcProxy::GetApplication(QarvinAV::FwApplication& _return, const FwGroup group,
                                       const int32_t appId) {
    Fetch(_return,
          [&](FireWallRpcClient& c, QarvinAV::FwApplication& got) { c.GetApplication(got, group, appId); });
}

// With the fallback 0, a loop over the rules bounded by this count does not run.
int32_t CFirewallRpcProxy::GetRulesCount(const FwGroup group, const int32_t appId) {
    return InvokeOn([=](FireWallRpcClient& c) { return c.GetRulesCount(group, appId); }, int32_t{0});
}

void CFirewallRpcProxy::GetRuleByPos(FwRule& _return, const FwGroup group, const int32_t appId,
                                     const int32_t pos) {
    Fetch(_return, [&](FireWallRpcClient& c, FwRule& got) { c.GetRuleByPos(got, group, appId, pos); });
}

void CFirewallRpcProxy::GetQueuedNotification(QarvinAV::FwNotification& _return) {
    Fetch(_return,
          [&](FireWallRpcClient& c, QarvinAV::FwNotification& got) { c.GetQueuedNotification(got); });
}

// false can be the service's own answer or the fallback; callers cannot tell them apart.
bool CFirewallRpcProxy::ReplyNotification(const int32_t id, const QarvinAV::FwResponse& response) {
    return InvokeOn([&](FireWallRpcClient& c) { return c.ReplyNotification(id, response); }, false);
}

void CFirewallRpcProxy::ReadAppDescription(RpcString& _return, const RpcString& path) {
    Fetch(_return, [&](FireWallRpcClient& c, RpcString& got) { c.ReadAppDescription(got, path); });
}

void CFirewallRpcProxy::ReadAppIcon(std::string& _return, const RpcString& path) {
    Fetch(_return, [&](FireWallRpcClient& c, std::string& got) { c.ReadAppIcon(got, path); });
}

void CFirewallRpcProxy::GetSysGroups(std::vector<QarvinAV::FwSysGroup>& _return) {
    Fetch(_return,
          [&](FireWallRpcClient& c, std::vector<QarvinAV::FwSysGroup>& got) { c.GetSysGroups(got); });
}

void CFirewallRpcProxy::EnableSysGroup(const int32_t sysGroupId, const bool enable) {
    InvokeOn([=](FireWallRpcClient& c) { c.EnableSysGroup(sysGroupId, enable); });
}

// Allowing and enabling are separate calls, although the SysGroupUpdated event reports both flags
// together.
void CFirewallRpcProxy::SetSysGroupMode(const int32_t sysGroupId, const bool allow) {
    InvokeOn([=](FireWallRpcClient& c) { c.SetSysGroupMode(sysGroupId, allow); });
}

int32_t CFirewallRpcProxy::WfGetRulesCount() {
    return InvokeOn([](FireWallRpcClient& c) { return c.WfGetRulesCount(); }, int32_t{0});
}

// Takes a position, whereas WfDeleteRule and the WfRuleDeleted event go by rule id.
void CFirewallRpcProxy::WfGetRule(QarvinAV::WfRule& _return, const int32_t index) {
    Fetch(_return, [&](FireWallRpcClient& c, QarvinAV::WfRule& got) { c.WfGetRule(got, index); });
}

int32_t CFirewallRpcProxy::WfAddRule(const QarvinAV::WfCategory category, const RpcString& domain) {
    return InvokeOn([&](FireWallRpcClient& c) { return c.WfAddRule(category, domain); }, int32_t{-1});
}

void CFirewallRpcProxy::WfDeleteRule(const int32_t id) {
    InvokeOn([=](FireWallRpcClient& c) { c.WfDeleteRule(id); });
}

// No separate id is sent, unlike in UpdateRule, so the rule itself has to identify which one
// changes.
void CFirewallRpcProxy::WfModifyRule(const QarvinAV::WfRule& rule) {
    InvokeOn([&](FireWallRpcClient& c) { c.WfModifyRule(rule); });
}
