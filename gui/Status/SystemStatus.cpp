/*
 * Keeps the list of protection problems and which one is shown as current. An item emits
 * StateChanged, the list updates that entry's flag and the active count under its lock, picks the
 * current item and then emits CurrentChanged. The methods ending in Locked expect the caller to
 * hold the lock, which is not recursive.
 */
#include "SystemStatus.h"

#include <afx.h>

namespace {

std::wstring SkinString(UINT id) {
    CStringW text;
    return text.LoadString(id) ? std::wstring(text.GetString()) : std::wstring();
}

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

CSSThreatBase::CSSThreatBase(UINT titleId, UINT descriptionId, bool alternateLayout)
    : m_title(SkinString(titleId)),
      m_description(SkinString(descriptionId)),
      m_alternateLayout(alternateLayout) {}

CSSThreatUpdate::CSSThreatUpdate(Clock now, std::function<void()> showUpdates)
    : CSSThreatBase(7105, 7106, false), m_now(std::move(now)), m_showUpdates(std::move(showUpdates)) {}

bool CSSThreatUpdate::Outdated() {
    uint64_t last = m_lastUpdate.load();
    if (last == kNoTime)
        return false;
    // Whole days only: 30 days and 23 hours count as 30 and are still accepted, 31 full days are
    // not. A time in the future gives no positive count and is not outdated.
    int64_t days = (m_now() - static_cast<int64_t>(last)) / kSecondsPerDay;
    return days > 30;
}

void CSSThreatUpdate::SetLastUpdateTime(uint64_t seconds) {
    if (seconds == kNoTime)
        return;
    m_lastUpdate = seconds;
    // Emitted even when the state is the same; the list filters out repeats.
    StateChanged(Outdated());
}

bool CSSThreatUpdate::IsActive() {
    return Outdated();
}

void CSSThreatUpdate::Fix() {
    if (m_showUpdates)
        m_showUpdates();
}

void CSystemStatusThreats::Add(ISystemStatusThreat* item) {
    if (!item)
        return;
    std::shared_ptr<ISystemStatusThreat> owned(item);
    // The item is asked before the lock is taken, because its code may be slow or call back.
    bool active = owned->IsActive();
    size_t index;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        index = m_entries.size();
        m_entries.push_back({owned, active});
        if (active)
            ++m_activeCount;
    }
    // The index stays valid as the item's identity because entries are only ever appended.
    owned->StateChanged.connect([this, index](bool state) { OnItemStateChanged(index, state); });
}

void CSystemStatusThreats::OnItemStateChanged(size_t index, bool active) {
    ISystemStatusThreat* current;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only a real change moves the count, so a repeated report cannot count an item twice.
        if (index < m_entries.size() && m_entries[index].active != active) {
            m_entries[index].active = active;
            m_activeCount += active ? 1 : -1;
        }
        current = CurrentLocked();
    }
    // Emitted after the lock is released, so a slot may call GetCurrent without deadlock. It fires
    // even when the current item is the same.
    CurrentChanged(current);
}

long CSystemStatusThreats::GetActiveCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_activeCount;
}

ISystemStatusThreat* CSystemStatusThreats::CurrentLocked() {
    if (m_current >= m_entries.size() || m_activeCount == 0)
        return nullptr;
    if (m_entries[m_current].active)
        return m_entries[m_current].item.get();
    return AdvanceLocked();
}

ISystemStatusThreat* CSystemStatusThreats::AdvanceLocked() {
    size_t n = m_entries.size();
    // Wraps round and leaves out the current entry: with 3 entries and current 2 it tries 0, then
    // 1.
    for (size_t step = 1; step < n; ++step) {
        size_t at = (m_current + step) % n;
        if (m_entries[at].active) {
            m_current = at;
            break;
        }
    }
    if (m_current >= n || m_activeCount == 0 || !m_entries[m_current].active)
        return nullptr;
    return m_entries[m_current].item.get();
}

ISystemStatusThreat* CSystemStatusThreats::GetCurrent() {
    std::lock_guard<std::mutex> hold(m_lock);
    return CurrentLocked();
}

ISystemStatusThreat* CSystemStatusThreats::Advance() {
    std::lock_guard<std::mutex> hold(m_lock);
    AdvanceLocked();
    // If no other item is active, this still returns the current one when it is active.
    return CurrentLocked();
}

ISystemStatusThreat* CSystemStatusThreats::First() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_iteration = 0;
    return m_entries.empty() ? nullptr : m_entries[0].item.get();
}

// Continues the walk that First restarts. The position is shared by all callers and separate from
// the current item; inactive items are included.
ISystemStatusThreat* CSystemStatusThreats::Next() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_iteration;
    return m_iteration < m_entries.size() ? m_entries[m_iteration].item.get() : nullptr;
}

ISystemStatusThreat* CSystemStatusThreats::FindById(int id) {
    // Copies the shared pointers so that GetId runs without the lock.
    std::vector<std::shared_ptr<ISystemStatusThreat>> items;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry& e : m_entries)
            items.push_back(e.item);
    }
    for (const auto& item : items) {
        if (item->GetId() == id)
            return item.get();
    }
    return nullptr;
}

void CSystemStatusThreats::FixById(int id) {
    if (ISystemStatusThreat* item = FindById(id))
        item->Fix();
}
