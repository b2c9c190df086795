/*
 * Takes a snapshot of the running processes, lists the modules of each one and has the engine scan
 * the files behind them. Work creates the scanner and resets the state of the run, ScanProcesses
 * gives each process an equal share of the progress range, and ScanProcess divides that share
 * among the modules. ScanModule consults m_scanned, so a library loaded by many processes is
 * scanned and reported once per run. A false from ScanProcess or ScanProcesses ends the walk, and
 * Work turns it into Aborted.
 */
#include "wardhost/tasks/ProcessesScanTask.h"

#include <tlhelp32.h>

#include <exception>

#include "qcl/Log.h"
#include "wardhost/avcore/ScanOptions.h"

namespace {

// Closes a Toolhelp snapshot on every way out.
class CSnapshot {
public:
    CSnapshot(DWORD flags, DWORD pid) : m_handle(CreateToolhelp32Snapshot(flags, pid)) {}
    ~CSnapshot() {
        // A failed snapshot is INVALID_HANDLE_VALUE, not null, so that is the value to test before
        // closing.
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    // Two copies would close the same handle twice.
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace

CProcessesScanTask::CProcessesScanTask(std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask)
    : m_core(std::move(core)), m_scanMask(scanMask) {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CProcessesScanTask::CProcessesScanTask");
}

CProcessesScanTask::~CProcessesScanTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CProcessesScanTask::~CProcessesScanTask");
}

QarvinAV::TaskResult CProcessesScanTask::Work() {
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core ? m_core->CreateScanner(m_scanMask, AvCore::FullScanOptions.data(),
                                       [this] { return CheckPoint(); })
               : nullptr;
    // A null core ends up here too; CheckPoint tells a stop, which gives Aborted, from a plain
    // failure to get a scanner.
    if (!scanner)
        return CheckPoint() ? QarvinAV::TaskResultAborted : QarvinAV::TaskResultFailed;
    try {
        m_scanned.clear();
        m_progress = 0.0;
        return ScanProcesses(*scanner, 0.0, 100.0) ? QarvinAV::TaskResultFinished
                                                   : QarvinAV::TaskResultAborted;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "CProcessesScanTask::Work: " << e.what());
    } catch (...) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "CProcessesScanTask::Work: unknown exception");
    }
    return QarvinAV::TaskResultFailed;
}

bool CProcessesScanTask::ScanProcesses(AvCore::CAvCoreScanner& scanner, double from, double to) {
    if (CheckPoint())
        return false;
    CSnapshot snapshot(TH32CS_SNAPPROCESS, 0);
    if (!snapshot.IsValid())
        return false;
    if (CheckPoint())
        return false;

    PROCESSENTRY32W entry{};
    // Toolhelp refuses an entry whose dwSize is not set, so it is filled in before each walk.
    entry.dwSize = sizeof(entry);
    size_t n = 0;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
        ++n;

    size_t k = 0;
    // The second walk reads the same frozen snapshot, so k ends exactly at n and the last process
    // ends exactly at "to".
    entry = PROCESSENTRY32W{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        ++k;
        const std::wstring name = entry.szExeFile;
        // With 4 processes over 0 to 100, the second has k = 2 and covers 25 to 50.
        const double end = from + static_cast<double>(k) * (to - from) / static_cast<double>(n);
        ObjectProcessing(name, AvCore::ObjectTypeProcess);
        // A stop inside a process leaves without ObjectScanned for it, and m_progress keeps the
        // end of the process before.
        if (!ScanProcess(scanner, entry.th32ProcessID, m_progress, end))
            return false;
        ObjectScanned(name, AvCore::ObjectTypeProcess, false);
        m_progress = end;
        ProgressChanged(end);
    }
    return true;
}

bool CProcessesScanTask::ScanProcess(AvCore::CAvCoreScanner& scanner, DWORD pid, double from, double to) {
    if (CheckPoint())
        return false;
    CSnapshot snapshot(TH32CS_SNAPMODULE, pid);
    // A protected or finished process has no module list; it counts as scanned.
    if (!snapshot.IsValid())
        return true;

    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    size_t count = 0;
    for (BOOL more = Module32FirstW(snapshot.Get(), &module); more;
         more = Module32NextW(snapshot.Get(), &module))
        ++count;

    size_t m = 0;
    module = MODULEENTRY32W{};
    module.dwSize = sizeof(module);
    for (BOOL more = Module32FirstW(snapshot.Get(), &module); more;
         more = Module32NextW(snapshot.Get(), &module)) {
        if (CheckPoint())
            return false;
        ++m;
        ScanModule(scanner, module.szExePath);
        // For a process covering 25 to 50 with 5 modules, the second module gives 25 + 25 * 2 / 5
        // = 35. An empty list never enters the loop, so count is not zero here.
        ProgressChanged(from + (to - from) * static_cast<double>(m) / static_cast<double>(count));
    }
    return true;
}

bool CProcessesScanTask::ScanModule(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    // A module skipped here still moves the progress on, because the caller counts it.
    if (m_scanned.count(path))
        return true;
    AvCore::Threat threat;
    if (!scanner.ScanFile(path, &threat)) {
        // Set before ThreatFound, so the report already carries the mark.
        threat.inProcess = true;
        ThreatFound(threat);
    }
    m_scanned.insert(path);
    return true;
}
