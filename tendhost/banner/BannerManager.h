// CBannerManager: at most once a UTC day it fetches the maker's banner list and shows one of its banners
// through the interface's callback; it sends the user's replies and keeps the packages the user never wants
// to see again in the core service (option 102).
#pragma once

#include <windows.h>

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "AuxServiceRpc.h"

class CBannerManager {
public:
    using ShowBanner = std::function<void(const QarvinAV::BannerInfo&)>;
    using Clock = std::function<SYSTEMTIME()>;  // the current UTC time

    // `show` hands a banner to the interface; `clock` defaults to the system's UTC time. Loads the
    // don't-show set from the core service.
    explicit CBannerManager(ShowBanner show, Clock clock = Clock());
    // Waits for a running fetch and for the queued replies.
    ~CBannerManager();
    CBannerManager(const CBannerManager&) = delete;
    CBannerManager& operator=(const CBannerManager&) = delete;

    // Starts a fetch on the first call of each UTC day.
    void GetNextBanner();
    void ReplyBanner(const std::string& packageId, const std::string& fileId, bool dontShow, bool wasClicked,
                     int32_t showPeriod);
    // Writes the don't-show set to core option 102 (save) or reads it from there; false when the core
    // service cannot be asked.
    bool SyncDontShowList(bool save);

    const std::string& ListUrl() const { return m_listUrl; }
    std::set<std::string> DontShowSet();
    // Whether a fetch or replies are under way.
    bool IsBusy();

private:
    void FetchThread();
    bool FetchBanner();
    void PostReply(std::function<void()> task);
    void ReplyThread();

    ShowBanner m_show;
    Clock m_clock;
    std::string m_listUrl;
    std::mutex m_lock;  // guards everything below but the generator
    std::set<std::string> m_dontShow;
    std::thread m_fetchThread;
    bool m_fetching = false;
    std::thread m_replyThread;
    bool m_replying = false;
    int32_t m_dayCounter = 0;
    std::deque<std::function<void()>> m_replies;
    boost::random::mt19937 m_random;  // used by the one fetch thread
    SYSTEMTIME m_lastDay{};
};
