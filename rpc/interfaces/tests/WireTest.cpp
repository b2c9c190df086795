// The bytes that the interfaces put on the wire. The same program is built against the narrow
// (user interface, auxiliary service) and the wide (core service) interfaces: both builds must
// produce and accept the very same bytes.
#include "AuxServiceRpc.h"
#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "GUIRpc.h"
#include "ServiceRpc.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"

#include <windows.h>

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace QarvinAV;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// In-memory text of this build from UTF-8 source text.
RpcString Text(std::string_view utf8) {
#if defined(TELVAR_RPC_WIDE_TEXT)
    return QCL::FromUtf8(utf8);
#else
    // The narrow build adds a second conversion, so its in-memory text need not be the UTF-8
    // source bytes. The tests still expect UTF-8 on the wire from both builds.
    return QCL::ToNarrow(QCL::FromUtf8(utf8));
#endif
}

// Bytes from hexadecimal digits; blanks are for the reader.
std::string H(std::string_view hex) {
    // Blanks go first, so they may stand anywhere, even inside a value: "c38470 70" gives the four
    // bytes c3 84 70 70.
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    // Without this check the last substr would hold a single digit and pass as a whole byte.
    if (digits.size() % 2)
        throw std::invalid_argument("odd hex");
    std::string out;
    // Zero bytes are appended like others, so "0001fffe" gives a string of size 4 that starts with
    // a NUL.
    for (size_t i = 0; i < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Comparisons run both sides through this function, so a failure prints readable digits and the
// blanks in the expected text play no part.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: with a signed char, 0xff would be negative and the shift
    // would index before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Protocol of the system (strict write, no strict read) over a memory buffer.
struct CMemoryProtocol {
    // The protocol is built from the buffer, so the buffer has to stay the first of the two
    // members. Input given here lies ready to be read before the test makes its first call.
    explicit CMemoryProtocol(const std::string& input = {})
        : buffer(std::make_shared<TMemoryBuffer>()),
          protocol(std::make_shared<TBinaryProtocol>(buffer, rpc::MaxStringSize, rpc::MaxContainerSize, false,
                                                     true)) {
        if (!input.empty())
            buffer->write(reinterpret_cast<const uint8_t*>(input.data()),
                          static_cast<uint32_t>(input.size()));
    }
    // Gives just the bytes that have not been read yet. For an output buffer that is everything
    // written; for an input buffer it is what the reader left behind.
    std::string Contents() const { return buffer->getBufferAsString(); }
    std::shared_ptr<TMemoryBuffer> buffer;
    std::shared_ptr<TProtocol> protocol;
};

// Gives the bare structure, with its fields and the closing stop byte 00 but no message header
// around it.
template <class T>
std::string Written(const T& value) {
    CMemoryProtocol out;
    value.write(out.protocol.get());
    return out.Contents();
}

// The value is default-constructed before the read, so a field missing from the bytes keeps its
// default. The check for leftovers is an EXPECT because the ASSERT macros need a function that
// returns void.
template <class T>
T ReadFrom(const std::string& bytes) {
    CMemoryProtocol in(bytes);
    T value;
    value.read(in.protocol.get());
    EXPECT_EQ(in.buffer->available_read(), 0u) << "the whole body is read";
    return value;
}

// Default-valued field bytes from a field list such as "i32:1 string:2 struct:3{i64:1} list:4(struct)
// map:5(i64,bool)": each field header (type code, id) with the zero value of its type.
std::string DefaultFields(std::string_view spec);

// Type codes of the Thrift binary protocol under the names used in field lists. A name that is not
// here makes at() throw, so a misspelt list stops the test instead of giving wrong bytes.
const std::map<std::string_view, int> kTypeCodes = {{"bool", 2},    {"i32", 8},  {"i64", 10}, {"string", 11},
                                                    {"struct", 12}, {"map", 13}, {"list", 15}};

// Covers the types whose zero value stands alone. An i32 and a string share four zero bytes, as an
// empty string is just its length prefix. Structures, maps and lists need more of the field list
// and are built in DefaultFieldsOf.
std::string DefaultValue(int code) {
    switch (code) {
        case 2:
            return H("00");
        case 8:
        case 11:
            return H("00000000");  // 0, or an empty text
        case 10:
            return H("0000000000000000");
        default:
            throw std::invalid_argument("no plain default");
    }
}

// Consumes the view through the reference, so that after a nested structure the caller goes on
// where the inner call stopped. "i32:1 string:2" becomes 08 0001 00000000, then 0b 0002 00000000,
// then the stop byte 00.
std::string DefaultFieldsOf(std::string_view& spec) {
    std::string out;
    while (true) {
        while (!spec.empty() && spec.front() == ' ')
            spec.remove_prefix(1);
        // The end of the text and a closing brace both end a structure, hence the stop byte. The
        // brace stays in the view, and the caller that opened the structure removes it.
        if (spec.empty() || spec.front() == '}')
            return out + H("00");
        size_t colon = spec.find(':');
        int code = kTypeCodes.at(spec.substr(0, colon));
        spec.remove_prefix(colon + 1);
        // stoi stops at the first character that is no digit and reports how many it took: for
        // "8{i64:1}" the id is 8, one character is dropped and the view then starts at the brace.
        size_t used = 0;
        int id = std::stoi(std::string(spec), &used);
        spec.remove_prefix(used);
        out += static_cast<char>(code);
        // The id is two bytes with the high one first, so id 12 is written as 00 0c.
        out += static_cast<char>(id >> 8);
        out += static_cast<char>(id & 0xff);
        if (code == 12) {  // {fields}
            // Drops the opening brace; the second remove_prefix drops the closing one that the
            // inner call left in place.
            spec.remove_prefix(1);
            out += DefaultFieldsOf(spec);
            spec.remove_prefix(1);
        } else if (code == 13 || code == 15) {  // (element) or (key,value): a header with no entries
            // For "(i64,bool)" the types are "i64,bool" and the result is 0a 02 and a zero count.
            // For "(struct)" it is 0c and a zero count.
            size_t close = spec.find(')');
            std::string_view types = spec.substr(1, close - 1);
            spec.remove_prefix(close + 1);
            size_t comma = types.find(',');
            // Without a comma the position is npos, and substr then takes the whole text as the
            // single element type.
            out += static_cast<char>(kTypeCodes.at(types.substr(0, comma)));
            if (comma != std::string_view::npos)
                out += static_cast<char>(kTypeCodes.at(types.substr(comma + 1)));
            // The entry count is an i32 and follows the type codes; at zero no entries come after
            // it.
            out += H("00000000");
        } else {
            out += DefaultValue(code);
        }
    }
}

std::string DefaultFields(std::string_view spec) {
    // The by-value parameter gives the parser a view it may consume, and lets callers pass a
    // literal.
    return DefaultFieldsOf(spec);
}

}  // namespace

// TaskInfo is checked twice, here against bytes written by hand and below against DefaultFields.
// The hand-written bytes also guard the helper, which the other cases rely on.
TEST(RpcWire, DefaultStructuresWriteEveryFieldInIdOrder) {
    // Spelt out once in full: enumerations as i32 zero, the nested counters in place.
    EXPECT_EQ(Hex(Written(TaskInfo())), Hex(H("08 0001 00000000"
                                              "08 0002 00000000"
                                              "0b 0003 00000000"
                                              "08 0004 00000000"
                                              "0a 0005 0000000000000000"
                                              "0a 0006 0000000000000000"
                                              "0a 0007 0000000000000000"
                                              "0c 0008"
                                              "   0a 0001 0000000000000000"
                                              "   0a 0002 0000000000000000"
                                              "   0a 0003 0000000000000000"
                                              "   0a 0004 0000000000000000"
                                              "   0a 0005 0000000000000000"
                                              "   00"
                                              "08 0009 00000000"
                                              "00")));

    struct Case {
        const char* name;
        std::string written;
        const char* fields;
    };
    // In these lists "string" stands for text and for binary such as an icon, since both are a
    // length and bytes. The ids must match the structure exactly, gaps included: DevChangeInfo
    // goes from 5 to 7.
    const Case cases[] = {
        {"OperationFailed", Written(OperationFailed()), "i32:1 string:2"},
        {"CollectionDelta", Written(CollectionDelta()), "i64:1 map:2(i64,bool)"},
        {"DomainEntry", Written(DomainEntry()), "i64:1 string:2 bool:3"},
        {"ThreatEntry", Written(ThreatEntry()),
         "i64:1 string:2 string:3 i32:4 bool:5 bool:6 i32:7 i32:8 bool:9"},
        {"QuarantineEntry", Written(QuarantineEntry()),
         "i64:1 string:2 string:3 string:4 i32:5 bool:6 i32:7 i32:8"},
        {"ProcessedThreatEntry", Written(ProcessedThreatEntry()), "i32:1"},
        {"TaskStatistics", Written(TaskStatistics()), "i64:1 i64:2 i64:3 i64:4 i64:5"},
        {"TaskInfo", Written(TaskInfo()),
         "i32:1 i32:2 string:3 i32:4 i64:5 i64:6 i64:7 struct:8{i64:1 i64:2 i64:3 i64:4 i64:5} i32:9"},
        {"ThreatNotification", Written(ThreatNotification()),
         "i64:1 struct:2{i64:1 string:2 string:3 i32:4 bool:5 bool:6 i32:7 i32:8 bool:9}"},
        {"MailNotification", Written(MailNotification()),
         "bool:1 bool:2 string:3 string:4 string:5 string:6 string:7"},
        {"HistoryStatistics", Written(HistoryStatistics()), "i32:1 i32:2 i32:3"},
        {"SkipItem", Written(SkipItem()), "i32:1 string:2 string:3 bool:4 bool:5"},
        {"FwRule", Written(FwRule()), "i32:1 i32:2 i32:3 string:4 string:5 bool:6 bool:7"},
        {"FwApplication", Written(FwApplication()), "i32:1 string:2 i32:3 string:4 string:5"},
        {"FwSysGroup", Written(FwSysGroup()), "i32:1 bool:2 bool:3"},
        {"FwNotification", Written(FwNotification()),
         "i32:1 i32:2 i32:3 string:4 i32:5 i32:6 string:7 bool:8 string:9 string:10 string:11 i32:12"},
        {"FwResponse", Written(FwResponse()), "i32:1 list:2(struct)"},
        {"WfRule", Written(WfRule()), "i32:1 i32:2 string:3"},
        {"DevChangeInfo", Written(DevChangeInfo()), "i32:1 string:2 string:3 i32:4 i32:5 i32:7 string:8"},
        {"SenderInfo", Written(SenderInfo()), "i32:1 i32:2 i32:3 i64:4 i64:5"},
        {"UpdaterHistoryEntry", Written(UpdaterHistoryEntry()),
         "i64:1 i64:2 string:3 string:4 string:5 bool:6"},
        {"CustomerSupportInfo", Written(CustomerSupportInfo()), "string:1 string:2 string:3 string:4 i32:5"},
        {"BannerInfo", Written(BannerInfo()), "string:1 string:2 string:3 i32:4 i32:5 string:6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.written), Hex(DefaultFields(c.fields))) << c.name;
}

namespace {

// One call as a client of this build sends it, and what the client then reads of its input.
struct CallCase {
    const char* what;
    // The input protocol comes first and the output second, in the order in which the generated
    // clients take them. The lambda also checks the value returned by the call.
    std::function<void(const std::shared_ptr<TProtocol>& in, const std::shared_ptr<TProtocol>& out)> call;
    // The whole message: version and type, length of the name, the name, sequence number 0, then
    // the arguments as a structure that ends with 00.
    std::string expected;
    std::string reply;  // what the peer answers; empty for a one-way call
};

}  // namespace

// A message starts with 80010001 for a call and 80010002 for a reply. In a reply the return value
// travels as field 0 of a structure, so 02 0000 01 00 is the answer true.
TEST(RpcWire, OneCallOfEachInterface) {
    const std::string unread = H("ee");  // a one-way call must leave this in the input
    const CallCase cases[] = {
        {"AuxServiceRpc RegisterConnection",
         [](auto in, auto out) {
             AuxServiceRpcClient c(in, out);
             // The expected length 0x39 ties the pipe name to 57 bytes, so a name of another
             // length needs a new number here.
             EXPECT_TRUE(c.RegisterConnection(RpcServerGuiCallback, Text(GuiCallbackPipeName)));
         },
         H("80010001 00000012") + "RegisterConnection" +
             H("00000000"
               "08 0001 00000003"
               "0b 0002 00000039") +
             GuiCallbackPipeName + H("00"),
         H("80010002 00000012") + "RegisterConnection" + H("00000000 02 0000 01 00")},
        {"ServiceRpc CreateActionPerformer: the map in ascending key order, actions as i32",
         [](auto in, auto out) {
             ServiceRpcClient c(in, out);
             // The keys are given as 5, 1 and must go out as 1, 5. The second argument needs more
             // than 32 bits, so a cut to i32 would show in the bytes. The reply's 1a is the 26
             // expected here.
             EXPECT_EQ(
                 c.CreateActionPerformer({{5, ActionDelete}, {1, ActionQuarantine}}, 0x4000000000000001LL),
                 26);
         },
         H("80010001 00000015") + "CreateActionPerformer" +
             H("00000000"
               "0d 0001 0a 08 00000002"
               "   0000000000000001 00000004"
               "   0000000000000005 00000002"
               "0a 0002 4000000000000001"
               "00"),
         H("80010002 00000015") + "CreateActionPerformer" + H("00000000 0a 0000 000000000000001a 00")},
        {"FireWallRpc AddApplication: text as UTF-8, a list of rules",
         [](auto in, auto out) {
             FireWallRpcClient c(in, out);
             FwRule rule;
             rule.id = 1;
             rule.direction = FwDirectionOut;
             rule.protocol = 3;
             rule.addresses = Text("10.0.0.1");
             rule.ports = Text("80");
             rule.isEnabled = true;
             // The length counts UTF-8 bytes, not characters: the path has 24 characters, but ö
             // takes two bytes, which makes 25, or 0x19. Field 7 of the rule is not set above and
             // is still written, as 00.
             EXPECT_EQ(c.AddApplication(Text("C:\\Prögramme\\Browser.exe"), FwAppByRules, {rule}), 7);
         },
         H("80010001 0000000e") + "AddApplication" + H("00000000 0b 0001 00000019") +
             "C:\\Pr\xc3\xb6gramme\\Browser.exe" +
             H("08 0002 00000003"
               "0f 0003 0c 00000001"
               "   08 0001 00000001"
               "   08 0002 00000002"
               "   08 0003 00000003"
               "   0b 0004 00000008") +
             "10.0.0.1" + H("   0b 0005 00000002") + "80" +
             H("   02 0006 01"
               "   02 0007 00"
               "   00"
               "00"),
         H("80010002 0000000e") + "AddApplication" + H("00000000 08 0000 00000007 00")},
        {"FireWallEvents ApplicationAdded: one-way, sent as a call; the icon's bytes as they are",
         [](auto in, auto out) {
             FireWallEventsClient c(in, out);
             FwApplication app;
             app.id = 9;
             app.path = Text("C:\\a.exe");
             app.mode = FwAppAllowAll;
             // The explicit length is needed because the first byte is a NUL; without it the
             // string would be empty.
             app.icon = std::string("\0\x01\xff\xfe", 4);
             app.friendlyName = Text("Äpp");
             c.ApplicationAdded(FwGroupUser, app, true);
         },
         H("80010001 00000010") + "ApplicationAdded" +
             H("00000000"
               "08 0001 00000001"
               "0c 0002"
               "   08 0001 00000009"
               "   0b 0002 00000008") +
             "C:\\a.exe" +
             H("   08 0003 00000001"
               "   0b 0004 00000004 0001fffe"
               "   0b 0005 00000004 c38470 70"
               "   00"
               "02 0003 01"
               "00"),
         ""},
        {"GUIRpc OnDownloadProgress: one-way, sent as a call",
         [](auto in, auto out) {
             GUIRpcClient c(in, out);
             c.OnDownloadProgress(42);
         },
         H("80010001 00000012") + "OnDownloadProgress" + H("00000000 08 0001 0000002a 00"), ""},
    };
    for (const CallCase& c : cases) {
        // The answer is in the input before the call starts, so a client that sends and then
        // receives finds it at once, with no server or second thread.
        CMemoryProtocol in(c.reply.empty() ? unread : c.reply);
        CMemoryProtocol out;
        c.call(in.protocol, out.protocol);
        EXPECT_EQ(Hex(out.Contents()), Hex(c.expected)) << c.what;
        if (c.reply.empty())
            EXPECT_EQ(Hex(in.Contents()), Hex(unread)) << c.what << ": nothing read";
        else
            EXPECT_EQ(in.buffer->available_read(), 0u) << c.what << ": the whole reply read";
    }
}

TEST(RpcWire, TextIsUtf8CutAtTheFirstNulAndBinaryStaysRaw) {
    MailNotification mail;
    mail.subject = Text("Grüße ✓ 𝄞");
    mail.from = Text("a@b");
    // The NUL is built by count and character, so it becomes part of the text. The writer must
    // stop there: field 5 goes out with length 1 and "x", and "hidden" never reaches the wire.
    mail.to = RpcString(Text("x")) + RpcString(1, 0) + Text("hidden");
    std::string bytes = Written(mail);
    // The subject's length 0x10 is the sum of its UTF-8 sizes: ü and ß take two bytes each, the
    // check mark three, the clef four and the five plain characters one each.
    EXPECT_EQ(Hex(bytes),
              Hex(H("02 0001 00 02 0002 00 0b 0003 00000010 4772c3bc c39f6520 e29c9320 f09d849e"
                    "0b 0004 00000003") +
                  "a@b" + H("0b 0005 00000001") + "x" + H("0b 0006 00000000 0b 0007 00000000 00")));
    MailNotification back = ReadFrom<MailNotification>(bytes);
    EXPECT_EQ(back.subject, mail.subject);
    // Compared with "x" and not with mail.to, which still holds the NUL and the text after it.
    EXPECT_EQ(back.to, Text("x"));

    // Text that is no UTF-8 cannot be converted and arrives empty; the fields around it are read.
    // Text from the wire is cut at its first NUL as well.
    SkipItem item =
        ReadFrom<SkipItem>(H("08 0001 00000004 0b 0002 00000003 61ff62 0b 0003 00000003 410042 00"));
    EXPECT_EQ(item.id, 4);
    EXPECT_EQ(item.filename_path, RpcString());
    // The presence flag tells that the field arrived, not that its text could be converted.
    EXPECT_TRUE(item.__isset.filename_path);
    // The three bytes 41 00 42 are all taken from the input, but just the "A" before the NUL is
    // kept.
    EXPECT_EQ(item.dos_name, Text("A"));

    // Binary goes through unchanged, NUL and all, in both directions; so does an empty icon.
    const std::string icon("\x89PNG\0\0\xff\x00\xc3", 9);
    FwNotification note;
    note.port = 65535;
    note.appIcon = icon;
    FwNotification noteBack = ReadFrom<FwNotification>(Written(note));
    EXPECT_EQ(Hex(noteBack.appIcon), Hex(icon));
    // 65535 does not fit a signed 16-bit integer; as an i32 it comes back positive.
    EXPECT_EQ(noteBack.port, 65535);
    EXPECT_EQ(ReadFrom<FwApplication>(Written(FwApplication())).icon, "");
}

TEST(RpcWire, ReadersSkipWhatTheyDoNotKnowAndRequireNothing) {
    // Only the stop marker: the defaults, and no field is marked present.
    DevChangeInfo none = ReadFrom<DevChangeInfo>(H("00"));
    EXPECT_EQ(none, DevChangeInfo());
    EXPECT_FALSE(none.__isset.deviceId || none.__isset.deviceName || none.__isset.deviceLabel ||
                 none.__isset.size || none.__isset.available || none.__isset.statusMode ||
                 none.__isset.alertStr);

    // DevChangeInfo has no field 6; one that arrives is skipped.
    DevChangeInfo device =
        ReadFrom<DevChangeInfo>(H("08 0005 00000010 08 0006 00000063 08 0007 00000002 00"));
    // Fields 5 and 7 stand on either side of the unknown one, so a skip of the wrong size would
    // spoil field 7.
    EXPECT_EQ(device.available, 16);
    EXPECT_EQ(device.statusMode, 2);
    EXPECT_TRUE(device.__isset.available && device.__isset.statusMode);
    EXPECT_FALSE(device.__isset.size);

    // CustomerSupportInfo ends at field 5.
    CustomerSupportInfo form = ReadFrom<CustomerSupportInfo>(H("08 0005 fffffff0 0b 0006 00000002 4142 00"));
    // The bytes fffffff0 are a signed i32 in two's complement, hence -16.
    EXPECT_EQ(form.ProductId, -16);
    EXPECT_EQ(form.Description, RpcString());

    // A known field with another wire type is skipped, nested and all; the fields after it are read.
    TaskInfo info =
        ReadFrom<TaskInfo>(H("08 0001 0000004d"  // a state that no name has stays as it came
                             "0a 0004 000000000000002a"
                             "0c 0005 0a 0001 0000000000000001 00"
                             "0a 0006 0000000000000003"
                             "0c 0008 0a 0005 0000000000000009 00"
                             "00"));
    EXPECT_EQ(static_cast<int32_t>(info.state), 77);
    // Field 4 is declared as i32 but arrives as i64, so its eight bytes are passed over and the
    // default stays. A reader that went by the id alone would take four of them and lose its
    // place.
    EXPECT_EQ(info.progress, 0);
    EXPECT_FALSE(info.__isset.progress);
    // Field 5 arrives as a structure instead of an i64. The skip has to run to that structure's
    // own stop byte; otherwise the reader would take it for the end of TaskInfo and miss field 6.
    EXPECT_EQ(info.timeElapsed, 0);
    EXPECT_EQ(info.timeLeft, 3);
    EXPECT_EQ(info.statistics.itemsSkipped, 9);
    // Seven bytes are one i32 field: type, two for the id, four for the value. The unnamed state
    // 77 is written back unchanged.
    EXPECT_EQ(Written(info).substr(0, 7), H("08 0001 0000004d"));

    // A repeated key keeps its later value; the writer puts the keys in ascending order.
    CollectionDelta delta =
        ReadFrom<CollectionDelta>(H("0a 0001 0000000000000007 0d 0002 0a 02 00000003"
                                    "   0000000000000005 01  fffffffffffffffe 01  0000000000000005 00"
                                    "00"));
    EXPECT_EQ(delta.snapshot, 7);
    // Three entries arrive but key 5 comes twice, first true and then false, so two remain. Keys
    // are ordered as signed numbers: -2 precedes 5 although its bytes start with ff.
    EXPECT_EQ(delta.changeList, (std::map<int64_t, bool>{{-2, true}, {5, false}}));
    EXPECT_EQ(Hex(Written(delta)), Hex(H("0a 0001 0000000000000007 0d 0002 0a 02 00000002"
                                         "   fffffffffffffffe 01  0000000000000005 00"
                                         "00")));

    // The element type that a list announces is not checked: the declared type is read.
    FwResponse response =
        ReadFrom<FwResponse>(H("08 0001 00000003 0f 0002 08 00000001  08 0001 00000005 00  00"));
    // The list header says 08, which is i32, yet its one element is laid out as a structure with
    // field 1 set to 5 and a stop byte.
    EXPECT_EQ(response.mode, FwAppByRules);
    // This must be an ASSERT, as the next line indexes the first element and may not run on an
    // empty list.
    ASSERT_EQ(response.customRules.size(), 1u);
    EXPECT_EQ(response.customRules[0].id, 5);
}

TEST(RpcWire, ConversionHelpersEmptyTheirOutputAndReportARefusal) {
    struct Case {
        const char* what;
        std::string in;
        unsigned int codePage;
        // Whether the conversion reports success. Empty input counts as success, so an empty
        // result alone does not tell a refusal.
        bool ok;
        std::wstring wide;
    };
    // The CP_ACP case holds where UTF-8 is the process's ANSI code page; under 1252 the bytes c3
    // 9f would become two characters. The literals are split before "e" because a hex escape takes
    // every hex digit that follows. Inputs with a NUL need their explicit length.
    const Case cases[] = {
        {"empty", "", CP_UTF8, true, L""},
        {"UTF-8",
         "Stra\xc3\x9f"
         "e \xf0\x9d\x84\x9e",
         CP_UTF8, true, L"Straße 𝄞"},
        {"system code page",
         "Stra\xc3\x9f"
         "e",
         CP_ACP, true, L"Straße"},
        {"cut at the NUL", std::string("ab\0cd", 5), CP_UTF8, true, L"ab"},
        {"nothing before the NUL", std::string("\0cd", 3), CP_UTF8, true, L""},
        {"no valid text", "a\xff", CP_UTF8, false, L""},
    };
    for (const Case& c : cases) {
        // A non-empty start value shows that the helper clears or replaces its output, also when
        // it refuses the input.
        std::wstring wide = L"stale";
        EXPECT_EQ(CodePageToWide(wide, c.codePage, c.in), c.ok) << c.what;
        EXPECT_EQ(wide, c.wide) << c.what;
    }

    std::string narrow = "stale";
    // The length 4 takes in the NUL and the "y" after it, so the result proves the cut: two bytes
    // for Ä, one for x.
    EXPECT_TRUE(WideToCodePage(narrow, CP_UTF8, std::wstring(L"Äx\0y", 4)));
    EXPECT_EQ(narrow, "\xc3\x84x");
    // The string still holds the previous result here, so this also shows that empty input clears
    // the output.
    EXPECT_TRUE(WideToCodePage(narrow, CP_ACP, L""));
    EXPECT_EQ(narrow, "");
}
