// A small HTTP/1.1 server on 127.0.0.1 for tests of the WinINet stand-in and its callers. Each connection
// carries one request (the answer closes it); requests are recorded, answers come from a handler.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <map>
#include <memory>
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
    // Bytes of the body actually sent before the connection closes; the length announced stays the body's.
    size_t cutAfter = std::string::npos;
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
    struct Connection;
    void Accept();
    void Read(const std::shared_ptr<Connection>& connection);
    void Answer(const std::shared_ptr<Connection>& connection);

    Handler m_handler;
    boost::asio::io_context m_io;  // every socket operation runs on m_thread
    boost::asio::ip::tcp::acceptor m_acceptor;
    int m_port = 0;
    mutable std::mutex m_lock;  // guards m_requests
    std::vector<HttpTestRequest> m_requests;
    std::thread m_thread;
};

}  // namespace TestSupport
