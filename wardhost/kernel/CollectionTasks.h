// The tasks of the task manager, keyed by task id.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "wardhost/kernel/Collection.h"
#include "wardhost/tasks/TaskManager.h"

class CTasksCollection : public CCollection {
public:
    explicit CTasksCollection(std::shared_ptr<CTaskManager> taskManager);

private:
    std::shared_ptr<CTaskManager> m_taskManager;
    std::vector<boost::signals2::scoped_connection> m_connections;  // cut before the manager is released
};
