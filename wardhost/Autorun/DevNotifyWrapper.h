// The device watcher: inspects newly attached volumes for the user interface, carries out the rule the
// user picks for each, and keeps the machine's autorun policy as option 505 asks.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "RpcInterfaces_types.h"

namespace AvCore {
class CAvCore;
class CAvCoreScanner;
}  // namespace AvCore
class CSettings;

// Values of option 505.
enum AutorunMode : int32_t {
    AutorunModeIgnore = 0,
    AutorunModeAskAll = 1,
    AutorunModeAskSuspicious = 2,
    AutorunModeRestore = 9,
};

// The id of a volume without a serial: a CRC-32 (0x04C11DB7, unreflected, no final inversion) over its
// total and free bytes, 8 little-endian bytes each.
int32_t DeviceIdFromSizes(uint64_t totalBytes, uint64_t freeBytes);

class DevNotifyWrapper {
public:
    // A scan of a device's root; the slot answers the scan task's id.
    boost::signals2::signal<int64_t(const std::wstring&)> ScanRequested;

    DevNotifyWrapper(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> settings);
    // Waits for the device threads still running.
    ~DevNotifyWrapper();
    DevNotifyWrapper(const DevNotifyWrapper&) = delete;
    DevNotifyWrapper& operator=(const DevNotifyWrapper&) = delete;

    void SetServiceHandle(SERVICE_STATUS_HANDLE handle);
    // Arrivals of volumes start their inspection; always false, the service answers the control with 0.
    bool OnDeviceEvent(DWORD control, DWORD eventType, LPVOID eventData);
    // The oldest queued device, or the default structure when none is queued.
    void GetDeviceListChanged(QarvinAV::DevChangeInfo& info);
    int64_t SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule);
    void SetAutorunMode(int32_t mode);
    int32_t GetAutorunMode();

    // The device thread's work: describe and check the drive, queue it.
    void InspectDevice(const std::wstring& root);
    // Returns once no device thread runs.
    void WaitForDeviceThreads();

private:
    void RegisterNotification();
    void StartDeviceThread(const std::wstring& root);

    HDEVNOTIFY m_notification = nullptr;
    SERVICE_STATUS_HANDLE m_serviceHandle = nullptr;
    std::shared_ptr<AvCore::CAvCoreScanner> m_scanner;
    std::mutex m_queueLock;
    std::list<QarvinAV::DevChangeInfo> m_queue;
    std::map<int32_t, QarvinAV::DevChangeInfo> m_answered;
    std::mutex m_modeLock;
    std::shared_ptr<CSettings> m_settings;
    int32_t m_mode = 0;
    boost::signals2::connection m_modeConnection;
    std::mutex m_handleLock;  // guards the two handles
    // Device threads in flight, so that none outlives the wrapper.
    std::mutex m_threadsLock;
    std::condition_variable m_threadsDone;
    int m_threads = 0;
};

// The autorun policy: saved once, blocked, or restored from the saved copy.
namespace AutorunPolicy {
void Save();
void Block();
void Restore();
}  // namespace AutorunPolicy
