#include "wardhost/kernel/Collection.h"

void CCollection::MarkChanged(int64_t key) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto item = std::make_shared<Item_t>();
    item->serial = ++m_serial;
    m_items[key] = item;
}

void CCollection::Touch(int64_t key) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    found->second->serial = ++m_serial;
}

void CCollection::MarkRemoved(int64_t key) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    found->second->removed = true;
    found->second->serial = ++m_serial;
}

void CCollection::GetDelta(QarvinAV::CollectionDelta& delta, int64_t snapshotId) {
    delta.changeList.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    delta.snapshot = m_serial;
    // A client that polled before a restart holds a larger number than this run has reached; without
    // this it would miss every item registered up to that number.
    if (snapshotId > m_serial)
        snapshotId = 0;
    if (m_serial <= snapshotId)
        return;
    for (const auto& [key, item] : m_items)
        if (item->serial > snapshotId)
            delta.changeList[key] = !item->removed;
}
