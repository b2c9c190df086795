// Cost of the network filter to HTTP: the added latency of one small request and the throughput of large
// answers, through the transparent proxy (with the firewall and the web filter on) beside the same
// requests on direct connections, measured in the same run and printed as ratios. Needs root: it runs in
// a network namespace of its own and talks to a server on its loopback.
#include <windows.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <telvar/NetTest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "testsupport/HttpTestServer.h"
#include "testsupport/TempFolder.h"
#include "wardhost/NetworkFilter/NetworkFilter.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/webfilter/WebFilter.h"

namespace {

constexpr int kSmallRequests = 300;
constexpr int kLargeRequests = 20;
constexpr size_t kLargeBytes = 8 << 20;

// One request on a connection of its own; the bytes of the answer, read to its end.
size_t Get(boost::asio::io_context& io, int port, const std::string& path) {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: bench.example\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    size_t total = 0;
    char buffer[65536];
    boost::system::error_code error;
    for (;;) {
        const size_t n = socket.read_some(boost::asio::buffer(buffer), error);
        total += n;
        if (error)
            break;
    }
    return total;
}

struct Figures {
    double latencyUs = 0;  // per small request
    double megabytesPerSecond = 0;
};

Figures Measure(boost::asio::io_context& io, int port) {
    Figures figures;
    Get(io, port, "/small");  // warm-up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSmallRequests; ++i)
        Get(io, port, "/small");
    auto elapsed = std::chrono::steady_clock::now() - start;
    figures.latencyUs = std::chrono::duration<double, std::micro>(elapsed).count() / kSmallRequests;
    size_t bytes = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLargeRequests; ++i)
        bytes += Get(io, port, "/large");
    elapsed = std::chrono::steady_clock::now() - start;
    figures.megabytesPerSecond = bytes / 1e6 / std::chrono::duration<double>(elapsed).count();
    return figures;
}

}  // namespace

int main() {
    TestSupport::InitProcessTempDir();
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why)) {
        std::printf("bench_netfilter: %s\n", why.c_str());
        TestSupport::RemoveProcessTempDir();
        return 0;
    }
    int rc = 0;
    {
        const std::string large(kLargeBytes, 'x');
        TestSupport::HttpTestServer server([&](const TestSupport::HttpTestRequest& request) {
            TestSupport::HttpTestAnswer answer;
            answer.headers.push_back({"Content-Type", "text/plain"});
            answer.body = request.target == "/large" ? large : "small";
            return answer;
        });
        boost::asio::io_context io;
        const Figures direct = Measure(io, server.Port());

        TestSupport::TempFolder temp;
        Firewall::CFirewallManager firewall(TestSupport::WinPath(temp.Path() / "FirewallDB.db"),
                                            [](DWORD, const std::wstring&) { return 2; });
        firewall.EnableFirewall(true);
        WebFilter::CWebFilter webFilter(TestSupport::WinPath(temp.Path() / "WebFilter.db"));
        webFilter.Enable(true);
        // The packet filter alone (nothing to redirect), then with the proxy in the way.
        Figures queued, proxied;
        bool started = false;
        {
            CNetworkFilter filter(&firewall, nullptr, nullptr);
            started = filter.Start();
            if (started)
                queued = Measure(io, server.Port());
        }
        if (started) {
            CNetworkFilter filter(&firewall, nullptr, &webFilter);
            started = filter.Start();
            if (started)
                proxied = Measure(io, server.Port());
        }
        if (!started) {
            std::printf("bench_netfilter: the netfilter backend did not start\n");
            rc = 1;
        } else {
            std::printf("HTTP on loopback through the network filter, beside direct connections (ratio)\n");
            std::printf(
                "  latency per request (%d x small): direct %8.1f us, packet filter only %8.1f us (%.2f),"
                " proxied %8.1f us (%.2f), added by the proxy %8.1f us\n",
                kSmallRequests, direct.latencyUs, queued.latencyUs, queued.latencyUs / direct.latencyUs,
                proxied.latencyUs, proxied.latencyUs / direct.latencyUs,
                proxied.latencyUs - queued.latencyUs);
            std::printf(
                "  throughput (%d x %zu MiB answers): direct %8.1f MB/s, packet filter only %8.1f MB/s"
                " (%.2f), proxied %8.1f MB/s (%.2f)\n",
                kLargeRequests, kLargeBytes >> 20, direct.megabytesPerSecond, queued.megabytesPerSecond,
                queued.megabytesPerSecond / direct.megabytesPerSecond, proxied.megabytesPerSecond,
                proxied.megabytesPerSecond / direct.megabytesPerSecond);
        }
    }
    TestSupport::RemoveProcessTempDir();
    return rc;
}
