// Cost of the network filter, each figure beside the same work without protection in the same run and
// printed as a ratio: new connection setup (a port no proxy serves, with 5,000 sockets open and 10 parallel
// clients), small HTTP requests and a 100 MB download through the transparent proxy (firewall and web
// filter on), and the service's memory while a 500 MB answer streams through it with the web filter off.
// Needs root: it runs in a network namespace of its own and talks to servers on its loopback.
#include <windows.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <telvar/NetTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"
#include "wardhost/NetworkFilter/NetworkFilter.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/webfilter/WebFilter.h"

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kHttpPort = 18080;   // served by the proxy
constexpr unsigned short kPlainPort = 18081;  // decided in the queue only
constexpr int kSmallRequests = 1000;
constexpr int kOpenConnections = 2500;  // both ends on this machine: 5,000 sockets
constexpr int kClients = 10;
constexpr int kConnectsPerClient = 200;
constexpr uint64_t kDownloadBytes = 100ull << 20;
constexpr uint64_t kStreamBytes = 500ull << 20;

// A loopback server: answers each request on a connection of its own with "/small" (5 bytes) or
// "/bytes/N" (N bytes from a 1 MiB block, so it never holds an answer whole); any other connection is
// accepted and left open until it closes.
class CServer {
public:
    explicit CServer(unsigned short port)
        : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), port}) {
        m_acceptor.listen(8192);
        // Accepts until the destructor raises the flag and wakes the accept with a connection of its own.
        m_thread = std::thread([this] {
            while (!m_stop) {
                auto socket = std::make_shared<tcp::socket>(m_io);
                boost::system::error_code error;
                m_acceptor.accept(*socket, error);
                if (error || m_stop)
                    return;
                std::thread([socket] { Serve(*socket); }).detach();
            }
        });
    }
    ~CServer() {
        m_stop = true;
        boost::system::error_code error;
        tcp::socket poke(m_io);
        poke.connect(m_acceptor.local_endpoint(), error);
        m_thread.join();
    }

private:
    static void Serve(tcp::socket& socket) {
        std::string head;
        char buffer[4096];
        boost::system::error_code error;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const size_t n = socket.read_some(boost::asio::buffer(buffer), error);
            if (error)
                return;
            head.append(buffer, n);
        }
        const size_t space = head.find(' ');
        const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        const uint64_t length = target.rfind("/bytes/", 0) == 0 ? std::stoull(target.substr(7)) : 5;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(length) + "\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(answer), error);
        static const std::string block(1 << 20, 'x');
        for (uint64_t sent = 0; sent < length && !error;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - sent));
            boost::asio::write(socket, boost::asio::buffer(block.data(), n), error);
            sent += n;
        }
        socket.shutdown(tcp::socket::shutdown_send, error);
        while (!error)
            socket.read_some(boost::asio::buffer(buffer), error);
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

tcp::endpoint Loopback(unsigned short port) {
    return {boost::asio::ip::make_address("127.0.0.1"), port};
}

// One request on a connection of its own; the bytes of the answer, read to its end or for 60 s at the most
// (an answer cut by the bound shows as too few bytes).
uint64_t Get(boost::asio::io_context& io, const std::string& path) {
    tcp::socket socket(io);
    socket.connect(Loopback(kHttpPort));
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: bench.example\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    bool ended = false;
    std::function<void(const boost::system::error_code&, size_t)> read =
        [&](const boost::system::error_code& error, size_t bytes) {
            total += bytes;
            if (error) {
                ended = true;
                return;
            }
            socket.async_read_some(boost::asio::buffer(buffer), read);
        };
    socket.async_read_some(boost::asio::buffer(buffer), read);
    io.restart();
    io.run_for(std::chrono::seconds(60));
    if (!ended) {
        std::printf("bench_netfilter: %s did not end within 60 s\n", path.c_str());
        socket.cancel();
        io.restart();
        io.run();
    }
    return total;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Figures {
    double setupP50Us = 0;
    double requestsPerSecond = 0;
    double megabytesPerSecond = 0;
};

// The median time of a connect to the plain port, from 10 clients at once.
double SetupP50(boost::asio::io_context& io) {
    std::vector<std::vector<double>> times(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < kConnectsPerClient; ++i) {
                tcp::socket socket(io);
                const auto start = Clock::now();
                socket.connect(Loopback(kPlainPort));
                times[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    for (std::thread& client : clients)
        client.join();
    std::vector<double> all;
    for (const auto& each : times)
        all.insert(all.end(), each.begin(), each.end());
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    return all[all.size() / 2];
}

Figures Measure(boost::asio::io_context& io) {
    Figures figures;
    figures.setupP50Us = SetupP50(io);
    Get(io, "/small");  // warm-up
    auto start = Clock::now();
    for (int i = 0; i < kSmallRequests; ++i)
        Get(io, "/small");
    figures.requestsPerSecond = kSmallRequests / std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    const uint64_t bytes = Get(io, "/bytes/" + std::to_string(kDownloadBytes));
    figures.megabytesPerSecond = bytes / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

// How much the resident memory grew at most while the answer streamed through.
long StreamGrowthKilobytes(boost::asio::io_context& io) {
    const long before = ResidentKilobytes();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ResidentKilobytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Get(io, "/bytes/" + std::to_string(kStreamBytes));
    done = true;
    sampler.join();
    return peak - before;
}

void SetHttpPorts(const std::wstring& ports) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\NetworkFilter", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"HttpPorts", 0, REG_SZ, reinterpret_cast<const BYTE*>(ports.c_str()),
                   static_cast<DWORD>((ports.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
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
        SetHttpPorts(std::to_wstring(kHttpPort));
        CServer http(kHttpPort), plain(kPlainPort);
        boost::asio::io_context io;
        // The sockets a busy machine has open.
        std::vector<tcp::socket> open;
        for (int i = 0; i < kOpenConnections; ++i) {
            open.emplace_back(io);
            open.back().connect(Loopback(kPlainPort));
        }
        const Figures direct = Measure(io);
        const long directGrowth = StreamGrowthKilobytes(io);

        TestSupport::TempFolder temp;
        Firewall::CFirewallManager firewall(TestSupport::WinPath(temp.Path() / "FirewallDB.db"),
                                            [](DWORD, const std::wstring&) { return 2; });
        firewall.EnableFirewall(true);
        WebFilter::CWebFilter webFilter(TestSupport::WinPath(temp.Path() / "WebFilter.db"));
        webFilter.Enable(true);
        Figures filtered;
        long filteredGrowth = 0;
        CNetworkFilter filter(&firewall, nullptr, &webFilter);
        if (!filter.Start()) {
            std::printf("bench_netfilter: the netfilter backend did not start\n");
            rc = 1;
        } else {
            filtered = Measure(io);
            webFilter.Enable(false);
            filteredGrowth = StreamGrowthKilobytes(io);
            std::printf("The network filter on loopback, beside no protection in the same run (ratio)\n");
            std::printf(
                "  connection setup p50 (%d clients x %d, %d sockets open): none %7.1f us, filtered %7.1f us,"
                " added %7.1f us\n",
                kClients, kConnectsPerClient, 2 * kOpenConnections, direct.setupP50Us, filtered.setupP50Us,
                filtered.setupP50Us - direct.setupP50Us);
            std::printf("  small GETs through the proxy: none %8.0f/s, proxied %8.0f/s (%.2f)\n",
                        direct.requestsPerSecond, filtered.requestsPerSecond,
                        filtered.requestsPerSecond / direct.requestsPerSecond);
            std::printf("  %llu MB download: none %8.1f MB/s, proxied %8.1f MB/s (%.2f)\n",
                        static_cast<unsigned long long>(kDownloadBytes >> 20), direct.megabytesPerSecond,
                        filtered.megabytesPerSecond, filtered.megabytesPerSecond / direct.megabytesPerSecond);
            std::printf("  RSS growth while %llu MB stream (web filter off): none %ld KiB, proxied %ld KiB\n",
                        static_cast<unsigned long long>(kStreamBytes >> 20), directGrowth, filteredGrowth);
        }
    }
    TestSupport::RemoveProcessTempDir();
    return rc;
}
