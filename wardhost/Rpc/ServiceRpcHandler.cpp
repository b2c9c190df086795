/*
 * Answers the core service's requests for one connection by passing them to the shared kernel.
 * Nearly every method runs its work inside RpcFrame::Call, which logs it and turns any failure
 * into OperationFailed. Inside that frame the usual order is the caller's rights, then the size
 * limits, then the kernel, so a refused request changes nothing. Task calls look their task up
 * through FindTask, while the Create methods pass the kernel a callback that picks the factory
 * method. A few calls are accepted without effect and give fixed answers.
 */
#include "wardhost/Rpc/ServiceRpcHandler.h"

#include <string>
#include <utility>

#include "wardhost/Rpc/RpcFrame.h"
#include "store/CollectionIds.h"
#include "wardhost/kernel/Kernel.h"

using RpcFrame::Finish;
using RpcFrame::NoArguments;

namespace {

// The proxy password never reaches the log, in any form or length.
void WriteOptionValue(QCL::Log::CLine& line, QarvinAV::OptionID id, const std::wstring& value) {
    // Both SetOption and ValidateOption log through here; a new call that logs an option value
    // must do so too.
    if (id == QarvinAV::OptionProxyPassword)
        line << "********";
    else
        line << value;
}

}  // namespace

// The caller's rights are taken from the transport here, once, and decide every later check on
// this connection.
CServiceRpcHandler::CServiceRpcHandler(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                                       std::shared_ptr<CKernel> kernel)
    : m_kernel(std::move(kernel)), m_caller(transport) {
    QCL_LOG_DEBUG(RpcFrame::Logger(), "CServiceRpcHandler created");
}

CServiceRpcHandler::~CServiceRpcHandler() {
    QCL_LOG_DEBUG(RpcFrame::Logger(), "CServiceRpcHandler destroyed");
}

namespace {

// What one call may ask for: a request beyond it is refused before any work, so that a peer cannot
// make the service build a task or a list of any size it likes.
constexpr size_t kMaxPathsPerCall = 4096;
constexpr size_t kMaxPathLength = 32767;  // the longest path Windows knows

// The length is counted in wchar_t units. A path of exactly 32767 passes; one of 32768 throws code
// 1.
void CheckPath(const std::wstring& path) {
    if (path.size() > kMaxPathLength)
        ThrowOperationFailed(1, "Path too long");
}

// The count is tested before any path is looked at, so an oversized list costs no walk. 4096 paths
// pass and 4097 do not, an empty list passes, and a single overlong path refuses the whole
// request.
void CheckPaths(const std::vector<std::wstring>& paths) {
    if (paths.size() > kMaxPathsPerCall)
        ThrowOperationFailed(1, "Too many paths");
    for (const std::wstring& path : paths)
        CheckPath(path);
}

}  // namespace

// Never returns null, so callers use the result at once. The shared pointer keeps the wrapper
// alive for the length of the call, even if the kernel lets go of the task meanwhile.
std::shared_ptr<CTaskWrapper> CServiceRpcHandler::FindTask(int64_t task) {
    std::shared_ptr<CTaskWrapper> wrapper = m_kernel->GetTask(task);
    if (!wrapper)
        ThrowOperationFailed(2, "Task not found");
    return wrapper;
}

// Options and information.

void CServiceRpcHandler::QueryInformation(std::wstring& _return, const QarvinAV::InformationID id) {
    RpcFrame::Call(
        "QueryInformation", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "id=" << static_cast<int32_t>(id); },
        [&] {
            switch (id) {
                case QarvinAV::InfoEngine: {
                    // Held in a local pointer so the engine stays alive while its value is read.
                    // Without an engine the answer is an empty string, not a failure.
                    std::shared_ptr<AvCore::CAvCore> core = m_kernel->GetCore();
                    _return = core ? std::to_wstring(core->GetInfoValue()) : std::wstring();
                    break;
                }
                case QarvinAV::InfoProductVersion:
                    _return = m_kernel->GetProductVersion();
                    break;
                case QarvinAV::InfoBasesVersion:
                    _return = m_kernel->GetBasesVersion();
                    break;
                // An id with no case here is answered with an empty string, so a client asking for
                // something unknown gets no exception.
                default:
                    _return.clear();
                    break;
            }
        });
}

void CServiceRpcHandler::SetOption(const QarvinAV::OptionID id, const std::wstring& value) {
    RpcFrame::Call(
        "SetOption", Finish::Plain,
        [&](QCL::Log::CLine& args) {
            // The STARTED line is written before the rights check, so a refused attempt is logged
            // with its id and value too, the password masked.
            args << "id=" << static_cast<int32_t>(id) << " value=";
            WriteOptionValue(args, id, value);
        },
        [&] {
            m_caller.RequireAdministrator("SetOption", "changes the protection settings");
            m_kernel->SetOption(id, value);
        });
}

void CServiceRpcHandler::GetOption(std::wstring& _return, const QarvinAV::OptionID id) {
    RpcFrame::Call(
        "GetOption", Finish::Plain, [&](QCL::Log::CLine& args) { args << "id=" << static_cast<int32_t>(id); },
        [&] {
            // The proxy's password only goes to those who may change it; others are told nothing.
            if (id == QarvinAV::OptionProxyPassword && !m_caller.MayAdminister()) {
                _return.clear();
                return;
            }
            _return = m_kernel->GetOption(id);
        });
}

bool CServiceRpcHandler::ValidateOption(const QarvinAV::OptionID id, const std::wstring& value) {
    // The body yields an int so that the frame logs a number; the comparison behind the call turns
    // it back into the bool the interface wants.
    return RpcFrame::Call(
               "ValidateOption", Finish::Result,
               [&](QCL::Log::CLine& args) {
                   args << "id=" << static_cast<int32_t>(id) << " value='";
                   WriteOptionValue(args, id, value);
                   args << "'";
               },
               // Logged as 1 or 0.
               [&] { return m_kernel->ValidateOption(id, value) ? 1 : 0; }) != 0;
}

void CServiceRpcHandler::ResetOption(const QarvinAV::OptionID id) {
    RpcFrame::Call(
        "ResetOption", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "id=" << static_cast<int32_t>(id); },
        [&] {
            // Going back to the default changes a setting just as SetOption does, so it needs the
            // same rights.
            m_caller.RequireAdministrator("ResetOption", "changes the protection settings");
            m_kernel->ResetOption(id);
        });
}

// Tasks.

void CServiceRpcHandler::StartTask(const int64_t task) {
    // For an unknown id FindTask throws code 2 and Start is never reached; the other calls that
    // take a task id work the same way.
    RpcFrame::Call(
        "StartTask", Finish::Plain, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { FindTask(task)->Start(); });
}

void CServiceRpcHandler::StopTask(const int64_t task) {
    RpcFrame::Call(
        "StopTask", Finish::Plain, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { FindTask(task)->Stop(); });
}

void CServiceRpcHandler::PauseTask(const int64_t task) {
    RpcFrame::Call(
        "PauseTask", Finish::Plain, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { FindTask(task)->Pause(); });
}

void CServiceRpcHandler::ResumeTask(const int64_t task) {
    RpcFrame::Call(
        "ResumeTask", Finish::Plain, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { FindTask(task)->Resume(); });
}

void CServiceRpcHandler::GetTaskInfo(QarvinAV::TaskInfo& _return, const int64_t task) {
    RpcFrame::Call(
        "GetTaskInfo", Finish::Plain, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { FindTask(task)->GetInfo(_return); });
}

void CServiceRpcHandler::GetRunningTasks(std::vector<int64_t>& _return) {
    // The tasks whose state is running or paused, in ascending id order.
    RpcFrame::Call("GetRunningTasks", Finish::Plain, NoArguments,
                   [&] { m_kernel->GetRunningTasks(_return); });
}

int64_t CServiceRpcHandler::GetTaskThreatsCount(const int64_t task) {
    // The cast makes the body's type the interface's 64-bit one, and the frame logs and returns
    // exactly that type.
    return RpcFrame::Call(
        "GetTaskThreatsCount", Finish::Result, [&](QCL::Log::CLine& args) { args << "task=" << task; },
        [&] { return static_cast<int64_t>(FindTask(task)->GetThreatsCount()); });
}

// Task creation: none of these starts the task.

int64_t CServiceRpcHandler::CreateQuickScanner() {
    return RpcFrame::Call("CreateQuickScanner", Finish::Result, NoArguments, [&] {
        // ScanReader ties the scan to the caller's own user, group and group list, so it reads
        // nothing the caller could not. For an administrator it is empty and the scan is not
        // limited.
        return m_kernel->CreateTask(
            [&](CTaskFactory& factory) { return factory.CreateQuickScanner(0, m_caller.ScanReader()); });
    });
}

int64_t CServiceRpcHandler::CreateFullScanner() {
    return RpcFrame::Call("CreateFullScanner", Finish::Result, NoArguments, [&] {
        // A full scan runs on the merged bases, not on those a deferred start left unmerged.
        m_kernel->StartMerge();
        return m_kernel->CreateTask(
            [&](CTaskFactory& factory) { return factory.CreateFullScanner(0, m_caller.ScanReader()); });
    });
}

int64_t CServiceRpcHandler::CreateCustomScanner(const std::vector<std::wstring>& pathList) {
    return RpcFrame::Call("CreateCustomScanner", Finish::Result, NoArguments, [&] {
        // Checked before the kernel is asked for a task, so a list that is too long or holds an
        // overlong path creates nothing.
        CheckPaths(pathList);
        return m_kernel->CreateTask([&](CTaskFactory& factory) {
            return factory.CreateComplexTask(pathList, 0, m_caller.ScanReader());
        });
    });
}

int64_t CServiceRpcHandler::CreateActionPerformer(const std::map<int64_t, QarvinAV::Action>& targets,
                                                  const int64_t parentTask) {
    return RpcFrame::Call(
        "CreateActionPerformer", Finish::Result,
        [&](QCL::Log::CLine& args) {
            args << "targets.size()=" << targets.size() << " parentTask=" << parentTask;
        },
        [&] {
            // An unknown parent task gives no wrapper, which the task manager answers with -1.
            return m_kernel->CreateTask([&](CTaskFactory& factory) {
                // The parent id has two uses: the id of the active threats collection picks the
                // action task for those, and any other value is taken as the id of a task.
                return parentTask == CollectionIds::ActiveThreats
                           ? factory.CreateActiveThreatsActionTask(targets, 0)
                           : factory.CreateActionTask(parentTask, targets, 0);
            });
        });
}

int64_t CServiceRpcHandler::CreateQuarantinePerformer(const std::map<int64_t, QarvinAV::Action>& targets) {
    return RpcFrame::Call(
        "CreateQuarantinePerformer", Finish::Result,
        [&](QCL::Log::CLine& args) { args << "targets.size()=" << targets.size(); },
        [&] {
            // A restore puts a detected threat back on the machine's disk.
            for (const auto& target : targets)
                if (target.second == QarvinAV::ActionRestore)
                    m_caller.RequireAdministrator("CreateQuarantinePerformer",
                                                  "restores a quarantined threat");
            return m_kernel->CreateTask(
                [&](CTaskFactory& factory) { return factory.CreateQuarantineTask(targets, 0); });
        });
}

// Collections.

void CServiceRpcHandler::GetCollectionDelta(QarvinAV::CollectionDelta& _return, const int64_t collectionId,
                                            const int64_t snapshotId) {
    RpcFrame::Call(
        "GetCollectionDelta", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "id=" << collectionId << " snapshot=" << snapshotId; },
        [&] {
            // The kernel reports an unknown collection by returning false; without this check the
            // client would take an unfilled delta for one without changes.
            if (!m_kernel->GetCollectionDelta(_return, collectionId, snapshotId))
                ThrowOperationFailed(2, "Unknown collection id");
        });
}

void CServiceRpcHandler::GetQuarantineEntry(QarvinAV::QuarantineEntry& _return, const int64_t id) {
    RpcFrame::Call(
        "GetQuarantineEntry", Finish::Plain, [&](QCL::Log::CLine& args) { args << "id=" << id; },
        [&] {
            // A false return must not pass silently, or the client would show an entry with
            // default fields as if it were real.
            if (!m_kernel->GetQuarantineEntry(_return, id))
                ThrowOperationFailed(2, "Unknown entry id");
        });
}

void CServiceRpcHandler::GetThreatEntry(QarvinAV::ThreatEntry& _return, const int64_t collectionId,
                                        const int64_t id) {
    RpcFrame::Call(
        "GetThreatEntry", Finish::Plain, [&](QCL::Log::CLine& args) { args << "id=" << id; },
        [&] {
            // Both ids go into one lookup, so the failure does not tell the client which of them
            // had no match.
            if (!m_kernel->GetThreatEntry(_return, collectionId, id))
                ThrowOperationFailed(2, "Unknown entry id");
        });
}

// Calls the core service accepts without effect.

void CServiceRpcHandler::GetDomainEntry(QarvinAV::DomainEntry& /*_return*/, const int64_t id) {
    // The reply stays as the caller made it, so the client receives an entry with default values
    // and no error.
    RpcFrame::Call(
        "GetDomainEntry", Finish::Plain, [&](QCL::Log::CLine& args) { args << "id=" << id; }, [] {});
}

void CServiceRpcHandler::BlockDomain(const std::wstring& domain, const bool block) {
    // The request leaves a log line and nothing else; no rights are asked for because nothing
    // changes.
    RpcFrame::Call(
        "BlockDomain", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "domain=" << domain << " block=" << (block ? 1 : 0); }, [] {});
}

void CServiceRpcHandler::SetDefaultAction(const int32_t type, const int32_t action) {
    // The values are logged but not kept, so GetDefaultAction answers the same before and after
    // this call.
    RpcFrame::Call(
        "SetDefaultAction", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "type=" << type << " action=" << action; }, [] {});
}

int32_t CServiceRpcHandler::GetDefaultAction(const int32_t type) {
    // The answer is ActionDelete for every type, whatever SetDefaultAction was given.
    return RpcFrame::Call(
        "GetDefaultAction", Finish::Result, [&](QCL::Log::CLine& args) { args << "type=" << type; },
        [] { return static_cast<int32_t>(QarvinAV::ActionDelete); });
}

bool CServiceRpcHandler::UpdateCore(const std::wstring& /*diffPath*/, const std::wstring& /*oldVersion*/,
                                    const std::wstring& /*newVersion*/) {
    // Finish::None drops only the closing line; the STARTED line is still written. The client is
    // told false each time.
    return RpcFrame::Call("UpdateCore", Finish::None, NoArguments, [] { return false; });
}

void CServiceRpcHandler::GetIncompatibleApplications(std::vector<std::wstring>& /*_return*/) {
    // Outside the frame: no lines, no effect, an empty list.
}

// Notifications.

void CServiceRpcHandler::GetThreatNotification(QarvinAV::ThreatNotification& _return) {
    RpcFrame::Call("GetThreatNotification", Finish::Plain, NoArguments, [&] {
        ThreatNotificationItem item;
        // Without an item the default (id 0) says that nothing is waiting.
        if (!m_kernel->GetThreatNotification(item))
            return;
        const std::wstring& path = item.threat.path;
        const bool unc = path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0;
        _return.id = item.id;
        _return.threat.type = QarvinAV::ObjectFile;
        _return.threat.path = path;
        _return.threat.name = item.threat.name;
        // The number is taken over unchecked, so the kernel's status values have to match those of
        // ActionStatus.
        _return.threat.status = static_cast<QarvinAV::ActionStatus>(item.status);
        // A network path offers no action at all (0). Otherwise the mask is 6, and a threat that
        // can be disinfected adds the lowest bit: 6 + 1 = 7.
        _return.threat.actionMask = unc ? 0 : item.threat.canDisinfect ? 7 : 6;
    });
}

void CServiceRpcHandler::ReplyThreatNotification(const int64_t id, const QarvinAV::Action action) {
    // The id is the one GetThreatNotification handed out. The action goes on as a plain number and
    // is not checked here.
    RpcFrame::Call("ReplyThreatNotification", Finish::Plain, NoArguments,
                   [&] { m_kernel->ReplyThreatNotification(id, static_cast<int32_t>(action)); });
}

void CServiceRpcHandler::GetMailNotification(QarvinAV::MailNotification& _return) {
    RpcFrame::Call("GetMailNotification", Finish::Plain, NoArguments, [&] {
        // Here isValid says that nothing is waiting, where the threat notification uses id 0. It
        // is set explicitly, so the answer does not depend on the field's default.
        if (!m_kernel->GetMailNotification(_return))
            _return.isValid = false;
    });
}

// Features.

void CServiceRpcHandler::EnableFeature(const QarvinAV::FeatureID id, const bool enable) {
    RpcFrame::Call(
        "EnableFeature", Finish::Plain,
        [&](QCL::Log::CLine& args) {
            args << "id=" << static_cast<int32_t>(id) << " enable=" << (enable ? 1 : 0);
        },
        [&] {
            // Tested ahead of the rights, so an unknown id ends quietly for every caller, even
            // when it asks to switch something off.
            if (!CKernel::IsFeature(id))
                return;  // no such feature: nothing changes
            // Switching a feature on only tightens protection; anyone who may use the pipe may do it.
            if (!enable)
                m_caller.RequireAdministrator("EnableFeature", "switches protection off");
            m_kernel->EnableFeature(id, enable);
        });
}

QarvinAV::FeatureStatus CServiceRpcHandler::GetFeatureStatus(const QarvinAV::FeatureID id) {
    // Carried through the frame as a number, which is what the log line shows, and cast to the
    // interface's type only afterwards.
    const int32_t status = RpcFrame::Call(
        "GetFeatureStatus", Finish::Result,
        [&](QCL::Log::CLine& args) { args << "id=" << static_cast<int32_t>(id); },
        [&] { return m_kernel->GetFeatureStatus(id); });
    return static_cast<QarvinAV::FeatureStatus>(status);
}

// History, engine and quarantine.

void CServiceRpcHandler::GetHistoryStatistics(QarvinAV::HistoryStatistics& _return) {
    RpcFrame::Call("GetHistoryStatistics", Finish::Plain, NoArguments, [&] {
        // Start at zero, so the client gets zeros and not leftover memory if the kernel leaves a
        // total unset.
        int quarantined = 0, deleted = 0, disinfected = 0;
        m_kernel->GetHistoryTotals(quarantined, deleted, disinfected);
        _return.totalQuarantined = quarantined;
        _return.totalDeleted = deleted;
        _return.totalDisinfected = disinfected;
    });
}

bool CServiceRpcHandler::ReloadCore() {
    // The call ends without a FINISHED line, so the log does not show the result; a failure is
    // still logged and converted.
    return RpcFrame::Call("ReloadCore", Finish::None, NoArguments, [&] { return m_kernel->ReloadCore(); });
}

int32_t CServiceRpcHandler::GetQuarantineProgress() {
    return RpcFrame::Call("GetQuarantineProgress", Finish::Result, NoArguments,
                          [&] { return m_kernel->GetQuarantineProgress(); });
}

// Skip list.

void CServiceRpcHandler::GetSkipList(std::vector<QarvinAV::SkipItem>& _return) {
    RpcFrame::Call("GetSkipList", Finish::Plain, NoArguments, [&] { m_kernel->GetSkipList(_return); });
}

int64_t CServiceRpcHandler::AddSkipItem(const std::wstring& filename_path, const bool isrecursive,
                                        const bool isfolder) {
    return RpcFrame::Call("AddSkipItem", Finish::Result, NoArguments, [&] {
        // Comes before the length check, so a caller without the rights gets code 0 even with an
        // overlong path.
        m_caller.RequireAdministrator("AddSkipItem", "exempts files from scanning");
        CheckPath(filename_path);
        return m_kernel->AddSkipItem(filename_path, isrecursive, isfolder);
    });
}

void CServiceRpcHandler::RemoveSkipItem(const int64_t id) {
    // Removing an entry brings files back into scanning, so no rights are asked for. The casts
    // keep the low 32 bits of the id: 5 stays 5.
    RpcFrame::Call("RemoveSkipItem", Finish::Plain, NoArguments,
                   [&] { m_kernel->RemoveSkipItem(static_cast<int32_t>(static_cast<uint32_t>(id))); });
}

void CServiceRpcHandler::SetSkipItemsNames(const std::vector<std::wstring>& names) {
    RpcFrame::Call("SetSkipItemsNames", Finish::Plain, NoArguments, [&] {
        m_caller.RequireAdministrator("SetSkipItemsNames", "exempts files from scanning");
        // The whole list is checked before the kernel sees any of it, so one overlong name leaves
        // the skip list as it was.
        CheckPaths(names);
        m_kernel->SetSkipItemsNames(names);
    });
}

// Usage statistics: declared without OperationFailed, so the processor answers a failure with the
// generic application exception.

void CServiceRpcHandler::IncrementStatItem(const QarvinAV::StatItems id) {
    RpcFrame::Call("IncrementStatItem", Finish::Plain, NoArguments,
                   [&] { m_kernel->IncrementStatItem(static_cast<int32_t>(id)); });
}

int32_t CServiceRpcHandler::GetStatValue(const int32_t id) {
    // Takes a plain number where the two calls that write statistics take the enumeration, so any
    // value can arrive here and is passed on as it is.
    return RpcFrame::Call("GetStatValue", Finish::Result, NoArguments,
                          [&] { return m_kernel->GetStatValue(id); });
}

void CServiceRpcHandler::SetStatValue(const QarvinAV::StatItems id, const int32_t value) {
    RpcFrame::Call("SetStatValue", Finish::Plain, NoArguments,
                   [&] { m_kernel->SetStatValue(static_cast<int32_t>(id), value); });
}

// File monitor and devices.

void CServiceRpcHandler::FilemonAddSkipThread(const int32_t threadId) {
    RpcFrame::Call(
        "FilemonAddSkipThread", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Id=" << threadId; },
        [&] {
            // A skipped thread's file access is not scanned, so only an administrator may ask for
            // it; ending the exemption below is open to every caller.
            m_caller.RequireAdministrator("FilemonAddSkipThread", "exempts a thread from real-time scanning");
            // The interface has only signed integers, so a thread id above 2147483647 arrives
            // negative. The cast gives the same bits back as unsigned: -1 becomes 4294967295.
            m_kernel->FilemonAddSkipThread(static_cast<DWORD>(threadId));
        });
}

void CServiceRpcHandler::FilemonRemoveSkipThread(const int32_t threadId) {
    // Uses the same cast as the call that adds a thread, so a negative number finds the id that
    // was registered with it.
    RpcFrame::Call(
        "FilemonRemoveSkipThread", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Id=" << threadId; },
        [&] { m_kernel->FilemonRemoveSkipThread(static_cast<DWORD>(threadId)); });
}

void CServiceRpcHandler::GetDeviceListChanged(QarvinAV::DevChangeInfo& _return) {
    // Its lines carry this spelling, which log readers search for.
    RpcFrame::Call("GetDeviceListChenged", Finish::Plain, NoArguments,
                   [&] { m_kernel->GetDeviceListChanged(_return); });
}

int64_t CServiceRpcHandler::SetAutorunDeviceStatus(const int32_t deviceId,
                                                   const QarvinAV::DevChangeRule devRule) {
    // Neither the device nor the rule appears in the log; the FINISHED line carries only the
    // kernel's result, which also goes to the client unchanged.
    return RpcFrame::Call("SetAutorunDeviceStatus", Finish::Result, NoArguments,
                          [&] { return m_kernel->SetAutorunDeviceStatus(deviceId, devRule); });
}
