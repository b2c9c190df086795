// The ServiceRpc handler called directly over a real kernel: lookups of unknown objects, the calls
// without effect, the calls refused to a caller nobody vouches for, and what reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "KernelFixture.h"
#include "PipeEnds.h"
#include "testsupport/LogCapture.h"
#include "wardhost/Rpc/ServiceRpcHandler.h"
#include "store/CollectionIds.h"

using namespace RpcTests;
using QarvinAV::OperationFailed;
using TestSupport::ServiceLogCapture;

namespace {

// Calls CServiceRpcHandler in-process, with no client or server between, and checks three things:
// the returned values, the OperationFailed that comes out, and the lines in the captured RPC log.
// gtest builds the fixture anew for each test, so ids, histories and log counts start fresh every
// time. Where the handler's answer alone would not prove an effect, the tests go around it to the
// kernel, through its public calls or CKernelTestAccess. Scans and other tasks are created by one
// call and run only after StartTask, so many checks look at tasks that are still idle.
class ServiceRpcHandlerTest : public ::testing::Test {
protected:
    CKernelFixture fixture;
    ServiceLogCapture log;  // after the fixture: its paths follow the fixture's drive map
    // A connection of this process (root): served as an administrator.
    CPipeEnds pipe{"\\\\.\\pipe\\TelvarHandlerTest"};
    // Declared last because it is built from the pipe's server end and the kernel; members are
    // destroyed in reverse order, so the handler goes before both.
    CServiceRpcHandler handler{pipe.server, fixture.kernel};
};

// One row of a table of calls that must fail. The method name is also used to build the bracketed
// log tag, so it has to match the tag the handler writes. The handler is a parameter, which lets a
// table run against a handler other than the fixture's.
struct FailingCall {
    const char* method;
    std::function<void(CServiceRpcHandler&)> call;
};

// Returns a copy of the OperationFailed that the call throws. If nothing is thrown, the test is
// marked failed but goes on with a default exception, so the caller's own checks still run.
// Exceptions of other types pass through.
OperationFailed FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const OperationFailed& e) {
        return e;
    }
    ADD_FAILURE() << "no OperationFailed";
    return {};
}

}  // namespace

TEST_F(ServiceRpcHandlerTest, UnknownTaskIdsFailWithCodeTwoAndOneFailedLine) {
    // This test creates no task, so the id cannot belong to one.
    const int64_t unknown = 4242;
    const FailingCall calls[] = {
        {"StartTask", [&](CServiceRpcHandler& h) { h.StartTask(unknown); }},
        {"StopTask", [&](CServiceRpcHandler& h) { h.StopTask(unknown); }},
        {"PauseTask", [&](CServiceRpcHandler& h) { h.PauseTask(unknown); }},
        {"ResumeTask", [&](CServiceRpcHandler& h) { h.ResumeTask(unknown); }},
        {"GetTaskInfo",
         [&](CServiceRpcHandler& h) {
             QarvinAV::TaskInfo info;
             h.GetTaskInfo(info, unknown);
         }},
        {"GetTaskThreatsCount", [&](CServiceRpcHandler& h) { h.GetTaskThreatsCount(unknown); }},
    };
    for (const FailingCall& c : calls) {
        SCOPED_TRACE(c.method);
        OperationFailed e = FailureOf([&] { c.call(handler); });
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Task not found");
        // One capture serves the whole loop and its lines pile up. The brackets make the tag match
        // one method only, which keeps each count at exactly 1.
        const std::string name = std::string("[") + c.method + "]";
        auto lines = log.Rpc();
        EXPECT_EQ(ServiceLogCapture::Count(lines, name + " STARTED: { task=4242 }"), 1u);
        EXPECT_EQ(ServiceLogCapture::Count(lines, name + " FAILED: code=2 text=Task not found"), 1u);
        EXPECT_EQ(ServiceLogCapture::Count(lines, name + " FINISHED"), 0u);
    }
}

TEST_F(ServiceRpcHandlerTest, UnknownCollectionsAndEntriesFailWithCodeTwo) {
    QarvinAV::CollectionDelta delta;
    // A collection id that exists as a constant but is not served gets the same answer as an id
    // that means nothing.
    OperationFailed e = FailureOf([&] { handler.GetCollectionDelta(delta, CollectionIds::NotServed, 0); });
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.description, "Unknown collection id");
    // A task id names that task's threats only while the task exists.
    e = FailureOf([&] { handler.GetCollectionDelta(delta, 77, 0); });
    EXPECT_EQ(e.description, "Unknown collection id");

    QarvinAV::QuarantineEntry quarantined;
    e = FailureOf([&] { handler.GetQuarantineEntry(quarantined, 5); });
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.description, "Unknown entry id");
    QarvinAV::ThreatEntry threat;
    // The history is empty: position 0 equals its length.
    e = FailureOf([&] { handler.GetThreatEntry(threat, CollectionIds::ThreatsHistory, 0); });
    EXPECT_EQ(e.description, "Unknown entry id");
    e = FailureOf([&] { handler.GetThreatEntry(threat, CollectionIds::Quarantine, 1); });
    EXPECT_EQ(e.description, "Unknown entry id");
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[GetCollectionDelta] STARTED: { id=77 snapshot=0 }"), 1u);
    // The line carries the entry id but not the collection. Of the two GetThreatEntry calls above,
    // only the quarantine one asked for entry 1, so it is the one counted.
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[GetThreatEntry] STARTED: { id=1 }"), 1u);
}

TEST_F(ServiceRpcHandlerTest, CallsWithoutEffectAnswerTheirFixedResults) {
    EXPECT_EQ(handler.GetDefaultAction(1), 2);
    // The type is not checked: a negative one gets the same answer as a valid one.
    EXPECT_EQ(handler.GetDefaultAction(-5), 2);
    EXPECT_FALSE(handler.UpdateCore(L"d", L"1", L"2"));
    QarvinAV::DomainEntry domain;
    // Entry 3 is requested with 9 already in the structure. The 9 that survives shows that the
    // call leaves its output untouched, neither filled nor cleared.
    domain.id = 9;
    handler.GetDomainEntry(domain, 3);
    EXPECT_EQ(domain.id, 9);
    handler.BlockDomain(L"example.org", true);
    handler.SetDefaultAction(1, 4);
    EXPECT_EQ(handler.GetFeatureStatus(static_cast<QarvinAV::FeatureID>(3)), 0);
    std::vector<std::wstring> applications;
    handler.GetIncompatibleApplications(applications);
    EXPECT_TRUE(applications.empty());

    QarvinAV::ThreatNotification notification;
    handler.GetThreatNotification(notification);
    EXPECT_EQ(notification.id, 0);
    QarvinAV::MailNotification mail;
    // Both fields are filled beforehand to show what an empty queue does: isValid is cleared and
    // the old subject stays. A caller must therefore look at isValid before it reads anything
    // else.
    mail.isValid = true;
    mail.subject = L"kept";
    handler.GetMailNotification(mail);
    EXPECT_FALSE(mail.isValid);
    EXPECT_EQ(mail.subject, L"kept");
    // A notice the mail monitor queued reaches the caller.
    AvCore::Threat threat;
    threat.name = L"Telvar.Test.EICAR";
    threat.path = L"invoice.zip";
    // Queues the notice directly in the kernel's monitor, so no mail has to be built or scanned
    // here.
    CKernelTestAccess(*fixture.kernel)
        .m_mailMonitor->OnMailThreat(true, L"Invoice", L"a@example.org", L"b@example.org", threat);
    handler.GetMailNotification(mail);
    EXPECT_TRUE(mail.isValid);
    EXPECT_EQ(mail.subject, L"Invoice");
    EXPECT_EQ(mail.threatName, L"Telvar.Test.EICAR");

    auto lines = log.Rpc();
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[GetDefaultAction] FINISHED { RET=2 }"), 2u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[UpdateCore] STARTED: {  }"), 1u);
    // UpdateCore returned false without throwing, yet it leaves only its STARTED line.
    // GetIncompatibleApplications, checked below, leaves no line at all.
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[UpdateCore] FINISHED"), 0u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[BlockDomain] STARTED: { domain=example.org block=1 }"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[SetDefaultAction] STARTED: { type=1 action=4 }"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[GetFeatureStatus] FINISHED { RET=0 }"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "GetIncompatibleApplications"), 0u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[GetThreatNotification] FINISHED"), 1u);
}

// A transport that is no pipe connection vouches for nobody: what weakens protection is refused before
// any work, with the reason; reading, answering and scanning stay open.
TEST_F(ServiceRpcHandlerTest, ACallerNobodyVouchesForIsRefusedWhatWeakensProtection) {
    // The null transport takes the place of a connection, so there is no peer whose rights could
    // be looked up. The kernel is shared with the fixture's handler, so whatever one changes the
    // other can see.
    CServiceRpcHandler stranger(nullptr, fixture.kernel);
    const FailingCall calls[] = {
        {"SetOption", [](CServiceRpcHandler& h) { h.SetOption(QarvinAV::OptionFileMonitorAction, L"5"); }},
        {"ResetOption", [](CServiceRpcHandler& h) { h.ResetOption(QarvinAV::OptionFileMonitorAction); }},
        {"EnableFeature", [](CServiceRpcHandler& h) { h.EnableFeature(QarvinAV::FeatureFirewall, false); }},
        {"AddSkipItem", [](CServiceRpcHandler& h) { h.AddSkipItem(L"C:\\keep", true, true); }},
        {"SetSkipItemsNames", [](CServiceRpcHandler& h) { h.SetSkipItemsNames({L"Telvar.Test.EICAR"}); }},
        {"FilemonAddSkipThread", [](CServiceRpcHandler& h) { h.FilemonAddSkipThread(4242); }},
    };
    // The vouched-for handler stores 4 first. The stranger then tries to set 5, so finding 4 at
    // the end shows that the refused call changed nothing.
    handler.SetOption(QarvinAV::OptionFileMonitorAction, L"4");
    for (const FailingCall& c : calls) {
        SCOPED_TRACE(c.method);
        OperationFailed e = FailureOf([&] { c.call(stranger); });
        EXPECT_EQ(e.code, 0);
        // The description names the refused method followed by a space, so a longer method name
        // that merely begins the same way would not match.
        EXPECT_NE(e.description.find(std::string(c.method) + " "), std::string::npos) << e.description;
        EXPECT_NE(e.description.find("needs root, the service or the group \"telvar-admin\""),
                  std::string::npos)
            << e.description;
        // With no connection behind the handler, uid and pid are printed as 0. That uid does not
        // count as root: the call is refused all the same.
        EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), std::string("[") + c.method +
                                                          "] refused: the caller (uid 0, pid 0) is not root"),
                  1u);
    }
    // Asks the kernel itself rather than the handler, so the check does not depend on the code
    // under test.
    EXPECT_EQ(fixture.kernel->GetIntOption(QarvinAV::OptionFileMonitorAction), 4);
    EXPECT_TRUE(fixture.kernel->Firewall().IsFirewallEnabled());
    std::vector<QarvinAV::SkipItem> items;
    stranger.GetSkipList(items);
    EXPECT_TRUE(items.empty());

    std::wstring text;
    stranger.GetOption(text, QarvinAV::OptionFileMonitorAction);
    EXPECT_EQ(text, L"4");
    // 65536 is one above the highest port number, 65535. The false is the validator's answer; a
    // refused caller would have got an exception instead.
    EXPECT_FALSE(stranger.ValidateOption(QarvinAV::OptionProxyPort, L"65536"));
    stranger.QueryInformation(text, QarvinAV::InfoProductVersion);
    EXPECT_EQ(text, L"1.0.0");
    // Refusal depends on the direction of the change and not on the method alone: the table's call
    // to switch the firewall off was refused, while switching it on is allowed. In the same way,
    // skips may be removed but not added. These calls have no expectation around them because a
    // refusal would throw and fail the test.
    stranger.EnableFeature(QarvinAV::FeatureFirewall, true);
    stranger.EnableFeature(static_cast<QarvinAV::FeatureID>(3), false);
    stranger.ReplyThreatNotification(1, QarvinAV::ActionDelete);
    stranger.FilemonRemoveSkipThread(4242);
    stranger.RemoveSkipItem(7);
    EXPECT_GT(stranger.CreateQuickScanner(), 0);
}

TEST_F(ServiceRpcHandlerTest, DeviceCallsReachTheDeviceWatcher) {
    QarvinAV::DevChangeInfo info;
    handler.GetDeviceListChanged(info);
    EXPECT_EQ(info, QarvinAV::DevChangeInfo()) << "nothing queued: the default structure";
    EXPECT_EQ(handler.SetAutorunDeviceStatus(1, QarvinAV::DevRuleScan), 0) << "no such device";
    // Both calls end with a FINISHED line: an empty queue and an unknown device are ordinary
    // answers, not failures.
    auto lines = log.Rpc();
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[GetDeviceListChenged] FINISHED"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[SetAutorunDeviceStatus] FINISHED { RET=0 }"), 1u);
}

TEST_F(ServiceRpcHandlerTest, TheProxyPasswordNeverReachesTheLog) {
    handler.SetOption(QarvinAV::OptionProxyPassword, L"s3cr3t-Pw");
    EXPECT_TRUE(handler.ValidateOption(QarvinAV::OptionProxyPassword, L"s3cr3t-Pw"));
    handler.SetOption(QarvinAV::OptionProxyUser, L"alice");
    // Both captured logs are searched, since masking the call line would not help if a line
    // elsewhere carried the value. Looking for the first characters only also catches a value that
    // was cut short.
    EXPECT_EQ(ServiceLogCapture::Count(log.Main(), "s3cr3t"), 0u);
    auto lines = log.Rpc();
    EXPECT_EQ(ServiceLogCapture::Count(lines, "s3cr3t"), 0u);
    // The mask has eight asterisks for a value of nine characters, so it does not give the length
    // away. The option's id, 13, stays readable.
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[SetOption] STARTED: { id=13 value=******** }"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[ValidateOption] STARTED: { id=13 value='********' }"), 1u);
    // Other options are logged as sent.
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[SetOption] STARTED: { id=12 value=alice }"), 1u);
}

TEST_F(ServiceRpcHandlerTest, SkipListStatisticsAndHistoryReachTheirStores) {
    fixture.WriteFile("keep/a.txt", "x");
    const int64_t id = handler.AddSkipItem(L"C:\\keep", true, true);
    // Zero counts as a valid id and -1 means not added, so callers must test for a negative value,
    // not for zero.
    EXPECT_GE(id, 0);
    // The same item again is not added.
    EXPECT_EQ(handler.AddSkipItem(L"C:\\keep", true, true), -1);
    std::vector<QarvinAV::SkipItem> items;
    handler.GetSkipList(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].filename_path, L"C:\\keep");
    handler.RemoveSkipItem(id);
    handler.GetSkipList(items);
    EXPECT_TRUE(items.empty());
    // A component's own refusal reaches the client as code 0 with its message.
    OperationFailed e = FailureOf([&] { handler.AddSkipItem(L"relative\\path", false, false); });
    // Code 0 marks an error raised below the handler, unlike code 2 for an unknown object; only
    // the text tells such errors apart, so it must not be empty.
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(e.description.empty());

    handler.SetStatValue(static_cast<QarvinAV::StatItems>(40), 6);
    // 6 is stored and one is added, which gives the 7 read back below.
    handler.IncrementStatItem(static_cast<QarvinAV::StatItems>(40));
    EXPECT_EQ(handler.GetStatValue(40), 7);

    QarvinAV::HistoryStatistics totals;
    // A leftover value that must be overwritten: on an empty history the call writes zeros instead
    // of leaving the structure alone.
    totals.totalDeleted = 99;
    handler.GetHistoryStatistics(totals);
    EXPECT_EQ(totals.totalQuarantined, 0);
    EXPECT_EQ(totals.totalDeleted, 0);
    EXPECT_EQ(totals.totalDisinfected, 0);
    // Once the quarantine's loaders are done, the handler answers what the quarantine says: -1, idle.
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the kernel, not the handler. Each handler call would log its own line, and the count
    // of GetQuarantineProgress lines below expects exactly one.
    while (fixture.kernel->GetQuarantineProgress() != -1 && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(handler.GetQuarantineProgress(), -1);
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[GetQuarantineProgress] FINISHED { RET=-1 }"), 1u);
    // Only the duplicate gives RET=-1. The first add returned an id of 0 or more, and the relative
    // path ended in FAILED.
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[AddSkipItem] FINISHED { RET=-1 }"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[GetStatValue] FINISHED { RET=7 }"), 1u);
}

TEST_F(ServiceRpcHandlerTest, CreatedTasksWaitForStartTask) {
    fixture.WriteFile("scan/clean.txt", "clean");
    const int64_t first = handler.CreateCustomScanner({L"C:\\scan"});
    // The same path again makes a second, separate task; requests are not merged.
    const int64_t second = handler.CreateCustomScanner({L"C:\\scan"});
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    std::vector<int64_t> running;
    handler.GetRunningTasks(running);
    // Created tasks are not listed as running before StartTask, although GetTaskInfo already knows
    // them.
    EXPECT_TRUE(running.empty());
    QarvinAV::TaskInfo info;
    handler.GetTaskInfo(info, first);
    EXPECT_EQ(info.state, QarvinAV::TaskStateIdle);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeCustomScan);
    EXPECT_EQ(info.progress, 0);
    EXPECT_EQ(info.timeLeft, 0);
    EXPECT_EQ(handler.GetTaskThreatsCount(first), 0);
    // Stop, pause and resume of a task that never ran do nothing.
    handler.PauseTask(first);
    handler.ResumeTask(first);
    handler.StopTask(second);
    EXPECT_EQ(ServiceLogCapture::Count(
                  log.Rpc(), "[CreateCustomScanner] FINISHED { RET=" + std::to_string(first) + " }"),
              1u);
}

TEST_F(ServiceRpcHandlerTest, PerformersOfUnknownParentsAndEmptyTargets) {
    // An unknown parent is reported by the return value -1, not by an exception as in the task
    // calls.
    EXPECT_EQ(handler.CreateActionPerformer({{7, QarvinAV::ActionDelete}}, 12345), -1);
    // Unknown active threats are left out; the task still exists.
    const int64_t onActive =
        handler.CreateActionPerformer({{3, QarvinAV::ActionDelete}}, CollectionIds::ActiveThreats);
    ASSERT_GT(onActive, 0);
    QarvinAV::TaskInfo info;
    handler.GetTaskInfo(info, onActive);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeAction);
    // An empty target list is accepted and still makes a task. Its id is higher than that of the
    // task created before it.
    const int64_t onQuarantine = handler.CreateQuarantinePerformer({});
    ASSERT_GT(onQuarantine, onActive);
    EXPECT_EQ(ServiceLogCapture::Count(
                  log.Rpc(), "[CreateActionPerformer] STARTED: { targets.size()=1 parentTask=12345 }"),
              1u);
    EXPECT_EQ(
        ServiceLogCapture::Count(log.Rpc(), "[CreateQuarantinePerformer] STARTED: { targets.size()=0 }"), 1u);
}

TEST_F(ServiceRpcHandlerTest, QuickAndFullScansAreBuiltButNotStarted) {
    const int64_t quick = handler.CreateQuickScanner();
    const int64_t full = handler.CreateFullScanner();
    EXPECT_GT(quick, 0);
    // Ids grow in order of creation, across different kinds of task.
    EXPECT_GT(full, quick);
    QarvinAV::TaskInfo info;
    handler.GetTaskInfo(info, quick);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeQuickScan);
    EXPECT_EQ(info.state, QarvinAV::TaskStateIdle);
    handler.GetTaskInfo(info, full);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeFullScan);
    // The start time stays 0 until the task is started.
    EXPECT_EQ(info.startTime, 0);
}

TEST_F(ServiceRpcHandlerTest, AFullScanFirstMergesTheDeferredBases) {
    ASSERT_TRUE(CKernelTestAccess(*fixture.kernel).m_coreLoader);
    std::promise<void> merged;
    // The signal may fire more than once, and a second set_value on the same promise would throw
    // inside the slot.
    std::once_flag once;
    // Disconnected before the promise goes, should the wait below fail while the merge still runs.
    boost::signals2::scoped_connection connection =
        CKernelTestAccess(*fixture.kernel)
            .m_coreLoader->engineUpdatedSignal.connect(
                [&](const std::wstring&, uint32_t) { std::call_once(once, [&] { merged.set_value(); }); });
    auto done = merged.get_future();
    // The slot is connected before this call, so even a merge that ends at once cannot be missed.
    // StartTask is not called: creating the scanner is enough to start the merge.
    EXPECT_GT(handler.CreateFullScanner(), 0);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no merge was started";
}

TEST_F(ServiceRpcHandlerTest, ThreatHistoryReadsStayWholeWhileEntriesArrive) {
    // The writer appends to the very collection that the handler reads. Going around the handler
    // keeps the log free of calls for the appends.
    std::shared_ptr<CThreatsHistoryCollection> history =
        CKernelTestAccess(*fixture.kernel).m_collections->GetThreatsHistoryCollection();
    ASSERT_TRUE(history);
    const int64_t count = 20000;
    std::thread writer([&] {
        for (int64_t i = 0; i < count; ++i) {
            QarvinAV::ThreatEntry entry;
            entry.name = L"Threat " + std::to_wstring(i);
            entry.path = L"C:\\mail\\attachment-" + std::to_wstring(i) + L".exe";
            history->Add(entry);
        }
    });
    // Reads chase the appends, so that the list grows under them.
    int64_t read = 0;
    while (read < count) {
        QarvinAV::ThreatEntry entry;
        try {
            handler.GetThreatEntry(entry, CollectionIds::ThreatsHistory, read);
        } catch (const OperationFailed& e) {
            ASSERT_EQ(e.code, 2);  // not appended yet
            // The same position is tried again, so the reader waits for the writer and never skips
            // an entry that is late.
            continue;
        }
        ASSERT_EQ(entry.id, read);
        // Name and position come from the same counter in the writer, so a half-written or
        // misplaced entry would show up as a mismatch.
        ASSERT_EQ(entry.name, L"Threat " + std::to_wstring(read));
        // Uneven steps of one, two or four: 0, 1, 3, 7, 8, 10, 14 and so on. Reading three of
        // every seven positions helps the reader stay close behind the writer.
        read += 1 + read % 7;
    }
    writer.join();
    QarvinAV::ThreatEntry entry;
    // All appends are done after the join. Valid positions run from 0 to 19999, so 20000 is the
    // first one past the end.
    EXPECT_THROW(handler.GetThreatEntry(entry, CollectionIds::ThreatsHistory, count), OperationFailed);
}

TEST_F(ServiceRpcHandlerTest, APausedTaskWithoutProgressIsRunningWithNoTimeLeftUntilStopped) {
    fixture.WriteFile("scan/a.txt", "a");
    // Created but never started, to show further down that the running list leaves idle tasks out.
    const int64_t idle = handler.CreateCustomScanner({L"C:\\scan"});
    const int64_t task = handler.CreateCustomScanner({L"C:\\scan"});
    // Paused before it starts, the task stops at its first check point, before any progress.
    handler.PauseTask(task);
    handler.StartTask(task);
    QarvinAV::TaskInfo info;
    // One deadline covers all three waiting loops of this test, so the whole test waits about a
    // minute at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
        handler.GetTaskInfo(info, task);
    } while (info.state != QarvinAV::TaskStatePaused && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(info.state, QarvinAV::TaskStatePaused);
    EXPECT_EQ(info.progress, 0);
    EXPECT_EQ(info.timeLeft, 0);
    std::vector<int64_t> running;
    handler.GetRunningTasks(running);
    // A paused task still counts as running.
    EXPECT_EQ(running, std::vector<int64_t>{task}) << "the idle task " << idle << " is not running";

    // The stop comes before the resume, so the task has already been told to end when it leaves
    // its pause. In the other order it could scan its one small file and finish instead of being
    // aborted.
    handler.StopTask(task);
    handler.ResumeTask(task);
    do {
        handler.GetTaskInfo(info, task);
    } while (info.result == QarvinAV::TaskResultNone && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(info.result, QarvinAV::TaskResultAborted);
    // The task's own state ends just after the wrapper recorded its result.
    do {
        running.clear();  // the processor hands every call a fresh list
        handler.GetRunningTasks(running);
    } while (!running.empty() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(running.empty());
}

// Oversized requests are refused before any work: no task, no skip-list change.
TEST_F(ServiceRpcHandlerTest, PathListsAndPathsBeyondTheirLimitsAreRefusedBeforeAnyWork) {
    // The paths are empty, so only their number can be the reason for the refusal.
    const std::vector<std::wstring> manyPaths(1000000, L"");
    // The prefix has three characters, which makes 40003 in all.
    const std::wstring longPath = L"C:\\" + std::wstring(40000, L'a');
    struct Case {
        const char* method;
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"CreateCustomScanner", [&] { handler.CreateCustomScanner(manyPaths); }, "Too many paths"},
        {"CreateCustomScanner",
         [&] {
             // The long path comes second, so a check of the first path alone would let it
             // through.
             handler.CreateCustomScanner({L"C:\\scan", longPath});
         },
         "Path too long"},
        {"SetSkipItemsNames", [&] { handler.SetSkipItemsNames(manyPaths); }, "Too many paths"},
        {"SetSkipItemsNames", [&] { handler.SetSkipItemsNames({longPath}); }, "Path too long"},
        {"AddSkipItem", [&] { handler.AddSkipItem(longPath, false, false); }, "Path too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + c.text);
        OperationFailed e = FailureOf(c.call);
        // Code 1 marks a request refused for its size, apart from 2 for unknown objects and 0 for
        // errors from below.
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.description, c.text);
    }
    std::vector<int64_t> tasks;
    handler.GetRunningTasks(tasks);
    EXPECT_TRUE(tasks.empty());
    std::vector<QarvinAV::SkipItem> items;
    handler.GetSkipList(items);
    EXPECT_TRUE(items.empty());
    // A request within the limits still works.
    EXPECT_GT(handler.CreateCustomScanner(std::vector<std::wstring>(4096, L"C:\\scan")), 0);
}
