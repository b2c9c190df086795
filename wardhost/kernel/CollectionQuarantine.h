// The quarantine's entries, keyed by entry id.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "wardhost/kernel/Collection.h"
#include "wardhost/quarantine/Quarantine.h"

class CQuarantineCollection : public CCollection {
public:
    explicit CQuarantineCollection(std::shared_ptr<Quarantine::CQuarantine> quarantine);

    // False for an id that the quarantine does not hold.
    bool GetEntry(QarvinAV::QuarantineEntry& entry, int64_t id);

private:
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::vector<boost::signals2::scoped_connection> m_connections;  // cut before the quarantine is released
};
