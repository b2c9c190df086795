/*
 * Follows one task's wrapper and marks a key per threat, while GetEntry builds the client's view
 * from the wrapper's current record, so a later action shows in the status.
 */
#include "wardhost/kernel/CollectionThreats.h"

#include <windows.h>

CThreatsCollection::CThreatsCollection(std::shared_ptr<CTaskWrapper> wrapper)
    : m_wrapper(std::move(wrapper)) {
    m_connections.emplace_back(m_wrapper->ThreatFound.connect(
        [this](const AvCore::Threat& threat) { MarkChanged(CollectionKey(threat.id)); }));
    m_connections.emplace_back(m_wrapper->ActionPerformed.connect(
        [this](const AvCore::Threat& threat, QarvinAV::Action, QarvinAV::ActionStatus) {
            Touch(CollectionKey(threat.id));
        }));
    // Read after the signals are connected: a threat found between the two steps would otherwise
    // go unmarked.
    std::vector<ThreatRecord> threats;
    m_wrapper->GetThreats(threats);
    for (const auto& record : threats)
        MarkChanged(CollectionKey(record.threat.id));
}

bool CThreatsCollection::GetEntry(QarvinAV::ThreatEntry& entry, int64_t id) {
    ThreatRecord record;
    // The cast undoes CollectionKey's sign extension: threat id 0xFFFFFFFE has the key -2, and -2
    // cut to 32 unsigned bits is 0xFFFFFFFE again.
    if (!m_wrapper->GetThreat(record, static_cast<uint32_t>(id)))
        return false;
    const AvCore::Threat& threat = record.threat;
    entry.id = CollectionKey(threat.id);
    entry.path = threat.path;
    entry.name = threat.name;
    entry.type = static_cast<QarvinAV::ObjectType>(threat.type);
    entry.isSuspected = threat.isSuspected;
    entry.isContainer = threat.isContainer;
    entry.status = record.status;
    // Nothing can be done to an object inside a container or on a network share.
    if (threat.isContainer || PathIsUNCW(threat.path.c_str()))
        entry.actionMask = 0;
    else
        entry.actionMask = QarvinAV::ActionDelete | QarvinAV::ActionQuarantine |
                           (threat.canDisinfect ? QarvinAV::ActionDisinfect : 0);
    return true;
}
