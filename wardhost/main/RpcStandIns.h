// The firewall's RPC side for as long as the firewall is not part of this build: a server on the FW pipe
// whose every method answers OperationFailed "not available", and a firewall events sender that has no
// events to send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FireWallRpc.h"
#include "qcl/Log.h"
#include "rpc/TThreadPoolServer.h"
#include "wardhost/tasks/OperationFailed.h"

class CKernel;

namespace Wardhost {

// The service's own logger, "main" (wardhost.log).
log4cplus::Logger MainLogger();

[[noreturn]] inline void Unavailable() {
    ThrowOperationFailed(0, "not available");
}

// FireWallRpc until the firewall's handler replaces it.
class CUnavailableFwRpcHandler : public QarvinAV::FireWallRpcIf {
public:
    explicit CUnavailableFwRpcHandler(std::shared_ptr<CKernel> kernel) : m_kernel(std::move(kernel)) {}
    void EnableFirewall(const bool) override { Unavailable(); }
    bool IsFirewallEnabled() override { Unavailable(); }
    void SetFirewallMode(const int32_t) override { Unavailable(); }
    int32_t GetFirewallMode() override { Unavailable(); }
    int32_t AddApplication(const std::wstring&, const QarvinAV::FwApplicationMode,
                           const std::vector<QarvinAV::FwRule>&) override {
        Unavailable();
    }
    void RemoveApplication(const int32_t) override { Unavailable(); }
    void ModifyApplication(const int32_t, const QarvinAV::FwApplicationMode,
                           const std::vector<QarvinAV::FwRule>&) override {
        Unavailable();
    }
    void SetApplicationMode(const int32_t, const QarvinAV::FwApplicationMode) override { Unavailable(); }
    int32_t AddRule(const int32_t, const QarvinAV::FwRule&) override { Unavailable(); }
    void RemoveRule(const int32_t, const int32_t) override { Unavailable(); }
    void UpdateRule(const int32_t, const int32_t, const QarvinAV::FwRule&) override { Unavailable(); }
    void EnableRule(const QarvinAV::FwGroup, const int32_t, const int32_t, const bool) override {
        Unavailable();
    }
    void GetApplicationList(std::vector<int32_t>&, const QarvinAV::FwGroup, const bool) override {
        Unavailable();
    }
    void GetApplication(QarvinAV::FwApplication&, const QarvinAV::FwGroup, const int32_t) override {
        Unavailable();
    }
    int32_t GetRulesCount(const QarvinAV::FwGroup, const int32_t) override { Unavailable(); }
    void GetRuleByPos(QarvinAV::FwRule&, const QarvinAV::FwGroup, const int32_t, const int32_t) override {
        Unavailable();
    }
    void GetQueuedNotification(QarvinAV::FwNotification&) override { Unavailable(); }
    bool ReplyNotification(const int32_t, const QarvinAV::FwResponse&) override { Unavailable(); }
    void ReadAppDescription(std::wstring&, const std::wstring&) override { Unavailable(); }
    void ReadAppIcon(std::string&, const std::wstring&) override { Unavailable(); }
    void GetSysGroups(std::vector<QarvinAV::FwSysGroup>&) override { Unavailable(); }
    void EnableSysGroup(const int32_t, const bool) override { Unavailable(); }
    void SetSysGroupMode(const int32_t, const bool) override { Unavailable(); }
    int32_t WfGetRulesCount() override { Unavailable(); }
    void WfGetRule(QarvinAV::WfRule&, const int32_t) override { Unavailable(); }
    int32_t WfAddRule(const QarvinAV::WfCategory, const std::wstring&) override { Unavailable(); }
    void WfDeleteRule(const int32_t) override { Unavailable(); }
    void WfModifyRule(const QarvinAV::WfRule&) override { Unavailable(); }

private:
    std::shared_ptr<CKernel> m_kernel;
};

// A thread-pool server on one pipe, one handler per connection, each with the kernel; serves from
// construction on its own thread and stops and joins on destruction.
class CPipeRpcServer {
public:
    CPipeRpcServer(const char* pipeName,
                   std::shared_ptr<apache::thrift::server::TSessionFactory> sessionFactory, int32_t workers);
    ~CPipeRpcServer();
    CPipeRpcServer(const CPipeRpcServer&) = delete;
    CPipeRpcServer& operator=(const CPipeRpcServer&) = delete;

private:
    std::unique_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_thread;  // runs the accept loop
};

}  // namespace Wardhost

// The FW pipe.
class CFwRpcServer {
public:
    CFwRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers);
    // Never throws: a failure while stopping is logged.
    ~CFwRpcServer();
    CFwRpcServer(const CFwRpcServer&) = delete;
    CFwRpcServer& operator=(const CFwRpcServer&) = delete;

private:
    std::unique_ptr<Wardhost::CPipeRpcServer> m_server;
};

// The firewall events sender: its handlers take the change signals of the firewall and the web filter;
// no firewall or web filter of this build raises them, and the FWCB pipe is not served yet.
class CFwCallbackSender {
public:
    CFwCallbackSender() = default;
    void Start() {}
    void OnFirewallEnabled(bool) {}
    void OnRuleAdded(QarvinAV::FwGroup, int32_t, const QarvinAV::FwRule&) {}
    void OnRuleRemoved(QarvinAV::FwGroup, int32_t, int32_t) {}
    void OnRuleUpdated(QarvinAV::FwGroup, int32_t, const QarvinAV::FwRule&) {}
    void OnApplicationAdded(QarvinAV::FwGroup, const QarvinAV::FwApplication&, bool) {}
    void OnApplicationRemoved(QarvinAV::FwGroup, int32_t) {}
    void OnApplicationUpdated(QarvinAV::FwGroup, const QarvinAV::FwApplication&) {}
    void OnGroupReloaded(QarvinAV::FwGroup) {}
    void OnNotificationQueued() {}
    void OnSysGroupUpdated(int32_t, bool, bool) {}
    void OnWfRuleAdded(const QarvinAV::WfRule&) {}
    void OnWfRuleDeleted(int32_t) {}
    void OnWfRuleUpdated(const QarvinAV::WfRule&) {}
};
