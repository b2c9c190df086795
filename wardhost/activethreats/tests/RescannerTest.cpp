// The hourly rescan of the active threats and the scans' use of the skip list, with the real engine
// and the shipped signature databases on real files.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TestSamples.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/activethreats/ActiveThreatsRescanner.h"
#include "wardhost/avcore/AvCore.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/skiplist/SkipList.h"
#include "wardhost/tasks/FileScannerTask.h"

using namespace EngineFolders;

namespace {

// Gives each test a freshly loaded engine and a private folder for its files. Members are
// destroyed in reverse order, so core goes before temp, the folder its Bases were loaded from.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The 1 selects full mode: the engine starts without the deferred flag, so the merge that
        // a first detection starts returns before it touches a scanner.
        core = std::make_shared<AvCore::CAvCore>(WinPath(InstallEngine(temp, "Bases")), 1);
    }

    // Writes a file holding the EICAR sample and returns a matching record. Nothing is registered:
    // a caller that needs an active threat passes the record to AddThreat, one that needs just the
    // file ignores it.
    AvCore::Threat Infected(const std::string& relative) {
        AvCore::Threat threat;
        threat.path = WinPath(temp.WriteFile(relative, EngineSamples::Eicar()));
        threat.name = L"Telvar.Test.EICAR";
        threat.type = AvCore::ObjectTypeFile;
        return threat;
    }

    CurrentDirectoryGuard directory;
    TestSupport::TempFolder temp;
    std::shared_ptr<AvCore::CAvCore> core;
};

using activethreats_Rescan = EngineFixture;

TEST_F(activethreats_Rescan, DropsThreatsWhoseFileIsCleanOrExcluded) {
    auto manager = std::make_shared<CActiveThreatsManager>(WinPath(temp.Path() / "athreats.db"));
    // Without the manager, so that adding the item leaves the active threats to the rescan.
    CSkipList skipList(WinPath(temp.Path() / "skiplist.db"), nullptr);
    // core keeps this raw pointer to a local object, so it is set back to null at the end: core
    // lives on until the fixture is destroyed.
    core->SetSkipList(&skipList);

    AvCore::Threat kept = Infected("docs/still.com");
    AvCore::Threat cleaned = Infected("docs/cleaned.com");
    AvCore::Threat excluded = Infected("excluded/bad.com");
    for (const AvCore::Threat* threat : {&kept, &cleaned, &excluded})
        ASSERT_GT(manager->AddThreat(*threat), 0);
    // Cleaned outside the product, and excluded afterwards.
    temp.WriteFile("docs/cleaned.com", "nothing left\n");
    ASSERT_GT(skipList.AddItem(WinPath(temp.Path() / "excluded"), true, true), 0);

    HANDLE twoGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int removed = 0;
    boost::signals2::scoped_connection watch =
        manager->ThreatRemoved.connect([&](const CActiveThreatsManager::Entry&) {
            // Two of the three threats should go. A third removal would not fail the wait, but the
            // entry count below would catch it.
            if (++removed == 2)
                SetEvent(twoGone);
        });
    {
        // The inner scope destroys the rescanner before the entries are read and the skip list is
        // detached.
        CActiveThreatsRescanner rescanner(manager, core, 20, 0);
        ASSERT_EQ(WaitForSingleObject(twoGone, 60000), WAIT_OBJECT_0);
    }
    std::vector<CActiveThreatsManager::Entry> entries;
    manager->GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, kept.path);
    core->SetSkipList(nullptr);
    CloseHandle(twoGone);
}

TEST_F(activethreats_Rescan, StopsAtOnceWhileWaitingForItsFirstPass) {
    auto manager = std::make_shared<CActiveThreatsManager>(WinPath(temp.Path() / "athreats.db"));
    // A destructor that waited out these long delays would hold the test here instead of failing
    // an expectation.
    ASSERT_GT(manager->AddThreat(Infected("a.com")), 0);
    { CActiveThreatsRescanner rescanner(manager, core, 3600000, 3600000); }
    std::vector<CActiveThreatsManager::Entry> entries;
    manager->GetEntries(entries);
    EXPECT_EQ(entries.size(), 1u);
}

using activethreats_ScanSkips = EngineFixture;

// The name tree/skipped2 begins with the whole name of the skipped folder, so near.com proves that
// a folder item is not matched as a bare text prefix. one.com is skipped as a single file while
// found.com beside it is still reported.
TEST_F(activethreats_ScanSkips, FileScannerLeavesSkippedFoldersAndFilesAlone) {
    auto skipList = std::make_shared<CSkipList>(WinPath(temp.Path() / "skiplist.db"), nullptr);
    Infected("tree/found.com");
    Infected("tree/skipped/inside.com");
    Infected("tree/skipped2/near.com");
    AvCore::Threat single = Infected("tree/one.com");
    ASSERT_GT(skipList->AddItem(WinPath(temp.Path() / "tree/skipped"), true, true), 0);
    ASSERT_GT(skipList->AddItem(single.path, false, false), 0);

    CFileScanner::OptionsBlock options{};
    CFileScanner scanner(WinPath(temp.Path() / "tree"), core, skipList, 0xFFFFFFFFu, options);
    std::vector<std::wstring> found, skipped;
    scanner.ThreatFound.connect([&](const AvCore::Threat& threat) { found.push_back(threat.path); });
    scanner.ObjectScanned.connect([&](const std::wstring& path, AvCore::ObjectType, bool wasSkipped) {
        if (wasSkipped)
            skipped.push_back(path);
    });
    EXPECT_EQ(scanner.Run(), QarvinAV::TaskResultFinished);
    // Sorted so that the comparison does not depend on the order in which the folder is walked.
    std::sort(found.begin(), found.end());
    std::vector<std::wstring> expected{WinPath(temp.Path() / "tree/found.com"),
                                       WinPath(temp.Path() / "tree/skipped2/near.com")};
    EXPECT_EQ(found, expected);
    // Checks the number only, not which path is reported for the skipped folder.
    EXPECT_EQ(skipped.size(), 2u);
}

}  // namespace
