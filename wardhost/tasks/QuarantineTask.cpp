/*
 * Carries out a chosen action on each of a list of quarantined objects and reports how it went.
 * AddTarget must fill the list before Work runs; it copies the entry's details into a threat, and
 * the later steps use that copy. Work announces the whole list, then passes the targets one by one
 * to PerformAction, which drives the quarantine and the engine and has MapActionStatus translate
 * the outcome into a status.
 */
#include "wardhost/tasks/QuarantineTask.h"

#include "qcl/Log.h"
#include "wardhost/quarantine/Quarantine.h"

namespace {

// The engine's default parameters for a task's scanner: 0, 0, then six times -1.
const DWORD kDefaultScanOptions[8] = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
                                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

}  // namespace

CQuarantineTask::CQuarantineTask(std::shared_ptr<Quarantine::CQuarantine> quarantine,
                                 std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask)
    : m_quarantine(std::move(quarantine)), m_core(std::move(core)), m_scanMask(scanMask) {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CQuarantineTask::CQuarantineTask");
}

CQuarantineTask::~CQuarantineTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CQuarantineTask::~CQuarantineTask");
}

void CQuarantineTask::AddTarget(int32_t id, int32_t action) {
    Quarantine::Entry entry;
    // Needs a non-null quarantine. Adding the same id twice queues two actions.
    if (!m_quarantine->GetEntry(id, entry))
        return;
    Target target;
    target.threat.id = static_cast<uint32_t>(id);
    target.threat.name = entry.ThreatName;
    target.threat.path = entry.OriginalPath;
    target.threat.type = entry.Type;
    target.threat.isContainer = false;
    target.threat.isSuspected = entry.IsSuspected;
    target.threat.canDisinfect = entry.CanDisinfect;
    target.action = action;
    m_targets.push_back(target);
}

QarvinAV::TaskResult CQuarantineTask::Work() {
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core ? m_core->CreateScanner(m_scanMask, kDefaultScanOptions, [this] { return CheckPoint(); })
               : nullptr;
    // The scanner is required even when no target asks for disinfection; without one, no action is
    // attempted.
    if (!scanner)
        return CheckPoint() ? QarvinAV::TaskResultAborted : QarvinAV::TaskResultFailed;
    // All threats are announced before the first action, so a stop later on can leave some
    // announced but not acted on.
    for (const auto& target : m_targets)
        ThreatFound(target.threat);
    const size_t count = m_targets.size();
    for (size_t i = 0; i < count; ++i) {
        if (CheckPoint())
            return QarvinAV::TaskResultAborted;
        // The result is not used here: a failed action shows in its own status, while the task
        // goes on and can still end as Finished.
        PerformAction(*scanner, m_targets[i], m_targets[i].action);
        // With 4 targets the steps are 25, 50, 75 and 100; an empty list reports no progress and
        // finishes.
        ProgressChanged(static_cast<double>(i + 1) * 100.0 / static_cast<double>(count));
    }
    return QarvinAV::TaskResultFinished;
}

bool CQuarantineTask::PerformAction(AvCore::CAvCoreScanner& scanner, const Target& target, int32_t action) {
    ActionStarted(target.threat, static_cast<QarvinAV::Action>(action));
    const int32_t id = static_cast<int32_t>(target.threat.id);
    const std::wstring& path = target.threat.path;
    bool success = true;
    try {
        switch (action) {
            case QarvinAV::ActionDisinfect:
                // The engine works on a file on disk, so the object goes back to its original path
                // first. The quarantined copy is deleted only after a successful disinfection.
                m_quarantine->Restore(id, path, false);
                success = scanner.Disinfect(path, target.threat.type);
                if (success) {
                    m_quarantine->Delete(id);
                } else {
                    // The copy in quarantine stays; the restored infected file goes again.
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    // DeleteFileW fails on a read-only file, which is why the attributes are reset
                    // first.
                    DeleteFileW(path.c_str());
                }
                break;
            case QarvinAV::ActionDelete:
                m_quarantine->Delete(id);
                break;
            case QarvinAV::ActionRestore:
                m_quarantine->Restore(id, path, false);
                // Reached only if Restore did not throw, so a failed restore keeps the quarantined
                // copy.
                m_quarantine->Delete(id);
                break;
            default:
                break;
        }
    } catch (const Quarantine::QuarantineException& e) {
        QCL_LOG_WARN(QCL::Log::Get("main"), "CQuarantineTask::PerformAction: " << e.what());
        // Other exceptions are not caught here; they leave Work and end the task as Failed in
        // SafeWork.
        success = false;
    }
    ActionPerformed(target.threat, static_cast<QarvinAV::Action>(action),
                    MapActionStatus(action, success ? 2 : 3));
    return success;
}

QarvinAV::ActionStatus CQuarantineTask::MapActionStatus(int32_t action, int32_t column) {
    // Each row holds the action, then its statuses for columns 1 to 3. Action 2 with column 2
    // gives 7, with column 3 it gives 8.
    static const int32_t kTable[5][4] = {
        {0, 1, 1, 1}, {1, 2, 3, 4}, {2, 6, 7, 8}, {4, 10, 11, 12}, {8, 16, 17, 18}};
    for (const auto& row : kTable)
        if (row[0] == action && column >= 1 && column <= 3)
            return static_cast<QarvinAV::ActionStatus>(row[column]);
    return QarvinAV::StatusIgnored;
}
