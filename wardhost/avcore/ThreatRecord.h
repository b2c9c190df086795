// One threat of a task and the status of the last action performed on it.
#pragma once

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"

struct ThreatRecord {
    AvCore::Threat threat;
    QarvinAV::ActionStatus status = QarvinAV::StatusNoAction;
};
