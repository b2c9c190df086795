// Who is on the other end of one RPC connection, as the pipe server saw it when it accepted. Calls that
// weaken protection or widen what it lets through are served only to root, the services and the members
// of the admin group; every handler of the core service asks here, so they all refuse alike.
#pragma once

#include <telvar/Pipe.h>

#include <memory>
#include <optional>

#include <telvar/FileOwner.h>

#include <thrift/transport/TTransport.h>

class CRpcCaller {
public:
    // A transport that is no pipe connection has no peer we could vouch for: never privileged.
    explicit CRpcCaller(const std::shared_ptr<apache::thrift::transport::TTransport>& transport);

    bool MayAdminister() const { return m_mayAdminister; }
    // Whose rights a scan for this caller keeps to: none for root, the services and the admin group (they
    // may scan everything), else the caller's own account.
    std::optional<Platform::AccountIds> ScanReader() const;
    // Returns when the caller may make the call. Otherwise logs the refusal on the "rpc" logger and throws
    // OperationFailed code 0: "<method> <what>: it needs root, the service or the group "<admin group>"".
    void RequireAdministrator(const char* method, const char* what) const;

private:
    bool m_mayAdminister = false;  // decided once, from the connection's peer
    Platform::PipePeer m_peer;
};
