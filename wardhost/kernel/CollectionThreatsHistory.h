// Every detection and action outcome of this run of the service, in order of arrival, keyed by
// position. It only grows and is never stored.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "wardhost/avcore/Threat.h"
#include "wardhost/kernel/Collection.h"
#include "wardhost/tasks/TaskManager.h"

class CThreatsHistoryCollection : public CCollection {
public:
    explicit CThreatsHistoryCollection(std::shared_ptr<CTaskManager> taskManager);

    // Appends one entry under the next position and marks it.
    void Add(QarvinAV::ThreatEntry entry);
    // False for a position below 0 or not below the list's length.
    bool GetEntry(QarvinAV::ThreatEntry& entry, int64_t position);

    // The real-time file monitor's and the mail monitor's notifications, connected where those
    // components are built. An action other than disinfect, delete or quarantine adds nothing.
    void OnFileMonitorThreat(const AvCore::Threat& threat);
    void OnFileMonitorAction(const AvCore::Threat& threat, int32_t action, bool success);
    void OnInfectedMail(bool incoming, const std::wstring& sender, const AvCore::Threat& threat);

private:
    std::mutex m_historyLock;  // guards m_history; never held together with the collection's own mutex
    std::vector<QarvinAV::ThreatEntry> m_history;
    std::shared_ptr<CTaskManager> m_taskManager;
    std::vector<boost::signals2::scoped_connection> m_connections;  // cut before the manager is released
};
