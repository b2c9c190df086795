/*
 * Turns a client's map of item ids and actions into a task wrapped for the task manager. Each
 * builder creates the task, resolves or passes on the ids as its targets, and wraps it with a
 * parent id that tells where the items came from. Both action builders share one way of making the
 * threat processor, while the quarantine builder hands the engine and scan mask straight to its
 * task. None of them starts or registers the result.
 */
#include "wardhost/Rpc/TaskCreation.h"

#include <vector>

#include "wardhost/kernel/CollectionIds.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/tasks/ActionTask.h"
#include "wardhost/tasks/QuarantineTask.h"

namespace {

// Engine parameter words of every scanner built here: 0, 0, then six times -1.
const DWORD kScanOptions[8] = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                               0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

// Drops the upper half of the key: 0x100000005 gives 5, and -1 gives 0xFFFFFFFF.
uint32_t ItemId(int64_t key) {
    return static_cast<uint32_t>(key & 0xFFFFFFFF);
}

}  // namespace

std::shared_ptr<CThreatProcessor> CreateThreatProcessor(CKernel& kernel) {
    CTaskFactory& factory = *kernel.m_taskFactory;
    // An engine without a scanner still lets the task quarantine, hide and skip; the processor copes
    // with an empty scanner.
    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    // GetCore() may return an empty pointer, so it is tested before use and held for the length of
    // the scanner's creation.
    if (std::shared_ptr<AvCore::CAvCore> core = factory.GetCore())
        scanner = core->CreateScanner(factory.GetScanMask(), kScanOptions);
    return std::make_shared<CThreatProcessor>(
        kernel.m_quarantine, std::move(scanner),
        [](const std::wstring& path) { return TerminateProcessesOfFile(path); });
}

std::shared_ptr<CTaskWrapper> CreateActionTask(CKernel& kernel, int64_t parentId, const TaskTargets& targets,
                                               int32_t value) {
    std::shared_ptr<CTaskWrapper> parent = kernel.m_taskManager->GetTask(parentId);
    // Checked before the processor is built, so an unknown parent costs no engine scanner.
    if (!parent)
        return nullptr;
    auto task = std::make_shared<CActionTask>(CreateThreatProcessor(kernel), false, nullptr);
    std::vector<AvCore::Threat> found;
    for (const auto& [key, action] : targets) {
        ThreatRecord record;
        // An id the parent does not know is skipped without an error, so the task can end up with
        // fewer targets than the map, or none.
        if (!parent->GetThreat(record, ItemId(key)))
            continue;
        task->AddTarget(record.threat, action);
        found.push_back(record.threat);
    }
    // The wrapper enters the targets with status "no action", so the new task's collection shows them
    // from the start.
    return std::make_shared<CTaskWrapper>(task, QarvinAV::TaskTypeAction, value, found, parentId);
}

std::shared_ptr<CTaskWrapper> CreateActiveThreatsActionTask(CKernel& kernel, const TaskTargets& targets,
                                                            int32_t value) {
    // Unlike CreateActionTask, this passes true and the active-threats manager to the task.
    // Without a manager the task is still created, only with no targets.
    auto task = std::make_shared<CActionTask>(CreateThreatProcessor(kernel), true, kernel.m_activeThreats);
    if (kernel.m_activeThreats) {
        for (const auto& [key, action] : targets) {
            CActiveThreatsManager::Entry entry;
            if (kernel.m_activeThreats->GetEntry(ItemId(key), entry))
                task->AddTarget(entry, action);
        }
    }
    return kernel.m_taskFactory->CreateTaskWrapper(task, QarvinAV::TaskTypeAction, value,
                                                   CollectionIds::ActiveThreats);
}

std::shared_ptr<CTaskWrapper> CreateQuarantineTask(CKernel& kernel, const TaskTargets& targets,
                                                   int32_t value) {
    CTaskFactory& factory = *kernel.m_taskFactory;
    auto task =
        std::make_shared<CQuarantineTask>(kernel.m_quarantine, factory.GetCore(), factory.GetScanMask());
    // No lookup happens here, in contrast to the action builders: each id goes to the task as a
    // signed number, so 0xFFFFFFFF arrives as -1.
    for (const auto& [key, action] : targets)
        task->AddTarget(static_cast<int32_t>(ItemId(key)), action);
    return factory.CreateTaskWrapper(task, QarvinAV::TaskTypeAction, value, CollectionIds::Quarantine);
}
