#include "wardhost/Rpc/RpcCaller.h"

#include <string>

#include "rpc/TWin32PipeServer.h"
#include "wardhost/Rpc/RpcFrame.h"
#include "wardhost/tasks/OperationFailed.h"

CRpcCaller::CRpcCaller(const std::shared_ptr<apache::thrift::transport::TTransport>& transport) {
    if (auto* peer = dynamic_cast<const apache::thrift::transport::TWin32PipePeer*>(transport.get())) {
        m_mayAdminister = peer->PeerMayAdminister();
        m_peer = peer->Peer();
    }
}

void CRpcCaller::RequireAdministrator(const char* method, const char* what) const {
    if (m_mayAdminister)
        return;
    // The group is read at each refusal: an administrator may have named another one meanwhile.
    const std::string group = Platform::AdminGroupName();
    QCL_LOG_ERROR(RpcFrame::Logger(),
                  "[" << method << "] refused: the caller (uid " << m_peer.uid << ", pid " << m_peer.pid
                      << ") is not root, the service or a member of the group \"" << group << "\"");
    ThrowOperationFailed(
        0, std::string(method) + " " + what + ": it needs root, the service or the group \"" + group + "\"");
}

std::optional<Platform::AccountIds> CRpcCaller::ScanReader() const {
    if (m_mayAdminister)
        return std::nullopt;
    return Platform::AccountIds{m_peer.uid, m_peer.gid, m_peer.groups};
}
