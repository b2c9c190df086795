/*
 * Keeps the active threats as rows of one SQLite table, with each operation running as a callback
 * on the session that CSqliteStore hands out. A new row's id comes back from Insert and is the key
 * that Remove and SetHidden take later. Text is stored as UTF-8 and flags as 0 or 1, and Load
 * turns both back. Errors are not caught here, so they reach the caller.
 */
#include "wardhost/activethreats/ActiveThreatsStorage.h"

#include "qcl/Log.h"
#include "store/SqliteStore.h"

namespace {

// Version 1 and the single table it consists of. A change to the columns needs a higher version,
// or existing files keep the old table.
const SqliteLayout& Layout() {
    static const SqliteLayout layout{
        1,
        {{"active_threats",
          "CREATE TABLE active_threats (id INTEGER PRIMARY KEY, type INTEGER, name TEXT, path TEXT, "
          "can_disinfect INTEGER, is_suspected INTEGER, is_hidden INTEGER)"}}};
    return layout;
}

}  // namespace

CActiveThreatsStorage::CActiveThreatsStorage(const std::wstring& path)
    : m_store(std::make_unique<CSqliteStore>(path, Layout())) {
    if (m_store->WasRebuilt())
        QCL_LOG_INFO(QCL::Log::Get("activeThreats"), "Creating new database");
}

// Defined here, where CSqliteStore is complete; the header only declares it, and unique_ptr could
// not delete it there.
CActiveThreatsStorage::~CActiveThreatsStorage() = default;

int64_t CActiveThreatsStorage::Insert(const AvCore::Threat& threat) {
    return m_store->Use([&](soci::session& s) {
        // SOCI binds variables by reference, so the converted values are locals that live until
        // the statement has run.
        int type = threat.type;
        std::string name = QCL::ToUtf8(threat.name);
        std::string path = QCL::ToUtf8(threat.path);
        int canDisinfect = threat.canDisinfect ? 1 : 0;
        int suspected = threat.isSuspected ? 1 : 0;
        s << "INSERT INTO active_threats(type, name, path, can_disinfect, is_suspected, is_hidden) "
             "VALUES(?,?,?,?,?,0)",
            soci::use(type), soci::use(name), soci::use(path), soci::use(canDisinfect), soci::use(suspected);
        // SQLite reports the last insert of this connection, so the id is read in the same
        // callback, straight after the insert.
        long long id = 0;
        s << "SELECT last_insert_rowid()", soci::into(id);
        return static_cast<int64_t>(id);
    });
}

void CActiveThreatsStorage::Remove(int64_t id) {
    // The id is a number and can be joined to the text without binding. An id with no row deletes
    // nothing and raises no error.
    m_store->Use([&](soci::session& s) { s << "DELETE FROM active_threats WHERE id=" + std::to_string(id); });
}

void CActiveThreatsStorage::SetHidden(int64_t id, bool hidden) {
    m_store->Use([&](soci::session& s) {
        int flag = hidden ? 1 : 0;
        long long row = id;
        s << "UPDATE active_threats SET is_hidden=? WHERE id=?", soci::use(flag), soci::use(row);
    });
}

void CActiveThreatsStorage::Load(std::vector<ActiveThreatEntry>& entries) {
    entries.clear();
    m_store->Use([&](soci::session& s) {
        long long id = 0;
        int type = 0, canDisinfect = 0, suspected = 0, hidden = 0;
        // SOCI throws when it fetches a NULL into a variable that has no indicator, hence one for
        // each column.
        std::string name, path;
        // Columns left NULL by hand or by an older build read as 0 or empty.
        soci::indicator idInd, typeInd, nameInd, pathInd, canInd, suspectedInd, hiddenInd;
        soci::statement st =
            (s.prepare
                 << "SELECT id, type, name, path, can_disinfect, is_suspected, is_hidden FROM active_threats",
             soci::into(id, idInd), soci::into(type, typeInd), soci::into(name, nameInd),
             soci::into(path, pathInd), soci::into(canDisinfect, canInd), soci::into(suspected, suspectedInd),
             soci::into(hidden, hiddenInd));
        st.execute();
        while (st.fetch()) {
            ActiveThreatEntry entry;
            entry.id = static_cast<uint32_t>(idInd == soci::i_ok ? id : 0);
            entry.type = typeInd == soci::i_ok ? type : 0;
            entry.name = nameInd == soci::i_ok ? QCL::FromUtf8(name) : std::wstring();
            entry.path = pathInd == soci::i_ok ? QCL::FromUtf8(path) : std::wstring();
            entry.canDisinfect = canInd == soci::i_ok && canDisinfect != 0;
            entry.isSuspected = suspectedInd == soci::i_ok && suspected != 0;
            entry.isHidden = hiddenInd == soci::i_ok && hidden != 0;
            entry.isContainer = false;
            entries.push_back(std::move(entry));
        }
    });
}

int CActiveThreatsStorage::GetUserVersion() {
    return m_store->GetUserVersion();
}
