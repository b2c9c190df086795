// The process-wide skip list: the one the kernel created publishes itself here, and the tasks that
// consult the skip list directly (file scanner, action task) reach it through this pointer.
#pragma once

#include "wardhost/avcore/ISkipList.h"

// The published skip list, or null while none is (tasks then treat nothing as skipped).
AvCore::ISkipList* GetSkipListInstance();
// Called by the skip list's constructor with itself, and with null by its destructor.
void SetSkipListInstance(AvCore::ISkipList* skipList);
