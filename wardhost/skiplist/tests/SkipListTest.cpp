// The skip list on a real skiplist.db, with two configured drives so that volume forms differ.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "qcl/Exception.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "store/SqliteStore.h"
#include "wardhost/skiplist/SkipList.h"

namespace fs = std::filesystem;

namespace {

class SkipListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.Path() / "c");
        fs::create_directories(temp.Path() / "d");
        TestSupport::SetDriveMap("C=" + (temp.Path() / "c").string() +
                                 ":fixed;D=" + (temp.Path() / "d").string() + ":fixed");
        wchar_t volume[1024];
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"C:\\", volume, 1024));
        volumeC = volume;
        ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"D:\\", volume, 1024));
        ASSERT_NE(volumeC, std::wstring(volume));
    }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    std::wstring Db() const { return L"C:\\skiplist.db"; }
    // Returns a copy, so a test can go on walking it while it removes items from the list.
    std::vector<QarvinAV::SkipItem> Items(CSkipList& list) {
        std::vector<QarvinAV::SkipItem> items;
        list.GetItems(items);
        return items;
    }

    TestSupport::TempFolder temp;
    // Ends with a backslash, as Windows returns volume names, so the tests append "Data" to it
    // directly.
    std::wstring volumeC;
};

using skiplist_SkipList = SkipListFixture;

TEST_F(skiplist_SkipList, ItemsAreKeptInVolumeFormAndPersist) {
    int first = 0, second = 0;
    {
        CSkipList list(Db(), nullptr);
        first = list.AddItem(L"C:\\Data", true, true);
        EXPECT_GT(first, 0);
        // Another spelling is another text, hence another item; the same text again is refused with -1.
        second = list.AddItem(L"c:\\data\\", false, true);
        EXPECT_GT(second, first);
        // Refused although both flags differ from the first item: only the volume form decides
        // whether an item is a duplicate.
        EXPECT_EQ(list.AddItem(L"C:\\Data", false, false), -1);
        int third = list.AddItem(L"D:\\Tools\\tool.exe", false, false);
        EXPECT_GT(third, second);

        auto items = Items(list);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].id, first);
        EXPECT_EQ(items[0].filename_path, L"C:\\Data");
        EXPECT_EQ(items[0].dos_name, volumeC + L"Data");
        EXPECT_TRUE(items[0].isrecursive);
        EXPECT_TRUE(items[0].isfolder);
        // NormalizePath swaps the drive for the volume name and leaves the rest as typed. Letter
        // case and the closing backslash therefore survive, which is what makes this a separate
        // item from C:\Data.
        EXPECT_EQ(items[1].dos_name, volumeC + L"data\\");
        EXPECT_FALSE(items[1].isrecursive);
        list.RemoveItem(second);
        list.RemoveItem(12345);  // unknown: nothing changes
        // Two items that differ in letter case only: removing one leaves the other in force.
        int upper = list.AddItem(L"C:\\DATA", false, true);
        // C:\Data and C:\DATA fold to one key in m_foldedPaths, so its count is now 2. Removing
        // this item takes the count to 1, and the key stays until the last item that carries it
        // goes.
        ASSERT_GT(upper, 0);
        list.RemoveItem(upper);
        EXPECT_TRUE(list.IsSkipped(L"C:\\data\\a.exe", nullptr));
    }
    // The block above has destroyed the first list, so whatever is found here was read back from
    // the table by the constructor.
    CSkipList list(Db(), nullptr);
    auto items = Items(list);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, first);
    EXPECT_EQ(items[0].filename_path, L"C:\\Data");
    EXPECT_EQ(items[1].filename_path, L"D:\\Tools\\tool.exe");
    EXPECT_TRUE(list.IsSkipped(L"C:\\Data\\a.exe", nullptr)) << "loaded items match";
    EXPECT_TRUE(list.IsSkipped(L"D:\\Tools\\tool.exe", nullptr));
}

TEST_F(skiplist_SkipList, OlderLayoutIsEmptiedToVersionTwo) {
    {
        // A version 1 table without the filename_path column. The list's constructor selects that
        // column, so it can load only once the table has been replaced by the version 2 layout.
        CSqliteStore old(
            Db(),
            SqliteLayout{1, {{"skip_list", "CREATE TABLE skip_list (id INTEGER PRIMARY KEY, path TEXT)"}}});
        old.Use([](soci::session& s) { s << "INSERT INTO skip_list(path) VALUES('C:\\x')"; });
    }
    CSkipList list(Db(), nullptr);
    EXPECT_TRUE(Items(list).empty());
    EXPECT_GT(list.AddItem(L"C:\\x", false, false), 0) << "the new layout is in place";
    // The empty table list is enough here, as this store is opened just to read the version
    // number.
    CSqliteStore reopened(Db(), SqliteLayout{2, {}});
    EXPECT_EQ(reopened.GetUserVersion(), 2);
}

struct MatchCase {
    const wchar_t* path;
    bool skipped;
};

TEST_F(skiplist_SkipList, PathMatchesOnlyItselfAndWhatLiesBelow) {
    CSkipList list(Db(), nullptr);
    ASSERT_GT(list.AddItem(L"C:\\Data", true, true), 0);
    // Stored with its closing backslash. C:\Logs\today.log matches through the look-up that
    // includes the backslash, while C:\Logs alone has none to offer.
    ASSERT_GT(list.AddItem(L"C:\\Logs\\", true, true), 0);
    const MatchCase cases[] = {
        {L"C:\\Data", true},
        {L"C:\\Data\\a.exe", true},
        {L"c:\\DATA\\sub\\b.exe", true},
        {L"C:\\Data\\", true},
        {L"C:\\Logs\\today.log", true},
        {L"C:\\Data2\\b.exe", false},  // a longer name that merely begins with the item
        {L"C:\\DataSet", false},
        {L"C:\\Dat", false},
        {L"C:\\Other\\Data\\a.exe", false},  // the item's text elsewhere in the path
        {L"C:\\Logs", false},                // the item ends with "\": only what lies below it
        {L"D:\\Data\\a.exe", false},         // another volume
        {L"\\\\server\\share\\Data\\a.exe", false},
        {L"", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(list.IsSkipped(c.path, nullptr), c.skipped) << std::string(c.path, c.path + wcslen(c.path));
}

TEST_F(skiplist_SkipList, EmptyOrRelativeItemsAndEmptyNamesAreRefused) {
    CSkipList list(Db(), nullptr);
    // Relative paths, and prefixes of every path: a drive, volume or share without a component below it.
    for (const wchar_t* bad : {L"",
                               L"Data",
                               L"Data\\a.exe",
                               L"C:Data",
                               L".\\a.exe",
                               L"\\Data",
                               L"\\\\?",
                               L"\\\\?\\",
                               L"\\\\.\\",
                               L"\\\\",
                               L"\\\\\\",
                               L"C:",
                               L"C:\\",
                               L"C:\\\\",
                               L"\\\\?\\C:\\",
                               L"\\\\?\\Volume{1}\\",
                               L"\\\\?\\Volume{1}",
                               L"\\\\server",
                               L"\\\\server\\share",
                               L"\\\\server\\share\\",
                               L"\\\\?\\x"})
        EXPECT_THROW(list.AddItem(bad, false, false), QCL::Exception)
            << "'" << std::string(bad, bad + wcslen(bad)) << "'";
    // InsertItem checks the path before it touches threats, blocked files or the table, so a
    // refusal leaves no trace.
    EXPECT_TRUE(Items(list).empty());
    EXPECT_FALSE(list.IsSkipped(L"C:\\anything.exe", L"Any.Threat"));
    EXPECT_FALSE(list.IsSkipped(L"\\\\?\\C:\\anything.exe", nullptr));
    // The shortest accepted shapes, with one component below the root. For \\server\share\z,
    // SkipComponents starts at 2 and moves past "server\" to 9 and "share\" to 15, where "z"
    // remains. Without that last backslash it returns npos and the path is refused.
    for (const wchar_t* good : {L"C:\\x", L"\\\\?\\C:\\y", L"\\\\server\\share\\z"})
        EXPECT_GT(list.AddItem(good, false, false), 0)
            << "'" << std::string(good, good + wcslen(good)) << "'";
    EXPECT_FALSE(list.IsSkipped(L"C:\\anything.exe", nullptr));
    // The loop runs over a copy, since RemoveItem erases from the list's own vector.
    for (const QarvinAV::SkipItem& item : Items(list))
        list.RemoveItem(item.id);

    list.SetItemsNames({L"EICAR"});
    // The valid name comes first on purpose: if names were stored while being checked, Pattern
    // would already be in force when the empty one throws.
    EXPECT_THROW(list.SetItemsNames({L"Pattern", L""}), QCL::Exception);
    EXPECT_TRUE(list.IsSkipped(L"C:\\a.exe", L"Telvar.Test.EICAR")) << "a refused list changes nothing";
    EXPECT_FALSE(list.IsSkipped(L"C:\\a.exe", L"Telvar.Test.Pattern"));
}

TEST_F(skiplist_SkipList, ThreatNamesMatchInAnyCaseUntilReplaced) {
    CSkipList list(Db(), nullptr);
    list.SetItemsNames({L"Test.EICAR"});
    // Both sides are folded and then searched as a substring, so TEST.EICAR is found inside
    // TELVAR.TEST.EICAR.B.
    EXPECT_TRUE(list.IsSkipped(L"C:\\a.exe", L"TELVAR.test.eicar.b"));
    EXPECT_FALSE(list.IsSkipped(L"C:\\a.exe", nullptr)) << "without a name only the paths count";
    EXPECT_FALSE(list.IsSkipped(L"C:\\a.exe", L"Telvar.Test.Pattern"));
    list.SetItemsNames({});
    EXPECT_FALSE(list.IsSkipped(L"C:\\a.exe", L"Telvar.Test.EICAR"));
    // Names live in memory only.
    list.SetItemsNames({L"EICAR"});
    CSkipList reopened(Db(), nullptr);
    EXPECT_FALSE(reopened.IsSkipped(L"C:\\a.exe", L"Telvar.Test.EICAR"));
}

TEST_F(skiplist_SkipList, FailedWriteLeavesTheListUnchanged) {
    CSkipList list(Db(), nullptr);
    ASSERT_GT(list.AddItem(L"C:\\Kept", false, true), 0);
    {
        // The table vanishes behind the list's back, so its next insert fails.
        CSqliteStore other(Db(), SqliteLayout{2, {}});
        other.Use([](soci::session& s) { s << "DROP TABLE skip_list"; });
    }
    // The insert throws before m_skipPaths, the folded index and m_items are touched, so memory
    // still agrees with the table.
    EXPECT_ANY_THROW(list.AddItem(L"C:\\Data", false, true));
    EXPECT_FALSE(list.IsSkipped(L"C:\\Data\\a.exe", nullptr)) << "no row, no exclusion";
    EXPECT_EQ(Items(list).size(), 1u);
    // DeleteItem likewise runs its DELETE before it looks for the item, so the exception leaves
    // the item in place.
    EXPECT_ANY_THROW(list.RemoveItem(Items(list)[0].id));
    EXPECT_TRUE(list.IsSkipped(L"C:\\Kept\\a.exe", nullptr)) << "the row stays, so does the item";
}

TEST_F(skiplist_SkipList, AddingAnItemResolvesActiveThreatsAndReleasesTheFile) {
    // Creates the file under the folder behind C: and returns its Windows path. Widening char by
    // char is enough because the names are plain ASCII.
    auto write = [this](const std::string& relative) {
        temp.WriteFile("c/" + relative, "x");
        std::wstring path = L"C:\\" + std::wstring(relative.begin(), relative.end());
        for (auto& ch : path)
            if (ch == L'/')
                ch = L'\\';
        return path;
    };
    auto threats = std::make_shared<CActiveThreatsManager>(L"C:\\athreats.db");
    AvCore::Threat threat;
    threat.type = AvCore::ObjectTypeFile;
    threat.name = L"Telvar.Test.EICAR";
    // Two files below Data, two whose paths merely resemble it, and one that is later added as an
    // item itself.
    for (const char* file :
         {"Data/a.exe", "Data/sub/b.exe", "Data2/c.exe", "Other/Data/d.exe", "single.exe"}) {
        threat.path = write(file);
        ASSERT_GT(threats->AddThreat(threat), 0);
    }
    CSkipList list(Db(), threats);
    std::vector<std::pair<std::wstring, bool>> released;
    list.SetBlockedFileRelease(
        [&](const std::wstring& path, bool flag) { released.emplace_back(path, flag); });

    // No threat is recorded for the folder itself, so RemoveActiveThreats goes through the entries
    // and removes those for which IsSameOrBelow holds. That comparison ignores case, hence the
    // lower-case spelling here.
    ASSERT_GT(list.AddItem(L"c:\\data", true, true), 0);
    std::vector<CActiveThreatsManager::Entry> left;
    threats->GetEntries(left);
    ASSERT_EQ(left.size(), 3u) << "only what lies below the folder, in any letter case";
    EXPECT_EQ(left[0].path, L"C:\\Data2\\c.exe");
    EXPECT_EQ(left[1].path, L"C:\\Other\\Data\\d.exe");

    // A file's own entry goes by its path.
    ASSERT_GT(list.AddItem(L"C:\\single.exe", false, false), 0);
    threats->GetEntries(left);
    EXPECT_EQ(left.size(), 2u);

    // One release for each added item, carrying the item's own path, and not one for each file
    // below a folder.
    ASSERT_EQ(released.size(), 2u);
    std::wstring nativeC = volumeC;
    nativeC[1] = L'?';
    EXPECT_EQ(released[0].first, nativeC + L"data");
    EXPECT_FALSE(released[0].second);
    EXPECT_EQ(released[0].first.substr(0, 4), L"\\??\\");
}

// Readers query the list while this thread adds, renames and removes. An item that is never
// touched must match on each query, whatever else is changing under m_lock.
TEST_F(skiplist_SkipList, ConcurrentScansAndChangesSeeWholeItems) {
    CSkipList list(Db(), nullptr);
    ASSERT_GT(list.AddItem(L"C:\\Always", true, true), 0);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                if (!list.IsSkipped(L"C:\\Always\\x.exe", L"Some.Name"))
                    ++misses;
                // The result is dropped because either answer is right while the item comes and
                // goes; the call is there to read the index during changes.
                list.IsSkipped(L"C:\\Changing\\x.exe", nullptr);
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        int id = list.AddItem(L"C:\\Changing", true, true);
        // A positive id in each round also shows that the previous removal cleared m_skipPaths, as
        // a leftover entry would give -1.
        ASSERT_GT(id, 0);
        EXPECT_TRUE(list.IsSkipped(L"C:\\Changing\\x.exe", nullptr));
        // Replaces the name set under the readers. Names such as NAME7 do not occur in SOME.NAME,
        // so they cannot hide a missed path match.
        list.SetItemsNames({L"Name" + std::to_wstring(i)});
        list.RemoveItem(id);
        EXPECT_FALSE(list.IsSkipped(L"C:\\Changing\\x.exe", nullptr));
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(Items(list).size(), 1u);
}

}  // namespace
