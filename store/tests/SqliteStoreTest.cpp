/*
 * Opens real SQLite files in a temporary folder and checks how the store treats new, older,
 * current, newer and broken ones. The fixture maps that folder to drive C:, so stores are opened
 * by Windows-form paths while the checks look at the same files through Native(). MakeOldFile
 * writes a file without going through the store; the store then opens it, and its version, row
 * count and file mode show whether it was rebuilt or kept.
 */
#include "store/SqliteStore.h"

#include <gtest/gtest.h>

#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>
#include <optional>

#include "qcl/Exception.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Version 3 leaves room for stored versions on both sides: 2 is older, 9 is newer. The items table
// here has no legacy column, which tells it apart from the one MakeOldFile creates.
const SqliteLayout kLayout{3,
                           {{"items", "CREATE TABLE items(id INTEGER PRIMARY KEY, data TEXT)"},
                            {"extra", "CREATE TABLE extra(k INTEGER)"}}};

// Drive C: is a fresh folder, so the stores are given Windows-form paths as the service gives them.
class common_SqliteStore : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed"); }
    // Runs before m_folder is destroyed, so the mapping is replaced while its folder still exists.
    void TearDown() override { TestSupport::SetDriveMap(""); }

    fs::path Native(const std::string& relative) const { return m_folder.Path() / relative; }

    // An existing file in an older (or newer) layout: one row in items, at the given user_version.
    void MakeOldFile(const std::string& relative, int version) {
        // A plain session, because CSqliteStore would apply a layout of its own. It closes when
        // the function returns, before the test opens the store.
        soci::session s(*soci::factory_sqlite3(), "db=\"" + Native(relative).string() + "\"");
        // Only items is created, so a rebuild with kLayout also has to cope with a missing extra
        // table.
        s << "CREATE TABLE items(id INTEGER PRIMARY KEY, data TEXT, legacy INTEGER)";
        s << "INSERT INTO items(id, data, legacy) VALUES(7, 'old', 1)";
        s << "PRAGMA user_version=" + std::to_string(version);
    }

    static int CountRows(CSqliteStore& store) {
        return store.Use([](soci::session& s) {
            // Starts at -1 so that a count that was never filled in cannot pass for an empty
            // table.
            int n = -1;
            s << "SELECT COUNT(*) FROM items", soci::into(n);
            return n;
        });
    }

    TestSupport::TempFolder m_folder;
};

TEST_F(common_SqliteStore, FreshFileGetsTheLayoutAndItsVersion) {
    // The store creates the file but not its folder. The space in the folder name also exercises
    // the quoting in the connection string.
    fs::create_directories(Native("Telvar Fullguard"));
    CSqliteStore store(L"C:\\Telvar Fullguard\\fresh.db", kLayout);
    // A new SQLite file reads as version 0, which is below 3, so it takes the same rebuild path as
    // an old file.
    EXPECT_EQ(store.GetUserVersion(), 3);
    EXPECT_TRUE(store.WasRebuilt());
    EXPECT_EQ(CountRows(store), 0);
    // CountRows touches only items; this insert shows that the second table was created too.
    EXPECT_NO_THROW(store.Use([](soci::session& s) { s << "INSERT INTO extra(k) VALUES(1)"; }));
    EXPECT_TRUE(fs::exists(Native("Telvar Fullguard/fresh.db")));
}

// The version written into the file beforehand, and whether opening it with kLayout must rebuild
// it.
struct VersionCase {
    int stored;
    bool rebuilt;
};
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << "stored version " << c.stored;
}

class common_SqliteStoreVersion : public common_SqliteStore,
                                  public ::testing::WithParamInterface<VersionCase> {};

TEST_P(common_SqliteStoreVersion, OlderFilesAreRebuiltOthersKept) {
    MakeOldFile("v.db", GetParam().stored);
    CSqliteStore store(L"C:\\v.db", kLayout);
    EXPECT_EQ(store.WasRebuilt(), GetParam().rebuilt);
    if (GetParam().rebuilt) {
        EXPECT_EQ(store.GetUserVersion(), 3);
        EXPECT_EQ(CountRows(store), 0);
        // The new table has the layout's columns, not the old ones.
        EXPECT_THROW(store.Use([](soci::session& s) { s << "SELECT legacy FROM items"; }), soci::soci_error);
    } else {
        // A newer file keeps its own number: 9 stays 9 and is not lowered to 3.
        EXPECT_EQ(store.GetUserVersion(), GetParam().stored);
        EXPECT_EQ(CountRows(store), 1);
    }
}

// The boundary lies between 2 and 3. The version is compared as a signed number, so -1 counts as
// older.
INSTANTIATE_TEST_SUITE_P(Versions, common_SqliteStoreVersion,
                         ::testing::Values(VersionCase{0, true}, VersionCase{-1, true}, VersionCase{2, true},
                                           VersionCase{3, false}, VersionCase{9, false}));

TEST_F(common_SqliteStore, FailedRebuildLeavesTheOldFileAsItWas) {
    MakeOldFile("broken.db", 1);
    // Version 2 over a stored 1 forces a rebuild. The drops and the first CREATE succeed and the
    // second is a syntax error, so the failure comes after the old items table has been replaced
    // inside the transaction.
    const SqliteLayout bad{2,
                           {{"items", "CREATE TABLE items(id INTEGER PRIMARY KEY, data TEXT)"},
                            {"broken", "CREATE TABLE broken("}}};
    EXPECT_THROW(CSqliteStore(L"C:\\broken.db", bad), soci::soci_error);

    // Opened at version 1 to match the stored number. With kLayout, 1 < 3 would start another
    // rebuild and wipe the row this test looks for.
    CSqliteStore reopened(L"C:\\broken.db", SqliteLayout{1, kLayout.tables});
    EXPECT_EQ(reopened.GetUserVersion(), 1);
    EXPECT_EQ(CountRows(reopened), 1);
}

TEST_F(common_SqliteStore, OwnerOnlyFilesAreMadeAndKeptPrivate) {
    SqliteLayout secret = kLayout;
    secret.ownerOnly = true;
    const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
    {
        CSqliteStore store(L"C:\\secret.db", secret);
        store.Use([](soci::session& s) { s << "INSERT INTO items(data) VALUES('x')"; });
    }
    // The mask drops special bits such as set-user-id, leaving the nine permission bits to compare
    // with 0600.
    EXPECT_EQ(fs::status(Native("secret.db")).permissions() & fs::perms::all, privateMode);

    // A file left readable by others by an older build is closed up at the next open.
    MakeOldFile("loose.db", 3);
    // Mode 0744 before the open, 0600 expected after it. The stored version equals the layout's,
    // so the row must survive while the mode changes.
    fs::permissions(Native("loose.db"),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    CSqliteStore loose(L"C:\\loose.db", secret);
    EXPECT_EQ(fs::status(Native("loose.db")).permissions() & fs::perms::all, privateMode);
    EXPECT_EQ(CountRows(loose), 1);
}

TEST_F(common_SqliteStore, OtherFilesAreReadableByTheirGroupOnly) {
    SqliteLayout shared = kLayout;
    shared.readerGroup = L"telvar-no-such-group";  // missing: the owner's group stays, the mode still holds
    const fs::perms groupMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    {
        CSqliteStore store(L"C:\\shared.db", shared);
        store.Use([](soci::session& s) { s << "INSERT INTO items(data) VALUES('x')"; });
    }
    EXPECT_EQ(fs::status(Native("shared.db")).permissions() & fs::perms::all, groupMode);

    // A file left readable by everybody by an older build is closed up at the next open.
    MakeOldFile("open.db", 3);
    // Mode 0774 before the open; 0640 must remain, which also takes write and execute away from
    // the group.
    fs::permissions(Native("open.db"), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    CSqliteStore reopened(L"C:\\open.db", kLayout);
    EXPECT_EQ(fs::status(Native("open.db")).permissions() & fs::perms::all, groupMode);
    EXPECT_EQ(CountRows(reopened), 1);
}

TEST_F(common_SqliteStore, UnusablePathsThrow) {
    // SetUp maps drive C: only, so neither the network share nor drive Q: is covered. The expected
    // type is QCL::Exception, not soci_error.
    EXPECT_THROW(CSqliteStore(L"\\\\server\\share\\x.db", kLayout), QCL::Exception);
    EXPECT_THROW(CSqliteStore(L"Q:\\nowhere\\x.db", kLayout), QCL::Exception);
    // The folder is missing: the file cannot be made (before SQLite sees it, to set its permissions).
    EXPECT_THROW(CSqliteStore(L"C:\\missing\\x.db", kLayout), QCL::Exception);
}

}  // namespace
