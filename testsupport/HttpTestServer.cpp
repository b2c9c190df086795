/*
 * Accepts loopback connections, collects one request from each, and sends back what the handler
 * returns for it. A connection moves from Accept through Read and ReadBody to Answer, and each
 * pending operation holds a shared pointer that keeps it alive; when a step returns without
 * starting another, the connection goes away. The socket callbacks and the handler run on the one
 * thread that runs m_io. Test threads share only the recorded requests and the hold state with it,
 * under m_lock.
 */
#include "HttpTestServer.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

namespace TestSupport {

namespace {

// Taking unsigned char matters: tolower is undefined for negative values, which a plain char can
// have.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Expects a head that includes its closing blank line, as both callers pass it. Header names are
// lowered for lookup, and a repeated header keeps its last value.
HttpTestRequest ParseHead(const std::string& head) {
    HttpTestRequest request;
    request.raw = head;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t space1 = first.find(' '), space2 = first.rfind(' ');
    request.method = first.substr(0, space1);
    // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and 6,
    // which gives 6 - 3 - 1 = 2 characters, "/a".
    if (space1 != std::string::npos && space2 > space1)
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
    size_t at = lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        std::string line = head.substr(at, end - at);
        at = end + 2;
        size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            continue;
        size_t valueAt = line.find_first_not_of(' ', colon + 1);
        request.headers[Lower(line.substr(0, colon))] =
            valueAt == std::string::npos ? "" : line.substr(valueAt);
    }
    return request;
}

// The value of `key="..."` in a part's Content-Disposition line.
std::string DispositionValue(const std::string& headers, const std::string& key) {
    std::string marker = key + "=\"";
    // The leading "; " keeps a search for name from matching the end of filename.
    size_t at = headers.find("; " + marker);
    if (at == std::string::npos)
        return std::string();
    at += marker.size() + 2;
    size_t end = headers.find('"', at);
    return end == std::string::npos ? std::string() : headers.substr(at, end - at);
}

}  // namespace

std::vector<HttpTestFormPart> HttpTestRequest::FormParts() const {
    std::vector<HttpTestFormPart> parts;
    std::string type = Header("content-type");
    size_t boundaryAt = type.find("boundary=");
    if (type.rfind("multipart/form-data", 0) != 0 || boundaryAt == std::string::npos)
        return parts;
    // 9 is the length of "boundary=". Whatever follows it in the header is taken as the boundary.
    std::string delimiter = "--" + type.substr(boundaryAt + 9);
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        // A delimiter followed by "--" closes the body.
        if (body.compare(at, 2, "--") == 0)
            break;
        at += 2;  // the line end after the delimiter
        // The line end before a delimiter belongs to the delimiter, so it is left out of the
        // contents. A part with no delimiter after it is not returned.
        size_t next = body.find("\r\n" + delimiter, at);
        if (next == std::string::npos)
            break;
        std::string part = body.substr(at, next - at);
        size_t headersEnd = part.find("\r\n\r\n");
        if (headersEnd != std::string::npos) {
            std::string headers = part.substr(0, headersEnd);
            parts.push_back({DispositionValue(headers, "name"), DispositionValue(headers, "filename"),
                             part.substr(headersEnd + 4)});
        }
        // Steps over that line end only, so the loop starts again on the delimiter itself.
        at = next + 2;
    }
    return parts;
}

// State of one connection across its asynchronous steps. Despite its name, head collects
// everything received, body bytes included. The outgoing text is kept here because its buffer must
// outlive the write.
struct HttpTestServer::Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    char buffer[4096];
    std::string head;
    std::string out;
};

// The name has to be given in lower case to match the stored keys. A missing header and an empty
// one both give an empty string.
std::string HttpTestRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Each step runs only if the one before it succeeded. On failure the port stays 0 and no thread is
// started.
HttpTestServer::HttpTestServer(Handler handler) : m_handler(std::move(handler)), m_acceptor(m_io) {
    boost::system::error_code error;
    boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    m_acceptor.open(loopback.protocol(), error);
    if (!error)
        m_acceptor.bind(loopback, error);
    if (!error)
        m_acceptor.listen(16, error);
    if (error) {
        ADD_FAILURE() << "the loopback HTTP server cannot listen: " << error.message();
        return;
    }
    // Binding to port 0 lets the system choose, so the real port has to be read back.
    m_port = m_acceptor.local_endpoint().port();
    // Has to come before the thread starts: run returns at once when the context has no work.
    Accept();
    m_thread = std::thread([this] { m_io.run(); });
}

HttpTestServer::~HttpTestServer() {
    // Stopping the context ends every pending operation, a peer that never finishes its request included.
    m_io.stop();
    // There is no thread to join if listening failed.
    if (m_thread.joinable())
        m_thread.join();
}

std::string HttpTestServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// The next accept is queued as soon as the first read has been started, so a slow or held
// connection does not keep others out.
void HttpTestServer::Accept() {
    auto connection = std::make_shared<Connection>(m_io);
    m_acceptor.async_accept(connection->socket, [this, connection](const boost::system::error_code& error) {
        if (error)
            return;
        Read(connection);
        Accept();
    });
}

// A read can deliver any part of the request, so this repeats until the blank line that ends the
// head has arrived.
void HttpTestServer::Read(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        boost::asio::buffer(connection->buffer),
        [this, connection](const boost::system::error_code& error, size_t count) {
            if (error)
                return;
            connection->head.append(connection->buffer, count);
            // Not HTTP (a TLS hello, say): drop the peer at once instead of waiting for a head.
            if (connection->head[0] < 'A' || connection->head[0] > 'Z')
                return;
            if (connection->head.find("\r\n\r\n") == std::string::npos)
                return Read(connection);
            ReadBody(connection);
        });
}

// Runs again after each chunk and after a release, so a hold can take effect in the middle of a
// body. A held connection has no operation pending; its entry in m_held keeps it alive.
void HttpTestServer::ReadBody(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_hold) {
            m_held.push_back(connection);
            return;
        }
    }
    size_t headEnd = connection->head.find("\r\n\r\n") + 4;
    HttpTestRequest head = ParseHead(connection->head.substr(0, headEnd));
    size_t length = 0;
    try {
        // Without a Content-Length the conversion throws and the length becomes 0, so a plain GET
        // is answered at once.
        length = std::stoul(head.Header("content-length"));
    } catch (const std::exception&) {
        length = 0;
    }
    // With a 50-byte head and a Content-Length of 10, the answer starts once 60 bytes have
    // arrived.
    if (connection->head.size() - headEnd >= length)
        return Answer(connection);
    connection->socket.async_read_some(
        boost::asio::buffer(connection->buffer),
        [this, connection](const boost::system::error_code& error, size_t count) {
            if (error)
                return;
            connection->head.append(connection->buffer, count);
            ReadBody(connection);
        });
}

size_t HttpTestServer::HeldCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held.size();
}

void HttpTestServer::HoldRequests(bool hold) {
    std::vector<std::shared_ptr<Connection>> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = hold;
        if (!hold)
            held.swap(m_held);
    }
    // Posting makes ReadBody run on the server's thread, outside the lock that it takes itself. If
    // requests are held again before it runs, the connection is parked again.
    for (const auto& connection : held)
        boost::asio::post(m_io, [this, connection] { ReadBody(connection); });
}

void HttpTestServer::Answer(const std::shared_ptr<Connection>& connection) {
    size_t headEnd = connection->head.find("\r\n\r\n") + 4;
    HttpTestRequest request = ParseHead(connection->head.substr(0, headEnd));
    request.body = connection->head.substr(headEnd);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before the handler runs and with the lock released again, so a handler can call
        // Requests and find its own request there.
        m_requests.push_back(request);
    }
    // A handler that blocks here stalls every other connection too.
    HttpTestAnswer answer = m_handler(request);
    std::string& out = connection->out;
    out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    // The full body size is announced even when less is sent: a 100-byte body with cutAfter 40
    // announces 100 and sends 40. A HEAD request gets the length and no body.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += answer.body.substr(0, answer.cutAfter);
    boost::asio::async_write(
        connection->socket, boost::asio::buffer(out), [connection](const boost::system::error_code&, size_t) {
            boost::system::error_code ignored;
            connection->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        });
}

}  // namespace TestSupport
