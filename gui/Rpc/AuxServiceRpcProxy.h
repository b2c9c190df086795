// The user interface's one connection to the auxiliary service. Every AuxServiceRpc method forwards while
// the service is connected and answers a fixed default otherwise; only StartUpdate and IsUpdateRunning
// tell the caller that the connection is gone. A connection counts as made only once the service has
// taken the interface's callback pipe.
#pragma once

#include "AuxServiceRpc.h"
#include "rpc/RPCConnection.h"

class CAuxServiceRpcProxy : public AutoRPCConnection<QarvinAV::AuxServiceRpcClient>,
                            public QarvinAV::AuxServiceRpcNull {
public:
    CAuxServiceRpcProxy();
    ~CAuxServiceRpcProxy() override;

    bool RegisterConnection(const QarvinAV::RpcServers type, const QarvinAV::RpcString& connectInfo) override;
    bool StartAvKernelService() override;
    void StopAvKernelService() override;
    bool StartAvFirewallService() override;
    void StopAvFirewallService() override;
    // Raises std::runtime_error "no QauxSvc connection" when no client is held after the attempt.
    void StartUpdate(const QarvinAV::RpcString& cmdLine, const bool recvNotifies, const bool manual) override;
    void StopUpdate() override;
    void ContinueUpdate() override;
    int32_t GetLastUpdateSize() override;
    void QueryUpdateStatus() override;
    // Raises like StartUpdate.
    bool IsUpdateRunning() override;
    bool RebootSystem() override;
    bool ShutdowsSystem() override;
    void AutoRunEnable(const bool isenable) override;
    bool StartRepair(const int32_t params) override;
    int32_t GetApplicationWorkDays() override;
    void ExecuteDelayed(const QarvinAV::RpcString& cmdline, const int32_t period) override;
    // AddVirusStat, GetUpdaterHistoryEntry and GetUpdaterHistorySize are never sent: the null answers hold.
    void DestroySender(const int32_t sender) override;
    int32_t StartSendingFile(const QarvinAV::RpcString& file) override;
    int32_t StartSendingFalse(const QarvinAV::RpcString& file,
                              const QarvinAV::RpcString& threatName) override;
    void StopSending(const int32_t sender) override;
    void GetSenderInfo(QarvinAV::SenderInfo& _return, const int32_t sender) override;
    bool SendCustomerInfo(const QarvinAV::CustomerSupportInfo& info) override;
    bool SendCommStats(const QarvinAV::CommStatEvent event) override;
    int32_t CheckInternetConnection() override;
    void GetNextBanner() override;
    int64_t GetLastUpdateTime() override;
    void ReplyBanner(const QarvinAV::RpcString& packageId, const QarvinAV::RpcString& fileId,
                     const bool dontShow, const bool wasClicked, const int32_t showPeriod) override;
    void DownloadFile(const QarvinAV::RpcString& url, const QarvinAV::RpcString& path) override;
    int32_t GetDownloadedSize() override;
    int32_t GetPCID() override;

protected:
    // Registers the callback pipe; a refusal lets the new client go without a signal.
    void OnConnected() override;

private:
    void ThrowWhenDisconnected() const;
};
