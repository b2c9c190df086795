#include "HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace TestSupport {

namespace {

constexpr int kIoTimeoutMs = 10000;  // a peer that stalls this long is dropped

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kIoTimeoutMs) <= 0)
            return false;
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string HttpTestRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

HttpTestServer::HttpTestServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "the loopback HTTP server cannot listen";
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&HttpTestServer::Serve, this);
}

HttpTestServer::~HttpTestServer() {
    if (m_thread.joinable()) {
        char byte = 1;
        (void)!write(m_stopPipe[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : {m_listener, m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0)
            close(fd);
}

std::string HttpTestServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void HttpTestServer::Serve() {
    // Runs until the destructor writes to the stop pipe.
    bool running = true;
    while (running) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        running = fds[1].revents == 0;
        if (!running || !fds[0].revents)
            continue;
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Answer(connection);
        close(connection);
    }
}

void HttpTestServer::Answer(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, kIoTimeoutMs) <= 0)
            return;
        ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<size_t>(n));
        // Not HTTP (a TLS hello, say): drop the peer at once instead of waiting for a head.
        if (head[0] < 'A' || head[0] > 'Z')
            return;
    }
    HttpTestRequest request;
    request.raw = head.substr(0, head.find("\r\n\r\n") + 4);
    size_t lineEnd = request.raw.find("\r\n");
    std::string first = request.raw.substr(0, lineEnd);
    size_t space1 = first.find(' '), space2 = first.rfind(' ');
    request.method = first.substr(0, space1);
    if (space1 != std::string::npos && space2 > space1)
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
    size_t at = lineEnd + 2;
    while (at < request.raw.size()) {
        size_t end = request.raw.find("\r\n", at);
        std::string line = request.raw.substr(at, end - at);
        at = end + 2;
        size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            continue;
        size_t valueAt = line.find_first_not_of(' ', colon + 1);
        request.headers[Lower(line.substr(0, colon))] =
            valueAt == std::string::npos ? "" : line.substr(valueAt);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
    }
    HttpTestAnswer answer = m_handler(request);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += answer.body;
    SendAll(connection, out);
    shutdown(connection, SHUT_WR);
}

}  // namespace TestSupport
