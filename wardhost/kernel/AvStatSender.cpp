#include "wardhost/kernel/AvStatSender.h"

#include <algorithm>

#include <thrift/transport/TTransportException.h>

#include <exception>

#include "AuxServiceRpc.h"
#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"
#include "wardhost/tasks/TaskManager.h"

namespace {

// A call the auxiliary service leaves unanswered this long ends the connection; the name stays
// queued, and the sender's own stop never waits longer than this on the pipe.
constexpr int kCallTimeoutMs = 3000;

log4cplus::Logger Logger() {
    return QCL::Log::Get("main");
}

}  // namespace

CAvStatSender::CAvStatSender(size_t queueLimit) : m_queueLimit(queueLimit) {
    m_worker = boost::thread(&CAvStatSender::Run, this);
}

CAvStatSender::~CAvStatSender() {
    m_taskThreat.disconnect();
    m_monitorThreat.disconnect();
    m_worker.interrupt();
    m_worker.join();
}

void CAvStatSender::ConnectTaskManager(std::shared_ptr<CTaskManager> taskManager) {
    m_taskThreat = taskManager->ThreatFound.connect(
        [this](int64_t taskId, const AvCore::Threat& threat) { OnTaskThreat(taskId, threat); });
    m_taskManager = std::move(taskManager);
}

void CAvStatSender::OnMonitorThreat(const AvCore::Threat& threat) {
    // A device scan's detection goes to the monitor as well, as the same threat: it counts once.
    {
        boost::lock_guard<boost::mutex> lock(m_lock);
        if (threat.id != 0 &&
            std::find(m_taskThreatIds.begin(), m_taskThreatIds.end(), threat.id) != m_taskThreatIds.end())
            return;
    }
    Enqueue(threat.name);
}

void CAvStatSender::OnTaskThreat(int64_t, const AvCore::Threat& threat) {
    if (threat.id != 0) {
        boost::lock_guard<boost::mutex> lock(m_lock);
        m_taskThreatIds.push_back(threat.id);
        if (m_taskThreatIds.size() > kTaskThreatIdsKept)
            m_taskThreatIds.pop_front();
    }
    Enqueue(threat.name);
}

void CAvStatSender::Enqueue(const std::wstring& name) {
    boost::lock_guard<boost::mutex> lock(m_lock);
    if (m_queue.size() >= m_queueLimit) {
        // A long absence of the auxiliary service must not grow the core service without bound.
        if (!m_overflowLogged)
            QCL_LOG_WARN(Logger(),
                         L"Threat statistics queue full (" << m_queueLimit << L"), names are dropped");
        m_overflowLogged = true;
        return;
    }
    m_queue.push_back(name);
}

void CAvStatSender::Run() {
    try {
        for (;;) {
            bool pending = false;
            {
                boost::unique_lock<boost::mutex> lock(m_lock);
                m_wake.wait_for(lock, boost::chrono::milliseconds(100));
                pending = !m_queue.empty();
            }
            if (!pending)
                continue;
            try {
                Deliver();
            } catch (const apache::thrift::TException&) {
                // The auxiliary service is absent or went away: the head stays and is tried again.
            } catch (const std::exception&) {
            }
        }
    } catch (const boost::thread_interrupted&) {
    }
}

void CAvStatSender::Deliver() {
    using namespace apache::thrift;
    auto pipe = std::make_shared<transport::TWin32PipeClient>(QarvinAV::AuxPipeName);
    pipe->setTimeout(kCallTimeoutMs);
    QarvinAV::AuxServiceRpcClient client(QarvinAV::rpc::MakeClientProtocol(pipe));
    for (;;) {
        boost::this_thread::interruption_point();
        std::wstring name;
        {
            boost::lock_guard<boost::mutex> lock(m_lock);
            if (m_queue.empty()) {
                m_overflowLogged = false;
                break;
            }
            name = m_queue.front();
        }
        try {
            client.AddVirusStat(name);
        } catch (const QarvinAV::OperationFailed& e) {
            // A refusal would be refused again: resending it would hold back every later name for good.
            QCL_LOG_WARN(Logger(), L"AddVirusStat failed: code=" << e.code << L" text=" << e.description
                                                                 << L"; dropped \"" << name << L"\"");
        } catch (const transport::TTransportException&) {
            throw;  // the head stays for the next delivery
        } catch (const TException& e) {
            // A protocol or application failure: not the transport, so the same call would fail again.
            QCL_LOG_WARN(Logger(), L"AddVirusStat failed: " << e.what() << L"; dropped \"" << name << L"\"");
            boost::lock_guard<boost::mutex> lock(m_lock);
            if (!m_queue.empty())
                m_queue.pop_front();
            throw;  // the connection may be out of step: the next delivery builds a new one
        }
        boost::lock_guard<boost::mutex> lock(m_lock);
        if (!m_queue.empty())
            m_queue.pop_front();
    }
}
