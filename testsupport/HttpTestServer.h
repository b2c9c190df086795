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

// One part of a multipart/form-data body.
struct HttpTestFormPart {
    std::string name;
    std::string fileName;  // empty for a plain field
    std::string contents;
};

struct HttpTestRequest {
    std::string method;
    std::string target;                          // as sent: a path, or an absolute URL through a proxy
    std::map<std::string, std::string> headers;  // names in lower case
    std::string raw;                             // the request head as received
    std::string body;                            // as long as its Content-Length says
    std::string Header(const std::string& lowerName) const;
    // The parts of a multipart/form-data body in their order; none for another body.
    std::vector<HttpTestFormPart> FormParts() const;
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
    // While held, a request's body is not read further and no answer goes out: its client stalls as on a
    // link that stopped moving. Releasing goes on with the held requests.
    void HoldRequests(bool hold);
    // Requests held so far and not yet released.
    size_t HeldCount() const;

private:
    struct Connection;
    void Accept();
    void Read(const std::shared_ptr<Connection>& connection);
    void Answer(const std::shared_ptr<Connection>& connection);
    // Reads the rest of the body, then answers.
    void ReadBody(const std::shared_ptr<Connection>& connection);

    Handler m_handler;
    boost::asio::io_context m_io;  // every socket operation runs on m_thread
    boost::asio::ip::tcp::acceptor m_acceptor;
    int m_port = 0;
    mutable std::mutex m_lock;  // guards m_requests
    std::vector<HttpTestRequest> m_requests;
    bool m_hold = false;                              // guarded by m_lock
    std::vector<std::shared_ptr<Connection>> m_held;  // guarded by m_lock
    std::thread m_thread;
};

}  // namespace TestSupport
