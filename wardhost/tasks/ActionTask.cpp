/*
 * Carries out the chosen action on each detected threat and reports what became of it. Work takes
 * the targets in order and hands each to PerformAction, which settles the skip list and hiding
 * itself and leaves the rest to Process. Process returns at the first step that succeeds and lets
 * a failed one fall through to the next. Targets have to be added before Work starts, because the
 * list is read without a lock.
 */
#include "wardhost/tasks/ActionTask.h"

#include <windows.h>

#include "qcl/Log.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/history/StatStorage.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/skiplist/SkipList.h"

namespace {

// Item 0 of the statistics store counts every threat that was dealt with.
void CountHandledThreat() {
    // Callers return right after this, so one pass through Process counts a threat at most once; a
    // deletion set for the next start counts as well.
    CStatStorage::Instance()->IncrementItem(0);
}

}  // namespace

CThreatProcessor::CThreatProcessor(std::shared_ptr<Quarantine::CQuarantine> quarantine,
                                   std::shared_ptr<AvCore::CAvCoreScanner> scanner,
                                   TerminateProcessesOfFileFn terminate)
    : m_quarantine(std::move(quarantine)), m_scanner(std::move(scanner)), m_terminate(std::move(terminate)) {}

int32_t CThreatProcessor::TerminateProcesses(const std::wstring& path) {
    return m_terminate ? m_terminate(path) : 0;
}

bool CThreatProcessor::IsGone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    // Read at once, before another call can replace it. Any other error, such as access denied,
    // may hide a file that is still there, so it does not count as gone.
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

QarvinAV::ActionStatus CThreatProcessor::Process(const AvCore::Threat& threat, int32_t action) {
    enum class Step { None, Disinfect, Quarantine, Delete };
    const std::wstring& path = threat.path;
    // Holds the last step requested, even one that a running process blocked, and picks the
    // failure status at the end.
    Step last = Step::None;
    // Set once a step has got past the process check, so later steps do not repeat it. If the
    // first check answers 2, it stays false and the next step asks again.
    bool attempted = false;

    if (action == QarvinAV::ActionIgnore)
        return QarvinAV::StatusIgnored;

    if (action & QarvinAV::ActionDisinfect) {
        last = Step::Disinfect;
        if (TerminateProcesses(path) != 2) {
            attempted = true;
            if (m_scanner && m_scanner->Disinfect(path, threat.type)) {
                CountHandledThreat();
                return QarvinAV::StatusDisinfected;
            }
        }
    }

    if (action & QarvinAV::ActionQuarantine) {
        last = Step::Quarantine;
        if (attempted || TerminateProcesses(path) != 2) {
            attempted = true;
            try {
                // Thrown so that a missing quarantine goes the same way as a failed Add: logged
                // below, then on to the delete step if its bit is set.
                if (!m_quarantine)
                    throw Quarantine::QuarantineException("No quarantine");
                // Only the file that went into the container goes, reached without following links.
                Platform::FileIdentity copied{};
                // The copy comes before the deletion: when Add throws, this step leaves the
                // original alone.
                m_quarantine->Add(threat, 0, &copied);
                bool deleted = Platform::DeleteFileNoFollowW(path.c_str(), copied);
                // A path that leads elsewhere now is not scheduled for deletion either.
                bool redirected = !deleted && GetLastError() == ERROR_CANT_ACCESS_FILE;
                if (redirected)
                    QCL_LOG_WARN(
                        QCL::Log::Get("main"),
                        "CThreatProcessor::Process: the path no longer leads to the quarantined file: "
                            << path);
                // Quarantined only when the original is gone; a copy beside a live file is no cure.
                if (IsGone(path)) {
                    CountHandledThreat();
                    return QarvinAV::StatusQuarantined;
                }
                // A null target makes Windows delete the file at its next start.
                if (!redirected && MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                    CountHandledThreat();
                    return QarvinAV::StatusDeleteOnReboot;
                }
                // Otherwise a failed quarantine, which the delete step may still mend.
            } catch (const Quarantine::QuarantineException& e) {
                QCL_LOG_WARN(QCL::Log::Get("main"), "CThreatProcessor::Process: " << e.what());
            }
        }
    }

    if (action & QarvinAV::ActionDelete) {
        last = Step::Delete;
        bool changed = false;
        // When a process cannot be ended, the direct delete is passed over and only the deletion
        // at the next start is left.
        if (attempted || TerminateProcesses(path) != 2) {
            if (m_scanner && m_scanner->Delete(threat)) {
                CountHandledThreat();
                return QarvinAV::StatusDeleted;
            }
            // Read straight after Delete, before another call can change the last error; without a
            // scanner that error would belong to something earlier.
            changed = m_scanner && GetLastError() == ERROR_CANT_ACCESS_FILE;
        }
        if (changed) {
            // A link along the path, or another file under the name: nothing of it is deleted, not even
            // at the next start.
            QCL_LOG_WARN(QCL::Log::Get("main"), "CThreatProcessor::Process: "
                                                    << path << " changed since the scan; it is left alone");
            return QarvinAV::StatusDeleteFailed;
        }
        if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            CountHandledThreat();
            return QarvinAV::StatusDeleteOnReboot;
        }
    }

    // Nothing succeeded: for disinfect and delete together the answer is StatusDeleteFailed, and
    // without any known bit it is StatusNoAction.
    switch (last) {
        case Step::Disinfect:
            return QarvinAV::StatusDisinfectFailed;
        case Step::Delete:
            return QarvinAV::StatusDeleteFailed;
        case Step::Quarantine:
            return QarvinAV::StatusQuarantineFailed;
        default:
            return QarvinAV::StatusNoAction;
    }
}

CActionTask::CActionTask(std::shared_ptr<CThreatProcessor> processor, bool emitTargetsAtStart,
                         std::shared_ptr<CActiveThreatsManager> activeThreats,
                         std::shared_ptr<CSkipList> skipList)
    : m_processor(std::move(processor)),
      m_emitTargetsAtStart(emitTargetsAtStart),
      m_activeThreats(std::move(activeThreats)),
      m_skipList(std::move(skipList)) {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CActionTask::CActionTask");
}

CActionTask::~CActionTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CActionTask::~CActionTask");
}

void CActionTask::AddTarget(const AvCore::Threat& threat, int32_t action) {
    m_targets.push_back({threat, action});
}

QarvinAV::TaskResult CActionTask::Work() {
    if (m_emitTargetsAtStart)
        for (const auto& target : m_targets)
            ThreatFound(target.threat);
    const size_t count = m_targets.size();
    for (size_t i = 0; i < count; ++i) {
        // Asked only between targets, so a stop lets the target in hand finish first.
        if (CheckPoint())
            return QarvinAV::TaskResultAborted;
        PerformAction(m_targets[i].threat, m_targets[i].action);
        // With four targets this gives 25, 50, 75 and 100. An empty list never gets here, so there
        // is no division by zero.
        ProgressChanged(static_cast<double>(i + 1) * 100.0 / static_cast<double>(count));
    }
    return QarvinAV::TaskResultFinished;
}

void CActionTask::PerformAction(const AvCore::Threat& threat, int32_t action) {
    ActionStarted(threat, static_cast<QarvinAV::Action>(action));
    QarvinAV::ActionStatus status = QarvinAV::StatusNoAction;
    if (m_skipList && m_skipList->IsSkipped(threat.path, threat.name.c_str())) {
        status = QarvinAV::StatusSkipped;
    } else {
        // Compared as a whole value, not as a bit. Without the manager a hide goes on to the
        // processor.
        if (m_activeThreats && action == QarvinAV::ActionHide) {
            // A hide that did not happen is not reported as one.
            status =
                m_activeThreats->HideThreat(threat.id) ? QarvinAV::StatusHidden : QarvinAV::StatusNoAction;
        } else if (action == QarvinAV::ActionSkip) {
            // Without a skip list nothing can be added.
            if (m_skipList) {
                // A failed AddItem must not end the task: the status stays StatusNoAction and the
                // remaining targets still get their turn.
                try {
                    m_skipList->AddItem(threat.path, false, false);
                    status = QarvinAV::StatusSkipped;
                } catch (const std::exception& e) {
                    QCL_LOG_WARN(QCL::Log::Get("main"), "CActionTask::PerformAction: " << e.what());
                }
            }
        } else {
            status = m_processor ? m_processor->Process(threat, action) : QarvinAV::StatusNoAction;
        }
        // Checked whatever the status was. A file that waits for deletion at the next start is
        // still on disk, so its threat stays listed for now.
        if (m_activeThreats && threat.type == AvCore::ObjectTypeFile &&
            GetFileAttributesW(threat.path.c_str()) == INVALID_FILE_ATTRIBUTES)
            m_activeThreats->RemoveThreatByPath(threat.path);
    }
    ActionPerformed(threat, static_cast<QarvinAV::Action>(action), status);
}
