/*
 * Turns the task manager's signals into lines of the task report. The constructor connects one
 * slot per event, and each slot formats its line through WriteLine, which skips the work when INFO
 * is off. Slots run on the thread that raises the signal, so lines of several tasks may be built
 * at the same time; each call uses a stream of its own and no lock is needed. Since the slots
 * capture this, the tasks have to be stopped before the logger goes.
 */
#include "wardhost/tasks/TaskLogger.h"

#include <sstream>

#include "qcl/Log.h"
#include "wardhost/tasks/TaskManager.h"

namespace {

// Parent ids that stand for a collection instead of a task; OnTaskAdded compares against them.
const int64_t kActiveThreatsParent = 0x4000000000000001LL;
const int64_t kQuarantineParent = 0x4000000000000002LL;

log4cplus::Logger Report() {
    return QCL::Log::Get("taskReport");
}

// The line is built only when the report takes INFO lines.
template <class Build>
void WriteLine(Build&& build) {
    // The check comes before the stream is created, so a disabled report costs no formatting or
    // lookup of names.
    log4cplus::Logger logger = Report();
    if (!logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL))
        return;
    std::wostringstream line;
    build(line);
    QCL_LOG_INFO(logger, line.str());
}

const wchar_t* Flag(bool value) {
    return value ? L"1" : L"0";
}

}  // namespace

// Takes a plain integer so that a value outside the enumeration can be passed too and falls to the
// default.
std::wstring TaskResultText(int32_t result) {
    switch (result) {
        case QarvinAV::TaskResultFinished:
            return L"Finished";
        case QarvinAV::TaskResultAborted:
            return L"Aborted";
        case QarvinAV::TaskResultFailed:
            return L"Failed";
        default:
            return L"Unknown";
    }
}

std::wstring ActionStatusText(int32_t status) {
    switch (status) {
        case QarvinAV::StatusNoAction:
            return L"No action";
        case QarvinAV::StatusIgnored:
            return L"Ignored";
        case QarvinAV::StatusDisinfected:
            return L"Disinfected";
        case QarvinAV::StatusDisinfectFailed:
            return L"Disinfect failed";
        case QarvinAV::StatusDeleted:
            return L"Deleted";
        case QarvinAV::StatusDeleteFailed:
            return L"Delete failed";
        case QarvinAV::StatusQuarantined:
            return L"Quarantined";
        case QarvinAV::StatusQuarantineFailed:
            return L"Quarantine failed";
        case QarvinAV::StatusRestored:
            return L"Restored";
        case QarvinAV::StatusRestoreFailed:
            return L"Restore failed";
        case QarvinAV::StatusHidden:
            return L"Hidden";
        default:
            return L"Unknown";
    }
}

// Covers the three scans only. Action tasks have no text here, since OnTaskAdded names them by
// their parent.
std::wstring TaskTypeText(int32_t type) {
    switch (type) {
        case QarvinAV::TaskTypeQuickScan:
            return L"Quick scan";
        case QarvinAV::TaskTypeFullScan:
            return L"Full scan";
        case QarvinAV::TaskTypeCustomScan:
            return L"Custom scan";
        default:
            return L"Unknown";
    }
}

// The manager must not be null: it is dereferenced at once. The scoped connections tie each slot
// to the life of this object.
CTaskLogger::CTaskLogger(std::shared_ptr<CTaskManager> taskManager) : m_taskManager(std::move(taskManager)) {
    CTaskManager& manager = *m_taskManager;
    m_connections.emplace_back(manager.TaskAdded.connect([this](int64_t id) { OnTaskAdded(id); }));
    m_connections.emplace_back(manager.TaskStarted.connect([this](int64_t id) { OnTaskStarted(id); }));
    m_connections.emplace_back(
        manager.TaskFinished.connect([this](int64_t id, QarvinAV::TaskResult r) { OnTaskFinished(id, r); }));
    m_connections.emplace_back(manager.ThreatFound.connect(
        [this](int64_t id, const AvCore::Threat& threat) { OnThreatFound(id, threat); }));
    m_connections.emplace_back(manager.ActionPerformed.connect(
        [this](int64_t id, const AvCore::Threat& threat, QarvinAV::ActionStatus status) {
            OnActionPerformed(id, threat, status);
        }));
}

CTaskLogger::~CTaskLogger() {
    // Disconnects while the manager is still held. A disconnect does not wait for a slot that is
    // already running on a task's thread, which is why the manager's StopAll has to come first.
    m_connections.clear();
    m_taskManager.reset();
}

void CTaskLogger::OnTaskAdded(int64_t id) {
    // The manager raises its signals without holding its mutex, so this lookup cannot deadlock.
    // The wrapper may be gone from the map by now, and then nothing is written.
    std::shared_ptr<CTaskWrapper> wrapper = m_taskManager->GetTask(id);
    if (!wrapper)
        return;
    const int64_t parent = wrapper->GetParentId();
    std::wstring kind;
    // The collection ids are nonzero too, so they must be tested before the general case, or both
    // would be reported as "Actions". Parent 7 gives "Actions"; parent 0 with the full scan type
    // gives "Full scan".
    if (parent == kActiveThreatsParent)
        kind = L"Active threats";
    else if (parent == kQuarantineParent)
        kind = L"Quarantine";
    else if (parent != 0)
        kind = L"Actions";
    else
        kind = TaskTypeText(wrapper->GetTaskType());
    WriteLine([&](std::wostringstream& line) { line << L"[ID: " << id << L"] Task added. Type: " << kind; });
}

void CTaskLogger::OnTaskStarted(int64_t id) {
    WriteLine([&](std::wostringstream& line) { line << L"[ID: " << id << L"] Task started"; });
}

void CTaskLogger::OnTaskFinished(int64_t id, QarvinAV::TaskResult result) {
    // The same line serves every ending: a scan that ran to its end reads "Task stopped. Reason:
    // Finished".
    WriteLine([&](std::wostringstream& line) {
        line << L"[ID: " << id << L"] Task stopped. Reason: " << TaskResultText(result);
    });
}

void CTaskLogger::OnThreatFound(int64_t id, const AvCore::Threat& threat) {
    // A suspected file that is no container and cannot be disinfected ends in "Container: 0
    // Suspected: 1 CanDisinfect: 0".
    WriteLine([&](std::wostringstream& line) {
        line << L"[ID: " << id << L"] Threat found. Path: '" << threat.path << L"' " << L"Name: '"
             << threat.name << L"' " << L"Container: " << Flag(threat.isContainer) << L" " << L"Suspected: "
             << Flag(threat.isSuspected) << L" " << L"CanDisinfect: " << Flag(threat.canDisinfect);
    });
}

void CTaskLogger::OnActionPerformed(int64_t id, const AvCore::Threat& threat, QarvinAV::ActionStatus status) {
    WriteLine([&](std::wostringstream& line) {
        line << L"[ID: " << id << L"] Action performed. Path: '" << threat.path << L"' " << L"Status: "
             << ActionStatusText(status);
    });
}
