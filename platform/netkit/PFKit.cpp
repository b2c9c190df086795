// The kit's calls, its handler of the packet filter's events and its backends. Both backends keep the
// filters attached per connection and pass connections and unfiltered data on to the sink. The netfilter
// backend cuts the streams of filtered connections (which its packet filter hands over through the
// transparent proxy) into objects and sends posted objects on through the sink; the test backend passes
// all data as it comes and records every posted object.
#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "netkit/nfcore.h"
#include "netkit/pfcutter.h"

namespace {

using namespace ProtocolFilters;

enum class Backend { None, Netfilter, Test };

// What the kit keeps of one connection.
struct KitConnection {
    bool reported = false;  // the sink has had its tcpConnected
    std::vector<PF_FilterType> filters;
    std::mutex cutLock;  // serialises the cutting of the connection's two streams
    std::unique_ptr<Netkit::CStreamCutter> cutter;
    // An SMTP message the filter posted: the cutter sends it once the server is ready for it.
    bool mailPosted = false;
    std::string postedMail;
};

// Lock order: g_sinkLock, then a connection's cutLock, then g_stateLock. The sink lock is held shared
// across each event, so pf_free waits until no event is running in the sink; the calls a sink makes
// during an event take only the state lock.
std::shared_mutex g_sinkLock;  // guards g_events and g_backend
PFEvents* g_events = nullptr;
Backend g_backend = Backend::None;
std::mutex g_stateLock;  // guards g_started, g_connections and g_posted
bool g_started = false;
std::map<uint64_t, std::shared_ptr<KitConnection>> g_connections;
std::vector<Netkit::Test::PostedObject> g_posted;

Backend ConfiguredBackend() {
    return Nf::TestBackendConfigured() ? Backend::Test : Backend::Netfilter;
}

bool IsStreamFilter(PF_FilterType type) {
    return type == PF_FILTER_HTTP || type == PF_FILTER_POP3 || type == PF_FILTER_SMTP;
}

std::shared_ptr<KitConnection> FindConnection(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    auto found = g_connections.find(id);
    return found == g_connections.end() ? nullptr : found->second;
}

// Marks the connection reported to the sink; false when it was already.
bool MarkReported(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    std::shared_ptr<KitConnection>& connection = g_connections[id];
    if (!connection)
        connection = std::make_shared<KitConnection>();
    const bool first = !connection->reported;
    connection->reported = true;
    return first;
}

bool HasStreamFilter(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    auto found = g_connections.find(id);
    if (found == g_connections.end())
        return false;
    for (PF_FilterType type : found->second->filters)
        if (IsStreamFilter(type))
            return true;
    return false;
}

// Asked by the packet filter, with its table locked, as an allowed connection goes on. A connection that a
// handler before the kit held at its establishment (the firewall, until its decision) never reached the
// sink: it is reported now, so that the sink chooses its filters. The sink lock is only tried: whoever
// holds it exclusively (pf_free) may wait for the packet filter.
bool QueryStreamFilter(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, bool canRedirect) {
    std::shared_lock<std::shared_mutex> sink(g_sinkLock, std::try_to_lock);
    if (!sink.owns_lock() || !g_events)
        return false;
    if (MarkReported(id)) {
        NF_TCP_CONN_INFO copy = info;
        g_events->tcpConnected(id, &copy);
    }
    const bool filtered = canRedirect && HasStreamFilter(id);
    if (!filtered) {
        // Its data flows in the kernel and its close is not reported.
        std::lock_guard<std::mutex> state(g_stateLock);
        g_connections.erase(id);
    }
    return filtered;
}

// The sink as the cutter reaches it; called with the sink lock held.
class CCutterSink final : public Netkit::CStreamCutter::Sink {
public:
    explicit CCutterSink(uint64_t id) : m_id(id) {}
    void Whole(PFObject* object) override { g_events->dataAvailable(m_id, object); }
    PF_PartResult Part(PFObject* object) override { return g_events->dataPartAvailable(m_id, object); }
    bool TakePostedMail(std::string& wire) override {
        std::shared_ptr<KitConnection> connection = FindConnection(m_id);
        if (!connection)
            return false;
        std::lock_guard<std::mutex> state(g_stateLock);
        const bool posted = connection->mailPosted;
        connection->mailPosted = false;
        wire.swap(connection->postedMail);
        connection->postedMail.clear();
        return posted;
    }
    void Pass(bool toRemote, const std::string& bytes) override {
        if (bytes.empty())
            return;
        if (toRemote)
            g_events->tcpPostSend(m_id, bytes.data(), static_cast<int>(bytes.size()));
        else
            g_events->tcpPostReceive(m_id, bytes.data(), static_cast<int>(bytes.size()));
    }
    void Close() override { nf_tcpClose(m_id); }

private:
    uint64_t m_id;
};

// Data of one direction of a connection, from the packet filter; a zero length ends that direction.
void OnData(ENDPOINT_ID id, bool fromLocal, const char* buf, int len) {
    std::shared_lock<std::shared_mutex> sink(g_sinkLock);
    if (!g_events)
        return;
    std::shared_ptr<KitConnection> connection =
        g_backend == Backend::Netfilter && HasStreamFilter(id) ? FindConnection(id) : nullptr;
    if (!connection) {
        if (len <= 0)
            return;
        if (fromLocal)
            g_events->tcpPostSend(id, buf, len);
        else
            g_events->tcpPostReceive(id, buf, len);
        return;
    }
    std::lock_guard<std::mutex> cut(connection->cutLock);
    if (!connection->cutter) {
        std::vector<PF_FilterType> filters;
        {
            std::lock_guard<std::mutex> state(g_stateLock);
            filters = connection->filters;
        }
        connection->cutter = Netkit::CStreamCutter::Make(filters);
    }
    CCutterSink cutterSink(id);
    connection->cutter->Feed(cutterSink, fromLocal,
                             len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string(), len <= 0);
}

// Passes the packet filter's events on to the sink.
class CKitHandler final : public nfapi::NF_EventHandler {
public:
    void threadStart() override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->threadStart();
    }
    void threadEnd() override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->threadEnd();
    }
    void tcpConnectRequest(ENDPOINT_ID id, NF_TCP_CONN_INFO* info) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->tcpConnectRequest(id, info);
    }
    void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* info) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events && MarkReported(id))
            g_events->tcpConnected(id, info);
    }
    void tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO* info) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        {
            std::lock_guard<std::mutex> state(g_stateLock);
            g_connections.erase(id);
        }
        if (g_events)
            g_events->tcpClosed(id, info);
    }
    void tcpReceive(ENDPOINT_ID id, const char* buf, int len) override { OnData(id, false, buf, len); }
    void tcpSend(ENDPOINT_ID id, const char* buf, int len) override { OnData(id, true, buf, len); }
    void tcpCanReceive(ENDPOINT_ID) override {}
    void tcpCanSend(ENDPOINT_ID) override {}
    void udpCreated(ENDPOINT_ID id, NF_UDP_CONN_INFO* info) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->udpCreated(id, info);
    }
    void udpConnectRequest(ENDPOINT_ID id, NF_UDP_CONN_REQUEST* request) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->udpConnectRequest(id, request);
    }
    void udpClosed(ENDPOINT_ID id, NF_UDP_CONN_INFO* info) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->udpClosed(id, info);
    }
    void udpReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                    NF_UDP_OPTIONS* options) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->udpPostReceive(id, remoteAddress, buf, len, options);
    }
    void udpSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                 NF_UDP_OPTIONS* options) override {
        std::shared_lock<std::shared_mutex> sink(g_sinkLock);
        if (g_events)
            g_events->udpPostSend(id, remoteAddress, buf, len, options);
    }
    void udpCanReceive(ENDPOINT_ID) override {}
    void udpCanSend(ENDPOINT_ID) override {}
};

CKitHandler g_handler;

}  // namespace

namespace ProtocolFilters {

bool pf_init(PFEvents* events, const wchar_t*) {
    if (!events)
        return false;
    const Backend backend = ConfiguredBackend();
    std::unique_lock<std::shared_mutex> sink(g_sinkLock);
    if (g_events)
        return false;
    g_events = events;
    g_backend = backend;
    {
        std::lock_guard<std::mutex> state(g_stateLock);
        g_started = true;
        g_connections.clear();
        g_posted.clear();
    }
    if (backend == Backend::Netfilter)
        Nf::SetStreamQuery(&QueryStreamFilter);
    return true;
}

void pf_free() {
    std::unique_lock<std::shared_mutex> sink(g_sinkLock);
    Nf::SetStreamQuery(nullptr);
    g_events = nullptr;
    g_backend = Backend::None;
    std::lock_guard<std::mutex> state(g_stateLock);
    g_started = false;
    g_connections.clear();
}

nfapi::NF_EventHandler* pf_getNFEventHandler() {
    return &g_handler;
}

bool pf_addFilter(uint64_t id, PF_FilterType type, uint32_t, bool atEnd) {
    std::lock_guard<std::mutex> state(g_stateLock);
    if (!g_started)
        return false;
    std::shared_ptr<KitConnection>& connection = g_connections[id];
    if (!connection)
        connection = std::make_shared<KitConnection>();
    std::vector<PF_FilterType>& chain = connection->filters;
    chain.insert(atEnd ? chain.end() : chain.begin(), type);
    return true;
}

int pf_getFilterCount(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    auto found = g_connections.find(id);
    return found == g_connections.end() ? 0 : static_cast<int>(found->second->filters.size());
}

bool pf_postObject(uint64_t id, PFObject* object) {
    if (!object)
        return false;
    const PF_ObjectType type = object->getType();
    std::string wire = Netkit::SerializeObject(object);
    Backend backend = Backend::None;
    {
        std::lock_guard<std::mutex> state(g_stateLock);
        if (!g_started)
            return false;
        // Read under the state lock: a post comes from inside an event, with the sink lock held shared.
        backend = g_backend;
        if (backend == Backend::Test) {
            g_posted.push_back({id, type, std::move(wire)});
            return true;
        }
        if (type == PF_OBJECT_SMTP_MAIL) {
            auto found = g_connections.find(id);
            if (found == g_connections.end())
                return false;
            found->second->mailPosted = true;
            if (found->second->postedMail.empty())
                found->second->postedMail = std::move(wire);
            else
                found->second->postedMail += wire;
            return true;
        }
    }
    PFEvents* events = g_events;
    if (!events || wire.empty())
        return events != nullptr;
    const bool toRemote = type == PF_OBJECT_HTTP_REQUEST || type == PF_OBJECT_SMTP_MAIL;
    const int length = static_cast<int>(wire.size());
    const NF_STATUS status = toRemote ? events->tcpPostSend(id, wire.data(), length)
                                      : events->tcpPostReceive(id, wire.data(), length);
    return status == NF_STATUS_SUCCESS;
}

}  // namespace ProtocolFilters

namespace Netkit::Test {

bool IsRunning() {
    std::shared_lock<std::shared_mutex> sink(g_sinkLock);
    return g_events && g_backend == Backend::Test;
}

bool DeliverObject(uint64_t id, PFObject* object) {
    std::shared_lock<std::shared_mutex> sink(g_sinkLock);
    if (!g_events || g_backend != Backend::Test || !object)
        return false;
    g_events->dataAvailable(id, object);
    return true;
}

PF_PartResult DeliverPart(uint64_t id, PFObject* object) {
    std::shared_lock<std::shared_mutex> sink(g_sinkLock);
    if (!g_events || g_backend != Backend::Test || !object)
        return PF_PART_COLLECT;
    return g_events->dataPartAvailable(id, object);
}

std::vector<PostedObject> TakePosted() {
    std::lock_guard<std::mutex> state(g_stateLock);
    std::vector<PostedObject> posted;
    posted.swap(g_posted);
    return posted;
}

std::vector<PF_FilterType> Filters(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    auto found = g_connections.find(id);
    return found == g_connections.end() ? std::vector<PF_FilterType>{} : found->second->filters;
}

void CloseConnection(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    g_connections.erase(id);
}

}  // namespace Netkit::Test
