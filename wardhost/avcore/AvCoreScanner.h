// Engine scanners: each owns one engine handle and turns the engine's answers into threat records.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "wardhost/avcore/ISkipList.h"
#include "engine/include/ScanwerkApi.h"
#include "wardhost/avcore/Threat.h"

namespace AvCore {

class CAvCoreImpl;
class CCoreHandle;

// object name, object type, and always true from the engine's events
using ProgressSignal = boost::signals2::signal<void(const wchar_t*, ObjectType, bool)>;
using ThreatSignal = boost::signals2::signal<void(const Threat&)>;

class CAvCoreScannerImpl {
public:
    CAvCoreScannerImpl(std::shared_ptr<CCoreHandle> handle, ISkipList* skipList, DWORD scanMask,
                       const DWORD* scanOptions);
    ~CAvCoreScannerImpl();
    CAvCoreScannerImpl(const CAvCoreScannerImpl&) = delete;
    CAvCoreScannerImpl& operator=(const CAvCoreScannerImpl&) = delete;

    // pathChecked: the caller found the path not skipped, so only a detection's name is asked about.
    bool ScanFile(const std::wstring& path, uint32_t mode, Threat* record, bool pathChecked = false);
    bool ScanMemory(const void* buffer, DWORD length);
    void Stop();
    // Whether the last file scan could not read or scan its object (an error is never a clean verdict).
    bool LastScanFailed() const { return m_lastFailed; }
    bool IsPathSkipped(const std::wstring& path) {
        return m_skipList && m_skipList->IsSkipped(path, nullptr);
    }

    // A reload swaps in a handle on the new engine; a running scan keeps the one it started with.
    std::shared_ptr<CCoreHandle> SwapHandle(std::shared_ptr<CCoreHandle> handle);
    std::shared_ptr<CCoreHandle> CurrentHandle();

    // The engine's callbacks; they find their scanner through the thread's current scanner.
    static int32_t EventCallback(uint32_t handle, const wchar_t* objectName, uint32_t eventCode,
                                 const char* threatName);
    static int32_t NullCallback(uint32_t, uint32_t);

    ProgressSignal progressSignal;
    ThreatSignal threatSignal;
    ThreatSignal internalThreatSignal;  // detections of the scan call itself, for the threat-found mark

private:
    void FillRecord(Threat& record, const wchar_t* path, int32_t type, bool container, bool suspected,
                    const char* name, bool canDisinfect);

    std::shared_ptr<CCoreHandle> m_handle;  // guarded by m_handleLock
    std::mutex m_handleLock;                // taken after the engine object's state lock
    ISkipList* m_skipList;
    DWORD m_scanMask;
    Scanwerk::OptionsBlock m_configured{};
    const Scanwerk::OptionsBlock m_zero{};
    Scanwerk::ResultBlock m_result{};
    char m_threatName[Scanwerk::ThreatNameSize] = {};
    bool m_fileMode = false;
    bool m_lastFailed = false;
    Threat m_record;
    volatile LONG m_stop = 0;
    CCoreHandle* m_running = nullptr;  // the handle of the engine call in progress, for CoreStopScan
};

class CAvCoreScanner {
public:
    CAvCoreScanner(std::unique_ptr<CAvCoreScannerImpl> impl, CAvCoreImpl* core);
    ~CAvCoreScanner();
    CAvCoreScanner(const CAvCoreScanner&) = delete;
    CAvCoreScanner& operator=(const CAvCoreScanner&) = delete;

    // True when the object is clean or excluded, false when a threat was found.
    bool ScanFile(const std::wstring& path);
    // Fills the caller's record and raises only the internal notification.
    bool ScanFile(const std::wstring& path, Threat* record);
    // A plain scan of a file whose path the caller has already put to the skip list and found not skipped:
    // the skip list is asked only about the name of a detection.
    bool ScanCheckedFile(const std::wstring& path);
    // The same, filling the caller's record as ScanFile(path, record) does.
    bool ScanCheckedFile(const std::wstring& path, Threat* record);
    bool IsPathSkipped(const std::wstring& path) { return m_impl->IsPathSkipped(path); }
    bool LastScanFailed() const { return m_impl->LastScanFailed(); }
    bool ScanMemory(const void* buffer, DWORD length);
    // Only file objects (type 1) are acted on.
    bool Disinfect(const std::wstring& path, int32_t objectType);
    // Deletes the file at the path, reached without following links, and only when it is still the
    // detected one (device and inode, when given); false with ERROR_CANT_ACCESS_FILE when a link is met or
    // another file has the name now.
    bool Delete(const std::wstring& path, int32_t objectType, uint64_t device = 0, uint64_t inode = 0);
    bool Delete(const Threat& threat) {
        return Delete(threat.path, threat.type, threat.device, threat.inode);
    }
    // May come from any thread; the running engine call stops at its next event.
    void Stop();

    ProgressSignal progressSignal;
    ThreatSignal threatSignal;

    CAvCoreScannerImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<CAvCoreScannerImpl> m_impl;
    CAvCoreImpl* m_core;
    boost::signals2::scoped_connection m_progressForward;
    boost::signals2::scoped_connection m_threatForward;
};

}  // namespace AvCore
