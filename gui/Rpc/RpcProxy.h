// The user interface's one way to the core service: every ServiceRpc call it makes, each with a fixed
// default for when the service is not connected or refuses. Callers never see a transport failure or
// OperationFailed; calls without a result of their own answer whether the service took them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ServiceRpc.h"
#include "rpc/RPCConnection.h"

class CRpcProxy : public AutoRPCConnection<QarvinAV::ServiceRpcClient> {
public:
    CRpcProxy();

    // Outputs are written only when the service answered; otherwise they keep what the caller passed.
    bool QueryInformation(std::string& out, QarvinAV::InformationID id);
    bool SetOption(QarvinAV::OptionID id, const std::string& value);
    bool GetOption(std::string& out, QarvinAV::OptionID id);
    bool ValidateOption(QarvinAV::OptionID id, const std::string& value);
    bool ResetOption(QarvinAV::OptionID id);
    bool StartTask(int64_t task);
    bool StopTask(int64_t task);
    bool PauseTask(int64_t task);
    bool ResumeTask(int64_t task);
    bool GetTaskInfo(QarvinAV::TaskInfo& out, int64_t task);
    bool GetRunningTasks(std::vector<int64_t>& out);
    int64_t GetTaskThreatsCount(int64_t task);
    int64_t CreateQuickScanner();
    int64_t CreateFullScanner();
    int64_t CreateCustomScanner(const std::vector<std::string>& paths);
    int64_t CreateActionPerformer(const std::map<int64_t, QarvinAV::Action>& targets, int64_t parentTask);
    int64_t CreateQuarantinePerformer(const std::map<int64_t, QarvinAV::Action>& targets);
    bool GetCollectionDelta(QarvinAV::CollectionDelta& out, int64_t collectionId, int64_t snapshot);
    bool GetQuarantineEntry(QarvinAV::QuarantineEntry& out, int64_t id);
    bool GetThreatEntry(QarvinAV::ThreatEntry& out, int64_t collectionId, int64_t id);
    bool GetThreatNotification(QarvinAV::ThreatNotification& out);
    bool ReplyThreatNotification(int64_t id, QarvinAV::Action action);
    bool GetMailNotification(QarvinAV::MailNotification& out);
    bool EnableFeature(QarvinAV::FeatureID id, bool enable);
    int32_t GetFeatureStatus(QarvinAV::FeatureID id);
    bool GetHistoryStatistics(QarvinAV::HistoryStatistics& out);
    int32_t GetQuarantineProgress();
    bool GetSkipList(std::vector<QarvinAV::SkipItem>& out);
    int64_t AddSkipItem(const std::string& path, bool recursive, bool folder);
    bool RemoveSkipItem(int64_t id);
    bool IncrementStatItem(QarvinAV::StatItems id);
    bool SetStatValue(QarvinAV::StatItems id, int32_t value);
    bool GetDeviceListChanged(QarvinAV::DevChangeInfo& out);
    int64_t SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule);

private:
    // A call without a result: true once the service answered.
    template <class F>
    bool Answered(F&& call) {
        return InvokeOn(
            [&](QarvinAV::ServiceRpcClient& client) {
                call(client);
                return true;
            },
            false);
    }
    // A call with an output: read into a fresh object, handed over only when the answer is complete.
    template <class Out, class F>
    bool Fetch(Out& out, F&& call) {
        return Answered([&](QarvinAV::ServiceRpcClient& client) {
            Out got = out;  // fields the answer leaves out keep the caller's values
            call(client, got);
            out = std::move(got);
        });
    }
};
