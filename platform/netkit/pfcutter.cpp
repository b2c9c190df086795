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

// The dot-stuffed form of message text for the wire, without the end line.
std::string Stuffed(const std::string& text, bool lineStart) {
    std::string wire;
    wire.reserve(text.size() + text.size() / 64);
    for (char c : text) {
        if (lineStart && c == '.')
            wire += '.';
        wire += c;
        lineStart = c == '\n';
    }
    return wire;
}

// Reads a message as it travels, up to its line ".", and writes it undotted into a mail object as the
// bytes come, so the message is held once. Once the filter has passed it on or dropped it, the reader
// only looks for the end.
class CMessageReader {
public:
    void Start(PF_ObjectType type) {
        m_object.reset(PFObject_Create(type, 1));
        m_lineStart = true;
        m_held.clear();
        m_collect = m_object != nullptr;
    }
    // Reads from `data`; true when the message ended, `used` then counting the bytes up to and with
    // its end line. Bytes not collected (`raw`) are the wire bytes as they came.
    bool Add(const std::string& data, size_t& used, std::string& raw) {
        std::string text;
        bool ended = false;
        size_t i = 0;
        const size_t n = data.size();
        while (i < n && !ended) {
            const char c = data[i];
            if (m_held.empty() && !(m_lineStart && c == '.')) {
                // The common case: the rest of a line, taken whole.
                const void* newline = std::memchr(data.data() + i, '\n', n - i);
                const size_t stop =
                    newline ? static_cast<size_t>(static_cast<const char*>(newline) - data.data()) + 1 : n;
                if (m_collect)
                    text.append(data, i, stop - i);
                m_lineStart = newline != nullptr;
                i = stop;
                continue;
            }
            ++i;
            if (m_held.empty()) {
                m_held = ".";
                continue;
            }
            // A line that began with a dot: ".." is one dot, "." alone ends the message.
            if (m_held == "." && c == '\r') {
                m_held = ".\r";
                continue;
            }
            if (m_held == ".\r" && c == '\n') {
                ended = true;
                m_held.clear();
                m_lineStart = true;
                continue;
            }
            const bool stuffed = m_held == "." && c == '.';
            if (m_collect)
                text += stuffed ? "." : m_held;
            m_held.clear();
            m_lineStart = false;
            if (!stuffed)
                --i;  // the byte is read again as part of the line
        }
        used = i;
        if (!m_collect)
            raw.append(data, 0, used);
        else if (m_object && !text.empty())
            m_object->getStream(PF_MAIL_MESSAGE)->write(text.data(), static_cast<uint32_t>(text.size()));
        return ended;
    }
    // The wire bytes of what was collected so far (dot-stuffed, and a line start still undecided as it
    // came); from here on Add gives the bytes as they come instead, and only looks for the end.
    // They are handed to `send` a block at a time, so the message is never held twice.
    template <class Send>
    void StopCollecting(Send&& send) {
        if (m_object) {
            PFStream* stream = m_object->getStream(PF_MAIL_MESSAGE);
            stream->seek(0, PF_SEEK_BEGIN);
            std::string block(1 << 20, '\0');
            bool lineStart = true;
            for (uint32_t n = stream->read(block.data(), static_cast<uint32_t>(block.size())); n > 0;
                 n = stream->read(block.data(), static_cast<uint32_t>(block.size()))) {
                const std::string text(block.data(), n);
                send(Stuffed(text, lineStart));
                lineStart = text.back() == '\n';
            }
        }
        if (!m_held.empty())
            send(m_held);
        m_object.reset();
        m_collect = false;
    }
    PFObject* Object() const { return m_object.get(); }
    uint64_t Size() const { return m_object ? m_object->getStream(PF_MAIL_MESSAGE)->size() : 0; }
    bool Collecting() const { return m_collect; }
    void Reset() { m_object.reset(); }

private:
    ObjectPtr m_object;
    bool m_lineStart = true;
    bool m_collect = false;
    std::string m_held;  // a line start of "." or ".\r" not yet decided
};

// SMTP (the client's message after DATA) or POP3 (the server's message after a RETR and its +OK).
//
// SMTP: the client's DATA is answered here and reaches the server only once the message is checked, so
// that a message the filter does not post can be refused with a reply ("554") while the connection, and
// the server's session, go on (the server gets RSET). The 354 goes to the client only after the server
// has answered every earlier command, so replies keep their order under pipelining.
//
// While a message is read the filter is asked (part events) every kPartStep bytes; it may pass the
// message on unchecked (what was read goes on, then the rest as it comes) or drop it (SMTP: refused with
// "552"). A received message cannot be refused once its +OK has gone to the client: a drop of a POP3
// message passes it instead.
class CMailCutter {
public:
    explicit CMailCutter(bool smtp) : m_smtp(smtp) {}

    void Feed(CStreamCutter::Sink& sink, bool fromLocal, std::string data, bool end) {
        if (m_smtp)
            fromLocal ? FeedSmtpClient(sink, data, end) : FeedSmtpServer(sink, data, end);
        else
            fromLocal ? PassLines(sink, true, data, end) : FeedPop3Server(sink, data, end);
    }

private:
    static constexpr uint64_t kPartStep = 256 * 1024;
    static constexpr size_t kMaxLine = 4096;
    enum class Message { None, Collect, Pass, Drop };

    // ---- the message body, either direction ----

    void StartMessage(CStreamCutter::Sink& sink) {
        m_reader.Start(m_smtp ? PF_OBJECT_SMTP_MAIL : PF_OBJECT_POP3_MAIL);
        m_message = Message::Collect;
        m_nextPart = 0;
        m_askParts = true;
        AskPart(sink);
    }

    void AskPart(CStreamCutter::Sink& sink) {
        if (!m_askParts || m_message != Message::Collect || !m_reader.Object() ||
            m_reader.Size() < m_nextPart)
            return;
        m_nextPart = m_reader.Size() + kPartStep;
        const PF_PartResult answer = sink.Part(m_reader.Object());
        if (answer == PF_PART_COLLECT) {
            m_askParts = false;
        } else if (answer == PF_PART_PASS || (answer == PF_PART_DROP && !m_smtp)) {
            m_message = Message::Pass;
            OnPass(sink);
        } else if (answer == PF_PART_DROP) {
            m_message = Message::Drop;
            m_reader.StopCollecting([](const std::string&) {});
        }
    }

    // Feeds message bytes; returns the bytes after its end (empty while it goes on), `ended` set at its end.
    std::string FeedMessage(CStreamCutter::Sink& sink, const std::string& data, bool& ended) {
        size_t used = 0;
        std::string raw;
        ended = m_reader.Add(data, used, raw);
        if (m_message == Message::Pass)
            PassMessageBytes(sink, raw);
        if (!ended) {
            AskPart(sink);
            return std::string();
        }
        const Message how = m_message;
        m_message = Message::None;
        if (how == Message::Pass && m_passWaitingFor354) {
            // Held, with its end, until the server answers the DATA.
            m_passEnded = true;
            return data.substr(used);
        }
        if (how == Message::Collect)
            OnWhole(sink);
        else if (how == Message::Drop)
            Refuse(sink, "552 5.3.4 Message too big to be checked, not sent\r\n");
        else
            OnPassedEnd(sink);
        m_reader.Reset();
        return data.substr(used);
    }

    // Feeds `data` to the message being read; false when all of it went into the message, else true with
    // `data` holding what follows the message's end.
    bool ReadMessage(CStreamCutter::Sink& sink, std::string& data) {
        bool ended = false;
        data = FeedMessage(sink, data, ended);
        return ended;
    }

    // ---- POP3 ----

    void FeedPop3Server(CStreamCutter::Sink& sink, std::string data, bool end) {
        while (!data.empty()) {
            if (m_message != Message::None) {
                if (!ReadMessage(sink, data))
                    break;
                continue;
            }
            if (!m_retrAsked) {
                sink.Pass(false, data);
                return;
            }
            // A RETR's first line decides whether a message follows.
            m_serverLine += data;
            data.clear();
            const size_t lineEnd = m_serverLine.find('\n');
            if (lineEnd == std::string::npos) {
                if (m_serverLine.size() > kMaxLine) {
                    sink.Pass(false, m_serverLine);
                    m_serverLine.clear();
                    m_retrAsked = false;
                }
                break;
            }
            sink.Pass(false, m_serverLine.substr(0, lineEnd + 1));
            const bool message = m_serverLine.compare(0, 3, "+OK") == 0;
            m_retrAsked = false;
            data = m_serverLine.substr(lineEnd + 1);
            m_serverLine.clear();
            if (message)
                StartMessage(sink);
        }
        if (end)
            EndDirection(sink, false);
    }

    // ---- SMTP, the client's side ----

    void FeedSmtpClient(CStreamCutter::Sink& sink, std::string data, bool end) {
        while (!data.empty()) {
            if (m_message == Message::None && (m_serverDataDue || m_passWaitingFor354)) {
                // Commands after the message wait until the server has it.
                m_afterMessage += data;
                break;
            }
            if (m_message != Message::None) {
                if (!ReadMessage(sink, data))
                    break;
                continue;
            }
            if (m_dataHeld) {
                // Bytes before the 354 that the client has not had: kept until it goes out.
                m_early += data;
                break;
            }
            m_clientLine += data;
            data.clear();
            size_t lineEnd;
            while (!m_dataHeld && (lineEnd = m_clientLine.find('\n')) != std::string::npos) {
                std::string line = m_clientLine.substr(0, lineEnd + 1);
                m_clientLine.erase(0, lineEnd + 1);
                std::string command = line;
                while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                    command.pop_back();
                if (command.size() == 4 && StartsNoCase(command, "DATA")) {
                    m_dataHeld = true;
                    m_early = m_clientLine;
                    m_clientLine.clear();
                    Answer354(sink);
                    if (m_message != Message::None) {
                        data.swap(m_early);
                    }
                    break;
                }
                ++m_awaiting;
                sink.Pass(true, line);
            }
            if (!m_dataHeld && m_clientLine.size() > kMaxLine) {
                // No command line is this long: what is there goes on as it came.
                ++m_awaiting;
                sink.Pass(true, m_clientLine);
                m_clientLine.clear();
            }
        }
        if (end)
            EndDirection(sink, true);
    }

    // The client's DATA is answered once every earlier command has its reply.
    void Answer354(CStreamCutter::Sink& sink) {
        if (!m_dataHeld || m_awaiting > 0)
            return;
        m_dataHeld = false;
        sink.Pass(false, "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
        StartMessage(sink);
    }

    void OnWhole(CStreamCutter::Sink& sink) {
        if (!m_smtp) {
            // The filter posts what the client is to get, or nothing.
            sink.Whole(m_reader.Object());
            return;
        }
        sink.Whole(m_reader.Object());
        std::string wire;
        if (!sink.TakePostedMail(wire)) {
            Refuse(sink, "554 5.7.1 Message refused: a threat was found in it\r\n");
            return;
        }
        // The server has the DATA now, and the message once it answers 354.
        m_outgoing = std::move(wire);
        m_serverDataDue = true;
        sink.Pass(true, "DATA\r\n");
    }

    // The message is not sent: the client has the reply, the server forgets the transaction.
    void Refuse(CStreamCutter::Sink& sink, const char* reply) {
        sink.Pass(false, reply);
        ++m_swallow;
        sink.Pass(true, "RSET\r\n");
    }

    void OnPass(CStreamCutter::Sink& sink) {
        if (!m_smtp) {
            m_reader.StopCollecting([&](const std::string& wire) { sink.Pass(false, wire); });
            return;
        }
        // The server is asked for its DATA; until it answers, the message goes on into the object.
        m_passWaitingFor354 = true;
        m_serverDataDue = true;
        sink.Pass(true, "DATA\r\n");
    }

    void PassMessageBytes(CStreamCutter::Sink& sink, const std::string& raw) {
        if (m_passRefused || raw.empty())
            return;
        sink.Pass(m_smtp, raw);
    }

    void OnPassedEnd(CStreamCutter::Sink& sink) {
        if (!m_smtp)
            return;
        if (m_passRefused) {
            // The server would not take the message: its answer is the reply to it.
            m_passRefused = false;
            sink.Pass(false, m_refusal);
            m_refusal.clear();
            return;
        }
        if (!m_passWaitingFor354)
            ++m_awaiting;
        else
            m_passEnded = true;
    }

    // ---- SMTP, the server's side ----

    void FeedSmtpServer(CStreamCutter::Sink& sink, const std::string& data, bool end) {
        m_serverLine += data;
        size_t lineEnd;
        while ((lineEnd = m_serverLine.find('\n')) != std::string::npos) {
            const std::string line = m_serverLine.substr(0, lineEnd + 1);
            m_serverLine.erase(0, lineEnd + 1);
            OnServerLine(sink, line);
        }
        if (m_serverLine.size() > kMaxLine) {
            sink.Pass(false, m_serverLine);
            m_serverLine.clear();
        }
        if (end) {
            sink.Pass(false, m_serverLine);
            m_serverLine.clear();
        }
    }

    void OnServerLine(CStreamCutter::Sink& sink, const std::string& line) {
        const bool dataDue = m_serverDataDue;
        OnReply(sink, line);
        if (dataDue && !m_serverDataDue && !m_passWaitingFor354 && !m_afterMessage.empty()) {
            std::string after;
            after.swap(m_afterMessage);
            FeedSmtpClient(sink, after, false);
        }
    }

    void OnReply(CStreamCutter::Sink& sink, const std::string& line) {
        // Continuation lines ("250-") do not end a reply.
        const bool final = line.size() < 4 || line[3] != '-';
        if (m_swallow > 0) {
            if (final)
                --m_swallow;
            return;
        }
        if (m_serverDataDue) {
            if (!final)
                return;
            m_serverDataDue = false;
            const bool go = line.compare(0, 3, "354") == 0;
            if (m_passWaitingFor354) {
                m_passWaitingFor354 = false;
                if (go) {
                    m_reader.StopCollecting([&](const std::string& wire) { sink.Pass(true, wire); });
                    if (m_passEnded) {
                        sink.Pass(true, ".\r\n");
                        ++m_awaiting;
                    }
                } else {
                    m_reader.StopCollecting([](const std::string&) {});
                    if (m_passEnded) {
                        sink.Pass(false, line);
                    } else {
                        m_passRefused = true;
                        m_refusal = line;
                    }
                }
                if (m_passEnded)
                    m_reader.Reset();
                m_passEnded = false;
                return;
            }
            if (go) {
                ++m_awaiting;
                sink.Pass(true, m_outgoing);
            } else {
                sink.Pass(false, line);
            }
            m_outgoing.clear();
            return;
        }
        sink.Pass(false, WithoutChunking(line));
        if (final && m_awaiting > 0)
            --m_awaiting;
        if (m_dataHeld && m_awaiting == 0) {
            Answer354(sink);
            // What the client sent after its DATA is the start of the message.
            if (m_message != Message::None && !m_early.empty()) {
                std::string early;
                early.swap(m_early);
                FeedSmtpClient(sink, early, false);
            }
        }
    }

    // BDAT would carry a message past the DATA that is checked here: the server's offer of it (and of
    // BINARYMIME, which needs it) is taken out of its EHLO reply, the line kept as an unknown keyword.
    static std::string WithoutChunking(const std::string& line) {
        if (line.size() < 4 || line.compare(0, 3, "250") != 0)
            return line;
        const std::string keyword = line.substr(4);
        for (const char* offer : {"CHUNKING", "BINARYMIME"}) {
            const size_t length = std::strlen(offer);
            if (StartsNoCase(keyword, offer) &&
                (keyword.size() == length || !std::isalnum(static_cast<unsigned char>(keyword[length]))))
                return line.substr(0, 4) + "X-TELVAR-OFF-" + keyword;
        }
        return line;
    }

    // A direction ended inside a message: what was held goes on as it came.
    void EndDirection(CStreamCutter::Sink& sink, bool fromLocal) {
        const bool messageSide = m_smtp ? fromLocal : !fromLocal;
        if (messageSide && m_message == Message::Collect) {
            m_reader.StopCollecting([&](const std::string& wire) {
                if (!m_smtp)
                    sink.Pass(false, wire);
            });
            m_message = Message::None;
        }
        if (fromLocal) {
            if (!m_smtp || !m_dataHeld)
                sink.Pass(true, m_clientLine);
            m_clientLine.clear();
        }
    }

    // POP3 client commands: passed on; a RETR makes the server's next reply a message.
    void PassLines(CStreamCutter::Sink& sink, bool fromLocal, const std::string& data, bool end) {
        sink.Pass(fromLocal, data);
        for (char c : data) {
            if (c != '\n') {
                if (m_clientLine.size() < 512)
                    m_clientLine += c;
                continue;
            }
            if (!m_clientLine.empty() && m_clientLine.back() == '\r')
                m_clientLine.pop_back();
            m_retrAsked = StartsNoCase(m_clientLine, "RETR ");
            m_clientLine.clear();
        }
        (void)end;
    }

    const bool m_smtp;
    CMessageReader m_reader;
    Message m_message = Message::None;
    uint64_t m_nextPart = 0;
    bool m_askParts = true;
    bool m_retrAsked = false;
    std::string m_clientLine;
    std::string m_serverLine;
    // SMTP
    int m_awaiting = 1;            // server replies still due before a 354 may go out (the greeting first)
    bool m_dataHeld = false;       // the client's DATA waits for those replies
    std::string m_early;           // client bytes after the held DATA
    int m_swallow = 0;             // server replies to commands of the cutter's own (RSET)
    bool m_serverDataDue = false;  // the server's answer to the cutter's DATA is due
    std::string m_outgoing;        // the checked message, sent once the server answers 354
    bool m_passWaitingFor354 = false;  // a message passed unchecked waits for the server's 354
    bool m_passEnded = false;          // it ended before the 354 came
    bool m_passRefused = false;        // the server refused its DATA: the rest is not sent
    std::string m_refusal;             // that refusal, the reply once the message has ended
    std::string m_afterMessage;        // client bytes after a message the server does not have yet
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
