// A client in this process drives a running "wardhost /debug" over the Core pipe, as the user interface
// does: a custom scan followed to its detection, the detection quarantined and restored, an unknown task,
// and the frame's lines in wardhost.rpc.log.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ServiceRpc.h"
#include "TempFolder.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/TaskWait.h"
#include "testsupport/TestSamples.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using apache::thrift::transport::TTransportException;

namespace {

// Passed to GetCollectionDelta in the place where a scan's task id goes, to read the quarantine's
// entries.
const int64_t kQuarantineCollection = 0x4000000000000002LL;

using TestSupport::WinPath;

// Both sides of the test meet here: SetUp puts the bases into this folder and RpcLog reads the log
// that the service writes under it.
fs::path ProductFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard";
}

std::string RpcLog() {
    return TestSupport::ReadFile(ProductFolder() / "Logs/wardhost.rpc.log");
}

// The service with the shipped engine, DEBUG logging on, and a drive C: of its own, so that nothing it
// scans or quarantines lies outside this test's folder.
class WardhostPipe : public ::testing::Test {
protected:
    // Everything the service depends on is put in place before Start, because it runs as a
    // separate process from then on.
    void SetUp() override {
        m_drive = m_temp.Make("c");
        TestSupport::SetDriveMap("C=" + m_drive.string() + ":fixed;D=/:cdrom");
        EngineFolders::InstallBases(ProductFolder() / "Bases");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD on = 1;
        // The checks at the end of the test read the log that this setting turns on.
        RegSetValueExW(key, L"DebugLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on));
        RegCloseKey(key);
        Start();
    }
    void TearDown() override {
        // The handle stays null when SetUp failed before the process was created, and then there
        // is nothing to stop.
        if (m_process.hProcess) {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, m_process.dwProcessId);
            EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 90000), WAIT_OBJECT_0);
            // Starts as a failure, so that an exit code that could not be read does not pass for a
            // normal end.
            DWORD exitCode = 1;
            GetExitCodeProcess(m_process.hProcess, &exitCode);
            EXPECT_EQ(exitCode, 0u) << TestSupport::ReadFile(m_temp.Path() / "output.txt");
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        TestSupport::SetDriveMap("");
    }

    void Start() {
        // The handle has to be inheritable, and CreateProcessW has to be told to pass handles on,
        // for the service to write its output to this file.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE output = CreateFileW(WinPath(m_temp.Path() / "output.txt").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        // The quotes keep a path with spaces in one piece. The string is not const because
        // CreateProcessW may write to the buffer it is given.
        std::wstring commandLine = L"\"" + WinPath(WARDHOST_PATH) + L"\" /debug";
        BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &m_process);
        // The service has its own inherited handle, so this copy is no longer needed.
        CloseHandle(output);
        ASSERT_TRUE(started) << GetLastError();
    }

    fs::path WriteFile(const std::string& relative, const std::string& content) const {
        return m_temp.WriteFile("c/" + relative, content);
    }

private:
    TestSupport::TempFolder m_temp;
    fs::path m_drive;
    PROCESS_INFORMATION m_process{};
};

// The user interface's side: narrow text, the generated client over the pipe.
struct CCoreClient {
    explicit CCoreClient(std::shared_ptr<apache::thrift::transport::TWin32PipeClient> pipe)
        : client(QarvinAV::rpc::MakeClientProtocol(std::move(pipe))) {}
    QarvinAV::ServiceRpcClient client;
};

// The service opens the Core pipe once its kernel is built; the deadline only guards against a hang.
std::unique_ptr<CCoreClient> Connect() {
    const auto deadline = steady_clock::now() + seconds(60);
    while (steady_clock::now() < deadline) {
        try {
            // Each attempt makes a new pipe object. Only a transport error leads to another try
            // after 20 ms; other exceptions reach the test, and null is returned once 60 s have
            // passed.
            return std::make_unique<CCoreClient>(
                std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::CorePipeName));
        } catch (const TTransportException&) {
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    return nullptr;
}

using TestSupport::WaitForResult;

}  // namespace

TEST_F(WardhostPipe, ACustomScanIsFollowedToItsDetectionWhichIsQuarantinedAndRestored) {
    const fs::path eicar = WriteFile("scan/eicar.com", EngineSamples::Eicar());
    // A file with nothing to detect, so that the count of one threat below also shows that it was
    // not reported.
    WriteFile("scan/readme.txt", "clean");
    auto core = Connect();
    ASSERT_TRUE(core) << "the Core pipe never listened";
    QarvinAV::ServiceRpcClient& client = core->client;

    // Creating a task only yields its id; it does its work after StartTask.
    const int64_t scan = client.CreateCustomScanner({"C:\\scan"});
    ASSERT_GT(scan, 0);
    client.StartTask(scan);
    // The user interface follows the task's threats while it runs.
    std::map<int64_t, bool> seen;
    // Zero asks for the changes from the beginning. Each answer carries the snapshot to pass next
    // time, so a round brings only what changed since the one before.
    int64_t snapshot = 0;
    QarvinAV::TaskInfo info;
    const auto deadline = steady_clock::now() + minutes(3);
    do {
        QarvinAV::CollectionDelta delta;
        client.GetCollectionDelta(delta, scan, snapshot);
        snapshot = delta.snapshot;
        for (const auto& [key, present] : delta.changeList)
            seen[key] = present;
        client.GetTaskInfo(info, scan);
    } while (info.result == QarvinAV::TaskResultNone && steady_clock::now() < deadline);
    QarvinAV::CollectionDelta last;
    // One more read after the end: a threat found between the loop's last delta and the
    // GetTaskInfo that reported the result would otherwise be missed.
    client.GetCollectionDelta(last, scan, snapshot);
    for (const auto& [key, present] : last.changeList)
        seen[key] = present;
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    // Counted by key, so a threat that appears in several deltas still counts once.
    ASSERT_EQ(seen.size(), 1u);
    const int64_t threatId = seen.begin()->first;

    QarvinAV::ThreatEntry threat;
    client.GetThreatEntry(threat, scan, threatId);
    EXPECT_EQ(threat.name, "Telvar.Test.EICAR");
    EXPECT_EQ(threat.path, "C:\\scan\\eicar.com");

    try {
        client.StartTask(424242);
        // Reached only if StartTask did not throw. The same refusal is looked for in the service's
        // log at the end.
        ADD_FAILURE() << "an unknown task started";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Task not found");
    }

    // The ids in the map belong to the scan's collection, so the scan is passed along as the
    // parent. The new task lists the threat under the same id, which is how its status is read
    // below.
    const int64_t action = client.CreateActionPerformer({{threatId, QarvinAV::ActionQuarantine}}, scan);
    client.StartTask(action);
    EXPECT_EQ(WaitForResult(client, action).result, QarvinAV::TaskResultFinished);
    QarvinAV::ThreatEntry acted;
    client.GetThreatEntry(acted, action, threatId);
    EXPECT_EQ(acted.status, QarvinAV::StatusQuarantined);
    EXPECT_FALSE(fs::exists(eicar));

    QarvinAV::CollectionDelta quarantine;
    // Snapshot 0 again, so the answer covers the whole quarantine, which must hold just the file
    // moved there.
    client.GetCollectionDelta(quarantine, kQuarantineCollection, 0);
    ASSERT_EQ(quarantine.changeList.size(), 1u);
    // The quarantine has its own ids: the restore needs this one and not the threat's id from the
    // scan.
    const int64_t entryId = quarantine.changeList.begin()->first;
    const int64_t restore = client.CreateQuarantinePerformer({{entryId, QarvinAV::ActionRestore}});
    client.StartTask(restore);
    EXPECT_EQ(WaitForResult(client, restore).result, QarvinAV::TaskResultFinished);
    ASSERT_TRUE(fs::exists(eicar));
    // The restored file must have its original content, not merely exist under the old path.
    EXPECT_EQ(TestSupport::ReadFile(eicar), EngineSamples::Eicar());

    // Read while the service is still running, since TearDown stops it only after the test body.
    const std::string log = RpcLog();
    EXPECT_NE(log.find("CServiceRpcHandler created"), std::string::npos);
    // The id returned to the client must be the one in the log: a scan with the id 7 is looked for
    // as "RET=7".
    EXPECT_NE(log.find("[CreateCustomScanner] FINISHED { RET=" + std::to_string(scan) + " }"),
              std::string::npos);
    EXPECT_NE(log.find("[StartTask] STARTED: { task=424242 }"), std::string::npos);
    EXPECT_NE(log.find("[StartTask] FAILED: code=2 text=Task not found"), std::string::npos);
    EXPECT_NE(log.find("[CreateActionPerformer] STARTED: { targets.size()=1 parentTask=" +
                       std::to_string(scan) + " }"),
              std::string::npos);
}
