// Base of every generated processor: answers messages that are not calls instead of dropping
// the connection, so one bad message never ends a session.
#pragma once

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>
#include <string>

namespace QarvinAV::rpc {

class CDispatchProcessor : public apache::thrift::TProcessor {
public:
    // Reads one message and serves it; true after every message.
    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol> out, void* connectionContext) override;

protected:
    // Generated: looks the name up and runs that method, or answers an unknown method.
    virtual bool dispatchCall(apache::thrift::protocol::TProtocol* in,
                              apache::thrift::protocol::TProtocol* out, const std::string& fname,
                              int32_t seqid, void* callContext) = 0;
};

}  // namespace QarvinAV::rpc
