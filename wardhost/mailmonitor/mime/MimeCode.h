// The transfer coders (pass-through, quoted-printable, base64) and the encoded words of header values.
#pragma once

#include <string>

namespace Mailmon {

// Used once: input and direction set, a buffer sized from the bound, then Encode or Decode into it.
class CMimeCodeBase {
public:
    CMimeCodeBase() = default;
    virtual ~CMimeCodeBase() = default;
    CMimeCodeBase(const CMimeCodeBase&) = delete;
    CMimeCodeBase& operator=(const CMimeCodeBase&) = delete;

    // The input is not copied: it must outlive the coder's use.
    void SetInput(const char* input, int length, bool encoding);
    bool IsEncoding() const { return m_encoding; }
    // The bound and the run of the direction set with the input.
    int GetOutputLength() const { return m_encoding ? GetEncodeLength() : GetDecodeLength(); }
    int GetOutput(char* output, int capacity) {
        return m_encoding ? Encode(output, capacity) : Decode(output, capacity);
    }

    // Upper bounds of the output, for sizing the caller's buffer.
    virtual int GetEncodeLength() const;
    virtual int GetDecodeLength() const;
    // Write at most `capacity` bytes and return how many were written.
    virtual int Encode(char* output, int capacity);
    virtual int Decode(char* output, int capacity);

protected:
    const unsigned char* Input() const { return m_input; }

    const unsigned char* m_input = nullptr;
    int m_inputLength = 0;
    bool m_encoding = false;
};

class CMimeCodeQP : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int GetDecodeLength() const override;
    int Encode(char* output, int capacity) override;
    int Decode(char* output, int capacity) override;

    // Writes every "-" as "=2D", so that no encoded line can begin with a multipart delimiter. Off
    // unless the plain encoding would have put one at the start of a line.
    void SetEscapeDashes(bool escapeDashes) { m_escapeDashes = escapeDashes; }

    // Shared with the Q encoded words, where "_" in the text stands for a space.
    static int DecodeText(const unsigned char* input, int length, char* output, int capacity,
                          bool underscoreIsSpace);
    static int EncodeLengthOf(const unsigned char* input, int length);

private:
    bool m_escapeDashes = false;
};

class CMimeCodeBase64 : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int GetDecodeLength() const override;
    int Encode(char* output, int capacity) override;
    int Decode(char* output, int capacity) override;

    // Content is written in lines of 76; encoded words turn this off.
    void SetLineBreaks(bool lineBreaks) { m_lineBreaks = lineBreaks; }

    static int EncodeText(const unsigned char* input, int length, char* output, int capacity,
                          bool lineBreaks);
    static int DecodeText(const unsigned char* input, int length, char* output, int capacity);

private:
    bool m_lineBreaks = true;
};

// Encoded words of a header value: "=?charset?B?...?=" and "=?charset?Q?...?=".
class CMimeEncodedWord : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int GetDecodeLength() const override;
    int Encode(char* output, int capacity) override;
    int Decode(char* output, int capacity) override;

    // Encoding uses these; decoding sets the charset of the first encoded word it meets.
    void SetCharset(const std::string& charset) { m_charset = charset; }
    const std::string& GetCharset() const { return m_charset; }
    void SetEncoding(char letter) { m_letter = letter; }
    char GetEncoding() const { return m_letter; }

private:
    int EncodeB(char* output, int capacity) const;
    int EncodeQ(char* output, int capacity) const;

    std::string m_charset;
    char m_letter = 'B';
};

}  // namespace Mailmon
