/*
 * Parses a message into a tree of parts and writes the tree back. LoadBody reads a header, decodes
 * the content or preamble through a transfer coder, then calls itself for an attached message or
 * for each stretch between delimiters. StoreBody mirrors this with header, encoded content and
 * children, and hands a list of the surrounding boundaries down the recursion so that StoreContent
 * can keep delimiter lines out of quoted-printable text. GetLength works out the capacity for
 * Store. Each part owns its children and its content buffer.
 */
#include "wardhost/mailmonitor/mime/MimeBody.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "wardhost/mailmonitor/mime/MimeChar.h"
#include "wardhost/mailmonitor/mime/MimeCodeFactory.h"

namespace Mailmon {

namespace {

// Finds `what` in data[from, length); -1 when absent.
int Find(const char* data, int length, int from, const std::string& what) {
    if (from < 0)
        from = 0;
    if (what.empty() || from >= length)
        return -1;
    const char* end = data + length;
    const char* hit = std::search(data + from, end, what.begin(), what.end());
    return hit == end ? -1 : static_cast<int>(hit - data);
}

// A part that holds a whole message ("message/rfc822", or "message/global" of internationalised mail).
bool HoldsAMessage(const CMimeHeader& header) {
    const CMimeField* field = header.GetField("Content-Type");
    if (!field)
        return false;
    for (const char* type : {"message/rfc822", "message/global"}) {
        const size_t length = std::strlen(type);
        // The character behind the type must not continue it: "message/rfc822; name=x" matches,
        // "message/rfc8220" does not.
        if (field->value.size() >= length && _strnicmp(field->value.data(), type, length) == 0 &&
            (field->value.size() == length ||
             !CMimeChar::IsAlnum(static_cast<unsigned char>(field->value[length]))))
            return true;
    }
    return false;
}

std::string TransferEncoding(const CMimeHeader& header) {
    const CMimeField* field = header.GetField("Content-Transfer-Encoding");
    return field ? field->value : std::string();
}

// True when one of the delimiter lines begins a line of the text; the text itself begins a line.
// A bare CR or LF counts as a line end, as some readers take it.
bool OpensADelimiterLine(const char* text, int length, const std::vector<std::string>& delimiterLines) {
    for (int at = 0; at < length; ++at) {
        if (at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n')
            continue;
        // Compares just the start of the line, so text that goes on behind the boundary counts as
        // a delimiter line too.
        for (const std::string& line : delimiterLines)
            if (static_cast<int>(line.size()) <= length - at &&
                std::memcmp(text + at, line.data(), line.size()) == 0)
                return true;
    }
    return false;
}

}  // namespace

CMimeBody::~CMimeBody() {
    // Named with its class because a virtual call in a destructor reaches no further than this
    // class anyway.
    CMimeBody::Clear();
}

CMimeMessage::~CMimeMessage() = default;

void CMimeBody::FreeContent() {
    m_content.reset();
    m_contentLength = 0;
}

void CMimeBody::Clear() {
    // The flags describe the children, so they go with them; with m_embedded still set,
    // GetBodyPartList would report no leaf at all for the emptied part.
    m_nestingCut = false;
    m_embedded = false;
    DeleteAllParts();
    FreeContent();
    CMimeHeader::Clear();
}

// The old content is gone even when this fails. One byte more than `size` is taken for the closing
// 0, added as size_t so that INT_MAX does not overflow. The bytes before it are not initialised.
bool CMimeBody::AllocateBuffer(int size) {
    FreeContent();
    if (size < 0)
        return false;
    m_content.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!m_content)
        return false;
    m_content[size] = '\0';
    return true;
}

bool CMimeBody::SetContent(const char* data, int length) {
    // The old buffer is released before the copy, so `data` must not point into this part's own
    // content.
    if (length < 0 || !AllocateBuffer(length))
        return false;
    if (length > 0)
        std::memcpy(m_content.get(), data, static_cast<size_t>(length));
    m_contentLength = length;
    return true;
}

void CMimeBody::DeleteAllParts() {
    while (!m_parts.empty())
        m_parts.pop_back();
}

// Children are held by pointer, so the returned address stays valid while the list grows, until
// the child is removed. The header is not touched: without a boundary in it, Store returns -1 once
// there are children.
CMimeBody* CMimeBody::AddPart(std::unique_ptr<CMimeBody> part) {
    m_parts.push_back(part ? std::move(part) : std::make_unique<CMimeBody>());
    return m_parts.back().get();
}

// The header fields stay where they are, so the target's own Content-Type and transfer encoding
// describe the content from then on. The length and the flags need a reset by hand, as copying
// them does not clear them here.
void CMimeBody::MoveContentTo(CMimeBody& target) {
    target.m_content = std::move(m_content);
    target.m_contentLength = m_contentLength;
    target.m_parts = std::move(m_parts);
    target.m_embedded = m_embedded;
    target.m_nestingCut = m_nestingCut;
    m_parts.clear();
    m_contentLength = 0;
    m_embedded = false;
    m_nestingCut = false;
}

bool CMimeBody::DeletePart(CMimeBody* part) {
    // Looks at direct children only and compares addresses; for a leaf deeper in the tree,
    // FindHolder gives the part to call this on.
    auto it =
        std::find_if(m_parts.begin(), m_parts.end(), [&](const auto& child) { return child.get() == part; });
    if (it == m_parts.end())
        return false;
    m_parts.erase(it);
    return true;
}

CMimeBody* CMimeBody::FindHolder(const CMimeBody* part) {
    for (const auto& child : m_parts) {
        if (child.get() == part)
            return this;
        if (CMimeBody* holder = child->FindHolder(part))
            return holder;
    }
    return nullptr;
}

int CMimeBody::GetBodyPartList(std::vector<CMimeBody*>& parts) {
    // A multipart part with two children, a plain text and an attached message that has two plain
    // parts, yields 1 + 2 = 3 leaves, in the order of the message. The list does not own them, so
    // an entry is dead once its part is deleted.
    if ((GetMediaType() != MEDIA_MULTIPART || m_nestingCut) && !m_embedded) {
        parts.push_back(this);
        return 1;
    }
    int added = 0;
    for (const auto& child : m_parts)
        added += child->GetBodyPartList(parts);
    return added;
}

int CMimeBody::Load(const char* data, int length) {
    return LoadBody(data, length, 0);
}

int CMimeBody::LoadBody(const char* data, int length, int nesting) {
    const int headerLength = CMimeHeader::Load(data, length);
    if (headerLength < 1)
        return headerLength;
    FreeContent();

    const int bodyStart = headerLength;
    std::string delimiter;
    m_nestingCut = GetMediaType() == MEDIA_MULTIPART && nesting >= kMaxNesting;
    if (GetMediaType() == MEDIA_MULTIPART && !m_nestingCut) {
        const std::string boundary = GetBoundary();
        if (!boundary.empty())
            delimiter = "\r\n--" + boundary;
    }
    // From two bytes back, so that a delimiter right after the blank line is found.
    int delimiterAt = delimiter.empty() ? -1 : Find(data, length, bodyStart - 2, delimiter);
    // The preamble keeps the CR LF that begins the first delimiter.
    const int contentEnd = delimiterAt < 0 ? length : std::max(delimiterAt + 2, bodyStart);

    if (contentEnd > bodyStart) {
        auto coder = CMimeCodeFactory::CreateTransferCoder(TransferEncoding(*this));
        coder->SetInput(data + bodyStart, contentEnd - bodyStart, false);
        const int bound = coder->GetDecodeLength();
        // Checked before the addition, which could overflow an int. Decode gets only `bound` as
        // its capacity, so the 0 byte written below at the decoded length stays inside the buffer.
        if (bound > INT_MAX - 4 || !AllocateBuffer(bound + 4))
            return -1;
        m_contentLength = coder->Decode(m_content.get(), bound);
        m_content[m_contentLength] = '\0';
    }
    if (delimiterAt < 0 && m_contentLength > 0 && nesting < kMaxNesting && HoldsAMessage(*this)) {
        // An attached message is parsed too, so that every part inside it is scanned like the others.
        auto inner = std::make_unique<CMimeBody>();
        const int result = inner->LoadBody(m_content.get(), m_contentLength, nesting + 1);
        // When the inner header cannot be read, this part stays a leaf with its decoded content,
        // so the text is still listed.
        if (result > 0) {
            m_parts.push_back(std::move(inner));
            m_embedded = true;
            // Must come after the inner load, which reads from this buffer. Kept, the content
            // would also be written a second time, before the child.
            FreeContent();
            // It is written back as it was decoded.
            std::erase_if(m_fields, [](const CMimeField& field) {
                // A header still naming base64 would make a reader decode the plain inner message.
                // The size test spares longer names with the same beginning.
                return field.name.size() == 25 &&
                       _strnicmp(field.name.data(), "Content-Transfer-Encoding", 25) == 0;
            });
        }
        return length;
    }
    if (contentEnd >= length || delimiterAt < 0)
        return length;

    // Each round starts with delimiterAt on the CR LF before a delimiter line. The next search
    // begins behind the current boundary, so the loop moves forward and ends.
    for (;;) {
        const int afterBoundary = delimiterAt + static_cast<int>(delimiter.size());
        if (afterBoundary + 1 < length && data[afterBoundary] == '-' && data[afterBoundary + 1] == '-') {
            // The closing delimiter: the epilogue after its line is not kept.
            const int lineEnd = Find(data, length, afterBoundary + 2, "\r\n");
            return lineEnd < 0 ? length : lineEnd + 2;
        }
        const int lineEnd = Find(data, length, afterBoundary, "\r\n");
        if (lineEnd < 0)
            return length;
        const int partStart = lineEnd + 2;
        // Two bytes back, because the CR LF that ends this delimiter line may also begin the next
        // delimiter. The CR LF in front of a delimiter belongs to it and not to the part.
        const int next = Find(data, length, partStart - 2, delimiter);
        // A delimiter on the very next line leaves an empty part.
        const int partEnd = next < 0 ? length : std::max(next, partStart);

        m_parts.push_back(std::make_unique<CMimeBody>());
        const int result = m_parts.back()->LoadBody(data + partStart, partEnd - partStart, nesting + 1);
        // Only a negative result ends the load. A part with an empty or incomplete header returns
        // 0 and stays in the list, so the order and number of parts are kept.
        if (result < 0) {
            m_parts.pop_back();
            return result;
        }
        if (next < 0)
            return length;
        delimiterAt = next;
    }
}

int CMimeBody::GetLength() const {
    long long total = CMimeHeader::GetLength();
    auto coder = CMimeCodeFactory::CreateTransferCoder(TransferEncoding(*this));
    coder->SetInput(m_content.get(), m_contentLength, true);
    total += coder->GetEncodeLength();
    if (m_embedded) {
        for (const auto& child : m_parts)
            total += child->GetLength();
    } else if (!m_parts.empty()) {
        const long long boundaryLength = static_cast<long long>(GetBoundary().size());
        // An opening delimiter is CR LF, two dashes, the boundary and CR LF, so 6 bytes more than
        // the boundary; the closing one has two more dashes, so 8. Boundary "abc" with two
        // children takes 9 + 9 + 11 = 29.
        for (const auto& child : m_parts)
            total += boundaryLength + 6 + child->GetLength();
        total += boundaryLength + 8;
    }
    return CMimeChar::ClampLength(total);
}

int CMimeBody::StoreContent(char* output, int capacity,
                            const std::vector<std::string>& delimiterLines) const {
    auto coder = CMimeCodeFactory::CreateTransferCoder(TransferEncoding(*this));
    coder->SetInput(m_content.get(), m_contentLength, true);
    const int written = coder->Encode(output, capacity);
    // Quoted-printable text can decode to a delimiter line ("=2D-" or a soft break before it). Written
    // back as it came, that line would split the part, and a reader would find parts that were never
    // parsed or scanned here.
    auto* qp = dynamic_cast<CMimeCodeQP*>(coder.get());
    // Other coders give null here and keep their first result.
    if (!qp || !OpensADelimiterLine(output, written, delimiterLines))
        return written;
    // The second run starts again at the beginning of the output and turns "--b" into "=2D=2Db",
    // so no line can begin with two dashes. GetEncodeLength already counts each dash as three
    // bytes.
    qp->SetEscapeDashes(true);
    return qp->Encode(output, capacity);
}

int CMimeBody::Store(char* output, int capacity) const {
    std::vector<std::string> delimiterLines;
    return StoreBody(output, capacity, delimiterLines);
}

int CMimeBody::StoreBody(char* output, int capacity, std::vector<std::string>& delimiterLines) const {
    const int headerLength = CMimeHeader::Store(output, capacity);
    if (headerLength <= 0)
        return headerLength;
    CMimeOutput out(output, capacity);
    out.Advance(headerLength);

    // A reader splits this part's content, and everything below it, at this boundary too.
    const std::string boundary = GetBoundary();
    // Stored without the CR LF, since OpensADelimiterLine finds the line starts itself.
    if (!boundary.empty())
        delimiterLines.push_back("--" + boundary);
    const int result = StoreRest(out, boundary, delimiterLines);
    // StoreRest has several early returns; popping here covers them all, so the siblings of this
    // part do not see its boundary.
    if (!boundary.empty())
        delimiterLines.pop_back();
    return result;
}

int CMimeBody::StoreRest(CMimeOutput& out, const std::string& boundary,
                         std::vector<std::string>& delimiterLines) const {
    out.Advance(StoreContent(out.Buffer() + out.Length(), out.Room(), delimiterLines));
    if (m_parts.empty())
        return out.Length();
    if (m_embedded) {
        for (const auto& child : m_parts) {
            const int written = child->StoreBody(out.Buffer() + out.Length(), out.Room(), delimiterLines);
            if (written < 0)
                return written;
            out.Advance(written);
        }
        return out.Length();
    }
    if (boundary.empty())
        return -1;

    const int boundaryLength = static_cast<int>(boundary.size());
    const std::string open = "\r\n--" + boundary + "\r\n";
    bool first = true;
    for (const auto& child : m_parts) {
        // Too little room is not reported as an error: the remaining children are left out and the
        // shorter length is returned. The capacity should therefore come from GetLength.
        if (out.Room() < boundaryLength + 6)
            break;
        // The blank line (or the preamble's last line end) doubles as the first delimiter's CR LF.
        const int length = out.Length();
        // Undoes what LoadBody did when it kept that CR LF in the preamble; without it, each load
        // and store would add an empty line. Later children keep their last CR LF, because
        // LoadBody left the delimiter's own out of them.
        if (first && length >= 2 && out.Buffer()[length - 2] == '\r' && out.Buffer()[length - 1] == '\n')
            out.Truncate(length - 2);
        first = false;
        out.Put(open.data(), static_cast<int>(open.size()));
        const int written = child->StoreBody(out.Buffer() + out.Length(), out.Room(), delimiterLines);
        if (written < 0)
            return written;
        out.Advance(written);
    }
    if (out.Room() >= boundaryLength + 8) {
        const std::string close = "\r\n--" + boundary + "--\r\n";
        out.Put(close.data(), static_cast<int>(close.size()));
    }
    return out.Length();
}

}  // namespace Mailmon
