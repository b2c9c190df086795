/*
 * Turns handled threats into rows of counts and reads back their sums. Finished tasks arrive
 * through OnTaskFinished, which tallies the task's threat records, and single monitor actions
 * through OnActionPerformed; both end in AddCounts, which appends a row. Storage exceptions are
 * caught here, so they do not travel back into the signals or the caller.
 */
#include "wardhost/history/History.h"

#include <exception>
#include <iostream>
#include <vector>

#include "qcl/StringConv.h"

CHistory::CHistory(const std::wstring& path) {
    try {
        m_storage = std::make_unique<CHistoryStorage>(path);
    } catch (const std::exception&) {
        // The service starts without history: nothing is counted and the totals read 0.
    }
}

// Disconnecting comes first, so that no later signal starts a handler. The manager is released
// after that, because m_findThreats holds only a plain pointer to it, and the store goes last
// since the handlers write to it.
CHistory::~CHistory() {
    m_taskFinished.disconnect();
    m_fileMonitorAction.disconnect();
    m_taskManager.reset();
    m_fileMonitor.reset();
    m_storage.reset();
}

void CHistory::AddCounts(int quarantined, int deleted, int disinfected) {
    if (!m_storage)
        return;
    try {
        m_storage->Insert(quarantined, deleted, disinfected);
    } catch (const std::exception& e) {
        // The engine binding's diagnostics share this wide output.
        std::wcout << L"[ERROR] " << QCL::ToWide(e.what()) << std::endl;
    }
}

void CHistory::GetTotals(int& quarantined, int& deleted, int& disinfected) {
    if (!m_storage) {
        quarantined = deleted = disinfected = 0;
        return;
    }
    try {
        // The query fills locals, so a failure halfway cannot leave the caller with some totals
        // changed and others not.
        int q = 0, d = 0, c = 0;
        m_storage->SelectTotals(q, d, c);
        quarantined = q;
        deleted = d;
        disinfected = c;
    } catch (const std::exception&) {
        // The caller's values stand; the RPC handler starts them at 0.
    }
}

void CHistory::OnTaskFinished(int64_t taskId, QarvinAV::TaskResult) {
    std::vector<ThreatRecord> records;
    // The function is tested before the call because it is empty until a task manager is
    // connected. An unknown task returns false and leaves no row.
    if (!m_storage || !m_findThreats || !m_findThreats(taskId, records))
        return;
    int quarantined = 0, deleted = 0, disinfected = 0;
    for (const ThreatRecord& record : records) {
        switch (record.status) {
            case QarvinAV::StatusQuarantined:
                ++quarantined;
                break;
            case QarvinAV::StatusDeleted:
                ++deleted;
                break;
            case QarvinAV::StatusDisinfected:
                ++disinfected;
                break;
            default:
                break;
        }
    }
    // A task that handled nothing still leaves its row.
    AddCounts(quarantined, deleted, disinfected);
}

void CHistory::OnActionPerformed(const AvCore::Threat&, QarvinAV::Action action, bool success) {
    // An action that failed changed nothing on the object, so it is not counted.
    if (!success || !m_storage)
        return;
    switch (action) {
        case QarvinAV::ActionDisinfect:
            AddCounts(0, 0, 1);
            break;
        case QarvinAV::ActionDelete:
            AddCounts(0, 1, 0);
            break;
        case QarvinAV::ActionQuarantine:
            AddCounts(1, 0, 0);
            break;
        // Other actions write no row at all, unlike a finished task with nothing to count.
        default:
            break;
    }
}
