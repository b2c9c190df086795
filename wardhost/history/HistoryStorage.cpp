/*
 * Keeps the history as an append-only table: Insert adds one row per event and SelectTotals sums
 * the columns, so no running total has to be updated. CSqliteStore opens the file with the layout
 * given here and lends its session to each statement. Errors are not caught here; they pass to the
 * caller.
 */
#include "wardhost/history/HistoryStorage.h"

#include "qcl/Log.h"
#include "store/SqliteStore.h"

namespace {

// The layout is built at the first call and lives until the program ends, so the returned
// reference stays valid.
const SqliteLayout& Layout() {
    static const SqliteLayout layout{1,
                                     {{"general_stats",
                                       "CREATE TABLE general_stats (id INTEGER PRIMARY KEY, "
                                       "total_quarantined INTEGER, total_deleted INTEGER, "
                                       "total_disinfected INTEGER)"}}};
    return layout;
}

}  // namespace

CHistoryStorage::CHistoryStorage(const std::wstring& path)
    : m_store(std::make_unique<CSqliteStore>(path, Layout())) {
    if (m_store->WasRebuilt())
        QCL_LOG_INFO(QCL::Log::Get("history"), "Creating new database");
}

CHistoryStorage::~CHistoryStorage() = default;

void CHistoryStorage::Insert(int quarantined, int deleted, int disinfected) {
    m_store->Use([&](soci::session& s) {
        s << "INSERT INTO general_stats (total_quarantined, total_deleted, total_disinfected) VALUES(?, ?, "
             "?)",
            soci::use(quarantined), soci::use(deleted), soci::use(disinfected);
    });
}

void CHistoryStorage::SelectTotals(int& quarantined, int& deleted, int& disinfected) {
    m_store->Use([&](soci::session& s) {
        // SUM over an empty table is NULL: those totals are 0.
        long long q = 0, d = 0, c = 0;
        // The indicators are needed because SOCI throws when a NULL arrives without one.
        soci::indicator qi = soci::i_null, di = soci::i_null, ci = soci::i_null;
        // Rows (2, 0, 1) and (1, 1, 0) give the totals 3, 1 and 1.
        s << "SELECT SUM(total_quarantined), SUM(total_deleted), SUM(total_disinfected) FROM general_stats",
            soci::into(q, qi), soci::into(d, di), soci::into(c, ci);
        bool row = s.got_data();
        quarantined = row && qi == soci::i_ok ? static_cast<int>(q) : 0;
        deleted = row && di == soci::i_ok ? static_cast<int>(d) : 0;
        disinfected = row && ci == soci::i_ok ? static_cast<int>(c) : 0;
    });
}
