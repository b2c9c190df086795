/*
 * Maps the firewall's applications, rules, system group states and signature cache to four SQLite
 * tables and back. The constructor opens the file against one fixed layout; after that the
 * operations reach it through Store(), which throws when opening failed, and run their SQL in a
 * lambda passed to Use(). The operations that return bool turn a std::exception from either into a
 * log line and false. A rule belongs to an application through idApp, with 0 for the global entry,
 * and orderby keeps its place in the list. Operations that write with more than one statement hold
 * a transaction, so a failure half-way leaves the file unchanged.
 */
#include "wardhost/firewall/FwStorage.h"

#include <soci/soci.h>

#include <stdexcept>

#include "qcl/StringConv.h"
#include "store/SqliteStore.h"
#include "qcl/ComponentLoggers.h"

using namespace Firewall;

namespace {

// The schema, with its statements as the file has always had them (the tabs included): a file made by
// another build must compare equal.
const SqliteLayout& Layout() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The runs of tabs are built by count, which keeps them exact when the source is
    // reformatted.
    static const SqliteLayout layout{
        CFwStorage::kSchemaVersion,
        {
            {"tblApps", "CREATE TABLE tblApps (id INTEGER PRIMARY KEY, path TEXT, " + std::string(10, '\t') +
                            "rulemode INTEGER, icon BLOB, appName TEXT)"},
            {"tblRules", "CREATE TABLE tblRules (id INTEGER PRIMARY KEY, idApp INTEGER, " +
                             std::string(9, '\t') + "enabled INTEGER, allow INTEGER, direction INTEGER, " +
                             std::string(9, '\t') +
                             "protocol INTEGER, ips TEXT, ports TEXT, orderby INTEGER)"},
            {"tblSysGroupStates",
             "CREATE TABLE tblSysGroupStates (id INTEGER UNIQUE, enabled INTEGER, allow INTEGER)"},
            {"tblSignCache", "CREATE TABLE tblSignCache (path TEXT UNIQUE, hash TEXT, signed INTEGER)"},
        },
    };
    return layout;
}

// Logs "ENTER: " and "EXIT:  " with a name at trace level, however the scope ends.
class CScopeTracer {
public:
    explicit CScopeTracer(const char* name) : m_name(name) {
        QCL_LOG_TRACE(GetLogger(), "ENTER: " << m_name);
    }
    ~CScopeTracer() { QCL_LOG_TRACE(GetLogger(), "EXIT:  " << m_name); }
    // A copy would log a second EXIT for one ENTER.
    CScopeTracer(const CScopeTracer&) = delete;
    CScopeTracer& operator=(const CScopeTracer&) = delete;

private:
    // Kept as a pointer, not copied, so the text must outlive the tracer; a string literal does.
    const char* m_name;
};

// Gives the id of the newest row inserted through this session. Call it straight after the INSERT,
// because the next insert into another table replaces the value. In tblApps and tblRules the id
// column is an INTEGER PRIMARY KEY, which SQLite makes the row id itself.
long long LastRowId(soci::session& s) {
    long long id = 0;
    s << "SELECT last_insert_rowid()", soci::into(id);
    return id;
}

// Replaces `rules` with the stored rules of one application, or of the global entry for id 0, in
// evaluation order. A rule whose filter text does not parse is logged and left out, and the others
// still load. The group stays at -1 because the table has no column for it.
void LoadRules(soci::session& s, RuleList& rules, int32_t appId) {
    Rule record;  // id 0, group -1, no lists, direction 3, protocol 0, flags false
    int id = 0, enabled = 0, allow = 0, direction = 0, protocol = 0;
    std::string ips, ports;
    // SOCI raises an error when it fetches NULL into a variable without an indicator. Only the two
    // text columns have one, so a NULL in a number column makes the whole load fail.
    soci::indicator ipsNull = soci::i_ok, portsNull = soci::i_ok;
    // SOCI binds by reference, so the bound variables must live until the query has finished.
    int app = appId;
    soci::statement query =
        (s.prepare
             << "SELECT id, enabled, allow, direction, protocol, ips, ports FROM tblRules WHERE idApp=? " +
                    std::string(2, '\t') + "   ORDER BY orderby ASC",
         soci::use(app), soci::into(id), soci::into(enabled), soci::into(allow), soci::into(direction),
         soci::into(protocol), soci::into(ips, ipsNull), soci::into(ports, portsNull));
    rules.clear();
    // Runs the query without fetching a row, so the loop below sees the first row too.
    query.execute();
    while (query.fetch()) {
        record.id = id;
        record.enabled = enabled != 0;
        record.allow = allow != 0;
        record.direction = static_cast<Direction>(direction);
        record.protocol = static_cast<uint8_t>(protocol);
        // NULL is read like empty text. For addresses that parses to a null list, which means any
        // remote address.
        std::wstring ipsText = ipsNull == soci::i_ok ? QCL::FromUtf8(ips) : std::wstring();
        std::wstring portsText = portsNull == soci::i_ok ? QCL::FromUtf8(ports) : std::wstring();
        if (!ParseAddressRanges(record.addresses, ipsText)) {
            QCL_LOG_WARN(GetLogger(),
                         "Failed to parse address filter \"" << ipsText << "\". Rule #" << id << " skipped");
            continue;
        }
        if (!ParsePortRanges(record.ports, portsText)) {
            QCL_LOG_WARN(GetLogger(),
                         "Failed to parse port filter \"" << portsText << "\". Rule #" << id << " skipped");
            continue;
        }
        rules.push_back(record);
    }
}

// Writes one rule and returns its new id. The id and group the rule already carries are not
// stored. The lists are stored as text, a null list as the empty string, so that LoadRules can
// parse them back.
int32_t InsertRule(soci::session& s, int32_t appId, const Rule& rule, int order) {
    int app = appId, enabled = rule.enabled ? 1 : 0, allow = rule.allow ? 1 : 0, protocol = rule.protocol,
        direction = rule.direction, orderby = order;
    std::string ips = QCL::ToUtf8(FormatAddressRanges(rule.addresses));
    std::string ports = QCL::ToUtf8(FormatPortRanges(rule.ports));
    s << "INSERT INTO tblRules(idApp, enabled, allow, protocol, direction, ips, ports, orderby) " +
             std::string(5, '\t') + "VALUES(?,?,?,?,?,?,?,?)",
        soci::use(app), soci::use(enabled), soci::use(allow), soci::use(protocol), soci::use(direction),
        soci::use(ips), soci::use(ports), soci::use(orderby);
    return static_cast<int32_t>(LastRowId(s));
}

// Numbers the rules by their place in the list, so three rules get orderby 1, 2 and 3. New ids are
// written into the caller's rules as the loop runs, before the commit, so they count only if the
// whole operation succeeds.
void InsertRules(soci::session& s, int32_t appId, RuleList& rules) {
    int order = 1;
    for (Rule& rule : rules)
        rule.id = InsertRule(s, appId, rule, order++);
}

// Deletes the old rules and then inserts the new ones, so the caller must hold a transaction:
// without it a failed insert would lose the old rules. An empty list just removes them all.
void ReplaceRules(soci::session& s, int32_t appId, RuleList& rules) {
    int app = appId;
    s << "DELETE FROM tblRules WHERE idApp=?", soci::use(app);
    InsertRules(s, appId, rules);
}

// An id without a row in tblApps changes nothing and raises no error. That holds for the global
// entry too, which Load builds without reading a row.
void SetApplicationMode(soci::session& s, int32_t appId, ApplicationMode mode) {
    int app = appId, value = mode;
    s << "UPDATE tblApps SET rulemode=? WHERE id=?", soci::use(value), soci::use(app);
}

}  // namespace

CFwStorage::CFwStorage(const std::wstring& path) {
    CScopeTracer tracer("CFwStorage::CFwStorage");
    try {
        QCL_LOG_DEBUG(GetLogger(), "Opening storage: " << path);
        // The store reads the version and rebuilds an older file (all four tables dropped) in one step.
        m_store = std::make_unique<CSqliteStore>(path, Layout());
        // Read together with WasRebuilt(): a rebuilt store with version 0 is logged as newly
        // created, one with another version, say 5, as an update to 6.
        int version = m_store->OpenedVersion();
        QCL_LOG_INFO(GetLogger(), "Storage opened: \"" << path << "\" Version=" << version);
        if (m_store->WasRebuilt()) {
            if (version != 0)
                QCL_LOG_INFO(GetLogger(), "Updating storage to version " << kSchemaVersion);
            else
                QCL_LOG_INFO(GetLogger(), "Creating internal structure");
        }
    } catch (const std::exception& e) {
        // A line after make_unique may have thrown with the store already set. Resetting it keeps
        // null as the one sign of a failed opening.
        m_store.reset();
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::CFwStorage failed : " << e.what());
    }
}

// Defined here because unique_ptr needs the complete CSqliteStore to destroy it, and the header
// only declares that class.
CFwStorage::~CFwStorage() = default;

// Throws instead of returning null, so the operations call it inside their try block and a store
// that did not open fails like any SQL error.
CSqliteStore& CFwStorage::Store() {
    if (!m_store)
        throw std::runtime_error("storage is not open");
    return *m_store;
}

// Has no try block: when the store is not open, the exception reaches the caller.
int CFwStorage::GetVersion() {
    return Store().GetUserVersion();
}

// Reads the applications first, then the rules of each with a query of its own. On false the map
// must not be used: it may be untouched, empty or partly filled, depending on where the failure
// came.
bool CFwStorage::Load(ApplicationMap& applications) {
    try {
        return Store().Use([&](soci::session& s) {
            applications.clear();
            struct Row {
                int id;
                std::string path, icon, name;
                int mode;
            };
            // The applications are collected first so that their statement is gone, at the end of
            // the block below, before LoadRules runs further queries on the same session.
            std::vector<Row> rows;
            {
                Row row{};
                soci::indicator pathNull = soci::i_ok, iconNull = soci::i_ok, nameNull = soci::i_ok;
                soci::statement query =
                    (s.prepare << "SELECT id, path, rulemode, icon, appName FROM tblApps", soci::into(row.id),
                     soci::into(row.path, pathNull), soci::into(row.mode), soci::into(row.icon, iconNull),
                     soci::into(row.name, nameNull));
                query.execute();
                while (query.fetch()) {
                    // Each fetch writes into the same bound `row`, so its values are copied before
                    // the next one.
                    Row copy = row;
                    // For a NULL column only the indicator counts. Clearing the copy keeps out
                    // whatever the bound string may still hold, such as the previous application's
                    // icon.
                    if (pathNull != soci::i_ok)
                        copy.path.clear();
                    if (iconNull != soci::i_ok)
                        copy.icon.clear();
                    if (nameNull != soci::i_ok)
                        copy.name.clear();
                    rows.push_back(copy);
                }
            }
            for (const Row& row : rows) {
                Application app;
                app.id = row.id;
                app.path = QCL::FromUtf8(row.path);
                app.mode = static_cast<ApplicationMode>(row.mode);
                app.icon.assign(row.icon.begin(), row.icon.end());
                app.appName = QCL::FromUtf8(row.name);
                LoadRules(s, app.rules, app.id);
                // The index is safe to read from `app` here, as std::move is only a cast and the
                // fields move later, in the assignment.
                applications[app.id] = std::move(app);
            }
            // The global entry is built here and not read from tblApps, so it exists even in an
            // empty store and its mode is fixed to ModeByRules.
            Application global;
            global.id = 0;
            global.mode = ModeByRules;
            LoadRules(s, global.rules, 0);
            applications[0] = std::move(global);
            return true;
        });
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::Load failed : " << e.what());
        return false;
    }
}

bool CFwStorage::AddApplication(Application& application) {
    try {
        Store().Use([&](soci::session& s) {
            // Rolls back when it is destroyed without commit(), so the application and its rules
            // are stored together or not at all.
            soci::transaction transaction(s);
            std::string path = QCL::ToUtf8(application.path);
            int mode = application.mode;
            std::string name = QCL::ToUtf8(application.appName);
            // An empty icon is stored as NULL.
            soci::blob icon(s);
            soci::indicator iconNull = application.icon.empty() ? soci::i_null : soci::i_ok;
            if (!application.icon.empty())
                icon.write(0, reinterpret_cast<const char*>(application.icon.data()),
                           application.icon.size());
            s << "INSERT INTO tblApps(path, rulemode, icon, appName) VALUES(?,?,?,?)", soci::use(path),
                soci::use(mode), soci::use(icon, iconNull), soci::use(name);
            // Must come before InsertRules: the rules need this id for idApp, and their own
            // inserts change the last row id.
            application.id = static_cast<int32_t>(LastRowId(s));
            InsertRules(s, application.id, application.rules);
            transaction.commit();
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::AddApplication failed : " << e.what());
        return false;
    }
}

// A null pointer leaves that part as it is; with both null nothing changes and the result is true.
// The id is not checked against tblApps, which lets the global entry's rules be replaced through
// id 0.
bool CFwStorage::ModifyApplication(int32_t id, const ApplicationMode* mode, RuleList* rules) {
    try {
        Store().Use([&](soci::session& s) {
            soci::transaction transaction(s);
            if (mode)
                SetApplicationMode(s, id, *mode);
            if (rules)
                ReplaceRules(s, id, *rules);
            transaction.commit();
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::ModifyApplication failed : " << e.what());
        return false;
    }
}

// The schema has no foreign key, so the rules need a delete of their own; the transaction keeps
// them from being left without their application. An unknown id is no error.
bool CFwStorage::DeleteApplication(int32_t id) {
    try {
        Store().Use([&](soci::session& s) {
            soci::transaction transaction(s);
            int app = id;
            s << "DELETE FROM tblApps WHERE id=:idApp", soci::use(app);
            s << "DELETE FROM tblRules WHERE idApp=:idApp", soci::use(app);
            transaction.commit();
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::DeleteApplication failed : " << e.what());
        return false;
    }
}

// True means that the statement ran, not that a rule was found. The gap left in orderby does no
// harm, since only the relative order is used: 1, 2, 3 without 2 still sorts as 1, 3.
bool CFwStorage::DeleteRule(int32_t ruleId) {
    try {
        Store().Use([&](soci::session& s) {
            int rule = ruleId;
            s << "DELETE FROM tblRules WHERE id=:idRule", soci::use(rule);
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::DeleteRule failed : " << e.what());
        return false;
    }
}

// Updates the row in place, so the rule keeps its id and position, whereas ModifyApplication gives
// new ids.
bool CFwStorage::EnableRule(int32_t ruleId, bool enabled) {
    try {
        Store().Use([&](soci::session& s) {
            int rule = ruleId, value = enabled ? 1 : 0;
            s << "UPDATE tblRules SET enabled=? WHERE id=?", soci::use(value), soci::use(rule);
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::EnableRule failed : " << e.what());
        return false;
    }
}

bool CFwStorage::SetSysGroupState(int32_t id, bool enabled, bool allow) {
    try {
        Store().Use([&](soci::session& s) {
            int group = id, enabledValue = enabled ? 1 : 0, allowValue = allow ? 1 : 0;
            // The UNIQUE id column turns a second write for the same group into a replacement;
            // without it the rows would pile up.
            s << "INSERT OR REPLACE INTO tblSysGroupStates(id, enabled, allow) VALUES(?,?,?)",
                soci::use(group), soci::use(enabledValue), soci::use(allowValue);
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::SetSysGroupState failed : " << e.what());
        return false;
    }
}

bool CFwStorage::LoadSysGroupStates(SysGroupStateMap& states) {
    try {
        Store().Use([&](soci::session& s) {
            int id = 0, enabled = 0, allow = 0;
            soci::statement query = (s.prepare << "SELECT id, enabled, allow FROM tblSysGroupStates",
                                     soci::into(id), soci::into(enabled), soci::into(allow));
            // Cleared only after the query was prepared, so an earlier failure leaves the caller's
            // map as it was.
            states.clear();
            query.execute();
            while (query.fetch())
                states[id] = SysGroupState{enabled != 0, allow != 0};
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::LoadSysGroupStates failed : " << e.what());
        return false;
    }
}

bool CFwStorage::AddToSignCache(const std::wstring& path, const std::wstring& hash, bool isSigned) {
    try {
        Store().Use([&](soci::session& s) {
            std::string pathText = QCL::ToUtf8(path), hashText = QCL::ToUtf8(hash);
            int value = isSigned ? 1 : 0;
            // The path is the unique key, so a new result replaces the old one. SQLite compares
            // this column case-sensitively, so two spellings of one path make two entries.
            s << "INSERT OR REPLACE INTO tblSignCache(path, hash, signed) VALUES(?,?,?)", soci::use(pathText),
                soci::use(hashText), soci::use(value);
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::AddToSignCache failed : " << e.what());
        return false;
    }
}

// The cache is cleared before the store is asked for, so it ends up empty even when the store is
// not open.
bool CFwStorage::LoadSignCache(SignCacheMap& cache) {
    try {
        cache.clear();
        Store().Use([&](soci::session& s) {
            std::string path, hash;
            int value = 0;
            soci::indicator pathNull = soci::i_ok, hashNull = soci::i_ok;
            soci::statement query =
                (s.prepare << "SELECT path, hash, signed FROM tblSignCache", soci::into(path, pathNull),
                 soci::into(hash, hashNull), soci::into(value));
            query.execute();
            // A NULL path is read as the empty key. SQLite allows several NULLs in a UNIQUE
            // column; they would share that key and the last one read would stay.
            while (query.fetch())
                cache[pathNull == soci::i_ok ? QCL::FromUtf8(path) : std::wstring()] =
                    SignCacheEntry{hashNull == soci::i_ok ? QCL::FromUtf8(hash) : std::wstring(), value != 0};
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwStorage::LoadSignCache failed : " << e.what());
        return false;
    }
}
