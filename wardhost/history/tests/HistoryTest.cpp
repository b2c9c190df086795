// The history totals on a real history.db, counted from tasks run through a real task manager and from
// the real-time monitor's action signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/LogCapture.h"
#include "TempFolder.h"
#include "qcl/Log.h"
#include "testsupport/FinishedTask.h"
#include "wardhost/history/History.h"

namespace fs = std::filesystem;
using TaskSupport::FileThreat;
using TaskSupport::Outcome;

namespace {

using TestSupport::WinPath;

// The fields start at -1, a value no total here takes, so a GetTotals that left an output unset
// would fail against an expected 0.
struct Totals {
    int quarantined = -1, deleted = -1, disinfected = -1;
    bool operator==(const Totals& o) const {
        return quarantined == o.quarantined && deleted == o.deleted && disinfected == o.disinfected;
    }
};

// gtest prints both sides of a failed EXPECT_EQ through this operator, so a mismatch reads as (2,
// 1, 0) and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const Totals& t) {
    return out << "(" << t.quarantined << ", " << t.deleted << ", " << t.disinfected << ")";
}

Totals Read(CHistory& history) {
    Totals t;
    history.GetTotals(t.quarantined, t.deleted, t.disinfected);
    return t;
}

// A stand-in for the real-time monitor, which is built later: its action signal.
struct CMonitorSignals {
    // The last argument tells whether the action succeeded.
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, bool)> ActionPerformed;
};

// Collects the lines of one logger.
class HistoryFixture : public ::testing::Test {
protected:
    // The path is the same throughout one test, so a second CHistory reopens the first one's file.
    // gtest builds a new fixture, and with it a new folder, for each test, which therefore starts
    // without a history.db.
    std::wstring Db() const { return WinPath(temp.Path() / "history.db"); }
    TestSupport::TempFolder temp;
};

using history_Totals = HistoryFixture;

TEST_F(history_Totals, AddUpAcrossTasksAndMonitorAndReopen) {
    {
        auto taskManager = std::make_shared<CTaskManager>();
        auto monitor = std::make_shared<CMonitorSignals>();
        CHistory history(Db());
        EXPECT_EQ(Read(history), (Totals{0, 0, 0})) << "an empty table";
        history.ConnectTaskManager(taskManager);
        history.ConnectFileMonitor(monitor);

        TaskSupport::RunTask(*taskManager, {});  // a scan that found nothing
        EXPECT_EQ(Read(history), (Totals{0, 0, 0}));
        // Two of the five outcomes are quarantined and one is deleted; the failed disinfection and
        // the ignored threat add nothing, so (0, 0, 0) becomes (2, 1, 0).
        TaskSupport::RunTask(*taskManager,
                             {Outcome{FileThreat(1, L"C:\\a.exe"), QarvinAV::StatusQuarantined},
                              Outcome{FileThreat(2, L"C:\\b.exe"), QarvinAV::StatusQuarantined},
                              Outcome{FileThreat(3, L"C:\\c.exe"), QarvinAV::StatusDeleted},
                              Outcome{FileThreat(4, L"C:\\d.exe"), QarvinAV::StatusDisinfectFailed},
                              Outcome{FileThreat(5, L"C:\\e.exe"), QarvinAV::StatusIgnored}},
                             1);
        EXPECT_EQ(Read(history), (Totals{2, 1, 0}));
        // Only the disinfection counts here: a deletion put off until reboot leaves the deleted
        // total at 1.
        TaskSupport::RunTask(*taskManager,
                             {Outcome{FileThreat(6, L"C:\\f.exe"), QarvinAV::StatusDisinfected},
                              Outcome{FileThreat(7, L"C:\\g.exe"), QarvinAV::StatusDeleteOnReboot}});
        EXPECT_EQ(Read(history), (Totals{2, 1, 1}));

        AvCore::Threat threat = FileThreat(9, L"C:\\h.exe");
        monitor->ActionPerformed(threat, QarvinAV::ActionQuarantine, false);  // failed: nothing
        monitor->ActionPerformed(threat, QarvinAV::ActionIgnore, true);       // not counted
        // Three successful actions add one to a different column each, so (2, 1, 1) becomes (3, 2,
        // 2).
        monitor->ActionPerformed(threat, QarvinAV::ActionQuarantine, true);
        monitor->ActionPerformed(threat, QarvinAV::ActionDelete, true);
        monitor->ActionPerformed(threat, QarvinAV::ActionDisinfect, true);
        EXPECT_EQ(Read(history), (Totals{3, 2, 2}));

        history.OnTaskFinished(999, QarvinAV::TaskResultFinished);  // unknown task: nothing
        EXPECT_EQ(Read(history), (Totals{3, 2, 2}));
    }
    // The first history went with its scope, so these totals can come only from the file.
    CHistory reopened(Db());
    EXPECT_EQ(Read(reopened), (Totals{3, 2, 2}));
    // The counts add up column by column: 3+1, 2+0 and 2+4 give (4, 2, 6).
    reopened.AddCounts(1, 0, 4);
    EXPECT_EQ(Read(reopened), (Totals{4, 2, 6}));
}

TEST_F(history_Totals, NewDatabaseIsAnnouncedAndAnExistingOneKept) {
    log4cplus::Logger logger = QCL::Log::Get("history");
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    // The capture has to be in place before the first CHistory, because opening the database is
    // what logs the message.
    TestSupport::LogCapture log(logger);
    {
        CHistory history(Db());
        history.AddCounts(1, 1, 1);
    }
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Creating new database"});
    {
        CHistory history(Db());
        EXPECT_EQ(Read(history), (Totals{1, 1, 1}));
    }
    // The count is still 1, so opening the existing file announced nothing.
    EXPECT_EQ(log.Messages().size(), 1u);
    // A deleted history.db starts again from 0.
    fs::remove(temp.Path() / "history.db");
    CHistory fresh(Db());
    EXPECT_EQ(Read(fresh), (Totals{0, 0, 0}));
    // The recreated file is announced like the first one, which makes two messages.
    EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(history_Totals, WithoutADatabaseNothingCountsAndTotalsAreZero) {
    fs::create_directories(temp.Path() / "history.db");  // a folder where the file should be
    // The open fails on the folder, yet construction must not throw: the calls below still need a
    // usable object.
    CHistory history(Db());
    history.AddCounts(1, 2, 3);
    history.OnActionPerformed(FileThreat(1, L"C:\\a.exe"), QarvinAV::ActionDelete, true);
    // Zeros and not the -1 of Totals show that GetTotals sets its outputs without a database too.
    EXPECT_EQ(Read(history), (Totals{0, 0, 0}));
}

}  // namespace
