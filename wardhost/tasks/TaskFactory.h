// CTaskFactory: builds file scanners, the complex tasks of the quick, full and custom scans, and
// their wrappers, with the engine and options that the kernel hands it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/avcore/AvCore.h"
#include "wardhost/tasks/FileScannerTask.h"
#include "wardhost/tasks/TaskWrapper.h"

class CSettings;
class CTaskManager;

class CTaskFactory {
public:
    // The task manager is kept for the builders of action tasks, which look up a scan's threats.
    CTaskFactory(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings,
                 std::shared_ptr<CTaskManager> taskManager);
    ~CTaskFactory();
    CTaskFactory(const CTaskFactory&) = delete;
    CTaskFactory& operator=(const CTaskFactory&) = delete;

    // Flags mask from option 3; the engine's full options (0, 0, then six times -1) when fullOptions,
    // else all zeros.
    std::shared_ptr<CFileScanner> CreateFileScanner(const std::wstring& path, bool fullOptions);
    // The custom scan: one file scanner per path, weight 10 each, full options from option 9; type 3.
    std::shared_ptr<CTaskWrapper> CreateComplexTask(const std::vector<std::wstring>& paths, int32_t value);
    std::shared_ptr<CTaskWrapper> CreateTaskWrapper(std::shared_ptr<CTask> task, int32_t type, int32_t value,
                                                    int64_t parentId);
    // The quick scan: the process scan, then the system, profile, common data, common desktop and
    // common documents folders; type 1. A folder that does not exist is left out. Throws
    // HRESULTException when the path of a folder cannot be found.
    std::shared_ptr<CTaskWrapper> CreateQuickScanner(int32_t value);
    // The full scan: the process scan, then the root of every fixed drive from c: to z:; type 2.
    std::shared_ptr<CTaskWrapper> CreateFullScanner(int32_t value);

    // The flags mask of every scanning task: option 3.
    DWORD GetScanMask();

    std::shared_ptr<AvCore::CAvCore> GetCore() const { return m_core; }
    std::shared_ptr<CSettings> GetSettings() const { return m_settings; }
    std::shared_ptr<CTaskManager> GetTaskManager() const { return m_taskManager; }

private:
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CSettings> m_settings;
    std::shared_ptr<CTaskManager> m_taskManager;
};
