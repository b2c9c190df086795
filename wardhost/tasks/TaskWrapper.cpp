/*
 * Runs one task on a thread of its own and keeps an account of it that other threads can read. The
 * task's signals are connected in the constructor; their slots run on the task's thread and write
 * progress, times, counters and threat records under m_lock, which the getters take as well. Start
 * launches the thread and waits for Started, Finished stores the result and drops the task, and
 * StopAndJoin ends the thread. Records and result stay readable after that. The lock is released
 * before the wrapper raises its own signals or waits for the thread, because slots need it.
 */
#include "wardhost/tasks/TaskWrapper.h"

#include <ctime>
#include <system_error>

#include "qcl/Exception.h"
#include "qcl/Log.h"

namespace {

// Wall-clock time in whole seconds, so a very short run can show 0 seconds elapsed.
int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

CTaskWrapper::CTaskWrapper(std::shared_ptr<CTask> task, int32_t type, int32_t value,
                           const std::vector<AvCore::Threat>& threats, int64_t parentId)
    : m_type(type), m_value(value), m_parentId(parentId), m_task(std::move(task)) {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CTaskWrapper::CTaskWrapper");
    // Manual-reset and signalled from the start; only Start resets it, for the time between the
    // launch and the Started signal.
    m_startedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_startedEvent)
        throw QCL::Win32Exception("CreateEvent failed", GetLastError());
    if (m_task) {
        CTask& t = *m_task;
        // Connected before the wrapper is handed out. Slots run in connection order, so whoever
        // connects to the task later finds this wrapper already up to date.
        m_connections.emplace_back(t.Started.connect([this] { OnStarted(); }));
        m_connections.emplace_back(t.Finished.connect([this](QarvinAV::TaskResult r) { OnFinished(r); }));
        m_connections.emplace_back(t.ProgressChanged.connect([this](double x) { OnProgress(x); }));
        m_connections.emplace_back(t.ObjectProcessing.connect(
            [this](const std::wstring& path, AvCore::ObjectType type) { OnObjectProcessing(path, type); }));
        m_connections.emplace_back(t.ActionStarted.connect(
            [this](const AvCore::Threat& threat, QarvinAV::Action a) { OnActionStarted(threat, a); }));
        m_connections.emplace_back(
            t.ThreatFound.connect([this](const AvCore::Threat& threat) { HandleThreatFound(threat); }));
        m_connections.emplace_back(t.ActionPerformed.connect(
            [this](const AvCore::Threat& threat, QarvinAV::Action a, QarvinAV::ActionStatus s) {
                HandleActionPerformed(threat, a, s);
            }));
        m_connections.emplace_back(
            t.ObjectScanned.connect([this](const std::wstring& path, AvCore::ObjectType type, bool skipped) {
                OnObjectScanned(path, type, skipped);
            }));
    }
    // No lock is needed, as the task has not been started yet. A repeated id keeps the last threat
    // given.
    for (const AvCore::Threat& threat : threats)
        m_threats[threat.id] = ThreatRecord{threat, QarvinAV::StatusNoAction};
}

CTaskWrapper::~CTaskWrapper() {
    // Joining first lets the slots finish while the members they use still exist.
    StopAndJoin();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Still joinable only when this runs on the task's own thread, which cannot join itself.
        // Destroying a joinable std::thread would end the process.
        if (m_thread.joinable())
            m_thread.detach();  // the last reference went on the task's own thread
    }
    m_connections.clear();
    SetEvent(m_startedEvent);
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CTaskWrapper::~CTaskWrapper");
    CloseHandle(m_startedEvent);
}

void CTaskWrapper::StopAndJoin() {
    std::shared_ptr<CTask> task;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        task = m_task;
        // Moving the thread out under the lock gives it to one caller only; a second caller at the
        // same time finds nothing to join and returns without waiting. Called on the task's own
        // thread, the method only asks for the stop.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            thread = std::move(m_thread);
    }
    // Done outside the lock, as is the join: the ending task still raises Finished, whose slot
    // takes m_lock, so joining under it would deadlock.
    if (task)
        task->Stop();
    if (thread.joinable())
        thread.join();
}

void CTaskWrapper::Start() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A task runs once: a second start would run it twice at once, or run a released task.
        if (m_started || !m_task)
            return;
        m_started = true;
        // Must precede the launch: a reset after it could erase the signal of a task that started
        // quickly and leave the wait below hanging.
        ResetEvent(m_startedEvent);
        std::shared_ptr<CTask> task = m_task;
        try {
            // The thread holds its own reference until Run returns.
            m_thread = std::thread([task] { task->Run(); });
        } catch (const std::system_error& e) {
            // Undone so that a later Start can try again, and the event is signalled again since
            // no thread will do it.
            m_started = false;
            SetEvent(m_startedEvent);
            throw QCL::Exception(std::string("Task thread could not be started: ") + e.what());
        }
    }
    // Waits without the lock, because OnStarted needs it before it sets the event. On return the
    // start time is set.
    WaitForSingleObject(m_startedEvent, INFINITE);
}

void CTaskWrapper::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The task's own mutex is taken inside this one. That order holds because tasks raise signals
    // without their mutex; otherwise a slot waiting for m_lock would deadlock here.
    if (m_task)
        m_task->Stop();
}

void CTaskWrapper::Pause() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_task)
        m_task->Pause();
}

void CTaskWrapper::Resume() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_task)
        m_task->Resume();
}

// Empty once the task has finished; the manager tells finished tasks by this.
std::shared_ptr<CTask> CTaskWrapper::GetTask() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_task;
}

void CTaskWrapper::GetInfo(QarvinAV::TaskInfo& info) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t now = Now();
    // Cut, not rounded: 99.9 percent shows as 99, so 100 appears only when the task has reported
    // it.
    info.progress = static_cast<int32_t>(m_progress);
    info.nowProcessing = m_nowProcessing;
    info.result = m_result;
    info.state = static_cast<QarvinAV::TaskState>(m_task ? m_task->GetState() : QarvinAV::TaskStateIdle);
    // A task that has not started has run for no time at all.
    const int64_t elapsed = m_startTime == 0 ? 0 : (m_endTime != 0 ? m_endTime : now) - m_startTime;
    // With 30 seconds elapsed at 25 percent, 30 * 75 / 25 gives 90 seconds left. At 0 the division
    // has no meaning, so 0 is reported.
    if (info.state != QarvinAV::TaskStateIdle) {
        // The part still to go at the rate so far; nothing can be said while no progress was made.
        info.timeLeft =
            m_progress > 0.0 && m_progress < 100.0
                ? static_cast<int64_t>(static_cast<double>(elapsed) * (100.0 - m_progress) / m_progress)
                : 0;
    }
    info.startTime = m_startTime;
    info.timeElapsed = elapsed;
    info.statistics.filesScanned = static_cast<int32_t>(m_filesScanned);
    info.statistics.filesFound = static_cast<int32_t>(m_filesFound);
    info.statistics.procScanned = static_cast<int32_t>(m_processesScanned);
    info.statistics.procFound = static_cast<int32_t>(m_processesFound);
    info.statistics.itemsSkipped = static_cast<int32_t>(m_itemsSkipped);
    info.taskType = static_cast<QarvinAV::TaskType>(m_type);
}

void CTaskWrapper::GetThreats(std::vector<ThreatRecord>& threats) {
    // Replaces the caller's list with copies in the map's order, so the caller can read them
    // without the lock.
    threats.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [id, record] : m_threats)
        threats.push_back(record);
}

uint32_t CTaskWrapper::GetThreatsCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<uint32_t>(m_threats.size());
}

// Leaves the record untouched when the id is unknown. A hit is copied out, so later changes of
// status do not reach it.
bool CTaskWrapper::GetThreat(ThreatRecord& record, uint32_t threatId) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_threats.find(threatId);
    if (it == m_threats.end())
        return false;
    record = it->second;
    return true;
}

void CTaskWrapper::OnStarted() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_progress = 0.0;
        m_startTime = Now();
    }
    // Set after the start time is stored, so a caller released from Start can already read it.
    SetEvent(m_startedEvent);
}

// The manager's relay for Finished was connected later, so its listeners already see the result
// and an empty task.
void CTaskWrapper::OnFinished(QarvinAV::TaskResult result) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result = result;
    m_endTime = Now();
    // The running thread keeps its own reference until Run returns. The thread is not detached: it
    // ends right after this, and the destructor joins it, so that no task thread (nor the last
    // reference to a task and the engine it holds) outlives the wrapper.
    m_task.reset();
}

void CTaskWrapper::OnProgress(double progress) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = progress;
}

void CTaskWrapper::OnObjectProcessing(const std::wstring& path, AvCore::ObjectType) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nowProcessing = path;
}

void CTaskWrapper::OnActionStarted(const AvCore::Threat& threat, QarvinAV::Action) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nowProcessing = threat.path;
}

void CTaskWrapper::HandleThreatFound(const AvCore::Threat& threat) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A threat reported again under the same id replaces the earlier record and returns to "no
        // action".
        m_threats[threat.id] = ThreatRecord{threat, QarvinAV::StatusNoAction};
        // A running program's file counts among the processes found, as the process it runs.
        if (threat.type == AvCore::ObjectTypeProcess || threat.inProcess)
            ++m_processesFound;
        else if (threat.type == AvCore::ObjectTypeFile)
            ++m_filesFound;
    }
    // Raised after the lock is released, so that a listener may call GetThreat or GetInfo; m_lock
    // is not recursive.
    ThreatFound(threat);
}

void CTaskWrapper::HandleActionPerformed(const AvCore::Threat& threat, QarvinAV::Action action,
                                         QarvinAV::ActionStatus status) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_threats.find(threat.id);
        // Updates known threats only; for an unknown id no record is added, but the signal below
        // still goes out.
        if (it != m_threats.end())
            it->second = ThreatRecord{threat, status};
    }
    ActionPerformed(threat, action, status);
}

// A skipped object counts as skipped only, not as a scanned file or process. Other object types
// raise no counter unless skipped.
void CTaskWrapper::OnObjectScanned(const std::wstring&, AvCore::ObjectType type, bool skipped) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (skipped)
        ++m_itemsSkipped;
    else if (type == AvCore::ObjectTypeFile)
        ++m_filesScanned;
    else if (type == AvCore::ObjectTypeProcess)
        ++m_processesScanned;
}
