// CQuarantineTask acts on quarantined objects: restore, delete the quarantined copy, or restore and
// disinfect; it reports a status per object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "wardhost/avcore/AvCore.h"
#include "wardhost/tasks/SimpleTask.h"

namespace Quarantine {
class CQuarantine;
}

class CQuarantineTask : public CSimpleTask {
public:
    struct Target {
        AvCore::Threat threat;  // id: the quarantine entry id
        int32_t action = 0;     // 0 ignore, 1 restore and disinfect, 2 delete, 8 restore
    };

    CQuarantineTask(std::shared_ptr<Quarantine::CQuarantine> quarantine,
                    std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask);
    ~CQuarantineTask() override;

    // An id that the quarantine does not hold is left out.
    void AddTarget(int32_t id, int32_t action);
    QarvinAV::TaskResult Work() override;
    // True when the action succeeded.
    bool PerformAction(AvCore::CAvCoreScanner& scanner, const Target& target, int32_t action);
    // The status of an action in column 1, 2 (success) or 3 (failure); 1 for an action without a row.
    static QarvinAV::ActionStatus MapActionStatus(int32_t action, int32_t column);

private:
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::vector<Target> m_targets;  // fixed before the task runs
    DWORD m_scanMask;
};
