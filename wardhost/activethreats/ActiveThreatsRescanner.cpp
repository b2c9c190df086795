/*
 * Each pass takes a copy of the active entries, scans the file behind each one with a scanner made
 * for that pass, and removes by id those that ScanFile passes. The manager's lock is not held
 * during the slow scans, since GetEntries returns copies.
 */
#include "wardhost/activethreats/ActiveThreatsRescanner.h"

#include <windows.h>

#include <boost/thread/thread.hpp>
#include <vector>

#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/ScanOptions.h"

CActiveThreatsRescanner::CActiveThreatsRescanner(std::shared_ptr<CActiveThreatsManager> manager,
                                                 std::shared_ptr<AvCore::CAvCore> core, uint32_t periodMs,
                                                 uint32_t firstDelayMs)
    : QCL::Thread::PeriodicExecutor("CActiveThreatsRescanner", periodMs, firstDelayMs),
      m_core(std::move(core)),
      m_manager(std::move(manager)) {
    // Started only here, once both members are set, because the new thread's DoWork reads them.
    Start();
}

CActiveThreatsRescanner::~CActiveThreatsRescanner() {
    // Joined here because DoWork uses members that are destroyed right after this body.
    Stop(true);
}

void CActiveThreatsRescanner::DoWork() {
    if (!m_core || !m_manager)
        return;
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core->CreateScanner(0xFFFFFFFFu, AvCore::FullScanOptions.data());
    if (!scanner)
        return;
    boost::this_thread::interruption_point();
    std::vector<CActiveThreatsManager::Entry> entries;
    m_manager->GetEntries(entries);
    for (const CActiveThreatsManager::Entry& entry : entries) {
        boost::this_thread::interruption_point();
        // True when the engine reports no threat or the skip list excludes the path.
        if (scanner->ScanFile(entry.path))
            m_manager->RemoveThreat(entry.id);
    }
}
