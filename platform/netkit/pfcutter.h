// Cuts the two byte streams of one filtered connection into the kit's objects: HTTP requests and
// responses, SMTP and POP3 messages. The protocol is told from the first bytes (the client speaks first
// in HTTP, the server in SMTP and POP3); what is not cut is passed on as it comes. On a connection that
// only HTTP is filtered on, every request must parse strictly (HTTP/1.1 message syntax, one Host, an
// unambiguous body length): one that does not is answered 400 and the connection is closed, so no request
// reaches the server unchecked.
#pragma once

#include <ProtocolFilters.h>

#include <memory>
#include <string>
#include <vector>

namespace Netkit {

class CStreamCutter {
public:
    class Sink {
    public:
        virtual void Whole(ProtocolFilters::PFObject* object) = 0;
        virtual ProtocolFilters::PF_PartResult Part(ProtocolFilters::PFObject* object) = 0;
        virtual void Pass(bool toRemote, const std::string& bytes) = 0;
        // The wire form of an SMTP message that the filter posted during Whole, taken; false when it
        // posted none (the message is refused).
        virtual bool TakePostedMail(std::string& wire) = 0;
        // Ends the connection in both directions, after what was passed.
        virtual void Close() = 0;

    protected:
        ~Sink() = default;
    };

    virtual ~CStreamCutter() = default;
    // Bytes of one direction (from the local client, or from the remote server); `end` when that direction
    // has ended, after which what is still collected is handed on.
    virtual void Feed(Sink& sink, bool fromLocal, const std::string& bytes, bool end) = 0;

    static std::unique_ptr<CStreamCutter> Make(const std::vector<ProtocolFilters::PF_FilterType>& filters);
};

}  // namespace Netkit
