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

bool CollectUsageStatistics(std::map<std::string, std::string>& fields, int32_t event) {
    try {
        std::unique_ptr<QarvinAV::ServiceRpcClient> core = ConnectCoreService();
        fields["reason"] = std::to_string(event);
        fields["pcid"] = std::to_string(CPcId::Instance().Value());
        fields["cured"] = std::to_string(core->GetStatValue(kStatCured));
        fields["work_days"] = std::to_string(GetApplicationWorkDays());
        QarvinAV::CollectionDelta delta;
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

bool SendUsageStatistics(int32_t event) {
    std::map<std::string, std::string> fields;
    if (!CollectUsageStatistics(fields, event))
        return false;
    std::string url = StatisticsServerUrl() + "/cstat/";
    int pauseMs = kUsageReportFirstPauseMs;
    for (int attempt = 1;; ++attempt) {
        CCurlTransfer transfer(url);
        if (!transfer.IsValid())
            return false;
        for (const auto& [name, value] : fields)
            transfer.AddFormField(name, value);
        CURLcode code = transfer.Perform();
        if (CCurlTransfer::Succeeded(code, transfer.Status()))
            return true;
        QCL_LOG_WARN(QCL::Log::Get("main"), "Usage statistics not taken (try "
                                                << attempt << "): " << curl_easy_strerror(code)
                                                << ", HTTP status " << transfer.Status());
        if (attempt == kUsageReportTries)
            return false;
        Sleep(static_cast<DWORD>(pauseMs));
        pauseMs *= 2;
    }
}
