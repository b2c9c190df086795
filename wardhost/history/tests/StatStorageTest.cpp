/*
 * Runs CStatStorage on a real stat.db in a temporary folder and checks the table through a second
 * SQLite connection. The fixture maps drive C: to that folder before a test opens its store, so
 * the Windows path in kPath and the host path used by Raw reach the same file. The tests cover the
 * single row per item, reopening, silent failure, racing increments and the process-wide instance.
 * That instance and the drive map outlive a test, so the fixture resets both afterwards.
 */
#include "wardhost/history/StatStorage.h"

#include <gtest/gtest.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kPath[] = L"C:\\stat.db";

class stat_Counters : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed"); }
    // Without the reset a later test would still get the store published here from Instance, and
    // InstanceIsTheStoreTheKernelPublished relies on starting with none.
    void TearDown() override {
        CStatStorage::SetInstance(nullptr);
        TestSupport::SetDriveMap("");
    }

    // Each call opens its own session. Used as a temporary, as in *Raw() << "...", it runs the
    // statement and closes at the end of that line.
    std::unique_ptr<soci::session> Raw() const {
        return std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                               "db=\"" + (m_folder.Path() / "stat.db").string() + "\"");
    }
    // GetValue reads a single row and so can't reveal a duplicate; counting the rows can.
    int Rows(int item) const {
        auto s = Raw();
        int n = -1;
        *s << "SELECT COUNT(*) FROM stat_storage WHERE stat_item=" + std::to_string(item), soci::into(n);
        return n;
    }

    TestSupport::TempFolder m_folder;
};

TEST_F(stat_Counters, IncrementsAndOverwritesKeepOneRowPerItem) {
    CStatStorage store;
    store.Open(kPath);
    // This is the version number given in Layout().
    EXPECT_EQ(store.GetUserVersion(), 1);
    EXPECT_EQ(store.GetValue(3), 0);
    store.IncrementItem(3);
    EXPECT_EQ(store.GetValue(3), 1);
    EXPECT_EQ(Rows(3), 1);
    for (int i = 0; i < 4; ++i)
        store.IncrementItem(3);
    EXPECT_EQ(store.GetValue(3), 5);
    // A counter set to 0 and an absent one both read as 0, so the row count below is what shows
    // that the row was replaced and not just deleted.
    store.SetValue(3, 0);
    EXPECT_EQ(store.GetValue(3), 0);
    EXPECT_EQ(Rows(3), 1);
    store.SetValue(-5, -9);  // any 32-bit item and value
    EXPECT_EQ(store.GetValue(-5), -9);
    EXPECT_EQ(store.GetValue(4), 0);
}

TEST_F(stat_Counters, CountersSurviveARestartAnOlderFileStartsEmpty) {
    {
        CStatStorage store;
        store.Open(kPath);
        store.SetValue(0, 41);
        // 41 plus this increment gives the 42 expected after reopening.
        store.IncrementItem(0);
    }
    {
        CStatStorage store;
        store.Open(kPath);
        EXPECT_EQ(store.GetValue(0), 42);
    }
    *Raw() << "PRAGMA user_version=0";
    // The table still holds 42 for item 0, but the file's version is now 0 against the layout's 1,
    // so Open is expected to start over with an empty table and set the version again.
    CStatStorage store;
    store.Open(kPath);
    EXPECT_EQ(store.GetValue(0), 0);
    EXPECT_EQ(store.GetUserVersion(), 1);
}

TEST_F(stat_Counters, AStoreThatCannotOpenReadsZeroAndNeverThrows) {
    for (const wchar_t* path : {L"C:\\missing\\stat.db", L"\\\\server\\share\\stat.db", L""}) {
        CStatStorage store;
        EXPECT_NO_THROW(store.Open(path));
        EXPECT_NO_THROW(store.IncrementItem(4));
        EXPECT_NO_THROW(store.SetValue(4, 9));
        EXPECT_EQ(store.GetValue(4), 0);
        // An opened store gives 1 here, so 0 confirms that this one stayed unopened.
        EXPECT_EQ(store.GetUserVersion(), 0);
    }
    // A damaged table is swallowed as well.
    CStatStorage store;
    // This store does open, so the later failures come from the statements and are caught in
    // Quietly, not in Open.
    store.Open(kPath);
    *Raw() << "DROP TABLE stat_storage";
    EXPECT_NO_THROW(store.IncrementItem(4));
    EXPECT_EQ(store.GetValue(4), 0);
}

TEST_F(stat_Counters, ConcurrentIncrementsAreAllCounted) {
    auto store = std::make_shared<CStatStorage>();
    store->Open(kPath);
    const int threads = 4, perThread = 16;  // each increment is a transaction synced to disk
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                store->IncrementItem(7);        // one counter shared by every thread
                // Items 100 to 115 get one increment from each of the 4 threads. If look-up and
                // insert could interleave, two threads might both find no row and insert one each;
                // the row counts below would then show 2.
                store->IncrementItem(100 + i);  // first increments racing each other
                if (t == 0 && i % 10 == 0)
                    store->GetValue(7);
            }
        });
    for (auto& worker : workers)
        worker.join();
    // 4 threads times 16 rounds make 64; a lost update would leave less.
    EXPECT_EQ(store->GetValue(7), threads * perThread);
    EXPECT_EQ(Rows(7), 1);
    for (int i = 0; i < perThread; ++i) {
        EXPECT_EQ(store->GetValue(100 + i), threads) << i;
        EXPECT_EQ(Rows(100 + i), 1) << i;
    }
}

TEST_F(stat_Counters, InstanceIsTheStoreTheKernelPublished) {
    // With nothing published, Instance still returns an object, so callers can count without a
    // null check.
    auto before = CStatStorage::Instance();
    ASSERT_NE(before, nullptr);
    before->IncrementItem(3);
    EXPECT_EQ(before->GetValue(3), 0);

    auto kernelStore = std::make_shared<CStatStorage>();
    kernelStore->Open(kPath);
    CStatStorage::SetInstance(kernelStore);
    EXPECT_EQ(CStatStorage::Instance(), kernelStore);
    CStatStorage::Instance()->IncrementItem(3);
    EXPECT_EQ(kernelStore->GetValue(3), 1);

    CStatStorage::SetInstance(nullptr);
    // kernelStore is still alive and its file holds 1 for item 3, so the 0 below can come only
    // from the unopened store.
    EXPECT_NE(CStatStorage::Instance(), kernelStore);
    EXPECT_EQ(CStatStorage::Instance()->GetValue(3), 0);
}

}  // namespace
