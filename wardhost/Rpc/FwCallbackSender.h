// CFwCallbackSender: tells every user interface connected to the FWCB pipe about the firewall's and the web
// filter's changes, as one-way FireWallEvents calls in the order the changes happened.
#pragma once

#include <cstdint>

#include "FireWallEvents.h"
#include "wardhost/Rpc/CallbackSender.h"
#include "wardhost/firewall/FwTypes.h"
#include "wardhost/webfilter/WfRule.h"

class CFwCallbackSender : public CCallbackEventSenderT<QarvinAV::FireWallEventsClient> {
public:
    // Serves the FWCB pipe from construction on; events wait until Start.
    CFwCallbackSender();

    // The handlers convert on the signal's thread (a conversion failure reaches the change) and queue.
    void OnFirewallEnabled(bool enabled);
    void OnRuleAdded(int32_t appId, const Firewall::Rule& rule);
    void OnRuleRemoved(int32_t appId, int32_t ruleId);
    void OnRuleUpdated(Firewall::RuleGroup group, int32_t appId, const Firewall::Rule& rule);
    void OnApplicationAdded(const Firewall::Application& app, bool automatic);
    void OnApplicationRemoved(int32_t appId);
    void OnApplicationUpdated(const Firewall::Application& app);
    void OnGroupReloaded(Firewall::RuleGroup group);
    void OnNotificationQueued();
    void OnSysGroupUpdated(int32_t groupId, bool enabled, bool allow);
    void OnWfRuleAdded(const WebFilter::WfRule& rule);
    void OnWfRuleDeleted(int32_t id);
    void OnWfRuleUpdated(const WebFilter::WfRule& rule);
};
