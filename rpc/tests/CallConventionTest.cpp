// How generated clients and processors behave on the wire: headers, replies, failures.
#include "ToyServer.h"

#include "rpc/Protocol.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

using apache::thrift::TApplicationException;
using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TWin32PipeClient;
using apache::thrift::transport::TWin32PipeServer;
using namespace apache::thrift::protocol;
using namespace RpcTest;

namespace {

// What a client call ended with.
struct Outcome {
    std::string kind;  // "ok", "app", "failed", "transport"
    int type = -1;
    std::string text;
};

Outcome CallOutcome(const std::function<void()>& call) {
    try {
        call();
        return {"ok", -1, ""};
    } catch (const QarvinAV::OperationFailed& e) {
        return {"failed", e.code, e.description};
    } catch (const TApplicationException& e) {
        return {"app", e.getType(), e.what()};
    } catch (const TTransportException& e) {
        return {"transport", e.getType(), e.what()};
    }
}

class RpcCallConvention : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }
    std::string name = TestPipeName("calls");
    CToyServer server{name, 2};
};

}  // namespace

TEST_F(RpcCallConvention, HandlerOutcomesReachTheClientAsTheirOwnKinds) {
    CToyClient toy(name);
    QarvinAV::OperationFailed undeclared;
    undeclared.code = 3;
    struct Case {
        const char* what;
        std::function<void()> call;
        Outcome expected;
    };
    const Case cases[] = {
        {"declared OperationFailed", [&] { toy.client.Fail(7, "bad thing"); }, {"failed", 7, "bad thing"}},
        {"undeclared OperationFailed",
         [&] { toy.client.FailUndeclared(3); },
         {"app", TApplicationException::UNKNOWN, undeclared.what()}},
        {"standard exception",
         [&] { toy.client.FailStd("boom"); },
         {"app", TApplicationException::UNKNOWN, "boom"}},
        {"void without result fields", [&] { toy.client.Nothing(); }, {"ok", -1, ""}},
        {"one-way whose handler throws", [&] { toy.client.Notify(-5); }, {"ok", -1, ""}},
    };
    for (const Case& c : cases) {
        Outcome got = CallOutcome(c.call);
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
        EXPECT_EQ(got.type, c.expected.type) << c.what;
        EXPECT_EQ(got.text, c.expected.text) << c.what;
        // A failure never breaks the connection.
        EXPECT_EQ(toy.client.Add(40, 2), 42) << c.what;
    }
    EXPECT_EQ(CToyHandler::s_lastNotify, -5);
    Toy::Record record;
    toy.client.GetRecord(record, 9);
    EXPECT_EQ(record.text, "record 9");
    EXPECT_EQ(record.flags, (std::map<int64_t, bool>{{1, true}, {2, false}}));
    EXPECT_EQ(record.names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RpcCallConvention, ProcessorAnswersUnknownMethodsAndWrongMessageTypesAndGoesOn) {
    CToyClient toy(name);
    struct Case {
        const char* name;
        TMessageType type;
        int expectedType;
        std::string expectedText;
    };
    const Case cases[] = {
        {"NoSuchMethod", T_CALL, TApplicationException::UNKNOWN_METHOD,
         "Invalid method name: 'NoSuchMethod'"},
        {"Add", T_REPLY, TApplicationException::INVALID_MESSAGE_TYPE,
         "TApplicationException: Invalid message type"},
        {"Add", T_EXCEPTION, TApplicationException::INVALID_MESSAGE_TYPE,
         "TApplicationException: Invalid message type"},
    };
    for (const Case& c : cases) {
        TProtocol& p = *toy.protocol;
        p.writeMessageBegin(c.name, c.type, 17);
        p.writeStructBegin("args");
        p.writeFieldBegin("x", T_I32, 1);  // a body the processor has to skip
        p.writeI32(5);
        p.writeFieldEnd();
        p.writeFieldStop();
        p.writeStructEnd();
        p.writeMessageEnd();
        p.getTransport()->flush();

        std::string replyName;
        TMessageType replyType;
        int32_t seqid = 0;
        p.readMessageBegin(replyName, replyType, seqid);
        TApplicationException x;
        x.read(&p);
        p.readMessageEnd();
        EXPECT_EQ(replyName, c.name);
        EXPECT_EQ(replyType, T_EXCEPTION);
        EXPECT_EQ(seqid, 17);
        EXPECT_EQ(x.getType(), c.expectedType) << c.name;
        EXPECT_EQ(std::string(x.what()), c.expectedText);
        EXPECT_EQ(toy.client.Add(1, 2), 3) << "the connection goes on after " << c.name;
    }
}

namespace {

// A hand-written peer: accepts one client, reads one call, records its header and sends the
// scripted answer, so the client's receive step meets replies the toy server would never send.
class CScriptedPeer {
public:
    using Script = std::function<void(TProtocol&)>;

    CScriptedPeer(const std::string& pipeName, Script reply) : m_server(pipeName) {
        m_server.listen();
        m_thread = std::async(std::launch::async, [this, reply] {
            auto connection = m_server.accept();
            // Strict read: a header without the version word would fail here.
            TBinaryProtocol p(std::make_shared<QarvinAV::rpc::CBufferedTransport>(connection), 0, 0, true,
                              true);
            try {
                p.readMessageBegin(name, type, seqid);
                p.skip(T_STRUCT);
                p.readMessageEnd();
                m_seen.set_value();
                if (reply) {
                    reply(p);
                    p.writeMessageEnd();
                    p.getTransport()->flush();
                }
                uint8_t byte;
                connection->read(&byte, 1);  // until the client leaves
            } catch (const apache::thrift::TException&) {
            }
        });
        WaitForPipe(pipeName);
    }
    ~CScriptedPeer() {
        m_server.interrupt();
        m_thread.wait();
    }

    // Waits until the call has been read; its header is in name, type and seqid then.
    void WaitSeen() { m_seen.get_future().wait(); }

    std::string name;
    TMessageType type{};
    int32_t seqid = -1;

private:
    std::promise<void> m_seen;
    TWin32PipeServer m_server;
    std::future<void> m_thread;
};

void Header(TProtocol& p, const std::string& name, TMessageType type, int32_t seqid) {
    p.writeMessageBegin(name, type, seqid);
}

void I32Result(TProtocol& p, int16_t id, TType wireType, int32_t value) {
    p.writeStructBegin("result");
    p.writeFieldBegin("f", wireType, id);
    if (wireType == T_I32)
        p.writeI32(value);
    else
        p.writeString("not a number");
    p.writeFieldEnd();
    p.writeFieldStop();
    p.writeStructEnd();
}

void EmptyResult(TProtocol& p) {
    p.writeStructBegin("result");
    p.writeFieldStop();
    p.writeStructEnd();
}

}  // namespace

TEST(RpcClientConvention, ReceiveStepJudgesTheReplyByTypeAndNameOnly) {
    struct Case {
        const char* what;
        bool voidCall;
        CScriptedPeer::Script reply;
        Outcome expected;
    };
    const Case cases[] = {
        {"any sequence id is accepted",
         false,
         [](TProtocol& p) { Header(p, "Add", T_REPLY, 99), I32Result(p, 0, T_I32, 7); },
         {"ok", 7, ""}},
        {"reply of another type",
         false,
         [](TProtocol& p) { Header(p, "Add", T_CALL, 0), I32Result(p, 0, T_I32, 7); },
         {"app", TApplicationException::INVALID_MESSAGE_TYPE, "TApplicationException: Invalid message type"}},
        {"reply for another method",
         false,
         [](TProtocol& p) { Header(p, "Other", T_REPLY, 0), I32Result(p, 0, T_I32, 7); },
         {"app", TApplicationException::WRONG_METHOD_NAME, "TApplicationException: Wrong method name"}},
        {"neither success nor e",
         false,
         [](TProtocol& p) { Header(p, "Add", T_REPLY, 0), EmptyResult(p); },
         {"app", TApplicationException::MISSING_RESULT, "Add failed: unknown result"}},
        {"success with another wire type is skipped",
         false,
         [](TProtocol& p) { Header(p, "Add", T_REPLY, 0), I32Result(p, 0, T_STRING, 0); },
         {"app", TApplicationException::MISSING_RESULT, "Add failed: unknown result"}},
        {"unknown field is skipped",
         false,
         [](TProtocol& p) { Header(p, "Add", T_REPLY, 0), I32Result(p, 5, T_I32, 1); },
         {"app", TApplicationException::MISSING_RESULT, "Add failed: unknown result"}},
        {"application exception",
         false,
         [](TProtocol& p) {
             Header(p, "Add", T_EXCEPTION, 0);
             TApplicationException(TApplicationException::INTERNAL_ERROR, "it broke").write(&p);
         },
         {"app", TApplicationException::INTERNAL_ERROR, "it broke"}},
        {"void call with an empty result",
         true,
         [](TProtocol& p) { Header(p, "Nothing", T_REPLY, 0), EmptyResult(p); },
         {"ok", -1, ""}},
    };
    for (const Case& c : cases) {
        std::string name = TestPipeName("scripted");
        CScriptedPeer peer(name, c.reply);
        CToyClient toy(name);
        int32_t sum = -1;
        Outcome got = CallOutcome([&] {
            if (c.voidCall)
                toy.client.Nothing();
            else
                sum = toy.client.Add(3, 4);
        });
        if (got.kind == "ok" && !c.voidCall)
            got.type = sum;
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
        EXPECT_EQ(got.type, c.expected.type) << c.what;
        EXPECT_EQ(got.text, c.expected.text) << c.what;
        // Every call goes out strict, numbered 0.
        peer.WaitSeen();
        EXPECT_EQ(peer.type, T_CALL) << c.what;
        EXPECT_EQ(peer.seqid, 0) << c.what;
        EXPECT_EQ(peer.name, c.voidCall ? "Nothing" : "Add") << c.what;
    }
}

TEST(RpcClientConvention, OneWayCallGoesOutAsAPlainCallAndReadsNothing) {
    std::string name = TestPipeName("oneway");
    CScriptedPeer peer(name, nullptr);
    CToyClient toy(name);
    toy.client.Notify(5);  // returns although the peer never answers
    peer.WaitSeen();
    EXPECT_EQ(peer.name, "Notify");
    EXPECT_EQ(peer.type, T_CALL);
    EXPECT_EQ(peer.seqid, 0);
}

TEST_F(RpcCallConvention, OversizedAnnouncementsEndTheConnectionWithoutAllocating) {
    CLogCapture log;
    struct Case {
        const char* what;
        std::function<void(TProtocol&)> body;
    };
    const Case cases[] = {
        {"string",
         [](TProtocol& p) {
             p.writeFieldBegin("data", T_STRING, 1);
             p.writeI32(0x7ffffff0);  // a length with no bytes behind it
         }},
        {"list",
         [](TProtocol& p) {
             p.writeFieldBegin("data", T_LIST, 1);
             p.writeByte(T_I64);
             p.writeI32(0x7ffffff0);
         }},
    };
    for (const Case& c : cases) {
        log.Clear();
        CToyClient toy(name);
        TProtocol& p = *toy.protocol;
        p.writeMessageBegin("Echo", T_CALL, 0);
        p.writeStructBegin("args");
        c.body(p);
        p.getTransport()->flush();
        uint8_t byte;
        EXPECT_THROW(toy.pipe->read(&byte, 1), TTransportException) << c.what;
        EXPECT_TRUE(log.Contains("TThreadPoolServer exception: ")) << c.what;
    }
}

TEST(RpcBufferedTransport, ReadBudgetIsRenewedForEveryMessage) {
    // A small budget stands in for the runtime's 100 MB so that a few messages exhaust it.
    auto config = std::make_shared<TConfiguration>(1000);
    auto memory = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol writer(memory);
    for (int i = 0; i < 10; ++i) {
        writer.writeMessageBegin("m", T_CALL, 0);
        writer.writeString(std::string(400, 'a' + i));
        writer.writeMessageEnd();
    }
    auto readAll = [&](std::shared_ptr<apache::thrift::transport::TTransport> transport) {
        TBinaryProtocol reader(transport);
        std::string name, text;
        TMessageType type;
        int32_t seqid;
        for (int i = 0; i < 10; ++i) {
            reader.readMessageBegin(name, type, seqid);
            reader.readString(text);
            reader.readMessageEnd();
            transport->readEnd();
            if (text != std::string(400, 'a' + i))
                return false;
        }
        return true;
    };
    std::string wire = memory->getBufferAsString();
    auto source = [&] {
        return std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(wire.data()),
                                               static_cast<uint32_t>(wire.size()), TMemoryBuffer::COPY);
    };
    auto plain = std::make_shared<apache::thrift::transport::TBufferedTransport>(source(), config);
    EXPECT_THROW(readAll(plain), TTransportException) << "the runtime's own buffered transport runs dry";
    auto ours = std::make_shared<QarvinAV::rpc::CBufferedTransport>(source(), config);
    EXPECT_TRUE(readAll(ours));
}
