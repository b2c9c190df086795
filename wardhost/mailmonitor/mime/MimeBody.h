// A part of a message: its header, its decoded content and, for a multipart part, its child parts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wardhost/mailmonitor/mime/MimeHeader.h"

namespace Mailmon {

class CMimeOutput;

class CMimeBody : public CMimeHeader {
public:
    CMimeBody() = default;
    ~CMimeBody() override;

    // Destroys the children and the content, and removes the fields.
    void Clear() override;
    int GetLength() const override;
    // Header, content in its transfer encoding, then each child between delimiters and the closing
    // delimiter. The bytes written; -1 for children without a boundary, 0 when a header field does not fit.
    int Store(char* output, int capacity) const override;
    // Header, then the content (decoded) and, for a multipart part, the child parts. The bytes consumed;
    // 0 for an empty or incomplete header, -1 when the content buffer cannot be had.
    int Load(const char* data, int length) override;

    // Appends the leaf parts below this part (or this part itself when it is a leaf); returns how many.
    // An attached message is no leaf: the parts inside it are.
    int GetBodyPartList(std::vector<CMimeBody*>& parts);
    // Removes a direct child and destroys it; false when it is not a child of this part.
    bool DeletePart(CMimeBody* part);
    // Appends a child (a new empty one when none is given) and returns it.
    CMimeBody* AddPart(std::unique_ptr<CMimeBody> part = nullptr);
    // Hands the content and the children over to `target`, which loses its own; this part is left empty.
    void MoveContentTo(CMimeBody& target);
    // Destroys all children, the last one first.
    void DeleteAllParts();
    // The part that directly holds `part`, searched in the whole tree below this one; null when none does.
    CMimeBody* FindHolder(const CMimeBody* part);
    // Replaces the content with a buffer of `size` bytes and length 0; false when it cannot be had.
    bool AllocateBuffer(int size);

    // The decoded content; a 0 byte follows it after a load, not counted in its length.
    char* GetContent() { return m_content.get(); }
    const char* GetContent() const { return m_content.get(); }
    int GetContentLength() const { return m_contentLength; }
    // The length of what the caller wrote into the buffer from AllocateBuffer.
    void SetContentLength(int length) { m_contentLength = length; }
    // Copies `length` bytes in as the new content; false when the buffer cannot be had.
    bool SetContent(const char* data, int length);

    // Whether this part holds an attached message, parsed as its one child.
    bool HoldsMessage() const { return m_embedded; }
    int GetPartCount() const { return static_cast<int>(m_parts.size()); }
    CMimeBody* GetPart(int index) { return m_parts.at(static_cast<size_t>(index)).get(); }

    // Deeper multipart parts are kept as leaves, their raw rest as content, so a hostile message can
    // neither exhaust the stack nor hide what lies below from the leaf list.
    static constexpr int kMaxNesting = 64;

private:
    int LoadBody(const char* data, int length, int nesting);
    // `delimiterLines` holds "--" and the boundary of every multipart part around this one.
    int StoreBody(char* output, int capacity, std::vector<std::string>& delimiterLines) const;
    // The content in its transfer encoding, then the children between delimiters.
    int StoreRest(CMimeOutput& out, const std::string& boundary,
                  std::vector<std::string>& delimiterLines) const;
    int StoreContent(char* output, int capacity, const std::vector<std::string>& delimiterLines) const;
    void FreeContent();

    // A multipart part below kMaxNesting whose children were not parsed.
    bool m_nestingCut = false;
    // An attached message: its one child is that message, parsed.
    bool m_embedded = false;
    std::unique_ptr<char[]> m_content;
    int m_contentLength = 0;
    // Owned, in the order in which they appear.
    std::vector<std::unique_ptr<CMimeBody>> m_parts;
};

// The whole message; every part inside it is a plain CMimeBody.
class CMimeMessage : public CMimeBody {
public:
    ~CMimeMessage() override;
};

}  // namespace Mailmon
