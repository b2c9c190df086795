// CProcessesScanTask: scans the modules of every running process, each module file once per run.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>

#include "wardhost/avcore/AvCore.h"
#include "wardhost/tasks/SimpleTask.h"

class CProcessesScanTask : public CSimpleTask {
public:
    CProcessesScanTask(std::shared_ptr<AvCore::CAvCore> core, DWORD scanMask);
    ~CProcessesScanTask() override;

    // Finished; Aborted on a stop or when no process snapshot can be taken; Failed without a scanner.
    QarvinAV::TaskResult Work() override;

    DWORD GetScanMask() const { return m_scanMask; }

protected:
    // Every process over from..to percent; false on a stop or without a snapshot.
    bool ScanProcesses(AvCore::CAvCoreScanner& scanner, double from, double to);
    // One process's modules; a process whose modules cannot be listed counts as scanned.
    bool ScanProcess(AvCore::CAvCoreScanner& scanner, DWORD pid, double from, double to);
    // Scans a module file unless this run already did.
    bool ScanModule(AvCore::CAvCoreScanner& scanner, const std::wstring& path);

private:
    std::shared_ptr<AvCore::CAvCore> m_core;
    const DWORD m_scanMask;
    std::set<std::wstring> m_scanned;  // module paths scanned in this run; touched only by the task thread
    double m_progress = 0.0;           // the last progress emitted, where the next process's range begins
};
