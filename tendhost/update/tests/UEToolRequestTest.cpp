// Requests of the update tool and its HTTP session against a loopback HTTP server started by each test.
#include "HttpTestServer.h"
#include "LogCapture.h"
#include "ToolFixture.h"
#include "qcl/Log.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;
using UpdateTest::ToolTest;

namespace {

// Builds a complete answer; a status other than 200 should bring its own reason, as the default is
// "OK".
HttpTestAnswer Answer(int status, const std::string& body, const std::string& reason = "OK") {
    HttpTestAnswer answer;
    answer.status = status;
    answer.reason = reason;
    answer.body = body;
    return answer;
}

// A proxy that wants credentials, and answers as the origin once it has them.
HttpTestAnswer Proxy(const HttpTestRequest& request) {
    if (request.Header("proxy-authorization").empty())
        return Answer(407, "", "Proxy Authentication Required");
    // Echoes the credentials as an answer line, so the test can read what the proxy received
    // through the tool's own response store.
    return Answer(200, "Via: " + request.Header("proxy-authorization") + "\r\n");
}

}  // namespace

// Four of the six lines become entries: both file lines, Module and ReturnCode. A line without a
// colon and a name without a value leave none, hence the count of 4 below.
TEST_F(ToolTest, AnswerLinesFillTheResponseStore) {
    HttpTestServer server([](const HttpTestRequest&) {
        return Answer(200,
                      "File: base1.qaf, 100, 5A3C\r\n"
                      "Module: engine\r\n"
                      "NoColonHere\r\n"
                      "Empty:\r\n"
                      "FILE: base2.qaf, 200\r\n"
                      "ReturnCode: 0\r\n");
    });
    std::string url = server.BaseUrl() + "/update/check?v=1";
    tool.SetDetailedLog(true);
    ASSERT_TRUE(tool.SendRequest(url, true));
    // The name is matched without regard to case, so "File" and "FILE" both answer to "file", in
    // the order in which they arrived.
    auto files = tool.FindResponse("file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::vector<std::string>{"base1.qaf", "100", "5A3C"}));
    EXPECT_EQ(files[1], (std::vector<std::string>{"base2.qaf", "200"}));
    EXPECT_EQ(tool.FindResponse("returncode").at(0), std::vector<std::string>{"0"});
    EXPECT_TRUE(tool.FindResponse("Empty").empty());
    EXPECT_TRUE(tool.FindResponse("NoColonHere").empty());
    EXPECT_EQ(tool.ResponseCount(), 4u);
    // The entry text puts " : " after the name and joins the values with nothing between them. An
    // index past the last entry gives an empty string.
    EXPECT_EQ(tool.GetResponseEntryText(0), "File : base1.qaf1005A3C");
    EXPECT_EQ(tool.GetResponseEntryText(9), "");
    EXPECT_EQ(log.lines.front(), "Sending request:  " + url);
    EXPECT_TRUE(log.Has("Server response (parsed):"));
    // SendRequest closes its request before it returns, so the caller has nothing to close.
    EXPECT_EQ(tool.CurrentRequest(), nullptr);
    EXPECT_EQ(server.Requests().at(0).target, "/update/check?v=1");
    EXPECT_EQ(server.Requests().at(0).Header("range"), "");
}

// The two failures take different paths. 404 is outside the range that CHttpSession::IsStatusOk
// accepts; 204 is inside it, and is still reported as an error by the tool.
TEST_F(ToolTest, FailedAnswers) {
    HttpTestServer server([](const HttpTestRequest& r) {
        return r.target == "/missing" ? Answer(404, "nope", "Not Found") : Answer(204, "", "No Content");
    });
    // 404: only the request is logged and the error sink is not called, whatever reportErrors says.
    for (bool report : {false, true}) {
        log.lines.clear();
        EXPECT_FALSE(tool.SendRequest(server.BaseUrl() + "/missing", report));
        // Comparing the whole log, not searching it, shows that no error line was added.
        EXPECT_EQ(log.lines, std::vector<std::string>{"Sending request:  " + server.BaseUrl() + "/missing"});
        EXPECT_EQ(errors.server, 0);
        EXPECT_EQ(tool.CurrentRequest(), nullptr);
    }
    log.lines.clear();
    // Without reportErrors the status is logged and the call fails, but the sink is left alone.
    EXPECT_FALSE(tool.SendRequest(server.BaseUrl() + "/empty", false));
    EXPECT_TRUE(log.Has("ERROR: HTTP status code 204."));
    EXPECT_EQ(errors.server, 0);
    // With a sink that returns, the answer is still read after the report.
    EXPECT_TRUE(tool.SendRequest(server.BaseUrl() + "/empty", true));
    EXPECT_EQ(errors.server, 1);
}

TEST_F(ToolTest, LongAnswerIsCut) {
    // "Big: " takes five bytes, so the filler of 199995 makes a body of exactly 200000.
    std::string body = "Big: " + std::string(200000 - 5, 'a');
    // The handler refers to the body, which is declared before the server and so outlives it.
    HttpTestServer server([&](const HttpTestRequest&) { return Answer(200, body); });
    ASSERT_TRUE(tool.SendRequest(server.BaseUrl() + "/big", false));
    auto big = tool.FindResponse("Big");
    ASSERT_EQ(big.size(), 1u);
    // The limit counts the bytes of the answer, not of the value: the five bytes of "Big: " are
    // part of it and are taken off here.
    EXPECT_EQ(big[0].at(0).size(), CUETool::kAnswerDataLimit - 5);
}

TEST_F(ToolTest, OpenUrlResumesWithARange) {
    HttpTestServer server([](const HttpTestRequest& r) {
        // Answers 206 only when a range was asked for, so the status shows whether the offset
        // reached the server.
        return r.Header("range").empty() ? Answer(200, "whole") : Answer(206, "part", "Partial Content");
    });
    // An offset of 1234 is sent as the open range "bytes=1234-"; an offset of 0 sends no Range
    // header at all, as the second request shows.
    HINTERNET request = tool.OpenUrl(server.BaseUrl() + "/file.qaf", 1234);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(tool.CurrentRequest()->status, 206);
    char data[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(InternetReadFile(request, data, sizeof(data), &read));
    // InternetReadFile adds no closing zero, so the length has to come from the count it returns.
    EXPECT_EQ(std::string(data, read), "part");
    // Unlike SendRequest, OpenUrl leaves the request open for its caller to read, and the caller
    // has to close it.
    tool.CloseCurrentRequest();
    ASSERT_NE(tool.OpenUrl(server.BaseUrl() + "/file.qaf", 0), nullptr);
    tool.CloseCurrentRequest();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("range"), "bytes=1234-");
    EXPECT_EQ(requests[1].Header("range"), "");
    EXPECT_EQ(errors.url, 0);

    // A URL without a path is reported, and nothing answers at that address.
    EXPECT_EQ(tool.OpenUrl("http://127.0.0.1:1", 0), nullptr);
    EXPECT_EQ(errors.url, 1);
    tool.CloseCurrentRequest();
}

// The host part keeps its port, and the path starts at the first slash after it and keeps the
// query. A URL without a scheme or without a path is refused, with both results empty.
TEST(UrlTest, SplitUrl) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* path;
    } cases[] = {
        {"http://upd.example.com/a/b?x=1", true, "upd.example.com", "/a/b?x=1"},
        {"http://host:8080/", true, "host:8080", "/"},
        {"upd.example.com/a", false, "", ""},
        {"http://upd.example.com", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // New strings for each row, so that a refused URL cannot pass on the results of the row
        // before.
        std::string host, path;
        EXPECT_EQ(CUETool::SplitUrl(c.url, host, path), c.ok);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(ToolTest, ProxyAuthentication) {
    HttpTestServer proxy(Proxy);
    // The .invalid domain is reserved and never resolves, so an answer to this URL can only have
    // come from the proxy.
    std::string url = "http://update.invalid/check";
    // A proxy that answers 407 to a session without credentials gives no record, with or without the dialog.
    tool.ConfigureProxy(true, false, "127.0.0.1", proxy.Port(), "", "");
    for (bool noDialog : {false, true}) {
        tool.SetNoAuthDialog(noDialog);
        EXPECT_EQ(tool.Session().OpenRequest(url, ""), nullptr);
    }
    // Errors are to be reported here, yet the sink stays silent: a request that yields no record
    // ends as quietly as the 404 above.
    EXPECT_FALSE(tool.SendRequest(url, true));
    EXPECT_EQ(errors.server, 0);

    tool.ConfigureProxy(true, true, "127.0.0.1", proxy.Port(), "alice", "s3cret");
    ASSERT_TRUE(tool.SendRequest(url, false));
    // The Basic scheme sends login and password joined by a colon, in Base64; the proxy's echo
    // brings it back as the value of Via.
    EXPECT_EQ(tool.FindResponse("Via").at(0).at(0), "Basic YWxpY2U6czNjcmV0");
    // A request through a proxy names the full URL and not just the path, since the proxy has to
    // learn the host from it.
    EXPECT_EQ(proxy.Requests().back().target, url);

    tool.ConfigureProxy(false, false, "", 0, "", "");
    // 0 is also the source that a session reports when no proxy settings are stored.
    EXPECT_EQ(tool.Session().SettingsSource(), 0);
}

// The accepted range is 100 to 299, both ends included; the rows test the neighbours on either
// side.
TEST(HttpSessionTest, StatusRange) {
    HttpRequest request;
    struct Case {
        LONG status;
        bool ok;
    } cases[] = {{99, false}, {100, true}, {200, true}, {206, true}, {299, true}, {300, false}, {404, false}};
    for (const Case& c : cases) {
        request.status = c.status;
        EXPECT_EQ(CHttpSession::IsStatusOk(&request), c.ok) << c.status;
    }
    // A null request counts as a failure, so the result of a failed open can be passed in
    // unchecked.
    EXPECT_FALSE(CHttpSession::IsStatusOk(nullptr));
}

TEST(HttpSessionTest, ProxySettingsPersistWithThePasswordOutOfTheKeyStore) {
    TestSupport::TempFolder temp;
    // Each call makes a new store over the same folder, so a later session knows only what an
    // earlier one wrote down.
    auto store = [&] { return CProxySecretStore(TestSupport::WinPath(temp.Path() / "private")); };
    {
        TestSupport::LogCapture capture(QCL::Log::Get("update"));
        // This session ends with the block, so the values found by the next one must come from the
        // key store and the password file.
        CHttpSession session(store());
        EXPECT_EQ(session.SettingsSource(), 0);
        EXPECT_TRUE(session.SaveProxySettings("proxy.local", 3128, "bob", "pa55word", 7, true));
        // The saved settings are logged, but the password appears there as a fixed row of
        // asterisks.
        EXPECT_EQ(capture.Text().find("pa55word"), std::string::npos);
        EXPECT_NE(capture.Text().find("password ********"), std::string::npos);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, CHttpSession::kProxyKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Pass", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // The size goes in as the room available and comes back as the bytes read, so it must be set
    // before the call.
    DWORD from = 0, size = sizeof(from);
    EXPECT_EQ(RegQueryValueExA(key, "SettingsFrom", nullptr, nullptr, reinterpret_cast<LPBYTE>(&from), &size),
              ERROR_SUCCESS);
    // The stored number is the one that SettingsSource returns in the next session.
    EXPECT_EQ(from, 4u);
    RegCloseKey(key);

    CHttpSession again(store());
    EXPECT_EQ(again.SettingsSource(), 4);
    EXPECT_EQ(again.ProxyHost(), "proxy.local");
    EXPECT_EQ(again.ProxyPort(), 3128);
    EXPECT_EQ(again.ProxyLogin(), "bob");
    EXPECT_EQ(again.ProxyPassword(), "pa55word");
    EXPECT_EQ(again.ProxyType(), 7);
    EXPECT_TRUE(again.ProxyAuthentication());

    // The password file holds no clear text.
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "private" / "proxy.dat").find("pa55word"),
              std::string::npos);

    // Switching the proxy off is stored as well: a new session starts with source 0 and no host.
    EXPECT_TRUE(again.DisableProxy());
    CHttpSession direct(store());
    EXPECT_EQ(direct.SettingsSource(), 0);
    EXPECT_EQ(direct.ProxyHost(), "");
}

TEST(HttpSessionTest, ScrambledPasswordIsMigratedOnce) {
    TestSupport::TempFolder temp;
    auto store = [&] { return CProxySecretStore(TestSupport::WinPath(temp.Path() / "private")); };
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, CHttpSession::kProxyKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Scramble undoes itself when it is applied twice with the same key, which the last check
    // before the machine setting confirms.
    std::string scrambled = CHttpSession::Scramble("old secret", CHttpSession::ScrambleKey());
    DWORD four = 4;
    RegSetValueExA(key, "SettingsFrom", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), sizeof(four));
    RegSetValueExA(key, "Pass", 0, REG_SZ, reinterpret_cast<const BYTE*>(scrambled.c_str()),
                   static_cast<DWORD>(scrambled.size() + 1));
    {
        // Building the session is enough to migrate: it reads the scrambled value, and afterwards
        // "Pass" is gone from the key store.
        CHttpSession session(store());
        EXPECT_EQ(session.ProxyPassword(), "old secret");
    }
    EXPECT_EQ(RegQueryValueExA(key, "Pass", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    CHttpSession later(store());
    // With "Pass" deleted, the password can only have come from the private store.
    EXPECT_EQ(later.ProxyPassword(), "old secret");
    EXPECT_EQ(CHttpSession::Scramble(scrambled, CHttpSession::ScrambleKey()), "old secret");

    // The scramble key is a machine setting.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of 8 is the seven characters and the closing zero.
    RegSetValueExA(key, "ProxyScrambleKey", 0, REG_SZ, reinterpret_cast<const BYTE*>("Abc1234"), 8);
    RegCloseKey(key);
    // ScrambleKey was already called before this value was written, so it must read the setting
    // again and not keep its first result.
    EXPECT_EQ(CHttpSession::ScrambleKey(), "Abc1234");
}

TEST(OfflineModeTest, LeaveAndReturn) {
    // There is no offline mode to leave yet, hence false.
    EXPECT_FALSE(LeaveOfflineMode());
    // Returns false although it does switch the state, as the query below shows, so the result
    // must not be read as a failure.
    EXPECT_FALSE(ReturnToOfflineMode());
    DWORD state = 0, size = sizeof(state);
    // With a null handle WinINet answers for the whole process, so this state would carry over
    // into later tests.
    ASSERT_TRUE(InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size));
    EXPECT_EQ(state, static_cast<DWORD>(INTERNET_STATE_DISCONNECTED_BY_USER));
    EXPECT_TRUE(LeaveOfflineMode());
    ASSERT_TRUE(InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size));
    // The test ends connected, the state its own first check starts from.
    EXPECT_EQ(state, static_cast<DWORD>(INTERNET_STATE_CONNECTED));
}
