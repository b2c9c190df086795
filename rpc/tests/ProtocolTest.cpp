// What a length in a message costs the reader: a container or string is only reserved once the bytes it
// needs have arrived, so a short message that announces a huge one costs no more than its own bytes.
#include "rpc/Protocol.h"

#include <gtest/gtest.h>

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>
#include <string>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

struct Announced {
    const char* what;
    std::function<void(TProtocol&)> write;  // the message's body as far as it is sent
    std::function<void(TProtocol&)> read;   // the reader's first step into it
};

}  // namespace

TEST(RpcProtocol, AHugeLengthInAShortMessageIsRefusedBeforeAnythingIsReserved) {
    const std::vector<Announced> cases = {
        {"a million rules",
         [](TProtocol& p) { p.writeListBegin(apache::thrift::protocol::T_STRUCT, 1000000); },
         [](TProtocol& p) {
             TType type;
             uint32_t size;
             p.readListBegin(type, size);
         }},
        {"a million flags",
         [](TProtocol& p) {
             p.writeMapBegin(apache::thrift::protocol::T_I64, apache::thrift::protocol::T_BOOL, 1000000);
         },
         [](TProtocol& p) {
             TType key, value;
             uint32_t size;
             p.readMapBegin(key, value, size);
         }},
        {"a 16 MB text", [](TProtocol& p) { p.writeI32(16 * 1024 * 1024); },
         [](TProtocol& p) {
             std::string text;
             p.readString(text);
         }},
        {"a 16 MB binary", [](TProtocol& p) { p.writeI32(16 * 1024 * 1024); },
         [](TProtocol& p) {
             std::string data;
             p.readBinary(data);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sent = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol writer(sent);
        writer.writeMessageBegin("SetRules", apache::thrift::protocol::T_CALL, 1);
        writer.writeFieldBegin("rules", apache::thrift::protocol::T_LIST, 1);
        c.write(writer);
        const uint32_t bytes = sent->available_read();

        auto buffered = std::make_shared<QarvinAV::rpc::CBufferedTransport>(sent);
        QarvinAV::rpc::CBoundedProtocol reader(buffered);
        std::string name;
        TMessageType type;
        int32_t seq = 0;
        reader.readMessageBegin(name, type, seq);
        std::string field;
        TType fieldType;
        int16_t id = 0;
        reader.readFieldBegin(field, fieldType, id);
        EXPECT_THROW(c.read(reader), apache::thrift::TException) << "the announced bytes never came";
        EXPECT_LE(buffered->ReadBufferSize(), std::max<uint32_t>(512, 2 * bytes));
    }
}

TEST(RpcProtocol, ALongMessageThatBringsItsBytesIsReadWholeAndTheBufferShrinksAfterIt) {
    auto sent = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol writer(sent);
    const std::string big(300000, 'x');  // larger than a pipe's buffer holds at once
    writer.writeListBegin(apache::thrift::protocol::T_STRING, 3);
    for (const std::string& text : {std::string("a"), big, std::string("c")})
        writer.writeString(text);

    auto buffered = std::make_shared<QarvinAV::rpc::CBufferedTransport>(sent);
    QarvinAV::rpc::CBoundedProtocol reader(buffered);
    TType type;
    uint32_t size = 0;
    reader.readListBegin(type, size);
    ASSERT_EQ(size, 3u);
    std::string a, b, c;
    reader.readString(a);
    reader.readString(b);
    reader.readString(c);
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, big);
    EXPECT_EQ(c, "c");
    buffered->readEnd();
    EXPECT_LE(buffered->ReadBufferSize(), 512u) << "the grown buffer outlived its message";
}
