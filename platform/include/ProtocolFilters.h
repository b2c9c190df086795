// The traffic-filtering kit: protocol objects cut from filtered TCP streams, their streams and header
// blocks, the event sink that receives them and the calls that post objects back into a connection.
//
// Stand-in: objects and streams live in memory (the kit's data folder is accepted and left unused).
// The backend is chosen by HKLM "Software\Telvar Fullguard" "TrafficFilterBackend": "netfilter" (the
// default: the streams that the packet filter's transparent proxy hands over are cut into objects) or
// "test" (in-process, driven through telvar/NetkitTest.h: data passes as it comes, objects are injected
// and what is posted is recorded).
#pragma once

#include <nfapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ProtocolFilters {

// What an object holds, as its type query answers.
enum PF_ObjectType : int32_t {
    PF_OBJECT_NULL = 0,
    PF_OBJECT_HTTP_REQUEST = 200,
    PF_OBJECT_HTTP_RESPONSE = 201,
    PF_OBJECT_POP3_MAIL = 300,  // incoming mail message
    PF_OBJECT_SMTP_MAIL = 400,  // outgoing mail message
};

// Protocol filters that can be attached to a connection.
enum PF_FilterType : int32_t {
    PF_FILTER_HTTP = 200,
    PF_FILTER_POP3 = 300,
    PF_FILTER_SMTP = 400,
    PF_FILTER_PROXY = 500,  // recognises proxy requests on a connection
};

// Streams of an HTTP object.
enum PF_HttpStream : int32_t {
    PF_HTTP_FIRST_LINE = 0,  // request or status line, with its line end
    PF_HTTP_HEADER = 1,      // the header block, ending with its empty line
    PF_HTTP_CONTENT = 2,     // the body as sent (a chunked body keeps its chunks)
};

// A mail object (POP3, SMTP) holds one stream: the message as the client writes it to a file, without
// the line "." that ends it and with the dots of dot-stuffed lines removed.
constexpr int PF_MAIL_MESSAGE = 0;

// Answer of the sink to a part of an object.
enum PF_PartResult : int32_t {
    PF_PART_CONTINUE = 0,  // keep collecting; the event comes again with more of the object
    PF_PART_COLLECT = 1,   // no more part events; the whole object is reported once complete
    PF_PART_PASS = 3,      // send what has arrived and pass the rest unchanged
    PF_PART_DROP = 4,      // send nothing of the object
};

// Position origins of PFStream::seek.
enum PF_SeekOrigin : int32_t { PF_SEEK_BEGIN = 0, PF_SEEK_CURRENT = 1, PF_SEEK_END = 2 };

// A byte stream of an object, with a read/write position.
class PFStream {
public:
    virtual uint64_t size() = 0;
    // Moves the position (clamped to 0..size) and answers it.
    virtual uint64_t seek(int64_t offset, PF_SeekOrigin origin) = 0;
    // Reads up to `length` bytes at the position; the count read.
    virtual uint32_t read(void* buffer, uint32_t length) = 0;
    // Writes at the position, growing the stream; the count written.
    virtual uint32_t write(const void* buffer, uint32_t length) = 0;
    // Empties the stream.
    virtual void reset() = 0;

protected:
    ~PFStream() = default;
};

// One protocol object. Objects handed to the sink belong to the kit; objects made with
// PFObject_Create belong to their maker, who frees them after posting.
class PFObject {
public:
    virtual PF_ObjectType getType() = 0;
    virtual int getStreamCount() = 0;
    // Null for an index out of range.
    virtual PFStream* getStream(int index) = 0;
    // Releases the object and its streams.
    virtual void free() = 0;

protected:
    ~PFObject() = default;
};

bool pf_postObject(uint64_t id, PFObject* object);

// A new object of the type with that many empty streams; null when it cannot be made.
PFObject* PFObject_Create(PF_ObjectType type, int streamCount);

// One "Name: value" field of a header block.
struct PFHeaderField {
    std::string name;
    std::string value;
};

// A header block (HTTP, mail): fields in their order, names compared without regard to ASCII case.
class PFHeader {
public:
    void addField(const std::string& name, const std::string& value);
    // The first field of the name, or null.
    const PFHeaderField* findFirstField(const std::string& name) const;
    const std::vector<PFHeaderField>& fields() const { return m_fields; }
    void clear() { m_fields.clear(); }

private:
    friend bool pf_readHeader(class PFStream* stream, PFHeader* header);
    std::vector<PFHeaderField> m_fields;
};

// Parses the whole stream as a header block: "Name: value" lines (CRLF or LF), continuation lines
// joined with one space, up to an empty line or the end. False (the header left empty) when a line is
// not a field or the block is larger than 64 KiB.
bool pf_readHeader(PFStream* stream, PFHeader* header);
// Replaces the stream's bytes with the block: each field as "Name: value\r\n", then "\r\n".
bool pf_writeHeader(PFStream* stream, const PFHeader* header);

// The sink of the kit's events; called from the kit's threads, several at a time. The kit passes the
// packet filter's events on to it (connections, and the data of connections without a protocol filter),
// and it sends data on through the sink's post events, so that the sink sees every byte that goes on.
class PFEvents {
public:
    virtual void threadStart() {}
    virtual void threadEnd() {}
    virtual void tcpConnectRequest(ENDPOINT_ID, NF_TCP_CONN_INFO*) {}
    // The sink attaches its protocol filters here.
    virtual void tcpConnected(ENDPOINT_ID, NF_TCP_CONN_INFO*) {}
    virtual void tcpClosed(ENDPOINT_ID, NF_TCP_CONN_INFO*) {}
    virtual void udpCreated(ENDPOINT_ID, NF_UDP_CONN_INFO*) {}
    virtual void udpConnectRequest(ENDPOINT_ID, NF_UDP_CONN_REQUEST*) {}
    virtual void udpClosed(ENDPOINT_ID, NF_UDP_CONN_INFO*) {}
    // A whole object arrived on the connection; the sink posts what is to be sent on.
    virtual void dataAvailable(uint64_t id, PFObject* object) = 0;
    // Part of an object arrived (streams filled so far).
    virtual PF_PartResult dataPartAvailable(uint64_t id, PFObject* object) = 0;
    // Bytes to go on toward the remote side / the local side; the sink sends them with the packet filter.
    virtual NF_STATUS tcpPostSend(ENDPOINT_ID id, const char* buf, int len) {
        return nf_tcpPostSend(id, buf, len);
    }
    virtual NF_STATUS tcpPostReceive(ENDPOINT_ID id, const char* buf, int len) {
        return nf_tcpPostReceive(id, buf, len);
    }
    virtual NF_STATUS tcpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
        return nf_tcpSetConnectionState(id, suspended);
    }
    virtual NF_STATUS udpPostSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf,
                                  int len, NF_UDP_OPTIONS* options) {
        return nf_udpPostSend(id, remoteAddress, buf, len, options);
    }
    virtual NF_STATUS udpPostReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf,
                                     int len, NF_UDP_OPTIONS* options) {
        return nf_udpPostReceive(id, remoteAddress, buf, len, options);
    }
    virtual NF_STATUS udpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
        return nf_udpSetConnectionState(id, suspended);
    }

protected:
    ~PFEvents() = default;
};

// A sink that lets everything pass: whole objects are posted unchanged, parts are collected whole.
class PFEventsDefault : public PFEvents {
public:
    void dataAvailable(uint64_t id, PFObject* object) override { pf_postObject(id, object); }
    PF_PartResult dataPartAvailable(uint64_t, PFObject*) override { return PF_PART_COLLECT; }

protected:
    ~PFEventsDefault() = default;
};

// Starts the kit with the sink; false when the backend cannot start. The data folder is not used.
bool pf_init(PFEvents* events, const wchar_t* dataFolder);
// Detaches the sink and stops the kit; no event reaches the sink afterwards.
void pf_free();
// The kit's handler of the packet filter's events, to pass to nf_init or to chain behind another
// handler; it passes them on to the sink and cuts the streams of filtered connections into objects.
nfapi::NF_EventHandler* pf_getNFEventHandler();
// Attaches a protocol filter at the end (`atEnd`) or the front of the connection's chain.
bool pf_addFilter(uint64_t id, PF_FilterType type, uint32_t flags, bool atEnd);
// Number of protocol filters on the connection.
int pf_getFilterCount(uint64_t id);
// Serializes the object and sends it on in its own direction through the sink's post events (a
// request or outgoing mail toward the remote side, a response or incoming mail to the local client).
// The object stays its owner's.
bool pf_postObject(uint64_t id, PFObject* object);

}  // namespace ProtocolFilters
