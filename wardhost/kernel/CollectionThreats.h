// The threats of one task, keyed by threat id.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "wardhost/kernel/Collection.h"
#include "wardhost/tasks/TaskWrapper.h"

class CThreatsCollection : public CCollection {
public:
    explicit CThreatsCollection(std::shared_ptr<CTaskWrapper> wrapper);

    // False for an id that the task did not report.
    bool GetEntry(QarvinAV::ThreatEntry& entry, int64_t id);

private:
    std::shared_ptr<CTaskWrapper> m_wrapper;
    std::vector<boost::signals2::scoped_connection> m_connections;  // cut before the wrapper is released
};

// 32-bit ids become collection keys by sign extension.
inline int64_t CollectionKey(uint32_t id) {
    return static_cast<int64_t>(static_cast<int32_t>(id));
}
inline int64_t CollectionKey(int32_t id) {
    return static_cast<int64_t>(id);
}
