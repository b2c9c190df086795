// CHistoryStorage: history.db, one appended row of increments per event; the totals are the sums.
#pragma once

#include <memory>
#include <string>

class CSqliteStore;

class CHistoryStorage {
public:
    // Opens history.db at the Windows-form path; a new file gets an empty table. Throws on failure.
    explicit CHistoryStorage(const std::wstring& path);
    ~CHistoryStorage();
    CHistoryStorage(const CHistoryStorage&) = delete;
    CHistoryStorage& operator=(const CHistoryStorage&) = delete;

    // Throws on a database failure.
    void Insert(int quarantined, int deleted, int disinfected);
    // The column sums; all 0 for an empty table. Throws on a database failure.
    void SelectTotals(int& quarantined, int& deleted, int& disinfected);

private:
    std::unique_ptr<CSqliteStore> m_store;
};
