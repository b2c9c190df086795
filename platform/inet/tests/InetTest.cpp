// WinINet stand-in against a loopback HTTP server started by each test.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HttpTestServer.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;

namespace {

// Internet, connection and request handles of one GET, closed together.
struct Get {
    // Each handle is opened from the one before it, so a failed step leaves the rest null and a
    // test can check request alone.
    HINTERNET internet = nullptr, connect = nullptr, request = nullptr;
    Get(INTERNET_PORT port, const char* path, DWORD access = INTERNET_OPEN_TYPE_DIRECT,
        const char* proxy = nullptr, const char* host = "127.0.0.1") {
        internet = InternetOpenA("TestAgent/1.0", access, proxy, nullptr, 0);
        connect = internet
                      ? InternetConnectA(internet, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                      : nullptr;
        // The reload flag asks for the answer from the server instead of a cache, which the tests
        // that count requests at the server rely on.
        request = connect ? HttpOpenRequestA(connect, "GET", path, nullptr, nullptr, nullptr,
                                             INTERNET_FLAG_RELOAD, 0)
                          : nullptr;
    }
    // Closing the root is enough: WinINet closes the connection and request handles opened from
    // it.
    ~Get() {
        if (internet)
            InternetCloseHandle(internet);
    }
    // Call it after a send that succeeded. A failed query is recorded as a test failure and the 0
    // returned then matches no status a test expects.
    DWORD Status() const {
        DWORD status = 0, size = sizeof(status);
        EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                                   nullptr));
        return status;
    }
    // Pulls the whole answer in reads of `chunk` bytes.
    std::string ReadAll(DWORD chunk = 1000) const {
        std::string body, buffer(chunk, '\0');
        DWORD read = 0;
        int reads = 0;
        // WinINet signals the end of the body by a successful read of zero bytes. A failed read
        // ends the loop as well, so an error shows up only as a body that is too short. The cap on
        // reads keeps a stream that never ends from hanging the test.
        while (InternetReadFile(request, buffer.data(), chunk, &read) && read > 0 && ++reads < 100000)
            body.append(buffer.data(), read);
        return body;
    }
};

HttpTestAnswer Text(const std::string& body, int status = 200, const std::string& reason = "OK") {
    HttpTestAnswer answer;
    answer.status = status;
    answer.reason = reason;
    answer.body = body;
    return answer;
}

}  // namespace

TEST(InetTest, CrackUrlSplitsComponents) {
    struct Case {
        const char* url;
        DWORD flags;
        BOOL ok;
        INTERNET_SCHEME scheme;
        INTERNET_PORT port;
        const char* host;
        const char* path;
        // The accepted rows cover a default port taken from the scheme, an explicit port, a
        // missing path that stays empty instead of becoming "/", and escapes decoded on request.
        // The rejected rows have a port above 65535, no scheme, and a single slash. Their last
        // five fields are fillers that are never compared.
        const char* extra;
    } cases[] = {
        {"http://update.example.com/upd/list.txt?a=1", 0, TRUE, INTERNET_SCHEME_HTTP, 80,
         "update.example.com", "/upd/list.txt", "?a=1"},
        {"http://127.0.0.1:8080/x", 0, TRUE, INTERNET_SCHEME_HTTP, 8080, "127.0.0.1", "/x", ""},
        {"https://host", 0, TRUE, INTERNET_SCHEME_HTTPS, 443, "host", "", ""},
        {"http://user:pw@host:81/a%20b", ICU_DECODE, TRUE, INTERNET_SCHEME_HTTP, 81, "host", "/a b", ""},
        {"http://host:99999/", 0, FALSE, INTERNET_SCHEME_HTTP, 0, "", "", ""},
        {"no scheme here", 0, FALSE, INTERNET_SCHEME_HTTP, 0, "", "", ""},
        {"http:/one-slash", 0, FALSE, INTERNET_SCHEME_HTTP, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        // Names the URL in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(c.url);
        char host[256] = {}, path[256] = {}, extra[256] = {};
        URL_COMPONENTSA parts = {};
        // The structure size must be set before the call. Each length goes in as the capacity of
        // its buffer and comes back as the number of characters written, without the terminator.
        parts.dwStructSize = sizeof(parts);
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof(host);
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof(path);
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof(extra);
        // A length of 0 lets the call measure the URL itself. A wrong result ends the test here,
        // since the output fields would then mean nothing.
        ASSERT_EQ(InternetCrackUrlA(c.url, 0, c.flags, &parts), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.nScheme, c.scheme);
        EXPECT_EQ(parts.nPort, c.port);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(parts.dwHostNameLength, strlen(c.host));
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(extra, c.extra);
    }

    // "longhost" has 8 characters, so with its terminator it needs 9 bytes and cannot fit in 4. On
    // this failure the length field reports the required size including the terminator, unlike on
    // success, where the terminator is left out.
    char tiny[4];
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = tiny;
    parts.dwHostNameLength = sizeof(tiny);
    EXPECT_FALSE(InternetCrackUrlA("http://longhost/", 0, 0, &parts));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(parts.dwHostNameLength, 9u);
}

TEST(InetTest, GetSendsHeadersAndPullsTheAnswer) {
    // One mebibyte of repeating letters. As 4096 is not a multiple of 26, neighbouring reads of
    // that size start at different letters, so swapped or repeated blocks would break the
    // comparison.
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    // The handler captures big by reference, so big has to be declared before the server and
    // outlive it.
    HttpTestServer server(
        [&](const HttpTestRequest& r) { return r.target == "/big" ? Text(big) : Text("hello"); });

    Get small(server.Port(), "/small");
    ASSERT_NE(small.request, nullptr);
    const char headers[] = "Range: bytes=1234-\r\n\r\n";
    // A length of -1 makes the call measure the header string, which here already ends with a
    // blank line of its own.
    ASSERT_TRUE(HttpSendRequestA(small.request, headers, static_cast<DWORD>(-1), nullptr, 0));
    EXPECT_EQ(small.Status(), 200u);
    char length[32] = {};
    DWORD size = sizeof(length);
    ASSERT_TRUE(HttpQueryInfoA(small.request, HTTP_QUERY_CONTENT_LENGTH, length, &size, nullptr));
    EXPECT_STREQ(length, "5");
    // Reads of 2 bytes return "he", "ll" and "o", then a read of zero bytes ends the loop.
    EXPECT_EQ(small.ReadAll(2), "hello");
    // Stops the test unless there is exactly one request, which also makes the index below valid.
    ASSERT_EQ(server.Requests().size(), 1u);
    HttpTestRequest sent = server.Requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/small");
    // The header went out as "Range" and is looked up in lower case, so the lookup must not depend
    // on the spelling.
    EXPECT_EQ(sent.Header("range"), "bytes=1234-");
    EXPECT_EQ(sent.Header("user-agent"), "TestAgent/1.0");

    // An answer far above the pause mark arrives whole through small pulls.
    Get large(server.Port(), "/big");
    ASSERT_TRUE(HttpSendRequestA(large.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(large.ReadAll(4096), big);
}

TEST(InetTest, StatusOfAFailedAnswerIsReadable) {
    HttpTestServer server([](const HttpTestRequest&) { return Text("gone", 404, "Not Found"); });
    Get get(server.Port(), "/missing");
    // An HTTP error status is still an answer, so the send succeeds and the status has to be
    // queried separately.
    ASSERT_TRUE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(get.Status(), 404u);
    char text[16] = {};
    DWORD size = sizeof(text);
    ASSERT_TRUE(HttpQueryInfoA(get.request, HTTP_QUERY_STATUS_CODE, text, &size, nullptr));
    EXPECT_STREQ(text, "404");
    // The size returned for text leaves out the terminator: 3 for "404", although 16 went in.
    EXPECT_EQ(size, 3u);
    DWORD status = 0;
    // The numeric form needs a whole DWORD, so a size of 2 must be refused instead of giving a
    // truncated number.
    size = 2;
    EXPECT_FALSE(HttpQueryInfoA(get.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                                nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(InetTest, ProxyGetsTheAbsoluteUrlAndTheCredentials) {
    HttpTestServer proxy([](const HttpTestRequest& r) {
        return r.Header("proxy-authorization").empty() ? Text("auth", 407, "Proxy Authentication Required")
                                                       : Text("via proxy");
    });
    std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
    // Names under .invalid never resolve, so an answer can only have come through the proxy.
    Get get(9, "/file.txt", INTERNET_OPEN_TYPE_PROXY, address.c_str(), "update.invalid");
    ASSERT_TRUE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(get.Status(), 407u);

    char user[] = "alice", password[] = "s3cret";
    // The credentials are set on the connection after the request was opened from it, and are read
    // back through the request below. This shows that the request looks them up in its parent. The
    // sizes leave out the terminator.
    ASSERT_TRUE(InternetSetOptionA(get.connect, INTERNET_OPTION_PROXY_USERNAME, user, sizeof(user) - 1));
    ASSERT_TRUE(
        InternetSetOptionA(get.connect, INTERNET_OPTION_PROXY_PASSWORD, password, sizeof(password) - 1));
    char back[64] = {};
    DWORD size = sizeof(back);
    ASSERT_TRUE(InternetQueryOptionA(get.request, INTERNET_OPTION_PROXY_USERNAME, back, &size));
    EXPECT_STREQ(back, "alice");
    // Sends the same request handle again, so status and body must now be those of the second
    // answer.
    ASSERT_TRUE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(get.Status(), 200u);
    EXPECT_EQ(get.ReadAll(), "via proxy");
    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // A proxy is given the absolute URL. Port 9 stays in it because it is not the default port for
    // HTTP.
    EXPECT_EQ(requests[1].target, "http://update.invalid:9/file.txt");
    EXPECT_EQ(requests[1].Header("proxy-authorization"), "Basic YWxpY2U6czNjcmV0");
}

TEST(InetTest, EnvironmentProxyIsNotUsedForADirectOpen) {
    HttpTestServer server([](const HttpTestRequest&) { return Text("direct"); });
    // Both spellings are set because HTTP clients differ in which one they read. A client that
    // followed either would go to port 1 instead of the test server.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    Get get(server.Port(), "/");
    BOOL sent = HttpSendRequestA(get.request, nullptr, 0, nullptr, 0);
    // The variables belong to the whole process and a failed ASSERT leaves the test at once, so
    // they are removed before the result is checked.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    ASSERT_TRUE(sent);
    EXPECT_EQ(get.ReadAll(), "direct");
}

TEST(InetTest, PreconfiguredProxyComesFromTheKeyStore) {
    HttpTestServer proxy([](const HttpTestRequest&) { return Text("from proxy"); });
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    DWORD enable = 1;
    std::string server = "http=127.0.0.1:" + std::to_string(proxy.Port());
    RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof(enable));
    RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>(server.size() + 1));
    RegCloseKey(key);
    Get get(80, "/x", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, "elsewhere.invalid");
    ASSERT_TRUE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(get.ReadAll(), "from proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Port 80 is the default for HTTP and is therefore left out of the absolute URL.
    EXPECT_EQ(proxy.Requests()[0].target, "http://elsewhere.invalid/x");
}

TEST(InetTest, CertificateChecksCannotBeRelaxed) {
    HINTERNET internet = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect =
        InternetConnectA(internet, "127.0.0.1", 443, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    // Each flag must make the open fail; ignoring it silently would leave the caller believing the
    // check was off.
    for (DWORD flag : {INTERNET_FLAG_IGNORE_CERT_CN_INVALID, INTERNET_FLAG_IGNORE_CERT_DATE_INVALID}) {
        EXPECT_EQ(
            HttpOpenRequestA(connect, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE | flag, 0),
            nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The same call without the extra flag succeeds, which ties the failures above to the flags
    // alone.
    HINTERNET request =
        HttpOpenRequestA(connect, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
    ASSERT_NE(request, nullptr);
    // Relaxing the check later, through an option on an open request, must be refused as well.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    EXPECT_FALSE(InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A plain-HTTP server spoken to over TLS is a failed handshake, never an answer.
    HttpTestServer server([](const HttpTestRequest&) { return Text("plain"); });
    HINTERNET tls = InternetConnectA(internet, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET secure = HttpOpenRequestA(tls, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
    EXPECT_FALSE(HttpSendRequestA(secure, nullptr, 0, nullptr, 0));
    // The request checked next lies two levels below this handle, so the close has to reach
    // further than direct children.
    EXPECT_TRUE(InternetCloseHandle(internet));
    // Closing the root closed what was opened from it.
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(InetTest, OfflineStateIsProcessWide) {
    HttpTestServer server([](const HttpTestRequest&) { return Text("x"); });
    // The state is set with a null handle and so applies to every handle in the process. It must
    // be set back to connected below, or later tests could not send.
    INTERNET_CONNECTED_INFO offline = {INTERNET_STATE_DISCONNECTED_BY_USER, 0};
    ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &offline, sizeof(offline)));
    DWORD state = 0, size = sizeof(state), flags = 0;
    ASSERT_TRUE(InternetQueryOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size));
    EXPECT_EQ(state, static_cast<DWORD>(INTERNET_STATE_DISCONNECTED_BY_USER));
    // The call still returns TRUE while offline; only the flag tells the two states apart.
    EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
    EXPECT_TRUE(flags & INTERNET_CONNECTION_OFFLINE);
    {
        Get get(server.Port(), "/");
        EXPECT_FALSE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_OFFLINE));
    }
    INTERNET_CONNECTED_INFO online = {INTERNET_STATE_CONNECTED, 0};
    ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECTED_STATE, &online, sizeof(online)));
    EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
    EXPECT_FALSE(flags & INTERNET_CONNECTION_OFFLINE);
    Get get(server.Port(), "/");
    EXPECT_TRUE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    // Without a window nobody can be asked for a password, and the dialog call is expected to
    // report a cancel.
    EXPECT_EQ(InternetErrorDlg(nullptr, get.request, ERROR_INTERNET_INCORRECT_PASSWORD, 7, nullptr),
              static_cast<DWORD>(ERROR_CANCELLED));
}

TEST(InetTest, RefusedConnectionIsAnError) {
    int port = 0;
    {
        // Starting and destroying a server yields a port that was free a moment ago and on which
        // nothing listens any more.
        HttpTestServer gone([](const HttpTestRequest&) { return Text(""); });
        port = gone.Port();
    }
    Get get(static_cast<INTERNET_PORT>(port), "/");
    EXPECT_FALSE(HttpSendRequestA(get.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    DWORD read = 1;
    char byte;
    EXPECT_FALSE(InternetReadFile(nullptr, &byte, 1, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
