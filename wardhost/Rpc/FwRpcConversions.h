// Conversions between the firewall's and web filter's own objects and the RPC structures. A value outside
// its table throws QarvinAV::OperationFailed with code 2 and a fixed text; the output may then be partly
// written.
#pragma once

#include <cstdint>

#include "RpcInterfaces_types.h"
#include "wardhost/firewall/FwCore.h"
#include "wardhost/firewall/FwTypes.h"
#include "wardhost/webfilter/WfRule.h"

void FwRuleToRpc(const Firewall::Rule& rule, QarvinAV::FwRule& out);
void FwRuleFromRpc(const QarvinAV::FwRule& in, Firewall::Rule& rule);
void FwApplicationToRpc(const Firewall::Application& app, QarvinAV::FwApplication& out);
void FwNotificationToRpc(const Firewall::Notification& question, QarvinAV::FwNotification& out);
void FwSysGroupToRpc(const Firewall::SysGroup& group, QarvinAV::FwSysGroup& out);
void WfRuleToRpc(const WebFilter::WfRule& rule, QarvinAV::WfRule& out);
WebFilter::WfRule WfRuleFromRpc(const QarvinAV::WfRule& in);

Firewall::ApplicationMode FwApplicationModeFromRpc(int32_t mode);
Firewall::RuleGroup RuleGroupFromRpc(int32_t group);
int32_t RuleGroupToRpc(Firewall::RuleGroup group);
WebFilter::Category WfCategoryFromRpc(int32_t category);
// The reply as the firewall takes it: the mode alone, the custom rules are not read.
Firewall::Response FwResponseFromRpc(const QarvinAV::FwResponse& response);
