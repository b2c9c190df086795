// One key-store hive: an SQLite file holding a tree of keys and their values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telvar/KernelObjects.h"

struct sqlite3;

namespace Platform {

// Key path below a base key, one name per component.
using KeyPath = std::vector<std::wstring>;

// Id of every hive's top key.
constexpr int64_t kHiveRootKey = 1;

// Summary of one key for RegQueryInfoKey; lengths in characters, the value size in bytes as W callers see it.
struct KeySummary {
    std::wstring className;
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD maxClassLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
    uint64_t lastWrite = 0;  // FILETIME ticks
};

class CRegistryHive {
public:
    // `writable`: this process may change the hive. `owner`: uid that the hive's files must keep
    // when root writes into another user's hive (-1: leave ownership alone). `mode`: file mode.
    CRegistryHive(std::string file, bool writable, int owner, unsigned mode);
    ~CRegistryHive();
    CRegistryHive(const CRegistryHive&) = delete;
    CRegistryHive& operator=(const CRegistryHive&) = delete;

    const std::string& File() const { return m_file; }
    bool Writable() const { return m_writable; }

    // Every operation below is one transaction. A base key that no longer exists gives ERROR_KEY_DELETED,
    // a missing component of the path ERROR_FILE_NOT_FOUND.
    LSTATUS OpenKey(int64_t base, const KeyPath& path, int64_t& id);
    LSTATUS CreateKey(int64_t base, const KeyPath& path, bool isVolatile, const std::wstring& className,
                      int64_t& id, bool& created);
    LSTATUS QueryValue(int64_t base, const KeyPath& path, const std::wstring& name, DWORD& type,
                       std::string& data);
    LSTATUS SetValue(int64_t base, const KeyPath& path, const std::wstring& name, DWORD type,
                     const std::string& data);
    LSTATUS DeleteValue(int64_t base, const KeyPath& path, const std::wstring& name);
    // `tree`: delete everything below too; `keepTop`: keep the key itself and empty it.
    LSTATUS DeleteKey(int64_t base, const KeyPath& path, bool tree, bool keepTop);
    LSTATUS EnumKey(int64_t base, const KeyPath& path, DWORD index, std::wstring& name,
                    std::wstring& className, uint64_t& lastWrite);
    LSTATUS EnumValue(int64_t base, const KeyPath& path, DWORD index, std::wstring& name, DWORD& type,
                      std::string& data);
    LSTATUS Summarize(int64_t base, const KeyPath& path, KeySummary& summary);

private:
    struct Txn;
    // Runs `body` as one transaction on the connection (opened on demand); a failure rolls back.
    LSTATUS Run(bool write, const std::function<LSTATUS(Txn&)>& body);
    // The same, for a body that works on the key at `path` below `base`.
    LSTATUS RunOnKey(bool write, int64_t base, const KeyPath& path,
                     const std::function<LSTATUS(Txn&, int64_t)>& body);
    // Opens the file (or, for a reader of a file not yet made, an empty hive in memory).
    LSTATUS Connect();
    void KeepOwnership();

    const std::string m_file;
    const bool m_writable;
    const int m_owner;
    const unsigned m_mode;
    std::mutex m_lock;  // guards the connection; one transaction at a time per process
    sqlite3* m_db = nullptr;
    bool m_inMemory = false;  // a stand-in for a file that does not exist yet
    int m_pid = 0;            // a forked child must not use its parent's connection
};

// An open key: what an HKEY from RegOpenKeyEx/RegCreateKeyEx names.
class CRegistryKey : public KernelObject {
public:
    CRegistryKey(std::shared_ptr<CRegistryHive> hive, int64_t id, KeyPath prefix, REGSAM access)
        : m_hive(std::move(hive)), m_id(id), m_prefix(std::move(prefix)), m_access(access) {}

    const std::shared_ptr<CRegistryHive>& Hive() const { return m_hive; }
    int64_t Id() const { return m_id; }
    // Path still to walk from Id() (HKEY_CLASSES_ROOT is "Software\Classes" below the machine hive).
    const KeyPath& Prefix() const { return m_prefix; }
    REGSAM Access() const { return m_access; }

private:
    std::shared_ptr<CRegistryHive> m_hive;
    int64_t m_id;
    KeyPath m_prefix;
    REGSAM m_access;
};

// Key and value names compare in this upper-case fold.
std::wstring FoldKeyName(std::wstring_view name);

}  // namespace Platform
