// One header field and the header of a message or part.
#pragma once

#include <string>
#include <vector>

namespace Mailmon {

struct CMimeField {
    // As written before the colon, case kept; empty for a line without a colon.
    std::string name;
    // Decoded by the field's coder; line ends and the white space of folded lines are kept.
    std::string value;
    // The charset of the value's first encoded word; empty when it had none.
    std::string charset;

    // Parses one field (its folded lines included) and returns the bytes consumed, or 0 when the text
    // begins with CR or the field has no closing CR LF within `length`.
    int Load(const char* text, int length);
    // An upper bound of Store's output.
    int GetLength() const;
    // Writes name, ": ", the value encoded with the charset, and CR LF; 0 when not even the name fits.
    int Store(char* output, int capacity) const;
};

// Media types, from the start of the "Content-Type" value.
enum MimeMediaType {
    MEDIA_TEXT = 0,
    MEDIA_IMAGE = 1,
    MEDIA_AUDIO = 2,
    MEDIA_VIDEO = 3,
    MEDIA_APPLICATION = 4,
    MEDIA_MULTIPART = 5,
    MEDIA_MESSAGE = 6,
    MEDIA_OTHER = 7,
};

class CMimeHeader {
public:
    CMimeHeader() = default;
    virtual ~CMimeHeader();
    CMimeHeader(const CMimeHeader&) = delete;
    CMimeHeader& operator=(const CMimeHeader&) = delete;

    // Removes all fields.
    virtual void Clear();
    // An upper bound of Store's output.
    virtual int GetLength() const;
    // Writes the fields and the closing blank line; the bytes written, or 0 when a field does not fit.
    virtual int Store(char* output, int capacity) const;
    // Parses fields up to the blank line; the bytes consumed (blank line included), 0 for an empty or
    // incomplete header. Fields parsed before a failure stay.
    virtual int Load(const char* data, int length);

    // The first field of that name, compared without regard to ASCII case; null when absent.
    const CMimeField* GetField(const std::string& name) const;
    CMimeField* GetField(const std::string& name);
    // A parameter of a field's value ("name", "boundary" ...); empty when the field or parameter is absent.
    std::string GetFieldParameter(const std::string& fieldName, const std::string& parameter) const;
    std::string GetName() const { return GetFieldParameter("Content-Type", "name"); }
    std::string GetFilename() const { return GetFieldParameter("Content-Disposition", "filename"); }
    std::string GetBoundary() const { return GetFieldParameter("Content-Type", "boundary"); }
    int GetMediaType() const;
    bool IsAttachment() const { return !GetName().empty() || !GetFilename().empty(); }

    std::vector<CMimeField>& Fields() { return m_fields; }
    const std::vector<CMimeField>& Fields() const { return m_fields; }

protected:
    // In header order.
    std::vector<CMimeField> m_fields;
};

}  // namespace Mailmon
