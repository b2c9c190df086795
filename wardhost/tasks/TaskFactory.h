// CTaskFactory: builds file scanners, the complex tasks of the quick, full and custom scans, the action
// and quarantine tasks, and their wrappers, with the components that the kernel hands it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/tasks/ActionTask.h"
#include "wardhost/tasks/FileScannerTask.h"
#include "wardhost/tasks/TaskWrapper.h"

namespace Quarantine {
class CQuarantine;
}
class CActiveThreatsManager;
class CSettings;
class CSkipList;
class CTaskManager;

// Target maps: item id to action; only the low 32 bits of an id name the item, walked in ascending order.
using TaskTargets = std::map<int64_t, QarvinAV::Action>;

class CTaskFactory {
public:
    // The components the action and quarantine tasks work on may be empty: those tasks then find no
    // targets, and nothing is skipped. `terminate` ends the processes that run a file to be acted on.
    CTaskFactory(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings,
                 std::shared_ptr<CTaskManager> taskManager,
                 std::shared_ptr<Quarantine::CQuarantine> quarantine = {},
                 std::shared_ptr<CActiveThreatsManager> activeThreats = {},
                 std::shared_ptr<CSkipList> skipList = {}, TerminateProcessesOfFileFn terminate = {});
    ~CTaskFactory();
    CTaskFactory(const CTaskFactory&) = delete;
    CTaskFactory& operator=(const CTaskFactory&) = delete;

    // Flags mask from option 3; the engine's full options when fullOptions, else all zeros. With a
    // `reader`, the scan covers only what that account could read itself (see CFileScanner::SetReader).
    std::shared_ptr<CFileScanner> CreateFileScanner(const std::wstring& path, bool fullOptions,
                                                    const std::optional<Platform::AccountIds>& reader = {});
    // The custom scan: one file scanner per path, weight 10 each, full options from option 9; type 3.
    std::shared_ptr<CTaskWrapper> CreateComplexTask(const std::vector<std::wstring>& paths, int32_t value,
                                                    const std::optional<Platform::AccountIds>& reader = {});
    std::shared_ptr<CTaskWrapper> CreateTaskWrapper(std::shared_ptr<CTask> task, int32_t type, int32_t value,
                                                    int64_t parentId);
    // The quick scan: the process scan, then the system, profile, common data, common desktop and
    // common documents folders; type 1. A folder that does not exist is left out. Throws
    // HRESULTException when the path of a folder cannot be found.
    std::shared_ptr<CTaskWrapper> CreateQuickScanner(int32_t value,
                                                     const std::optional<Platform::AccountIds>& reader = {});
    // The full scan: the process scan, then the root of every fixed drive from c: to z:; type 2.
    std::shared_ptr<CTaskWrapper> CreateFullScanner(int32_t value,
                                                    const std::optional<Platform::AccountIds>& reader = {});

    // Acts on threats that the parent task found; unknown threat ids are left out. Empty when the parent
    // task does not exist.
    std::shared_ptr<CTaskWrapper> CreateActionTask(int64_t parentId, const TaskTargets& targets,
                                                   int32_t value);
    // Acts on active threats; unknown ids are left out. Parent: the active-threats collection.
    std::shared_ptr<CTaskWrapper> CreateActiveThreatsActionTask(const TaskTargets& targets, int32_t value);
    // Restores or deletes quarantined objects; ids the quarantine does not hold are left out. Parent: the
    // quarantine collection.
    std::shared_ptr<CTaskWrapper> CreateQuarantineTask(const TaskTargets& targets, int32_t value);

private:
    // The flags mask of every scanning task: option 3.
    DWORD GetScanMask();
    // An engine scanner with the scan mask and the full scan options, and the quarantine.
    std::shared_ptr<CThreatProcessor> CreateThreatProcessor();

    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CSettings> m_settings;
    std::shared_ptr<CTaskManager> m_taskManager;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::shared_ptr<CSkipList> m_skipList;
    TerminateProcessesOfFileFn m_terminate;
};
