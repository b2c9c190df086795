// CServiceRpcHandler: the core service's side of ServiceRpc. One per Core-pipe connection; every
// method is a thin adapter from the call to the one kernel component that owns the data, run inside
// the common frame (RpcFrame.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <thrift/transport/TTransport.h>

#include "ServiceRpc.h"
#include "wardhost/Rpc/RpcCaller.h"

class CKernel;
class CTaskWrapper;

// The signatures have to follow the Thrift-generated interface exactly. Since they are marked
// override, a method changed or dropped in the service definition stops the build here instead of
// leaving a call unserved. By Thrift's convention, strings, structs and containers are filled in
// through the _return reference, while numbers, booleans and enums are returned by value.
class CServiceRpcHandler : virtual public QarvinAV::ServiceRpcIf {
public:
    // Of the transport only its peer is kept: calls that weaken protection are served to administrators.
    CServiceRpcHandler(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                       std::shared_ptr<CKernel> kernel);
    ~CServiceRpcHandler() override;
    // The caller in m_caller belongs to a single connection, so a handler must not be copied to
    // serve another one.
    CServiceRpcHandler(const CServiceRpcHandler&) = delete;
    CServiceRpcHandler& operator=(const CServiceRpcHandler&) = delete;

    // Stock Thrift maps a string to std::string. These signatures take std::wstring, so the
    // generated types and the protocol on both ends have to agree on wide text.
    void QueryInformation(std::wstring& _return, const QarvinAV::InformationID id) override;
    // Thrift reads an enum as a 32-bit integer and casts it, so the id can hold a number that
    // OptionID does not define. The same goes for the other enum parameters below.
    void SetOption(const QarvinAV::OptionID id, const std::wstring& value) override;
    void GetOption(std::wstring& _return, const QarvinAV::OptionID id) override;
    bool ValidateOption(const QarvinAV::OptionID id, const std::wstring& value) override;
    void ResetOption(const QarvinAV::OptionID id) override;
    void StartTask(const int64_t task) override;
    void StopTask(const int64_t task) override;
    void PauseTask(const int64_t task) override;
    void ResumeTask(const int64_t task) override;
    void GetTaskInfo(QarvinAV::TaskInfo& _return, const int64_t task) override;
    void GetRunningTasks(std::vector<int64_t>& _return) override;
    int64_t GetTaskThreatsCount(const int64_t task) override;
    int64_t CreateQuickScanner() override;
    int64_t CreateFullScanner() override;
    int64_t CreateCustomScanner(const std::vector<std::wstring>& pathList) override;
    // Only the low 32 bits of a key name the item, so 5 and 0x100000005 are two map entries for
    // one item. The parent's threats are looked up by CreateActionTask, which returns an empty
    // wrapper when the parent does not exist; test for that before using the result.
    int64_t CreateActionPerformer(const std::map<int64_t, QarvinAV::Action>& targets,
                                  const int64_t parentTask) override;
    // Takes no parent because CreateQuarantineTask ties its task to the quarantine collection
    // itself.
    int64_t CreateQuarantinePerformer(const std::map<int64_t, QarvinAV::Action>& targets) override;
    void GetCollectionDelta(QarvinAV::CollectionDelta& _return, const int64_t collectionId,
                            const int64_t snapshotId) override;
    void GetQuarantineEntry(QarvinAV::QuarantineEntry& _return, const int64_t id) override;
    void GetDomainEntry(QarvinAV::DomainEntry& _return, const int64_t id) override;
    void GetThreatEntry(QarvinAV::ThreatEntry& _return, const int64_t collectionId,
                        const int64_t id) override;
    void BlockDomain(const std::wstring& domain, const bool block) override;
    // Both values are plain integers here, unlike the Action enum of CreateActionPerformer, so the
    // compiler does not catch swapped arguments.
    void SetDefaultAction(const int32_t type, const int32_t action) override;
    int32_t GetDefaultAction(const int32_t type) override;
    void GetThreatNotification(QarvinAV::ThreatNotification& _return) override;
    void ReplyThreatNotification(const int64_t id, const QarvinAV::Action action) override;
    void GetMailNotification(QarvinAV::MailNotification& _return) override;
    void GetIncompatibleApplications(std::vector<std::wstring>& _return) override;
    void EnableFeature(const QarvinAV::FeatureID id, const bool enable) override;
    QarvinAV::FeatureStatus GetFeatureStatus(const QarvinAV::FeatureID id) override;
    void GetHistoryStatistics(QarvinAV::HistoryStatistics& _return) override;
    bool UpdateCore(const std::wstring& diffPath, const std::wstring& oldVersion,
                    const std::wstring& newVersion) override;
    bool ReloadCore() override;
    int32_t GetQuarantineProgress() override;
    void GetSkipList(std::vector<QarvinAV::SkipItem>& _return) override;
    int64_t AddSkipItem(const std::wstring& filename_path, const bool isrecursive,
                        const bool isfolder) override;
    void RemoveSkipItem(const int64_t id) override;
    void SetSkipItemsNames(const std::vector<std::wstring>& names) override;
    void IncrementStatItem(const QarvinAV::StatItems id) override;
    // Takes a plain number where IncrementStatItem and SetStatValue take StatItems, so a caller
    // that holds the enum has to convert it.
    int32_t GetStatValue(const int32_t id) override;
    void SetStatValue(const QarvinAV::StatItems id, const int32_t value) override;
    // A thread is named by its number alone, and Windows may give that number to a new thread once
    // the old one has ended. Hence the matching remove call below.
    void FilemonAddSkipThread(const int32_t threadId) override;
    void FilemonRemoveSkipThread(const int32_t threadId) override;
    void GetDeviceListChanged(QarvinAV::DevChangeInfo& _return) override;
    int64_t SetAutorunDeviceStatus(const int32_t deviceId, const QarvinAV::DevChangeRule devRule) override;

private:
    // The task's wrapper, held for the rest of the call; code 2 "Task not found" when there is none.
    std::shared_ptr<CTaskWrapper> FindTask(int64_t task);

    // Shared ownership keeps the kernel alive for as long as a connection's handler exists.
    std::shared_ptr<CKernel> m_kernel;
    CRpcCaller m_caller;
};
