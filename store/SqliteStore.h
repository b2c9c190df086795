// The one SQLite store of the core service's databases (settings.db, stat.db, skiplist.db, history.db,
// athreats.db ...).
//
// How a store uses it:
//   static const SqliteLayout layout{1, {{"stat_storage", "CREATE TABLE stat_storage (...)"}}};
//   CSqliteStore store(path, layout);   // opens, checks "PRAGMA user_version", rebuilds when older
//   int v = store.Use([&](soci::session& s) { int x = 0; s << "SELECT ...", soci::into(x); return x; });
//   store.Use([&](soci::session& s) { soci::transaction t(s); ...; t.commit(); });
//
// Opening: the Windows-form path is turned into the native file (created when absent); the file's
// "PRAGMA user_version" is read (0 when it yields no row); when it is below the layout's version, one
// transaction drops every table of the layout ("DROP TABLE IF EXISTS"), creates them again and ends with
// "PRAGMA user_version=<version>". A file at the layout's version or a later one is used as it is.
// Failures throw: soci::soci_error from the database, QCL::Exception for a path or file that cannot be
// used.
// Each store decides what it makes of them (settings.db wraps them, stat.db swallows them).
#pragma once

#include <soci/soci.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One table of a layout: its name, dropped on a rebuild, and the statement that creates it.
struct SqliteTable {
    std::string name;
    std::string create;
};

// What a store's file holds and how it is opened.
struct SqliteLayout {
    int version = 1;                  // the "PRAGMA user_version" of this layout
    std::vector<SqliteTable> tables;  // created in this order on a rebuild
    bool ownerOnly = false;           // the file holds secrets: readable and writable by its owner only
    int busyTimeoutSeconds = 0;       // how long a statement waits for another connection's lock
    // Otherwise the file is read and written by its owner and read by this group (mode 0640); when the
    // group does not exist, or the owner may not give the file to it, the owner's group stays.
    const wchar_t* readerGroup = L"telvar";
};

class CSqliteStore {
public:
    CSqliteStore(const std::wstring& path, const SqliteLayout& layout);
    CSqliteStore(const CSqliteStore&) = delete;
    CSqliteStore& operator=(const CSqliteStore&) = delete;

    // Runs `work` on the session under the store's lock: a soci::session is not safe for concurrent use,
    // and a read-then-write in `work` is atomic against the other threads of this process.
    template <class Work>
    decltype(auto) Use(Work&& work) {
        std::lock_guard<std::mutex> lock(m_sessionLock);
        return std::forward<Work>(work)(m_session);
    }

    // "PRAGMA user_version" of this store's file.
    int GetUserVersion();
    // True when opening found an older layout (a new file among them) and built the tables afresh.
    bool WasRebuilt() const { return m_rebuilt; }
    // "PRAGMA user_version" as opening found it, before any rebuild.
    int OpenedVersion() const { return m_openedVersion; }

    // "PRAGMA user_version" of any session; 0 when the statement yields no row.
    static int ReadUserVersion(soci::session& session);

private:
    std::mutex m_sessionLock;  // guards m_session; taken after any lock of the owning store
    soci::session m_session;
    bool m_rebuilt = false;
    int m_openedVersion = 0;
};
