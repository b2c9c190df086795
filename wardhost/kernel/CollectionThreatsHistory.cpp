/*
 * Collects detections and action outcomes from the task manager, the file monitor and the mail
 * monitor into one growing list. Each source turns its event into an entry through EntryOf and
 * hands it to Add, which gives it a position and marks that position as changed. A threat that is
 * found and then acted on therefore leaves two entries, one per event.
 */
#include "wardhost/kernel/CollectionThreatsHistory.h"

namespace {

// The id is left for Add to fill in. The action mask is 0 because a history entry records what
// happened and offers nothing to do.
QarvinAV::ThreatEntry EntryOf(const AvCore::Threat& threat, QarvinAV::ActionStatus status) {
    QarvinAV::ThreatEntry entry;
    entry.path = threat.path;
    entry.name = threat.name;
    entry.type = static_cast<QarvinAV::ObjectType>(threat.type);
    entry.isSuspected = threat.isSuspected;
    entry.isContainer = threat.isContainer;
    entry.actionMask = 0;
    entry.status = status;
    return entry;
}

}  // namespace

CThreatsHistoryCollection::CThreatsHistoryCollection(std::shared_ptr<CTaskManager> taskManager)
    : m_taskManager(std::move(taskManager)) {
    m_connections.emplace_back(m_taskManager->ThreatFound.connect(
        [this](int64_t, const AvCore::Threat& threat) { Add(EntryOf(threat, QarvinAV::StatusNoAction)); }));
    m_connections.emplace_back(m_taskManager->ActionPerformed.connect(
        [this](int64_t, const AvCore::Threat& threat, QarvinAV::ActionStatus status) {
            Add(EntryOf(threat, status));
        }));
}

void CThreatsHistoryCollection::Add(QarvinAV::ThreatEntry entry) {
    int64_t position = 0;
    {
        std::lock_guard<std::mutex> lock(m_historyLock);
        // Size and append must stay under one lock so that position and index agree: with three
        // entries stored, the new one gets position 3 and lands at index 3.
        position = static_cast<int64_t>(m_history.size());
        entry.id = position;
        m_history.push_back(std::move(entry));
    }
    // Marked only after the entry is stored, so a client that learns of the position can already
    // fetch it.
    MarkChanged(position);
}

bool CThreatsHistoryCollection::GetEntry(QarvinAV::ThreatEntry& entry, int64_t position) {
    std::lock_guard<std::mutex> lock(m_historyLock);
    if (position < 0 || position >= static_cast<int64_t>(m_history.size()))
        return false;
    // Copied out under the lock, as an append from another thread may move the vector's storage.
    entry = m_history[static_cast<size_t>(position)];
    return true;
}

void CThreatsHistoryCollection::OnFileMonitorThreat(const AvCore::Threat& threat) {
    Add(EntryOf(threat, QarvinAV::StatusNoAction));
}

void CThreatsHistoryCollection::OnFileMonitorAction(const AvCore::Threat& threat, int32_t action,
                                                    bool success) {
    switch (action) {
        case QarvinAV::ActionDisinfect:
            Add(EntryOf(threat, success ? QarvinAV::StatusDisinfected : QarvinAV::StatusDisinfectFailed));
            break;
        case QarvinAV::ActionDelete:
            Add(EntryOf(threat, success ? QarvinAV::StatusDeleted : QarvinAV::StatusDeleteFailed));
            break;
        case QarvinAV::ActionQuarantine:
            Add(EntryOf(threat, success ? QarvinAV::StatusQuarantined : QarvinAV::StatusQuarantineFailed));
            break;
        default:
            break;
    }
}

void CThreatsHistoryCollection::OnInfectedMail(bool incoming, const std::wstring& sender,
                                               const AvCore::Threat& threat) {
    QarvinAV::ThreatEntry entry = EntryOf(threat, QarvinAV::StatusDeleted);
    // The path of a mail threat is replaced by a description: an incoming mail from X is listed as
    // "<< Mail from: X", an outgoing one with ">>".
    entry.path = std::wstring(incoming ? L"<<" : L">>") + L" Mail from: " + sender;
    Add(std::move(entry));
}
