// The character classes shared by the MIME coders and the message model.
#pragma once

#include <climits>
#include <cstring>

namespace Mailmon {

// Bytes of 0x80 and above belong to no class.
class CMimeChar {
public:
    static bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
    static bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool IsAlnum(unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    static bool IsSpecial(unsigned char c) { return c != 0 && std::strchr("\"@(),.:;<=>[\\]", c) != nullptr; }
    // Upper case only: "=3d" is not an escape.
    static bool IsHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
    static bool IsOtherPrintable(unsigned char c) {
        return c >= '!' && c <= '~' && !IsAlnum(c) && !IsSpecial(c);
    }
    static bool IsHigh(unsigned char c) { return c >= 0x80; }

    static constexpr char kHexDigits[] = "0123456789ABCDEF";

    // Length bounds are worked out in 64 bits and kept within an int.
    static int ClampLength(long long n) { return n > INT_MAX ? INT_MAX : (n < 0 ? 0 : static_cast<int>(n)); }
};

// A bounded writer: every coder stops at the caller's capacity.
class CMimeOutput {
public:
    CMimeOutput(char* buffer, int capacity) : m_buffer(buffer), m_capacity(capacity < 0 ? 0 : capacity) {}

    bool Put(char c) {
        if (m_length >= m_capacity)
            return false;
        m_buffer[m_length++] = c;
        return true;
    }
    // All or nothing: a part that does not fit is not written.
    bool Put(const char* text, int length) {
        if (length <= 0)
            return true;
        if (length > m_capacity - m_length)
            return false;
        for (int i = 0; i < length; ++i)
            m_buffer[m_length + i] = text[i];
        m_length += length;
        return true;
    }
    // As much as fits.
    void PutSome(const char* text, int length) {
        int n = length < m_capacity - m_length ? length : m_capacity - m_length;
        if (n > 0)
            Put(text, n);
    }
    bool PutEscaped(unsigned char c) {
        char escape[3] = {'=', kHex[c >> 4], kHex[c & 0x0F]};
        return Put(escape, 3);
    }
    // Accounts for bytes that another coder wrote straight behind the current end.
    void Advance(int written) {
        if (written > 0)
            m_length += written < Room() ? written : Room();
    }
    // Takes back what was written beyond `length`.
    void Truncate(int length) {
        if (length >= 0 && length < m_length)
            m_length = length;
    }
    int Length() const { return m_length; }
    int Room() const { return m_capacity - m_length; }
    char* Buffer() const { return m_buffer; }

private:
    static constexpr const char* kHex = CMimeChar::kHexDigits;
    char* m_buffer;
    int m_capacity;
    int m_length = 0;
};

}  // namespace Mailmon
