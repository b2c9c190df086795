/*
 * Reads the message header, then leaves calls and one-way messages to dispatchCall and answers
 * other types itself with an exception.
 */
#include "rpc/DispatchProcessor.h"

#include <thrift/TApplicationException.h>

namespace QarvinAV::rpc {

using apache::thrift::TApplicationException;
using namespace apache::thrift::protocol;

bool CDispatchProcessor::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                                 void* connectionContext) {
    std::string fname;
    TMessageType mtype;
    int32_t seqid = 0;
    in->readMessageBegin(fname, mtype, seqid);
    if (mtype != T_CALL && mtype != T_ONEWAY) {
        // The body has to be read to its end, or its bytes would be taken for the next message's
        // header.
        in->skip(T_STRUCT);
        in->readMessageEnd();
        in->getTransport()->readEnd();
        TApplicationException x(TApplicationException::INVALID_MESSAGE_TYPE);
        // Name and sequence id are echoed so that the peer can match the answer.
        out->writeMessageBegin(fname, T_EXCEPTION, seqid);
        x.write(out.get());
        out->writeMessageEnd();
        out->getTransport()->writeEnd();
        out->getTransport()->flush();
        return true;
    }
    return dispatchCall(in.get(), out.get(), fname, seqid, connectionContext);
}

}  // namespace QarvinAV::rpc
