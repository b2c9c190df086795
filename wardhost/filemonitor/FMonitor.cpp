/*
 * Turns detections into actions, questions and reports. Detections from the base monitor and the
 * memory rescanner arrive through signals and are queued with an action; one action thread takes
 * them in order and runs the performer or queues a question. The interface polls with
 * GetThreatNotification and answers with ApplyAction, which puts the chosen action on the same
 * queue. m_lock guards both queues, the default action and the stop flag, and is not held while an
 * action runs. Starting and stopping the base monitor happens on a separate thread, one job at a
 * time.
 */
#include "wardhost/filemonitor/FMonitor.h"

#include <telvar/NoFollow.h>
#include <telvar/ProductValues.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "qcl/ComponentLoggers.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/history/StatStorage.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/quarantine/QuarantineErrors.h"
#include "wardhost/settings/Settings.h"

namespace {

const DWORD kDefaultOptions[8] = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr int32_t kAsk = 128;
// Apart from Ignore these are bits that can be combined: 5 (1 + 4) tries to disinfect and falls
// back to quarantine when that fails.
constexpr int32_t kIgnore = 0, kDisinfect = 1, kDelete = 2, kQuarantine = 4;
constexpr int kStatDetections = 4, kStatCured = 0;
constexpr int kOptionScanMaskFull = 3, kOptionDefaultAction = 16;

std::atomic<CFMonitor*> g_instance{nullptr};

DWORD ScanFlags(const std::shared_ptr<CSettings>& settings) {
    // Without settings the full mask is used, as if the option were on; otherwise only the low 16
    // bits are set.
    return !settings || settings->GetBoolOption(kOptionScanMaskFull) ? 0xFFFFFFFF : 0x0000FFFF;
}

// Only "not found" errors count as gone. A file that is there but cannot be queried, for example
// because access is denied, is not reported as removed.
bool IsGone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsUncPath(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return true;
    return path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0 &&
           path.compare(0, 4, L"\\\\.\\") != 0;
}

// Unanswered notifications expire; the queue holds at most this many.
constexpr DWORD kNotificationLifetimeMs = 10 * 60 * 1000;
constexpr DWORD kNotificationLimit = 1000;
// Each worker holds an engine handle of the 64; scan tasks leave 16 free for the workers and others.
constexpr uint32_t kMaxWorkers = 12;

const std::wstring kProtectionGapPrefix = L"Real-time protection was not in force: ";

bool IsScanError(const AvCore::Threat& threat) {
    return threat.type == 0 && threat.name == Filemon::kScanErrorName;
}

void CountStat(int item) {
    if (std::shared_ptr<CStatStorage> store = CStatStorage::Instance())
        store->IncrementItem(item);
}

}  // namespace

// The performer.

CFMonPerformer::CFMonPerformer(std::shared_ptr<AvCore::CAvCore> core, DWORD scanFlags,
                               std::shared_ptr<Quarantine::CQuarantine> quarantine,
                               ProcessTerminator terminate)
    : m_scanner(core ? core->CreateScanner(scanFlags, kDefaultOptions) : nullptr),
      m_quarantine(std::move(quarantine)),
      m_terminate(std::move(terminate)) {}

// Knows single actions only; a combination such as 5 gives "Unknown", so callers pass the one step
// they are running.
const char* CFMonPerformer::ActionName(int32_t action) {
    switch (action) {
        case kIgnore:
            return "Ignore";
        case kDisinfect:
            return "Disinfect";
        case kDelete:
            return "Delete";
        case kQuarantine:
            return "Quarantine";
        default:
            return "Unknown";
    }
}

// Runs one step and reports it through the log and ActionDone whether it succeeded or not. If the
// step throws, neither report is made and the exception reaches the action thread.
bool CFMonPerformer::Attempt(const ActionRequest& request, int32_t action,
                             bool (CFMonPerformer::*step)(const ActionRequest&)) {
    bool result = (this->*step)(request);
    QCL_LOG_INFO(Filemon::GetLogger(), "File: " << request.threat.path << " -> Action: " << ActionName(action)
                                                << " -> Result: " << (result ? "Succeeded" : "Failed"));
    ActionDone(request.threat, action, result);
    return result;
}

// Tries the steps in a fixed order: disinfect, then quarantine, then delete. Quarantine wins over
// delete, so 6 (2 + 4) only quarantines. Ignore has no bit and is compared as a whole; it returns
// false although it is logged as succeeded, because the file was not dealt with and must not be
// released.
bool CFMonPerformer::Perform(const ActionRequest& request, int32_t action) {
    if (action == kIgnore) {
        QCL_LOG_INFO(Filemon::GetLogger(), "File: " << request.threat.path << " -> Action: "
                                                    << ActionName(kIgnore) << " -> Result: Succeeded");
        ActionDone(request.threat, kIgnore, true);
        return false;
    }
    if ((action & kDisinfect) && request.threat.canDisinfect) {
        bool result = false;
        // The terminator runs first, on the file's path. When it returns 2 the disinfection is not
        // attempted and counts as failed, which still leaves the quarantine or delete bit to be
        // tried.
        if (!m_terminate || m_terminate(request.threat.path) != 2)
            result = Disinfect(request);
        QCL_LOG_INFO(Filemon::GetLogger(), "File: " << request.threat.path
                                                    << " -> Action: " << ActionName(kDisinfect)
                                                    << " -> Result: " << (result ? "Succeeded" : "Failed"));
        ActionDone(request.threat, kDisinfect, result);
        if (result)
            return true;
    }
    if (action & kQuarantine)
        return Attempt(request, kQuarantine, &CFMonPerformer::Quarantine);
    if (action & kDelete)
        return Attempt(request, kDelete, &CFMonPerformer::Delete);
    // Reached, for example, by action 1 on a threat that cannot be disinfected; in that case no
    // ActionDone was sent.
    return false;
}

bool CFMonPerformer::Disinfect(const ActionRequest& request) {
    return m_scanner && m_scanner->Disinfect(request.threat.path, request.threat.type);
}

bool CFMonPerformer::Delete(const ActionRequest& request) {
    if (!m_scanner)
        return false;
    // Only the file that was detected goes: a link along its path, or another file under its name, is
    // left alone.
    if (m_scanner->Delete(request.threat))
        return true;
    // The error code is read straight after the failed call, before another call can replace it.
    if (GetLastError() == ERROR_CANT_ACCESS_FILE)
        QCL_LOG_WARN(Filemon::GetLogger(),
                     "File: " << request.threat.path << " changed since the scan; it is left alone");
    return false;
}

bool CFMonPerformer::Quarantine(const ActionRequest& request) {
    if (!m_quarantine)
        return false;
    // Add fills in the identity of the file it stored, and the deletion below is bound to that
    // identity. If Add throws, the original is left untouched.
    Platform::FileIdentity copied{};
    try {
        m_quarantine->Add(request.threat, 1, &copied);  // source 1: the real-time monitor
    } catch (const Quarantine::QuarantineException&) {
        return false;
    }
    // Only the file that went into the container goes, reached without following links.
    Platform::DeleteFileNoFollowW(request.threat.path.c_str(), copied);
    // The outcome is judged by the path, not by the result of the deletion: a file that was stored
    // but is still there counts as a failure.
    return IsGone(request.threat.path);
}

// The monitor.

CFMonitor::CFMonitor(std::shared_ptr<AvCore::CAvCore> core,
                     std::shared_ptr<Quarantine::CQuarantine> quarantine, std::shared_ptr<CSettings> settings,
                     AvCore::ISkipList* skipList, std::shared_ptr<IProcessAnalyser> analyser,
                     ProcessTerminator terminate)
    : Filemon::CFileMonitor(core, static_cast<int32_t>(ScanFlags(settings)), WorkerCount()),
      m_skipList(skipList),
      m_performer(core, ScanFlags(settings), std::move(quarantine), std::move(terminate)),
      m_settings(settings),
      m_notificationLifetime(Platform::ProductDword(L"NotificationLifetime", kNotificationLifetimeMs)),
      m_notificationLimit(
          std::max<DWORD>(1, Platform::ProductDword(L"NotificationLimit", kNotificationLimit))),
      m_memRescanner(core, ScanFlags(settings), std::move(analyser)) {
    if (m_settings)
        m_defaultAction = m_settings->GetIntOption(kOptionDefaultAction);
    m_threatFound = ThreatFound.connect(
        [this](const AvCore::Threat& threat, const std::wstring& path) { HandleThreatFound(threat, path); });
    m_protectionGap = ProtectionGap.connect([this](const std::wstring& line) { HandleProtectionGap(line); });
    m_actionDone =
        m_performer.ActionDone.connect([this](const AvCore::Threat& threat, int32_t action, bool success) {
            HandleOnAction(threat, action, success);
        });
    if (m_settings)
        m_defActionChanged =
            m_settings->GetIntSignal(kOptionDefaultAction).connect([this](const int32_t& value) {
                QCL_LOG_DEBUG(Filemon::GetLogger(), "[HandleDefActionChanged]");
                SetDefaultAction(value);
            });
    m_memoryThreat = m_memRescanner.threatSignal.connect(
        [this](const AvCore::Threat& threat) { HandleMemoryThreat(threat); });
    // The thread starts only after the performer's signal is connected, so no outcome goes
    // unreported, and the instance is published last, when the monitor is fully set up.
    m_actionThread = std::thread([this] { ActionThread(); });
    g_instance = this;
}

CFMonitor::~CFMonitor() {
    CFMonitor* self = this;
    // Clears the pointer only if it still names this monitor, so one created later stays
    // published. The signals are disconnected after Shutdown, which lets an action still in
    // progress report its outcome.
    g_instance.compare_exchange_strong(self, nullptr);
    Shutdown();
    m_threatFound.disconnect();
    m_protectionGap.disconnect();
    m_actionDone.disconnect();
    m_defActionChanged.disconnect();
    m_memoryThreat.disconnect();
}

// The order matters. Joining the start thread first keeps a start in progress from bringing the
// base monitor up after it was stopped. The base monitor stops next, and only then the action
// thread, which finishes its current request and drops those still queued.
void CFMonitor::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        if (m_startThread.joinable())
            m_startThread.join();
    }
    // The qualified call stops the base monitor on this thread; CFMonitor::Stop would hand the
    // work to a new start thread instead.
    Filemon::CFileMonitor::Stop();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopActions = true;
    }
    m_wake.notify_all();
    if (m_actionThread.joinable())
        m_actionThread.join();
    m_memRescanner.Stop(true);
}

CFMonitor* CFMonitor::Instance() {
    return g_instance.load();
}

// The caller waits here for an earlier job but not for the new one. Neither a job nor anything it
// calls may come back here, because the thread would then wait for itself.
void CFMonitor::RunOnStartThread(void (CFMonitor::*job)()) {
    std::lock_guard<std::mutex> lock(m_startLock);
    // The previous start or stop finishes first, so that they never overlap.
    if (m_startThread.joinable())
        m_startThread.join();
    m_startThread = std::thread([this, job] { (this->*job)(); });
}

void CFMonitor::Start() {
    // The flag goes to 1 before the job runs and back to 0 after a failed start or a completed
    // stop. While it is 1, a repeated Start launches no second job.
    if (InterlockedCompareExchange(&m_started, 1, 0) == 0)
        RunOnStartThread(&CFMonitor::StartWorker);
    m_memRescanner.Start();
}

void CFMonitor::Stop() {
    if (IsRunning())
        RunOnStartThread(&CFMonitor::DoStop);
    m_memRescanner.Stop(false);
}

void CFMonitor::StartWorker() {
    Starting();
    try {
        Filemon::CFileMonitor::Start();
    } catch (const std::exception& error) {
        // Any failure of the start leaves the monitor stopped; the start thread must not end the service.
        QCL_LOG_ERROR(Filemon::GetLogger(), "File monitor start failed: " << error.what());
        // Lets a later Start try again.
        InterlockedExchange(&m_started, 0);
        Stopped();
        return;
    }
    Started();
}

void CFMonitor::DoStop() {
    Stopping();
    Filemon::CFileMonitor::Stop();
    Stopped();
    // Cleared last, so a new start is accepted only once the base monitor has stopped.
    InterlockedExchange(&m_started, 0);
}

void CFMonitor::HandleThreatFound(const AvCore::Threat& threat, const std::wstring& path) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[HandleThreatFound] " << path << " -> " << threat.name);
    QCL_LOG_INFO(Filemon::GetLogger(), "Threat found. File: " << threat.path << " -> " << threat.name);
    int32_t action;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        action = m_defaultAction;
    }
    // A file that could not be scanned is not known to be infected: the user decides, never a default
    // action that would destroy it.
    if (IsScanError(threat))
        action = kAsk;
    // Two paths travel with the request: threat.path is the file the performer acts on, path is
    // the one later handed to the driver to release it.
    PushAction(threat, path, action);
    CountStat(kStatDetections);
}

void CFMonitor::HandleMemoryThreat(const AvCore::Threat& threat) {
    if (m_skipList && m_skipList->IsSkipped(threat.path, threat.name.c_str()))
        return;
    int32_t action;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        action = m_defaultAction;
    }
    // The empty path marks a request with no file to release, so PerformAction skips both the
    // release and the cured count.
    PushAction(threat, std::wstring(), action);
}

void CFMonitor::PushAction(const AvCore::Threat& threat, const std::wstring& path, int32_t action) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[PushAction]");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_actions.push_back({threat, path, action});
    }
    m_wake.notify_all();
}

// With newId the entry is a question that waits for an answer; without it, a report with id -1
// that is delivered once. Takes m_lock itself, so the caller must not hold it.
void CFMonitor::PushNotification(const AvCore::Threat& threat, const std::wstring& path, bool newId,
                                 int32_t status) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[PushNotification]");
    std::lock_guard<std::mutex> lock(m_lock);
    // One question per file and threat: a file refused again (a scan error is not kept) asks nothing new.
    if (newId) {
        for (const QueuedNotification& queued : m_notifications)
            if (queued.item.id >= 0 && queued.item.path == path && queued.item.threat.name == threat.name)
                return;
    }
    ExpireNotifications(1);
    int64_t id = newId ? ++m_questionId : -1;
    m_notifications.push_back({{id, threat, status, path}, GetTickCount64()});
}

void CFMonitor::HandleProtectionGap(const std::wstring& line) {
    // The interface polls only threat notifications: the least of them that it shows and nobody has to
    // answer is an outcome report (id -1) with "no action" (status 0), the line as its name.
    AvCore::Threat notice;
    notice.name = kProtectionGapPrefix + line;
    PushNotification(notice, std::wstring(), false, 0);
}

// The caller holds m_lock. Entries are added at the back, so the front is the oldest and the loop
// can stop at the first one still valid. room is the number of entries about to be added: with a
// limit of 1000 and 1000 queued, room 1 drops one entry and the new one brings the queue back to
// 1000. A dropped question runs no action, and a late answer to it finds no matching id.
void CFMonitor::ExpireNotifications(size_t room) {
    const ULONGLONG now = GetTickCount64();
    while (!m_notifications.empty() && (now - m_notifications.front().queuedAt >= m_notificationLifetime ||
                                        m_notifications.size() + room > m_notificationLimit)) {
        const ThreatNotificationItem& oldest = m_notifications.front().item;
        QCL_LOG_INFO(Filemon::GetLogger(),
                     "Unanswered notification expired: " << oldest.path << " '" << oldest.threat.name << "'");
        m_notifications.pop_front();
        ++m_expiredNotifications;
    }
}

uint64_t CFMonitor::ExpiredNotifications() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_expiredNotifications;
}

// Called while the base class is still being constructed, so it must not depend on members. A
// setting of 0 means one worker per hardware thread, within limits: 16 threads give 12 workers,
// and an unknown count, reported as 0, gives 1.
uint32_t CFMonitor::WorkerCount() {
    DWORD configured = Platform::ProductDword(L"RealTimeWorkers", 0);
    if (configured == 0)
        configured = std::thread::hardware_concurrency();
    return std::clamp<uint32_t>(configured, 1, kMaxWorkers);
}

void CFMonitor::ActionThread() {
    for (;;) {
        ActionRequest request;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_for(lock, std::chrono::milliseconds(50),
                            [this] { return m_stopActions || !m_actions.empty(); });
            // Tested before the queue, so a stop leaves the remaining requests undone.
            if (m_stopActions)
                return;
            if (m_actions.empty())
                continue;
            // The request is taken out and the lock released before it is performed: the outcome
            // handler calls PushNotification, which locks m_lock again and would deadlock if it
            // were still held.
            request = std::move(m_actions.front());
            m_actions.pop_front();
        }
        // An exception leaving a thread function ends the whole process. Here it costs only this
        // request, and the loop goes on with the next.
        try {
            PerformAction(request);
        } catch (const std::exception& error) {
            QCL_LOG_ERROR(Filemon::GetLogger(), "[PerformAction] failed: " << error.what());
        } catch (...) {
            QCL_LOG_ERROR(Filemon::GetLogger(), "[PerformAction] failed");
        }
    }
}

void CFMonitor::PerformAction(const ActionRequest& request) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[PerformAction] " << request.path << " Action: " << request.action);
    const int32_t action = request.action;
    // Only a pure Ask skips the performer. A combination such as 129 (128 + 1) first tries to
    // disinfect and asks the user only if that fails.
    if (action != kAsk) {
        bool result = m_performer.Perform(request, action);
        ActionPerformed(request.threat, static_cast<QarvinAV::Action>(action), result);
        if (result) {
            // Requests from the memory rescanner have no path and nothing to release.
            if ((action & (kDisinfect | kDelete | kQuarantine)) && !request.path.empty()) {
                ReleaseBlockedFile(request.path, (action & kDisinfect) ? 0 : 1);
                CountStat(kStatCured);
            }
            return;
        }
    }
    if (action & kAsk)
        PushNotification(request.threat, request.path, true, 0);
    // Reached by questions and failed actions, and also by Ignore, for which Perform returns
    // false.
    ThreatPending(request.threat);
}

// Runs on the action thread inside Perform, once for each step reported. Each step has a success
// status followed by its failure status, so a failed disinfection followed by a successful
// quarantine queues two reports, 4 and then 11.
void CFMonitor::HandleOnAction(const AvCore::Threat& threat, int32_t action, bool success) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[HandleOnAction]");
    int32_t status;
    switch (action) {
        case kDisinfect:
            status = success ? 3 : 4;
            break;
        case kDelete:
            status = success ? 7 : 8;
            break;
        case kQuarantine:
            status = success ? 11 : 12;
            break;
        default:
            status = 1;
            break;
    }
    PushNotification(threat, std::wstring(), false, status);
}

// Only the front entry is offered. A report is removed as it is fetched, but a question stays and
// is returned again on each poll until it is answered, expires or its file is found missing;
// entries behind it wait.
bool CFMonitor::GetThreatNotification(ThreatNotificationItem& item) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ExpireNotifications(0);
        if (m_notifications.empty())
            return false;
        item = m_notifications.front().item;
        if (item.id < 0)
            m_notifications.pop_front();
    }
    if (item.id < 0)
        return true;
    const std::wstring& path = item.threat.path;
    // The file is looked up without holding m_lock, so a slow disk does not hold up detections and
    // actions. Network paths are not looked up and count as present.
    if (IsUncPath(path) || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    QCL_LOG_INFO(Filemon::GetLogger(),
                 "Queued threat not found: " << path << " -> Removing from notification queue");
    std::lock_guard<std::mutex> lock(m_lock);
    // The question may have been answered or have expired while the lock was free; comparing the
    // id keeps a different entry from being removed. The result is false although item was filled
    // in, so the caller must ignore it.
    if (!m_notifications.empty() && m_notifications.front().item.id == item.id)
        m_notifications.pop_front();
    return false;
}

void CFMonitor::ApplyAction(int64_t id, int32_t action) {
    QCL_LOG_DEBUG(Filemon::GetLogger(), "[ApplyAction]");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the question at the front can be answered; an answer to one that has already gone
        // does nothing.
        if (m_notifications.empty() || m_notifications.front().item.id != id)
            return;
        const ThreatNotificationItem& oldest = m_notifications.front().item;
        // The request copies the threat and path because oldest refers into the queue and is
        // invalid after the pop below.
        ActionRequest request{oldest.threat, oldest.path, action};
        // The file may have been put on the skip list after the question was asked; the question
        // is then closed without an action. IsSkipped runs under m_lock here and must not call
        // back into the monitor.
        if (m_skipList && m_skipList->IsSkipped(oldest.threat.path, oldest.threat.name.c_str()))
            QCL_LOG_INFO(Filemon::GetLogger(), "Alert action skipped: " << oldest.threat.path);
        else
            m_actions.push_back(std::move(request));
        m_notifications.pop_front();
    }
    m_wake.notify_all();
}

// Applies to later detections only; requests already queued keep the action they were given when
// the threat was found.
void CFMonitor::SetDefaultAction(int32_t action) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_defaultAction = action;
}
