/*
 * Holds the process's skip list pointer in an atomic; it neither owns nor locks the object.
 */
#include "wardhost/tasks/SkipListInstance.h"

#include <atomic>

namespace {
std::atomic<AvCore::ISkipList*> g_skipList{nullptr};
}

AvCore::ISkipList* GetSkipListInstance() {
    return g_skipList.load();
}

void SetSkipListInstance(AvCore::ISkipList* skipList) {
    g_skipList.store(skipList);
}
