// CAvStatSender: forwards the name of every detected threat to the auxiliary service (AddVirusStat on the
// Aux pipe) from a worker thread of its own, so that a detection never waits for that service.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "wardhost/avcore/Threat.h"

class CTaskManager;

class CAvStatSender {
public:
    // Names waiting for an absent auxiliary service are kept up to this many; later ones are dropped.
    static constexpr size_t DefaultQueueLimit = 10000;

    // Starts the worker thread.
    explicit CAvStatSender(size_t queueLimit = DefaultQueueLimit);
    // Disconnects, interrupts the worker and joins it; names not yet sent are lost.
    ~CAvStatSender();
    CAvStatSender(const CAvStatSender&) = delete;
    CAvStatSender& operator=(const CAvStatSender&) = delete;

    void ConnectTaskManager(std::shared_ptr<CTaskManager> taskManager);
    // The real-time monitor's ThreatPending(threat); any monitor with it fits.
    template <class Monitor>
    void ConnectFileMonitor(std::shared_ptr<Monitor> monitor) {
        m_monitorThreat =
            monitor->ThreatPending.connect([this](const AvCore::Threat& threat) { OnMonitorThreat(threat); });
        m_fileMonitor = std::move(monitor);
    }

    // Queue the threat's name; neither wakes the worker, which looks every 100 ms.
    void OnMonitorThreat(const AvCore::Threat& threat);
    void OnTaskThreat(int64_t taskId, const AvCore::Threat& threat);

private:
    void Run();
    void Enqueue(const std::wstring& name);
    // Sends the queue over one connection until it is empty; a transport failure leaves the head queued.
    void Deliver();

    boost::thread m_worker;
    std::shared_ptr<void> m_fileMonitor;
    std::shared_ptr<CTaskManager> m_taskManager;
    const size_t m_queueLimit;
    std::deque<std::wstring> m_queue;  // guarded by m_lock
    // The ids of the latest task detections (guarded by m_lock), so that the monitor's copy of one is not
    // sent again; a handful covers the moment between the two.
    static constexpr size_t kTaskThreatIdsKept = 256;
    std::deque<uint32_t> m_taskThreatIds;
    bool m_overflowLogged = false;  // guarded by m_lock; one warning per overflow, until the queue drains
    boost::mutex m_lock;            // never held during an RPC call
    boost::condition_variable m_wake;
    boost::signals2::connection m_taskThreat;
    boost::signals2::connection m_monitorThreat;
};
