/*
 * Gathers a few figures from the core service and posts them as one form, either on the caller's
 * thread (SendUsageStatistics) or through the queue of CUsageReporter. Collecting and posting are
 * separate steps: Report collects at once on the calling thread, so the values date from the
 * request, and Work posts them later. The queue and the posting count share one lock, which is not
 * held during a post. The stop flag doubles as the cancel flag of the post under way.
 */
#include "tendhost/senders/UsageStatistics.h"

#include <windows.h>

#include <exception>

#include "qcl/Log.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/net/CoreConnection.h"
#include "tendhost/net/CurlTransfer.h"
#include "store/CollectionIds.h"

namespace {

// The core service's counters (StatItems).
constexpr int32_t kStatCured = 0;
constexpr int32_t kStatScans = 3;
constexpr int32_t kStatFileMonitor = 4;

}  // namespace

// An exception from any of the calls ends the collection. The map may then hold some of the
// fields, so callers drop it on false.
bool CollectUsageStatistics(std::map<std::string, std::string>& fields, int32_t event) {
    try {
        std::unique_ptr<QarvinAV::ServiceRpcClient> core = ConnectCoreService();
        fields["reason"] = std::to_string(event);
        fields["pcid"] = std::to_string(CPcId::Instance().Value());
        fields["cured"] = std::to_string(core->GetStatValue(kStatCured));
        fields["work_days"] = std::to_string(GetApplicationWorkDays());
        QarvinAV::CollectionDelta delta;
        // Asked from 0, the change list stands for the active threats, and its length becomes the
        // "noncured" figure.
        core->GetCollectionDelta(delta, CollectionIds::ActiveThreats, 0);
        fields["noncured"] = std::to_string(static_cast<uint64_t>(delta.changeList.size()));
        fields["scans"] = std::to_string(core->GetStatValue(kStatScans));
        fields["fmon"] = std::to_string(core->GetStatValue(kStatFileMonitor));
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "Usage statistics cannot be collected: " << e.what());
        return false;
    }
}

bool PostUsageStatistics(const std::map<std::string, std::string>& fields, const std::atomic<bool>* cancel) {
    std::string url = StatisticsServerUrl() + "/cstat/";
    int pauseMs = kUsageReportFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
        // Each try builds a new transfer and adds the fields again. One that is not valid ends the
        // report without a retry.
        CCurlTransfer transfer(url);
        if (!transfer.IsValid())
            return false;
        for (const auto& [name, value] : fields)
            transfer.AddFormField(name, value);
        if (cancel)
            transfer.SetUploadProgress([cancel](int32_t, int32_t) { return cancel->load(); });
        CURLcode code = transfer.Perform();
        if (CCurlTransfer::Succeeded(code, transfer.Status()))
            return true;
        QCL_LOG_WARN(QCL::Log::Get("main"), "Usage statistics not taken (try "
                                                << attempt << "): " << curl_easy_strerror(code)
                                                << ", HTTP status " << transfer.Status());
        // Tested before the pause, so the last failure returns at once. With 3 tries the pauses
        // are 200 and 400 ms. A cancel set during a pause is noticed by the next transfer's
        // progress callback.
        if (attempt == kUsageReportTries || (cancel && cancel->load()))
            return false;
        Sleep(static_cast<DWORD>(pauseMs));
        pauseMs *= 2;
    }
}

bool SendUsageStatistics(int32_t event) {
    std::map<std::string, std::string> fields;
    return CollectUsageStatistics(fields, event) && PostUsageStatistics(fields, nullptr);
}

// m_thread is the last member declared, so the lock, the queue and the flags exist before Work
// touches them.
CUsageReporter::CUsageReporter() : m_thread([this] { Work(); }) {}

CUsageReporter::~CUsageReporter() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so that Work cannot miss the wake-up between testing its condition
        // and going to sleep.
        m_stop = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

bool CUsageReporter::Report(int32_t event) {
    std::map<std::string, std::string> fields;
    if (!CollectUsageStatistics(fields, event))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The limit counts waiting reports only; with one being posted, up to nine can be pending.
        if (m_waiting.size() >= kMaxWaiting) {
            QCL_LOG_WARN(QCL::Log::Get("main"),
                         "Usage statistics dropped: " << kMaxWaiting << " reports wait");
            return false;
        }
        m_waiting.push_back(std::move(fields));
    }
    m_wake.notify_all();
    return true;
}

size_t CUsageReporter::Pending() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting.size() + m_posting;
}

void CUsageReporter::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_stop)
            return;
        std::map<std::string, std::string> fields = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Raised under the same lock as the removal, so Pending does not lose sight of the report
        // in between.
        ++m_posting;
        lock.unlock();
        // Runs unlocked so that Report and the destructor can get in. The outcome is ignored: a
        // report that fails all its tries is not queued again.
        PostUsageStatistics(fields, &m_stop);
        lock.lock();
        --m_posting;
    }
}
