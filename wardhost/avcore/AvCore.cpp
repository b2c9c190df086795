/*
 * Shares one loaded engine, held by a proxy, among many scanners and replaces it while they live.
 * Creating a scanner copies the current proxy under the state lock, builds a handle on it outside
 * that lock and registers the scanner, so that a later reload can swap its handle. The first
 * threat from any scanner sets a mark and starts a background merge, which clears the deferred
 * flag and raises infoChangedSignal. Where both are needed, the reload lock is taken before the
 * state lock, and scanners are called back through raw pointers that must be removed before they
 * dangle.
 */
#include "wardhost/avcore/AvCore.h"

// log4cplus is the narrow build: its headers must not see UNICODE.
#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#pragma pop_macro("UNICODE")
#include <chrono>
#include <vector>

#include "wardhost/avcore/CoreProxy.h"
#include "wardhost/avcore/ThreatFoundMark.h"

namespace AvCore {
namespace {
log4cplus::Logger CoreLog() {
    return log4cplus::Logger::getInstance("main");
}
}  // namespace

CAvCoreImpl::CAvCoreImpl(const std::wstring& folder, uint32_t flags)
    : m_proxy(std::make_shared<CCoreProxy>(folder, flags)), m_flags(flags) {}

// Merge threads use this object, so they must end before its members go. Holding the list lock
// while joining is possible because Merge itself does not take it.
CAvCoreImpl::~CAvCoreImpl() {
    std::lock_guard<std::mutex> lock(m_mergeThreadsLock);
    for (auto& merge : m_mergeThreads)
        merge->thread.join();
}

// The pointer is not owned and must outlive its users. It is handed over when a scanner is
// created, so a change here reaches later scanners only.
void CAvCoreImpl::SetSkipList(ISkipList* skipList) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_skipList = skipList;
}

uint32_t CAvCoreImpl::GetInfoValue() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_proxy->info.second;
}

// Retries until a handle can be built. It returns null when building fails with no scanner
// registered, when cancelled answers true after a failed attempt, or when Attach fails. A handle
// obtained at the first attempt never consults cancelled.
std::shared_ptr<CAvCoreScanner> CAvCoreImpl::CreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                           const std::function<bool()>& cancelled) {
    bool waitLogged = false;
    while (true) {
        std::shared_ptr<CCoreProxy> proxy;
        ISkipList* skipList;
        {
            // Copied anew in each round, so a reload during the wait is picked up by the next
            // attempt.
            std::lock_guard<std::mutex> lock(m_stateLock);
            proxy = m_proxy;
            skipList = m_skipList;
        }
        std::shared_ptr<CCoreHandle> handle;
        try {
            handle = std::make_shared<CCoreHandle>(proxy, &CAvCoreScannerImpl::EventCallback,
                                                   &CAvCoreScannerImpl::NullCallback, m_flags.load());
        } catch (const std::exception& e) {
            {
                // The check and the start of the wait share one hold of the lock that
                // ScannerHandleFreed also takes, so its notice cannot slip in between and be lost.
                std::unique_lock<std::mutex> lock(m_stateLock);
                // Without a live scanner no handle will come back: waiting would be for ever.
                if (m_scanners.empty()) {
                    LOG4CPLUS_ERROR(CoreLog(), "Cannot create an engine scanner: " << e.what());
                    return nullptr;
                }
                if (!waitLogged)
                    LOG4CPLUS_WARN(CoreLog(), "Cannot create an engine scanner ("
                                                  << e.what() << ") while " << m_scanners.size()
                                                  << " scanners are live; waiting for one to end");
                waitLogged = true;
                // Bounded, so that a handle freed without a notice (a reload's stale one) is still seen.
                m_handleFreed.wait_for(lock, std::chrono::milliseconds(200));
            }
            // Called with the state lock released, and at intervals of about 200 ms at most while
            // no handle comes free, apart from the time an attempt takes.
            if (cancelled && cancelled()) {
                LOG4CPLUS_ERROR(CoreLog(),
                                "Cannot create an engine scanner: stopped while waiting for a free one");
                return nullptr;
            }
            continue;
        }
        if (waitLogged)
            LOG4CPLUS_INFO(CoreLog(), "An engine scanner became free; the wait is over");
        return Attach(std::move(proxy), std::move(handle), skipList, scanMask, scanOptions);
    }
}

// The variant that never waits: it returns null if fewer than keepFree handles would remain, or if
// building one fails.
std::shared_ptr<CAvCoreScanner> CAvCoreImpl::TryCreateScanner(DWORD scanMask, const DWORD* scanOptions,
                                                              size_t keepFree) {
    std::shared_ptr<CCoreProxy> proxy;
    ISkipList* skipList;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The engine-wide handle and every live scanner hold one each.
        const size_t used = 1 + m_scanners.size();
        // With 3 live scanners and keepFree 2, used is 4 and the sum is 7, so the call goes on
        // only if MaxHandle is at least 7.
        if (used + 1 + keepFree > Scanwerk::MaxHandle)
            return nullptr;
        proxy = m_proxy;
        skipList = m_skipList;
    }
    std::shared_ptr<CCoreHandle> handle;
    try {
        handle = std::make_shared<CCoreHandle>(proxy, &CAvCoreScannerImpl::EventCallback,
                                               &CAvCoreScannerImpl::NullCallback, m_flags.load());
    } catch (const std::exception&) {
        return nullptr;
    }
    return Attach(std::move(proxy), std::move(handle), skipList, scanMask, scanOptions);
}

std::shared_ptr<CAvCoreScanner> CAvCoreImpl::Attach(std::shared_ptr<CCoreProxy> proxy,
                                                    std::shared_ptr<CCoreHandle> handle, ISkipList* skipList,
                                                    DWORD scanMask, const DWORD* scanOptions) {
    try {
        auto impl = std::make_unique<CAvCoreScannerImpl>(std::move(handle), skipList, scanMask, scanOptions);
        impl->internalThreatSignal.connect([this](const Threat&) { OnThreat(); });
        CAvCoreScannerImpl* raw = impl.get();
        auto scanner = std::make_shared<CAvCoreScanner>(std::move(impl), this);
        std::shared_ptr<CCoreHandle> stale;  // released outside the state lock
        {
            // Comparing and inserting under one hold of the lock leaves no gap: a reload that came
            // earlier is seen by the comparison, and a later one finds the scanner in the set and
            // swaps its handle itself.
            std::lock_guard<std::mutex> lock(m_stateLock);
            // A reload between the copy above and now would otherwise leave this scanner on the old engine.
            if (m_proxy != proxy)
                stale = raw->SwapHandle(
                    std::make_shared<CCoreHandle>(m_proxy, &CAvCoreScannerImpl::EventCallback,
                                                  &CAvCoreScannerImpl::NullCallback, m_flags.load()));
            m_scanners.insert(raw);
        }
        return scanner;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(CoreLog(), "Cannot create an engine scanner: " << e.what());
        return nullptr;
    }
}

// Wakes all waiting CreateScanner calls; each tries again, and those that still get no handle go
// back to waiting.
void CAvCoreImpl::ScannerHandleFreed() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_handleFreed.notify_all();
}

// The set holds raw pointers that Merge and Reload call through, so a scanner must leave it before
// it is destroyed. An emptied set also makes a failing CreateScanner give up instead of waiting.
void CAvCoreImpl::RemoveScanner(CAvCoreScannerImpl* scanner) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_scanners.erase(scanner);
}

void CAvCoreImpl::OnThreat() {
    // The exchange lets just the first threat through, even when several scanners report at the
    // same moment.
    if (m_threatFound.exchange(true))
        return;
    // A key store failure is ignored: the merge is still started.
    SetThreatFoundMark();
    StartMerge();
}

void CAvCoreImpl::StartMerge() {
    std::lock_guard<std::mutex> lock(m_mergeThreadsLock);
    for (auto it = m_mergeThreads.begin(); it != m_mergeThreads.end();) {
        // done is the thread's last step, so this join hardly blocks. Threads still running are
        // left for a later call or the destructor.
        if ((*it)->done) {
            (*it)->thread.join();
            it = m_mergeThreads.erase(it);
        } else {
            ++it;
        }
    }
    auto merge = std::make_unique<MergeThread>();
    // The thread keeps the address of the heap object, which stays the same when the owning
    // pointer moves into the vector.
    MergeThread* raw = merge.get();
    merge->thread = std::thread([this, raw] {
        Merge();
        raw->done = true;
    });
    m_mergeThreads.push_back(std::move(merge));
}

void CAvCoreImpl::Merge() {
    // A merge that finds another one running leaves the work to it.
    if (InterlockedCompareExchange(&m_mergeBusy, 1, 0) != 0)
        return;
    uint32_t info = 0;
    {
        // Held through the whole merge, so a reload cannot swap handles until the deferred flag is
        // cleared.
        std::lock_guard<std::mutex> reload(m_reloadLock);
        if (!(m_flags.load() & Scanwerk::FlagDeferred)) {
            InterlockedExchange(&m_mergeBusy, 0);
            return;
        }
        // The handles keep their engines loaded while the merge runs without the state lock.
        std::vector<std::shared_ptr<CCoreHandle>> handles;
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            for (CAvCoreScannerImpl* scanner : m_scanners)
                handles.push_back(scanner->CurrentHandle());
        }
        for (const auto& handle : handles) {
            Scanwerk::InfoPair pair{};
            handle->Proxy().InitMerge(&CAvCoreScannerImpl::EventCallback, &CAvCoreScannerImpl::NullCallback,
                                      m_flags.load(), pair);
            std::lock_guard<std::mutex> lock(m_stateLock);
            Scanwerk::InfoPair& held = handle->Proxy().info;
            // Scanners can share a proxy, so a result replaces the held pair only if either half
            // is larger: (3, 10) with a new (3, 12) becomes (3, 12), while a repeated (3, 12)
            // changes nothing.
            if (pair.first > held.first || pair.second > held.second)
                held = pair;
        }
        m_flags &= ~Scanwerk::FlagDeferred;
        InterlockedExchange(&m_mergeBusy, 0);
        std::lock_guard<std::mutex> lock(m_stateLock);
        info = m_proxy->info.second;
    }
    // Raised after the reload lock is released: the loader's handler takes its own lock, which a loader
    // reload holds while it waits for the reload lock.
    infoChangedSignal(info);
}

// A second call during a reload returns false at once, whereas a running merge is waited for.
bool CAvCoreImpl::Reload(const std::wstring& folder) {
    if (InterlockedCompareExchange(&m_reloadBusy, 1, 0) != 0)
        return false;
    std::vector<std::shared_ptr<CCoreHandle>> old;  // freed after the locks, once no scan holds them
    bool ok = false;
    try {
        std::lock_guard<std::mutex> reload(m_reloadLock);
        // Loaded before the state lock is taken, so scanners can still be created on the old
        // engine meanwhile. A load that throws leaves m_proxy and the live handles unchanged.
        auto proxy = std::make_shared<CCoreProxy>(folder, m_flags.load());
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_proxy = proxy;
        for (CAvCoreScannerImpl* scanner : m_scanners)
            old.push_back(scanner->SwapHandle(
                std::make_shared<CCoreHandle>(proxy, &CAvCoreScannerImpl::EventCallback,
                                              &CAvCoreScannerImpl::NullCallback, m_flags.load())));
        ok = true;
    } catch (const std::exception&) {
        ok = false;
    }
    InterlockedExchange(&m_reloadBusy, 0);
    return ok;
}

// A nonzero fullMode starts with no flags; zero sets the deferred flag, which the merge after the
// first threat clears.
CAvCore::CAvCore(const std::wstring& folder, int fullMode)
    : m_impl(std::make_unique<CAvCoreImpl>(folder, fullMode ? 0u : Scanwerk::FlagDeferred)) {
    m_infoForward = m_impl->infoChangedSignal.connect([this](uint32_t value) { infoChangedSignal(value); });
}

// The engine goes first, so no merge thread raises the signal of a half-destroyed object.
CAvCore::~CAvCore() {
    m_impl.reset();
}

}  // namespace AvCore
