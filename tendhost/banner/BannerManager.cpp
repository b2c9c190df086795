/*
 * Runs the daily banner cycle on two worker threads, one for the fetch and one for replies, so
 * that web transfers do not hold up the caller. The first request of a day raises the day counter
 * and starts a fetch, which applies the frequency and the don't-show set, picks a file at random
 * and calls the show callback on the fetch thread. Replies wait in a queue that the reply thread
 * empties in order. One lock guards the shared state; it is released during transfers, core
 * service calls and the callback.
 */
#include "tendhost/banner/BannerManager.h"

#include <boost/algorithm/string.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <exception>
#include <sstream>
#include <vector>

#include "qcl/Log.h"
#include "tendhost/banner/BannerList.h"
#include "tendhost/net/CoreConnection.h"
#include "tendhost/net/CurlTransfer.h"

namespace {

constexpr const char* kBannerProductKey = "Software\\Telvar Fullguard";

log4cplus::Logger BannerLogger() {
    return QCL::Log::Get("main");
}

std::string InstallationLanguage() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBannerProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "en";
    // The buffer is zeroed and one byte longer than the size passed on, so a registry string
    // stored without its null still ends.
    char value[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH, type = 0;
    LSTATUS status =
        RegQueryValueExA(key, "Language", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return "en";
    return value;
}

SYSTEMTIME SystemUtcNow() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return now;
}

}  // namespace

CBannerManager::CBannerManager(ShowBanner show, Clock clock)
    : m_show(std::move(show)),
      m_clock(clock ? std::move(clock) : Clock(&SystemUtcNow)),
      m_random(GetTickCount()) {
    // The language is a setting: encoded, it can only name a folder of the list's path.
    m_listUrl = WebServerUrl() + "/banner/%LNG%/banner.xml";
    boost::replace_all(m_listUrl, "%LNG%", UrlEncode(InstallationLanguage()));
    // The result is ignored: when the core service does not answer, the set starts empty.
    SyncDontShowList(false);
}

CBannerManager::~CBannerManager() {
    std::thread fetch, reply;
    {
        // The handle is moved out under the lock but joined outside it, because the worker takes
        // the same lock to finish and would otherwise wait forever.
        std::lock_guard<std::mutex> lock(m_lock);
        fetch = std::move(m_fetchThread);
    }
    if (fetch.joinable())
        fetch.join();
    // A reply queued while the fetch ended is sent too.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        reply = std::move(m_replyThread);
    }
    if (reply.joinable())
        reply.join();
}

void CBannerManager::GetNextBanner() {
    // Read before locking, so the clock callback may take locks of its own.
    SYSTEMTIME now = m_clock();
    std::lock_guard<std::mutex> lock(m_lock);
    // m_lastDay starts as all zeros, which matches no real date, so the first call passes.
    if (now.wYear == m_lastDay.wYear && now.wMonth == m_lastDay.wMonth && now.wDay == m_lastDay.wDay)
        return;
    // Counted even when a fetch from an earlier day is still running and no new one starts.
    ++m_dayCounter;
    if (!m_fetching) {
        // The thread of an earlier fetch has ended, or ends right after giving up the lock.
        if (m_fetchThread.joinable())
            m_fetchThread.join();
        m_fetching = true;
        try {
            m_fetchThread = std::thread([this] { FetchThread(); });
        } catch (const std::exception&) {
            m_fetching = false;
        }
    }
    // Set whatever becomes of the fetch: a failed download is not tried again until the date
    // changes.
    m_lastDay = now;
}

void CBannerManager::FetchThread() {
    try {
        FetchBanner();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(BannerLogger(), "Banner fetch: " << e.what());
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_fetching = false;
}

bool CBannerManager::FetchBanner() {
    std::ostringstream text;
    if (!DownloadToStream(m_listUrl, text))
        return false;
    BannerList list;
    if (!ParseBannerList(text.str(), list))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The zero test comes first because it also keeps the modulo from dividing by zero. With
        // frequency 3, counters 1 and 2 stop here and 3 passes; the counter starts at 0 with each
        // manager.
        if (list.frequency != 0 && m_dayCounter % list.frequency != 0)
            return false;
        if (m_dontShow.count(list.packageId) != 0)
            return false;
    }
    if (list.files.empty())
        return false;
    // Both bounds are inclusive, hence the minus one; the empty check above keeps it from wrapping
    // around.
    boost::random::uniform_int_distribution<size_t> pick(0, list.files.size() - 1);
    const BannerFile& file = list.files[pick(m_random)];
    QarvinAV::BannerInfo info;
    info.packageId = list.packageId;
    info.file = file.path;
    info.url = file.url;
    info.xsize = file.xsize;
    info.ysize = file.ysize;
    info.fileId = file.id;
    // The lock is free here, so the callback may call ReplyBanner directly.
    m_show(info);
    return true;
}

void CBannerManager::ReplyBanner(const std::string& packageId, const std::string& fileId, bool dontShow,
                                 bool wasClicked, int32_t showPeriod) {
    if (dontShow) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_dontShow.insert(packageId);
        }
        // The lock had to be released first, since this call takes it again. A failed save does
        // not stop the reply, and the package stays hidden for this manager.
        SyncDontShowList(true);
    }
    // The capture copies the strings, because the task runs after the caller's references may be
    // gone.
    PostReply([=] { SendBannerReply(packageId, fileId, dontShow, wasClicked, showPeriod); });
}

void CBannerManager::PostReply(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies.push_back(std::move(task));
    // The running thread will find the new entry: it checks for an empty queue and clears this
    // flag under the same lock.
    if (m_replying)
        return;
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // ends the process.
    if (m_replyThread.joinable())
        m_replyThread.join();
    m_replying = true;
    try {
        m_replyThread = std::thread([this] { ReplyThread(); });
    } catch (const std::exception&) {
        m_replying = false;
    }
}

void CBannerManager::ReplyThread() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_replies.empty()) {
                m_replying = false;
                return;
            }
            // The copy runs without the lock, so new replies can be queued during a slow post.
            task = m_replies.front();
        }
        try {
            task();
        } catch (const std::exception&) {
            // A reply that fails is dropped.
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Only this thread removes entries, so the front is still the task just run.
        m_replies.pop_front();
    }
}

bool CBannerManager::SyncDontShowList(bool save) {
    try {
        std::unique_ptr<QarvinAV::ServiceRpcClient> core = ConnectCoreService();
        if (save) {
            std::string joined;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                joined = boost::algorithm::join(m_dontShow, ";");
            }
            core->SetOption(QarvinAV::OptionID::OptionBannersNotShown, joined);
            return true;
        }
        std::string text;
        core->GetOption(text, QarvinAV::OptionID::OptionBannersNotShown);
        std::vector<std::string> pieces;
        // "5;x;12;" splits into "5", "x", "12" and an empty piece; the cast below keeps "5" and
        // "12".
        boost::split(pieces, text, boost::is_any_of(";"));
        std::set<std::string> kept;
        for (const std::string& piece : pieces) {
            try {
                boost::lexical_cast<int64_t>(piece);
                kept.insert(piece);
            } catch (const boost::bad_lexical_cast&) {
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // A load replaces the set instead of merging into it; an exception earlier leaves the old
        // set in place.
        m_dontShow.swap(kept);
        return true;
    } catch (const std::exception& e) {
        // Loading happens as the process starts, before logging is set up and often before the core service
        // runs; only a lost save is worth a line.
        if (save)
            QCL_LOG_WARN(BannerLogger(), "Banner list of the core service not saved: " << e.what());
        return false;
    }
}

std::set<std::string> CBannerManager::DontShowSet() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dontShow;
}

bool CBannerManager::IsBusy() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fetching || m_replying;
}
