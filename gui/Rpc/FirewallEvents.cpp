/*
 * Turns incoming firewall events into calls on the global CFirewallSettings and runs the loop that
 * reads them off the connection. CCallbackClient::Run feeds the protocol to the processor, whose
 * handler methods then run on the loop's own thread, so CFirewallSettings is entered from there.
 * Each new connection needs a Prepare before its Run, while Stop may come from another thread at
 * any moment.
 */
#include "gui/Rpc/FirewallEvents.h"

#include "gui/FirewallSettings.h"

#include <thrift/transport/TTransportException.h>

#include <iostream>

using QarvinAV::FwApplication;
using QarvinAV::FwGroup;
using QarvinAV::FwRule;
using QarvinAV::WfRule;

void CFirewallEventHandler::RuleAdded(const FwGroup, const int32_t appId, const FwRule& rule) {
    CFirewallSettings::Instance().OnRuleAdded(appId, rule);
}

void CFirewallEventHandler::RuleRemoved(const FwGroup, const int32_t appId, const int32_t ruleId) {
    CFirewallSettings::Instance().OnRuleRemoved(appId, ruleId);
}

// Unlike the rule added and removed events, an update passes the group on, as a plain int32_t.
void CFirewallEventHandler::RuleUpdated(const FwGroup group, const int32_t appId, const FwRule& rule) {
    CFirewallSettings::Instance().OnRuleUpdated(static_cast<int32_t>(group), appId, rule);
}

void CFirewallEventHandler::ApplicationAdded(const FwGroup, const FwApplication& appInfo,
                                             const bool autoadded) {
    CFirewallSettings::Instance().OnApplicationAdded(appInfo, autoadded);
}

void CFirewallEventHandler::ApplicationRemoved(const FwGroup, const int32_t appId) {
    CFirewallSettings::Instance().OnApplicationRemoved(appId);
}

void CFirewallEventHandler::ApplicationUpdated(const FwGroup, const FwApplication& appInfo) {
    CFirewallSettings::Instance().OnApplicationUpdated(appInfo);
}

void CFirewallEventHandler::GroupReloaded(const FwGroup group) {
    CFirewallSettings::Instance().OnGroupReloaded(static_cast<int32_t>(group));
}

// The event carries no data: it only prompts a check, and the notification itself is read with
// CFirewallRpcProxy::GetQueuedNotification.
void CFirewallEventHandler::NotificationQueued() {
    CFirewallSettings::Instance().PostNotificationCheck();
}

void CFirewallEventHandler::FirewallEnabled(const bool enabled) {
    CFirewallSettings::Instance().OnFirewallEnabled(enabled);
}

void CFirewallEventHandler::FirewallModeChanged(const int32_t mode) {
    CFirewallSettings::Instance().OnFirewallModeChanged(mode);
}

void CFirewallEventHandler::SysGroupUpdated(const int32_t sysGroupId, const bool enabled, const bool allow) {
    CFirewallSettings::Instance().OnSysGroupUpdated(sysGroupId, enabled, allow);
}

void CFirewallEventHandler::WfRuleAdded(const WfRule& rule) {
    CFirewallSettings::Instance().OnWfRuleAdded(rule);
}

void CFirewallEventHandler::WfRuleDeleted(const int32_t id) {
    CFirewallSettings::Instance().OnWfRuleDeleted(id);
}

void CFirewallEventHandler::WfRuleUpdated(const WfRule& rule) {
    CFirewallSettings::Instance().OnWfRuleUpdated(rule);
}

void CFirewallEventHandler::WfSysRulesReloaded() {
    CFirewallSettings::Instance().ReloadWebRules();
}

CCallbackClient::CCallbackClient(std::shared_ptr<apache::thrift::TProcessor> processor)
    : m_processor(std::move(processor)) {}

void CCallbackClient::Prepare(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol) {
    // One lock covers both writes, so a Stop falls either wholly before them and hits the old
    // connection, or wholly after and ends the new one.
    std::lock_guard<std::mutex> lock(m_lock);
    m_protocol = std::move(protocol);
    m_stop = false;
}

void CCallbackClient::Run() {
    // The loop works on its own reference, taken under the lock. Holding m_lock while process()
    // waits for a message would block Stop, which needs the lock to close the transport.
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        protocol = m_protocol;
    }
    if (!protocol)
        return;
    try {
        while (!m_stop) {
            if (!m_processor->process(protocol, protocol, nullptr))
                break;
            // Waits for the next message; nothing means the service closed its end.
            if (!protocol->getTransport()->peek())
                break;
        }
    } catch (const apache::thrift::transport::TTransportException& e) {
        // TTransportException derives from TException, so it has to be caught first.
        std::cerr << "CCallbackClient server died: " << e.what() << std::endl;
    } catch (const apache::thrift::TException& e) {
        std::cerr << "CCallbackClient exception: " << e.what() << std::endl;
    }
}

void CCallbackClient::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The flag ends a loop that is busy with an event, the close below one that is waiting for
    // data.
    m_stop = true;
    // Before the first Prepare there is nothing to close.
    if (!m_protocol)
        return;
    try {
        m_protocol->getTransport()->close();
    } catch (const apache::thrift::TException& e) {
        std::cerr << "CCallbackClient exception when closing transport: " << e.what() << std::endl;
    }
}
