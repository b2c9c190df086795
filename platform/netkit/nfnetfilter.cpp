// The packet filter's netfilter backend: iptables chains of its own send the SYN of each new TCP
// connection to NFQUEUEs, balanced by flow; a thread per queue reads it, finds the owning process and runs
// the events. A full queue lets SYNs pass (or, by setting, drops them) rather than losing them unseen.
// A refused connection's SYN is sent round the hook again with a mark that the chain answers with a reset.
// An outbound SYN goes through the queue before nat (in mangle), so the queue sees the original
// destination; one that the kit filters is let go with a mark that the nat chain redirects to the proxy.
// Linux headers only: this file must not meet the Windows socket types.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <telvar/NfapiTest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "netkit/nfcore.h"
#include "netkit/nfowner.h"
#include "netkit/nfproxy.h"

extern char** environ;

namespace Nf {
namespace {

constexpr uint16_t kQueueNumber = 4711;
constexpr unsigned kWorkers = 4;
constexpr uint32_t kQueueLength = 16384;
constexpr int kQueueBufferBytes = 16 << 20;
// How often a worker looks whether the programs of its held connections are still there.
constexpr int kHeldCheckMs = 1000;
// The mark a refused SYN carries on its second pass; the chain answers it with a reset.
constexpr uint32_t kRejectMark = 0x7E1A0001;
// The mark of a SYN to be redirected to the proxy, and of the proxy's own outgoing sockets.
constexpr uint32_t kRedirectMark = 0x7E1A0002;
constexpr uint32_t kBypassMark = 0x7E1A0003;
// The mark of a SYN whose destination the proxy could not reach; answered as the route would.
constexpr uint32_t kUnreachableMark = 0x7E1A0004;
constexpr const char* kOutChain = "TELVAR_NF_OUT";
constexpr const char* kInChain = "TELVAR_NF_IN";
constexpr const char* kNatChain = "TELVAR_NF_NAT";

std::string Hex(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// One chain of ours: its table, its name, the hook it is jumped to from and the match of that jump.
struct ChainPlace {
    const char* table;
    const char* chain;
    const char* hook;
    bool synOnly;
};
constexpr ChainPlace kChains[] = {{"mangle", kOutChain, "OUTPUT", true},
                                  {"filter", kOutChain, "OUTPUT", true},
                                  {"filter", kInChain, "INPUT", true},
                                  {"nat", kNatChain, "OUTPUT", false}};

std::string FindTool(const char* name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = std::string(folder) + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Runs the tool with the arguments, its output discarded; true on exit code 0.
bool RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
    if (tool.empty())
        return false;
    std::vector<char*> argv;
    std::vector<std::string> all{tool};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A socket address in the Windows layout: family 2 in 16 bytes, family 23 in 28.
void PutWindowsAddress(unsigned char (&out)[NF_MAX_ADDRESS_LENGTH], bool v6, const uint8_t* address,
                       uint16_t portNetworkOrder) {
    std::memset(out, 0, sizeof out);
    uint16_t family = v6 ? 23 : 2;
    std::memcpy(out, &family, 2);
    std::memcpy(out + 2, &portNetworkOrder, 2);
    if (v6)
        std::memcpy(out + 8, address, 16);
    else
        std::memcpy(out + 4, address, 4);
}

class CNetfilterBackend : public CBackend {
public:
    ~CNetfilterBackend() override { Close(); }

    bool Start() override {
        if (geteuid() != 0)
            return false;
        m_iptables = FindTool("iptables");
        m_ip6tables = FindTool("ip6tables");
        if (m_iptables.empty())
            return false;
        const bool failOpen = !QueueOverflowBlocks();
        for (unsigned i = 0; i < kWorkers; ++i) {
            auto worker = std::make_unique<Worker>();
            worker->backend = this;
            worker->index = i;
            worker->handle = nfq_open();
            if (worker->handle)
                worker->queue = nfq_create_queue(worker->handle, static_cast<uint16_t>(kQueueNumber + i),
                                                 &CNetfilterBackend::OnPacket, worker.get());
            m_workers.push_back(std::move(worker));
            Worker& added = *m_workers.back();
            if (!added.queue || nfq_set_mode(added.queue, NFQNL_COPY_PACKET, 128) < 0) {
                Close();
                return false;
            }
            nfq_set_queue_maxlen(added.queue, kQueueLength);
            nfq_set_queue_flags(added.queue, NFQA_CFG_F_FAIL_OPEN, failOpen ? NFQA_CFG_F_FAIL_OPEN : 0);
            nfnl_rcvbufsiz(nfq_nfnlh(added.handle), kQueueBufferBytes);
        }
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_proxy = std::make_unique<CProxy>(
            m_handler, kBypassMark,
            [this](uint64_t cookie, Upstream outcome) {
                switch (outcome) {
                    case Upstream::Connected:
                        Verdict(cookie, NF_ACCEPT, kRedirectMark);
                        break;
                    case Upstream::Refused:
                        Verdict(cookie, NF_REPEAT, kRejectMark);
                        break;
                    case Upstream::Unreachable:
                        Verdict(cookie, NF_REPEAT, kUnreachableMark);
                        break;
                    case Upstream::TimedOut:
                        // As an unanswered SYN: the client tries again or gives up.
                        Verdict(cookie, NF_DROP);
                        break;
                }
            },
            ReadProxyLimits());
        if (!m_proxy->Start()) {
            m_proxy.reset();
            Close();
            return false;
        }
        RemoveChains();  // what a run that did not stop may have left
        if (m_stop < 0 || !InstallChains(m_iptables, true)) {
            RemoveChains();
            Close();
            return false;
        }
        // IPv6 stays unfiltered where ip6tables cannot install; Stop removes what it left.
        if (!m_ip6tables.empty())
            InstallChains(m_ip6tables, false);
        for (auto& worker : m_workers)
            worker->thread = std::thread(&CNetfilterBackend::ThreadProc, this, worker.get());
        return true;
    }

    void Stop() override {
        // No new connection reaches the queues; those already in them are still read and decided.
        RemoveChains();
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0) {
        }
        for (auto& worker : m_workers)
            if (worker->thread.joinable())
                worker->thread.join();
        ReleaseAll();
        // The connections already redirected end with the proxy.
        if (m_proxy)
            m_proxy->Stop();
        Close();
        m_proxy.reset();
    }

    NF_STATUS PostData(ENDPOINT_ID id, bool toRemote, const char* buf, int len) override {
        return m_proxy ? m_proxy->Post(id, toRemote, buf, len) : NF_STATUS_INVALID_ENDPOINT_ID;
    }
    NF_STATUS DisableFiltering(ENDPOINT_ID id) override {
        return m_proxy ? m_proxy->Disable(id) : NF_STATUS_INVALID_ENDPOINT_ID;
    }
    NF_STATUS CloseStream(ENDPOINT_ID id) override {
        return m_proxy ? m_proxy->Shutdown(id) : NF_STATUS_INVALID_ENDPOINT_ID;
    }

protected:
    void Settle(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, uint64_t cookie, bool allowed) override {
        StreamQuery filtered = GetStreamQuery();
        const bool canRedirect = m_proxy && info.direction == NF_D_OUT && info.ip_family == 2;
        const bool redirect = allowed && filtered && filtered(id, info, canRedirect) && canRedirect;
        if (redirect) {
            // The SYN waits until the proxy reached the destination; past the proxy's limits, or without
            // a socket, it cannot be filtered and is refused.
            if (!m_proxy->Expect(id, info, cookie))
                Verdict(cookie, NF_REPEAT, kRejectMark);
        } else if (allowed) {
            Verdict(cookie, NF_ACCEPT);
        } else {
            Verdict(cookie, NF_REPEAT, kRejectMark);
        }
    }

private:
    bool InstallChains(const std::string& tool, bool withRedirect) {
        const std::string reject = Hex(kRejectMark), redirect = Hex(kRedirectMark), bypass = Hex(kBypassMark),
                          unreachable = Hex(kUnreachableMark);
        const std::string queues =
            std::to_string(kQueueNumber) + ":" + std::to_string(kQueueNumber + kWorkers - 1);
        // The bypass lets traffic pass when no reader is bound, so a service that died blocks nothing. The
        // balance is by flow, so a SYN sent again meets its first one's worker.
        const std::vector<std::string> toQueue{"-j", "NFQUEUE", "--queue-balance", queues, "--queue-bypass"};
        auto add = [&](const char* table, const char* chain, std::vector<std::string> rule) {
            std::vector<std::string> arguments{"-w", "-t", table, "-A", chain};
            arguments.insert(arguments.end(), rule.begin(), rule.end());
            return RunTool(tool, arguments);
        };
        for (const ChainPlace& place : kChains) {
            if (std::string(place.table) == "nat" && !withRedirect)
                continue;
            if (!RunTool(tool, {"-w", "-t", place.table, "-N", place.chain}))
                return false;
        }
        const bool rules =
            // Outbound: the proxy's own connections and a refused SYN's second pass skip the queue.
            add("mangle", kOutChain, {"-m", "mark", "--mark", bypass, "-j", "RETURN"}) &&
            add("mangle", kOutChain, {"-m", "mark", "--mark", reject, "-j", "RETURN"}) &&
            (!withRedirect ||
             add("mangle", kOutChain, {"-m", "mark", "--mark", unreachable, "-j", "RETURN"})) &&
            add("mangle", kOutChain, toQueue) &&
            add("filter", kOutChain,
                {"-p", "tcp", "-m", "mark", "--mark", reject, "-j", "REJECT", "--reject-with",
                 "tcp-reset"}) &&
            (!withRedirect || add("filter", kOutChain,
                                  {"-p", "tcp", "-m", "mark", "--mark", unreachable, "-j", "REJECT",
                                   "--reject-with", "icmp-host-unreachable"})) &&
            // Inbound: a connection redirected to the proxy was decided on its way out.
            add("filter", kInChain, {"-m", "conntrack", "--ctstate", "DNAT", "-j", "RETURN"}) &&
            add("filter", kInChain,
                {"-p", "tcp", "-m", "mark", "--mark", reject, "-j", "REJECT", "--reject-with",
                 "tcp-reset"}) &&
            add("filter", kInChain, toQueue) &&
            (!withRedirect || add("nat", kNatChain,
                                  {"-p", "tcp", "-m", "mark", "--mark", redirect, "-j", "REDIRECT",
                                   "--to-ports", std::to_string(m_proxy->Port())}));
        if (!rules)
            return false;
        for (const ChainPlace& place : kChains) {
            if (std::string(place.table) == "nat" && !withRedirect)
                continue;
            std::vector<std::string> jump{"-w", "-t", place.table, "-I", place.hook, "1", "-p", "tcp"};
            if (place.synOnly)
                jump.push_back("--syn");
            jump.insert(jump.end(), {"-j", place.chain});
            if (!RunTool(tool, jump))
                return false;
        }
        return true;
    }

    void RemoveChains() {
        for (const std::string& tool : {m_iptables, m_ip6tables}) {
            if (tool.empty())
                continue;
            for (const ChainPlace& place : kChains) {
                std::vector<std::string> jump{"-w", "-t", place.table, "-D", place.hook, "-p", "tcp"};
                if (place.synOnly)
                    jump.push_back("--syn");
                jump.insert(jump.end(), {"-j", place.chain});
                while (RunTool(tool, jump)) {
                }
                RunTool(tool, {"-w", "-t", place.table, "-F", place.chain});
                RunTool(tool, {"-w", "-t", place.table, "-X", place.chain});
            }
        }
    }

    // One queue with its reader.
    struct Worker {
        CNetfilterBackend* backend = nullptr;
        unsigned index = 0;
        std::mutex sendLock;  // guards queue and handle for the verdicts sent from any thread
        nfq_handle* handle = nullptr;
        nfq_q_handle* queue = nullptr;
        std::thread thread;
        // Held connections by their packet's addresses; touched by the worker's thread only.
        std::map<std::tuple<bool, bool, std::string, uint16_t, std::string, uint16_t>, ENDPOINT_ID> held;
    };

    void Close() {
        for (auto& worker : m_workers) {
            std::lock_guard<std::mutex> lock(worker->sendLock);
            if (worker->queue)
                nfq_destroy_queue(worker->queue);
            worker->queue = nullptr;
            if (worker->handle)
                nfq_close(worker->handle);
            worker->handle = nullptr;
        }
        m_workers.clear();
        if (m_stop >= 0)
            close(m_stop);
        m_stop = -1;
    }

    void ThreadProc(Worker* worker) {
        m_handler->threadStart();
        const int fd = nfq_fd(worker->handle);
        // The kernel drops nothing for a full socket buffer: it waits in the queue, counted there.
        int one = 1;
        setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
        std::vector<char> buffer(65536);
        auto lastCheck = std::chrono::steady_clock::now();
        for (;;) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int ready = poll(waits, 2, worker->held.empty() ? -1 : kHeldCheckMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (waits[1].revents)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastCheck >= std::chrono::milliseconds(kHeldCheckMs)) {
                lastCheck = now;
                DropAbandoned(*worker);
            }
            if (ready == 0)
                continue;
            ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0)
                nfq_handle_packet(worker->handle, buffer.data(), static_cast<int>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != ENOBUFS)
                break;
        }
        m_handler->threadEnd();
    }

    // A held outbound connection whose program gave up (its socket is gone) is dropped and reported closed,
    // so that nothing waits on it any longer.
    void DropAbandoned(Worker& worker) {
        for (auto it = worker.held.begin(); it != worker.held.end();) {
            const auto& [inbound, v6, local, localPort, remote, remotePort] = it->first;
            const ENDPOINT_ID id = it->second;
            if (!IsHeld(id)) {
                it = worker.held.erase(it);
                continue;
            }
            SocketKey key;
            key.v6 = v6;
            std::memcpy(key.local, local.data(), 16);
            std::memcpy(key.remote, remote.data(), 16);
            key.localPort = localPort;
            key.remotePort = remotePort;
            if (inbound || COwnerFinder::Exists(key)) {
                ++it;
                continue;
            }
            NF_TCP_CONN_INFO info;
            info.direction = NF_D_OUT;
            info.ip_family = v6 ? 23 : 2;
            PutWindowsAddress(info.localAddress, v6, key.local, htons(localPort));
            PutWindowsAddress(info.remoteAddress, v6, key.remote, htons(remotePort));
            CBackend::Close(id);
            m_handler->tcpClosed(id, &info);
            it = worker.held.erase(it);
        }
    }

    static int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
        auto* worker = static_cast<Worker*>(context);
        worker->backend->HandlePacket(*worker, data);
        return 0;
    }

    void HandlePacket(Worker& worker, nfq_data* data) {
        nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
        if (!header)
            return;
        const uint64_t cookie = (static_cast<uint64_t>(worker.index) << 32) | ntohl(header->packet_id);
        unsigned char* payload = nullptr;
        int length = nfq_get_payload(data, &payload);
        SocketKey packet;
        uint16_t srcPort = 0, dstPort = 0;
        uint8_t src[16] = {}, dst[16] = {};
        if (!ParseTcp(payload, length, packet.v6, src, srcPort, dst, dstPort)) {
            Verdict(cookie, NF_ACCEPT);
            return;
        }
        const bool inbound = header->hook == NF_INET_LOCAL_IN;
        std::memcpy(packet.local, inbound ? dst : src, 16);
        std::memcpy(packet.remote, inbound ? src : dst, 16);
        packet.localPort = ntohs(inbound ? dstPort : srcPort);
        packet.remotePort = ntohs(inbound ? srcPort : dstPort);

        // A SYN sent again while the first one is held adds nothing: it is dropped.
        if (!inbound && !packet.v6 && m_proxy) {
            uint32_t address = 0;
            std::memcpy(&address, packet.local, 4);
            if (m_proxy->IsConnecting(address, htons(packet.localPort))) {
                Verdict(cookie, NF_DROP);
                return;
            }
        }
        auto tuple = std::make_tuple(
            inbound, packet.v6, std::string(reinterpret_cast<char*>(packet.local), 16), packet.localPort,
            std::string(reinterpret_cast<char*>(packet.remote), 16), packet.remotePort);
        auto known = worker.held.find(tuple);
        if (known != worker.held.end()) {
            if (IsHeld(known->second)) {
                Verdict(cookie, NF_DROP);
                return;
            }
            worker.held.erase(known);
        }
        for (auto it = worker.held.begin(); it != worker.held.end();)
            it = IsHeld(it->second) ? std::next(it) : worker.held.erase(it);

        NF_TCP_CONN_INFO info;
        info.direction = inbound ? NF_D_IN : NF_D_OUT;
        info.ip_family = packet.v6 ? 23 : 2;
        info.processId = m_owners.Find(packet);
        PutWindowsAddress(info.localAddress, packet.v6, packet.local, htons(packet.localPort));
        PutWindowsAddress(info.remoteAddress, packet.v6, packet.remote, htons(packet.remotePort));
        ENDPOINT_ID id = NewConnection(info, cookie);
        if (IsHeld(id))
            worker.held[tuple] = id;
    }

    static bool ParseTcp(const unsigned char* p, int length, bool& v6, uint8_t (&src)[16], uint16_t& srcPort,
                         uint8_t (&dst)[16], uint16_t& dstPort) {
        if (!p || length < 20)
            return false;
        int offset = 0;
        const int version = p[0] >> 4;
        if (version == 4) {
            v6 = false;
            offset = (p[0] & 0x0F) * 4;
            if (p[9] != IPPROTO_TCP || offset < 20)
                return false;
            std::memcpy(src, p + 12, 4);
            std::memcpy(dst, p + 16, 4);
        } else if (version == 6 && length >= 40) {
            v6 = true;
            // The chains match only a TCP header right after the fixed one.
            if (p[6] != IPPROTO_TCP)
                return false;
            offset = 40;
            std::memcpy(src, p + 8, 16);
            std::memcpy(dst, p + 24, 16);
        } else {
            return false;
        }
        if (length < offset + 4)
            return false;
        std::memcpy(&srcPort, p + offset, 2);
        std::memcpy(&dstPort, p + offset + 2, 2);
        return true;
    }

    // Sent from any thread; the cookie names the worker and its packet.
    void Verdict(uint64_t cookie, uint32_t verdict, uint32_t mark = 0) {
        const unsigned index = static_cast<unsigned>(cookie >> 32);
        const uint32_t packetId = static_cast<uint32_t>(cookie);
        if (index >= m_workers.size())
            return;
        Worker& worker = *m_workers[index];
        std::lock_guard<std::mutex> lock(worker.sendLock);
        if (!worker.queue)
            return;
        if (mark)
            nfq_set_verdict2(worker.queue, packetId, verdict, mark, 0, nullptr);
        else
            nfq_set_verdict(worker.queue, packetId, verdict, 0, nullptr);
    }

    std::string m_iptables, m_ip6tables;
    // Filled by Start and emptied by Close only, while no worker runs.
    std::vector<std::unique_ptr<Worker>> m_workers;
    int m_stop = -1;  // eventfd that ends the workers
    std::unique_ptr<CProxy> m_proxy;
    COwnerFinder m_owners;
};

}  // namespace

std::unique_ptr<CBackend> MakeNetfilterBackend() {
    return std::make_unique<CNetfilterBackend>();
}

}  // namespace Nf
