#include "wardhost/history/StatStorage.h"

#include "store/SqliteStore.h"

// Every operation swallows database errors: counting must never fail the service or an RPC call,
// and a lost count is accepted.

namespace {

const SqliteLayout& Layout() {
    static const SqliteLayout layout{
        1,
        {{"stat_storage",
          "CREATE TABLE stat_storage (id INTEGER PRIMARY KEY, stat_item INTEGER, stat_value INTEGER)"}}};
    return layout;
}

std::mutex g_instanceLock;  // guards g_instance
std::shared_ptr<CStatStorage> g_instance;

}  // namespace

CStatStorage::CStatStorage() = default;
CStatStorage::~CStatStorage() = default;

void CStatStorage::Open(const std::wstring& path) {
    std::shared_ptr<CSqliteStore> store;
    try {
        store = std::make_shared<CSqliteStore>(path, Layout());
    } catch (const std::exception&) {
        // The service starts without counters; every read gives 0.
        return;
    }
    std::lock_guard<std::mutex> lock(m_openLock);
    m_store = std::move(store);
}

template <class Result, class Work>
Result CStatStorage::Quietly(Result fallback, Work&& work) {
    std::shared_ptr<CSqliteStore> store;
    {
        std::lock_guard<std::mutex> lock(m_openLock);
        store = m_store;
    }
    if (!store)
        return fallback;
    try {
        return store->Use(std::forward<Work>(work));
    } catch (const std::exception&) {
        return fallback;
    }
}

void CStatStorage::IncrementItem(int item) {
    // The look-up and the write run under the store's lock in one transaction, so two first
    // increments of one item never leave two rows.
    Quietly(0, [&](soci::session& s) {
        soci::transaction transaction(s);
        int found = 0;
        s << "SELECT stat_item FROM stat_storage WHERE stat_item=?", soci::use(item), soci::into(found);
        if (s.got_data())
            s << "UPDATE stat_storage SET stat_value = stat_value+1 WHERE stat_item=?", soci::use(item);
        else
            s << "INSERT INTO stat_storage(stat_item, stat_value) VALUES(?, 1)", soci::use(item);
        transaction.commit();
        return 0;
    });
}

int CStatStorage::GetValue(int item) {
    return Quietly(0, [&](soci::session& s) {
        int value = 0;
        soci::indicator indicator = soci::i_ok;
        s << "SELECT stat_value FROM stat_storage WHERE stat_item=:stat_item", soci::use(item),
            soci::into(value, indicator);
        return s.got_data() && indicator == soci::i_ok ? value : 0;
    });
}

void CStatStorage::SetValue(int item, int value) {
    // One transaction: a failure between the delete and the insert must not lose the counter.
    Quietly(0, [&](soci::session& s) {
        soci::transaction transaction(s);
        s << "DELETE FROM stat_storage WHERE stat_item=?", soci::use(item);
        s << "INSERT INTO stat_storage(stat_item, stat_value) VALUES(?, ?)", soci::use(item),
            soci::use(value);
        transaction.commit();
        return 0;
    });
}

int CStatStorage::GetUserVersion() {
    return Quietly(0, [](soci::session& s) { return CSqliteStore::ReadUserVersion(s); });
}

std::shared_ptr<CStatStorage> CStatStorage::Instance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance)
        return g_instance;
    // Before the kernel has published its store (and after it let it go) counts go nowhere.
    static const std::shared_ptr<CStatStorage> unopened = std::make_shared<CStatStorage>();
    return unopened;
}

void CStatStorage::SetInstance(std::shared_ptr<CStatStorage> store) {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    g_instance = std::move(store);
}
