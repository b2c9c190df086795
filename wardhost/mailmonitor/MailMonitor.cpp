#include "wardhost/mailmonitor/MailMonitor.h"

#include <boost/regex.hpp>

#include <climits>
#include <vector>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/mailmonitor/mime/MimeBody.h"

namespace Mailmon {

// What the threat slot of one check writes to; it lives in the check, so checks never share it.
struct CMailMonitor::CheckContext {
    std::wstring attachmentName;
    std::wstring* report = nullptr;
    bool found = false;
    const MailMessage* message = nullptr;
};

namespace {

log4cplus::Logger MailLog() {
    return QCL::Log::Get("mailmon");
}

}  // namespace

CMailMonitor::CMailMonitor(std::shared_ptr<AvCore::CAvCore> core, DWORD scanFlags)
    : m_core(std::move(core)), m_scanFlags(scanFlags) {}

CMailMonitor::~CMailMonitor() {
    Stop();
    // A start still waiting for an engine handle gives up; none may outlive the monitor.
    m_closing = true;
    std::list<std::unique_ptr<StartThread>> starts;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        starts.swap(m_starts);
    }
    for (auto& start : starts)
        start->thread.join();
}

void CMailMonitor::Start() {
    std::lock_guard<std::mutex> lock(m_startLock);
    // Finished start threads are joined here, so the list stays short however often the monitor starts.
    for (auto it = m_starts.begin(); it != m_starts.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = m_starts.erase(it);
        } else {
            ++it;
        }
    }
    auto start = std::make_unique<StartThread>();
    StartThread* self = start.get();
    start->thread = std::thread([this, self] {
        Run();
        self->done = true;
    });
    m_starts.push_back(std::move(start));
}

void CMailMonitor::Run() {
    QCL_LOG_INFO(MailLog(), "Starting mail monitor");
    // The first two words of the engine's settings are 0, the other six left to the engine.
    const DWORD settings[8] = {0, 0, DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1)};
    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    if (m_core)
        scanner = m_core->CreateScanner(m_scanFlags, settings, [this] { return m_closing.load(); });
    if (!scanner) {
        QCL_LOG_INFO(MailLog(), "Mail monitor has no scanner: mail passes unchecked");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_scannerLock);
        m_scanner = std::move(scanner);
    }
    m_running = 1;
    QCL_LOG_INFO(MailLog(), "Mail monitor working !");
    Started();
}

void CMailMonitor::Stop() {
    QCL_LOG_INFO(MailLog(), "Stop mail monitor");
    m_running = 0;
    QCL_LOG_INFO(MailLog(), "Mail monitor is off");
    Stopped();
}

LONG CMailMonitor::IsRunning() const {
    return m_running.load();
}

std::shared_ptr<AvCore::CAvCoreScanner> CMailMonitor::CurrentScanner() {
    std::lock_guard<std::mutex> lock(m_scannerLock);
    return m_scanner;
}

void CMailMonitor::SetFooters(const std::string& cleanFooter, const std::string& infectedFooter) {
    std::lock_guard<std::mutex> lock(m_footersLock);
    m_cleanFooter = cleanFooter;
    m_infectedFooter = infectedFooter;
}

std::string CMailMonitor::GetCleanFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_cleanFooter;
}

std::string CMailMonitor::GetInfectedFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_infectedFooter;
}

ProtocolFilters::PFObject* CMailMonitor::CheckMail(ProtocolFilters::PFObject* object) {
    return object;
}

ProtocolFilters::PFObject* CMailMonitor::MakeMailObject(ProtocolFilters::PF_ObjectType type, const char* data,
                                                        DWORD length) {
    ProtocolFilters::PFObject* object = ProtocolFilters::PFObject_Create(type, 1);
    if (!object)
        return nullptr;
    ProtocolFilters::PFStream* stream = object->getStream(0);
    if (!stream || (length && stream->write(data, length) != length)) {
        object->free();
        return nullptr;
    }
    return object;
}

}  // namespace Mailmon
