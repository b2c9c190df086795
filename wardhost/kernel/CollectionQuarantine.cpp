/*
 * Mirrors the quarantine as collection keys: its signals mark keys as added or removed, and
 * GetEntry fetches the details from the quarantine itself at the time of asking.
 */
#include "wardhost/kernel/CollectionQuarantine.h"

CQuarantineCollection::CQuarantineCollection(std::shared_ptr<Quarantine::CQuarantine> quarantine)
    : m_quarantine(std::move(quarantine)) {
    // Connected before the current entries are read: the loaders may still be adding entries, and one
    // added in between would otherwise never be reported.
    m_connections.emplace_back(
        m_quarantine->EntryAdded.connect([this](int32_t id, const Quarantine::Entry&) { MarkChanged(id); }));
    m_connections.emplace_back(m_quarantine->EntryRemoved.connect([this](int32_t id) { MarkRemoved(id); }));
    Quarantine::EntryMap entries;
    m_quarantine->GetEntries(entries);
    for (const auto& entry : entries)
        MarkChanged(entry.first);
}

bool CQuarantineCollection::GetEntry(QarvinAV::QuarantineEntry& entry, int64_t id) {
    Quarantine::Entry found;
    // Collection keys have 64 bits and quarantine ids 32, hence the cast; the entry goes back to
    // the client under the key it asked for.
    if (!m_quarantine->GetEntry(static_cast<int32_t>(id), found))
        return false;
    entry.id = id;
    entry.path = found.OriginalPath;
    entry.name = found.ThreatName;
    entry.type = static_cast<QarvinAV::ObjectType>(found.Type);
    entry.isSuspected = found.IsSuspected;
    entry.status = QarvinAV::StatusNoAction;
    // Delete and restore are offered for every entry, disinfect only where the quarantine says it
    // can be done.
    entry.actionMask = QarvinAV::ActionDelete | QarvinAV::ActionRestore |
                       (found.CanDisinfect ? QarvinAV::ActionDisinfect : 0);
    return true;
}
