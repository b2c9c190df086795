/*
 * Keeps a registry hive in an SQLite database: keys are rows linked to their parent by id, values
 * are rows linked to their key, and both are looked up by a case-folded copy of the name. The
 * operations go through Run, which takes the lock, connects if needed, and commits only when the
 * body it was given returns ERROR_SUCCESS. RunOnKey adds the walk from a base id along a path,
 * inside the same transaction. A reader whose hive file does not exist works on an empty in-memory
 * database until the file appears. The connection belongs to the process that opened it and is
 * replaced after a fork.
 */
#include "registry/hive.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/time.h"
#include "base/text.h"
#include "telvar/Utf16.h"

namespace Platform {
namespace {

// Long enough for a burst of writers from several processes, short enough to surface a stuck one.
constexpr int kBusyTimeoutMs = 15000;

// Every statement can be repeated harmlessly, because each new writable or in-memory connection
// runs them all. AUTOINCREMENT never hands out an old id again, so an id kept by a caller after
// its key was deleted cannot come to mean a newer key. Row 1 is the root and the only one inserted
// without a parent.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, folded TEXT NOT NULL, class TEXT NOT NULL DEFAULT '',"
    " written INTEGER NOT NULL DEFAULT 0, boot TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, folded);"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, NULL, '', '');";

// Volatile keys carry the boot they were made in and are dropped in any later boot.
const std::string& BootId() {
    // Read once and kept for the life of the process; if the file gives nothing, the fixed text
    // "unknown" stands in.
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string s;
        std::getline(in, s);
        return s.empty() ? std::string("unknown") : s;
    }();
    return id;
}

// This is wall-clock time, so stored write times follow changes to the system clock and need not
// increase.
uint64_t NowTicks() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeToTicks(TimespecToFileTime(ts));
}

std::string Narrow(std::wstring_view s) {
    return WideToUtf8(s);
}

// A prepared statement that finalizes itself.
class Stmt {
public:
    // A failed prepare leaves m_stmt null and its code in m_rc, which Step then returns, so
    // callers can bind and step without checking first.
    Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK; }
    // Parameters count from 1 while the result columns below count from 0.
    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& Bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; callers pass temporaries that are
        // gone before Step runs.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty string still has a non-null data pointer, so it is bound as a blob of length zero
    // and not as NULL, which the NOT NULL data column would reject.
    Stmt& BindBlob(int i, const std::string& v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_stmt ? sqlite3_step(m_stmt) : m_rc; }
    int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
    std::string Text(int col) {
        // The text is fetched before its length, since sqlite3_column_bytes must measure the UTF-8
        // form that this call produces.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, sqlite3_column_bytes(m_stmt, col)) : std::string();
    }
    std::string Blob(int col) {
        // SQLite returns a null pointer for a zero-length blob, so an empty value takes the
        // fallback and comes back as an empty string.
        auto p = static_cast<const char*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::string(p, sqlite3_column_bytes(m_stmt, col)) : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc;
};

LSTATUS StatusOf(int rc, bool write) {
    // The low byte is the primary result code. The extended code 1032 (0x408), for example,
    // reduces to 8, SQLITE_READONLY, and is reported as access denied.
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        // A lock still held when the busy timeout runs out ends up here too, as SQLITE_BUSY.
        default:
            return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

}  // namespace

// Works character by character, so the length stays the same. The result is stored in the folded
// columns and used for lookups, so a change in folding would leave existing rows unfindable under
// their names.
std::wstring FoldKeyName(std::wstring_view name) {
    std::wstring out(name);
    for (auto& c : out)
        c = FoldUpper(c);
    return out;
}

// The statements of one transaction.
struct CRegistryHive::Txn {
    // Borrowed from the hive and valid only while Run is executing the body.
    sqlite3* db;
    // Decides whether an otherwise unclassified failure becomes ERROR_CANTWRITE or ERROR_CANTREAD.
    bool write;

    LSTATUS Fail(int rc) const { return StatusOf(rc, write); }

    bool Exists(int64_t id) {
        Stmt s(db, "SELECT 1 FROM keys WHERE id = ?");
        return s.Bind(1, id).Step() == SQLITE_ROW;
    }

    // Child of `parent` named `name` (any case); 0 when absent, -1 on a database failure.
    int64_t Child(int64_t parent, const std::wstring& name) {
        // The unique index on parent and folded name allows one match at most. Row ids start at 1,
        // which leaves 0 and -1 free as results.
        Stmt s(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        int rc = s.Bind(1, parent).Bind(2, Narrow(FoldKeyName(name))).Step();
        if (rc == SQLITE_ROW)
            return s.Int(0);
        return rc == SQLITE_DONE ? 0 : -1;
    }

    // Takes one lookup per path part, and an empty path yields base itself. On failure id may
    // already hold the last key reached, so it means something only with ERROR_SUCCESS.
    LSTATUS Walk(int64_t base, const KeyPath& path, int64_t& id) {
        // The base id was obtained in an earlier transaction, and another process may have deleted
        // its key since.
        if (!Exists(base))
            return ERROR_KEY_DELETED;
        id = base;
        for (const auto& part : path) {
            int64_t next = Child(id, part);
            if (next < 0)
                return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
            if (next == 0)
                return ERROR_FILE_NOT_FOUND;
            id = next;
        }
        return ERROR_SUCCESS;
    }

    // Stamps the key's last write time. An id without a row still succeeds, because an UPDATE that
    // matches nothing also ends in SQLITE_DONE.
    LSTATUS Touch(int64_t id) {
        Stmt s(db, "UPDATE keys SET written = ? WHERE id = ?");
        int rc = s.Bind(1, static_cast<int64_t>(NowTicks())).Bind(2, id).Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
    }
};

// Nothing is opened here; the first operation connects, so failures to open surface as that
// operation's status.
CRegistryHive::CRegistryHive(std::string file, bool writable, int owner, unsigned mode)
    : m_file(std::move(file)), m_writable(writable), m_owner(owner), m_mode(mode) {}

CRegistryHive::~CRegistryHive() {
    // A connection inherited over fork belongs to the parent; closing it here could disturb its locks.
    if (m_db && m_pid == static_cast<int>(::getpid()))
        sqlite3_close_v2(m_db);
}

// Run calls this with m_lock held before each transaction, so a fork or a newly created hive file
// is noticed at the next operation.
LSTATUS CRegistryHive::Connect() {
    int pid = static_cast<int>(::getpid());
    if (m_db && m_pid != pid)
        m_db = nullptr;  // forked: leave the parent's connection alone
    std::error_code ec;
    if (m_db && m_inMemory && std::filesystem::exists(m_file, ec)) {
        sqlite3_close_v2(m_db);  // the hive file appeared since: read it from now on
        m_db = nullptr;
    }
    if (m_db)
        return ERROR_SUCCESS;

    // A directory that may not be searched makes exists return false with ec set; without the
    // check on ec below, a reader would take that for a missing hive.
    bool exists = std::filesystem::exists(m_file, ec);
    // SQLite opens lazily: a file this process may not read must fail here, not at the first query.
    if (!m_writable &&
        (ec == std::errc::permission_denied || (exists && ::access(m_file.c_str(), R_OK) != 0)))
        return ERROR_ACCESS_DENIED;
    // A reader without a file gets an empty hive holding only the root, so its lookups report a
    // missing key and not a failure to open.
    m_inMemory = !m_writable && !exists;
    // Turns off SQLite's own locking of the connection, so m_db may be used only under m_lock.
    int flags = SQLITE_OPEN_NOMUTEX;
    std::string target = m_file;
    if (m_inMemory) {
        target = ":memory:";
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else if (m_writable) {
        auto dir = std::filesystem::path(m_file).parent_path();
        if (!std::filesystem::exists(dir, ec)) {
            // The mode is set explicitly because the umask limits what create_directories grants.
            // A file mode of 0640 has a read bit in 0044 and gives 0755; 0600 has none and gives
            // 0700. An existing directory keeps its mode.
            std::filesystem::create_directories(dir, ec);
            ::chmod(dir.c_str(), (m_mode & 0044) ? 0755 : 0700);
        }
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        flags |= SQLITE_OPEN_READONLY;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and it must be closed all the
        // same.
        sqlite3_close_v2(db);
        // For a reader the file was there a moment ago, so failing to open it is reported as
        // access denied.
        return rc == SQLITE_CANTOPEN && !m_writable ? ERROR_ACCESS_DENIED : StatusOf(rc, m_writable);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Foreign keys are off by default and set per connection. Without this the cascades would not
    // run, and deleting a key would leave its subkeys and values behind. It has no effect inside a
    // transaction, so it comes before BEGIN.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    if (m_writable || m_inMemory) {
        if (m_writable && !m_inMemory) {
            // Readers without write access need the -wal and -shm files to stay between writers.
            int persist = 1;
            sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        }
        // Taking the write lock at the start makes processes that connect together set up the
        // schema one after the other.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            // Lasting keys have a NULL boot and are left alone; a volatile key from another boot
            // goes, and the cascade takes its subkeys and values.
            Stmt purge(db, "DELETE FROM keys WHERE boot IS NOT NULL AND boot <> ?");
            rc = purge.Bind(1, BootId()).Step();
            // Step reports success as SQLITE_DONE, but the checks that follow expect SQLITE_OK.
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // The result is ignored so that rc keeps the first error; if BEGIN itself failed,
            // there is nothing to roll back.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
            return StatusOf(rc, true);
        }
    }
    // Stored only once setup has succeeded, so after a failure m_db stays null and the next
    // operation tries again.
    m_db = db;
    m_pid = pid;
    if (m_writable && !m_inMemory)
        KeepOwnership();
    return ERROR_SUCCESS;
}

// Readers in WAL mode use the -wal and -shm files as well, so those need the same mode and owner
// as the database.
void CRegistryHive::KeepOwnership() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string f = m_file + suffix;
        ::chmod(f.c_str(), m_mode);
        // A negative owner means leave it unchanged, and only root may give files away; the -1
        // passed as group keeps the group.
        if (m_owner >= 0 && ::geteuid() == 0) {
            if (::chown(f.c_str(), static_cast<uid_t>(m_owner), static_cast<gid_t>(-1)) != 0) {
                // Not fatal: the owner then reads through root's files until they are remade.
            }
        }
    }
}

// The mutex is not recursive, so a body must work through its Txn and never call another operation
// of the same hive.
LSTATUS CRegistryHive::Run(bool write, const std::function<LSTATUS(Txn&)>& body) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (write && !m_writable)
        return ERROR_ACCESS_DENIED;
    LSTATUS status = Connect();
    if (status != ERROR_SUCCESS)
        return status;
    // A writer locks at once, because a transaction that has already read can be refused the write
    // lock without any waiting. A reader's plain BEGIN gives it one consistent snapshot from its
    // first read on.
    int rc = sqlite3_exec(m_db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return StatusOf(rc, write);
    Txn txn{m_db, write};
    status = body(txn);
    if (status == ERROR_SUCCESS) {
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return ERROR_SUCCESS;
        status = StatusOf(rc, write);
    }
    // Undoes whatever the body had written, and also ends a read that found nothing; a transaction
    // left open would make the next BEGIN fail.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
}

LSTATUS CRegistryHive::RunOnKey(bool write, int64_t base, const KeyPath& path,
                                const std::function<LSTATUS(Txn&, int64_t)>& body) {
    // Walk and body share one transaction, so no other process can delete the key between finding
    // it and using it.
    return Run(write, [&](Txn& t) -> LSTATUS {
        int64_t id = 0;
        LSTATUS status = t.Walk(base, path, id);
        return status == ERROR_SUCCESS ? body(t, id) : status;
    });
}

// The id is a row number and holds nothing open: if the key is deleted later, using the id as a
// base gives ERROR_KEY_DELETED.
LSTATUS CRegistryHive::OpenKey(int64_t base, const KeyPath& path, int64_t& id) {
    return Run(false, [&](Txn& t) { return t.Walk(base, path, id); });
}

LSTATUS CRegistryHive::CreateKey(int64_t base, const KeyPath& path, bool isVolatile,
                                 const std::wstring& className, int64_t& id, bool& created) {
    created = false;
    // Creating is only attempted by writers; readers that find the key open it.
    if (!m_writable) {
        // Called outside Run, since OpenKey takes the lock itself. A missing key becomes access
        // denied because this hive may not create it.
        LSTATUS status = OpenKey(base, path, id);
        return status == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : status;
    }
    // All missing levels are made in one transaction, so a failure further down also removes the
    // ones already inserted.
    return Run(true, [&](Txn& t) -> LSTATUS {
        if (!t.Exists(base))
            return ERROR_KEY_DELETED;
        id = base;
        bool parentVolatile = false;
        {
            Stmt s(t.db, "SELECT boot IS NOT NULL FROM keys WHERE id = ?");
            if (s.Bind(1, base).Step() == SQLITE_ROW)
                parentVolatile = s.Int(0) != 0;
        }
        for (size_t i = 0; i < path.size(); ++i) {
            int64_t next = t.Child(id, path[i]);
            if (next < 0)
                return ERROR_CANTWRITE;
            if (next == 0) {
                bool last = i + 1 == path.size();
                // Missing levels in between become volatile along with the last: creating A\B\C as
                // volatile when only A exists marks both B and C. The flag needs no update after
                // an insert, because below a new volatile key isVolatile is already true.
                bool makeVolatile = isVolatile || parentVolatile;
                // As on Windows, a lasting key cannot live below a volatile one.
                if (parentVolatile && !isVolatile)
                    return ERROR_CHILD_MUST_BE_VOLATILE;
                Stmt ins(
                    t.db,
                    "INSERT INTO keys(parent, name, folded, class, written, boot) VALUES(?, ?, ?, ?, ?, ?)");
                ins.Bind(1, id).Bind(2, Narrow(path[i])).Bind(3, Narrow(FoldKeyName(path[i])));
                // The class belongs to the key that was asked for; levels made on the way get an
                // empty one.
                ins.Bind(4, last ? Narrow(className) : std::string())
                    .Bind(5, static_cast<int64_t>(NowTicks()));
                // Left unbound, the parameter is NULL, which marks a lasting key.
                if (makeVolatile)
                    ins.Bind(6, BootId());
                int rc = ins.Step();
                if (rc != SQLITE_DONE)
                    return t.Fail(rc);
                LSTATUS status = t.Touch(id);
                if (status != ERROR_SUCCESS)
                    return status;
                // The UPDATE in Touch does not change the last insert id, so this is still the new
                // key.
                next = sqlite3_last_insert_rowid(t.db);
                // Below a missing level everything is missing too, so this ends up true exactly
                // when the final key is new.
                created = last;
            } else {
                // An existing key decides by its own state whether a lasting key may be created
                // beneath it.
                Stmt s(t.db, "SELECT boot IS NOT NULL FROM keys WHERE id = ?");
                if (s.Bind(1, next).Step() == SQLITE_ROW)
                    parentVolatile = s.Int(0) != 0;
            }
            id = next;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS CRegistryHive::QueryValue(int64_t base, const KeyPath& path, const std::wstring& name, DWORD& type,
                                  std::string& data) {
    return RunOnKey(false, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        Stmt s(t.db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
        int rc = s.Bind(1, id).Bind(2, Narrow(FoldKeyName(name))).Step();
        // No row means the key exists but the value does not; type and data are left untouched.
        if (rc == SQLITE_DONE)
            return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW)
            return t.Fail(rc);
        type = static_cast<DWORD>(s.Int(0));
        data = s.Blob(1);
        return ERROR_SUCCESS;
    });
}

LSTATUS CRegistryHive::SetValue(int64_t base, const KeyPath& path, const std::wstring& name, DWORD type,
                                const std::string& data) {
    // The update keeps the row id, which EnumValue sorts by; deleting and inserting again would
    // move the value to the end.
    return RunOnKey(true, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        // An existing value keeps its place in the enumeration and the spelling it was first given.
        Stmt s(t.db,
               "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
               "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        s.Bind(1, id)
            .Bind(2, Narrow(name))
            .Bind(3, Narrow(FoldKeyName(name)))
            .Bind(4, static_cast<int64_t>(type));
        s.BindBlob(5, data);
        int rc = s.Step();
        if (rc != SQLITE_DONE)
            return t.Fail(rc);
        return t.Touch(id);
    });
}

LSTATUS CRegistryHive::DeleteValue(int64_t base, const KeyPath& path, const std::wstring& name) {
    return RunOnKey(true, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        Stmt s(t.db, "DELETE FROM vals WHERE key = ? AND folded = ?");
        int rc = s.Bind(1, id).Bind(2, Narrow(FoldKeyName(name))).Step();
        if (rc != SQLITE_DONE)
            return t.Fail(rc);
        // The count must be read before Touch, whose own UPDATE would replace it.
        if (sqlite3_changes(t.db) == 0)
            return ERROR_FILE_NOT_FOUND;
        return t.Touch(id);
    });
}

// With keepTop the key is emptied but stays, whatever tree says, and this works on the root too.
// Otherwise the key itself goes, and tree decides whether it may still have subkeys.
LSTATUS CRegistryHive::DeleteKey(int64_t base, const KeyPath& path, bool tree, bool keepTop) {
    return RunOnKey(true, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        if (keepTop) {
            // Subkeys go with everything below them (foreign keys cascade); the values go too.
            Stmt keys(t.db, "DELETE FROM keys WHERE parent = ?");
            int rc = keys.Bind(1, id).Step();
            if (rc != SQLITE_DONE)
                return t.Fail(rc);
            Stmt vals(t.db, "DELETE FROM vals WHERE key = ?");
            rc = vals.Bind(1, id).Step();
            if (rc != SQLITE_DONE)
                return t.Fail(rc);
            return t.Touch(id);
        }
        if (id == kHiveRootKey)
            return ERROR_ACCESS_DENIED;
        // Without this check the cascade would silently take the subkeys along.
        if (!tree) {
            Stmt s(t.db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
            if (s.Bind(1, id).Step() == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;
        }
        // The parent is read while the row still exists, because its write time is to be updated
        // after the delete.
        int64_t parent = 0;
        {
            Stmt s(t.db, "SELECT parent FROM keys WHERE id = ?");
            if (s.Bind(1, id).Step() == SQLITE_ROW)
                parent = s.Int(0);
        }
        Stmt del(t.db, "DELETE FROM keys WHERE id = ?");
        int rc = del.Bind(1, id).Step();
        if (rc != SQLITE_DONE)
            return t.Fail(rc);
        return t.Touch(parent);
    });
}

// Each call is its own transaction and counts afresh, so changes between calls shift positions:
// once the subkey at index 0 is deleted, the former index 1 answers to 0.
LSTATUS CRegistryHive::EnumKey(int64_t base, const KeyPath& path, DWORD index, std::wstring& name,
                               std::wstring& className, uint64_t& lastWrite) {
    return RunOnKey(false, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        Stmt s(t.db,
               "SELECT name, class, written FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
        // The index becomes the row offset: with three subkeys 0 to 2 are valid, and 3 gives
        // ERROR_NO_MORE_ITEMS.
        int rc = s.Bind(1, id).Bind(2, static_cast<int64_t>(index)).Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return t.Fail(rc);
        name = Utf8ToWide(s.Text(0));
        className = Utf8ToWide(s.Text(1));
        lastWrite = static_cast<uint64_t>(s.Int(2));
        return ERROR_SUCCESS;
    });
}

LSTATUS CRegistryHive::EnumValue(int64_t base, const KeyPath& path, DWORD index, std::wstring& name,
                                 DWORD& type, std::string& data) {
    return RunOnKey(false, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        // Ordering by row id lists values in the order they were first set.
        Stmt s(t.db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
        int rc = s.Bind(1, id).Bind(2, static_cast<int64_t>(index)).Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return t.Fail(rc);
        name = Utf8ToWide(s.Text(0));
        type = static_cast<DWORD>(s.Int(1));
        data = s.Blob(2);
        return ERROR_SUCCESS;
    });
}

LSTATUS CRegistryHive::Summarize(int64_t base, const KeyPath& path, KeySummary& summary) {
    return RunOnKey(false, base, path, [&](Txn& t, int64_t id) -> LSTATUS {
        // The counts and maximums below only grow, so anything left from an earlier call must be
        // cleared first.
        summary = KeySummary();
        {
            Stmt s(t.db, "SELECT class, written FROM keys WHERE id = ?");
            if (s.Bind(1, id).Step() == SQLITE_ROW) {
                summary.className = Utf8ToWide(s.Text(0));
                summary.lastWrite = static_cast<uint64_t>(s.Int(1));
            }
        }
        {
            // Counts direct subkeys only, not those further down.
            Stmt s(t.db, "SELECT name, class FROM keys WHERE parent = ?");
            s.Bind(1, id);
            int rc;
            while ((rc = s.Step()) == SQLITE_ROW) {
                ++summary.subKeys;
                // Lengths are in wide characters without a terminator, hence the conversion: "é"
                // takes two bytes in UTF-8 but is one character.
                summary.maxSubKeyLen = std::max<DWORD>(summary.maxSubKeyLen, Utf8ToWide(s.Text(0)).size());
                summary.maxClassLen = std::max<DWORD>(summary.maxClassLen, Utf8ToWide(s.Text(1)).size());
            }
            // The loop stops on errors as well as at the end, and partial totals must not pass for
            // a full summary.
            if (rc != SQLITE_DONE)
                return t.Fail(rc);
        }
        {
            Stmt s(t.db, "SELECT name, type, data FROM vals WHERE key = ?");
            s.Bind(1, id);
            int rc;
            while ((rc = s.Step()) == SQLITE_ROW) {
                ++summary.values;
                summary.maxValueNameLen =
                    std::max<DWORD>(summary.maxValueNameLen, Utf8ToWide(s.Text(0)).size());
                DWORD type = static_cast<DWORD>(s.Int(1));
                std::string data = s.Blob(2);
                DWORD size = static_cast<DWORD>(data.size());
                // Text is stored as UTF-16LE, so its size is worked out again in WCHAR units: six
                // decoded characters count as 6 * sizeof(WCHAR) bytes. Other types count their
                // stored bytes.
                if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK)
                    size = static_cast<DWORD>(DecodeUtf16LE(data.data(), data.size()).size() * sizeof(WCHAR));
                summary.maxValueLen = std::max(summary.maxValueLen, size);
            }
            if (rc != SQLITE_DONE)
                return t.Fail(rc);
        }
        return ERROR_SUCCESS;
    });
}

}  // namespace Platform
