// The banner list and the banner manager against a loopback web server and a ServiceRpc peer on the Core
// pipe, on days the test sets.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CorePeer.h"
#include "HttpTestServer.h"
#include "tendhost/banner/BannerList.h"
#include "tendhost/banner/BannerManager.h"
#include "tendhost/common/PcId.h"

namespace {

// Writes one product setting to the registry. An empty value deletes the entry instead, so that
// the code under test falls back to its default; other values are stored with their terminating
// null.
void SetBannerSetting(const char* name, const std::string& value) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    if (value.empty())
        RegDeleteValueA(key, name);
    else
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// Polls every 5 milliseconds for up to 20 seconds. The condition is tested before the first sleep,
// so one that already holds costs no wait, and a timeout gives false for the caller to assert on.
bool WaitUntil(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(BannerList, AttributesTakeTheirDefaultsAndNumbersMustBeWhole) {
    struct Case {
        const char* text;
        bool parsed;
        const char* packageId;
        int32_t frequency;
        size_t files;
    };
    // "3a" and " 3" are not whole numbers and give 0. An unrelated element before the package is
    // skipped, while a package inside another element is not found, because only top-level nodes
    // are searched. The unclosed file element is a parse error; the empty text merely has no
    // package.
    const Case cases[] = {
        {"<package id=\"7\" frequency=\"3\"><file id=\"a\"/><file id=\"b\"/></package>", true, "7", 3, 2},
        {"<package id=\"7\" frequency=\"3a\"><file/></package>", true, "7", 0, 1},
        {"<package frequency=\" 3\"></package>", true, "", 0, 0},
        {"<?xml version=\"1.0\"?><other/><package id=\"9\"/>", true, "9", 0, 0},
        {"<list><package id=\"1\"/></list>", false, "", 0, 0},
        {"<package id=\"1\"><file></package>", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        BannerList list;
        EXPECT_EQ(ParseBannerList(c.text, list), c.parsed) << c.text;
        // The remaining columns of a refused text only fill the struct and are not compared.
        if (!c.parsed)
            continue;
        EXPECT_EQ(list.packageId, c.packageId) << c.text;
        EXPECT_EQ(list.frequency, c.frequency) << c.text;
        EXPECT_EQ(list.files.size(), c.files) << c.text;
    }
    BannerList list;
    // The second file leaves out path, url and xsize, and has a negative height, which the parser
    // passes on without a range check.
    ASSERT_TRUE(ParseBannerList(
        "<package id=\"3\"><file id=\"f1\" path=\"b/1.png\" url=\"http://x/\" xsize=\"120\" ysize=\"60\"/>"
        "<file id=\"f2\" ysize=\"-4\"/></package>",
        list));
    ASSERT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.files[0].path, "b/1.png");
    EXPECT_EQ(list.files[0].url, "http://x/");
    EXPECT_EQ(list.files[0].xsize, 120);
    EXPECT_EQ(list.files[0].ysize, 60);
    EXPECT_EQ(list.files[1].id, "f2");
    EXPECT_EQ(list.files[1].xsize, 0) << "no xsize";
    EXPECT_EQ(list.files[1].ysize, -4);
}

// A web server with a banner list, the core service with option 102, and a clock the test moves.
class Banners : public ::testing::Test {
protected:
    // One server plays both roles: it answers any request with the current list, and the
    // statistics setting points to it too, so posted replies turn up among its requests. Removing
    // the language makes the tests start from "en".
    Banners()
        : m_web([this](const TestSupport::HttpTestRequest&) {
              std::lock_guard<std::mutex> lock(m_lock);
              TestSupport::HttpTestAnswer answer;
              answer.body = m_list;
              return answer;
          }) {
        SetBannerSetting("WebServer", m_web.BaseUrl());
        SetBannerSetting("StatServer", m_web.BaseUrl());
        SetBannerSetting("Language", "");
        m_today.wYear = 2026;
        m_today.wMonth = 3;
        m_today.wDay = 1;
        m_today.wHour = 10;
    }

    // Both callbacks capture the fixture, and the show callback runs on the manager's fetch
    // thread, so they take the fixture's lock. A manager must end before the fixture does; the
    // tests keep it in a local variable.
    std::unique_ptr<CBannerManager> MakeManager() {
        return std::make_unique<CBannerManager>(
            [this](const QarvinAV::BannerInfo& banner) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_shown.push_back(banner);
            },
            [this] {
                std::lock_guard<std::mutex> lock(m_lock);
                return m_today;
            });
    }
    void SetList(const std::string& list) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_list = list;
    }
    void NextDay() {
        std::lock_guard<std::mutex> lock(m_lock);
        // Going through FILETIME lets the system carry the date over month ends, which adding to
        // wDay would not do.
        FILETIME time;
        SystemTimeToFileTime(&m_today, &time);
        ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
        // FILETIME counts steps of 100 nanoseconds, so a day is 86,400 seconds times 10,000,000.
        value.QuadPart += 864000000000ULL;
        time.dwLowDateTime = value.LowPart;
        time.dwHighDateTime = value.HighPart;
        FileTimeToSystemTime(&time, &m_today);
    }
    // Asks for the day's banner and waits until the manager is done.
    void AskToday(CBannerManager& manager) {
        // A started fetch marks the manager busy before this call returns, so the wait below
        // cannot slip through ahead of it.
        manager.GetNextBanner();
        ASSERT_TRUE(WaitUntil([&] { return !manager.IsBusy(); }));
    }
    std::vector<QarvinAV::BannerInfo> Shown() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_shown;
    }
    size_t ListRequests() {
        size_t count = 0;
        // Replies are posted to the same server, so only GET requests count as fetches of the
        // list.
        for (const auto& request : m_web.Requests())
            count += request.method == "GET";
        return count;
    }

    std::shared_ptr<CorePeer::CCoreRecord> m_coreRecord = std::make_shared<CorePeer::CCoreRecord>();
    std::mutex m_lock;  // guards the three fields below
    std::string m_list;
    SYSTEMTIME m_today{};
    std::vector<QarvinAV::BannerInfo> m_shown;
    // Declared last, so it is built after the lock and the list its handler uses, and destroyed
    // before them.
    TestSupport::HttpTestServer m_web;
};

TEST_F(Banners, OneFetchADayAndTheBannerCarriesItsFile) {
    SetList(
        "<package id=\"4\"><file id=\"f\" path=\"p.png\" url=\"http://u/\" xsize=\"3\" "
        "ysize=\"5\"/></package>");
    auto manager = MakeManager();
    EXPECT_EQ(manager->ListUrl(), m_web.BaseUrl() + "/banner/en/banner.xml");
    AskToday(*manager);
    AskToday(*manager);
    EXPECT_EQ(ListRequests(), 1u) << "the same day counts once";
    ASSERT_EQ(Shown().size(), 1u);
    QarvinAV::BannerInfo expected;
    expected.packageId = "4";
    expected.file = "p.png";
    expected.url = "http://u/";
    expected.xsize = 3;
    expected.ysize = 5;
    expected.fileId = "f";
    EXPECT_EQ(Shown()[0], expected);
    EXPECT_EQ(m_web.Requests()[0].target, "/banner/en/banner.xml");
    // Only the date moves; the same manager must now fetch and show again.
    NextDay();
    AskToday(*manager);
    EXPECT_EQ(ListRequests(), 2u);
    EXPECT_EQ(Shown().size(), 2u);
}

TEST_F(Banners, AFrequencyShowsTheBannerOnEveryNthAcceptedDay) {
    for (const char* frequency : {"0", "1", "3"}) {
        SetList(std::string("<package id=\"4\" frequency=\"") + frequency + "\"><file id=\"f\"/></package>");
        // A new manager for each frequency starts the day counter at 0 again; the fixture's date
        // just runs on.
        auto manager = MakeManager();
        std::vector<int> days;
        for (int day = 1; day <= 9; ++day) {
            // The shown banners pile up over all frequencies, so a day with a banner is recognized
            // by growth, not by the total.
            size_t before = Shown().size();
            AskToday(*manager);
            // The second request must not raise the counter. If it did, frequency 3 would already
            // show a banner on day 2, whose first request would be the third counted.
            AskToday(*manager);
            if (Shown().size() > before)
                days.push_back(day);
            NextDay();
        }
        const std::vector<int> expected = std::string(frequency) == "3"
                                              ? std::vector<int>{3, 6, 9}
                                              : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(days, expected) << frequency;
    }
}

TEST_F(Banners, ADontShowReplyIsKeptInTheCoreServiceAndSentWithItsFields) {
    CorePeer::CCorePeer core(m_coreRecord);
    SetList("<package id=\"17\"><file id=\"f\"/></package>");
    auto manager = MakeManager();
    manager->ReplyBanner("17", "f9", true, false, -1);
    // The request count shows that the post reached the server, and the idle state that the reply
    // thread is done with it.
    ASSERT_TRUE(WaitUntil([&] { return !manager->IsBusy() && m_web.Requests().size() == 1; }));
    EXPECT_EQ(m_coreRecord->Option(102), "17");
    const TestSupport::HttpTestRequest reply = m_web.Requests()[0];
    EXPECT_EQ(reply.target, "/advertise/");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& part : reply.FormParts())
        fields.emplace_back(part.name, part.contents);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"bannerid", "17"},
                          {"dontshow", "1"},
                          {"fileid", "f9"},
                          {"pcid", std::to_string(CPcId::Instance().Value())},
                          {"showperiod", "-1"},
                          {"wasclick", "0"}}));
    // The list has no frequency, so the day cannot hold the banner back; what stops it is package
    // 17 in the don't-show set.
    AskToday(*manager);
    EXPECT_TRUE(Shown().empty()) << "the package the user does not want";

    // Loaded at construction: only whole numbers, kept in text order.
    m_coreRecord->SetOption(102, "5;x;12;");
    auto loaded = MakeManager();
    // The set holds strings, so "12" sorts before "5".
    EXPECT_EQ(loaded->DontShowSet(), (std::set<std::string>{"12", "5"}));
    loaded->ReplyBanner("3", "f", true, true, 20);
    // No wait is needed: ReplyBanner saves the set on the calling thread before it queues the
    // post.
    EXPECT_EQ(m_coreRecord->Option(102), "12;3;5");
}

TEST_F(Banners, TheLanguageNamesTheListsFolder) {
    struct Case {
        const char* language;
        const char* path;
    };
    // The empty setting falls back to "en". In the last case the slash and the question mark are
    // encoded, so the value stays a single folder name and starts neither a new path level nor a
    // query.
    const Case cases[] = {{"ru", "/banner/ru/banner.xml"},
                          {"", "/banner/en/banner.xml"},
                          {"../x?", "/banner/..%2Fx%3F/banner.xml"}};
    for (const Case& c : cases) {
        SetBannerSetting("Language", c.language);
        // Each case needs a new manager, because the address is built once, in the constructor.
        EXPECT_EQ(MakeManager()->ListUrl(), m_web.BaseUrl() + c.path) << c.language;
    }
    SetBannerSetting("Language", "");
}

TEST_F(Banners, EachFileIsChosenAboutEquallyOften) {
    SetList("<package id=\"4\"><file id=\"a\"/><file id=\"b\"/><file id=\"c\"/></package>");
    auto manager = MakeManager();
    std::map<std::string, int> chosen;
    const int days = 300;
    for (int day = 0; day < days; ++day) {
        // Waiting out each fetch matters: a day asked for while one still runs would start none,
        // and the total would fall short of 300.
        AskToday(*manager);
        NextDay();
    }
    for (const auto& banner : Shown())
        ++chosen[banner.fileId];
    // Exactly three keys also means that no file was left out over the 300 days.
    ASSERT_EQ(chosen.size(), 3u);
    // Each near 100 of 300; 45 off is more than five standard deviations.
    for (const auto& [id, count] : chosen)
        EXPECT_NEAR(count, days / 3, 45) << id;
}

}  // namespace
