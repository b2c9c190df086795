// Filemon::CDriverLoader loads the file-system filter driver with fltmc for its lifetime;
// Filemon::CDriverProxy, built on it, is the live connection to the driver: its workers each keep one
// request posted, scan the file asked about with their own engine scanner and answer the driver.
#pragma once

#include <windows.h>

#include <QscLib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wardhost/avcore/Threat.h"

namespace AvCore {
class CAvCore;
class CAvCoreScanner;
}  // namespace AvCore

namespace Filemon {

// One request buffer; its layout is the filter library's (QscLib.h).
struct _QSC_MESSAGE {
    BYTE bytes[QSC_MESSAGE_SIZE];
};
static_assert(sizeof(_QSC_MESSAGE) == 65600, "the driver's buffer size");

// A detection: the threat record and the file's DOS path.
using ThreatCallback = std::function<void(const AvCore::Threat&, const std::wstring&)>;

// A line of the filter about time without protection (the service did not answer, or had ended).
using GapCallback = std::function<void(const std::wstring&)>;

// The name a request gets whose scan failed: the access is denied and the user decides.
extern const wchar_t kScanErrorName[];

class CDriverLoader {
public:
    // Runs "fltmc load qsc" from the program folder; DriverLoadingFailed when it cannot be started.
    CDriverLoader();
    // Runs "fltmc unload qsc".
    ~CDriverLoader();
    CDriverLoader(const CDriverLoader&) = delete;
    CDriverLoader& operator=(const CDriverLoader&) = delete;

    // Starts the command hidden and waits for it; false when it cannot be started.
    static bool RunHidden(const std::wstring& commandLine);
    // fltmc by its absolute path in the folder of the running program, never looked up on the search path.
    static std::wstring FltmcCommand(const wchar_t* verb);
};

class CDriverProxy : public CDriverLoader {
public:
    CDriverProxy(std::shared_ptr<AvCore::CAvCore> core, int32_t scanFlags, uint32_t workers,
                 ThreatCallback callback, GapCallback gap = {});
    ~CDriverProxy();

    bool SetExtFilter(const std::wstring& list, wchar_t separator, int32_t mode);
    bool ReleaseBlockedFile(const std::wstring& path, BYTE flag);
    bool AddSkipThread(DWORD threadId);
    bool RemoveSkipThread(DWORD threadId);
    // The driver asks again about every file it knew clean, and with `blockedToo` about every file it
    // holds blocked.
    bool ForgetVerdicts(bool blockedToo = false);

    // The driver's path forms that the scanner reads differently: \??\ and the redirectors' devices.
    static std::wstring RewritePath(std::wstring path);
    // The DOS form of an NT device path (\Device\HarddiskVolume2\a -> C:\a); other paths unchanged.
    static std::wstring MakeDosPath(const std::wstring& path);

private:
    void Worker(std::shared_ptr<AvCore::CAvCoreScanner> scanner, _QSC_MESSAGE* buffer);
    // Ends the workers and the connection; safe on a half-built proxy.
    void Close();

    DWORD m_handle = 0;
    HANDLE m_port = nullptr;
    std::shared_ptr<_QSC_MESSAGE[]> m_buffers;
    std::mutex m_workersLock;  // guards m_workers
    std::list<std::thread> m_workers;
    // Logs what the filter reports of time without protection (a stopped or ended service).
    std::thread m_reporter;
    std::atomic<bool> m_stopReporter{false};
    ThreatCallback m_callback;
    GapCallback m_gap;
};

}  // namespace Filemon
