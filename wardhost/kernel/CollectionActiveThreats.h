// The active threats, keyed by their row ids.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/kernel/Collection.h"

class CActiveThreatsCollection : public CCollection {
public:
    explicit CActiveThreatsCollection(std::shared_ptr<CActiveThreatsManager> activeThreats);

    // False for an id that is not active.
    bool GetEntry(QarvinAV::ThreatEntry& entry, int64_t id);

private:
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::vector<boost::signals2::scoped_connection> m_connections;  // cut before the manager is released
};
