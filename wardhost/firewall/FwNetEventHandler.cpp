/*
 * Sits between the packet filter and a chained event handler and applies the decision core's
 * verdicts to TCP connections. FillConnectionInfo reduces a TCP event to a ConnectionInfo or
 * declares it exempt, and CheckConnection then gives a verdict or leaves the matter open. An open
 * connection is suspended; tcpConnected queues it with the core, and the later answer arrives
 * through ReleaseConnection. At those two events the chained handler hears of a connection only
 * when it is exempt or allowed. The chained pointer is atomic, so it can be replaced while events
 * run.
 */
#include "wardhost/firewall/FwNetEventHandler.h"

#include <winsock2.h>

#include "qcl/ComponentLoggers.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FwCore.h"

namespace Firewall {

namespace {

constexpr DWORD kSystemIdleProcess = 0;
constexpr DWORD kSystemProcess = 4;

const char* DirectionWord(int32_t direction) {
    switch (direction) {
        case DirectionIn:
            return "IN";
        case DirectionOut:
            return "OUT";
        default:
            return "UNKNOWN_DIRECTION";
    }
}

const char* ProtocolWord(int32_t protocol) {
    switch (protocol) {
        case ProtocolTcp:
            return "TCP";
        case ProtocolUdp:
            return "UDP";
        default:
            return "UNKNOWN_PROTOCOL";
    }
}

// Logs BEGIN before the event's work and END after it was passed on.
class CEventTrace {
public:
    // The name is kept as a bare pointer, so it must outlive the object; the callers pass
    // literals. A length of -1 leaves "Len=" out, while an empty buffer still logs "Len=0".
    CEventTrace(const char* name, ENDPOINT_ID id, bool withId, int length = -1)
        : m_name(name), m_id(id), m_withId(withId) {
        QCL_LOG_DEBUG(GetLogger(), "NetEvent '" << m_name << "' BEGIN" << Suffix()
                                                << (length >= 0 ? " Len=" + std::to_string(length) : ""));
    }
    // Being in the destructor, the END line is also written when the event method returns early
    // for a held or blocked connection.
    ~CEventTrace() { QCL_LOG_DEBUG(GetLogger(), "NetEvent '" << m_name << "' END" << Suffix()); }

private:
    std::string Suffix() const { return m_withId ? " ID=" + std::to_string(m_id) : std::string(); }
    const char* m_name;
    ENDPOINT_ID m_id;
    bool m_withId;
};

}  // namespace

CFwNetEventHandler::CFwNetEventHandler(CFwCore& core) : m_core(core) {}

// A null handler ends the chain here. An event that loaded the old pointer before the exchange may
// still be running in it, so the returned handler must stay alive until such calls have finished.
nfapi::NF_EventHandler* CFwNetEventHandler::SetNextHandler(nfapi::NF_EventHandler* handler) {
    return m_next.exchange(handler);
}

bool CFwNetEventHandler::FillConnectionInfo(ConnectionInfo& connection, ENDPOINT_ID id,
                                            const NF_TCP_CONN_INFO* info) {
    // The null test comes first because everything below reads info. The callers dereference their
    // own pointer only after this method returned true, and on false they forward the event
    // unchecked.
    if (!info || !m_core.IsEnabled())
        return false;
    const DWORD processId = info->processId;
    if (processId == GetCurrentProcessId() || processId == kSystemIdleProcess || processId == kSystemProcess)
        return false;
    connection.id = id;
    connection.direction = info->direction == NF_D_IN ? DirectionIn : DirectionOut;
    connection.protocol = ProtocolTcp;
    // These pointers borrow the address bytes inside info, so the ConnectionInfo must not be kept
    // longer than the event's structure.
    connection.localAddress = reinterpret_cast<const SOCKADDR*>(info->localAddress);
    connection.remoteAddress = reinterpret_cast<const SOCKADDR*>(info->remoteAddress);
    return true;
}

void CFwNetEventHandler::LogConnection(ENDPOINT_ID id, const ConnectionInfo& connection, DWORD processId,
                                       const char* verdict) {
    log4cplus::Logger logger = GetLogger();
    // Formatting the address and looking up the process path is work done for the log line alone,
    // so it is skipped when debug output is off.
    if (!logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
        return;
    char address[64] = {};
    DWORD length = sizeof address;
    if (connection.remoteAddress) {
        // The sizes of SOCKADDR_IN6 and SOCKADDR_IN. When the conversion fails the text is emptied
        // and the line is still logged.
        DWORD size = connection.remoteAddress->sa_family == AF_INET6 ? 28 : 16;
        if (WSAAddressToStringA(const_cast<LPSOCKADDR>(connection.remoteAddress), size, nullptr, address,
                                &length) != 0)
            address[0] = 0;
    }
    std::wstring path;
    if (!GetProcessImagePath(path, processId))
        path = L"Unknown";
    QCL_LOG_DEBUG(logger, "{" << id << "} [" << verdict << "] " << DirectionWord(connection.direction) << "("
                              << connection.direction << ") - " << ProtocolWord(connection.protocol) << "("
                              << connection.protocol << ") - IP=" << address << " - PID=" << processId
                              << " - Path=\"" << path << "\"");
}

void CFwNetEventHandler::ReleaseConnection(uint64_t id, int32_t protocol, bool allowed) {
    // Only TCP connections are ever held, so for another protocol there is nothing to resume or
    // close and just the log line is written.
    if (protocol == ProtocolTcp) {
        if (allowed)
            nf_tcpSetConnectionState(id, 0);
        else
            nf_tcpClose(id);
    }
    QCL_LOG_DEBUG(GetLogger(), "{" << id << "} Pending connection " << (allowed ? "ALLOWED" : "BLOCKED"));
}

void CFwNetEventHandler::threadStart() {
    CEventTrace trace("threadStart", 0, false);
    // The pointer is loaded once into a local, here and in the events below, so the null test and
    // the call see the same handler even if SetNextHandler runs in between.
    if (nfapi::NF_EventHandler* next = Next())
        next->threadStart();
}

void CFwNetEventHandler::threadEnd() {
    CEventTrace trace("threadEnd", 0, false);
    if (nfapi::NF_EventHandler* next = Next())
        next->threadEnd();
}

void CFwNetEventHandler::tcpConnectRequest(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) {
    CEventTrace trace("tcpConnectRequest", id, true);
    ConnectionInfo connection;
    if (FillConnectionInfo(connection, id, pConnInfo)) {
        bool verdict = false;
        const DWORD processId = pConnInfo->processId;
        if (!m_core.CheckConnection(verdict, connection, processId)) {
            LogConnection(id, connection, processId, "WAIT");
            // The flag is added to those already set. Nothing is queued yet: tcpConnected asks the
            // core again and queues the connection if it is still undecided.
            pConnInfo->filteringFlag |= NF_SUSPENDED;
            return;
        }
        if (!verdict) {
            LogConnection(id, connection, processId, "BLOCK");
            // Assigned, not added: a refusal replaces whatever flags were set before.
            pConnInfo->filteringFlag = NF_BLOCK;
            return;
        }
        LogConnection(id, connection, processId, "ALLOW");
    }
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpConnectRequest(id, pConnInfo);
}

void CFwNetEventHandler::tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) {
    CEventTrace trace("tcpConnected", id, true);
    ConnectionInfo connection;
    if (FillConnectionInfo(connection, id, pConnInfo)) {
        bool verdict = false;
        const DWORD processId = pConnInfo->processId;
        // Asked a second time because the answer may have changed since the request, for instance
        // once the process information has been cached.
        if (!m_core.CheckConnection(verdict, connection, processId)) {
            LogConnection(id, connection, processId, "WAIT");
            // Suspend first, queue second. The decision thread may answer as soon as the
            // connection is queued; in the reverse order its release could come before this call,
            // and the connection would then stay suspended after it was allowed.
            nf_tcpSetConnectionState(id, 1);
            m_core.QueueConnection(connection, processId);
            return;
        }
        if (!verdict) {
            LogConnection(id, connection, processId, "BLOCK");
            // The connection already exists at this event, so a refusal closes it instead of
            // setting a filtering flag.
            nf_tcpClose(id);
            return;
        }
        LogConnection(id, connection, processId, "ALLOW");
    }
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpConnected(id, pConnInfo);
}

void CFwNetEventHandler::tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) {
    CEventTrace trace("tcpClosed", id, true);
    // Done without asking whether the firewall is enabled, so a question queued before it was
    // switched off goes as well.
    m_core.ForgetConnection(id);
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpClosed(id, pConnInfo);
}

void CFwNetEventHandler::tcpReceive(ENDPOINT_ID id, const char* buf, int len) {
    CEventTrace trace("tcpReceive", id, true, len);
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpReceive(id, buf, len);
}

void CFwNetEventHandler::tcpSend(ENDPOINT_ID id, const char* buf, int len) {
    CEventTrace trace("tcpSend", id, true, len);
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpSend(id, buf, len);
}

void CFwNetEventHandler::tcpCanReceive(ENDPOINT_ID id) {
    CEventTrace trace("tcpCanReceive", id, true);
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpCanReceive(id);
}

void CFwNetEventHandler::tcpCanSend(ENDPOINT_ID id) {
    CEventTrace trace("tcpCanSend", id, true);
    if (nfapi::NF_EventHandler* next = Next())
        next->tcpCanSend(id);
}

void CFwNetEventHandler::udpCreated(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) {
    CEventTrace trace("udpCreated", id, true);
    if (nfapi::NF_EventHandler* next = Next())
        next->udpCreated(id, pConnInfo);
}

void CFwNetEventHandler::udpConnectRequest(ENDPOINT_ID id, NF_UDP_CONN_REQUEST* pConnReq) {
    CEventTrace trace("udpConnectRequest", id, true);
    if (nfapi::NF_EventHandler* next = Next())
        next->udpConnectRequest(id, pConnReq);
}

void CFwNetEventHandler::udpClosed(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) {
    CEventTrace trace("udpClosed", id, true);
    if (nfapi::NF_EventHandler* next = Next())
        next->udpClosed(id, pConnInfo);
}

void CFwNetEventHandler::udpReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf,
                                    int len, NF_UDP_OPTIONS* options) {
    if (nfapi::NF_EventHandler* next = Next())
        next->udpReceive(id, remoteAddress, buf, len, options);
}

void CFwNetEventHandler::udpSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                                 NF_UDP_OPTIONS* options) {
    if (nfapi::NF_EventHandler* next = Next())
        next->udpSend(id, remoteAddress, buf, len, options);
}

void CFwNetEventHandler::udpCanReceive(ENDPOINT_ID id) {
    if (nfapi::NF_EventHandler* next = Next())
        next->udpCanReceive(id);
}

void CFwNetEventHandler::udpCanSend(ENDPOINT_ID id) {
    if (nfapi::NF_EventHandler* next = Next())
        next->udpCanSend(id);
}

}  // namespace Firewall
