// Follows a task of the core service through GetTaskInfo until it has a result, over either text flavour
// of the interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "RpcInterfaces_types.h"

namespace TestSupport {

// The task's last information; the deadline only guards against a hang.
template <class Client>
QarvinAV::TaskInfo WaitForResult(Client& client, int64_t task) {
    QarvinAV::TaskInfo info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    do {
        client.GetTaskInfo(info, task);
        if (info.result != QarvinAV::TaskResultNone)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return info;
}

}  // namespace TestSupport
