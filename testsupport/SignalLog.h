// What signal slots on other threads record under one lock, and a bounded wait for it. Test structs derive
// from it and change their fields through Add.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TestSupport {

struct CSignalLog {
    template <class F>
    void Add(F change) {
        {
            std::lock_guard<std::mutex> guard(lock);
            change();
        }
        changed.notify_all();
    }
    // False when the record is not ready within 30 s.
    template <class Pred>
    bool Wait(Pred ready) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), ready);
    }

    std::mutex lock;
    std::condition_variable changed;
};

}  // namespace TestSupport
