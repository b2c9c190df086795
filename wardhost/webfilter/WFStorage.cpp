/*
 * Keeps the rules as rows of a single SQLite table, with each operation run as a callback on the
 * store's session. The constructor opens the file once; if that fails, m_store stays null and
 * Opened throws inside each later operation. Every operation has its own try block, which turns
 * such an exception, or one from the database, into a log line and false. The ids that AddRule
 * reports are the keys that DeleteRule and ModifyRule expect.
 */
#include "wardhost/webfilter/WFStorage.h"

#include <stdexcept>

#include "qcl/ComponentLoggers.h"
#include "qcl/StringConv.h"
#include "store/SqliteStore.h"

namespace {

// Built on the first call and shared from then on; the log line about an update takes its version
// from here too.
const SqliteLayout& Layout() {
    static const SqliteLayout layout{
        1,
        {{"tblDomains", "CREATE TABLE tblDomains(id INTEGER PRIMARY KEY, domain TEXT, category INTEGER)"}}};
    return layout;
}

CSqliteStore& Opened(const std::unique_ptr<CSqliteStore>& store) {
    if (!store)
        throw std::runtime_error("Storage is not open");
    return *store;
}

}  // namespace

CWFStorage::CWFStorage(const std::wstring& path) {
    try {
        m_store = std::make_unique<CSqliteStore>(path, Layout());
        if (m_store->WasRebuilt()) {
            // Version 0 is taken as a file that had no structure yet; another old version is
            // logged as an update.
            if (m_store->OpenedVersion() == 0)
                QCL_LOG_INFO(WebFilter::GetLogger(), "Creating internal structure");
            else
                QCL_LOG_INFO(WebFilter::GetLogger(), "Updating storage to version " << Layout().version);
        }
    } catch (const std::exception& e) {
        m_store.reset();
        QCL_LOG_ERROR(WebFilter::GetLogger(), "CWFStorage::CWFStorage failed : " << e.what());
    }
}

CWFStorage::~CWFStorage() = default;

bool CWFStorage::AddRule(WebFilter::WfRule& rule) {
    try {
        // The domain is kept as UTF-8 text, which reads back as the same wide text.
        const std::string domain = QCL::ToUtf8(rule.domain);
        // The bound values are locals because soci takes them by reference and reads them when the
        // statement runs.
        const int category = rule.category;
        long long id = 0;
        Opened(m_store).Use([&](soci::session& s) {
            s << "INSERT INTO tblDomains(domain, category) VALUES(?,?)", soci::use(domain),
                soci::use(category);
            if (!s.get_last_insert_id("tblDomains", id))
                throw std::runtime_error("no row id");
        });
        // Set after the insert has succeeded, so a failed call leaves the caller's id untouched.
        rule.id = static_cast<int32_t>(id);
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(WebFilter::GetLogger(), "CWFStorage::AddRule failed : " << e.what());
        return false;
    }
}

bool CWFStorage::DeleteRule(int32_t id) {
    try {
        // The id is an integer, so the joined text can hold nothing but its digits and a sign.
        Opened(m_store).Use(
            [&](soci::session& s) { s << "DELETE FROM tblDomains WHERE id=" + std::to_string(id); });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(WebFilter::GetLogger(), "CWFStorage::DeleteRule failed : " << e.what());
        return false;
    }
}

bool CWFStorage::GetRules(std::vector<WebFilter::WfRule>& rules) {
    rules.clear();
    try {
        Opened(m_store).Use([&](soci::session& s) {
            int id = 0, category = 0;
            std::string domain;
            soci::indicator idNull = soci::i_ok, domainNull = soci::i_ok, categoryNull = soci::i_ok;
            soci::statement select =
                (s.prepare << "SELECT id,domain,category FROM tblDomains", soci::into(id, idNull),
                 soci::into(domain, domainNull), soci::into(category, categoryNull));
            select.execute();
            while (select.fetch()) {
                // The same variables receive every row, so a NULL is turned into a value that the
                // test below refuses, not one left from an earlier row.
                if (domainNull != soci::i_ok)
                    domain.clear();
                if (categoryNull != soci::i_ok)
                    category = 0;
                const std::wstring wide = QCL::FromUtf8(domain);
                // A bad row is skipped with a warning and does not fail the read. If an exception
                // ends the loop, the rows gathered so far stay in the vector although the result
                // is false.
                if ((category == 1 || category == 2) && !wide.empty() && idNull == soci::i_ok && id > 0)
                    rules.push_back({id, wide, static_cast<WebFilter::Category>(category)});
                else
                    QCL_LOG_WARN(WebFilter::GetLogger(),
                                 "CWFStorage::GetRules : Rule #" << id << " is invalid. Rule ignored.");
            }
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(WebFilter::GetLogger(), "CWFStorage::GetRules failed : " << e.what());
        return false;
    }
}

bool CWFStorage::ModifyRule(const WebFilter::WfRule& rule) {
    try {
        const std::string domain = QCL::ToUtf8(rule.domain);
        const int category = rule.category;
        const int id = rule.id;
        Opened(m_store).Use([&](soci::session& s) {
            s << "UPDATE tblDomains SET domain=?, category=? WHERE id=?", soci::use(domain),
                soci::use(category), soci::use(id);
        });
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(WebFilter::GetLogger(), "CWFStorage::ModifyRule failed : " << e.what());
        return false;
    }
}
