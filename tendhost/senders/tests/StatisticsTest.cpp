// The threat statistics and the usage report against a loopback statistics server (and, for the usage
// report, a ServiceRpc peer on the Core pipe): what they post, and how they take a server error.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "CorePeer.h"
#include "SenderTestSupport.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/senders/UsageStatistics.h"
#include "tendhost/senders/VirusStatSender.h"

namespace fs = std::filesystem;
using SenderTest::WaitUntil;
using SenderTest::Winish;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps the parts in the order they were posted, so tests can compare by position as well as by
// name.
Fields FieldsOf(const TestSupport::HttpTestRequest& request) {
    Fields fields;
    for (const TestSupport::HttpTestFormPart& part : request.FormParts())
        fields.emplace_back(part.name, part.contents);
    return fields;
}

// The statistics server; the first `failures` requests get a server error.
class StatServer : public ::testing::Test {
protected:
    StatServer()
        : m_server([this](const TestSupport::HttpTestRequest&) {
              TestSupport::HttpTestAnswer answer;
              // The counter is read before it is lowered: with m_failures at 1 the first request
              // sees 1 and gets the 500, the second sees 0 and gets the default answer. Later
              // requests push it further below zero, which changes nothing.
              if (m_failures-- > 0) {
                  answer.status = 500;
                  answer.reason = "Internal Server Error";
              }
              return answer;
          }) {
        // The settings are written before any test body runs, so senders built there already find
        // the loopback server and statistics switched on.
        SenderTest::UseServers(m_server.BaseUrl(), m_temp.Path() / "tmp");
        SenderTest::SetProductSetting("Stat", "1");
    }
    ~StatServer() override {
        // An empty value deletes the registry entry rather than storing an empty string, so the
        // switch does not stay on for other tests.
        SenderTest::SetProductSetting("Stat", "");
        SenderTest::RestoreTemp();
    }

    std::string Database() { return Winish(m_temp.Path() / "stats_cache.db"); }
    // Opens its own connection to the sender's database. The bulk fetch shrinks the vector to the
    // rows found, so its size is the queue length, up to the 100 names it has room for, and
    // ordering by id gives the order of insertion.
    std::vector<std::string> Queued() {
        soci::session session("sqlite3", "db=" + (m_temp.Path() / "stats_cache.db").string());
        std::vector<std::string> names(100);
        session << "SELECT name FROM viruses ORDER BY id", soci::into(names);
        return names;
    }

    // Declaration order matters: the server's handler reads m_failures, so the counter is built
    // before the server and destroyed after it, and the folder outlives both.
    TestSupport::TempFolder m_temp;
    std::atomic<int> m_failures{0};
    TestSupport::HttpTestServer m_server;
};

// Three requests are expected for two names: the first name gets the 500, the same name is posted
// again and accepted, then the second name goes out. Only accepted names leave the queue.
TEST_F(StatServer, ThreatNamesArePostedOnceEachAndRetriedAfterAServerError) {
    m_failures = 1;
    {
        CVirusStatSender sender(Database(), m_server.BaseUrl() + "/virus_stats/");
        // The quotes, the ampersand and the text that looks like another field would split or
        // break a carelessly built form. The accented letter must arrive as the two UTF-8 bytes c3
        // a9.
        sender.AddVirusStat(L"Trojan.Win32 \"x\"&virusname=y\x00e9");
        sender.AddVirusStat(L"EICAR-Test-File");
        sender.AddVirusStat(L"EICAR-Test-File");
        EXPECT_EQ(Queued().size(), 2u) << "each name once";
        ASSERT_TRUE(sender.StartSending());
        ASSERT_TRUE(WaitUntil([&] { return !sender.IsSending(); }));
    }
    EXPECT_TRUE(Queued().empty());
    std::vector<TestSupport::HttpTestRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u) << "the first name again after the error";
    const std::string pcid = std::to_string(CPcId::Instance().Value());
    EXPECT_EQ(requests[0].target, "/virus_stats/");
    // The retry repeats the failed post field by field, so an error does not alter the queued
    // name.
    EXPECT_EQ(FieldsOf(requests[0]), FieldsOf(requests[1]));
    Fields first = FieldsOf(requests[1]);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (std::pair<std::string, std::string>("pcid", pcid)));
    EXPECT_EQ(first[1],
              (std::pair<std::string, std::string>("virusname", "Trojan.Win32 \"x\"&virusname=y\xc3\xa9")))
        << "the whole name in its own part";
    EXPECT_EQ(first[2].first, "os_version");
    EXPECT_EQ(FieldsOf(requests[2])[1].second, "EICAR-Test-File");
}

TEST_F(StatServer, APassEndsAfterAFewFailuresAndKeepsTheQueue) {
    // Far more failures than one pass will try, so the pass has to end through its own limit.
    m_failures = 1000;
    CVirusStatSender sender(Database(), m_server.BaseUrl() + "/virus_stats/");
    sender.AddVirusStat(L"Worm.A");
    ASSERT_TRUE(sender.StartSending());
    EXPECT_FALSE(sender.StartSending()) << "one pass at a time";
    // The longer limit leaves room for the pauses the sender makes between failed tries.
    ASSERT_TRUE(WaitUntil([&] { return !sender.IsSending(); }, std::chrono::seconds(30)));
    EXPECT_EQ(m_server.Requests().size(), static_cast<size_t>(CVirusStatSender::kMaxFailuresPerPass));
    EXPECT_EQ(Queued(), std::vector<std::string>{"Worm.A"});
}

TEST_F(StatServer, ASenderGoingAwayEndsItsPassAtThePause) {
    m_failures = 1000;
    auto sender = std::make_unique<CVirusStatSender>(Database(), m_server.BaseUrl() + "/virus_stats/");
    sender->AddVirusStat(L"Worm.B");
    ASSERT_TRUE(sender->StartSending());
    // Waiting for the first request makes sure the pass is under way and failing before the sender
    // is destroyed; otherwise the low request count would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return !m_server.Requests().empty(); }));
    sender.reset();  // joins the thread, which waits out no pause
    EXPECT_LT(m_server.Requests().size(), static_cast<size_t>(CVirusStatSender::kMaxFailuresPerPass));
    EXPECT_EQ(Queued(), std::vector<std::string>{"Worm.B"});
}

TEST_F(StatServer, WithStatisticsOffAPassSendsNothing) {
    // An absent setting, a zero and a word all count as off. The pass still starts and ends
    // normally, it just posts nothing, and the three senders share one database, so the name
    // remains queued once.
    for (const char* value : {"", "0", "yes"}) {
        SenderTest::SetProductSetting("Stat", value);
        CVirusStatSender sender(Database(), m_server.BaseUrl() + "/virus_stats/");
        sender.AddVirusStat(L"Worm.C");
        ASSERT_TRUE(sender.StartSending());
        ASSERT_TRUE(WaitUntil([&] { return !sender.IsSending(); }));
        EXPECT_TRUE(m_server.Requests().empty()) << value;
    }
    EXPECT_EQ(Queued(), std::vector<std::string>{"Worm.C"});
}

TEST_F(StatServer, AFreshCacheGetsItsTableAndVersionOnce) {
    { CVirusStatSender sender(Database(), "http://127.0.0.1:1/"); }
    // No pass is started here, so the unreachable address is never needed; building the sender is
    // what creates the table and sets the version.
    soci::session session("sqlite3", "db=" + (m_temp.Path() / "stats_cache.db").string());
    int version = 0;
    session << "PRAGMA user_version", soci::into(version);
    EXPECT_EQ(version, 1);
    std::string schema;
    session << "SELECT sql FROM sqlite_master WHERE name='viruses'", soci::into(schema);
    EXPECT_EQ(schema, "CREATE TABLE viruses(id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
    // A row added by hand shows whether the second sender keeps the existing table: had it been
    // created anew, the row would be gone.
    session << "INSERT INTO viruses(name) VALUES('kept')";
    { CVirusStatSender again(Database(), "http://127.0.0.1:1/"); }
    EXPECT_EQ(Queued(), std::vector<std::string>{"kept"});
}

TEST_F(StatServer, UsageReportCarriesTheCoreCountersInNameOrderAndIsRetriedAfterAServerError) {
    // Slot 0 comes back as cured, slot 3 as scans, slot 4 as fmon and the active threats as
    // noncured, while the argument 7 becomes the reason. The negative value checks that counters
    // are sent signed.
    auto record = std::make_shared<CorePeer::CCoreRecord>();
    record->SetStat(0, 4);
    record->SetStat(3, 17);
    record->SetStat(4, -2);
    record->SetActiveThreats(3);
    CorePeer::CCorePeer core(record);
    m_failures = 1;
    ASSERT_TRUE(SendUsageStatistics(7));
    std::vector<TestSupport::HttpTestRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/cstat/");
    EXPECT_EQ(FieldsOf(requests[1]), (Fields{{"cured", "4"},
                                             {"fmon", "-2"},
                                             {"noncured", "3"},
                                             {"pcid", std::to_string(CPcId::Instance().Value())},
                                             {"reason", "7"},
                                             {"scans", "17"},
                                             {"work_days", std::to_string(GetApplicationWorkDays())}}));

    // The server keeps the two earlier requests, so the new total is 2 plus one full round of
    // tries.
    m_failures = 1000;
    EXPECT_FALSE(SendUsageStatistics(1)) << "a server that keeps failing";
    EXPECT_EQ(m_server.Requests().size(), 2u + kUsageReportTries);
}

TEST_F(StatServer, UsageReportWithoutTheCoreServicePostsNothing) {
    // No core peer is created in this test, so the counters cannot be had and the report fails
    // before anything is posted.
    EXPECT_FALSE(SendUsageStatistics(0));
    EXPECT_TRUE(m_server.Requests().empty());
}

// Against a server that never answers, each report costs its caller only the core's values: the post waits
// on the reporter's thread, a bounded number of reports queue behind it, and the reporter ends at once.
TEST_F(StatServer, UsageReportsToAServerThatHangsNeverHoldTheirCaller) {
    CorePeer::CCorePeer core(std::make_shared<CorePeer::CCoreRecord>());
    m_server.HoldRequests(true);
    {
        CUsageReporter reporter;
        ASSERT_TRUE(reporter.Report(1));
        // The first report must have reached the server, and so left the waiting queue, before the
        // queue is filled; otherwise it would take one of the kMaxWaiting places and the counts
        // below would be off by one.
        ASSERT_TRUE(SenderTest::WaitUntil([&] { return m_server.HeldCount() == 1; }));
        for (size_t i = 0; i < CUsageReporter::kMaxWaiting; ++i)
            EXPECT_TRUE(reporter.Report(2)) << i;
        EXPECT_FALSE(reporter.Report(3)) << "the queue is full";
        // Pending counts the report being posted as well as those waiting behind it.
        EXPECT_EQ(reporter.Pending(), CUsageReporter::kMaxWaiting + 1);
    }
    EXPECT_EQ(m_server.HeldCount(), 1u) << "the waiting reports were dropped, not posted";
    m_server.HoldRequests(false);
}

}  // namespace
