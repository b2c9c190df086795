// Builders of the performer tasks that ServiceRpc CreateActionPerformer and CreateQuarantinePerformer
// register: action tasks on a task's threats or on the active threats, and quarantine tasks. They use
// the kernel's task factory for the engine, the scan mask and the wrapper, and the kernel's quarantine
// and active threats for the targets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "RpcInterfaces_types.h"

class CKernel;
class CTaskWrapper;
class CThreatProcessor;

// Target maps: item id to action; only the low 32 bits of an id name the item, walked in ascending order.
using TaskTargets = std::map<int64_t, QarvinAV::Action>;

// An engine scanner with the scan mask of option 3 and the full scan options, and the kernel's quarantine.
std::shared_ptr<CThreatProcessor> CreateThreatProcessor(CKernel& kernel);
// Acts on threats that the parent task found; unknown threat ids are left out. Empty when the parent
// task does not exist.
std::shared_ptr<CTaskWrapper> CreateActionTask(CKernel& kernel, int64_t parentId, const TaskTargets& targets,
                                               int32_t value);
// Acts on active threats; unknown ids are left out. Parent: the active-threats collection.
std::shared_ptr<CTaskWrapper> CreateActiveThreatsActionTask(CKernel& kernel, const TaskTargets& targets,
                                                            int32_t value);
// Restores or deletes quarantined objects; ids the quarantine does not hold are left out. Parent: the
// quarantine collection.
std::shared_ptr<CTaskWrapper> CreateQuarantineTask(CKernel& kernel, const TaskTargets& targets,
                                                   int32_t value);
