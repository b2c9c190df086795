// The sample uploads of the service: each one an ISender run on its own thread by a CSenderController, kept
// by the one CSenderManager under a small id that the interface starts, polls, stops and forgets.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "AuxServiceRpc.h"

// What a running upload sees of its controller.
class ISenderController {
public:
    virtual ~ISenderController() = default;
    virtual bool IsStopped() = 0;
    virtual void SetProgress(int32_t sent, int32_t total) = 0;
};

// One kind of upload.
class ISender {
public:
    virtual ~ISender() = default;
    // True when the upload counts as done (sent, or stopped by the user).
    virtual bool Send(ISenderController& controller) = 0;
};

class CSenderController : public ISenderController {
public:
    enum Result : LONG { NotFinished = 0, Sent = 1, Stopped = 2, Failed = 3 };

    explicit CSenderController(std::shared_ptr<ISender> sender);
    // Asks the upload to stop and waits for its thread.
    ~CSenderController() override;
    CSenderController(const CSenderController&) = delete;
    CSenderController& operator=(const CSenderController&) = delete;

    // Starts the upload thread once; false when it was started before or cannot be.
    bool Start();
    void Stop() { InterlockedExchange(&m_stop, 1); }
    bool IsStopped() override { return InterlockedCompareExchange(&m_stop, 0, 0) != 0; }
    void SetProgress(int32_t sent, int32_t total) override;
    void Fill(QarvinAV::SenderInfo& info);

private:
    void Run();

    volatile LONG m_result = 0;
    volatile LONG m_bytesSent = 0;
    volatile LONG m_bytesTotal = 0;
    volatile LONG m_stop = 0;
    volatile LONG m_started = 0;
    volatile LONG m_running = 0;
    std::thread m_thread;
    std::shared_ptr<ISender> m_sender;
    std::mutex m_startLock;
};

class CSenderManager {
public:
    // Sweeps the upload files an earlier run of the service left behind.
    CSenderManager();
    ~CSenderManager();
    CSenderManager(const CSenderManager&) = delete;
    CSenderManager& operator=(const CSenderManager&) = delete;

    // Keeps the sender under the next id (1, 2, ...; never reused) and returns that id.
    int32_t CreateSender(std::shared_ptr<ISender> sender);
    bool StartSender(int32_t id);
    bool StopSender(int32_t id);
    // False, `info` untouched, for an id the manager does not hold.
    bool GetSenderInfo(int32_t id, QarvinAV::SenderInfo& info);
    // Forgets the upload; its thread is waited for outside the lock, so the other ids stay served.
    void DestroySender(int32_t id);

private:
    std::shared_ptr<CSenderController> Find(int32_t id);

    std::mutex m_lock;  // guards both fields below
    int32_t m_nextId = 1;
    std::map<int32_t, std::shared_ptr<CSenderController>> m_senders;
};
