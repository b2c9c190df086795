/*
 * Runs each sample upload on a thread of its own and answers polls about it by number. The manager
 * looks an id up under its map lock and then works on the shared controller without that lock, so
 * a slow upload does not hold up the other ids. A controller starts idle; Start launches Run once,
 * Run calls the sender, and the sender talks back through IsStopped and SetProgress. Stop request,
 * progress and outcome cross between the threads as interlocked values.
 */
#include "tendhost/senders/SenderManager.h"

#include "tendhost/common/Folders.h"

#include <exception>
#include <utility>

CSenderController::CSenderController(std::shared_ptr<ISender> sender) : m_sender(std::move(sender)) {}

CSenderController::~CSenderController() {
    Stop();
    if (m_thread.joinable())
        m_thread.join();
    // Released only after the join, because Run uses the sender until its thread ends.
    m_sender.reset();
}

bool CSenderController::Start() {
    std::lock_guard<std::mutex> lock(m_startLock);
    if (InterlockedCompareExchange(&m_started, 0, 0) != 0)
        return false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::exception&) {
        return false;
    }
    // Waiting for Run to set the flag, with the start lock still held, makes a second Start find
    // it set and return false instead of assigning over a live thread.
    while (InterlockedCompareExchange(&m_started, 0, 0) == 0)
        std::this_thread::yield();
    return true;
}

void CSenderController::Run() {
    InterlockedExchange(&m_started, 1);
    InterlockedExchange(&m_running, 1);
    bool sent = false;
    try {
        sent = m_sender->Send(*this);
    } catch (const std::exception&) {
        sent = false;
    }
    // The result is stored before the running flag is cleared, so a poll that sees the upload
    // ended also finds its outcome. A stop counts only when Send returned true; false gives Failed
    // even after a stop.
    InterlockedExchange(&m_result, !sent ? Failed : IsStopped() ? Stopped : Sent);
    InterlockedExchange(&m_running, 0);
}

void CSenderController::SetProgress(int32_t sent, int32_t total) {
    InterlockedExchange(&m_bytesSent, sent);
    InterlockedExchange(&m_bytesTotal, total);
}

void CSenderController::Fill(QarvinAV::SenderInfo& info) {
    // Read before the result, in the reverse of Run's order. State 0 with result 0 therefore means
    // not started or only just starting, not finished.
    info.state = static_cast<QarvinAV::SenderState>(InterlockedCompareExchange(&m_running, 0, 0));
    info.result = static_cast<QarvinAV::SenderResult>(InterlockedCompareExchange(&m_result, 0, 0));
    info.bytesSent = static_cast<int32_t>(InterlockedCompareExchange(&m_bytesSent, 0, 0));
    info.bytesTotal = static_cast<int32_t>(InterlockedCompareExchange(&m_bytesTotal, 0, 0));
}

CSenderManager::CSenderManager() {
    SweepUploadsFolder();
}

CSenderManager::~CSenderManager() {
    // Declared outside the locked block: the controllers are destroyed, and their threads joined,
    // after m_lock is released.
    std::map<int32_t, std::shared_ptr<CSenderController>> senders;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        senders.swap(m_senders);
    }
}

int32_t CSenderManager::CreateSender(std::shared_ptr<ISender> sender) {
    auto controller = std::make_shared<CSenderController>(std::move(sender));
    std::lock_guard<std::mutex> lock(m_lock);
    int32_t id = m_nextId++;
    m_senders[id] = std::move(controller);
    return id;
}

std::shared_ptr<CSenderController> CSenderManager::Find(int32_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_senders.find(id);
    // The returned copy keeps the controller alive for its caller even if DestroySender erases the
    // id meanwhile.
    return it == m_senders.end() ? nullptr : it->second;
}

bool CSenderManager::StartSender(int32_t id) {
    std::shared_ptr<CSenderController> controller = Find(id);
    return controller && controller->Start();
}

bool CSenderManager::StopSender(int32_t id) {
    std::shared_ptr<CSenderController> controller = Find(id);
    if (!controller)
        return false;
    controller->Stop();
    return true;
}

bool CSenderManager::GetSenderInfo(int32_t id, QarvinAV::SenderInfo& info) {
    std::shared_ptr<CSenderController> controller = Find(id);
    if (!controller)
        return false;
    controller->Fill(info);
    return true;
}

void CSenderManager::DestroySender(int32_t id) {
    std::shared_ptr<CSenderController> controller;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_senders.find(id);
        if (it == m_senders.end())
            return;
        controller = std::move(it->second);
        m_senders.erase(it);
    }
    // The last reference joins the upload thread here, without the lock.
    controller.reset();
}
