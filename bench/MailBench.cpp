// Cost of the mail monitor: a message with a 20 MB attachment retrieved over POP3 and sent over SMTP
// through the transparent proxy (mail monitor on, engine stand-in scanning) beside the same exchanges on
// direct connections, in the same run and printed as ratios; then the growth of the process's peak
// resident set while an endless POP3 message and 1.5 GB of unterminated SMTP DATA stream through, beside
// the mail size limit. Needs root: it runs in a network namespace of its own, on its loopback.
#include <windows.h>

#include <psapi.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <telvar/NetTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <thread>

#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "wardhost/NetworkFilter/NetworkFilter.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/mailmonitor/tests/MailTestServers.h"
#include "wardhost/settings/Settings.h"

namespace {

using boost::asio::ip::tcp;

// Each printed time is the sum of three exchanges; the ratios compare sums of equally many.
constexpr int kRounds = 3;
// Size before base64, which turns every 3 bytes into 4 characters: 20,971,520 bytes become at
// least 27,962,028 on the wire.
constexpr size_t kAttachmentBytes = 20u << 20;
constexpr unsigned long long kStreamBytes = 1536ull << 20;

// The peak counter covers the whole life of the process and never falls, so the difference of two
// peaks shows only growth beyond the earlier high point. `current` asks for the present size
// instead.
double PeakResidentMb(bool current = false) {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return (current ? counters.WorkingSetSize : counters.PeakWorkingSetSize) / 1048576.0;
}

// The largest resident set seen while `work` runs, sampled; the peak counter is already past it here.
template <class Work>
double ResidentGrowthMb(Work&& work) {
    const double before = PeakResidentMb(true);
    std::atomic<bool> done{false};
    std::atomic<double> largest{before};
    // Samples every 5 ms, so a shorter spike can go unseen. Only this thread stores to `largest`
    // once it runs, which is why a separate load and store are enough.
    std::thread sampler([&] {
        while (!done) {
            largest = std::max(largest.load(), PeakResidentMb(true));
            Sleep(5);
        }
    });
    work();
    done = true;
    sampler.join();
    // Read after the join, so the last sample is in. It cannot be negative, as `largest` starts at
    // `before`.
    return largest - before;
}

// The seed is fixed, so every run carries the same bytes. Base64 has no dot and no other line
// starts with one, so no line can be taken for the end of the message.
std::string LargeMessage() {
    std::string attachment(kAttachmentBytes, '\0');
    unsigned state = 12345;
    for (char& c : attachment) {
        // Unsigned arithmetic wraps at 2^32. The byte comes from bits 23 to 30, as the low bits of
        // such a generator repeat quickly: the first state is 3554416254, shifted 423, of which
        // the low eight bits give 167.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return "From: carol@example.org\r\nTo: dave@example.net\r\nSubject: Report\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nThe figures.\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"report.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           MailTests::Base64(attachment) + "\r\n--b1--\r\n";
}

// The mail ports of this namespace: only the ports the machine names go to the proxy.
constexpr unsigned short kPop3Port = 11110;
constexpr unsigned short kSmtpPort = 11025;

// Leaves the ports unset without a word if the key cannot be opened. The values are decimal text,
// not numbers.
void SetProxiedPorts() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\NetworkFilter", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (auto [name, port] : {std::pair{L"Pop3Ports", kPop3Port}, std::pair{L"SmtpPorts", kSmtpPort}}) {
        std::wstring text = std::to_wstring(port);
        // The size is in bytes and counts the terminator: "11110" is 6 characters, 24 bytes where
        // wchar_t has four.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// Seconds for kRounds retrievals and kRounds sends; false when one did not come through whole.
bool Exchange(const std::string& message, double& pop3Seconds, double& smtpSeconds) {
    // The ports are fixed, so direct and filtered runs make identical calls and differ only in
    // whether the filter is running. Both servers end with this call, which frees the ports for
    // the next user.
    MailTests::MailTestServer pop3(MailTests::MailTestServer::Kind::Pop3, message, "127.0.0.1", kPop3Port);
    MailTests::MailTestServer smtp(MailTests::MailTestServer::Kind::Smtp, "", "127.0.0.1", kSmtpPort);
    bool whole = true;
    auto start = std::chrono::steady_clock::now();
    // `whole` stands last so that the retrieval still runs after a failed round; the other way
    // round, && would skip it and the time would cover fewer rounds.
    for (int i = 0; i < kRounds; ++i)
        whole = MailTests::Pop3Retrieve("127.0.0.1", pop3.Port()) == message && whole;
    pop3Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    // A send counts as whole by the final reply alone, which must match to the byte.
    for (int i = 0; i < kRounds; ++i)
        whole = MailTests::SmtpSend("127.0.0.1", smtp.Port(), message, true) == "250 OK queued\r\n" && whole;
    smtpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return whole;
}

// A server that answers POP3 RETR with a message that never ends, or takes SMTP DATA and throws it
// away; one session, on its own thread.
class StreamServer {
public:
    // The acceptor already listens when the constructor returns, so a client may connect before
    // the thread reaches its accept.
    explicit StreamServer(bool pop3)
        : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), pop3 ? kPop3Port : kSmtpPort}) {
        m_thread = std::thread([this, pop3] {
            boost::system::error_code error;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, error);
            if (error)
                return;
            boost::asio::write(socket, boost::asio::buffer(std::string(pop3 ? "+OK\r\n" : "220 ready\r\n")),
                               error);
            boost::asio::streambuf input;
            std::string line;
            while (!error) {
                // May read past the line end. `n` counts the first line with its CRLF; what
                // follows stays in `input` for the next round.
                const size_t n = boost::asio::read_until(socket, input, "\r\n", error);
                if (error)
                    break;
                line.assign(boost::asio::buffers_begin(input.data()),
                            boost::asio::buffers_begin(input.data()) + n);
                input.consume(n);
                if (pop3 && line.rfind("RETR", 0) == 0) {
                    boost::asio::write(
                        socket, boost::asio::buffer(std::string("+OK\r\nSubject: endless\r\n\r\n")), error);
                    // 1,022 letters and CRLF make 1,024 bytes, and 1,024 such lines a block of 1
                    // MiB. No line is a lone dot, so the message never ends.
                    const std::string lines(std::string(1022, 'p') + "\r\n");
                    std::string block;
                    while (block.size() < (1u << 20))
                        block += lines;
                    // Bounded all the same, so that the bench ends whatever the proxy does with a closed
                    // client.
                    for (unsigned long long sent = 0; !error && sent < 2 * kStreamBytes; sent += block.size())
                        boost::asio::write(socket, boost::asio::buffer(block), error);
                    break;
                } else if (!pop3 && line.rfind("DATA", 0) == 0) {
                    boost::asio::write(socket, boost::asio::buffer(std::string("354 go\r\n")), error);
                    char sink[1 << 16];
                    if (input.size())
                        input.consume(input.size());
                    // No reply follows the data; the loop runs until the peer closes or the
                    // connection fails.
                    while (!error)
                        socket.read_some(boost::asio::buffer(sink), error);
                } else {
                    boost::asio::write(
                        socket, boost::asio::buffer(std::string(pop3 ? "+OK\r\n" : "250 OK\r\n")), error);
                }
            }
        });
    }
    // The join waits for the session to finish, so the client side must be closed before the
    // server is destroyed.
    ~StreamServer() {
        m_acceptor.close();
        m_thread.join();
    }
    int Port() const { return m_acceptor.local_endpoint().port(); }

private:
    // The acceptor uses the context, so the context is declared first and destroyed last.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// Streams kStreamBytes of a message that never ends (POP3: read; SMTP: written) and returns the bytes
// that went through.
unsigned long long Stream(bool pop3) {
    // Declared before the socket, so it outlives it. A failed step sets `error`, the loops below
    // then stop, and the failure shows as too few bytes returned.
    StreamServer server(pop3);
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())},
                   error);
    boost::asio::streambuf input;
    auto command = [&](const std::string& text) {
        if (!text.empty())
            boost::asio::write(socket, boost::asio::buffer(text), error);
        const size_t n = error ? 0 : boost::asio::read_until(socket, input, "\r\n", error);
        input.consume(n);
    };
    // Sends nothing and only takes the server's greeting.
    command("");
    unsigned long long moved = 0;
    if (pop3) {
        command("USER u\r\n");
        // Sent without `command`, because the reply belongs to the stream being counted. Bytes
        // already read beyond the USER reply are counted first.
        boost::asio::write(socket, boost::asio::buffer(std::string("RETR 1\r\n")), error);
        moved = input.size();
        input.consume(input.size());
        // Each read overwrites the last, so the client itself adds no growing memory to the
        // measurement.
        char buffer[1 << 16];
        while (!error && moved < kStreamBytes)
            moved += socket.read_some(boost::asio::buffer(buffer), error);
    } else {
        command("EHLO c\r\n");
        command("MAIL FROM:<a@example.org>\r\n");
        command("RCPT TO:<b@example.org>\r\n");
        command("DATA\r\n");
        const std::string lines(std::string(1022, 's') + "\r\n");
        std::string block = "Subject: unterminated\r\n\r\n";
        // The 25 header bytes and 1,024 lines make 1,048,601 bytes, so 1,536 writes pass the goal.
        // The header repeats in each block, but after the first it is only body text.
        while (block.size() < (1u << 20))
            block += lines;
        while (!error && moved < kStreamBytes)
            moved += boost::asio::write(socket, boost::asio::buffer(block), error);
    }
    // Ends the server's session, which its destructor waits for.
    socket.close(error);
    return moved;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestSupport::InitProcessTempDir();
    std::string why;
    // On Linux a thread inherits the network namespace of its creator, so this comes before any
    // server or monitor thread starts. A refusal skips the bench with exit code 0.
    if (!Telvar::NetTest::EnterPrivateNetwork(why)) {
        std::printf("bench_mail: %s\n", why.c_str());
        TestSupport::RemoveProcessTempDir();
        return 0;
    }
    int rc = 0;
    {
        const std::string message = LargeMessage();
        double directPop3 = 0, directSmtp = 0, filteredPop3 = 0, filteredSmtp = 0;
        // Runs before the engine, monitor and filter exist. The peak taken next is therefore the
        // baseline, and the later growth includes loading the engine as well as the mail.
        const bool directWhole = Exchange(message, directPop3, directSmtp);
        const double peakDirect = PeakResidentMb();

        TestSupport::TempFolder temp;
        EngineFolders::CurrentDirectoryGuard directory;
        auto core = std::make_shared<AvCore::CAvCore>(
            EngineFolders::WinPath(EngineFolders::InstallEngine(temp, "Bases")), 1);
        auto options = std::make_shared<CSettings>(EngineFolders::WinPath(temp.Path() / "settings.db"));
        options->SetBoolOption(QarvinAV::OptionMailMonitorFlag, false);
        CEmailMonitor monitor(core, options);
        std::atomic<bool> started{false};
        // Connected before Start so that an early signal is not missed. The flag is atomic because
        // the signal may come from another thread.
        boost::signals2::scoped_connection slot = monitor.Started.connect([&] { started = true; });
        monitor.Start();
        // Waits 30 s at the most: 3,000 sleeps of 10 ms.
        for (int i = 0; i < 3000 && !started; ++i)
            Sleep(10);
        SetProxiedPorts();
        // Holds a plain pointer to the monitor, so it is declared later and destroyed earlier.
        CNetworkFilter filter(nullptr, &monitor, nullptr);
        if (!started || !filter.Start()) {
            std::printf("bench_mail: the mail monitor or the netfilter backend did not start\n");
            rc = 1;
        } else {
            const bool filteredWhole = Exchange(message, filteredPop3, filteredSmtp);
            const double peakFiltered = PeakResidentMb();
            std::printf(
                "Mail of a %zu MiB attachment (%zu bytes on the wire) on loopback, through the mail "
                "monitor beside direct connections (ratio; target <= 1.5)\n",
                kAttachmentBytes >> 20, message.size());
            // INCOMPLETE stands for either protocol in either run, though it is printed on this
            // line only.
            std::printf("  POP3 %d x: direct %7.3f s, filtered %7.3f s (%.2f)%s\n", kRounds, directPop3,
                        filteredPop3, filteredPop3 / directPop3,
                        directWhole && filteredWhole ? "" : " INCOMPLETE");
            std::printf("  SMTP %d x: direct %7.3f s, filtered %7.3f s (%.2f)\n", kRounds, directSmtp,
                        filteredSmtp, filteredSmtp / directSmtp);
            // The multiple is of the raw 20 MiB attachment: growth of 50 MiB prints as 2.50.
            std::printf("  peak resident growth over the direct runs: %.1f MiB (%.2f x the largest part)\n",
                        peakFiltered - peakDirect,
                        (peakFiltered - peakDirect) / (kAttachmentBytes / 1048576.0));

            const double limit = Mailmon::CMailMonitor::MailSizeLimit() / 1048576.0;
            for (bool pop3 : {true, false}) {
                const auto start = std::chrono::steady_clock::now();
                unsigned long long moved = 0;
                // Server and client of the stream live in this process too, so their 1 MiB block
                // is part of the growth.
                const double growth = ResidentGrowthMb([&] { moved = Stream(pop3); });
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf(
                    "  %s: %.0f MiB streamed in %.1f s, peak resident growth %.1f MiB (mail size limit "
                    "%.0f MiB)\n",
                    pop3 ? "endless POP3 message" : "unterminated SMTP DATA", moved / 1048576.0, seconds,
                    growth, limit);
            }
        }
    }
    // The block above has closed by now, so the filter, monitor and settings are gone before their
    // folder is removed.
    TestSupport::RemoveProcessTempDir();
    // Nonzero only when the monitor or filter did not start; a missed target or an incomplete
    // exchange shows in the text alone.
    return rc;
}
