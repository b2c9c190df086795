// The Core RPC server over the real pipe, with a real kernel in this process: a scan followed to its
// detection, the detection quarantined and restored, workers, stop, and unknown method names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "CoreClient.h"
#include "rpc/TThreadPoolServer.h"
#include "KernelFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SignalLog.h"
#include "testsupport/TaskWait.h"
#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"
#include "wardhost/Rpc/RpcServer.h"
#include "store/CollectionIds.h"
#include "telvar/SystemTest.h"

using namespace RpcTests;
using TestSupport::ServiceLogCapture;
using namespace std::chrono;
using apache::thrift::transport::TTransportException;

namespace {

using TestSupport::WaitForResult;

class CoreRpcServerTest : public ::testing::Test {
protected:
    CKernelFixture fixture;
    ServiceLogCapture log;  // after the fixture: its paths follow the fixture's drive map
    std::unique_ptr<CRpcServer> server = std::make_unique<CRpcServer>(fixture.kernel, 5);
};

}  // namespace

TEST_F(CoreRpcServerTest, CustomScanFindsTheDetectionWhichIsQuarantinedAndRestored) {
    const fs::path eicar = fixture.WriteFile("scan/sub/eicar.com", EngineSamples::Eicar());
    fixture.WriteFile("scan/clean.txt", "nothing to see");
    auto core = Connect();
    ASSERT_TRUE(core);
    QarvinAV::ServiceRpcClient& client = core->client;

    const int64_t scan = client.CreateCustomScanner({L"C:\\scan"});
    ASSERT_GT(scan, 0);
    client.StartTask(scan);
    QarvinAV::TaskInfo info = WaitForResult(client, scan);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeCustomScan);
    EXPECT_EQ(info.statistics.filesFound, 1);

    QarvinAV::CollectionDelta delta;
    client.GetCollectionDelta(delta, scan, 0);
    ASSERT_EQ(delta.changeList.size(), 1u);
    const int64_t threatId = delta.changeList.begin()->first;
    EXPECT_TRUE(delta.changeList.begin()->second);
    // Asked again from the snapshot just returned: nothing new.
    QarvinAV::CollectionDelta again;
    client.GetCollectionDelta(again, scan, delta.snapshot);
    EXPECT_TRUE(again.changeList.empty());
    EXPECT_EQ(again.snapshot, delta.snapshot);

    QarvinAV::ThreatEntry threat;
    client.GetThreatEntry(threat, scan, threatId);
    EXPECT_EQ(threat.name, L"Telvar.Test.EICAR");
    EXPECT_EQ(threat.path, L"C:\\scan\\sub\\eicar.com");
    EXPECT_EQ(threat.status, QarvinAV::StatusNoAction);
    EXPECT_EQ(threat.actionMask, 6);  // delete or quarantine: the engine cannot disinfect

    try {
        client.GetTaskInfo(info, 987654);
        ADD_FAILURE() << "an unknown task answered";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Task not found");
    }

    // Quarantine the detection.
    const int64_t action = client.CreateActionPerformer({{threatId, QarvinAV::ActionQuarantine}}, scan);
    ASSERT_GT(action, scan);
    client.StartTask(action);
    EXPECT_EQ(WaitForResult(client, action).result, QarvinAV::TaskResultFinished);
    QarvinAV::ThreatEntry acted;
    client.GetThreatEntry(acted, action, threatId);
    EXPECT_EQ(acted.status, QarvinAV::StatusQuarantined);
    EXPECT_FALSE(fs::exists(eicar));

    QarvinAV::CollectionDelta quarantine;
    client.GetCollectionDelta(quarantine, CollectionIds::Quarantine, 0);
    ASSERT_EQ(quarantine.changeList.size(), 1u);
    const int64_t entryId = quarantine.changeList.begin()->first;
    QarvinAV::QuarantineEntry entry;
    client.GetQuarantineEntry(entry, entryId);
    EXPECT_EQ(entry.path, L"C:\\scan\\sub\\eicar.com");
    EXPECT_TRUE(entry.originalPath.empty());
    EXPECT_EQ(entry.name, L"Telvar.Test.EICAR");
    EXPECT_EQ(entry.status, QarvinAV::StatusNoAction);
    EXPECT_EQ(entry.actionMask, 10);

    // And restore it.
    const int64_t restore = client.CreateQuarantinePerformer({{entryId, QarvinAV::ActionRestore}});
    ASSERT_GT(restore, action);
    client.StartTask(restore);
    EXPECT_EQ(WaitForResult(client, restore).result, QarvinAV::TaskResultFinished);
    ASSERT_TRUE(fs::exists(eicar));
    EXPECT_EQ(TestSupport::ReadFile(eicar), EngineSamples::Eicar());

    auto lines = log.Rpc();
    EXPECT_GE(ServiceLogCapture::Count(lines, "[GetTaskInfo] STARTED: { task=" + std::to_string(scan) + " }"),
              1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[GetTaskInfo] FAILED: code=2 text=Task not found"), 1u);
    EXPECT_EQ(ServiceLogCapture::Count(lines,
                                       "[CreateCustomScanner] FINISHED { RET=" + std::to_string(scan) + " }"),
              1u);
}

TEST_F(CoreRpcServerTest, AnUnresolvedDetectionBecomesActiveAndCanBeDeletedThere) {
    const fs::path eicar = fixture.WriteFile("scan/eicar.com", EngineSamples::Eicar());
    auto core = Connect();
    ASSERT_TRUE(core);
    QarvinAV::ServiceRpcClient& client = core->client;
    const int64_t scan = client.CreateCustomScanner({L"C:\\scan"});
    client.StartTask(scan);
    ASSERT_EQ(WaitForResult(client, scan).result, QarvinAV::TaskResultFinished);

    // The active threats follow the finished task on its own thread.
    QarvinAV::CollectionDelta active;
    const auto deadline = steady_clock::now() + minutes(1);
    do {
        client.GetCollectionDelta(active, CollectionIds::ActiveThreats, 0);
    } while (active.changeList.empty() && steady_clock::now() < deadline);
    ASSERT_EQ(active.changeList.size(), 1u);
    const int64_t activeId = active.changeList.begin()->first;
    QarvinAV::ThreatEntry entry;
    client.GetThreatEntry(entry, CollectionIds::ActiveThreats, activeId);
    EXPECT_EQ(entry.path, L"C:\\scan\\eicar.com");
    EXPECT_FALSE(entry.isHidden);
    EXPECT_EQ(entry.actionMask, 0x86 | 0x40);

    const int64_t action =
        client.CreateActionPerformer({{activeId, QarvinAV::ActionDelete}}, CollectionIds::ActiveThreats);
    QarvinAV::TaskInfo info;
    client.GetTaskInfo(info, action);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeAction);
    client.StartTask(action);
    EXPECT_EQ(WaitForResult(client, action).result, QarvinAV::TaskResultFinished);
    EXPECT_FALSE(fs::exists(eicar));
    QarvinAV::CollectionDelta after;
    client.GetCollectionDelta(after, CollectionIds::ActiveThreats, active.snapshot);
    ASSERT_EQ(after.changeList.count(activeId), 1u);
    EXPECT_FALSE(after.changeList[activeId]);

    // The history kept the detection first and the deletion last, by position.
    QarvinAV::CollectionDelta history;
    client.GetCollectionDelta(history, CollectionIds::ThreatsHistory, 0);
    ASSERT_GE(history.changeList.size(), 2u);
    QarvinAV::ThreatEntry first, last;
    client.GetThreatEntry(first, CollectionIds::ThreatsHistory, 0);
    EXPECT_EQ(first.status, QarvinAV::StatusNoAction);
    client.GetThreatEntry(last, CollectionIds::ThreatsHistory, history.changeList.rbegin()->first);
    EXPECT_EQ(last.status, QarvinAV::StatusDeleted);
    EXPECT_EQ(last.path, L"C:\\scan\\eicar.com");
}

TEST_F(CoreRpcServerTest, AThreatInReceivedMailReachesTheClientAsAMailNotification) {
    CEmailMonitor& monitor = *CKernelTestAccess(*fixture.kernel).m_mailMonitor;
    // The kernel starts the monitor (option 6 is on); its scanner comes on a thread of its own.
    struct : TestSupport::CSignalLog {
        bool started = false;
    } state;
    boost::signals2::scoped_connection started =
        monitor.Started.connect([&] { state.Add([&] { state.started = true; }); });
    // Feature 2 is switched on by the kernel's Started slot, which runs before the test's.
    std::shared_ptr<CFeaturesCollection> features =
        CKernelTestAccess(*fixture.kernel).m_collections->GetFeaturesCollection();
    ASSERT_TRUE(features);
    ASSERT_TRUE(
        state.Wait([&] { return state.started || features->GetStatus(QarvinAV::FeatureMailMonitor) == 1; }));
    ASSERT_TRUE(monitor.IsRunning());

    const std::string mail =
        "From: carol@example.org\r\nTo: dave@example.net\r\nSubject: Invoice\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
        "Content-Disposition: attachment; filename=\"eicar.com\"\r\n\r\n" +
        EngineSamples::Eicar() + "\r\n--b--\r\n";
    ProtocolFilters::PFObject* received = CEmailMonitor::MakeMailObject(
        ProtocolFilters::PF_OBJECT_POP3_MAIL, mail.data(), static_cast<DWORD>(mail.size()));
    ASSERT_TRUE(received);
    ProtocolFilters::PFObject* rewritten = monitor.CheckMessage(received);
    EXPECT_NE(rewritten, received);
    EXPECT_NE(rewritten, nullptr);
    if (rewritten && rewritten != received)
        rewritten->free();
    received->free();

    auto core = Connect();
    ASSERT_TRUE(core);
    QarvinAV::MailNotification notice;
    core->client.GetMailNotification(notice);
    EXPECT_TRUE(notice.isValid);
    EXPECT_TRUE(notice.isIncoming);
    EXPECT_EQ(notice.subject, L"Invoice");
    EXPECT_EQ(notice.from, L"carol@example.org");
    EXPECT_EQ(notice.to, L"dave@example.net");
    EXPECT_EQ(notice.threatName, L"Telvar.Test.EICAR");
    core->client.GetMailNotification(notice);
    EXPECT_FALSE(notice.isValid);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureMailMonitor), 1);
}

// Root's clients may take the reserve kept beyond the users' share as well.
TEST_F(CoreRpcServerTest, FiveWorkersAndTheReserveMakeTheNextClientWaitUntilOneLeaves) {
    std::vector<std::unique_ptr<CCoreClient>> busy;
    for (int i = 0; i < 5 + static_cast<int>(QarvinAV::rpc::ServiceReserve); ++i) {
        busy.push_back(Connect());
        ASSERT_TRUE(busy.back());
        EXPECT_EQ(busy.back()->client.GetDefaultAction(i), 2);  // the connection now holds a worker
    }
    auto sixth = Connect();  // accepted and connected, but queued behind all of them
    ASSERT_TRUE(sixth);
    auto call = std::async(std::launch::async, [&] { return sixth->client.GetDefaultAction(6); });
    EXPECT_EQ(call.wait_for(milliseconds(300)), std::future_status::timeout);
    busy.front().reset();  // frees one worker
    ASSERT_EQ(call.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), 2);
}

TEST_F(CoreRpcServerTest, DestroyingTheServerEndsConnectedClientsPromptly) {
    std::vector<std::unique_ptr<CCoreClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back());
        clients.back()->client.GetDefaultAction(0);
    }
    const auto start = steady_clock::now();
    server.reset();
    // About 100 ms by design; the bound only tells a blocked destructor from a prompt one.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 2000);
    for (auto& c : clients)
        EXPECT_THROW(c->client.GetDefaultAction(0), TTransportException);

    auto rpc = log.Rpc();
    EXPECT_EQ(ServiceLogCapture::Count(rpc, "CServiceRpcHandler created"), 3u);
    EXPECT_EQ(ServiceLogCapture::Count(rpc, "CServiceRpcHandler destroyed"), 3u);
    auto main = log.Main();
    const int starting = ServiceLogCapture::Find(main, "Starting RPC server");
    const int stopping = ServiceLogCapture::Find(main, "Stopping RPC server");
    const int stopped = ServiceLogCapture::Find(main, "RPC server stopped");
    EXPECT_GE(starting, 0);
    EXPECT_GT(stopping, starting);
    EXPECT_GT(stopped, stopping);
}

TEST_F(CoreRpcServerTest, AnUnknownMethodNameIsRefusedAndTheConnectionStaysUsable) {
    auto core = Connect();
    ASSERT_TRUE(core);
    apache::thrift::protocol::TProtocol& protocol = *core->protocol;
    protocol.writeMessageBegin("NoSuchMethod", apache::thrift::protocol::T_CALL, 0);
    protocol.writeStructBegin("NoSuchMethod_args");
    protocol.writeFieldStop();
    protocol.writeStructEnd();
    protocol.writeMessageEnd();
    protocol.getTransport()->writeEnd();
    protocol.getTransport()->flush();

    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t sequence = 0;
    protocol.readMessageBegin(name, type, sequence);
    ASSERT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
    apache::thrift::TApplicationException refusal;
    refusal.read(&protocol);
    protocol.readMessageEnd();
    protocol.getTransport()->readEnd();
    EXPECT_EQ(refusal.getType(), apache::thrift::TApplicationException::UNKNOWN_METHOD);
    EXPECT_STREQ(refusal.what(), "Invalid method name: 'NoSuchMethod'");

    EXPECT_EQ(core->client.GetDefaultAction(1), 2);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory aside for a while, so resident memory says nothing there; its own count
// of the bytes still allocated does.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

long ResidentKb() {
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
}
#else
// This process's resident memory, in kB, after the allocator has handed back what is free: what stays is
// what something still holds.
long ResidentKb() {
    Platform::Test::CompactHeap();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
#endif

}  // namespace

// A 4 MB request of a million empty paths is refused before any work and leaves nothing behind.
TEST_F(CoreRpcServerTest, AMillionPathRequestIsRefusedAndLeavesTheMemoryAsItWas) {
#if !defined(__SANITIZE_ADDRESS__)
    // A fixed threshold keeps the lists' blocks mapped on their own, so that freeing them gives them back;
    // glibc would otherwise raise it after the first free and put the next ones on the heap, where a
    // block another thread allocates above them keeps them resident.
    Platform::Test::SetHeapMappingThreshold(1024 * 1024);
#endif
    auto core = Connect();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->client.GetDefaultAction(1), 2);  // the connection's worker and buffers exist
    // The monitors' own scanners are made on threads of their own: not while the measure runs.
    ASSERT_TRUE(fixture.WaitForStarts());
    const long before = ResidentKb();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        try {
            core->client.CreateCustomScanner(std::vector<std::wstring>(1000000));
            ADD_FAILURE() << "a million paths were taken";
        } catch (const QarvinAV::OperationFailed& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.description, "Too many paths");
        }
    }
    std::vector<int64_t> tasks;
    core->client.GetRunningTasks(tasks);
    EXPECT_TRUE(tasks.empty());
    // The request's lists are 32 MB apiece on each side: a bound far below them, far above the noise. The
    // worker frees its copy after the reply is on its way, so the test waits a bounded while for that.
    long after = ResidentKb();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         after - before >= 16 * 1024 && std::chrono::steady_clock::now() < end; after = ResidentKb())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(after - before, 16 * 1024)
        << "resident memory grew from " << before << " kB to " << after << " kB";
}
