// A small HTTP/1.1 server on 127.0.0.1 for tests of the WinINet stand-in and its callers. Each connection
// carries one request (the answer closes it); requests are recorded, answers come from a handler.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct HttpTestRequest {
    std::string method;
    std::string target;                          // as sent: a path, or an absolute URL through a proxy
    std::map<std::string, std::string> headers;  // names in lower case
    std::string raw;                             // the request head as received
    std::string Header(const std::string& lowerName) const;
};

struct HttpTestAnswer {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class HttpTestServer {
public:
    using Handler = std::function<HttpTestAnswer(const HttpTestRequest&)>;

    // Listens on an ephemeral loopback port at once; a failure to listen fails the test.
    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    std::vector<HttpTestRequest> Requests() const;

private:
    void Serve();
    void Answer(int connection);

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};  // written once to wake the accept loop
    mutable std::mutex m_lock;     // guards m_requests
    std::vector<HttpTestRequest> m_requests;
    std::thread m_thread;
};

}  // namespace TestSupport
