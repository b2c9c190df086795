#include "wardhost/tasks/TaskFactory.h"

#include <shlobj.h>

#include "qcl/Paths.h"
#include "wardhost/settings/Settings.h"
#include "wardhost/tasks/ComplexTask.h"
#include "wardhost/tasks/ProcessesScanTask.h"
#include "wardhost/tasks/TaskManager.h"

namespace {

const CFileScanner::OptionsBlock kFullOptions = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                                                 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
const CFileScanner::OptionsBlock kZeroOptions = {};

// Weights: each sub-task's share of the scan's progress.
const double kCustomPathWeight = 10.0;
const double kQuickProcessesWeight = 5.0;
const double kFullProcessesWeight = 3.0;
const double kFullDriveWeight = 100.0;

struct QuickFolder {
    int csidl;
    double weight;
};
const QuickFolder kQuickFolders[] = {
    {CSIDL_SYSTEM, 50.0},          {CSIDL_PROFILE, 50.0},
    {CSIDL_COMMON_APPDATA, 20.0},  {CSIDL_COMMON_DESKTOPDIRECTORY, 5.0},
    {CSIDL_COMMON_DOCUMENTS, 5.0},
};

}  // namespace

CTaskFactory::CTaskFactory(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings,
                           std::shared_ptr<CTaskManager> taskManager)
    : m_core(std::move(core)), m_settings(std::move(settings)), m_taskManager(std::move(taskManager)) {}

CTaskFactory::~CTaskFactory() {
    m_taskManager.reset();
    m_settings.reset();
    m_core.reset();
}

DWORD CTaskFactory::GetScanMask() {
    return m_settings->GetBoolOption(QarvinAV::OptionScanMaskFull) ? 0xFFFFFFFFu : 0x0000FFFFu;
}

std::shared_ptr<CFileScanner> CTaskFactory::CreateFileScanner(const std::wstring& path, bool fullOptions) {
    return std::make_shared<CFileScanner>(path, m_core, GetScanMask(),
                                          fullOptions ? kFullOptions : kZeroOptions);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateTaskWrapper(std::shared_ptr<CTask> task, int32_t type,
                                                              int32_t value, int64_t parentId) {
    return std::make_shared<CTaskWrapper>(std::move(task), type, value, std::vector<AvCore::Threat>(),
                                          parentId);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateComplexTask(const std::vector<std::wstring>& paths,
                                                              int32_t value) {
    auto task = std::make_shared<CComplexTask>();
    const bool fullOptions = m_settings->GetBoolOption(QarvinAV::OptionEngineOptionsFull);
    for (const std::wstring& path : paths)
        task->AddTask(CreateFileScanner(path, fullOptions), kCustomPathWeight);
    return CreateTaskWrapper(task, QarvinAV::TaskTypeCustomScan, value, 0);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateQuickScanner(int32_t value) {
    auto task = std::make_shared<CComplexTask>();
    task->AddTask(std::make_shared<CProcessesScanTask>(m_core, GetScanMask()), kQuickProcessesWeight);
    for (const QuickFolder& folder : kQuickFolders) {
        // No user token: the profile is that of the account the service runs under.
        const std::wstring path =
            QCL::NativePath(QCL::GetFolderPath(folder.csidl, nullptr, SHGFP_TYPE_CURRENT));
        // A known folder need not exist yet (the common desktop or documents of a fresh machine): there is
        // nothing to scan in it, and a scanner for it would fail the whole scan.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
        }
        task->AddTask(CreateFileScanner(path, false), folder.weight);
    }
    return CreateTaskWrapper(task, QarvinAV::TaskTypeQuickScan, value, 0);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateFullScanner(int32_t value) {
    auto task = std::make_shared<CComplexTask>();
    task->AddTask(std::make_shared<CProcessesScanTask>(m_core, GetScanMask()), kFullProcessesWeight);
    const bool fullOptions = m_settings->GetBoolOption(QarvinAV::OptionEngineOptionsFull);
    // A: and B: are never scanned, nor removable, network or optical drives.
    for (wchar_t letter = L'c'; letter <= L'z'; ++letter) {
        std::wstring root = L"?:\\";
        root[0] = letter;
        if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED)
            task->AddTask(CreateFileScanner(root, fullOptions), kFullDriveWeight);
    }
    return CreateTaskWrapper(task, QarvinAV::TaskTypeFullScan, value, 0);
}
