// The watch behind device notifications: volumes arriving and going, as the mount table shows them.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <functional>
#include <memory>

namespace Telvar {

// Calls back on its own thread, in order, with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a
// record naming the volume's device interface (the names SetupDiGetClassDevsW lists for volumes). The
// volumes present when the watch starts are not reported. The destructor waits for a running callback.
class DeviceWatch {
public:
    using Callback = std::function<void(DWORD eventType, const DEV_BROADCAST_DEVICEINTERFACE_W* record)>;
    explicit DeviceWatch(Callback callback);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Telvar
