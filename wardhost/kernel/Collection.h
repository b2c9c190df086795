// CCollection: change bookkeeping of one list that clients poll. Every change takes the next serial; a
// delta answers the keys whose serial is newer than the client's snapshot, present or removed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "RpcInterfaces_types.h"

class CCollection {
public:
    struct Item_t {
        int64_t serial = 0;  // the change serial at the item's last change
        bool removed = false;
    };

    CCollection() = default;
    CCollection(const CCollection&) = delete;
    CCollection& operator=(const CCollection&) = delete;

    // The key is present and new or changed; a removed key comes back as present.
    void MarkChanged(int64_t key);
    // The key changed, if it is known at all.
    void Touch(int64_t key);
    // The key is gone, if it is known at all.
    void MarkRemoved(int64_t key);
    // Keys changed since `snapshotId` (true present, false removed) and the current serial. A snapshot
    // from before a restart (above the current serial) is answered as 0, so the client gets everything.
    void GetDelta(QarvinAV::CollectionDelta& delta, int64_t snapshotId);

private:
    // Never erased: a removed key stays, so that later deltas can report its removal.
    std::map<int64_t, std::shared_ptr<Item_t>> m_items;
    int64_t m_serial = 0;  // always the largest item serial
    std::mutex m_lock;     // guards m_items and m_serial
};
