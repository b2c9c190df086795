/*
 * Builds scan, action and quarantine tasks and starts none of them; all but the plain file scanner
 * come back inside a CTaskWrapper. A scan is a CComplexTask filled with weighted sub-tasks, and an
 * option is read when a task is built, so a later change of the settings reaches only tasks built
 * afterwards. For action tasks the ids of the target map are looked up in a parent task or in the
 * active threats, while quarantine tasks get the ids as they are.
 */
#include "wardhost/tasks/TaskFactory.h"

#include <shlobj.h>

#include "qcl/Paths.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/avcore/ScanOptions.h"
#include "store/CollectionIds.h"
#include "wardhost/settings/Settings.h"
#include "wardhost/skiplist/SkipList.h"
#include "wardhost/tasks/ComplexTask.h"
#include "wardhost/tasks/ProcessesScanTask.h"
#include "wardhost/tasks/QuarantineTask.h"
#include "wardhost/tasks/TaskManager.h"

namespace {

const AvCore::ScanOptionsBlock kZeroOptions = {};

// Drops the high half of the key: 0x100000005 and 5 both name item 5.
uint32_t ItemId(int64_t key) {
    return static_cast<uint32_t>(key & 0xFFFFFFFF);
}

// Weights: each sub-task's share of the scan's progress.
const double kCustomPathWeight = 10.0;
const double kQuickProcessesWeight = 5.0;
const double kFullProcessesWeight = 3.0;
// Added once per fixed drive: with two drives the weights come to 203, of which the process scan
// holds 3.
const double kFullDriveWeight = 100.0;

// The weights are not made to add up to 100: with the process scan's 5 and all five folders they
// come to 135, of which the system folder has 50.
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

// The settings must not be empty, since the scan mask is read through them without a check. The
// task manager and the active threats are tested before they are used.
CTaskFactory::CTaskFactory(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings,
                           std::shared_ptr<CTaskManager> taskManager,
                           std::shared_ptr<Quarantine::CQuarantine> quarantine,
                           std::shared_ptr<CActiveThreatsManager> activeThreats,
                           std::shared_ptr<CSkipList> skipList, TerminateProcessesOfFileFn terminate)
    : m_core(std::move(core)),
      m_settings(std::move(settings)),
      m_taskManager(std::move(taskManager)),
      m_quarantine(std::move(quarantine)),
      m_activeThreats(std::move(activeThreats)),
      m_skipList(std::move(skipList)),
      m_terminate(std::move(terminate)) {}

// Releases the components in the reverse of their declaration order, the engine last.
CTaskFactory::~CTaskFactory() {
    m_terminate = nullptr;
    m_skipList.reset();
    m_activeThreats.reset();
    m_quarantine.reset();
    m_taskManager.reset();
    m_settings.reset();
    m_core.reset();
}

// Read anew on each call; without the option only the low 16 bits are set.
DWORD CTaskFactory::GetScanMask() {
    return m_settings->GetBoolOption(QarvinAV::OptionScanMaskFull) ? 0xFFFFFFFFu : 0x0000FFFFu;
}

std::shared_ptr<CFileScanner> CTaskFactory::CreateFileScanner(
    const std::wstring& path, bool fullOptions, const std::optional<Platform::AccountIds>& reader) {
    auto scanner = std::make_shared<CFileScanner>(path, m_core, m_skipList, GetScanMask(),
                                                  fullOptions ? AvCore::FullScanOptions : kZeroOptions);
    // Set before the scanner is handed out, so it is in place before a run can begin. An empty
    // reader is passed on too.
    scanner->SetReader(reader);
    return scanner;
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateTaskWrapper(std::shared_ptr<CTask> task, int32_t type,
                                                              int32_t value, int64_t parentId) {
    return std::make_shared<CTaskWrapper>(std::move(task), type, value, std::vector<AvCore::Threat>(),
                                          parentId);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateComplexTask(
    const std::vector<std::wstring>& paths, int32_t value,
    const std::optional<Platform::AccountIds>& reader) {
    auto task = std::make_shared<CComplexTask>();
    // Read once, so that all file scanners of one scan get the same engine options even if the
    // setting changes meanwhile.
    const bool fullOptions = m_settings->GetBoolOption(QarvinAV::OptionEngineOptionsFull);
    for (const std::wstring& path : paths)
        task->AddTask(CreateFileScanner(path, fullOptions, reader), kCustomPathWeight);
    // Parent 0 marks a task that belongs to no other task or collection; the task report then
    // names it by its type.
    return CreateTaskWrapper(task, QarvinAV::TaskTypeCustomScan, value, 0);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateQuickScanner(
    int32_t value, const std::optional<Platform::AccountIds>& reader) {
    auto task = std::make_shared<CComplexTask>();
    // Added ahead of the folders, and even when none of them exists, so the scan has at least this
    // sub-task.
    task->AddTask(std::make_shared<CProcessesScanTask>(m_core, GetScanMask()), kQuickProcessesWeight);
    for (const QuickFolder& folder : kQuickFolders) {
        // No user token: the profile is that of the account the service runs under.
        const std::wstring path =
            QCL::NativePath(QCL::GetFolderPath(folder.csidl, nullptr, SHGFP_TYPE_CURRENT));
        // A known folder need not exist yet (the common desktop or documents of a fresh machine): there is
        // nothing to scan in it, and a scanner for it would fail the whole scan.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Fetched at once, before another call can overwrite it. Only the two "not found"
            // errors drop the folder: one that exists but denies access still gets its scanner.
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
        }
        // The quick scan passes false whatever OptionEngineOptionsFull says, so its folders are
        // scanned with the zero options.
        task->AddTask(CreateFileScanner(path, false, reader), folder.weight);
    }
    return CreateTaskWrapper(task, QarvinAV::TaskTypeQuickScan, value, 0);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateFullScanner(
    int32_t value, const std::optional<Platform::AccountIds>& reader) {
    auto task = std::make_shared<CComplexTask>();
    task->AddTask(std::make_shared<CProcessesScanTask>(m_core, GetScanMask()), kFullProcessesWeight);
    const bool fullOptions = m_settings->GetBoolOption(QarvinAV::OptionEngineOptionsFull);
    // A: and B: are never scanned, nor removable, network or optical drives.
    for (wchar_t letter = L'c'; letter <= L'z'; ++letter) {
        // The question mark is a placeholder for the letter: 'c' gives "c:\". GetDriveTypeW
        // expects the trailing backslash.
        std::wstring root = L"?:\\";
        root[0] = letter;
        if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED)
            task->AddTask(CreateFileScanner(root, fullOptions, reader), kFullDriveWeight);
    }
    return CreateTaskWrapper(task, QarvinAV::TaskTypeFullScan, value, 0);
}

std::shared_ptr<CThreatProcessor> CTaskFactory::CreateThreatProcessor() {
    // An engine without a scanner still lets the task quarantine, hide and skip; the processor copes
    // with an empty scanner.
    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    // Each call creates a scanner of its own, so action tasks do not share one.
    if (m_core)
        scanner = m_core->CreateScanner(GetScanMask(), AvCore::FullScanOptions.data());
    return std::make_shared<CThreatProcessor>(m_quarantine, std::move(scanner), m_terminate);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateActionTask(int64_t parentId, const TaskTargets& targets,
                                                             int32_t value) {
    // An unknown parent gives an empty result, but a known parent with no matching threats still
    // gives a task, one without targets. A finished parent serves as well, because its wrapper
    // keeps the threat records after the task is gone.
    std::shared_ptr<CTaskWrapper> parent = m_taskManager ? m_taskManager->GetTask(parentId) : nullptr;
    if (!parent)
        return nullptr;
    auto task = std::make_shared<CActionTask>(CreateThreatProcessor(), false, nullptr, m_skipList);
    std::vector<AvCore::Threat> found;
    for (const auto& [key, action] : targets) {
        ThreatRecord record;
        if (!parent->GetThreat(record, ItemId(key)))
            continue;
        task->AddTarget(record.threat, action);
        // Must go along with AddTarget: the wrapper's HandleActionPerformed updates only threats
        // it already holds, so a target missing here would never show its status.
        found.push_back(record.threat);
    }
    // The wrapper enters the targets with status "no action", so the new task's collection shows them
    // from the start.
    return std::make_shared<CTaskWrapper>(task, QarvinAV::TaskTypeAction, value, found, parentId);
}

std::shared_ptr<CTaskWrapper> CTaskFactory::CreateActiveThreatsActionTask(const TaskTargets& targets,
                                                                          int32_t value) {
    // Unlike CreateActionTask, this hands the active threats to the task itself. Without them the
    // task is still built, only with no targets.
    auto task = std::make_shared<CActionTask>(CreateThreatProcessor(), true, m_activeThreats, m_skipList);
    if (m_activeThreats) {
        for (const auto& [key, action] : targets) {
            CActiveThreatsManager::Entry entry;
            if (m_activeThreats->GetEntry(ItemId(key), entry))
                task->AddTarget(entry, action);
        }
    }
    // This wrapper starts with no threat records, as CreateTaskWrapper passes it an empty list.
    return CreateTaskWrapper(task, QarvinAV::TaskTypeAction, value, CollectionIds::ActiveThreats);
}

// Ids are not looked up here; each is narrowed to the signed 32-bit form that AddTarget is given.
std::shared_ptr<CTaskWrapper> CTaskFactory::CreateQuarantineTask(const TaskTargets& targets, int32_t value) {
    auto task = std::make_shared<CQuarantineTask>(m_quarantine, m_core, GetScanMask());
    for (const auto& [key, action] : targets)
        task->AddTarget(static_cast<int32_t>(ItemId(key)), action);
    return CreateTaskWrapper(task, QarvinAV::TaskTypeAction, value, CollectionIds::Quarantine);
}
