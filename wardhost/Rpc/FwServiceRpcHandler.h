// CFwServiceRpcHandler: the core service's FireWallRpc handler, one per FW-pipe connection (one firewall
// session of a user interface). A thin adapter over the firewall facade and the web filter; it also ties
// the firewall mode to the sessions: option 19 while one is open, 0 (automatic) once the last one ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FireWallRpc.h"
#include "wardhost/Rpc/RpcCaller.h"

class CKernel;

namespace apache::thrift::transport {
class TTransport;
}

class CFwServiceRpcHandler : virtual public QarvinAV::FireWallRpcIf {
public:
    // Throws OperationFailed 2 "Invalid firewall mode" when it opens the first session and option 19 is
    // not 0 or 1; the session then does not count.
    CFwServiceRpcHandler(const std::shared_ptr<apache::thrift::transport::TTransport>& transport,
                         std::shared_ptr<CKernel> kernel);
    ~CFwServiceRpcHandler() override;
    CFwServiceRpcHandler(const CFwServiceRpcHandler&) = delete;
    CFwServiceRpcHandler& operator=(const CFwServiceRpcHandler&) = delete;

    // The sessions open in this process.
    static int32_t SessionCount();

    void EnableFirewall(const bool enable) override;
    bool IsFirewallEnabled() override;
    void SetFirewallMode(const int32_t mode) override;
    int32_t GetFirewallMode() override;
    int32_t AddApplication(const std::wstring& path, const QarvinAV::FwApplicationMode mode,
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
    void ReadAppDescription(std::wstring& _return, const std::wstring& path) override;
    void ReadAppIcon(std::string& _return, const std::wstring& path) override;
    void GetSysGroups(std::vector<QarvinAV::FwSysGroup>& _return) override;
    void EnableSysGroup(const int32_t sysGroupId, const bool enable) override;
    void SetSysGroupMode(const int32_t sysGroupId, const bool allow) override;
    int32_t WfGetRulesCount() override;
    void WfGetRule(QarvinAV::WfRule& _return, const int32_t index) override;
    int32_t WfAddRule(const QarvinAV::WfCategory category, const std::wstring& domain) override;
    void WfDeleteRule(const int32_t id) override;
    void WfModifyRule(const QarvinAV::WfRule& rule) override;

private:
    // Calls that weaken protection are served only to root, the services and the admin group; others
    // get OperationFailed with the reason.
    void RequireAdministrator(const char* method) const;

    std::shared_ptr<CKernel> m_kernel;
    CRpcCaller m_caller;
};
