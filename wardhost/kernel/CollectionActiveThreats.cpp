/*
 * Turns the signals of the active threats manager into change serials, so that polling clients
 * learn which threats appeared, changed or went. The collection stores keys only. GetEntry asks
 * the manager for the details on each call, so they are as current as the manager's own.
 */
#include "wardhost/kernel/CollectionActiveThreats.h"

#include "wardhost/kernel/CollectionThreats.h"

CActiveThreatsCollection::CActiveThreatsCollection(std::shared_ptr<CActiveThreatsManager> activeThreats)
    : m_activeThreats(std::move(activeThreats)) {
    using Entry = CActiveThreatsManager::Entry;
    // Connected before the entries are read, so a threat added in between is not missed; one that
    // arrives both ways just takes a newer serial.
    m_connections.emplace_back(m_activeThreats->ThreatAdded.connect(
        [this](const Entry& entry) { MarkChanged(CollectionKey(entry.id)); }));
    m_connections.emplace_back(m_activeThreats->ThreatRemoved.connect(
        [this](const Entry& entry) { MarkRemoved(CollectionKey(entry.id)); }));
    // Touch, unlike MarkChanged, can't bring a removed key back as present.
    m_connections.emplace_back(m_activeThreats->ThreatChanged.connect(
        [this](const Entry& entry) { Touch(CollectionKey(entry.id)); }));
    std::vector<Entry> entries;
    m_activeThreats->GetEntries(entries);
    for (const auto& entry : entries)
        MarkChanged(CollectionKey(entry.id));
}

bool CActiveThreatsCollection::GetEntry(QarvinAV::ThreatEntry& entry, int64_t id) {
    CActiveThreatsManager::Entry found;
    if (!m_activeThreats->GetEntry(static_cast<uint32_t>(id), found))
        return false;
    entry.id = id;
    entry.path = found.path;
    entry.name = found.name;
    entry.type = static_cast<QarvinAV::ObjectType>(found.type);
    entry.isSuspected = found.isSuspected;
    entry.isContainer = found.isContainer;
    entry.isHidden = found.isHidden;
    entry.status = QarvinAV::StatusNoAction;
    // Delete, quarantine and skip are offered for every threat. A hidden one that can be
    // disinfected adds ActionDisinfect but not ActionHide.
    entry.actionMask = QarvinAV::ActionDelete | QarvinAV::ActionQuarantine | QarvinAV::ActionSkip |
                       (found.canDisinfect ? QarvinAV::ActionDisinfect : 0) |
                       (found.isHidden ? 0 : QarvinAV::ActionHide);
    return true;
}
