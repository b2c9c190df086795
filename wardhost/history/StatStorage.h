// CStatStorage: the usage counters of the core service in stat.db (32-bit item id -> 32-bit value).
#pragma once

#include <memory>
#include <mutex>
#include <string>

class CSqliteStore;

class CStatStorage {
public:
    // An unopened store: every operation does nothing and reads give 0.
    CStatStorage();
    ~CStatStorage();
    CStatStorage(const CStatStorage&) = delete;
    CStatStorage& operator=(const CStatStorage&) = delete;

    // Opens stat.db at the Windows-form path; on failure the store stays unopened.
    void Open(const std::wstring& path);
    // Adds 1, creating the counter at 1 when absent.
    void IncrementItem(int item);
    // The counter's value; 0 when absent, unopened or on any error.
    int GetValue(int item);
    // Replaces the counter's value.
    void SetValue(int item, int value);
    // "PRAGMA user_version" of stat.db; 0 when unopened or on any error.
    int GetUserVersion();

    // The process-wide store: the one the kernel published, or an unopened one before and after it.
    static std::shared_ptr<CStatStorage> Instance();
    // Called by the kernel once it has opened the store, and with null when it lets the store go.
    static void SetInstance(std::shared_ptr<CStatStorage> store);

private:
    // Runs `work` on the opened store; `fallback` when unopened or when the database fails.
    template <class Result, class Work>
    Result Quietly(Result fallback, Work&& work);

    // Guards m_store, which Open sets while other threads may already count.
    std::mutex m_openLock;
    std::shared_ptr<CSqliteStore> m_store;
};
