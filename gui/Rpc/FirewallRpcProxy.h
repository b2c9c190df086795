// The user interface's one connection to the firewall service. Every FireWallRpc method forwards while
// the service is connected and answers a fixed default otherwise; callers never see a connection error.
// Each time the connection is made, a fresh events connection on the FWCB pipe feeds the firewall
// events to CFirewallSettings from a thread of its own; a drop stops it.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FireWallRpc.h"
#include "gui/Rpc/FirewallEvents.h"
#include "rpc/RPCConnection.h"

class CFirewallRpcProxy : public AutoRPCConnection<QarvinAV::FireWallRpcClient>,
                          public QarvinAV::FireWallRpcNull {
public:
    CFirewallRpcProxy();
    ~CFirewallRpcProxy() override;

    // EnableFirewall, IsFirewallEnabled, SetFirewallMode and GetFirewallMode are never sent: the interface
    // reads the firewall's state from the core service, so the null answers hold.
    int32_t AddApplication(const QarvinAV::RpcString& path, const QarvinAV::FwApplicationMode mode,
                           const std::vector<QarvinAV::FwRule>& customRules) override;
    void RemoveApplication(const int32_t appId) override;
    void ModifyApplication(const int32_t appId, const QarvinAV::FwApplicationMode mode,
                           const std::vector<QarvinAV::FwRule>& customRules) override;
    void SetApplicationMode(const int32_t appId, const QarvinAV::FwApplicationMode mode) override;
    int32_t AddRule(const int32_t appId, const QarvinAV::FwRule& rule) override;
    void RemoveRule(const int32_t appId, const int32_t ruleId) override;
    void UpdateRule(const int32_t appId, const int32_t ruleId, const QarvinAV::FwRule& newRule) override;
    void EnableRule(const QarvinAV::FwGroup group, const int32_t appId, const int32_t ruleId,
                    const bool enable) override;
    void GetApplicationList(std::vector<int32_t>& _return, const QarvinAV::FwGroup group,
                            const bool includeGlobal) override;
    void GetApplication(QarvinAV::FwApplication& _return, const QarvinAV::FwGroup group,
                        const int32_t appId) override;
    int32_t GetRulesCount(const QarvinAV::FwGroup group, const int32_t appId) override;
    void GetRuleByPos(QarvinAV::FwRule& _return, const QarvinAV::FwGroup group, const int32_t appId,
                      const int32_t pos) override;
    void GetQueuedNotification(QarvinAV::FwNotification& _return) override;
    bool ReplyNotification(const int32_t id, const QarvinAV::FwResponse& response) override;
    void ReadAppDescription(QarvinAV::RpcString& _return, const QarvinAV::RpcString& path) override;
    void ReadAppIcon(std::string& _return, const QarvinAV::RpcString& path) override;
    void GetSysGroups(std::vector<QarvinAV::FwSysGroup>& _return) override;
    void EnableSysGroup(const int32_t sysGroupId, const bool enable) override;
    void SetSysGroupMode(const int32_t sysGroupId, const bool allow) override;
    int32_t WfGetRulesCount() override;
    void WfGetRule(QarvinAV::WfRule& _return, const int32_t index) override;
    int32_t WfAddRule(const QarvinAV::WfCategory category, const QarvinAV::RpcString& domain) override;
    void WfDeleteRule(const int32_t id) override;
    void WfModifyRule(const QarvinAV::WfRule& rule) override;

protected:
    // Opens the FWCB connection and starts its loop; the FW connection is dropped again when it cannot.
    void OnConnected() override;
    // Stops the loop without waiting for it.
    void OnDisconnected() override;

private:
    void RunCallbackClient();
    // An output is read into a copy and handed over only when the answer is complete.
    template <class Out, class F>
    void Fetch(Out& out, F&& call) {
        InvokeOn([&](QarvinAV::FireWallRpcClient& client) {
            Out got = out;
            call(client, got);
            out = std::move(got);
        });
    }

    std::mutex m_eventsLock;  // guards m_eventsThread: OnConnected may come from two threads
    std::thread m_eventsThread;
    std::shared_ptr<CFirewallEventHandler> m_eventHandler;
    std::shared_ptr<CCallbackClient> m_callbackClient;
};
