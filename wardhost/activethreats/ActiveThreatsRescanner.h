// CActiveThreatsRescanner: scans the files of the active threats again, once an hour, and drops those
// whose file the engine no longer finds infected (cleaned or removed outside the product, or excluded).
#pragma once

#include <cstdint>
#include <memory>

#include "qcl/Executor.h"

namespace AvCore {
class CAvCore;
}
class CActiveThreatsManager;

class CActiveThreatsRescanner : public QCL::Thread::PeriodicExecutor {
public:
    // Starts its thread at once; the first pass follows after `firstDelayMs`.
    CActiveThreatsRescanner(std::shared_ptr<CActiveThreatsManager> manager,
                            std::shared_ptr<AvCore::CAvCore> core, uint32_t periodMs, uint32_t firstDelayMs);
    // Wakes the thread from its wait and joins it.
    ~CActiveThreatsRescanner() override;

protected:
    void DoWork() override;

private:
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CActiveThreatsManager> m_manager;
};
