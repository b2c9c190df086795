// Pipe names shared by the round-trip tests and the core-side peer program.
#pragma once

#include <string>

namespace RpcIdlTest {

inline std::string PeerPipe(const std::string& tag, const char* role) {
    return "\\\\.\\pipe\\RpcIdl-" + tag + "-" + role;
}

}  // namespace RpcIdlTest
