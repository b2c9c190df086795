// CMemRescanner: on its own worker thread, scans the module files of every running process it has not
// handled yet, asks the process analyser about each main executable, and reports every finding.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "wardhost/avcore/Threat.h"

namespace AvCore {
class CAvCore;
class CAvCoreScanner;
}  // namespace AvCore

// What the rescanner asks of the process analyser of the real-time protection.
class IProcessAnalyser {
public:
    virtual ~IProcessAnalyser() = default;
    // True when the process passes; false when a list matched, with the threat name to report.
    virtual bool CheckProcess(DWORD processId, const std::wstring& imagePath, std::wstring& threatName) = 0;
};

// The processes handled in one worker run, known by id and start time so that a reused id is a new
// process; processes that ended are forgotten at the end of each complete walk.
class CHandledProcesses {
public:
    using Key = std::pair<DWORD, uint64_t>;  // process id, creation time (FILETIME ticks; 0 when unknown)

    bool Contains(const Key& process) const { return m_handled.count(process) != 0; }
    void Add(const Key& process) { m_handled.insert(process); }
    // Keeps only the processes that the last walk still saw running.
    void Retain(const std::set<Key>& running);
    void Clear() { m_handled.clear(); }
    size_t Size() const { return m_handled.size(); }

private:
    std::set<Key> m_handled;
};

class CMemRescanner {
public:
    // Raised on the worker thread for each finding; handlers run there.
    boost::signals2::signal<void(const AvCore::Threat&)> threatSignal;

    // scanMask: handed to the engine when the worker creates its scanner. analyser may be null: then
    // no process is asked about.
    CMemRescanner(std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask,
                  std::shared_ptr<IProcessAnalyser> analyser);
    // Stops the worker and waits for it; a pass in progress ends after the file being scanned.
    ~CMemRescanner();
    CMemRescanner(const CMemRescanner&) = delete;
    CMemRescanner& operator=(const CMemRescanner&) = delete;

    // Starts the worker unless one runs; a new run scans every process anew.
    void Start();
    // Asks the worker to stop; with `wait`, joins it.
    void Stop(bool wait);

    // One walk over the processes not handled in this run. The worker runs it every 30 seconds; it must
    // not be called while the worker runs. Throws QCL::Win32Exception when no process snapshot is had.
    void RunPass(AvCore::CAvCoreScanner& scanner);

private:
    void Worker();
    bool CanScan(DWORD processId);
    void ScanModules(AvCore::CAvCoreScanner& scanner, DWORD processId);
    // True when clean; a finding is reported.
    bool ScanOne(AvCore::CAvCoreScanner& scanner, const std::wstring& path);

    CHandledProcesses m_handled;  // touched by the worker only
    std::shared_ptr<AvCore::CAvCore> m_core;
    const DWORD m_scanMask;
    boost::mutex m_waitLock;    // with m_wait, the interruptible pause between passes
    boost::mutex m_threadLock;  // guards m_worker against Start and Stop from several threads
    boost::thread m_worker;
    AvCore::Threat m_scratch;  // receives the engine's findings; worker only
    volatile LONG m_running = 0;
    std::shared_ptr<IProcessAnalyser> m_analyser;
    boost::condition_variable m_wait;
};
