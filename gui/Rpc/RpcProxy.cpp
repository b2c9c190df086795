/*
 * Forwards the interface's calls to the core service over one connection. Three forms cover the
 * methods: Fetch fills an output and returns a bool, Answered wraps calls whose lambda gives
 * nothing back and also returns a bool, and InvokeOn returns the service's value or the fallback
 * written beside it. The fallbacks differ between methods, so a caller has to know the one for the
 * method it uses. Failures show up only in these return values, and an output is worth reading
 * only after true.
 */
#include "gui/Rpc/RpcProxy.h"

#include "rpc/PipeNames.h"

using QarvinAV::ServiceRpcClient;

// Only the pipe and the prefix for error messages are chosen here; connecting is left to the base
// class.
CRpcProxy::CRpcProxy() : AutoRPCConnection(QarvinAV::CorePipeName, "CRpcProxy failed: ") {}

bool CRpcProxy::QueryInformation(std::string& out, QarvinAV::InformationID id) {
    return Fetch(out, [&](ServiceRpcClient& c, std::string& got) { c.QueryInformation(got, id); });
}

// The lambda passes no result on, so the bool does not carry a verdict of the service on the
// value. ValidateOption is the call that asks for one.
bool CRpcProxy::SetOption(QarvinAV::OptionID id, const std::string& value) {
    return Answered([&](ServiceRpcClient& c) { c.SetOption(id, value); });
}

bool CRpcProxy::GetOption(std::string& out, QarvinAV::OptionID id) {
    return Fetch(out, [&](ServiceRpcClient& c, std::string& got) { c.GetOption(got, id); });
}

// false means either that the service rejected the value or that no answer came, so it does not
// prove the value wrong.
bool CRpcProxy::ValidateOption(QarvinAV::OptionID id, const std::string& value) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.ValidateOption(id, value); }, false);
}

bool CRpcProxy::ResetOption(QarvinAV::OptionID id) {
    return Answered([&](ServiceRpcClient& c) { c.ResetOption(id); });
}

// Task ids from the Create calls can be the fallback -1, which callers should rule out before
// passing one here.
bool CRpcProxy::StartTask(int64_t task) {
    return Answered([&](ServiceRpcClient& c) { c.StartTask(task); });
}

bool CRpcProxy::StopTask(int64_t task) {
    return Answered([&](ServiceRpcClient& c) { c.StopTask(task); });
}

bool CRpcProxy::PauseTask(int64_t task) {
    return Answered([&](ServiceRpcClient& c) { c.PauseTask(task); });
}

bool CRpcProxy::ResumeTask(int64_t task) {
    return Answered([&](ServiceRpcClient& c) { c.ResumeTask(task); });
}

// The output comes first in the generated client call as well, so the argument order matches this
// method's own.
bool CRpcProxy::GetTaskInfo(QarvinAV::TaskInfo& out, int64_t task) {
    return Fetch(out, [&](ServiceRpcClient& c, QarvinAV::TaskInfo& got) { c.GetTaskInfo(got, task); });
}

bool CRpcProxy::GetRunningTasks(std::vector<int64_t>& out) {
    return Fetch(out, [&](ServiceRpcClient& c, std::vector<int64_t>& got) { c.GetRunningTasks(got); });
}

// 0 can mean no threats or no answer. Where the difference matters, a call that returns a bool,
// such as GetTaskInfo, shows whether the service is answering.
int64_t CRpcProxy::GetTaskThreatsCount(int64_t task) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.GetTaskThreatsCount(task); }, int64_t(0));
}

// The fallback -1 marks a scanner that was not created; the other Create calls use the same value.
int64_t CRpcProxy::CreateQuickScanner() {
    return InvokeOn([&](ServiceRpcClient& c) { return c.CreateQuickScanner(); }, int64_t(-1));
}

int64_t CRpcProxy::CreateFullScanner() {
    return InvokeOn([&](ServiceRpcClient& c) { return c.CreateFullScanner(); }, int64_t(-1));
}

int64_t CRpcProxy::CreateCustomScanner(const std::vector<std::string>& paths) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.CreateCustomScanner(paths); }, int64_t(-1));
}

// targets maps an int64_t id to the action for it, and parentTask is sent along.
// CreateQuarantinePerformer takes the same kind of map without a parent task.
int64_t CRpcProxy::CreateActionPerformer(const std::map<int64_t, QarvinAV::Action>& targets,
                                         int64_t parentTask) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.CreateActionPerformer(targets, parentTask); },
                    int64_t(-1));
}

int64_t CRpcProxy::CreateQuarantinePerformer(const std::map<int64_t, QarvinAV::Action>& targets) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.CreateQuarantinePerformer(targets); }, int64_t(-1));
}

bool CRpcProxy::GetCollectionDelta(QarvinAV::CollectionDelta& out, int64_t collectionId, int64_t snapshot) {
    return Fetch(out, [&](ServiceRpcClient& c, QarvinAV::CollectionDelta& got) {
        c.GetCollectionDelta(got, collectionId, snapshot);
    });
}

bool CRpcProxy::GetQuarantineEntry(QarvinAV::QuarantineEntry& out, int64_t id) {
    return Fetch(out,
                 [&](ServiceRpcClient& c, QarvinAV::QuarantineEntry& got) { c.GetQuarantineEntry(got, id); });
}

// Needs the collection id together with the entry's id, whereas GetQuarantineEntry needs just the
// one id.
bool CRpcProxy::GetThreatEntry(QarvinAV::ThreatEntry& out, int64_t collectionId, int64_t id) {
    return Fetch(out, [&](ServiceRpcClient& c, QarvinAV::ThreatEntry& got) {
        c.GetThreatEntry(got, collectionId, id);
    });
}

bool CRpcProxy::GetThreatNotification(QarvinAV::ThreatNotification& out) {
    return Fetch(
        out, [&](ServiceRpcClient& c, QarvinAV::ThreatNotification& got) { c.GetThreatNotification(got); });
}

// The answer is matched by id alone, so the caller has to keep the id that belongs to the
// notification it is answering.
bool CRpcProxy::ReplyThreatNotification(int64_t id, QarvinAV::Action action) {
    return Answered([&](ServiceRpcClient& c) { c.ReplyThreatNotification(id, action); });
}

bool CRpcProxy::GetMailNotification(QarvinAV::MailNotification& out) {
    return Fetch(out,
                 [&](ServiceRpcClient& c, QarvinAV::MailNotification& got) { c.GetMailNotification(got); });
}

bool CRpcProxy::EnableFeature(QarvinAV::FeatureID id, bool enable) {
    return Answered([&](ServiceRpcClient& c) { c.EnableFeature(id, enable); });
}

// The status is cast so that the lambda returns the same type as the int32_t fallback. Callers get
// a bare number, and 0 is also what they see without an answer.
int32_t CRpcProxy::GetFeatureStatus(QarvinAV::FeatureID id) {
    return InvokeOn([&](ServiceRpcClient& c) { return static_cast<int32_t>(c.GetFeatureStatus(id)); },
                    int32_t(0));
}

bool CRpcProxy::GetHistoryStatistics(QarvinAV::HistoryStatistics& out) {
    return Fetch(out,
                 [&](ServiceRpcClient& c, QarvinAV::HistoryStatistics& got) { c.GetHistoryStatistics(got); });
}

// The fallback is -1 and not 0, which keeps a missing answer apart from a progress of 0.
int32_t CRpcProxy::GetQuarantineProgress() {
    return InvokeOn([&](ServiceRpcClient& c) { return c.GetQuarantineProgress(); }, int32_t(-1));
}

bool CRpcProxy::GetSkipList(std::vector<QarvinAV::SkipItem>& out) {
    return Fetch(out, [&](ServiceRpcClient& c, std::vector<QarvinAV::SkipItem>& got) { c.GetSkipList(got); });
}

// The fallback here is 0, not the -1 of the Create calls, so a test for a negative id would miss a
// failed add.
int64_t CRpcProxy::AddSkipItem(const std::string& path, bool recursive, bool folder) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.AddSkipItem(path, recursive, folder); }, int64_t(0));
}

bool CRpcProxy::RemoveSkipItem(int64_t id) {
    return Answered([&](ServiceRpcClient& c) { c.RemoveSkipItem(id); });
}

bool CRpcProxy::IncrementStatItem(QarvinAV::StatItems id) {
    return Answered([&](ServiceRpcClient& c) { c.IncrementStatItem(id); });
}

// Sends an absolute value, whereas IncrementStatItem sends only the item and leaves the counting
// to the service.
bool CRpcProxy::SetStatValue(QarvinAV::StatItems id, int32_t value) {
    return Answered([&](ServiceRpcClient& c) { c.SetStatValue(id, value); });
}

bool CRpcProxy::GetDeviceListChanged(QarvinAV::DevChangeInfo& out) {
    return Fetch(out,
                 [&](ServiceRpcClient& c, QarvinAV::DevChangeInfo& got) { c.GetDeviceListChanged(got); });
}

// Falls back to 0 like AddSkipItem, so a check for -1 does not detect a missing answer.
int64_t CRpcProxy::SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule) {
    return InvokeOn([&](ServiceRpcClient& c) { return c.SetAutorunDeviceStatus(deviceId, rule); },
                    int64_t(0));
}
