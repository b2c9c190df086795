// CFMonitor: the kernel's real-time protection. Each detection of the file monitor becomes an action
// request with the default action (option 16); one action thread performs the requests through
// CFMonPerformer; questions for the user and the outcome of every action wait in a notification queue
// that the user interface polls. It also owns the memory rescanner and starts it with the monitor.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RpcInterfaces_types.h"
#include "wardhost/activethreats/MemRescanner.h"
#include "wardhost/avcore/ISkipList.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/filemonitor/FileMonitor.h"

namespace Quarantine {
class CQuarantine;
}
class CSettings;

// One real-time action to perform: the target path is the DOS path the driver reported, empty for
// threats from other sources.
struct ActionRequest {
    AvCore::Threat threat;
    std::wstring path;
    int32_t action = 0;
};

// One entry of the notification queue: a question (id from 1 up, status 0) or an outcome report (id -1).
// A notice of time without protection is an outcome report with status 0 (no action), no path and the
// filter's line as the threat's name.
struct ThreatNotificationItem {
    int64_t id = 0;
    AvCore::Threat threat;
    int32_t status = 0;
    std::wstring path;
};

// Ends the processes that run a file: 0 none ran it, 1 all ended, 2 one stayed.
using ProcessTerminator = std::function<int(const std::wstring& path)>;

class CFMonPerformer {
public:
    boost::signals2::signal<void(const AvCore::Threat&, int32_t, bool)> ActionDone;

    CFMonPerformer(std::shared_ptr<AvCore::CAvCore> core, DWORD scanFlags,
                   std::shared_ptr<Quarantine::CQuarantine> quarantine, ProcessTerminator terminate);

    // True when the action cured the file; ActionDone fires for each attempt made.
    bool Perform(const ActionRequest& request, int32_t action);
    bool Disinfect(const ActionRequest& request);
    bool Delete(const ActionRequest& request);
    bool Quarantine(const ActionRequest& request);
    static const char* ActionName(int32_t action);

private:
    bool Attempt(const ActionRequest& request, int32_t action,
                 bool (CFMonPerformer::*step)(const ActionRequest&));

    std::shared_ptr<AvCore::CAvCoreScanner> m_scanner;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    ProcessTerminator m_terminate;
};

class CFMonitor : public Filemon::CFileMonitor {
public:
    boost::signals2::signal<void()> Starting;
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void()> Stopping;
    boost::signals2::signal<void()> Stopped;
    boost::signals2::signal<void(const AvCore::Threat&)> ThreatPending;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, bool)> ActionPerformed;

    // settings may be null (tests): engine flags -1 and the default action 128 then.
    CFMonitor(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<Quarantine::CQuarantine> quarantine,
              std::shared_ptr<CSettings> settings, AvCore::ISkipList* skipList,
              std::shared_ptr<IProcessAnalyser> analyser, ProcessTerminator terminate = {});
    ~CFMonitor() override;

    // Ends the start, the file monitor, the action thread and the memory rescanner, and waits for them; the
    // owner calls it before the parts the monitor uses go. Afterwards nothing runs; only destruction is left.
    void Shutdown();

    // The process's monitor, for the skip list's release of blocked files; null when there is none.
    static CFMonitor* Instance();

    // Both return at once; the file monitor starts and stops on the start thread.
    void Start();
    void Stop();
    // 1 from a Start until a stop or a failed start.
    LONG IsRunning() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_started), 0, 0);
    }

    void HandleThreatFound(const AvCore::Threat& threat, const std::wstring& path);
    // The oldest notification for the user interface: outcome reports leave the queue, questions stay
    // until answered; a question about a local file that is gone is dropped.
    bool GetThreatNotification(ThreatNotificationItem& item);
    // Answers the oldest question only.
    void ApplyAction(int64_t id, int32_t action);
    void SetDefaultAction(int32_t action);
    // Notifications that nobody read or answered in time, or that a full queue pushed out.
    uint64_t ExpiredNotifications();
    // The real-time workers: HKLM "RealTimeWorkers" when set, else one per processor; at most 12.
    static uint32_t WorkerCount();

private:
    struct QueuedNotification {
        ThreatNotificationItem item;
        ULONGLONG queuedAt = 0;  // GetTickCount64
    };
    // Under m_lock: drops what is too old, and the oldest while the queue is full.
    void ExpireNotifications(size_t room);

    void HandleMemoryThreat(const AvCore::Threat& threat);
    void HandleOnAction(const AvCore::Threat& threat, int32_t action, bool success);
    void PushAction(const AvCore::Threat& threat, const std::wstring& path, int32_t action);
    void PushNotification(const AvCore::Threat& threat, const std::wstring& path, bool newId, int32_t status);
    void HandleProtectionGap(const std::wstring& line);
    void PerformAction(const ActionRequest& request);
    void ActionThread();
    void StartWorker();
    void DoStop();
    // Runs the job on a new start thread once the previous one ended.
    void RunOnStartThread(void (CFMonitor::*job)());

    AvCore::ISkipList* m_skipList;
    int32_t m_defaultAction = 128;
    CFMonPerformer m_performer;
    std::shared_ptr<CSettings> m_settings;
    std::list<ActionRequest> m_actions;
    std::list<QueuedNotification> m_notifications;
    ULONGLONG m_notificationLifetime;  // ms; HKLM "NotificationLifetime"
    size_t m_notificationLimit;        // HKLM "NotificationLimit"
    uint64_t m_expiredNotifications = 0;
    std::thread m_actionThread;
    std::condition_variable m_wake;
    std::mutex m_lock;  // the default action, both queues, the id counter and the stop flag
    bool m_stopActions = false;
    std::mutex m_startLock;  // guards m_startThread
    std::thread m_startThread;
    volatile LONG m_started = 0;
    int64_t m_questionId = 0;
    CMemRescanner m_memRescanner;
    boost::signals2::scoped_connection m_threatFound;
    boost::signals2::scoped_connection m_protectionGap;
    boost::signals2::scoped_connection m_actionDone;
    boost::signals2::scoped_connection m_defActionChanged;
    boost::signals2::scoped_connection m_memoryThreat;
};
