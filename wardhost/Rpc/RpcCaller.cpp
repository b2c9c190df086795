/*
 * Reads the pipe peer's rights once, when a connection's handler is built, and answers every later
 * permission question from that copy.
 */
#include "wardhost/Rpc/RpcCaller.h"

#include <string>

#include "rpc/AdminRefusal.h"
#include "rpc/TWin32PipeServer.h"
#include "wardhost/tasks/OperationFailed.h"

CRpcCaller::CRpcCaller(const std::shared_ptr<apache::thrift::transport::TTransport>& transport) {
    // A transport of another kind fails the cast and leaves m_mayAdminister false, so its calls
    // are refused.
    if (auto* peer = dynamic_cast<const apache::thrift::transport::TWin32PipePeer*>(transport.get())) {
        m_mayAdminister = peer->PeerMayAdminister();
        m_peer = peer->Peer();
    }
}

void CRpcCaller::RequireAdministrator(const char* method, const char* what) const {
    if (!m_mayAdminister)
        ThrowOperationFailed(0, QarvinAV::rpc::RefuseNonAdministrator(method, what, m_peer));
}

std::optional<Platform::AccountIds> CRpcCaller::ScanReader() const {
    if (m_mayAdminister)
        return std::nullopt;
    return Platform::AccountIds{m_peer.uid, m_peer.gid, m_peer.groups};
}
