// A few golden methods of each of the five interfaces, chosen to cover every shape the tables use
// (text, structure, list and map arguments and results, declared exception or none, one-way): the
// operation's shape in memory (checked when this compiles), and on the wire its name, argument ids
// and types, result type, declared exception and one-way mark, both as the client sends it and as
// the processor answers it. The wire tests cover both text flavours; this one is built narrow.
#include "AuxServiceRpc.h"
#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "GUIRpc.h"
#include "ServiceRpc.h"
#include "rpc/Protocol.h"

#include <thrift/TApplicationException.h>
#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using namespace QarvinAV;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using namespace apache::thrift::protocol;

namespace {

using S = RpcString;

// Decides what the client must make of a reply that holds only an exception: Throws raises it,
// NoThrow skips it as an unknown field, OneWay reads no reply at all.
enum Kind { Throws, NoThrow, OneWay };

// One row of a table. The name and both shape strings are plain pointers, so they must outlive the
// row; the tables pass literals.
template <class Client>
struct Method {
    const char* name;
    std::function<void(Client&)> call;  // the client's operation, with default arguments
    // Used in both directions: CheckClient compares the sent arguments with it, and CheckProcessor
    // builds its request from it. Entries are separated by blanks, so a type name must not contain
    // one.
    const char* args;                   // "1:i32 2:string ..."
    const char* result;                 // "void", "i64", "list<struct>" ...
    Kind kind;
};

// Binds a client operation whose type must be exactly Sig; a mismatch does not compile.
template <class Sig>
struct Bind;
// Splits the signature into its result and parameter types, so that To can ask for a member
// pointer of exactly these types.
template <class R, class... A>
struct Bind<R(A...)> {
    template <class C>
    static std::function<void(C&)> To(R (C::*operation)(A...)) {
        return [operation](C& client) {
            // Decaying the types removes references and const, so the tuple owns one value per
            // parameter, and the braces set each to its default: RpcString& becomes an empty text,
            // int32_t becomes 0.
            std::tuple<std::decay_t<A>...> values{};
            // Hands the values over as lvalues, which bind to output references, const references
            // and by-value parameters alike. The operation's own result is dropped; the checks
            // look at the bytes and at exceptions.
            std::apply([&](auto&... v) { (client.*operation)(v...); }, values);
        };
    }
};

// The table spells out Sig and the compiler deduces C from the member pointer. Since Sig is a
// function type, the parameter is a pointer to a member function.
template <class Sig, class C>
Method<C> M(const char* name, Sig C::*operation, const char* args, const char* result, Kind kind) {
    return {name, Bind<Sig>::template To<C>(operation), args, result, kind};
}

// Looked up by name when writing and searched by code when reading. A new type in a table needs an
// entry here and a branch in WriteDefault.
const std::map<std::string, TType> kTypes = {{"bool", T_BOOL},     {"i32", T_I32},       {"i64", T_I64},
                                             {"string", T_STRING}, {"struct", T_STRUCT}, {"list", T_LIST},
                                             {"map", T_MAP}};

std::string TypeName(TType type) {
    for (const auto& [name, code] : kTypes)
        if (code == type)
            return name;
    // A type missing from the map still gets a readable name in the failure message: an i16 field
    // would show as "type6".
    return "type" + std::to_string(type);
}

// Reads one value and names its type; containers with their element types.
std::string ReadAndName(TProtocol& p, TType type) {
    if (type == T_LIST) {
        TType element;
        uint32_t size = 0;
        // The element type stands in the list's header even when the list is empty. That is why a
        // default argument without elements can still be checked as "list<struct>".
        p.readListBegin(element, size);
        for (uint32_t i = 0; i < size; ++i)
            p.skip(element);
        p.readListEnd();
        return "list<" + TypeName(element) + ">";
    }
    if (type == T_MAP) {
        TType key, value;
        uint32_t size = 0;
        p.readMapBegin(key, value, size);
        // Keys and values alternate on the wire, so both must be skipped in this order to reach
        // the end of the map.
        for (uint32_t i = 0; i < size; ++i) {
            p.skip(key);
            p.skip(value);
        }
        p.readMapEnd();
        return "map<" + TypeName(key) + "," + TypeName(value) + ">";
    }
    p.skip(type);
    return TypeName(type);
}

// The fields of one structure as "id:type ...".
std::string ReadFields(TProtocol& p) {
    std::string fields, name;
    p.readStructBegin(name);
    while (true) {
        TType type;
        int16_t id = 0;
        p.readFieldBegin(name, type, id);
        // The stop mark is the end of the structure, not a field, so it leaves the loop before
        // readFieldEnd.
        if (type == T_STOP)
            break;
        // Reading the value is part of building the text: ReadAndName consumes it, which brings
        // the protocol to the next field. Two fields give "1:i32 2:string".
        fields += (fields.empty() ? "" : " ") + std::to_string(id) + ":" + ReadAndName(p, type);
        p.readFieldEnd();
    }
    p.readStructEnd();
    return fields;
}

// Writes a zero value of a type named as in the tables.
void WriteDefault(TProtocol& p, const std::string& type) {
    if (type.rfind("list<", 0) == 0) {
        // Cuts the element name from between "list<" (5 characters) and ">". For "list<struct>",
        // 12 characters long, substr(5, 6) gives "struct".
        p.writeListBegin(kTypes.at(type.substr(5, type.size() - 6)), 0);
        p.writeListEnd();
    } else if (type.rfind("map<", 0) == 0) {
        // For "map<i64,i32>" the comma is at 7: the key is substr(4, 3), "i64", and the value
        // substr(8, 3), "i32".
        size_t comma = type.find(',');
        p.writeMapBegin(kTypes.at(type.substr(4, comma - 4)),
                        kTypes.at(type.substr(comma + 1, type.size() - comma - 2)), 0);
        p.writeMapEnd();
    } else if (type == "struct") {
        p.writeStructBegin("");
        // A structure of no fields is just its stop mark, so the reader has to accept one in which
        // every field is absent.
        p.writeFieldStop();
        p.writeStructEnd();
    } else if (type == "bool") {
        p.writeBool(false);
    } else if (type == "i32") {
        p.writeI32(0);
    } else if (type == "i64") {
        p.writeI64(0);
    } else if (type == "string") {
        p.writeString("");
    } else {
        ADD_FAILURE() << "unknown type " << type;
    }
}

TType CodeOf(const std::string& type) {
    // Drops the element types: "map<i64,i32>" is looked up as "map". Without a "<" find gives
    // npos, and substr then takes the whole name. A name not in the map throws.
    return kTypes.at(type.substr(0, type.find('<')));
}

// A structure of default fields as "id:type ..." lists them.
void WriteFields(TProtocol& p, const std::string& fields) {
    p.writeStructBegin("");
    // Splits at blanks. An empty list of fields writes the stop mark alone, which is how a void
    // result and a call without arguments look.
    std::istringstream in(fields);
    std::string field;
    while (in >> field) {
        // "3:list<struct>" splits into id 3 and type "list<struct>". The first colon is enough
        // because type names hold none.
        size_t colon = field.find(':');
        std::string type = field.substr(colon + 1);
        p.writeFieldBegin("", CodeOf(type), static_cast<int16_t>(std::stoi(field.substr(0, colon))));
        WriteDefault(p, type);
        p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();
}

struct CMemory {
    CMemory()
        : buffer(std::make_shared<TMemoryBuffer>()),
          protocol(std::make_shared<TBinaryProtocol>(buffer, rpc::MaxStringSize, rpc::MaxContainerSize, false,
                                                     true)) {}
    // Must stay ahead of the protocol: members are initialised in the order of their declaration,
    // and the protocol is built on this buffer.
    std::shared_ptr<TMemoryBuffer> buffer;
    std::shared_ptr<TProtocol> protocol;
};

// Turns the end of a call into text that can be compared, such as "failed 9". The two specific
// exceptions are caught first, as the last branch would otherwise take them and lose their code.
std::string Outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const OperationFailed& e) {
        return "failed " + std::to_string(e.code);
    } catch (const TApplicationException& e) {
        return "app " + std::to_string(e.getType()) + " " + e.what();
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

// A reply of the peer: the method's name, type 2, and one structure.
std::string Reply(const std::string& name, const std::string& fields) {
    CMemory m;
    // The sequence id 3 differs from the 0 the client sends, so a call that ends well also shows
    // that the client does not compare the two.
    m.protocol->writeMessageBegin(name, T_REPLY, 3);
    WriteFields(*m.protocol, fields);
    m.protocol->writeMessageEnd();
    return m.buffer->getBufferAsString();
}

// Gives the client prepared replies and then looks at both sides: how the call ended and what it
// sent. Input and output are separate buffers, so the request cannot mix with the reply.
template <class Client>
void CheckClient(const Method<Client>& m) {
    SCOPED_TRACE(m.name);
    const std::string result = m.result;
    // First reply: the exception field alone. Second: a result of the declared type.
    CMemory failure;
    failure.protocol->writeMessageBegin(m.name, T_REPLY, 0);
    failure.protocol->writeStructBegin("");
    failure.protocol->writeFieldBegin("e", T_STRUCT, 1);
    OperationFailed e;
    // A value other than the default, so that "failed 9" proves the code was read from the reply.
    e.code = 9;
    e.write(failure.protocol.get());
    failure.protocol->writeFieldEnd();
    failure.protocol->writeFieldStop();
    failure.protocol->writeStructEnd();
    failure.protocol->writeMessageEnd();
    // The result travels as field 0 and a void result as an empty structure. GetStatValue, for
    // example, is answered with "0:i32".
    const std::string replies[] = {failure.buffer->getBufferAsString(),
                                   Reply(m.name, result == "void" ? "" : "0:" + result)};
    for (int run = 0; run < (m.kind == OneWay ? 1 : 2); ++run) {
        CMemory in, out;
        // A one-way call gets a single stray byte as its input. The byte must still be there
        // afterwards; a client that waited for a reply would have tried to read it.
        const std::string reply = m.kind == OneWay ? std::string("\xee") : replies[run];
        in.buffer->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
        Client client(in.protocol, out.protocol);
        std::string outcome = Outcome([&] { m.call(client); });

        // The first reply holds just field 1. GetStatValue declares no exception and so finds no
        // result: "app 5 GetStatValue failed: unknown result". IncrementStatItem returns nothing,
        // misses nothing and ends with "ok".
        std::string expected = "ok";
        if (run == 0 && m.kind == Throws)
            expected = "failed 9";
        else if (run == 0 && m.kind == NoThrow && result != "void")
            expected = "app 5 " + std::string(m.name) + " failed: unknown result";
        EXPECT_EQ(outcome, expected) << (run == 0 ? "reply holding e" : "reply holding the result");
        EXPECT_EQ(in.buffer->available_read(), m.kind == OneWay ? 1u : 0u) << "a one-way call reads nothing";

        // The call: strict header of type 1 (one-way calls too), the name, sequence id 0, the arguments.
        std::string sent = out.buffer->getBufferAsString();
        ASSERT_GE(sent.size(), 4u);
        // Compared as raw bytes because the protocol below reads leniently and would also accept a
        // message without this header. The literal needs its length, as its third byte is NUL.
        // Taking the string consumes nothing, so the same bytes are read again below.
        EXPECT_EQ(sent.substr(0, 4), std::string("\x80\x01\x00\x01", 4));
        std::string name;
        TMessageType type;
        int32_t seqid = -1;
        out.protocol->readMessageBegin(name, type, seqid);
        EXPECT_EQ(name, m.name);
        EXPECT_EQ(seqid, 0);
        EXPECT_EQ(ReadFields(*out.protocol), m.args);
        out.protocol->readMessageEnd();
        // Nothing may follow the arguments; a second message or stray bytes would be left over
        // here.
        EXPECT_EQ(out.buffer->available_read(), 0u);
    }
}

// The counterpart of CheckClient: sends a request built from the table to the generated processor,
// with the null handler behind it. Processor and Null are named by the caller, Client is deduced.
template <class Processor, class Null, class Client>
void CheckProcessor(const Method<Client>& m) {
    SCOPED_TRACE(m.name);
    Processor processor(std::make_shared<Null>());
    CMemory in, out;
    // Unlike the client's calls this one has a sequence id other than 0, so the check for 7 below
    // proves that the processor copies it into its answer.
    in.protocol->writeMessageBegin(m.name, T_CALL, 7);
    WriteFields(*in.protocol, m.args);
    in.protocol->writeMessageEnd();
    EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
    EXPECT_EQ(in.buffer->available_read(), 0u) << "the arguments are read";
    if (m.kind == OneWay) {
        EXPECT_EQ(out.buffer->available_read(), 0u) << "a one-way call is not answered";
        return;
    }
    // Has to stop the function, since reading a message from an empty buffer would throw.
    ASSERT_GT(out.buffer->available_read(), 0u) << "a two-way call is answered";
    std::string name;
    TMessageType type;
    int32_t seqid = -1;
    out.protocol->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, m.name);
    EXPECT_EQ(type, T_REPLY);
    EXPECT_EQ(seqid, 7);
    // The null handler reports no failure, so the answer must hold field 0 alone, or no field for
    // a void method.
    EXPECT_EQ(ReadFields(*out.protocol), std::string(m.result) == "void" ? "" : "0:" + std::string(m.result));
}

template <class Processor, class Null, class Client>
void CheckAll(const std::vector<Method<Client>>& table) {
    // The trace set in each check puts the method's name into the failure message, since one loop
    // serves the whole table.
    for (const Method<Client>& m : table) {
        CheckClient(m);
        CheckProcessor<Processor, Null>(m);
    }
}

using SC = ServiceRpcClient;
using AC = AuxServiceRpcClient;
using FC = FireWallRpcClient;
using EC = FireWallEventsClient;
using GC = GUIRpcClient;

}  // namespace

TEST(RpcMethodTable, ServiceRpc) {
    // The last two rows declare no exception, one without and one with a result, and so reach both
    // outcomes of that kind in CheckClient.
    const std::vector<Method<SC>> table = {
        M<void(S&, InformationID)>("QueryInformation", &SC::QueryInformation, "1:i32", "string", Throws),
        M<void(TaskInfo&, int64_t)>("GetTaskInfo", &SC::GetTaskInfo, "1:i64", "struct", Throws),
        M<void(std::vector<int64_t>&)>("GetRunningTasks", &SC::GetRunningTasks, "", "list<i64>", Throws),
        M<int64_t(const std::map<int64_t, Action>&, int64_t)>(
            "CreateActionPerformer", &SC::CreateActionPerformer, "1:map<i64,i32> 2:i64", "i64", Throws),
        M<void(const S&, bool)>("BlockDomain", &SC::BlockDomain, "1:string 2:bool", "void", Throws),
        M<void(StatItems)>("IncrementStatItem", &SC::IncrementStatItem, "1:i32", "void", NoThrow),
        M<int32_t(int32_t)>("GetStatValue", &SC::GetStatValue, "1:i32", "i32", NoThrow),
    };
    CheckAll<ServiceRpcProcessor, ServiceRpcNull>(table);
}

TEST(RpcMethodTable, AuxServiceRpc) {
    const std::vector<Method<AC>> table = {
        M<bool(RpcServers, const S&)>("RegisterConnection", &AC::RegisterConnection, "1:i32 2:string", "bool",
                                      Throws),
        M<void(const S&)>("AddVirusStat", &AC::AddVirusStat, "1:string", "void", Throws),
        M<bool(const CustomerSupportInfo&)>("SendCustomerInfo", &AC::SendCustomerInfo, "1:struct", "bool",
                                            Throws),
        M<int32_t()>("GetPCID", &AC::GetPCID, "", "i32", NoThrow),
    };
    CheckAll<AuxServiceRpcProcessor, AuxServiceRpcNull>(table);
}

TEST(RpcMethodTable, FireWallRpc) {
    // The rule list is sent empty, so its elements are checked by type alone; RoundTripTest sends
    // filled ones.
    const std::vector<Method<FC>> table = {
        M<int32_t(const S&, FwApplicationMode, const std::vector<FwRule>&)>(
            "AddApplication", &FC::AddApplication, "1:string 2:i32 3:list<struct>", "i32", Throws),
        M<void(FwGroup, int32_t, int32_t, bool)>("EnableRule", &FC::EnableRule, "1:i32 2:i32 3:i32 4:bool",
                                                 "void", Throws),
        // The icon is a byte string in every build.
        M<void(std::string&, const S&)>("ReadAppIcon", &FC::ReadAppIcon, "1:string", "string", Throws),
        M<void(std::vector<FwSysGroup>&)>("GetSysGroups", &FC::GetSysGroups, "", "list<struct>", Throws),
    };
    CheckAll<FireWallRpcProcessor, FireWallRpcNull>(table);
}

TEST(RpcMethodTable, FireWallEvents) {
    // Each row here is one-way, so the processor has to read the arguments and write nothing at
    // all.
    const std::vector<Method<EC>> table = {
        M<void(FwGroup, int32_t, const FwRule&)>("RuleAdded", &EC::RuleAdded, "1:i32 2:i32 3:struct", "void",
                                                 OneWay),
        M<void()>("NotificationQueued", &EC::NotificationQueued, "", "void", OneWay),
    };
    CheckAll<FireWallEventsProcessor, FireWallEventsNull>(table);
}

TEST(RpcMethodTable, GUIRpc) {
    // The first row is void but not one-way: its client waits for an empty answer. The other two
    // must not wait.
    const std::vector<Method<GC>> table = {
        M<void()>("OnStartUpdate", &GC::OnStartUpdate, "", "void", NoThrow),
        M<void(int32_t)>("OnDownloadProgress", &GC::OnDownloadProgress, "1:i32", "void", OneWay),
        M<void(const BannerInfo&)>("OnBanner", &GC::OnBanner, "1:struct", "void", OneWay),
    };
    CheckAll<GUIRpcProcessor, GUIRpcNull>(table);
}
