/*
 * Exercises the SQLite rule store from both sides: through CWFStorage, and through separate SOCI
 * sessions that prepare or inspect the same file beside it. The fixture gives each test a fresh
 * folder, so the file does not exist until the test creates it. Several tests open a store in an
 * inner block so that it is closed before the file is inspected or opened again. The captured log
 * is part of the checks, since creation, rebuilding and skipped rows show up there.
 */
#include "wardhost/webfilter/WFStorage.h"

#include <gtest/gtest.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "qcl/ComponentLoggers.h"

using WebFilter::WfRule;

namespace {

class WFStorageTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return m_folder.Path() / "WebFilter.db"; }
    // Names the same file as File(), in the Windows form that the store's constructor takes.
    std::wstring Path() const { return TestSupport::WinPath(m_folder.Path()) + L"\\WebFilter.db"; }

    // The file as SQLite sees it, beside the store.
    void Run(const std::string& statement) const {
        // The session lives for this call, so its handle and locks are gone before a store opens
        // the file.
        soci::session session(*soci::factory_sqlite3(), "db=" + File().string());
        session << statement;
    }
    // SQLite keeps user_version in the database file itself; the store uses it as the version of
    // its layout.
    int UserVersion() const {
        soci::session session(*soci::factory_sqlite3(), "db=" + File().string());
        int version = 0;
        session << "PRAGMA user_version", soci::into(version);
        return version;
    }

    TestSupport::TempFolder m_folder;
};

}  // namespace

TEST_F(WFStorageTest, NewFileGetsTheTableAndVersionOne) {
    TestSupport::LogCapture log(WebFilter::GetLogger());
    {
        CWFStorage store(Path());
        // The stale entry shows that GetRules replaces the contents of the caller's vector instead
        // of appending to them.
        std::vector<WfRule> rules{{5, L"stale", WebFilter::CategoryBlocked}};
        EXPECT_TRUE(store.GetRules(rules));
        EXPECT_TRUE(rules.empty());
    }
    EXPECT_EQ(UserVersion(), 1);
    const std::vector<std::string> created{"INFO - Creating internal structure"};
    EXPECT_EQ(log.Lines(), created);

    // Opened again, the file is used as it is.
    CWFStorage again(Path());
    EXPECT_EQ(log.Lines(), created);
}

TEST_F(WFStorageTest, NegativeVersionIsRebuiltEmpty) {
    Run("CREATE TABLE tblDomains(id INTEGER PRIMARY KEY, domain TEXT, category INTEGER)");
    Run("INSERT INTO tblDomains(domain, category) VALUES('old.example', 1)");
    // A negative version makes the store discard the table even though it holds a row, so
    // old.example must be gone after opening.
    Run("PRAGMA user_version=-1");
    TestSupport::LogCapture log(WebFilter::GetLogger());
    CWFStorage store(Path());
    std::vector<WfRule> rules;
    EXPECT_TRUE(store.GetRules(rules));
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(UserVersion(), 1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"INFO - Updating storage to version 1"});
}

TEST_F(WFStorageTest, InvalidRowsAreSkippedWithAWarning) {
    { CWFStorage create(Path()); }
    // Rows 1 and 9 are valid. The others break one rule each: category 3 is out of range, the
    // domain is empty or NULL, or the id is negative.
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(1, 'good.example', 1)");
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(2, 'three.example', 3)");
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(3, '', 2)");
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(4, NULL, 2)");
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(-7, 'negative.example', 2)");
    Run("INSERT INTO tblDomains(id, domain, category) VALUES(9, 'other.example', 2)");
    CWFStorage store(Path());
    TestSupport::LogCapture log(WebFilter::GetLogger());
    std::vector<WfRule> rules;
    ASSERT_TRUE(store.GetRules(rules));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].domain, L"good.example");
    EXPECT_EQ(rules[1].id, 9);
    EXPECT_EQ(rules[1].category, WebFilter::CategoryRestricted);
    // The warnings come in id order, with -7 first, not in the order of insertion.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"WARN - CWFStorage::GetRules : Rule #-7 is invalid. Rule ignored.",
                                        "WARN - CWFStorage::GetRules : Rule #2 is invalid. Rule ignored.",
                                        "WARN - CWFStorage::GetRules : Rule #3 is invalid. Rule ignored.",
                                        "WARN - CWFStorage::GetRules : Rule #4 is invalid. Rule ignored."}));
}

TEST_F(WFStorageTest, RulesPersistAcrossOpens) {
    WfRule first{-1, L"first.example", WebFilter::CategoryBlocked};
    // The non-ASCII letter checks that a domain survives the conversion between wide strings and
    // the file's text.
    WfRule second{-1, L"zw\u00F6lf.example", WebFilter::CategoryRestricted};
    {
        CWFStorage store(Path());
        ASSERT_TRUE(store.AddRule(first));
        ASSERT_TRUE(store.AddRule(second));
        // AddRule writes the new row id back into the rule, and the later calls rely on it.
        EXPECT_GT(first.id, 0);
        EXPECT_GT(second.id, first.id);
        EXPECT_TRUE(store.ModifyRule({first.id, L"changed.example", WebFilter::CategoryRestricted}));
        // Ids that have no row succeed too.
        EXPECT_TRUE(store.ModifyRule({999, L"nothing.example", WebFilter::CategoryBlocked}));
        EXPECT_TRUE(store.DeleteRule(999));
    }
    CWFStorage store(Path());
    std::vector<WfRule> rules;
    ASSERT_TRUE(store.GetRules(rules));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].id, first.id);
    EXPECT_EQ(rules[0].domain, L"changed.example");
    EXPECT_EQ(rules[0].category, WebFilter::CategoryRestricted);
    EXPECT_EQ(rules[1].domain, L"zw\u00F6lf.example");
    ASSERT_TRUE(store.DeleteRule(second.id));
    ASSERT_TRUE(store.GetRules(rules));
    EXPECT_EQ(rules.size(), 1u);
}

// Opening does not throw here: the constructor logs the error and leaves an object whose
// operations each fail and log.
TEST_F(WFStorageTest, UnusableFileFailsEveryOperation) {
    TestSupport::LogCapture log(WebFilter::GetLogger());
    // A folder where the file should be.
    std::filesystem::create_directories(File());
    CWFStorage store(Path());
    EXPECT_EQ(TestSupport::LogCapture::Count(log.Lines(), "ERROR - CWFStorage::CWFStorage failed : "), 1u);
    WfRule rule{-1, L"a.b", WebFilter::CategoryBlocked};
    EXPECT_FALSE(store.AddRule(rule));
    // A failed add must not leave an id that looks like a stored row.
    EXPECT_EQ(rule.id, -1);
    EXPECT_FALSE(store.DeleteRule(1));
    EXPECT_FALSE(store.ModifyRule({1, L"a.b", WebFilter::CategoryBlocked}));
    std::vector<WfRule> rules;
    EXPECT_FALSE(store.GetRules(rules));
    for (const char* line :
         {"ERROR - CWFStorage::AddRule failed : ", "ERROR - CWFStorage::DeleteRule failed : ",
          "ERROR - CWFStorage::ModifyRule failed : ", "ERROR - CWFStorage::GetRules failed : "})
        EXPECT_EQ(TestSupport::LogCapture::Count(log.Lines(), line), 1u) << line;
}
