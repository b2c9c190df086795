// CFirewallSettings: the interface's picture of the firewall, fed by the firewall events. The pages
// build on it; here it is the event surface and the one global object the events reach. Its operations
// run on the firewall events thread.
#pragma once

#include <cstdint>

#include "RpcInterfaces_types.h"

class CFirewallSettings {
public:
    virtual ~CFirewallSettings() = default;

    virtual void OnRuleAdded(int32_t /*appId*/, const QarvinAV::FwRule& /*rule*/) {}
    virtual void OnRuleRemoved(int32_t /*appId*/, int32_t /*ruleId*/) {}
    virtual void OnRuleUpdated(int32_t /*group*/, int32_t /*appId*/, const QarvinAV::FwRule& /*rule*/) {}
    virtual void OnApplicationAdded(const QarvinAV::FwApplication& /*appInfo*/, bool /*autoadded*/) {}
    virtual void OnApplicationRemoved(int32_t /*appId*/) {}
    virtual void OnApplicationUpdated(const QarvinAV::FwApplication& /*appInfo*/) {}
    virtual void OnGroupReloaded(int32_t /*group*/) {}
    virtual void PostNotificationCheck() {}
    virtual void OnFirewallEnabled(bool /*enabled*/) {}
    virtual void OnFirewallModeChanged(int32_t /*mode*/) {}
    virtual void OnSysGroupUpdated(int32_t /*sysGroupId*/, bool /*enabled*/, bool /*allow*/) {}
    virtual void OnWfRuleAdded(const QarvinAV::WfRule& /*rule*/) {}
    virtual void OnWfRuleDeleted(int32_t /*id*/) {}
    virtual void OnWfRuleUpdated(const QarvinAV::WfRule& /*rule*/) {}
    virtual void ReloadWebRules() {}

    // The one global object; the application installs its own at start-up (null: the plain one).
    static CFirewallSettings& Instance();
    static void SetInstance(CFirewallSettings* settings);
};
