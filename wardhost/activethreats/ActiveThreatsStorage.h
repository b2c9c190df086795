// CActiveThreatsStorage: the rows of athreats.db behind the active-threats list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/activethreats/ActiveThreatEntry.h"
#include "wardhost/avcore/Threat.h"

class CSqliteStore;

class CActiveThreatsStorage {
public:
    // Opens athreats.db at the Windows-form path; a new or older file gets an empty table.
    // Database failures leave every method as soci::soci_error (std::runtime_error).
    explicit CActiveThreatsStorage(const std::wstring& path);
    ~CActiveThreatsStorage();
    CActiveThreatsStorage(const CActiveThreatsStorage&) = delete;
    CActiveThreatsStorage& operator=(const CActiveThreatsStorage&) = delete;

    // Adds a row (not hidden) and returns its row id; the container flag is not stored.
    int64_t Insert(const AvCore::Threat& threat);
    void Remove(int64_t id);
    void SetHidden(int64_t id, bool hidden);
    // Every row, in the order the database returns them; isContainer is false.
    void Load(std::vector<ActiveThreatEntry>& entries);
    int GetUserVersion();

private:
    std::unique_ptr<CSqliteStore> m_store;
};
