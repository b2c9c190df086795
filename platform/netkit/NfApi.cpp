// The nfapi calls, the connection states both backends share, and the in-process test backend.
#include <nfapi.h>
#include <telvar/NetTest.h>
#include <telvar/NfapiTest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netkit/nfcore.h"
#include "netkit/nfproxy.h"

namespace Nf {

// Takes a connection through both handler callbacks and then settles or holds it. The callbacks
// run without m_lock, because the handler may call nf_tcpSetConnectionState or nf_tcpClose from
// inside them, and those lock the same non-recursive mutex.
ENDPOINT_ID CBackend::NewConnection(NF_TCP_CONN_INFO& info, uint64_t cookie) {
    ENDPOINT_ID id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The entry is stored before the first callback so that calls the handler makes with this
        // id find it.
        id = m_nextId++;
        m_connections[id].cookie = cookie;
        m_connections[id].info = info;
    }
    // Allow is the default: a handler that leaves the flag alone lets the connection through. The
    // flag is written into the caller's structure.
    info.filteringFlag = NF_ALLOW;
    m_handler->tcpConnectRequest(id, &info);
    const uint32_t flags = info.filteringFlag;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_connections.find(id);
        it->second.requestFlags = flags;
        // A connection blocked at the request stage is decided here, and its tcpConnected is never
        // called.
        if (flags & NF_BLOCK) {
            Decide(it, false);
            return id;
        }
    }
    // A request left suspended is kept for tcpConnected, which holds it or lets it go.
    m_handler->tcpConnected(id, &info);
    std::lock_guard<std::mutex> lock(m_lock);
    // Looked up afresh, because the entry may have been decided, and on some backends erased,
    // while the lock was free. Only a connection still in Events is handled below; an earlier
    // decision stands.
    auto it = m_connections.find(id);
    if (it != m_connections.end() && it->second.state == State::Events) {
        // Set when the handler asked for suspension during a callback. For example,
        // nf_tcpSetConnectionState(id, 1) inside tcpConnected leads to Held here, and a later call
        // with 0 allows the connection. Without such a request it is allowed at once.
        if (it->second.holdAsked) {
            it->second.state = State::Held;
            m_decided.notify_all();
        } else {
            Decide(it, true);
        }
    }
    return id;
}

// The single place where a connection gets its final state. The caller must hold m_lock and pass a
// valid iterator, and must not use that iterator afterwards unless KeepsDecided is true.
void CBackend::Decide(std::map<ENDPOINT_ID, Connection>::iterator it, bool allowed) {
    it->second.state = allowed ? State::Allowed : State::Blocked;
    // Runs before the erase because it is handed the info stored in the entry. It is called under
    // m_lock, so an override must not call back into methods that take that lock.
    Settle(it->first, it->second.info, it->second.cookie, allowed);
    if (!KeepsDecided())
        m_connections.erase(it);
    // Wakes WaitDecided, which then looks its id up again.
    m_decided.notify_all();
}

NF_STATUS CBackend::SetConnectionState(ENDPOINT_ID id, int32_t suspended) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_connections.find(id);
    // Where decided entries are not kept, a call that comes after the decision ends here instead
    // of in the success case below.
    if (it == m_connections.end())
        return NF_STATUS_INVALID_ENDPOINT_ID;
    Connection& connection = it->second;
    if (connection.state == State::Allowed || connection.state == State::Blocked)
        return NF_STATUS_SUCCESS;  // the packet went its way; nothing more to hold or resume
    if (suspended) {
        // Only notes the wish. During the callbacks NewConnection turns it into Held; on a
        // connection already held it changes nothing.
        connection.holdAsked = true;
    } else if (connection.state == State::Held || connection.holdAsked) {
        // A resume decides only if a hold was asked for before. Otherwise it does nothing, and
        // NewConnection allows the connection itself once the callbacks are over.
        Decide(it, true);
    }
    return NF_STATUS_SUCCESS;
}

NF_STATUS CBackend::Close(ENDPOINT_ID id) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        // An id without an entry is passed on to CloseStream, with the lock released first so that
        // the override is free to take it.
        lock.unlock();
        return CloseStream(id);
    }
    // Closing an undecided connection blocks it. One that is already decided keeps its state, and
    // the call still reports success.
    if (it->second.state == State::Events || it->second.state == State::Held)
        Decide(it, false);
    return NF_STATUS_SUCCESS;
}

// Allows whatever is still undecided, so that stopping the filter does not leave connections
// hanging.
void CBackend::ReleaseAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        // Taken before Decide, which may erase the current entry. Erasing from a map leaves
        // iterators to other entries valid.
        auto next = std::next(it);
        if (it->second.state == State::Held || it->second.state == State::Events)
            Decide(it, true);
        it = next;
    }
}

// Also true while the handler callbacks are still running, not just in the Held state. An unknown
// id counts as not held.
bool CBackend::IsHeld(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_connections.find(id);
    return it != m_connections.end() &&
           (it->second.state == State::Held || it->second.state == State::Events);
}

State CBackend::StateOf(ENDPOINT_ID id, bool& known) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_connections.find(id);
    known = it != m_connections.end();
    // Blocked is only a filler for an unknown id; callers have to look at known first.
    return known ? it->second.state : State::Blocked;
}

uint32_t CBackend::RequestFlags(ENDPOINT_ID id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? 0 : it->second.requestFlags;
}

// Returns at once for an unknown or decided id. On timeout it returns the state as it stands, so
// the caller can still get Held or Events.
State CBackend::WaitDecided(ENDPOINT_ID id, uint32_t timeoutMs, bool& known) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Searches by id on each check instead of keeping an iterator, since the entry may be erased
    // while the wait has released the lock.
    auto held = [&] {
        auto it = m_connections.find(id);
        return it != m_connections.end() &&
               (it->second.state == State::Held || it->second.state == State::Events);
    };
    m_decided.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !held(); });
    auto it = m_connections.find(id);
    known = it != m_connections.end();
    return known ? it->second.state : State::Blocked;
}

void CBackend::AddRule(const NF_RULE& rule, bool toHead) {
    std::lock_guard<std::mutex> lock(m_rulesLock);
    // Order is kept: adding A and B at the tail and then C at the head gives C, A, B.
    m_rules.insert(toHead ? m_rules.begin() : m_rules.end(), rule);
}

std::vector<NF_RULE> CBackend::Rules() {
    std::lock_guard<std::mutex> lock(m_rulesLock);
    // Returns a copy, so the caller can go through the rules without holding the lock.
    return m_rules;
}

// A readable registry value settles the question, even when it names something else; the
// environment variable counts only if that read fails. The registry text is compared without
// regard to case, the variable exactly, so "Test" works in the first and not in the second.
bool TestBackendConfigured() {
    wchar_t value[64] = {};
    // The size is in bytes, not characters. A longer value makes the read fail.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"TrafficFilterBackend",
                     RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
        return lstrcmpiW(value, L"test") == 0;
    const char* fallback = std::getenv("TELVAR_TRAFFIC_FILTER");
    return fallback && std::string(fallback) == "test";
}

// A missing value, one of another type and any text other than "block" all give false.
bool QueueOverflowBlocks() {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"TrafficQueueOverflow",
                        RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
           lstrcmpiW(value, L"block") == 0;
}

namespace {

// Zero is treated like a missing value, so a limit cannot be set to 0 this way; the fallback is
// used instead.
DWORD MachineNumber(const wchar_t* name, DWORD fallback) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", name, RRF_RT_REG_DWORD, nullptr,
                        &value, &size) == ERROR_SUCCESS &&
                   value > 0
               ? value
               : fallback;
}

}  // namespace

ProxyLimits ReadProxyLimits() {
    ProxyLimits limits;
    limits.perUser = MachineNumber(L"TrafficProxyPerUser", limits.perUser);
    limits.total = MachineNumber(L"TrafficProxyTotal", limits.total);
    // The cap of one day is applied before the multiplication, so the result fits an int: 90
    // seconds gives 90000, and 4000000 seconds is cut to 86400 and gives 86400000.
    limits.idleMs = static_cast<int>(
        std::min<DWORD>(MachineNumber(L"TrafficProxyIdleSeconds", static_cast<DWORD>(limits.idleMs / 1000)),
                        24 * 3600) *
        1000);
    const unsigned budget = DescriptorBudget();
    // The total may use at most a third of the descriptor budget, whatever was configured: a
    // budget of 1024 limits it to 341.
    limits.total = std::min(limits.total, budget / 3);
    return limits;
}

namespace {

// Atomic so that it can be replaced while other threads read it. It is null until set, and
// GetStreamQuery passes that null on.
std::atomic<StreamQuery> g_streamQuery{nullptr};

}  // namespace

void SetStreamQuery(StreamQuery query) {
    g_streamQuery.store(query);
}

StreamQuery GetStreamQuery() {
    return g_streamQuery.load();
}

namespace {

// Keeps every connection so that tests can read what became of it, and what was posted into it; nothing
// is queued anywhere.
class CTestBackend : public CBackend {
public:
    bool Start() override {
        m_handler->threadStart();
        return true;
    }
    void Stop() override {
        // Releasing comes first, so that threads in WaitDecided wake up and connections are
        // decided before the handler is told that the thread ends.
        ReleaseAll();
        m_handler->threadEnd();
    }
    // Only hands out a number; nothing is recorded for the id until data or a state is stored
    // under it.
    ENDPOINT_ID NewUdp() { return m_nextUdp++; }

    // Appends to what was posted before, so "ab" and then "c" are read back as "abc". The id is
    // not checked against the known connections, which lets UDP ids share the same maps.
    NF_STATUS PostData(ENDPOINT_ID id, bool toRemote, const char* buf, int len) override {
        if (!buf || len < 0)
            return NF_STATUS_FAIL;
        std::lock_guard<std::mutex> lock(m_dataLock);
        (toRemote ? m_sent : m_delivered)[id].append(buf, static_cast<size_t>(len));
        return NF_STATUS_SUCCESS;
    }
    NF_STATUS DisableFiltering(ENDPOINT_ID id) override {
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_disabled[id] = true;
        return NF_STATUS_SUCCESS;
    }
    std::string Take(ENDPOINT_ID id, bool toRemote) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        std::string bytes;
        // The swap empties the stored string, so the next call returns only bytes posted since
        // this one.
        bytes.swap((toRemote ? m_sent : m_delivered)[id]);
        return bytes;
    }
    bool Disabled(ENDPOINT_ID id) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_disabled[id];
    }
    int32_t UdpState(ENDPOINT_ID id) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        // -1 means that no state was ever set, which keeps it apart from a stored 0.
        return m_udpStates.count(id) ? m_udpStates[id] : -1;
    }
    void SetUdpState(ENDPOINT_ID id, int32_t suspended) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_udpStates[id] = suspended;
    }

protected:
    // No packet waits outside this backend, so a decision needs no action beyond the state in the
    // entry.
    void Settle(ENDPOINT_ID, const NF_TCP_CONN_INFO&, uint64_t, bool) override {}
    // Entries stay after the decision; otherwise StateOf could not report Allowed or Blocked
    // afterwards.
    bool KeepsDecided() const override { return true; }

private:
    std::mutex m_dataLock;  // guards the four maps below
    std::map<ENDPOINT_ID, std::string> m_sent, m_delivered;
    std::map<ENDPOINT_ID, bool> m_disabled;
    std::map<ENDPOINT_ID, int32_t> m_udpStates;

    std::atomic<ENDPOINT_ID> m_nextUdp{1ull << 62};  // apart from the TCP ids
};

enum class Kind { Netfilter, Test };

Kind ConfiguredKind() {
    return TestBackendConfigured() ? Kind::Test : Kind::Netfilter;
}

// The running backend. Callers take a copy, so a backend that nf_free stops stays alive for a call in
// flight on another thread; its calls fail once it is stopped.
std::mutex g_lock;  // guards g_backend and g_kind
std::shared_ptr<CBackend> g_backend;
Kind g_kind = Kind::Netfilter;
std::mutex g_startStop;  // serialises nf_init and nf_free

std::shared_ptr<CBackend> Running() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_backend;
}

std::shared_ptr<CTestBackend> RunningTest() {
    std::lock_guard<std::mutex> lock(g_lock);
    // The cast is valid because g_kind is written together with g_backend under the same lock.
    // After nf_free the kind stays as it was, but the pointer is null and so is the result.
    return g_kind == Kind::Test ? std::static_pointer_cast<CTestBackend>(g_backend) : nullptr;
}

}  // namespace
}  // namespace Nf

// Only one backend can run at a time, so a second call without nf_free in between fails. The
// handler is kept as a plain pointer and must stay valid at least until nf_free returns.
NF_STATUS nf_init(const char*, nfapi::NF_EventHandler* pHandler) {
    if (!pHandler)
        return NF_STATUS_FAIL;
    // Held for the whole start, so two threads cannot both find nothing running. The lock is not
    // recursive: a handler must not call nf_init or nf_free from threadStart or threadEnd.
    std::lock_guard<std::mutex> startStop(Nf::g_startStop);
    if (Nf::Running())
        return NF_STATUS_FAIL;
    // The setting is read on each start, so a change takes effect with the next nf_init and not on
    // a running backend.
    const Nf::Kind kind = Nf::ConfiguredKind();
    std::shared_ptr<Nf::CBackend> backend;
    if (kind == Nf::Kind::Test)
        backend = std::make_shared<Nf::CTestBackend>();
    else
        backend = Nf::MakeNetfilterBackend();
    // Must be set before the backend is published and started, as both can lead to handler calls.
    backend->m_handler = pHandler;
    {
        // Published before the start: events of the first connections may call back at once.
        std::lock_guard<std::mutex> lock(Nf::g_lock);
        Nf::g_backend = backend;
        Nf::g_kind = kind;
    }
    // Runs without g_lock, which calls made by the handler during the start need. If the start
    // fails, the backend is withdrawn again so that a later nf_init can succeed.
    if (!backend->Start()) {
        std::lock_guard<std::mutex> lock(Nf::g_lock);
        Nf::g_backend.reset();
        return NF_STATUS_FAIL;
    }
    return NF_STATUS_SUCCESS;
}

void nf_free() {
    std::lock_guard<std::mutex> startStop(Nf::g_startStop);
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    if (!backend)
        return;
    // The backend is still published while it stops, so handler code running during the stop can
    // still reach it. The reset afterwards drops only this reference.
    backend->Stop();
    std::lock_guard<std::mutex> lock(Nf::g_lock);
    Nf::g_backend.reset();
}

NF_STATUS nf_tcpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    return backend ? backend->SetConnectionState(id, suspended) : NF_STATUS_NOT_INITIALIZED;
}

NF_STATUS nf_tcpClose(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    return backend ? backend->Close(id) : NF_STATUS_NOT_INITIALIZED;
}

NF_STATUS nf_addRule(NF_RULE* pRule, int toHead) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    if (!backend)
        return NF_STATUS_NOT_INITIALIZED;
    if (!pRule)
        return NF_STATUS_FAIL;
    // The rule is copied into the list, so the caller may reuse or free its own.
    backend->AddRule(*pRule, toHead != 0);
    return NF_STATUS_SUCCESS;
}

NF_STATUS nf_tcpDisableFiltering(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    return backend ? backend->DisableFiltering(id) : NF_STATUS_NOT_INITIALIZED;
}

NF_STATUS nf_tcpPostSend(ENDPOINT_ID id, const char* buf, int len) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    return backend ? backend->PostData(id, true, buf, len) : NF_STATUS_NOT_INITIALIZED;
}

NF_STATUS nf_tcpPostReceive(ENDPOINT_ID id, const char* buf, int len) {
    std::shared_ptr<Nf::CBackend> backend = Nf::Running();
    return backend ? backend->PostData(id, false, buf, len) : NF_STATUS_NOT_INITIALIZED;
}

// UDP is never queued on the netfilter backend: its posts reach no connection there.
NF_STATUS nf_udpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    // Separates two failures: with another backend running the id is invalid, and with none the
    // library is not initialised.
    if (!backend)
        return Nf::Running() ? NF_STATUS_INVALID_ENDPOINT_ID : NF_STATUS_NOT_INITIALIZED;
    backend->SetUdpState(id, suspended);
    return NF_STATUS_SUCCESS;
}

NF_STATUS nf_udpPostSend(ENDPOINT_ID id, const unsigned char*, const char* buf, int len, NF_UDP_OPTIONS*) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return Nf::Running() ? NF_STATUS_INVALID_ENDPOINT_ID : NF_STATUS_NOT_INITIALIZED;
    // The address and the options are ignored; only the bytes are recorded under the id.
    return backend->PostData(id, true, buf, len);
}

NF_STATUS nf_udpPostReceive(ENDPOINT_ID id, const unsigned char*, const char* buf, int len, NF_UDP_OPTIONS*) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return Nf::Running() ? NF_STATUS_INVALID_ENDPOINT_ID : NF_STATUS_NOT_INITIALIZED;
    return backend->PostData(id, false, buf, len);
}

namespace Nfapi::Test {

namespace {

ConnectionState Public(Nf::State state, bool known) {
    if (!known)
        return ConnectionState::Unknown;
    switch (state) {
        case Nf::State::Allowed:
            return ConnectionState::Allowed;
        case Nf::State::Blocked:
            return ConnectionState::Blocked;
        // Both Held and Events land here, so a connection whose callbacks are still running is
        // shown to tests as held.
        default:
            return ConnectionState::Held;
    }
}

}  // namespace

bool IsRunning() {
    return Nf::RunningTest() != nullptr;
}

ENDPOINT_ID ConnectTcp(const NF_TCP_CONN_INFO& info) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return 0;
    // NewConnection writes the verdict into the structure, so it gets a copy and the caller's
    // stays unchanged. Both callbacks run on this thread and are finished when the id is returned;
    // 0 means that no test backend is running.
    NF_TCP_CONN_INFO copy = info;
    return backend->NewConnection(copy, 0);
}

ENDPOINT_ID CreateUdp(const NF_UDP_CONN_INFO& info) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return 0;
    NF_UDP_CONN_INFO copy = info;
    ENDPOINT_ID id = backend->NewUdp();
    // Called directly on this thread. Unless the handler sets a state for the id, UdpState reports
    // -1 for it.
    backend->m_handler->udpCreated(id, &copy);
    return id;
}

uint32_t RequestFlags(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend ? backend->RequestFlags(id) : 0;
}

ConnectionState State(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return ConnectionState::Unknown;
    bool known = false;
    Nf::State state = backend->StateOf(id, known);
    return Public(state, known);
}

std::vector<NF_RULE> Rules() {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend ? backend->Rules() : std::vector<NF_RULE>{};
}

// Hands the bytes straight to the handler without looking at the connection's state. They show up
// in TakeSent only if the handler posts them on with nf_tcpPostSend.
void SendData(ENDPOINT_ID id, const std::string& bytes) {
    if (std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest())
        backend->m_handler->tcpSend(id, bytes.data(), static_cast<int>(bytes.size()));
}

// The opposite direction: what the handler passes on with nf_tcpPostReceive is read back through
// TakeDelivered.
void ReceiveData(ENDPOINT_ID id, const std::string& bytes) {
    if (std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest())
        backend->m_handler->tcpReceive(id, bytes.data(), static_cast<int>(bytes.size()));
}

// Only informs the handler; the connection's entry and state remain readable.
void CloseTcp(ENDPOINT_ID id) {
    if (std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest()) {
        NF_TCP_CONN_INFO info;
        backend->m_handler->tcpClosed(id, &info);
    }
}

std::string TakeSent(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend ? backend->Take(id, true) : std::string();
}

std::string TakeDelivered(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend ? backend->Take(id, false) : std::string();
}

bool FilteringDisabled(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend && backend->Disabled(id);
}

int32_t UdpState(ENDPOINT_ID id) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    return backend ? backend->UdpState(id) : -1;
}

// Held means that the time ran out before a decision. Unknown stands for a missing entry as well
// as for no test backend.
ConnectionState WaitDecided(ENDPOINT_ID id, uint32_t timeoutMs) {
    std::shared_ptr<Nf::CTestBackend> backend = Nf::RunningTest();
    if (!backend)
        return ConnectionState::Unknown;
    bool known = false;
    Nf::State state = backend->WaitDecided(id, timeoutMs, known);
    return Public(state, known);
}

}  // namespace Nfapi::Test

namespace Telvar::NetTest {

// Stores the name that TestBackendConfigured reads, creating the key if needed. It has to be
// called before nf_init to have an effect on that start, and name must not be null.
bool SetTrafficFilterBackend(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Counts bytes including the terminator: "test" takes 5 times the size of a wchar_t.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(name) + 1) * sizeof(wchar_t));
    const bool stored = RegSetValueExW(key, L"TrafficFilterBackend", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(name), bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

}  // namespace Telvar::NetTest
