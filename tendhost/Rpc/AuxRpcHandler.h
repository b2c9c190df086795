// AuxRpcHandler: the AuxServiceRpc methods of one connection on the Aux pipe. It shares the session
// factory's components and serves the calls that act on the machine or weaken protection only to root,
// the services' own user and the admin group. A refusal raises OperationFailed with the text the core
// service's pipes give; any other failure answers the method's failure value and is logged with its reason.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <telvar/Pipe.h>

#include "AuxServiceRpc.h"

class CDelayedExecutor;
class CVirusStatSender;
class CSenderManager;
class CBannerManager;
class ServerData;
class CUpdateHandler;
class CRepairChecker;
class CUsageReporter;
class CBoundedErrand;
class GUIRPCConnection;
class ISender;

namespace apache::thrift::transport {
class TTransport;
}

// The five components every connection shares, in the factory's order. A null one makes its methods
// answer as for an absent component.
struct CAuxComponents {
    std::shared_ptr<CDelayedExecutor> delayedExecutor;
    std::shared_ptr<CVirusStatSender> virusStatSender;
    std::shared_ptr<CSenderManager> senderManager;
    std::shared_ptr<CBannerManager> bannerManager;
    std::shared_ptr<ServerData> serverData;
    // Built with the application; the only one of its kind.
    std::shared_ptr<CUpdateHandler> updateHandler;
    std::shared_ptr<CRepairChecker> repairChecker;
    std::shared_ptr<CUsageReporter> usageReporter;
    // The support form's post and the connectivity check, each one at a time off the RPC workers.
    std::shared_ptr<CBoundedErrand> customerInfoErrand;
    std::shared_ptr<CBoundedErrand> connectivityErrand;
};

// How long SendCustomerInfo and CheckInternetConnection wait for the network before they answer failure.
inline constexpr unsigned long kNetworkAnswerWaitMs = 5000;

class AuxRpcHandler : public QarvinAV::AuxServiceRpcIf {
public:
    // `transport` is the accepted connection; it tells who the peer is and is not kept.
    AuxRpcHandler(const std::shared_ptr<apache::thrift::transport::TTransport>& transport,
                  const CAuxComponents& components, GUIRPCConnection& guiConnection);
    ~AuxRpcHandler() override;

    bool RegisterConnection(const QarvinAV::RpcServers type, const std::string& connectInfo) override;
    bool StartAvKernelService() override;
    void StopAvKernelService() override;
    bool StartAvFirewallService() override;
    void StopAvFirewallService() override;
    void StartUpdate(const std::string& cmdLine, const bool recvNotifies, const bool manual) override;
    void StopUpdate() override;
    void ContinueUpdate() override;
    int32_t GetLastUpdateSize() override;
    void QueryUpdateStatus() override;
    bool IsUpdateRunning() override;
    bool RebootSystem() override;
    bool ShutdowsSystem() override;
    void AutoRunEnable(const bool isenable) override;
    bool StartRepair(const int32_t params) override;
    int32_t GetApplicationWorkDays() override;
    void ExecuteDelayed(const std::string& cmdline, const int32_t period) override;
    void AddVirusStat(const std::string& threatName) override;
    void DestroySender(const int32_t sender) override;
    int32_t StartSendingFile(const std::string& file) override;
    int32_t StartSendingFalse(const std::string& file, const std::string& threatName) override;
    void StopSending(const int32_t sender) override;
    void GetSenderInfo(QarvinAV::SenderInfo& _return, const int32_t sender) override;
    void GetUpdaterHistoryEntry(QarvinAV::UpdaterHistoryEntry& _return, const int32_t num) override;
    int32_t GetUpdaterHistorySize() override;
    bool SendCustomerInfo(const QarvinAV::CustomerSupportInfo& info) override;
    bool SendCommStats(const QarvinAV::CommStatEvent event) override;
    int32_t CheckInternetConnection() override;
    void GetNextBanner() override;
    int64_t GetLastUpdateTime() override;
    void ReplyBanner(const std::string& packageId, const std::string& fileId, const bool dontShow,
                     const bool wasClicked, const int32_t showPeriod) override;
    void DownloadFile(const std::string& url, const std::string& path) override;
    int32_t GetDownloadedSize() override;
    int32_t GetPCID() override;

private:
    // Returns when the peer may make the privileged call `method`; otherwise logs the refusal and raises
    // OperationFailed code 0 (`what` says what the call does).
    void RequireAdministrator(const char* method, const char* what) const;
    // Registers and starts one upload for an administrator; its id, or -1.
    int32_t StartSending(const char* method, std::shared_ptr<ISender> sender);

    CAuxComponents m_components;
    GUIRPCConnection& m_guiConnection;  // the application's; outlives every handler
    bool m_peerMayAdminister = false;   // as the pipe server saw the peer when it accepted
    Platform::PipePeer m_peer;          // zeros for a transport that is no pipe
    // Set when the connection ends: the downloads this client asked for stop then.
    std::shared_ptr<std::atomic<bool>> m_clientGone = std::make_shared<std::atomic<bool>>(false);
    // The user whose server the GUIRpc callbacks go to: the peer that registers its pipe.
    DWORD m_callbackServerUid = Platform::AnyTrustedServer;
};
