#include "wardhost/activethreats/ActiveThreatsManager.h"

#include <windows.h>

#include <boost/algorithm/string/predicate.hpp>
#include <exception>
#include <locale>

#include <soci/soci.h>

#include "qcl/Log.h"

namespace {

log4cplus::Logger Logger() {
    return QCL::Log::Get("activeThreats");
}

// Paths of active threats are equal when they differ at most in letter case, upper-cased by the
// global locale.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && boost::algorithm::iequals(a, b, std::locale());
}

}  // namespace

CActiveThreatsManager::CActiveThreatsManager(const std::wstring& path) {
    try {
        m_storage = std::make_shared<CActiveThreatsStorage>(path);
        std::vector<Entry> rows;
        m_storage->Load(rows);
        for (Entry& entry : rows) {
            uint32_t id = entry.id;
            m_entries.emplace(id, std::move(entry));
        }
    } catch (const std::exception& e) {
        // The service starts with what could be read; without storage nothing is added or removed.
        QCL_LOG_ERROR(Logger(), "Active threats not loaded: " << e.what());
    }
}

CActiveThreatsManager::~CActiveThreatsManager() {
    m_taskFinished.disconnect();
    m_fileMonitorPending.disconnect();
    m_fileMonitorAction.disconnect();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    m_storage.reset();
    m_fileMonitor.reset();
    m_taskManager.reset();
}

std::map<uint32_t, CActiveThreatsManager::Entry>::iterator CActiveThreatsManager::FindByPath(
    const std::wstring& path) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (SamePath(it->second.path, path))
            return it;
    }
    return m_entries.end();
}

int32_t CActiveThreatsManager::AddThreat(const AvCore::Threat& threat) {
    if (!m_storage)
        return -1;
    // A file that is already gone does not become an active threat.
    if (threat.type == AvCore::ObjectTypeFile &&
        GetFileAttributesW(threat.path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return -1;
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Decided under the same lock as the insertion, so two reports of one path give one entry.
        auto found = FindByPath(threat.path);
        if (found != m_entries.end())
            return static_cast<int32_t>(found->first);
        int64_t row = 0;
        try {
            row = m_storage->Insert(threat);
        } catch (const soci::soci_error& e) {
            QCL_LOG_ERROR(Logger(), "Active threat not added: " << e.what());
            return -1;
        }
        static_cast<AvCore::Threat&>(entry) = threat;
        entry.id = static_cast<uint32_t>(row);
        entry.isHidden = false;
        m_entries[entry.id] = entry;
    }
    // Outside the lock and the database's error handling: the entry is there whatever a slot does.
    ThreatAdded(entry);
    return static_cast<int32_t>(entry.id);
}

bool CActiveThreatsManager::RemoveLocked(std::unique_lock<std::mutex>& lock,
                                         std::map<uint32_t, Entry>::iterator it) {
    // The row goes first: a failed delete leaves the entry where it was.
    m_storage->Remove(it->first);
    Entry removed = std::move(it->second);
    m_entries.erase(it);
    lock.unlock();
    ThreatRemoved(removed);
    return true;
}

bool CActiveThreatsManager::RemoveThreat(uint32_t id) {
    try {
        if (!m_storage)
            return false;
        std::unique_lock<std::mutex> lock(m_lock);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        return RemoveLocked(lock, it);
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "Active threat " << id << " not removed: " << e.what());
        return false;
    }
}

bool CActiveThreatsManager::RemoveThreatByPath(const std::wstring& path) {
    try {
        if (!m_storage)
            return false;
        std::unique_lock<std::mutex> lock(m_lock);
        auto it = FindByPath(path);
        if (it == m_entries.end())
            return false;
        return RemoveLocked(lock, it);
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "Active threat not removed: " << path << ": " << e.what());
        return false;
    }
}

bool CActiveThreatsManager::HideThreat(uint32_t id) {
    Entry changed;
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return false;
        // The row first: a failed write leaves memory unchanged. Without storage memory alone changes.
        if (m_storage)
            m_storage->SetHidden(id, true);
        it->second.isHidden = true;
        changed = it->second;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "Active threat " << id << " not hidden: " << e.what());
        return false;
    }
    ThreatChanged(changed);
    return true;
}

void CActiveThreatsManager::GetEntries(std::vector<Entry>& entries) {
    entries.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    entries.reserve(m_entries.size());
    for (const auto& [id, entry] : m_entries)
        entries.push_back(entry);
}

bool CActiveThreatsManager::GetEntry(uint32_t id, Entry& entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return false;
    entry = it->second;
    return true;
}

void CActiveThreatsManager::HandleTaskFinished(int64_t taskId, QarvinAV::TaskResult) {
    // A finished, aborted or failed task is treated alike.
    int64_t parentId = 0;
    std::vector<ThreatRecord> records;
    if (!m_findTask || !m_findTask(taskId, parentId, records))
        return;
    const bool onActiveThreats = parentId == CollectionId;
    for (const ThreatRecord& record : records) {
        const AvCore::Threat& threat = record.threat;
        if (threat.isContainer)
            continue;
        if (record.status == QarvinAV::StatusRestored || record.status == QarvinAV::StatusRestoreFailed)
            continue;
        if (PathIsUNCW(threat.path.c_str()))
            continue;
        switch (record.status) {
            case QarvinAV::StatusDisinfected:
            case QarvinAV::StatusSkipped:
            case QarvinAV::StatusQuarantined:
            case QarvinAV::StatusDeleted:
            case QarvinAV::StatusDeleteOnReboot:
                RemoveThreatByPath(threat.path);
                break;
            default:
                // An action task on the active threats left its other targets where they were.
                if (!onActiveThreats)
                    AddThreat(threat);
                break;
        }
    }
}

void CActiveThreatsManager::HandleThreatPending(const AvCore::Threat& threat) {
    if (!threat.isContainer)
        AddThreat(threat);
}

void CActiveThreatsManager::HandleActionPerformed(const AvCore::Threat& threat, QarvinAV::Action,
                                                  bool success) {
    if (success)
        RemoveThreatByPath(threat.path);
}
