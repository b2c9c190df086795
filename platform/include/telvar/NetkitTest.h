// The traffic kit's in-process test backend, and the kit's own cutting of HTTP messages into objects,
// for tests that feed filters with traffic and read what they post back.
#pragma once

#include <ProtocolFilters.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Netkit {

// The HTTP object of a whole wire message, cut as the kit cuts a stream: stream 0 the first line with
// its line end, stream 1 the header block up to and with its empty line, stream 2 the rest. Null when
// the message has no complete first line.
ProtocolFilters::PFObject* ParseHttpObject(ProtocolFilters::PF_ObjectType type, const std::string& wire);
// The bytes the kit sends for an object: its streams one after the other; a mail message dot-stuffed
// and ended with its line ".".
std::string SerializeObject(ProtocolFilters::PFObject* object);
// The whole content of a stream; the stream's position is left at its end.
std::string ReadStream(ProtocolFilters::PFStream* stream);

namespace Test {

// An object that the sink posted back, in the form the kit sent it on.
struct PostedObject {
    uint64_t id = 0;
    ProtocolFilters::PF_ObjectType type = ProtocolFilters::PF_OBJECT_NULL;
    std::string wire;
};

// True while the kit runs on the test backend with a sink.
bool IsRunning();
// Hands an object to the sink's whole-object event on the caller's thread; false when not running.
// The object stays the caller's (in the kit's role).
bool DeliverObject(uint64_t id, ProtocolFilters::PFObject* object);
// Hands part of an object to the sink; PF_PART_COLLECT when not running.
ProtocolFilters::PF_PartResult DeliverPart(uint64_t id, ProtocolFilters::PFObject* object);
// The objects posted since the last call, oldest first.
std::vector<PostedObject> TakePosted();
// The protocol filters attached to the connection, in chain order.
std::vector<ProtocolFilters::PF_FilterType> Filters(uint64_t id);
// Forgets the connection's filters, as its close does.
void CloseConnection(uint64_t id);

}  // namespace Test
}  // namespace Netkit
