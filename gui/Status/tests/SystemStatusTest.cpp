/*
 * Exercises the list of status problems and one concrete problem, the age of the update bases.
 * StatusList fills the list with test items and records each item the list announces as current,
 * so a test flips an item with Set and then compares the list's answers with the last recorded
 * signal. One test drives the list's state entry point from eight threads at once. The last test
 * gives CSSThreatUpdate a fixed clock and a counting callback, so its result does not depend on
 * the real time.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "gui/Status/SystemStatus.h"

namespace {

// The list's own behaviour, with items whose state the test sets (the real items watch the services).
class CTestItem : public ISystemStatusThreat {
public:
    CTestItem(int id, bool active) : m_id(id), m_active(active) {}
    std::wstring GetTitle() override { return L""; }
    std::wstring GetDescription() override { return L""; }
    bool IsAlternateLayout() override { return false; }
    bool IsActive() override { return m_active; }
    void Fix() override { ++fixes; }
    int GetId() override { return m_id; }
    // The flag is written before the signal, so a listener that calls IsActive from its slot
    // already sees the new state.
    void Set(bool active) {
        m_active = active;
        StateChanged(active);
    }
    int fixes = 0;

private:
    int m_id;
    std::atomic<bool> m_active;
};

struct StatusList {
    StatusList(std::initializer_list<bool> states) {
        // Ids start at 1 while the vector starts at 0, so FindById(2) must give items[1].
        int id = 1;
        for (bool active : states) {
            auto* item = new CTestItem(id++, active);
            items.push_back(item);
            list.Add(item);
        }
        // Connected after the items are in, so `reported` holds only what later changes signal;
        // the starting state has to be read with GetCurrent.
        list.CurrentChanged.connect([this](ISystemStatusThreat* current) {
            std::lock_guard<std::mutex> hold(lock);
            reported.push_back(current);
        });
    }
    std::mutex lock;
    CSystemStatusThreats list;
    std::vector<CTestItem*> items;
    std::vector<ISystemStatusThreat*> reported;
};

TEST(SystemStatus, NothingActiveHasNoCurrentProblem) {
    StatusList s({false, false});
    // The null entry must leave no trace: the walk below gives the two real items and then ends.
    s.list.Add(nullptr);
    EXPECT_EQ(s.list.GetActiveCount(), 0);
    EXPECT_EQ(s.list.GetCurrent(), nullptr);
    EXPECT_EQ(s.list.Advance(), nullptr);
    EXPECT_EQ(s.list.First(), s.items[0]);
    EXPECT_EQ(s.list.Next(), s.items[1]);
    EXPECT_EQ(s.list.Next(), nullptr);
}

TEST(SystemStatus, TheCurrentProblemMovesOnAndWraps) {
    StatusList s({true, false, true});
    EXPECT_EQ(s.list.GetActiveCount(), 2);
    EXPECT_EQ(s.list.GetCurrent(), s.items[0]);
    // Item 0 is current and item 1 is inactive, so the list has to skip to item 2.
    s.items[0]->Set(false);
    EXPECT_EQ(s.reported.back(), s.items[2]) << "the next active one after it";
    EXPECT_EQ(s.list.GetActiveCount(), 1);
    EXPECT_EQ(s.list.Advance(), s.items[2]) << "a single active item stays current";
    EXPECT_EQ(s.list.Advance(), s.items[2]);
    s.items[0]->Set(true);
    EXPECT_EQ(s.list.Advance(), s.items[0]) << "wraps to the start";
    s.items[0]->Set(true);  // no change of state: counted once
    EXPECT_EQ(s.list.GetActiveCount(), 2);
    s.items[0]->Set(false);
    s.items[2]->Set(false);
    EXPECT_EQ(s.reported.back(), nullptr);
}

TEST(SystemStatus, FindAndFixByIdOnlyWhatExists) {
    StatusList s({true, false});
    EXPECT_EQ(s.list.FindById(2), s.items[1]);
    EXPECT_EQ(s.list.FindById(42), nullptr);
    s.list.FixById(42);
    s.list.FixById(1);
    EXPECT_EQ(s.items[0]->fixes, 1);
    EXPECT_EQ(s.items[1]->fixes, 0);
}

TEST(SystemStatus, ReportsFromManyThreadsKeepTheCountWithTheFlags) {
    StatusList s({false, false, false, false, false, false, false, false});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread t visits item (t + i) % 8, so all threads touch all items and collide
                // often. Every third report is false, which mixes repeated reports with real
                // changes.
                s.list.OnItemStateChanged(static_cast<size_t>((t + i) % 8), (i % 3) != 0);
                s.list.GetCurrent();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Whatever each entry's last report said, setting every flag brings the count to exactly eight and
    // clearing them to zero: a count that drifted from the flags would miss both.
    for (size_t i = 0; i < 8; ++i)
        s.list.OnItemStateChanged(i, true);
    EXPECT_EQ(s.list.GetActiveCount(), 8);
    for (size_t i = 0; i < 8; ++i)
        s.list.OnItemStateChanged(i, false);
    EXPECT_EQ(s.list.GetActiveCount(), 0);
}

TEST(SystemStatus, BasesAreOutdatedAfterThirtyWholeDays) {
    // The clock stands at day 100. An update at day 70 is exactly 30 days old and still current,
    // one at day 69 is outdated.
    int64_t now = 100 * 86400;
    int pages = 0;
    CSSThreatUpdate item([&] { return now; }, [&] { ++pages; });
    std::vector<bool> states;
    item.StateChanged.connect([&](bool active) { states.push_back(active); });
    EXPECT_FALSE(item.IsActive()) << "no time yet";
    item.SetLastUpdateTime(CSSThreatUpdate::kNoTime);
    EXPECT_TRUE(states.empty());
    item.SetLastUpdateTime(static_cast<uint64_t>(now - 30 * 86400));
    EXPECT_FALSE(item.IsActive());
    item.SetLastUpdateTime(static_cast<uint64_t>(now - 31 * 86400));
    EXPECT_TRUE(item.IsActive());
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    item.Fix();
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(item.GetId(), 6);
}

}  // namespace
