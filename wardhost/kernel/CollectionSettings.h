// The options, keyed by option id; an option's change touches its key.
#pragma once

#include <memory>

#include <boost/signals2/connection.hpp>

#include "wardhost/kernel/Collection.h"
#include "wardhost/settings/Settings.h"

class CSettingsCollection : public CCollection {
public:
    explicit CSettingsCollection(std::shared_ptr<CSettings> settings);

private:
    std::shared_ptr<CSettings> m_settings;
    // Its slot runs inside the settings lock and takes only the collection's mutex.
    boost::signals2::scoped_connection m_connection;
};
