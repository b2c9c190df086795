// The one scanning-engine object of the process: loads the engine, hands out scanners, reloads and merges.
#pragma once

#include <windows.h>

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/avcore/ISkipList.h"

namespace AvCore {

class CCoreProxy;

using InfoChangedSignal = boost::signals2::signal<void(uint32_t)>;

class CAvCoreImpl {
public:
    CAvCoreImpl(const std::wstring& folder, uint32_t flags);
    ~CAvCoreImpl();
    CAvCoreImpl(const CAvCoreImpl&) = delete;
    CAvCoreImpl& operator=(const CAvCoreImpl&) = delete;

    void SetSkipList(ISkipList* skipList);
    bool Reload(const std::wstring& folder);
    void StartMerge();
    uint32_t GetInfoValue();
    std::shared_ptr<CAvCoreScanner> CreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                  const std::function<bool()>& cancelled = {});
    std::shared_ptr<CAvCoreScanner> TryCreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                     size_t keepFree);
    void RemoveScanner(CAvCoreScannerImpl* scanner);
    // Called once a scanner's engine handle is gone, for the creations waiting on one.
    void ScannerHandleFreed();

    InfoChangedSignal infoChangedSignal;

private:
    std::shared_ptr<CAvCoreScanner> Attach(std::shared_ptr<CCoreProxy> proxy,
                                           std::shared_ptr<CCoreHandle> handle, ISkipList* skipList,
                                           DWORD scanMask, const DWORD* scanOptions);
    void OnThreat();
    void Merge();

    // Lock order: m_reloadLock, then m_stateLock, then a scanner's handle lock; the proxy lock innermost.
    std::shared_ptr<CCoreProxy> m_proxy;       // guarded by m_stateLock
    std::set<CAvCoreScannerImpl*> m_scanners;  // the live scanners, guarded by m_stateLock
    std::mutex m_stateLock;
    std::condition_variable m_handleFreed;  // with m_stateLock
    std::mutex m_reloadLock;                // serialises reloads and merge passes
    volatile LONG m_reloadBusy = 0;
    volatile LONG m_mergeBusy = 0;
    ISkipList* m_skipList = nullptr;  // not owned; guarded by m_stateLock
    std::atomic<uint32_t> m_flags;
    std::atomic<bool> m_threatFound{false};

    // Merge threads are owned here and joined at destruction, so none outlives the engine.
    struct MergeThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex m_mergeThreadsLock;
    std::list<std::unique_ptr<MergeThread>> m_mergeThreads;
};

class CAvCore {
public:
    // Full mode (flags word 0) when fullMode is non-zero, deferred mode (4) otherwise.
    CAvCore(const std::wstring& folder, int fullMode);
    ~CAvCore();
    CAvCore(const CAvCore&) = delete;
    CAvCore& operator=(const CAvCore&) = delete;

    // Scanners created afterwards consult it; existing ones keep theirs.
    void SetSkipList(ISkipList* skipList) { m_impl->SetSkipList(skipList); }
    // False when another reload runs or the new engine cannot be built or bound.
    bool Reload(const std::wstring& folder) { return m_impl->Reload(folder); }
    // Starts the deferred merge on its own thread; always false.
    bool StartMerge() {
        m_impl->StartMerge();
        return false;
    }
    uint32_t GetInfoValue() { return m_impl->GetInfoValue(); }
    // Empty when no engine handle can be made. While every handle is held by a live scanner it waits for
    // one to be freed, asking cancelled (when given) between waits.
    std::shared_ptr<CAvCoreScanner> CreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                  const std::function<bool()>& cancelled = {}) {
        return m_impl->CreateScanner(scanMask, scanOptions, cancelled);
    }
    // Never waits: empty unless a handle is free with keepFree more left over for the engine's other users.
    std::shared_ptr<CAvCoreScanner> TryCreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                     size_t keepFree) {
        return m_impl->TryCreateScanner(scanMask, scanOptions, keepFree);
    }

    InfoChangedSignal infoChangedSignal;

private:
    std::unique_ptr<CAvCoreImpl> m_impl;
    boost::signals2::scoped_connection m_infoForward;
};

}  // namespace AvCore
