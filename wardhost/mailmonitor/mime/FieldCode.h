// The coders of header field values: encoded words on the way in, and on the way out per word,
// with folding after the delimiters of address and parameter lists.
#pragma once

#include <string>

#include "wardhost/mailmonitor/mime/MimeCode.h"

namespace Mailmon {

class CFieldCodeBase : public CMimeCodeBase {
public:
    int GetEncodeLength() const override;
    int GetDecodeLength() const override;
    int Encode(char* output, int capacity) override;
    int Decode(char* output, int capacity) override;

    // A delimiter of the field's list, after which the stored value is folded.
    virtual bool IsDelimiter(unsigned char c) const;
    // The closing character a value starts out waiting for; 0 waits for none.
    virtual int GetStartState() const;

    // Set before encoding; after decoding, the charset of the first encoded word, if any.
    void SetCharset(const std::string& charset) { m_charset = charset; }
    const std::string& GetCharset() const { return m_charset; }

protected:
    // No byte closes this state: the whole value is one word.
    static constexpr int kWholeValue = 255;

    // Finds the end of the word that starts at `start`: the offset of its ending character, or the
    // input length. Counts the word's bytes of 0x80 and above.
    int FindWordEnd(int start, int& state, int& highBytes) const;
    // The encoded-word letter for a word of `length` bytes, `highBytes` of them 0x80 and above.
    static char ChooseLetter(int length, int highBytes);

    std::string m_charset;
};

class CFieldCodeText : public CFieldCodeBase {
public:
    int GetStartState() const override { return kWholeValue; }
};

class CFieldCodeAddress : public CFieldCodeBase {
public:
    bool IsDelimiter(unsigned char c) const override { return c == ',' || c == ':'; }
};

class CFieldCodeParameter : public CFieldCodeBase {
public:
    bool IsDelimiter(unsigned char c) const override { return c == ';'; }
};

}  // namespace Mailmon
