/*
 * One worker thread walks the running processes, scans the files of their modules and then pauses
 * for 30 seconds before the next walk. A process counts as handled after its first visit and is
 * skipped until the run ends or the process does. Start and Stop share the thread object under
 * m_threadLock, while m_running tells whether a worker is active. Stopping relies on Boost
 * interruption, which takes effect before each file and during the pause. Findings go out through
 * threatSignal from within the scan.
 */
#include "wardhost/activethreats/MemRescanner.h"

#include <tlhelp32.h>

#include <boost/chrono.hpp>

#include "qcl/Exception.h"
#include "qcl/Log.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/ScanOptions.h"

namespace {

log4cplus::Logger Logger() {
    return QCL::Log::Get("main.memrescanner");
}

// Closes a Toolhelp snapshot however the walk ends.
class CSnapshot {
public:
    explicit CSnapshot(HANDLE handle) : m_handle(handle) {}
    ~CSnapshot() {
        // CreateToolhelp32Snapshot reports failure with INVALID_HANDLE_VALUE, not with null.
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The creation time tells a reused process id from the process that had it before.
uint64_t CreationTime(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    // With 0 as its time, a process that cannot be opened is known by its id alone.
    if (!process)
        return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    uint64_t ticks = 0;
    // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002. The cast comes before the
    // shift, which would otherwise be done in 32 bits.
    if (GetProcessTimes(process, &created, &exited, &kernel, &user))
        ticks = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(process);
    return ticks;
}

}  // namespace

// Compares the whole key: if (10, 500) was handled and the walk saw (10, 900), the old key goes
// and the new process is not taken for it. erase returns the next iterator, so the loop advances
// only when it keeps a key.
void CHandledProcesses::Retain(const std::set<Key>& running) {
    for (auto it = m_handled.begin(); it != m_handled.end();) {
        if (running.count(*it))
            ++it;
        else
            it = m_handled.erase(it);
    }
}

CMemRescanner::CMemRescanner(std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask,
                             std::shared_ptr<IProcessAnalyser> analyser)
    : m_core(std::move(core)), m_scanMask(scanMask), m_analyser(std::move(analyser)) {
    QCL_LOG_DEBUG(Logger(), "MemRescanner created");
}

CMemRescanner::~CMemRescanner() {
    boost::lock_guard<boost::mutex> lock(m_threadLock);
    QCL_LOG_DEBUG(Logger(), "Stopping worker");
    // On a boost::thread that was never started this does nothing, so no check is needed before
    // it.
    m_worker.interrupt();
    QCL_LOG_DEBUG(Logger(), "Waiting for worker to stop");
    if (m_worker.joinable())
        m_worker.join();
    QCL_LOG_DEBUG(Logger(), "MemRescanner destroyed");
}

void CMemRescanner::Start() {
    // Switches 0 to 1 in one atomic step, so of several simultaneous calls only one goes on. The
    // flag stays 1 until the worker ends, and calls before that return without effect.
    if (InterlockedCompareExchange(&m_running, 1, 0) != 0)
        return;
    QCL_LOG_INFO(Logger(), "Starting rescanner");
    QCL_LOG_DEBUG(Logger(), "Starting worker");
    boost::lock_guard<boost::mutex> lock(m_threadLock);
    try {
        // The previous worker cleared the flag as one of its last steps: joining it is brief.
        if (m_worker.joinable())
            m_worker.join();
        m_worker = boost::thread([this] { Worker(); });
    } catch (const boost::thread_exception& e) {
        // No worker exists to clear the flag, and a later Start must be able to try again.
        InterlockedExchange(&m_running, 0);
        QCL_LOG_ERROR(Logger(), e.what());
    }
}

void CMemRescanner::Stop(bool wait) {
    QCL_LOG_DEBUG(Logger(), "'Stop' triggered");
    boost::lock_guard<boost::mutex> lock(m_threadLock);
    m_worker.interrupt();
    if (wait) {
        QCL_LOG_DEBUG(Logger(), "Waiting for worker to stop");
        if (m_worker.joinable())
            m_worker.join();
    }
}

void CMemRescanner::Worker() {
    QCL_LOG_INFO(Logger(), "Worker started");
    // Forgets the previous run, so that every process is visited again.
    m_handled.Clear();
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core ? m_core->CreateScanner(m_scanMask, AvCore::FullScanOptions.data()) : nullptr;
    try {
        for (;;) {
            if (scanner) {
                // boost::thread_interrupted does not derive from std::exception, so a stop request
                // passes this handler and ends the loop at the outer one.
                try {
                    RunPass(*scanner);
                } catch (const std::exception& e) {
                    // A failed pass waits for the next one like any other, so a failure that repeats
                    // (a process snapshot that keeps failing) neither floods the log nor spins.
                    QCL_LOG_ERROR(Logger(), e.what());
                }
            } else {
                QCL_LOG_ERROR(Logger(), "AvCore scanner creation failed");
            }
            boost::unique_lock<boost::mutex> lock(m_waitLock);
            // Nothing notifies: a pause that only an interruption ends early.
            m_wait.wait_for(lock, boost::chrono::seconds(30));
        }
    } catch (const boost::thread_interrupted&) {
    }
    InterlockedExchange(&m_running, 0);
    QCL_LOG_INFO(Logger(), "Worker stopped");
    scanner.reset();
}

void CMemRescanner::RunPass(AvCore::CAvCoreScanner& scanner) {
    CSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.Get() == INVALID_HANDLE_VALUE)
        throw QCL::Win32Exception("CreateToolhelp32Snapshot failed", GetLastError());
    const DWORD self = GetCurrentProcessId();
    std::set<CHandledProcesses::Key> running;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set first; the same holds for MODULEENTRY32W below.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == self)
            continue;
        CHandledProcesses::Key key(pid, CreationTime(pid));
        // Recorded before the handled check, because Retain would otherwise drop the processes
        // that this walk skips.
        running.insert(key);
        if (m_handled.Contains(key))
            continue;
        QCL_LOG_DEBUG(Logger(), "Process begin. PID=" << pid);
        if (CanScan(pid)) {
            // Caught for each process, so one whose modules cannot be listed does not end the walk
            // for the rest.
            try {
                ScanModules(scanner, pid);
            } catch (const QCL::Win32Exception& e) {
                QCL_LOG_ERROR(Logger(), e.what());
            }
        }
        // Reached also when the process could not be scanned, so it is not tried again every 30
        // seconds. An interruption skips this line.
        m_handled.Add(key);
        QCL_LOG_DEBUG(Logger(), "Process end. PID=" << pid);
    }
    // Only a complete walk tells which processes ended.
    m_handled.Retain(running);
}

bool CMemRescanner::CanScan(DWORD processId) {
    BOOL selfWow64 = FALSE;
    // A process that is not under WOW64 itself needs no check of the target.
    if (!IsWow64Process(GetCurrentProcess(), &selfWow64) || !selfWow64)
        return true;
    // Under WOW64 only 32-bit processes are scanned: the modules of a 64-bit one are out of reach.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    BOOL wow64 = FALSE;
    bool scan = IsWow64Process(process, &wow64) && wow64;
    CloseHandle(process);
    return scan;
}

void CMemRescanner::ScanModules(AvCore::CAvCoreScanner& scanner, DWORD processId) {
    CSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (snapshot.Get() == INVALID_HANDLE_VALUE)
        throw QCL::Win32Exception("CreateToolhelp32Snapshot failed", GetLastError());
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    if (!Module32FirstW(snapshot.Get(), &module))
        return;
    // The first module is the process's own executable.
    std::wstring image = module.szExePath;
    // The analyser is asked only about an image the engine passed, so one executable is not
    // reported twice.
    if (ScanOne(scanner, image) && m_analyser) {
        std::wstring threatName;
        if (!m_analyser->CheckProcess(processId, image, threatName)) {
            AvCore::Threat threat;
            threat.id = 0;
            threat.name = threatName;
            threat.path = image;
            threat.type = AvCore::ObjectTypeFile;
            threat.isContainer = false;
            // The finding rests on a list match and not on an engine detection, so it is reported
            // as suspected, with id 0 and no disinfection.
            threat.isSuspected = true;
            threat.canDisinfect = false;
            threatSignal(threat);
        }
    }
    while (Module32NextW(snapshot.Get(), &module))
        ScanOne(scanner, module.szExePath);
}

bool CMemRescanner::ScanOne(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    // Gives a stop request its chance between files; a scan already under way is finished first.
    boost::this_thread::interruption_point();
    QCL_LOG_DEBUG(Logger(), "Scanning file: " << path);
    if (scanner.ScanFile(path, &m_scratch))
        return true;
    QCL_LOG_INFO(Logger(), "File INFECTED [" << m_scratch.name << "]: " << path);
    // Slots get a reference to the shared scratch object, which the next finding overwrites, so
    // one that needs the data later must copy it.
    threatSignal(m_scratch);
    return false;
}
