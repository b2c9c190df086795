/*
 * Checks streams, header parsing, HTTP objects and the start and stop of the filter kit, mostly in
 * memory and without real traffic. Text is written into a PFObject's streams, the call under test
 * works on them, and the result is read back as text. The backend tests start the kit with a Sink,
 * hand it objects through Netkit::Test and look at what it posted. The chosen backend and the
 * running kit are shared by the whole process, so each backend test picks its backend before
 * pf_init and ends the run with pf_free before another one starts.
 */
#include <ProtocolFilters.h>
#include <gtest/gtest.h>
#include <telvar/NetkitTest.h>
#include <telvar/NetTest.h>
#include <windows.h>

#include <memory>
#include <string>

using namespace ProtocolFilters;

namespace {

// Objects are given back through their own free() and not by delete. unique_ptr skips the call for
// a null pointer, so a failed creation needs no special care.
struct ObjectFree {
    void operator()(PFObject* object) const { object->free(); }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

// Returns the whole stream wherever its position stands: the first test calls it with the position
// at the end and still gets the full text.
std::string StreamText(PFObject* object, int index) {
    return Netkit::ReadStream(object->getStream(index));
}

}  // namespace

TEST(NetkitStreamTest, WritesOverwriteAtThePositionAndReadsStopAtTheEnd) {
    ObjectPtr object(PFObject_Create(PF_OBJECT_HTTP_REQUEST, 1));
    ASSERT_TRUE(object);
    PFStream* stream = object->getStream(0);
    ASSERT_NE(stream, nullptr);
    // The object was created with one stream, so index 0 is the only valid one; an index out of
    // range gives null.
    EXPECT_EQ(object->getStream(1), nullptr);
    EXPECT_EQ(object->getStream(-1), nullptr);
    EXPECT_EQ(stream->write("hello world", 11), 11u);
    // Writing six bytes at position 6 replaces the five of "world" and adds one more, so the size
    // grows from 11 to 12, not to 17.
    EXPECT_EQ(stream->seek(6, PF_SEEK_BEGIN), 6u);
    EXPECT_EQ(stream->write("there!", 6), 6u);
    EXPECT_EQ(stream->size(), 12u);
    // Seeks are clamped to the stream: 12 - 100 stops at 0 and 12 + 100 stops at 12. A read at the
    // end then returns 0 bytes.
    EXPECT_EQ(stream->seek(-100, PF_SEEK_CURRENT), 0u);
    EXPECT_EQ(stream->seek(100, PF_SEEK_END), 12u);
    char buffer[4];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(StreamText(object.get(), 0), "hello there!");
    stream->reset();
    EXPECT_EQ(stream->size(), 0u);
}

struct HeaderCase {
    const char* text;
    bool parses;
    const char* name;   // a field to look up
    const char* value;  // its value, or null when absent
};

// GoogleTest finds this by its name and uses it to show the header text in place of the raw bytes
// of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class NetkitHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NetkitHeaderTest, ParsesFieldsOrRefusesTheBlock) {
    const HeaderCase& c = GetParam();
    ObjectPtr object(PFObject_Create(PF_OBJECT_HTTP_RESPONSE, 1));
    std::string text = c.text;
    object->getStream(0)->write(text.data(), static_cast<uint32_t>(text.size()));
    PFHeader header;
    // The write left the position at the end and nothing seeks back, so the parser has to start
    // from the beginning by itself.
    ASSERT_EQ(pf_readHeader(object->getStream(0), &header), c.parses);
    if (!c.parses) {
        // A refused block leaves no fields behind, so a caller never sees half of a header.
        EXPECT_TRUE(header.fields().empty());
        return;
    }
    // Names are matched without regard to case, as with "HOST" finding "Host".
    const PFHeaderField* field = header.findFirstField(c.name);
    if (!c.value) {
        EXPECT_EQ(field, nullptr);
    } else {
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->value, c.value);
    }
}

// Accepted: bare newlines, spaces around a value, a repeated name (the first one is found), a
// folded line joined by one space, text after the empty line, which is ignored, and an empty
// block. Refused: a line without a colon, an empty name, a continuation with no field before it,
// and a space inside a name.
INSTANTIATE_TEST_SUITE_P(Blocks, NetkitHeaderTest,
                         ::testing::Values(HeaderCase{"Host: a.b\r\nContent-Type: text/html\r\n\r\n", true,
                                                      "content-type", "text/html"},
                                           HeaderCase{"Host:   a.b  \n\n", true, "HOST", "a.b"},
                                           HeaderCase{"Host: a\r\nHost: b\r\n\r\n", true, "Host", "a"},
                                           HeaderCase{"X-Long: one\r\n\ttwo\r\n\r\n", true, "x-long",
                                                      "one two"},
                                           HeaderCase{"Host: a\r\n\r\nNot a field\r\n", true, "Host", "a"},
                                           HeaderCase{"", true, "Host", nullptr},
                                           HeaderCase{"Host a.b\r\n\r\n", false, "", nullptr},
                                           HeaderCase{": empty name\r\n\r\n", false, "", nullptr},
                                           HeaderCase{"\tfolded first\r\n\r\n", false, "", nullptr},
                                           HeaderCase{"Bad Name: x\r\n\r\n", false, "", nullptr}));

TEST(NetkitHeaderTest, RefusesABlockLargerThanTheLimit) {
    ObjectPtr object(PFObject_Create(PF_OBJECT_HTTP_RESPONSE, 1));
    // 7 bytes of name and separator, 71680 of value and 4 of line ends make 71691. The block is
    // well formed, so its size is the only reason to refuse it.
    std::string text = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
    object->getStream(0)->write(text.data(), static_cast<uint32_t>(text.size()));
    PFHeader header;
    EXPECT_FALSE(pf_readHeader(object->getStream(0), &header));
}

TEST(NetkitHeaderTest, WritesFieldsInOrderWithTheEmptyLine) {
    ObjectPtr object(PFObject_Create(PF_OBJECT_HTTP_RESPONSE, 1));
    // Old content that must be gone afterwards: the header replaces what the stream held and is
    // not added to it.
    object->getStream(0)->write("old", 3);
    PFHeader header;
    header.addField("Content-Type", "text/html");
    header.addField("Content-Length", "0");
    ASSERT_TRUE(pf_writeHeader(object->getStream(0), &header));
    EXPECT_EQ(StreamText(object.get(), 0), "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}

TEST(NetkitHttpTest, CutsAMessageIntoItsThreeStreamsAndBack) {
    // The body has an empty line of its own, so this passes only if the header ends at the first
    // one and the rest is left whole.
    const std::string wire = "GET / HTTP/1.1\r\nHost: a.b\r\n\r\nbody\r\n\r\nmore";
    ObjectPtr object(Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST, wire));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getType(), PF_OBJECT_HTTP_REQUEST);
    ASSERT_EQ(object->getStreamCount(), 3);
    EXPECT_EQ(StreamText(object.get(), PF_HTTP_FIRST_LINE), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(StreamText(object.get(), PF_HTTP_HEADER), "Host: a.b\r\n\r\n");
    EXPECT_EQ(StreamText(object.get(), PF_HTTP_CONTENT), "body\r\n\r\nmore");
    EXPECT_EQ(Netkit::SerializeObject(object.get()), wire);

    // A first line without a line end is not a message and gives null. With a bare newline it is
    // one, and its header stream is empty.
    EXPECT_EQ(Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST, "GET / HTTP/1.1"), nullptr);
    ObjectPtr headless(Netkit::ParseHttpObject(PF_OBJECT_HTTP_RESPONSE, "HTTP/1.1 200 OK\n"));
    ASSERT_TRUE(headless);
    EXPECT_EQ(headless->getStream(PF_HTTP_HEADER)->size(), 0u);
}

// Posts each complete object back under the connection's id, which is what TakePosted later
// returns. Parts are passed on without posting, so delivering a part and then the object leaves
// one record, not two.
class Sink : public PFEventsDefault {
public:
    void dataAvailable(uint64_t id, PFObject* object) override { pf_postObject(id, object); }
    PF_PartResult dataPartAvailable(uint64_t, PFObject*) override { return PF_PART_PASS; }
};

TEST(NetkitBackendTest, StartsOnlyOnTheConfiguredTestBackend) {
    Sink sink;
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"netfilter"));
    ASSERT_TRUE(pf_init(&sink, L"C:\\tmp"));  // the kit runs; only its packet filter needs root
    // The kit has started, but Netkit::Test::IsRunning answers for the test backend alone.
    EXPECT_FALSE(Netkit::Test::IsRunning());
    pf_free();
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
    ASSERT_TRUE(pf_init(&sink, L"C:\\tmp"));
    // The refused second start leaves the first one running, as the next check shows.
    EXPECT_FALSE(pf_init(&sink, L"C:\\tmp"));  // one sink at a time
    EXPECT_TRUE(Netkit::Test::IsRunning());
    pf_free();
    EXPECT_FALSE(Netkit::Test::IsRunning());
}

TEST(NetkitBackendTest, DeliversObjectsToTheSinkAndRecordsWhatItPosts) {
    // In capitals on purpose: the backend's name is matched without regard to case.
    ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"TEST"));
    Sink sink;
    ASSERT_TRUE(pf_init(&sink, L""));
    EXPECT_TRUE(pf_addFilter(7, PF_FILTER_HTTP, 0, true));
    // The list does not follow the order of the calls: the proxy filter, added second with false,
    // comes out ahead of the HTTP filter added with true.
    EXPECT_TRUE(pf_addFilter(7, PF_FILTER_PROXY, 0, false));
    EXPECT_EQ(pf_getFilterCount(7), 2);
    EXPECT_EQ(pf_getFilterCount(8), 0);
    EXPECT_EQ(Netkit::Test::Filters(7), (std::vector<PF_FilterType>{PF_FILTER_PROXY, PF_FILTER_HTTP}));

    ObjectPtr object(Netkit::ParseHttpObject(PF_OBJECT_HTTP_RESPONSE, "HTTP/1.1 200 OK\r\n\r\nhi"));
    EXPECT_EQ(Netkit::Test::DeliverPart(7, object.get()), PF_PART_PASS);
    // The object still belongs to the test after delivery; it is delivered again below, once the
    // kit has stopped.
    EXPECT_TRUE(Netkit::Test::DeliverObject(7, object.get()));
    auto posted = Netkit::Test::TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 7u);
    EXPECT_EQ(posted[0].type, PF_OBJECT_HTTP_RESPONSE);
    EXPECT_EQ(posted[0].wire, "HTTP/1.1 200 OK\r\n\r\nhi");
    // TakePosted empties the record, so a second call finds nothing.
    EXPECT_TRUE(Netkit::Test::TakePosted().empty());

    Netkit::Test::CloseConnection(7);
    EXPECT_EQ(pf_getFilterCount(7), 0);
    pf_free();
    // After pf_free these calls report false, even with a valid object and an id that was in use
    // before.
    EXPECT_FALSE(Netkit::Test::DeliverObject(7, object.get()));
    EXPECT_FALSE(pf_postObject(7, object.get()));
    EXPECT_FALSE(pf_addFilter(7, PF_FILTER_HTTP, 0, true));
}
