// The kit's calls and its backends. The test backend keeps the filters attached per connection and
// records every posted object; the netfilter backend (transparent proxy) is not part of this build, so
// starting on it fails as the kit fails without its driver.
#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

using namespace ProtocolFilters;

enum class Backend { None, Test };

// Lock order: g_sinkLock, then g_stateLock. The sink lock is held shared across each event, so
// pf_free waits until no event is running in the sink; the calls a sink makes during an event take
// only the state lock.
std::shared_mutex g_sinkLock;  // guards g_events and g_backend
PFEvents* g_events = nullptr;
Backend g_backend = Backend::None;
std::mutex g_stateLock;  // guards g_started, g_filters and g_posted
bool g_started = false;
std::map<uint64_t, std::vector<PF_FilterType>> g_filters;
std::vector<Netkit::Test::PostedObject> g_posted;

Backend ConfiguredBackend() {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"TrafficFilterBackend",
                     RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
        lstrcmpiW(value, L"test") == 0)
        return Backend::Test;
    return Backend::None;
}

}  // namespace

namespace ProtocolFilters {

bool pf_init(PFEvents* events, const wchar_t*) {
    if (!events)
        return false;
    const Backend backend = ConfiguredBackend();
    if (backend == Backend::None)
        return false;
    std::unique_lock<std::shared_mutex> sink(g_sinkLock);
    if (g_events)
        return false;
    g_events = events;
    g_backend = backend;
    std::lock_guard<std::mutex> state(g_stateLock);
    g_started = true;
    g_filters.clear();
    g_posted.clear();
    return true;
}

void pf_free() {
    std::unique_lock<std::shared_mutex> sink(g_sinkLock);
    g_events = nullptr;
    g_backend = Backend::None;
    std::lock_guard<std::mutex> state(g_stateLock);
    g_started = false;
    g_filters.clear();
}

bool pf_addFilter(uint64_t id, PF_FilterType type, uint32_t, bool atEnd) {
    std::lock_guard<std::mutex> state(g_stateLock);
    if (!g_started)
        return false;
    std::vector<PF_FilterType>& chain = g_filters[id];
    chain.insert(atEnd ? chain.end() : chain.begin(), type);
    return true;
}

int pf_getFilterCount(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    auto found = g_filters.find(id);
    return found == g_filters.end() ? 0 : static_cast<int>(found->second.size());
}

bool pf_postObject(uint64_t id, PFObject* object) {
    if (!object)
        return false;
    Netkit::Test::PostedObject posted{id, object->getType(), Netkit::SerializeObject(object)};
    std::lock_guard<std::mutex> state(g_stateLock);
    if (!g_started)
        return false;
    g_posted.push_back(std::move(posted));
    return true;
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
    auto found = g_filters.find(id);
    return found == g_filters.end() ? std::vector<PF_FilterType>{} : found->second;
}

void CloseConnection(uint64_t id) {
    std::lock_guard<std::mutex> state(g_stateLock);
    g_filters.erase(id);
}

}  // namespace Netkit::Test
