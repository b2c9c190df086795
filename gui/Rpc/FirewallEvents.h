// The firewall events connection: the firewall service serves the FWCB pipe and sends the one-way
// FireWallEvents calls; the interface connects as a client and runs the processor on its end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "FireWallEvents.h"

// Hands every event to the global CFirewallSettings, leaving out the group where it takes none.
class CFirewallEventHandler : public QarvinAV::FireWallEventsIf {
public:
    void RuleAdded(const QarvinAV::FwGroup group, const int32_t appId, const QarvinAV::FwRule& rule) override;
    void RuleRemoved(const QarvinAV::FwGroup group, const int32_t appId, const int32_t ruleId) override;
    void RuleUpdated(const QarvinAV::FwGroup group, const int32_t appId,
                     const QarvinAV::FwRule& rule) override;
    void ApplicationAdded(const QarvinAV::FwGroup group, const QarvinAV::FwApplication& appInfo,
                          const bool autoadded) override;
    void ApplicationRemoved(const QarvinAV::FwGroup group, const int32_t appId) override;
    void ApplicationUpdated(const QarvinAV::FwGroup group, const QarvinAV::FwApplication& appInfo) override;
    void GroupReloaded(const QarvinAV::FwGroup group) override;
    void NotificationQueued() override;
    void FirewallEnabled(const bool enabled) override;
    void FirewallModeChanged(const int32_t mode) override;
    void SysGroupUpdated(const int32_t sysGroupId, const bool enabled, const bool allow) override;
    void WfRuleAdded(const QarvinAV::WfRule& rule) override;
    void WfRuleDeleted(const int32_t id) override;
    void WfRuleUpdated(const QarvinAV::WfRule& rule) override;
    void WfSysRulesReloaded() override;
};

// Runs the event loop over one FWCB connection at a time.
class CCallbackClient {
public:
    explicit CCallbackClient(std::shared_ptr<apache::thrift::TProcessor> processor);

    // Takes the next connection and clears the stop flag. Called before the loop's thread starts, so a
    // Stop that comes after it, however early, ends that loop.
    void Prepare(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol);
    // Serves the prepared connection until it ends or Stop; only a non-RPC exception leaves.
    void Run();
    // Any thread, also while no loop runs: asks the loop to end and closes the connection's transport,
    // so a read waiting in the loop fails at once.
    void Stop();

private:
    std::shared_ptr<apache::thrift::TProcessor> m_processor;
    std::mutex m_lock;  // guards m_protocol
    std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;
    std::atomic<bool> m_stop{false};
};
