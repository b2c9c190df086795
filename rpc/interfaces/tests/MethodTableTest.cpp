// Every method of the five interfaces, as the interface tables give it: the operation's shape in
// memory (checked when this compiles), and on the wire its name, argument ids and types, result
// type, declared exception and one-way mark, both as the client sends it and as the processor
// answers it. Built against the narrow and the wide interfaces.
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

enum Kind { Throws, NoThrow, OneWay };

template <class Client>
struct Method {
    const char* name;
    std::function<void(Client&)> call;  // the client's operation, with default arguments
    const char* args;                   // "1:i32 2:string ..."
    const char* result;                 // "void", "i64", "list<struct>" ...
    Kind kind;
};

// Binds a client operation whose type must be exactly Sig; a mismatch does not compile.
template <class Sig>
struct Bind;
template <class R, class... A>
struct Bind<R(A...)> {
    template <class C>
    static std::function<void(C&)> To(R (C::*operation)(A...)) {
        return [operation](C& client) {
            std::tuple<std::decay_t<A>...> values{};
            std::apply([&](auto&... v) { (client.*operation)(v...); }, values);
        };
    }
};

template <class Sig, class C>
Method<C> M(const char* name, Sig C::*operation, const char* args, const char* result, Kind kind) {
    return {name, Bind<Sig>::template To<C>(operation), args, result, kind};
}

const std::map<std::string, TType> kTypes = {{"bool", T_BOOL},     {"i32", T_I32},       {"i64", T_I64},
                                             {"string", T_STRING}, {"struct", T_STRUCT}, {"list", T_LIST},
                                             {"map", T_MAP}};

std::string TypeName(TType type) {
    for (const auto& [name, code] : kTypes)
        if (code == type)
            return name;
    return "type" + std::to_string(type);
}

// Reads one value and names its type; containers with their element types.
std::string ReadAndName(TProtocol& p, TType type) {
    if (type == T_LIST) {
        TType element;
        uint32_t size = 0;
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
        if (type == T_STOP)
            break;
        fields += (fields.empty() ? "" : " ") + std::to_string(id) + ":" + ReadAndName(p, type);
        p.readFieldEnd();
    }
    p.readStructEnd();
    return fields;
}

// Writes a zero value of a type named as in the tables.
void WriteDefault(TProtocol& p, const std::string& type) {
    if (type.rfind("list<", 0) == 0) {
        p.writeListBegin(kTypes.at(type.substr(5, type.size() - 6)), 0);
        p.writeListEnd();
    } else if (type.rfind("map<", 0) == 0) {
        size_t comma = type.find(',');
        p.writeMapBegin(kTypes.at(type.substr(4, comma - 4)),
                        kTypes.at(type.substr(comma + 1, type.size() - comma - 2)), 0);
        p.writeMapEnd();
    } else if (type == "struct") {
        p.writeStructBegin("");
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
    return kTypes.at(type.substr(0, type.find('<')));
}

// A structure of default fields as "id:type ..." lists them.
void WriteFields(TProtocol& p, const std::string& fields) {
    p.writeStructBegin("");
    std::istringstream in(fields);
    std::string field;
    while (in >> field) {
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
    std::shared_ptr<TMemoryBuffer> buffer;
    std::shared_ptr<TProtocol> protocol;
};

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
    m.protocol->writeMessageBegin(name, T_REPLY, 3);
    WriteFields(*m.protocol, fields);
    m.protocol->writeMessageEnd();
    return m.buffer->getBufferAsString();
}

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
    e.code = 9;
    e.write(failure.protocol.get());
    failure.protocol->writeFieldEnd();
    failure.protocol->writeFieldStop();
    failure.protocol->writeStructEnd();
    failure.protocol->writeMessageEnd();
    const std::string replies[] = {failure.buffer->getBufferAsString(),
                                   Reply(m.name, result == "void" ? "" : "0:" + result)};
    for (int run = 0; run < (m.kind == OneWay ? 1 : 2); ++run) {
        CMemory in, out;
        const std::string reply = m.kind == OneWay ? std::string("\xee") : replies[run];
        in.buffer->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
        Client client(in.protocol, out.protocol);
        std::string outcome = Outcome([&] { m.call(client); });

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
        EXPECT_EQ(sent.substr(0, 4), std::string("\x80\x01\x00\x01", 4));
        std::string name;
        TMessageType type;
        int32_t seqid = -1;
        out.protocol->readMessageBegin(name, type, seqid);
        EXPECT_EQ(name, m.name);
        EXPECT_EQ(seqid, 0);
        EXPECT_EQ(ReadFields(*out.protocol), m.args);
        out.protocol->readMessageEnd();
        EXPECT_EQ(out.buffer->available_read(), 0u);
    }
}

template <class Processor, class Null, class Client>
void CheckProcessor(const Method<Client>& m) {
    SCOPED_TRACE(m.name);
    Processor processor(std::make_shared<Null>());
    CMemory in, out;
    in.protocol->writeMessageBegin(m.name, T_CALL, 7);
    WriteFields(*in.protocol, m.args);
    in.protocol->writeMessageEnd();
    EXPECT_TRUE(processor.process(in.protocol, out.protocol, nullptr));
    EXPECT_EQ(in.buffer->available_read(), 0u) << "the arguments are read";
    if (m.kind == OneWay) {
        EXPECT_EQ(out.buffer->available_read(), 0u) << "a one-way call is not answered";
        return;
    }
    ASSERT_GT(out.buffer->available_read(), 0u) << "a two-way call is answered";
    std::string name;
    TMessageType type;
    int32_t seqid = -1;
    out.protocol->readMessageBegin(name, type, seqid);
    EXPECT_EQ(name, m.name);
    EXPECT_EQ(type, T_REPLY);
    EXPECT_EQ(seqid, 7);
    EXPECT_EQ(ReadFields(*out.protocol), std::string(m.result) == "void" ? "" : "0:" + std::string(m.result));
}

template <class Processor, class Null, class Client>
void CheckAll(const std::vector<Method<Client>>& table) {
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
    const std::vector<Method<SC>> table = {
        M<void(S&, InformationID)>("QueryInformation", &SC::QueryInformation, "1:i32", "string", Throws),
        M<void(OptionID, const S&)>("SetOption", &SC::SetOption, "1:i32 2:string", "void", Throws),
        M<void(S&, OptionID)>("GetOption", &SC::GetOption, "1:i32", "string", Throws),
        M<bool(OptionID, const S&)>("ValidateOption", &SC::ValidateOption, "1:i32 2:string", "bool", Throws),
        M<void(OptionID)>("ResetOption", &SC::ResetOption, "1:i32", "void", Throws),
        M<void(int64_t)>("StartTask", &SC::StartTask, "1:i64", "void", Throws),
        M<void(int64_t)>("StopTask", &SC::StopTask, "1:i64", "void", Throws),
        M<void(int64_t)>("PauseTask", &SC::PauseTask, "1:i64", "void", Throws),
        M<void(int64_t)>("ResumeTask", &SC::ResumeTask, "1:i64", "void", Throws),
        M<void(TaskInfo&, int64_t)>("GetTaskInfo", &SC::GetTaskInfo, "1:i64", "struct", Throws),
        M<void(std::vector<int64_t>&)>("GetRunningTasks", &SC::GetRunningTasks, "", "list<i64>", Throws),
        M<int64_t(int64_t)>("GetTaskThreatsCount", &SC::GetTaskThreatsCount, "1:i64", "i64", Throws),
        M<int64_t()>("CreateQuickScanner", &SC::CreateQuickScanner, "", "i64", Throws),
        M<int64_t()>("CreateFullScanner", &SC::CreateFullScanner, "", "i64", Throws),
        M<int64_t(const std::vector<S>&)>("CreateCustomScanner", &SC::CreateCustomScanner, "1:list<string>",
                                          "i64", Throws),
        M<int64_t(const std::map<int64_t, Action>&, int64_t)>(
            "CreateActionPerformer", &SC::CreateActionPerformer, "1:map<i64,i32> 2:i64", "i64", Throws),
        M<int64_t(const std::map<int64_t, Action>&)>(
            "CreateQuarantinePerformer", &SC::CreateQuarantinePerformer, "1:map<i64,i32>", "i64", Throws),
        M<void(CollectionDelta&, int64_t, int64_t)>("GetCollectionDelta", &SC::GetCollectionDelta,
                                                    "1:i64 2:i64", "struct", Throws),
        M<void(QuarantineEntry&, int64_t)>("GetQuarantineEntry", &SC::GetQuarantineEntry, "1:i64", "struct",
                                           Throws),
        M<void(DomainEntry&, int64_t)>("GetDomainEntry", &SC::GetDomainEntry, "1:i64", "struct", Throws),
        M<void(ThreatEntry&, int64_t, int64_t)>("GetThreatEntry", &SC::GetThreatEntry, "1:i64 2:i64",
                                                "struct", Throws),
        M<void(const S&, bool)>("BlockDomain", &SC::BlockDomain, "1:string 2:bool", "void", Throws),
        M<void(int32_t, int32_t)>("SetDefaultAction", &SC::SetDefaultAction, "1:i32 2:i32", "void", Throws),
        M<int32_t(int32_t)>("GetDefaultAction", &SC::GetDefaultAction, "1:i32", "i32", Throws),
        M<void(ThreatNotification&)>("GetThreatNotification", &SC::GetThreatNotification, "", "struct",
                                     Throws),
        M<void(int64_t, Action)>("ReplyThreatNotification", &SC::ReplyThreatNotification, "1:i64 2:i32",
                                 "void", Throws),
        M<void(MailNotification&)>("GetMailNotification", &SC::GetMailNotification, "", "struct", Throws),
        M<void(std::vector<S>&)>("GetIncompatibleApplications", &SC::GetIncompatibleApplications, "",
                                 "list<string>", Throws),
        M<void(FeatureID, bool)>("EnableFeature", &SC::EnableFeature, "1:i32 2:bool", "void", Throws),
        M<FeatureStatus(FeatureID)>("GetFeatureStatus", &SC::GetFeatureStatus, "1:i32", "i32", Throws),
        M<void(HistoryStatistics&)>("GetHistoryStatistics", &SC::GetHistoryStatistics, "", "struct", Throws),
        M<bool(const S&, const S&, const S&)>("UpdateCore", &SC::UpdateCore, "1:string 2:string 3:string",
                                              "bool", Throws),
        M<bool()>("ReloadCore", &SC::ReloadCore, "", "bool", Throws),
        M<int32_t()>("GetQuarantineProgress", &SC::GetQuarantineProgress, "", "i32", Throws),
        M<void(std::vector<SkipItem>&)>("GetSkipList", &SC::GetSkipList, "", "list<struct>", Throws),
        M<int64_t(const S&, bool, bool)>("AddSkipItem", &SC::AddSkipItem, "1:string 2:bool 3:bool", "i64",
                                         Throws),
        M<void(int64_t)>("RemoveSkipItem", &SC::RemoveSkipItem, "1:i64", "void", Throws),
        M<void(const std::vector<S>&)>("SetSkipItemsNames", &SC::SetSkipItemsNames, "1:list<string>", "void",
                                       Throws),
        M<void(StatItems)>("IncrementStatItem", &SC::IncrementStatItem, "1:i32", "void", NoThrow),
        M<int32_t(int32_t)>("GetStatValue", &SC::GetStatValue, "1:i32", "i32", NoThrow),
        M<void(StatItems, int32_t)>("SetStatValue", &SC::SetStatValue, "1:i32 2:i32", "void", NoThrow),
        M<void(int32_t)>("FilemonAddSkipThread", &SC::FilemonAddSkipThread, "1:i32", "void", Throws),
        M<void(int32_t)>("FilemonRemoveSkipThread", &SC::FilemonRemoveSkipThread, "1:i32", "void", Throws),
        M<void(DevChangeInfo&)>("GetDeviceListChanged", &SC::GetDeviceListChanged, "", "struct", Throws),
        M<int64_t(int32_t, DevChangeRule)>("SetAutorunDeviceStatus", &SC::SetAutorunDeviceStatus,
                                           "1:i32 2:i32", "i64", NoThrow),
    };
    CheckAll<ServiceRpcProcessor, ServiceRpcNull>(table);
}

TEST(RpcMethodTable, AuxServiceRpc) {
    const std::vector<Method<AC>> table = {
        M<bool(RpcServers, const S&)>("RegisterConnection", &AC::RegisterConnection, "1:i32 2:string", "bool",
                                      Throws),
        M<bool()>("StartAvKernelService", &AC::StartAvKernelService, "", "bool", Throws),
        M<void()>("StopAvKernelService", &AC::StopAvKernelService, "", "void", Throws),
        M<bool()>("StartAvFirewallService", &AC::StartAvFirewallService, "", "bool", Throws),
        M<void()>("StopAvFirewallService", &AC::StopAvFirewallService, "", "void", Throws),
        M<void(const S&, bool, bool)>("StartUpdate", &AC::StartUpdate, "1:string 2:bool 3:bool", "void",
                                      Throws),
        M<void()>("StopUpdate", &AC::StopUpdate, "", "void", Throws),
        M<void()>("ContinueUpdate", &AC::ContinueUpdate, "", "void", Throws),
        M<int32_t()>("GetLastUpdateSize", &AC::GetLastUpdateSize, "", "i32", Throws),
        M<void()>("QueryUpdateStatus", &AC::QueryUpdateStatus, "", "void", Throws),
        M<bool()>("IsUpdateRunning", &AC::IsUpdateRunning, "", "bool", Throws),
        M<bool()>("RebootSystem", &AC::RebootSystem, "", "bool", Throws),
        M<bool()>("ShutdowsSystem", &AC::ShutdowsSystem, "", "bool", Throws),
        M<void(bool)>("AutoRunEnable", &AC::AutoRunEnable, "1:bool", "void", Throws),
        M<bool(int32_t)>("StartRepair", &AC::StartRepair, "1:i32", "bool", Throws),
        M<int32_t()>("GetApplicationWorkDays", &AC::GetApplicationWorkDays, "", "i32", Throws),
        M<void(const S&, int32_t)>("ExecuteDelayed", &AC::ExecuteDelayed, "1:string 2:i32", "void", Throws),
        M<void(const S&)>("AddVirusStat", &AC::AddVirusStat, "1:string", "void", Throws),
        M<void(int32_t)>("DestroySender", &AC::DestroySender, "1:i32", "void", Throws),
        M<int32_t(const S&)>("StartSendingFile", &AC::StartSendingFile, "1:string", "i32", Throws),
        M<int32_t(const S&, const S&)>("StartSendingFalse", &AC::StartSendingFalse, "1:string 2:string",
                                       "i32", Throws),
        M<void(int32_t)>("StopSending", &AC::StopSending, "1:i32", "void", Throws),
        M<void(SenderInfo&, int32_t)>("GetSenderInfo", &AC::GetSenderInfo, "1:i32", "struct", Throws),
        M<void(UpdaterHistoryEntry&, int32_t)>("GetUpdaterHistoryEntry", &AC::GetUpdaterHistoryEntry, "1:i32",
                                               "struct", Throws),
        M<int32_t()>("GetUpdaterHistorySize", &AC::GetUpdaterHistorySize, "", "i32", Throws),
        M<bool(const CustomerSupportInfo&)>("SendCustomerInfo", &AC::SendCustomerInfo, "1:struct", "bool",
                                            Throws),
        M<bool(CommStatEvent)>("SendCommStats", &AC::SendCommStats, "1:i32", "bool", Throws),
        M<int32_t()>("CheckInternetConnection", &AC::CheckInternetConnection, "", "i32", Throws),
        M<void()>("GetNextBanner", &AC::GetNextBanner, "", "void", Throws),
        M<int64_t()>("GetLastUpdateTime", &AC::GetLastUpdateTime, "", "i64", Throws),
        M<void(const S&, const S&, bool, bool, int32_t)>(
            "ReplyBanner", &AC::ReplyBanner, "1:string 2:string 3:bool 4:bool 5:i32", "void", Throws),
        M<void(const S&, const S&)>("DownloadFile", &AC::DownloadFile, "1:string 2:string", "void", NoThrow),
        M<int32_t()>("GetDownloadedSize", &AC::GetDownloadedSize, "", "i32", NoThrow),
        M<int32_t()>("GetPCID", &AC::GetPCID, "", "i32", NoThrow),
    };
    CheckAll<AuxServiceRpcProcessor, AuxServiceRpcNull>(table);
}

TEST(RpcMethodTable, FireWallRpc) {
    const std::vector<Method<FC>> table = {
        M<void(bool)>("EnableFirewall", &FC::EnableFirewall, "1:bool", "void", Throws),
        M<bool()>("IsFirewallEnabled", &FC::IsFirewallEnabled, "", "bool", Throws),
        M<void(int32_t)>("SetFirewallMode", &FC::SetFirewallMode, "1:i32", "void", Throws),
        M<int32_t()>("GetFirewallMode", &FC::GetFirewallMode, "", "i32", Throws),
        M<int32_t(const S&, FwApplicationMode, const std::vector<FwRule>&)>(
            "AddApplication", &FC::AddApplication, "1:string 2:i32 3:list<struct>", "i32", Throws),
        M<void(int32_t)>("RemoveApplication", &FC::RemoveApplication, "1:i32", "void", Throws),
        M<void(int32_t, FwApplicationMode, const std::vector<FwRule>&)>(
            "ModifyApplication", &FC::ModifyApplication, "1:i32 2:i32 3:list<struct>", "void", Throws),
        M<void(int32_t, FwApplicationMode)>("SetApplicationMode", &FC::SetApplicationMode, "1:i32 2:i32",
                                            "void", Throws),
        M<int32_t(int32_t, const FwRule&)>("AddRule", &FC::AddRule, "1:i32 2:struct", "i32", Throws),
        M<void(int32_t, int32_t)>("RemoveRule", &FC::RemoveRule, "1:i32 2:i32", "void", Throws),
        M<void(int32_t, int32_t, const FwRule&)>("UpdateRule", &FC::UpdateRule, "1:i32 2:i32 3:struct",
                                                 "void", Throws),
        M<void(FwGroup, int32_t, int32_t, bool)>("EnableRule", &FC::EnableRule, "1:i32 2:i32 3:i32 4:bool",
                                                 "void", Throws),
        M<void(std::vector<int32_t>&, FwGroup, bool)>("GetApplicationList", &FC::GetApplicationList,
                                                      "1:i32 2:bool", "list<i32>", Throws),
        M<void(FwApplication&, FwGroup, int32_t)>("GetApplication", &FC::GetApplication, "1:i32 2:i32",
                                                  "struct", Throws),
        M<int32_t(FwGroup, int32_t)>("GetRulesCount", &FC::GetRulesCount, "1:i32 2:i32", "i32", Throws),
        M<void(FwRule&, FwGroup, int32_t, int32_t)>("GetRuleByPos", &FC::GetRuleByPos, "1:i32 2:i32 3:i32",
                                                    "struct", Throws),
        M<void(FwNotification&)>("GetQueuedNotification", &FC::GetQueuedNotification, "", "struct", Throws),
        M<bool(int32_t, const FwResponse&)>("ReplyNotification", &FC::ReplyNotification, "1:i32 2:struct",
                                            "bool", Throws),
        M<void(S&, const S&)>("ReadAppDescription", &FC::ReadAppDescription, "1:string", "string", Throws),
        // The icon is a byte string in every build.
        M<void(std::string&, const S&)>("ReadAppIcon", &FC::ReadAppIcon, "1:string", "string", Throws),
        M<void(std::vector<FwSysGroup>&)>("GetSysGroups", &FC::GetSysGroups, "", "list<struct>", Throws),
        M<void(int32_t, bool)>("EnableSysGroup", &FC::EnableSysGroup, "1:i32 2:bool", "void", Throws),
        M<void(int32_t, bool)>("SetSysGroupMode", &FC::SetSysGroupMode, "1:i32 2:bool", "void", Throws),
        M<int32_t()>("WfGetRulesCount", &FC::WfGetRulesCount, "", "i32", Throws),
        M<void(WfRule&, int32_t)>("WfGetRule", &FC::WfGetRule, "1:i32", "struct", Throws),
        M<int32_t(WfCategory, const S&)>("WfAddRule", &FC::WfAddRule, "1:i32 2:string", "i32", Throws),
        M<void(int32_t)>("WfDeleteRule", &FC::WfDeleteRule, "1:i32", "void", Throws),
        M<void(const WfRule&)>("WfModifyRule", &FC::WfModifyRule, "1:struct", "void", Throws),
    };
    CheckAll<FireWallRpcProcessor, FireWallRpcNull>(table);
}

TEST(RpcMethodTable, FireWallEvents) {
    const std::vector<Method<EC>> table = {
        M<void(FwGroup, int32_t, const FwRule&)>("RuleAdded", &EC::RuleAdded, "1:i32 2:i32 3:struct", "void",
                                                 OneWay),
        M<void(FwGroup, int32_t, int32_t)>("RuleRemoved", &EC::RuleRemoved, "1:i32 2:i32 3:i32", "void",
                                           OneWay),
        M<void(FwGroup, int32_t, const FwRule&)>("RuleUpdated", &EC::RuleUpdated, "1:i32 2:i32 3:struct",
                                                 "void", OneWay),
        M<void(FwGroup, const FwApplication&, bool)>("ApplicationAdded", &EC::ApplicationAdded,
                                                     "1:i32 2:struct 3:bool", "void", OneWay),
        M<void(FwGroup, int32_t)>("ApplicationRemoved", &EC::ApplicationRemoved, "1:i32 2:i32", "void",
                                  OneWay),
        M<void(FwGroup, const FwApplication&)>("ApplicationUpdated", &EC::ApplicationUpdated,
                                               "1:i32 2:struct", "void", OneWay),
        M<void(FwGroup)>("GroupReloaded", &EC::GroupReloaded, "1:i32", "void", OneWay),
        M<void()>("NotificationQueued", &EC::NotificationQueued, "", "void", OneWay),
        M<void(bool)>("FirewallEnabled", &EC::FirewallEnabled, "1:bool", "void", OneWay),
        M<void(int32_t)>("FirewallModeChanged", &EC::FirewallModeChanged, "1:i32", "void", OneWay),
        M<void(int32_t, bool, bool)>("SysGroupUpdated", &EC::SysGroupUpdated, "1:i32 2:bool 3:bool", "void",
                                     OneWay),
        M<void(const WfRule&)>("WfRuleAdded", &EC::WfRuleAdded, "1:struct", "void", OneWay),
        M<void(int32_t)>("WfRuleDeleted", &EC::WfRuleDeleted, "1:i32", "void", OneWay),
        M<void(const WfRule&)>("WfRuleUpdated", &EC::WfRuleUpdated, "1:struct", "void", OneWay),
        M<void()>("WfSysRulesReloaded", &EC::WfSysRulesReloaded, "", "void", OneWay),
    };
    CheckAll<FireWallEventsProcessor, FireWallEventsNull>(table);
}

TEST(RpcMethodTable, GUIRpc) {
    const std::vector<Method<GC>> table = {
        M<void()>("OnStartUpdate", &GC::OnStartUpdate, "", "void", NoThrow),
        M<void(int32_t)>("OnUpdateSize", &GC::OnUpdateSize, "1:i32", "void", NoThrow),
        M<void()>("OnStartDownload", &GC::OnStartDownload, "", "void", NoThrow),
        M<void(int32_t)>("OnDownloadProgress", &GC::OnDownloadProgress, "1:i32", "void", OneWay),
        M<void()>("OnFinishDownload", &GC::OnFinishDownload, "", "void", NoThrow),
        M<void(int32_t)>("OnFinishUpdate", &GC::OnFinishUpdate, "1:i32", "void", NoThrow),
        M<void(int32_t)>("OnFailed", &GC::OnFailed, "1:i32", "void", NoThrow),
        M<void()>("OnUpToDate", &GC::OnUpToDate, "", "void", NoThrow),
        M<void(const S&)>("OnVersion", &GC::OnVersion, "1:string", "void", NoThrow),
        M<void(int32_t)>("OnRepairProcess", &GC::OnRepairProcess, "1:i32", "void", NoThrow),
        M<void()>("OnStartScript", &GC::OnStartScript, "", "void", NoThrow),
        M<void(int32_t)>("OnScriptProgress", &GC::OnScriptProgress, "1:i32", "void", NoThrow),
        M<void()>("OnFinishScript", &GC::OnFinishScript, "", "void", NoThrow),
        M<void(int32_t)>("OnExecuteError", &GC::OnExecuteError, "1:i32", "void", NoThrow),
        M<void(const BannerInfo&)>("OnBanner", &GC::OnBanner, "1:struct", "void", OneWay),
        M<void(int64_t)>("OnNewAvUpdateTime", &GC::OnNewAvUpdateTime, "1:i64", "void", OneWay),
    };
    CheckAll<GUIRpcProcessor, GUIRpcNull>(table);
}
