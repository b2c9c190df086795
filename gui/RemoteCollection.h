// Client-side mirrors of the core service's collections, brought up to date by the deltas it reports
// against a snapshot number, and the mirrors that start-up makes.
#pragma once

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gui/Rpc/RpcProxy.h"

// Collection ids of the core service.
namespace CollectionId {
inline constexpr int64_t ActiveThreats = 0x4000000000000001LL;
inline constexpr int64_t Quarantine = 0x4000000000000002LL;
inline constexpr int64_t Options = 0x4000000000000004LL;
inline constexpr int64_t Features = 0x4000000000000005LL;
}  // namespace CollectionId

// One mirror. `Fetch` reads a present item's entry with the collection's own call and answers whether
// the mirror takes it; an item it does not take is removed from the mirror.
template <class Entry>
class CRemoteCollection {
public:
    using Fetch = std::function<bool(CRpcProxy&, int64_t key, Entry& entry)>;

    CRemoteCollection(CRpcProxy& proxy, int64_t collectionId, Fetch fetch)
        : m_proxy(proxy), m_collectionId(collectionId), m_fetch(std::move(fetch)) {}
    CRemoteCollection(const CRemoteCollection&) = delete;
    CRemoteCollection& operator=(const CRemoteCollection&) = delete;

    // True when the items changed or the connection state flipped since the last update; each flip counts
    // once, so that a list shows the connection's state once. Items stay while the service is away.
    bool Update() {
        if (!m_proxy.IsConnected()) {
            bool wasOnline = m_online;
            m_online = false;
            return wasOnline;
        }
        QarvinAV::CollectionDelta delta;
        delta.snapshot = 0;
        m_proxy.GetCollectionDelta(delta, m_collectionId, m_version);
        if (delta.snapshot > m_version) {
            for (const auto& [key, present] : delta.changeList) {
                if (present)
                    Take(key);
                else
                    Remove(key);
            }
            m_version = delta.snapshot;
            return true;
        }
        bool online = m_proxy.IsConnected();
        if (m_online == online)
            return false;
        m_online = online;
        return true;
    }

    int64_t CollectionId() const { return m_collectionId; }
    int64_t Version() const { return m_version; }
    bool IsOnline() const { return m_online; }
    size_t Size() const { return m_entries.size(); }
    // Items in the order they arrived.
    const Entry& At(size_t index) const { return *m_entries[index].second; }
    int64_t KeyAt(size_t index) const { return m_entries[index].first; }
    // Null when the mirror does not hold the key.
    const Entry* Find(int64_t key) const {
        auto found = m_byKey.find(key);
        return found == m_byKey.end() ? nullptr : found->second.get();
    }

protected:
    CRpcProxy& m_proxy;

private:
    void Take(int64_t key) {
        auto found = m_byKey.find(key);
        if (found != m_byKey.end()) {
            // Fetched again into the entry in place, so its position in the list stays.
            if (!m_fetch(m_proxy, key, *found->second))
                Remove(key);
            return;
        }
        auto entry = std::make_shared<Entry>();
        if (!m_fetch(m_proxy, key, *entry))
            return;
        m_byKey.emplace(key, entry);
        m_entries.emplace_back(key, entry);
    }

    void Remove(int64_t key) {
        if (m_byKey.erase(key) == 0)
            return;
        m_entries.erase(std::find_if(m_entries.begin(), m_entries.end(),
                                     [key](const auto& item) { return item.first == key; }));
    }

    const int64_t m_collectionId;
    const Fetch m_fetch;
    int64_t m_version = 0;  // snapshot of the last delta applied
    std::map<int64_t, std::shared_ptr<Entry>> m_byKey;
    std::vector<std::pair<int64_t, std::shared_ptr<Entry>>> m_entries;  // list order, read by index
    bool m_online = false;
};

// Threats of the active-threats collection or of one task. Hidden active threats are taken only when
// `includeHidden` is set; a task's threats are all taken.
class CThreatsCache : public CRemoteCollection<QarvinAV::ThreatEntry> {
public:
    CThreatsCache(CRpcProxy& proxy, int64_t collectionId, bool includeHidden);
    bool IncludesHidden() const { return m_includeHidden; }

private:
    const bool m_includeHidden;
};

// The quarantine, whose items the core service hands out as quarantine entries.
class CQuarantineCache : public CRemoteCollection<QarvinAV::QuarantineEntry> {
public:
    explicit CQuarantineCache(CRpcProxy& proxy);
};

// Feature id -> status (1 on, 2 off).
class CFeaturesCache : public CRemoteCollection<int32_t> {
public:
    explicit CFeaturesCache(CRpcProxy& proxy);
};

// The mirrors that the application object owns from start-up on.
class CCachedCollections {
public:
    explicit CCachedCollections(CRpcProxy& proxy);

    // The main window's timer: each mirror in turn, and its signal when it changed.
    void Refresh();

    boost::signals2::signal<void()> ActiveThreatsChanged;
    boost::signals2::signal<void()> QuarantineChanged;
    boost::signals2::signal<void()> FeaturesChanged;

    // Shared, so that a list may keep the mirror it shows.
    std::shared_ptr<CThreatsCache> activeThreats;
    std::shared_ptr<CQuarantineCache> quarantine;
    std::shared_ptr<CFeaturesCache> features;
};
