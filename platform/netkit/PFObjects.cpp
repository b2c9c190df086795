// Objects, streams and header blocks of the traffic kit, held in memory.
#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ProtocolFilters {
namespace {

// One position serves both reads and writes and stays within 0 and the size after each call; read
// and write subtract it from the size unsigned and count on this.
class CMemoryStream final : public PFStream {
public:
    uint64_t size() override { return m_bytes.size(); }

    // Returns the new position, clamped to the stream. With 10 bytes and position 4, an offset of
    // -6 from the current position gives -2 and lands on 0.
    uint64_t seek(int64_t offset, PF_SeekOrigin origin) override {
        int64_t base = 0;
        if (origin == PF_SEEK_CURRENT)
            base = static_cast<int64_t>(m_position);
        else if (origin == PF_SEEK_END)
            base = static_cast<int64_t>(m_bytes.size());
        int64_t target = base + offset;
        target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(m_bytes.size()));
        m_position = static_cast<size_t>(target);
        return m_position;
    }

    uint32_t read(void* buffer, uint32_t length) override {
        if (!buffer || m_position >= m_bytes.size())
            return 0;
        const size_t count = std::min<size_t>(length, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return static_cast<uint32_t>(count);
    }

    // Overwrites from the position on and grows the stream past its end. With 10 bytes, position 8
    // and length 5, the overlap is 2: two bytes are replaced by five, and size and position become
    // 13.
    uint32_t write(const void* buffer, uint32_t length) override {
        if (!buffer || length == 0)
            return 0;
        const char* bytes = static_cast<const char*>(buffer);
        const size_t overlap = std::min<size_t>(length, m_bytes.size() - m_position);
        m_bytes.replace(m_position, overlap, bytes, length);
        m_position += length;
        return length;
    }

    void reset() override {
        m_bytes.clear();
        m_position = 0;
    }

private:
    std::string m_bytes;
    size_t m_position = 0;
};

// The streams are created with the object and their number stays fixed, so a pointer from
// getStream holds until free, which deletes the object and them.
class CMemoryObject final : public PFObject {
public:
    CMemoryObject(PF_ObjectType type, int streamCount)
        : m_type(type), m_streams(static_cast<size_t>(streamCount)) {}

    PF_ObjectType getType() override { return m_type; }
    int getStreamCount() override { return static_cast<int>(m_streams.size()); }
    PFStream* getStream(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= m_streams.size())
            return nullptr;
        return &m_streams[static_cast<size_t>(index)];
    }
    void free() override { delete this; }

private:
    PF_ObjectType m_type;
    std::vector<CMemoryStream> m_streams;
};

// Largest header block that is parsed; a longer one is no header.
constexpr uint64_t kMaxHeaderBytes = 64 * 1024;

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// reads as many characters of b as a has.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Null for a count outside 0 to 64; the check also keeps a negative count from becoming a huge
// size in the constructor. The caller ends the object with free().
PFObject* PFObject_Create(PF_ObjectType type, int streamCount) {
    if (streamCount < 0 || streamCount > 64)
        return nullptr;
    return new (std::nothrow) CMemoryObject(type, streamCount);
}

void PFHeader::addField(const std::string& name, const std::string& value) {
    m_fields.push_back({name, value});
}

// Of several fields with the same name the one added first is found. The pointer leads into the
// header's own list.
const PFHeaderField* PFHeader::findFirstField(const std::string& name) const {
    for (const PFHeaderField& field : m_fields)
        if (EqualNoCase(field.name, name))
            return &field;
    return nullptr;
}

// The header is cleared first and filled only at the end, so after a failure it is empty, not half
// parsed. An empty stream succeeds with no fields.
bool pf_readHeader(PFStream* stream, PFHeader* header) {
    if (!stream || !header)
        return false;
    header->clear();
    if (stream->size() > kMaxHeaderBytes)
        return false;
    stream->seek(0, PF_SEEK_BEGIN);
    const std::string text = Netkit::ReadStream(stream);
    PFHeader parsed;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a line feed is still parsed.
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The empty line ends the block; whatever follows it in the stream is ignored.
        if (line.empty())
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            // A folded line continues the field before it.
            if (parsed.m_fields.empty())
                return false;
            std::string& value = parsed.m_fields.back().value;
            const std::string more = Trim(line);
            // The parts are joined by one space: "X: a" followed by "   b" gives "a b". A blank
            // continuation adds nothing.
            if (!more.empty())
                value += value.empty() ? more : " " + more;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return false;
        const std::string name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string::npos)
            return false;
        // Only the first colon separates, so "Host: a:80" keeps the value "a:80".
        parsed.addField(name, Trim(line.substr(colon + 1)));
    }
    *header = std::move(parsed);
    return true;
}

// Replaces the stream's whole content. Each value goes out on one line, even if it was read
// folded, and a header without fields yields just the empty line.
bool pf_writeHeader(PFStream* stream, const PFHeader* header) {
    if (!stream || !header)
        return false;
    std::string text;
    for (const PFHeaderField& field : header->fields())
        text += field.name + ": " + field.value + "\r\n";
    text += "\r\n";
    stream->reset();
    return stream->write(text.data(), static_cast<uint32_t>(text.size())) == text.size();
}

}  // namespace ProtocolFilters

namespace Netkit {

using namespace ProtocolFilters;

// Reads from the start wherever the position was, and leaves it at the end.
std::string ReadStream(PFStream* stream) {
    std::string bytes;
    if (!stream)
        return bytes;
    stream->seek(0, PF_SEEK_BEGIN);
    char buffer[4096];
    for (uint32_t n = stream->read(buffer, sizeof buffer); n > 0; n = stream->read(buffer, sizeof buffer))
        bytes.append(buffer, n);
    return bytes;
}

// Splits the bytes into first line, header block with its empty line, and body, dropping none, so
// SerializeObject joins them to the same bytes again for a type that is not mail. Null without a
// line feed.
PFObject* ParseHttpObject(PF_ObjectType type, const std::string& wire) {
    const size_t lineEnd = wire.find('\n');
    if (lineEnd == std::string::npos)
        return nullptr;
    const size_t headerStart = lineEnd + 1;
    // Stays so when no empty line is found: everything after the first line is then header and the
    // body is empty.
    size_t headerEnd = wire.size();
    // The block ends after its empty line, written CRLF or LF.
    for (size_t at = headerStart; at < wire.size();) {
        size_t end = wire.find('\n', at);
        if (end == std::string::npos)
            break;
        // In "A\r\nB: c\r\n\r\nxy" the header starts at 3 and its empty line at 9; the line feed
        // at 10 makes headerEnd 11, where "xy" begins.
        if (end == at || (end == at + 1 && wire[at] == '\r')) {
            headerEnd = end + 1;
            break;
        }
        at = end + 1;
    }
    PFObject* object = PFObject_Create(type, 3);
    if (!object)
        return nullptr;
    const std::string parts[] = {wire.substr(0, headerStart),
                                 wire.substr(headerStart, headerEnd - headerStart), wire.substr(headerEnd)};
    for (int i = 0; i < 3; ++i) {
        const std::string& part = parts[i];
        if (!part.empty())
            object->getStream(i)->write(part.data(), static_cast<uint32_t>(part.size()));
    }
    return object;
}

// Null gives an empty string, while a mail object gives at least the end line, even for an empty
// message.
std::string SerializeObject(PFObject* object) {
    std::string wire;
    if (!object)
        return wire;
    const PF_ObjectType type = object->getType();
    if (type == PF_OBJECT_POP3_MAIL || type == PF_OBJECT_SMTP_MAIL) {
        // The message as it travels: dot-stuffed, ending with its line ".".
        const std::string message = ReadStream(object->getStream(PF_MAIL_MESSAGE));
        size_t at = 0;
        while (at < message.size()) {
            size_t end = message.find('\n', at);
            end = end == std::string::npos ? message.size() : end + 1;
            // A leading dot is doubled so that no line of the message can be taken for the end
            // line: ".a\nb" becomes "..a\nb\r\n.\r\n".
            if (message[at] == '.')
                wire += '.';
            wire.append(message, at, end - at);
            at = end;
        }
        // The end line counts only at the start of a line, so an unfinished last line is closed
        // first.
        if (!wire.empty() && wire.back() != '\n')
            wire += "\r\n";
        return wire + ".\r\n";
    }
    for (int i = 0; i < object->getStreamCount(); ++i)
        wire += ReadStream(object->getStream(i));
    return wire;
}

}  // namespace Netkit
