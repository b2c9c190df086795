/*
 * Makes reading wait for the bytes a length announces before memory is reserved for them. The
 * protocol turns a string or container length into a least byte count and has the buffered
 * transport gather that many; then Thrift's own check or read goes on. At the message's end
 * readEnd gives back a grown buffer. Over any transport other than CBufferedTransport there is no
 * waiting, only the size limits.
 */
#include "rpc/Protocol.h"

#include <algorithm>
#include <cstring>

#include <thrift/protocol/TProtocolException.h>

namespace QarvinAV::rpc {

using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TProtocolFactory;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

class CBoundedProtocolFactory : public TProtocolFactory {
public:
    std::shared_ptr<TProtocol> getProtocol(std::shared_ptr<TTransport> trans) override {
        return std::make_shared<CBoundedProtocol>(std::move(trans));
    }
};

}  // namespace

uint32_t CBufferedTransport::readEnd() {
    resetConsumedMessageSize();
    // A buffer that grew for a long message goes back to its usual size once it is read.
    if (rBufSize_ > DEFAULT_BUFFER_SIZE && rBase_ == rBound_) {
        // Replaced only when nothing is unread, since the start of the next message may already be
        // in the buffer.
        rBuf_.reset(new uint8_t[DEFAULT_BUFFER_SIZE]);
        rBufSize_ = DEFAULT_BUFFER_SIZE;
        setReadBuffer(rBuf_.get(), 0);
    }
    // The pipe learns where messages end, so it can tell a stalled message from an idle client.
    transport_->readEnd();
    return TBufferedTransport::readEnd();
}

void CBufferedTransport::Expect(uint32_t need) {
    uint32_t have = static_cast<uint32_t>(rBound_ - rBase_);
    if (have >= need)
        return;
    // Unread bytes move to the front to free the rest of the buffer; the two ranges may overlap,
    // hence memmove.
    std::memmove(rBuf_.get(), rBase_, have);
    setReadBuffer(rBuf_.get(), have);
    while (have < need) {
        if (have == rBufSize_) {
            // Doubles, but not past the need: from 512 bytes, a need of 2000 gives 1024, then
            // 2000. The product is taken in 64 bits so that it cannot wrap.
            const uint32_t grown = static_cast<uint32_t>(std::min<uint64_t>(need, uint64_t(rBufSize_) * 2));
            boost::scoped_array<uint8_t> bigger(new uint8_t[grown]);
            std::memcpy(bigger.get(), rBuf_.get(), have);
            rBuf_.swap(bigger);
            rBufSize_ = grown;
        }
        // Asks for all the free space, so more than `need` may arrive; the surplus stays for later
        // reads.
        const uint32_t got = transport_->read(rBuf_.get() + have, rBufSize_ - have);
        if (got == 0)
            throw TTransportException(TTransportException::END_OF_FILE, "the message ended before its data");
        have += got;
        setReadBuffer(rBuf_.get(), have);
    }
}

std::shared_ptr<TTransport> CBufferedTransportFactory::getTransport(std::shared_ptr<TTransport> trans) {
    return std::make_shared<CBufferedTransport>(std::move(trans));
}

// m_buffered is null for a foreign transport. Otherwise the plain pointer stays valid because the
// base class shares ownership of the same object.
CBoundedProtocol::CBoundedProtocol(std::shared_ptr<TTransport> transport)
    : TBinaryProtocolT<TTransport>(transport, MaxStringSize, MaxContainerSize, false, true),
      m_buffered(dynamic_cast<CBufferedTransport*>(transport.get())) {}

uint64_t CBoundedProtocol::MinWireSize(TType type) {
    // An empty struct is still its stop byte.
    return std::max<uint64_t>(1, static_cast<uint64_t>(getMinSerializedSize(type)));
}

void CBoundedProtocol::Expect(uint64_t elements, uint64_t elementBytes) {
    const uint64_t bytes = elements * elementBytes;
    // The cap is 64 MiB, so the cast to 32 bits below loses nothing. A list of 1000 four-byte
    // integers asks for 4000 bytes.
    if (bytes > static_cast<uint64_t>(MaxStringSize) * 4)
        throw TProtocolException(TProtocolException::SIZE_LIMIT);
    if (m_buffered)
        m_buffered->Expect(static_cast<uint32_t>(bytes));
}

// Thrift calls these checks after reading a container's header and before the caller sizes the
// container, so waiting here comes before the allocation.
void CBoundedProtocol::checkReadBytesAvailable(apache::thrift::protocol::TSet& set) {
    Expect(set.size_, MinWireSize(set.elemType_));
    TBinaryProtocolT<TTransport>::checkReadBytesAvailable(set);
}

void CBoundedProtocol::checkReadBytesAvailable(apache::thrift::protocol::TList& list) {
    Expect(list.size_, MinWireSize(list.elemType_));
    TBinaryProtocolT<TTransport>::checkReadBytesAvailable(list);
}

void CBoundedProtocol::checkReadBytesAvailable(apache::thrift::protocol::TMap& map) {
    // An entry needs its key and its value: ten pairs of a 4-byte and an 8-byte integer ask for
    // 120 bytes.
    Expect(map.size_, MinWireSize(map.keyType_) + MinWireSize(map.valueType_));
    TBinaryProtocolT<TTransport>::checkReadBytesAvailable(map);
}

uint32_t CBoundedProtocol::readString_virt(std::string& str) {
    int32_t size = 0;
    const uint32_t result = readI32(size);
    // Negative and oversized lengths are not waited for; readStringBody rejects them.
    if (size > 0 && size <= string_limit_)
        Expect(static_cast<uint64_t>(size), 1);
    return result + readStringBody(str, size);
}

uint32_t CBoundedProtocol::readBinary_virt(std::string& str) {
    return readString_virt(str);
}

std::shared_ptr<TProtocolFactory> MakeProtocolFactory() {
    return std::make_shared<CBoundedProtocolFactory>();
}

std::shared_ptr<TProtocol> MakeClientProtocol(std::shared_ptr<TTransport> pipe) {
    return std::make_shared<CBoundedProtocol>(std::make_shared<CBufferedTransport>(std::move(pipe)));
}

}  // namespace QarvinAV::rpc
