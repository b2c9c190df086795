/*
 * Provides the two peers that user interface tests connect to over the Core pipe: the real service
 * program as a child process, and a Thrift server whose answers a test scripts. The scripted
 * handlers share one CFakeCoreState, and each locks it for the length of a call, so a test may
 * change the script between or during calls. Both peers run on a thread of their own, Start
 * returns after the pipe has been probed, and Stop joins that thread. Since both use the same pipe
 * name, a test runs one at a time.
 */
#include "CorePeers.h"

#include <gtest/gtest.h>
#include <telvar/Pipe.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "EngineFolders.h"
#include "Program.h"
#include "TempFolder.h"
#include "TestSamples.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TWin32PipeServer.h"

namespace fs = std::filesystem;

namespace GuiTest {

namespace {

fs::path ProductFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard";
}

// Thrown by value from a handler, this reaches the client as the service's declared failure and
// not as a broken link.
QarvinAV::OperationFailed Refusal(const std::string& text) {
    QarvinAV::OperationFailed failure;
    failure.code = 2;
    failure.description = text;
    return failure;
}

// Methods that are not overridden here fall back to the generated null service, which does
// nothing.
class CFakeHandler : public QarvinAV::ServiceRpcNull {
public:
    explicit CFakeHandler(std::shared_ptr<CFakeCoreState> state) : m_state(std::move(state)) {}

    void SetOption(const QarvinAV::OptionID id, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->refusedOptions.count(id))
            throw Refusal("refused");
        m_state->options[id] = value;
        // Recorded under the same lock as the value, so a delta can't show a snapshot whose option
        // is not stored yet.
        m_state->Changed(id, true);
    }
    void GetOption(std::string& _return, const QarvinAV::OptionID id) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        auto found = m_state->options.find(id);
        if (m_state->refusedOptions.count(id) || found == m_state->options.end())
            throw Refusal("Unknown option");
        _return = found->second;
    }
    void ResetOption(const QarvinAV::OptionID id) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->refusedOptions.count(id))
            throw Refusal("refused");
        // An option with a default returns to it and is reported as present; one without a default
        // disappears and is reported as removed.
        auto found = m_state->defaults.find(id);
        if (found == m_state->defaults.end()) {
            m_state->options.erase(id);
            m_state->Changed(id, false);
        } else {
            m_state->options[id] = found->second;
            m_state->Changed(id, true);
        }
    }
    // Sends each key whose last change is newer than the client's snapshot. If A is set (1), B is
    // set (2) and A is then removed (3), a client at snapshot 1 gets A false, B true and snapshot
    // 3. A's first change is gone, because the map keeps one entry per key.
    void GetCollectionDelta(QarvinAV::CollectionDelta& _return, const int64_t collectionId,
                            const int64_t snapshotId) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (collectionId != 0x4000000000000004LL)
            throw Refusal("Unknown collection id");
        if (m_state->staleDelta) {
            _return.snapshot = snapshotId;
            _return.changeList[999] = true;
            return;
        }
        _return.snapshot = m_state->snapshot;
        for (const auto& [key, change] : m_state->changes) {
            if (change.first > snapshotId)
                _return.changeList[key] = change.second;
        }
    }
    // Answers for one task only, the last one created or the id a test wrote into the state; other
    // ids are refused.
    void GetTaskInfo(QarvinAV::TaskInfo& _return, const int64_t task) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->refuseTaskInfo || task != m_state->taskId)
            throw Refusal("Task not found");
        _return = m_state->taskInfo;
    }
    int64_t CreateQuickScanner() override { return Created("CreateQuickScanner"); }
    int64_t CreateFullScanner() override { return Created("CreateFullScanner"); }
    int64_t CreateCustomScanner(const std::vector<std::string>& paths) override {
        std::string call = "CreateCustomScanner";
        for (const std::string& path : paths)
            call += " " + path;
        return Created(call);
    }
    int64_t CreateActionPerformer(const std::map<int64_t, QarvinAV::Action>& targets,
                                  const int64_t parentTask) override {
        // The targets come from a sorted map, so the text is predictable: target 5 with action 4
        // under parent 41 gives "CreateActionPerformer parent=41 5:4".
        std::string call = "CreateActionPerformer parent=" + std::to_string(parentTask);
        for (const auto& [id, action] : targets)
            call += " " + std::to_string(id) + ":" + std::to_string(action);
        return Created(call);
    }
    void StartTask(const int64_t task) override { Note("StartTask " + std::to_string(task)); }
    void StopTask(const int64_t task) override { Note("StopTask " + std::to_string(task)); }
    void PauseTask(const int64_t task) override { Note("PauseTask " + std::to_string(task)); }
    void ResumeTask(const int64_t task) override { Note("ResumeTask " + std::to_string(task)); }

private:
    // The call is noted before the refusal, so a test can see an attempt that failed. The id is
    // not advanced: two creations get the same id unless the test changes nextTaskId between them.
    int64_t Created(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->calls.push_back(call);
        if (m_state->nextTaskId == 0)
            throw Refusal("refused");
        m_state->taskId = m_state->nextTaskId;
        return m_state->nextTaskId;
    }
    // Only notes the call. Starting or pausing does not alter taskInfo, so the test has to script
    // the state that should follow. The lock is not recursive, so the caller must not hold it.
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->calls.push_back(call);
    }

    std::shared_ptr<CFakeCoreState> m_state;
};

}  // namespace

// The condition is tested before the clock, so one that already holds returns true at once, even
// with a limit of 0. A condition that blocks can stretch the wait past the limit.
bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Makes a real connection, so a listening server sees the probe as a short-lived client.
bool CorePipeListens() {
    Platform::CPipeSocket probe;
    return probe.Connect(QarvinAV::CorePipeName) == ERROR_SUCCESS;
}

// The folder is not emptied first: a second call with the same name and a smaller count leaves the
// extra files of the first.
std::string SampleFolder(const std::string& name, int count) {
    fs::path folder = TestSupport::ProcessTempDir() / "samples" / name;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / ("sample" + std::to_string(i) + ".com"), std::ios::binary)
            << EngineSamples::Eicar();
    }
    return QCL::ToNarrow(TestSupport::WinPath(folder));
}

CCoreService::CCoreService() {
    EngineFolders::InstallBases(ProductFolder() / "Bases");
}

CCoreService::~CCoreService() {
    Stop();
}

DWORD CCoreService::RunVerb(const std::wstring& verb) {
    return TestSupport::RunProgram(WARDHOST_PATH, verb).exitCode;
}

// The runner thread stays inside RunProgram for the whole life of the process. Its callback hands
// out the process handle and then blocks until Stop, which keeps the handle usable for the checks
// below. On failure the runner is still there, and Stop or the destructor ends it.
bool CCoreService::Start() {
    // Cleared so that the object can be started again after a Stop; no lock is needed while no
    // runner exists.
    m_stop = false;
    m_runner = std::thread([this] {
        TestSupport::ProgramResult result = TestSupport::RunProgram(
            WARDHOST_PATH, L"/debug", [this](HANDLE process, DWORD pid, const fs::path&) {
                std::unique_lock<std::mutex> lock(m_lock);
                m_process = process;
                m_pid = pid;
                m_changed.notify_all();
                // Waiting releases the lock, which lets Start read the handle and Stop set the
                // flag. The predicate also covers a Stop that came before this wait.
                m_changed.wait(lock, [this] { return m_stop; });
                GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid);
                m_process = nullptr;
            });
        EXPECT_EQ(result.exitCode, 0u) << result.output;
    });
    HANDLE process = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_process != nullptr; });
        process = m_process;
    }
    if (!process) {
        ADD_FAILURE() << "the core service did not start";
        return false;
    }
    // An exit of the process ends the wait too, so a service that dies early does not cost the
    // full 60 seconds.
    bool up = WaitUntil([&] { return CorePipeListens() || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; },
                        60000);
    // The wait succeeds for either reason, so the exit is checked again to tell a running service
    // from a dead one.
    if (!up || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        ADD_FAILURE() << "the core service did not come up";
        return false;
    }
    return true;
}

void CCoreService::Stop() {
    // Makes Stop harmless before Start and when repeated, as when the destructor follows an
    // explicit Stop.
    if (!m_runner.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so the runner can't miss it between testing the flag and going to
        // sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    m_runner.join();
}

CFakeCore::CFakeCore() {
    using Factory =
        apache::thrift::server::TSessionFactory_1<QarvinAV::ServiceRpcProcessor, CFakeHandler,
                                                  QarvinAV::ServiceRpcIf, std::shared_ptr<CFakeCoreState>>;
    // The factory passes the same state object to the handlers it makes, so a script holds across
    // reconnects.
    m_server = std::make_shared<QarvinAV::rpc::TThreadPoolServer>(
        std::make_shared<Factory>(state),
        std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::CorePipeName),
        std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(), QarvinAV::rpc::MakeProtocolFactory(),
        2);
}

CFakeCore::~CFakeCore() {
    Stop();
}

void CFakeCore::Start() {
    // serve() blocks until stop(), hence the separate thread.
    m_serveThread = std::thread([this] { m_server->serve(); });
    EXPECT_TRUE(WaitUntil(CorePipeListens)) << "the fake core service does not listen";
}

void CFakeCore::Stop() {
    if (!m_serveThread.joinable())
        return;
    // Must come before the join, which would otherwise wait for a serve() that does not return.
    m_server->stop();
    m_serveThread.join();
}

}  // namespace GuiTest
