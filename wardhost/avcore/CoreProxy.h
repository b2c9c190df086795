// One loaded engine library and the scanner handles made on it.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "engine/include/ScanwerkApi.h"

namespace AvCore {

class CCoreProxy {
public:
    // Loads "Scanwerk.DLL" from the folder and initialises it engine-wide; on success the process's
    // current directory is the engine folder, on failure it is restored.
    CCoreProxy(const std::wstring& folder, uint32_t flags);
    ~CCoreProxy();
    CCoreProxy(const CCoreProxy&) = delete;
    CCoreProxy& operator=(const CCoreProxy&) = delete;

    // Per-scanner initialisation and release, under the proxy lock.
    uint32_t InitScanner(Scanwerk::EventCallback event, Scanwerk::NullCallback null, uint32_t flags);
    void FreeScanner(uint32_t handle);
    // The deferred merge for one scanner; returns 0 without effect when the engine has no merge.
    uint32_t InitMerge(Scanwerk::EventCallback event, Scanwerk::NullCallback null, uint32_t flags,
                       Scanwerk::InfoPair& info);

    int32_t FScan(uint32_t handle, Scanwerk::FileScanBlock* block) const { return m_fscan(handle, block); }
    int32_t MScan(uint32_t handle, Scanwerk::MemoryScanBlock* block) const { return m_mscan(handle, block); }
    void StopScan(uint32_t handle) const { m_stopScan(handle); }

    const std::wstring& Folder() const { return m_folder; }
    // Guarded by the owning engine object's state lock.
    Scanwerk::InfoPair info{};

private:
    void Load();
    void Unload();

    Scanwerk::CoreInitFn m_init = nullptr;
    Scanwerk::CoreFreeFn m_free = nullptr;
    Scanwerk::CoreOptionsFn m_options = nullptr;
    Scanwerk::CoreFScanFn m_fscan = nullptr;
    Scanwerk::CoreMScanFn m_mscan = nullptr;
    Scanwerk::CoreRScanFn m_rscan = nullptr;
    Scanwerk::CoreStopScanFn m_stopScan = nullptr;
    Scanwerk::CoreInitMergeFn m_initMerge = nullptr;  // optional
    HMODULE m_module = nullptr;
    uint32_t m_handle = 0;  // the engine-wide handle
    std::wstring m_folder;  // as given, at most 2048 characters; init blocks point at it
    const std::wstring m_empty;
    std::mutex m_lock;  // the proxy lock: engine-wide CoreFree and every per-scanner CoreInit/CoreFree
};

// One scanner handle; it keeps its engine loaded.
class CCoreHandle {
public:
    CCoreHandle(std::shared_ptr<CCoreProxy> proxy, Scanwerk::EventCallback event, Scanwerk::NullCallback null,
                uint32_t flags);
    ~CCoreHandle();
    CCoreHandle(const CCoreHandle&) = delete;
    CCoreHandle& operator=(const CCoreHandle&) = delete;

    CCoreProxy& Proxy() const { return *m_proxy; }
    uint32_t Handle() const { return m_handle; }

private:
    std::shared_ptr<CCoreProxy> m_proxy;
    uint32_t m_handle;
};

}  // namespace AvCore
