// The two core services the user interface's tests talk to: the real one as a child process on its Core
// pipe, and a scripted ServiceRpc server for the calls the real one does not serve yet.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceRpc.h"
#include "rpc/TThreadPoolServer.h"

namespace GuiTest {

// The core service program run in a console ("/debug") on the test process's private machine folder,
// with the shipped engine and its test signatures in its Bases folder.
class CCoreService {
public:
    CCoreService();
    ~CCoreService();  // stops it if it still runs
    // Starts the program and waits until its Core pipe listens; false when it does not come up.
    bool Start();
    // A console stop, as the user would press Ctrl+C; waits for the exit.
    void Stop();
    // Runs the program with a verb ("/install", "/stop", ...) to its end; its exit code.
    static DWORD RunVerb(const std::wstring& verb);

private:
    std::thread m_runner;  // runs the program to its end
    std::mutex m_lock;     // guards the fields below
    std::condition_variable m_changed;
    HANDLE m_process = nullptr;  // valid while the runner waits for the stop
    DWORD m_pid = 0;
    bool m_stop = false;
};

// Folder with one detectable sample in each of `count` files; its Windows path.
std::string SampleFolder(const std::string& name, int count);

// Whether the Core pipe's socket is there.
bool CorePipeListens();

// What the scripted server answers; shared by every connection's handler, guarded by `lock`.
struct CFakeCoreState {
    CFakeCoreState() {
        taskInfo.state = QarvinAV::TaskStateIdle;
        taskInfo.result = QarvinAV::TaskResultNone;
        taskInfo.taskType = QarvinAV::TaskTypeQuickScan;
    }
    std::mutex lock;
    std::map<int32_t, std::string> options;
    std::set<int32_t> refusedOptions;  // SetOption, GetOption and ResetOption of these fail
    std::map<int32_t, std::string> defaults;

    // The options collection as deltas: each change gets the next snapshot.
    int64_t snapshot = 0;
    std::map<int64_t, std::pair<int64_t, bool>> changes;  // key -> (snapshot, present)
    void Changed(int32_t id, bool present) { changes[id] = {++snapshot, present}; }
    // A delta that names a snapshot not newer than the client's, with a non-empty list.
    bool staleDelta = false;

    // Tasks: GetTaskInfo answers `taskInfo` for `taskId`; refuses while `refuseTaskInfo`.
    int64_t taskId = 0;
    QarvinAV::TaskInfo taskInfo;
    bool refuseTaskInfo = false;
    int64_t nextTaskId = 0;          // created tasks get this id (0: creation refused)
    std::vector<std::string> calls;  // the task and creation calls in order
};

class CFakeCore {
public:
    CFakeCore();
    ~CFakeCore();
    void Start();
    void Stop();

    std::shared_ptr<CFakeCoreState> state = std::make_shared<CFakeCoreState>();

private:
    std::shared_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_serveThread;
};

// Waits up to `limitMs` for `condition`, checking every 5 ms.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000);

}  // namespace GuiTest
