#include "netkit/pfcutter.h"

#include <telvar/NetkitTest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace Netkit {
namespace {

using namespace ProtocolFilters;

// A head larger than this is not HTTP; the stream then passes as it comes.
constexpr size_t kMaxHeadBytes = 64 * 1024;

struct ObjectFree {
    void operator()(PFObject* object) const {
        if (object)
            object->free();
    }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

bool StartsNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

constexpr char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

std::string LowerText(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimSpace(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The comma-separated elements of a list field, trimmed; empty elements are skipped, as the grammar allows.
std::vector<std::string> ListElements(const std::string& value) {
    std::vector<std::string> elements;
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        std::string element = TrimSpace(value.substr(at, comma - at));
        if (!element.empty())
            elements.push_back(element);
        at = comma + 1;
    }
    return elements;
}

// How a request's body is delimited, from a head that parsed strictly.
struct RequestFraming {
    bool chunked = false;
    uint64_t length = 0;
};

// A request line: a token method, a target without white space and controls, HTTP/1.0 or HTTP/1.1, each
// apart by one space.
bool ParseRequestLine(const std::string& requestLine, std::string& version) {
    const size_t first = requestLine.find(' ');
    const size_t second = first == std::string::npos ? first : requestLine.find(' ', first + 1);
    if (second == std::string::npos || requestLine.find(' ', second + 1) != std::string::npos)
        return false;
    const std::string method = requestLine.substr(0, first);
    const std::string target = requestLine.substr(first + 1, second - first - 1);
    version = requestLine.substr(second + 1);
    if (!IsToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F)
            return false;
    return true;
}

// A request head as RFC 9112 has it (lines may end in a bare LF, as servers accept): a request line of a
// token method, a target without white space and HTTP/1.0 or HTTP/1.1; fields of a token name, a colon
// and a value without control characters, no folding; exactly one Host in HTTP/1.1 (at most one in 1.0);
// Transfer-Encoding ending in chunked and never beside Content-Length; every Content-Length the same
// number. False for anything else, which a server might read otherwise than the filter does.
bool ParseRequestHead(const std::string& head, RequestFraming& framing) {
    std::string version;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < head.size()) {
        const size_t end = head.find('\n', at);
        if (end == std::string::npos)
            return false;
        std::string line = head.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            return false;
        lines.push_back(line);
        at = end + 1;
    }
    if (lines.size() < 2 || !lines.back().empty())
        return false;
    lines.pop_back();
    if (!ParseRequestLine(lines[0], version))
        return false;
    int hosts = 0;
    bool hasLength = false, hasEncoding = false;
    std::vector<std::string> codings;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !IsToken(line.substr(0, colon)))
            return false;
        const std::string value = TrimSpace(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || static_cast<unsigned char>(c) == 0x7F)
                return false;
        const std::string name = LowerText(line.substr(0, colon));
        if (name == "host") {
            ++hosts;
            for (char c : value)
                if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-._~!$&'()*+,;=:[]%", c))
                    return false;
        } else if (name == "content-length") {
            for (const std::string& element : ListElements(value)) {
                if (element.size() > 18 || !std::all_of(element.begin(), element.end(), ::isdigit))
                    return false;
                const uint64_t length = std::strtoull(element.c_str(), nullptr, 10);
                if (hasLength && length != framing.length)
                    return false;
                framing.length = length;
                hasLength = true;
            }
            if (!hasLength)
                return false;
        } else if (name == "transfer-encoding") {
            hasEncoding = true;
            for (const std::string& element : ListElements(value))
                codings.push_back(LowerText(TrimSpace(element.substr(0, element.find(';')))));
        }
    }
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1"))
        return false;
    if (hasEncoding) {
        if (hasLength || version != "HTTP/1.1" || codings.empty() || codings.back() != "chunked" ||
            std::count(codings.begin(), codings.end(), "chunked") != 1)
            return false;
        framing.chunked = true;
        framing.length = 0;
    }
    return true;
}

// Whether the bytes so far can begin a request line: a token, then a space.
bool CanBeRequest(const std::string& head) {
    const size_t space = head.find(' ');
    const size_t checked = space == std::string::npos ? head.size() : space;
    return checked > 0 &&
           std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(checked), IsTokenChar);
}

// Whether the bytes so far can begin an HTTP message of that kind.
bool CanBeHttp(const std::string& head, bool request) {
    if (!request) {
        const std::string prefix = "HTTP/";
        const size_t n = std::min(head.size(), prefix.size());
        return head.compare(0, n, prefix, 0, n) == 0;
    }
    // A method of capitals, then a space.
    size_t i = 0;
    while (i < head.size() && i < 24 && head[i] >= 'A' && head[i] <= 'Z')
        ++i;
    if (i == head.size())
        return i < 24;
    return i > 0 && head[i] == ' ';
}

// One direction of an HTTP connection.
class CHttpDirection {
public:
    CHttpDirection(bool requests, bool strict) : m_requests(requests), m_strict(strict) {}
    bool Refused() const { return m_mode == Mode::Refused; }
    void SetStrict(bool strict) { m_strict = strict; }

    // The methods of the requests whose responses are still due, oldest first; `toRaw` set when the
    // connection leaves HTTP (an upgrade or a tunnel).
    void Feed(CStreamCutter::Sink& sink, std::string data, bool end, std::deque<std::string>& methods,
              bool& toRaw) {
        size_t at = 0;
        while (at < data.size() || (end && m_mode != Mode::Done)) {
            if (m_mode == Mode::Refused)
                return;
            if (m_mode == Mode::Raw || m_mode == Mode::Done) {
                sink.Pass(m_requests, data.substr(at));
                if (end)
                    m_mode = Mode::Done;
                return;
            }
            if (m_mode == Mode::Head) {
                m_head.append(data, at, std::string::npos);
                at = data.size();
                if (m_strict) {
                    // Empty lines before a request line are ignored, as servers do; they are not sent on.
                    const size_t text = m_head.find_first_not_of("\r\n");
                    m_head.erase(0, text == std::string::npos ? m_head.size() : text);
                    if (m_head.empty()) {
                        if (end)
                            m_mode = Mode::Done;
                        return;
                    }
                    const size_t lineEnd = m_head.find('\n');
                    std::string version;
                    if (!CanBeRequest(m_head) ||
                        (lineEnd != std::string::npos &&
                         !ParseRequestLine(
                             m_head.substr(0, lineEnd - (lineEnd > 0 && m_head[lineEnd - 1] == '\r')),
                             version))) {
                        Refuse(sink);
                        return;
                    }
                } else if (!CanBeHttp(m_head, m_requests)) {
                    ToRaw(sink);
                    continue;
                }
                size_t bodyAt = HeadEnd();
                if (bodyAt == std::string::npos) {
                    if (m_strict && (m_head.size() > kMaxHeadBytes || end)) {
                        Refuse(sink);
                        return;
                    }
                    if (m_head.size() > kMaxHeadBytes || end)
                        ToRaw(sink);
                    if (end)
                        m_mode = Mode::Done;
                    return;
                }
                RequestFraming framing;
                if (m_strict &&
                    (bodyAt > kMaxHeadBytes || !ParseRequestHead(m_head.substr(0, bodyAt), framing))) {
                    Refuse(sink);
                    return;
                }
                data = m_head.substr(bodyAt);
                at = 0;
                m_head.resize(bodyAt);
                StartObject(sink, methods, toRaw, m_strict ? &framing : nullptr);
                m_head.clear();
                if (m_mode == Mode::Refused)
                    return;
                continue;
            }
            // The body of the current object.
            size_t take = 0;
            bool complete = false;
            if (at < data.size())
                take = BodyBytes(data, at, complete);
            if (end && at + take >= data.size())
                complete = true;
            const std::string slice = data.substr(at, take);
            at += take;
            if (m_broken) {
                // A chunk line the filter cannot read: where the next request starts is unknown.
                Refuse(sink);
                return;
            }
            if (m_mode == Mode::Collect) {
                if (!slice.empty())
                    m_object->getStream(PF_HTTP_CONTENT)
                        ->write(slice.data(), static_cast<uint32_t>(slice.size()));
                if (!slice.empty() && m_part == PF_PART_CONTINUE && !complete)
                    AskPart(sink);
            } else if (m_mode == Mode::PassBody) {
                sink.Pass(m_requests, slice);
            }
            if (complete)
                FinishObject(sink);
            if (end && at >= data.size()) {
                m_mode = Mode::Done;
                return;
            }
            if (m_raw) {
                m_mode = Mode::Raw;
                toRaw = true;
            }
        }
    }

    void SwitchToRaw() {
        if (m_mode == Mode::Head && m_head.empty())
            m_mode = Mode::Raw;
        else
            m_raw = true;
    }

private:
    enum class Mode { Head, Collect, PassBody, DropBody, Raw, Done, Refused };
    enum class Framing { Length, Chunked, UntilEnd };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    size_t HeadEnd() const {
        for (size_t at = 0; at < m_head.size();) {
            size_t end = m_head.find('\n', at);
            if (end == std::string::npos)
                return std::string::npos;
            if (at > 0 && (end == at || (end == at + 1 && m_head[at] == '\r')))
                return end + 1;
            at = end + 1;
        }
        return std::string::npos;
    }

    // The client gets 400 and the connection ends; nothing more of it goes on.
    void Refuse(CStreamCutter::Sink& sink) {
        m_object.reset();
        m_head.clear();
        m_mode = Mode::Refused;
        sink.Pass(false, kBadRequest);
        sink.Close();
    }

    void ToRaw(CStreamCutter::Sink& sink) {
        sink.Pass(m_requests, m_head);
        m_head.clear();
        m_mode = Mode::Raw;
    }

    // `framing` is that of a request head that parsed strictly.
    void StartObject(CStreamCutter::Sink& sink, std::deque<std::string>& methods, bool& toRaw,
                     const RequestFraming* framing) {
        m_object.reset(
            ParseHttpObject(m_requests ? PF_OBJECT_HTTP_REQUEST : PF_OBJECT_HTTP_RESPONSE, m_head));
        if (!m_object) {
            if (m_strict)
                Refuse(sink);
            else
                ToRaw(sink);
            return;
        }
        const std::string firstLine = ReadStream(m_object->getStream(PF_HTTP_FIRST_LINE));
        PFHeader header;
        pf_readHeader(m_object->getStream(PF_HTTP_HEADER), &header);
        m_framing = Framing::Length;
        m_remaining = 0;
        bool bodyless = false;
        if (m_requests) {
            methods.push_back(firstLine.substr(0, firstLine.find(' ')));
        } else {
            const int status = firstLine.size() > 12 ? std::atoi(firstLine.c_str() + 9) : 0;
            const bool interim = status >= 100 && status < 200 && status != 101;
            std::string method;
            if (!interim && !methods.empty()) {
                method = methods.front();
                methods.pop_front();
            }
            bodyless = interim || status == 204 || status == 304 || method == "HEAD";
            if (status == 101 || (method == "CONNECT" && status >= 200 && status < 300)) {
                bodyless = true;
                m_raw = true;
            }
        }
        // Every Transfer-Encoding field counts: the codings of all of them, in order.
        std::string codings;
        for (const PFHeaderField& field : header.fields())
            if (LowerText(field.name) == "transfer-encoding")
                codings += field.value + ",";
        const std::vector<std::string> list = ListElements(codings);
        const bool chunked = !list.empty() && LowerText(list.back()) == "chunked";
        const PFHeaderField* length = header.findFirstField("Content-Length");
        if (framing) {
            if (framing->chunked) {
                m_framing = Framing::Chunked;
                m_chunk = Chunk::Size;
                m_line.clear();
            } else {
                m_remaining = framing->length;
            }
        } else if (bodyless) {
        } else if (chunked) {
            m_framing = Framing::Chunked;
            m_chunk = Chunk::Size;
            m_line.clear();
        } else if (length) {
            m_remaining = std::strtoull(length->value.c_str(), nullptr, 10);
        } else if (!m_requests) {
            m_framing = Framing::UntilEnd;
        }
        m_part = PF_PART_CONTINUE;
        m_mode = Mode::Collect;
        if (m_framing == Framing::Length && m_remaining == 0) {
            FinishObject(sink);
        } else {
            AskPart(sink);
        }
        if (m_raw && m_mode == Mode::Head) {
            m_mode = Mode::Raw;
            toRaw = true;
        }
    }

    void AskPart(CStreamCutter::Sink& sink) {
        m_part = sink.Part(m_object.get());
        if (m_part == PF_PART_PASS) {
            sink.Pass(m_requests, SerializeObject(m_object.get()));
            m_object.reset();
            m_mode = Mode::PassBody;
        } else if (m_part == PF_PART_DROP) {
            m_object.reset();
            m_mode = Mode::DropBody;
        }
    }

    void FinishObject(CStreamCutter::Sink& sink) {
        if (m_mode == Mode::Collect && m_object)
            sink.Whole(m_object.get());
        m_object.reset();
        m_mode = Mode::Head;
    }

    // How many bytes from `at` belong to the body; `complete` when the body ends within them.
    size_t BodyBytes(const std::string& data, size_t at, bool& complete) {
        const size_t available = data.size() - at;
        if (m_framing == Framing::UntilEnd)
            return available;
        if (m_framing == Framing::Length) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, available));
            m_remaining -= take;
            complete = m_remaining == 0;
            return take;
        }
        size_t i = at;
        while (i < data.size() && !complete) {
            switch (m_chunk) {
                case Chunk::Size:
                case Chunk::Trailer: {
                    const char c = data[i++];
                    if (c != '\n') {
                        m_line += c;
                        if (m_line.size() > 4096)
                            m_line.erase(0, 2048);
                        break;
                    }
                    if (!m_line.empty() && m_line.back() == '\r')
                        m_line.pop_back();
                    if (m_chunk == Chunk::Trailer) {
                        complete = m_line.empty();
                    } else {
                        const std::string size = TrimSpace(m_line.substr(0, m_line.find(';')));
                        if (m_strict && (size.empty() || size.size() > 15 ||
                                         !std::all_of(size.begin(), size.end(), ::isxdigit))) {
                            m_broken = true;
                            return i - at;
                        }
                        m_chunkLeft = std::strtoull(m_line.c_str(), nullptr, 16);
                        m_chunk = m_chunkLeft == 0 ? Chunk::Trailer : Chunk::Data;
                    }
                    m_line.clear();
                    break;
                }
                case Chunk::Data: {
                    const size_t take = static_cast<size_t>(std::min<uint64_t>(m_chunkLeft, data.size() - i));
                    i += take;
                    m_chunkLeft -= take;
                    if (m_chunkLeft == 0)
                        m_chunk = Chunk::DataEnd;
                    break;
                }
                case Chunk::DataEnd:
                    if (data[i++] == '\n')
                        m_chunk = Chunk::Size;
                    break;
            }
        }
        return i - at;
    }

    const bool m_requests;
    bool m_strict;  // requests that must parse strictly
    Mode m_mode = Mode::Head;
    bool m_raw = false;     // leave HTTP once the current object is through
    bool m_broken = false;  // a chunk line that did not parse
    std::string m_head;
    ObjectPtr m_object;
    PF_PartResult m_part = PF_PART_CONTINUE;
    Framing m_framing = Framing::Length;
    uint64_t m_remaining = 0;
    Chunk m_chunk = Chunk::Size;
    std::string m_line;
    uint64_t m_chunkLeft = 0;
};

// The message lines of a mail exchange up to the line ".": the message without it, undotted.
class CMessageCollector {
public:
    // Adds bytes; true when the message ended, with the bytes after its end in `rest`.
    bool Add(const std::string& bytes, std::string& rest) {
        const size_t from = m_text.size() >= 4 ? m_text.size() - 4 : 0;
        m_text += bytes;
        size_t end = std::string::npos;
        if (m_text.compare(0, 3, ".\r\n") == 0) {
            end = 0;
        } else {
            const size_t found = m_text.find("\r\n.\r\n", from);
            if (found != std::string::npos)
                end = found + 2;
        }
        if (end == std::string::npos)
            return false;
        rest = m_text.substr(end + 3);
        m_text.resize(end);
        return true;
    }
    std::string TakeRaw() {
        std::string text;
        text.swap(m_text);
        return text;
    }
    PFObject* MakeObject(PF_ObjectType type) {
        std::string message;
        size_t at = 0;
        while (at < m_text.size()) {
            size_t end = m_text.find('\n', at);
            end = end == std::string::npos ? m_text.size() : end + 1;
            const size_t skip = m_text.compare(at, 2, "..") == 0 ? 1 : 0;
            message.append(m_text, at + skip, end - at - skip);
            at = end;
        }
        m_text.clear();
        PFObject* object = PFObject_Create(type, 1);
        if (object && !message.empty())
            object->getStream(PF_MAIL_MESSAGE)->write(message.data(), static_cast<uint32_t>(message.size()));
        return object;
    }

private:
    std::string m_text;
};

// SMTP (the client's message after DATA and the server's 354) or POP3 (the server's message after a RETR
// and its +OK); every other byte passes as it comes.
class CMailCutter {
public:
    explicit CMailCutter(bool smtp) : m_smtp(smtp) {}

    void Feed(CStreamCutter::Sink& sink, bool fromLocal, std::string data, bool end) {
        const bool messageSide = m_smtp ? fromLocal : !fromLocal;
        while (!data.empty() || end) {
            if (messageSide && m_inMessage) {
                std::string rest;
                if (!m_message.Add(data, rest)) {
                    if (end)
                        sink.Pass(fromLocal, m_message.TakeRaw());
                    return;
                }
                ObjectPtr object(m_message.MakeObject(m_smtp ? PF_OBJECT_SMTP_MAIL : PF_OBJECT_POP3_MAIL));
                if (object)
                    sink.Whole(object.get());
                m_inMessage = false;
                data = rest;
                continue;
            }
            if (!messageSide || m_smtp) {
                // Commands of the client, replies of an SMTP server: passed on, read line by line.
                sink.Pass(fromLocal, data);
                std::string& line = fromLocal ? m_clientLine : m_serverLine;
                for (char c : data) {
                    if (c != '\n') {
                        if (line.size() < 512)
                            line += c;
                        continue;
                    }
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    OnLine(fromLocal, line);
                    line.clear();
                }
                return;
            }
            // A POP3 server's reply: a RETR's first line decides whether a message follows.
            if (!m_retrAsked) {
                sink.Pass(false, data);
                return;
            }
            m_serverLine += data;
            const size_t lineEnd = m_serverLine.find('\n');
            if (lineEnd == std::string::npos) {
                if (end || m_serverLine.size() > 4096) {
                    sink.Pass(false, m_serverLine);
                    m_serverLine.clear();
                }
                return;
            }
            sink.Pass(false, m_serverLine.substr(0, lineEnd + 1));
            m_inMessage = m_serverLine.compare(0, 3, "+OK") == 0;
            m_retrAsked = false;
            data = m_serverLine.substr(lineEnd + 1);
            m_serverLine.clear();
        }
    }

private:
    void OnLine(bool fromLocal, const std::string& line) {
        if (fromLocal) {
            if (m_smtp)
                m_dataAsked = line.size() == 4 && StartsNoCase(line, "DATA");
            else
                m_retrAsked = StartsNoCase(line, "RETR ");
            return;
        }
        // An SMTP reply; continuation lines ("354-") do not end it.
        if (m_dataAsked && line.size() >= 3 && (line.size() == 3 || line[3] == ' ')) {
            m_inMessage = line.compare(0, 3, "354") == 0;
            m_dataAsked = false;
        }
    }

    const bool m_smtp;
    bool m_dataAsked = false;
    bool m_retrAsked = false;
    bool m_inMessage = false;
    std::string m_clientLine;
    std::string m_serverLine;
    CMessageCollector m_message;
};

class CCutter final : public CStreamCutter {
public:
    CCutter(bool http, bool pop3, bool smtp) : m_http(http), m_pop3(pop3), m_smtp(smtp) {
        // Only HTTP is filtered: whoever speaks first, the client's bytes must be requests.
        if (http && !pop3 && !smtp) {
            m_kind = Kind::Http;
            m_requests.SetStrict(true);
        }
    }

    void Feed(Sink& sink, bool fromLocal, const std::string& bytes, bool end) override {
        if (m_requests.Refused())
            return;
        if (m_kind == Kind::Unknown) {
            std::string& first = fromLocal ? m_firstLocal : m_firstRemote;
            first += bytes;
            if (!end && first.size() < 4 && first.find('\n') == std::string::npos)
                return;
            if (fromLocal)
                m_kind = m_http && CanBeHttp(first, true) ? Kind::Http : Kind::Raw;
            else if (m_smtp && first.compare(0, 3, "220") == 0)
                m_kind = Kind::Smtp;
            else if (m_pop3 && first.compare(0, 3, "+OK") == 0)
                m_kind = Kind::Pop3;
            else
                m_kind = Kind::Raw;
            if (m_kind == Kind::Smtp || m_kind == Kind::Pop3)
                m_mail = std::make_unique<CMailCutter>(m_kind == Kind::Smtp);
            std::string pending;
            pending.swap(first);
            Dispatch(sink, fromLocal, pending, end);
            return;
        }
        Dispatch(sink, fromLocal, bytes, end);
    }

private:
    enum class Kind { Unknown, Http, Smtp, Pop3, Raw };

    void Dispatch(Sink& sink, bool fromLocal, const std::string& bytes, bool end) {
        switch (m_kind) {
            case Kind::Http: {
                bool toRaw = false;
                (fromLocal ? m_requests : m_responses).Feed(sink, bytes, end, m_methods, toRaw);
                if (toRaw) {
                    m_requests.SwitchToRaw();
                    m_responses.SwitchToRaw();
                }
                break;
            }
            case Kind::Smtp:
            case Kind::Pop3:
                m_mail->Feed(sink, fromLocal, bytes, end);
                break;
            default:
                sink.Pass(fromLocal, bytes);
                break;
        }
    }

    const bool m_http, m_pop3, m_smtp;
    Kind m_kind = Kind::Unknown;
    std::string m_firstLocal, m_firstRemote;
    CHttpDirection m_requests{true, false};
    CHttpDirection m_responses{false, false};
    std::deque<std::string> m_methods;
    std::unique_ptr<CMailCutter> m_mail;
};

}  // namespace

std::unique_ptr<CStreamCutter> CStreamCutter::Make(const std::vector<PF_FilterType>& filters) {
    auto has = [&](PF_FilterType type) {
        return std::find(filters.begin(), filters.end(), type) != filters.end();
    };
    return std::make_unique<CCutter>(has(PF_FILTER_HTTP), has(PF_FILTER_POP3), has(PF_FILTER_SMTP));
}

}  // namespace Netkit
