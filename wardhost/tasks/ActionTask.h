// CActionTask acts on detected threats (disinfect, delete, quarantine, hide, add to the skip list or
// ignore) and reports a status per object; CThreatProcessor carries out disinfect, quarantine and delete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/tasks/SimpleTask.h"

namespace Quarantine {
class CQuarantine;
}
class CActiveThreatsManager;
class CSkipList;

// Ends the processes that run a file: 0 none ran it, 1 all were ended, 2 one could not be (or is the
// service itself).
using TerminateProcessesOfFileFn = std::function<int32_t(const std::wstring& path)>;

class CThreatProcessor {
public:
    // Without `terminate` no process is taken to run the file.
    CThreatProcessor(std::shared_ptr<Quarantine::CQuarantine> quarantine,
                     std::shared_ptr<AvCore::CAvCoreScanner> scanner,
                     TerminateProcessesOfFileFn terminate = {});

    // Runs the steps of the action's bits in the fixed order disinfect, quarantine, delete.
    QarvinAV::ActionStatus Process(const AvCore::Threat& threat, int32_t action);

private:
    int32_t TerminateProcesses(const std::wstring& path);
    // True once the file is no longer there.
    static bool IsGone(const std::wstring& path);

    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<AvCore::CAvCoreScanner> m_scanner;  // lives as long as the action task
    TerminateProcessesOfFileFn m_terminate;
};

class CActionTask : public CSimpleTask {
public:
    struct Target {
        AvCore::Threat threat;
        int32_t action = 0;  // QarvinAV::Action bits, or 64 / 128
    };

    // emitTargetsAtStart: the tasks on the active threats announce every target before acting (a scan's
    // threats are entered by the wrapper instead); activeThreats and skipList may be empty.
    CActionTask(std::shared_ptr<CThreatProcessor> processor, bool emitTargetsAtStart,
                std::shared_ptr<CActiveThreatsManager> activeThreats, std::shared_ptr<CSkipList> skipList);
    ~CActionTask() override;

    void AddTarget(const AvCore::Threat& threat, int32_t action);
    QarvinAV::TaskResult Work() override;
    void PerformAction(const AvCore::Threat& threat, int32_t action);

private:
    std::vector<Target> m_targets;  // fixed before the task runs
    std::shared_ptr<CThreatProcessor> m_processor;
    bool m_emitTargetsAtStart;
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::shared_ptr<CSkipList> m_skipList;
};
