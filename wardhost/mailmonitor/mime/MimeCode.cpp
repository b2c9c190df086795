/*
 * Turns bytes into their mail forms and back: plain copy, quoted-printable, base64 and the encoded
 * words of header fields. A coder gets its input with SetInput, is asked for a length to size the
 * buffer, then runs Encode or Decode, which stop at the capacity and return the bytes written.
 * CMimeEncodedWord reuses the text routines of the quoted-printable and base64 coders, adds the
 * frame of charset and letter, and splits long text into several words. Decoding is lenient:
 * malformed input yields what can be read instead of an error.
 */
#include "wardhost/mailmonitor/mime/MimeCode.h"

#include <algorithm>
#include <cstring>

#include "wardhost/mailmonitor/mime/MimeChar.h"

namespace Mailmon {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for a letter of the alphabet, -1 for anything else.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int HexValue(unsigned char c) {
    // 'A' is 65, so it gives 10. A lower-case 'a' gives 42, or 0x2A, whose low four bits are again
    // 10; DecodeText relies on this when it masks the second digit.
    return c <= '9' ? c - '0' : c - 55;
}

// Finds `what` in [from, length); -1 when absent.
int FindText(const unsigned char* text, int length, int from, const char* what) {
    int n = static_cast<int>(std::strlen(what));
    for (int i = std::max(from, 0); i + n <= length; ++i)
        if (std::memcmp(text + i, what, n) == 0)
            return i;
    return -1;
}

// The Q form of one byte in an encoded word: everything outside "!".."~", and "=", "?", "_", is escaped.
bool QNeedsEscape(unsigned char c) {
    // "_" stands for a space in this form and "?" could close the word early, so neither may
    // appear as itself.
    return c < '!' || c > '~' || c == '=' || c == '?' || c == '_';
}

}  // namespace

// ---- pass-through ----

void CMimeCodeBase::SetInput(const char* input, int length, bool encoding) {
    // Keeps the pointer and copies nothing, so the caller's bytes must live until the last Encode
    // or Decode. A null input or a length below 1 counts as empty.
    m_input = reinterpret_cast<const unsigned char*>(input);
    m_inputLength = input && length > 0 ? length : 0;
    m_encoding = encoding;
}

int CMimeCodeBase::GetEncodeLength() const {
    return m_inputLength;
}
int CMimeCodeBase::GetDecodeLength() const {
    return m_inputLength;
}

int CMimeCodeBase::Encode(char* output, int capacity) {
    CMimeOutput out(output, capacity);
    out.PutSome(reinterpret_cast<const char*>(m_input), m_inputLength);
    return out.Length();
}

int CMimeCodeBase::Decode(char* output, int capacity) {
    // The class name keeps this a plain copy even where a derived class overrides Encode.
    return CMimeCodeBase::Encode(output, capacity);
}

// ---- quoted-printable ----

int CMimeCodeQP::EncodeLengthOf(const unsigned char* input, int length) {
    long long n = length;
    for (int i = 0; i < length; ++i)
        if (!CMimeChar::IsAlnum(input[i]))
            n += 2;
    // Counts each byte that is no letter or digit as an escape and adds 6 for every 74 bytes for
    // soft breaks. 100 bytes with 24 such give 148, plus 148 / 74 * 6 = 12, so 160.
    return CMimeChar::ClampLength(n + n / 74 * 6);
}

int CMimeCodeQP::GetEncodeLength() const {
    return EncodeLengthOf(m_input, m_inputLength);
}
int CMimeCodeQP::GetDecodeLength() const {
    return m_inputLength;
}

int CMimeCodeQP::Encode(char* output, int capacity) {
    const unsigned char* in = m_input;
    const int n = m_inputLength;
    if (capacity < 0)
        capacity = 0;
    int length = 0;       // bytes written
    int lineLength = 0;   // characters on the current output line
    int breakPoint = -1;  // output offset just behind the line's last space or TAB, or -1

    // Inserts "=\r\n" at output offset `at`, moving what follows it onto the new line.
    auto softBreak = [&](int at) {
        if (length + 3 > capacity)
            return false;
        // The ranges overlap, hence memmove. With 80 bytes written and a break at 70, the length
        // becomes 83 and the 10 moved bytes make up the new line.
        std::memmove(output + at + 3, output + at, length - at);
        std::memcpy(output + at, "=\r\n", 3);
        length += 3;
        lineLength = length - (at + 3);
        breakPoint = -1;
        return true;
    };

    for (int i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        if (c == '\r' || c == '\n') {
            // Line ends never take a soft break before them: the line is already short enough.
            if (length >= capacity)
                break;
            output[length++] = static_cast<char>(c);
            lineLength = 0;
            breakPoint = -1;
            continue;
        }
        const bool blank = c == ' ' || c == '\t';
        bool escape;
        // A blank at the end of a line may be stripped on the way, so it is written as "=20" or
        // "=09".
        if (blank)
            escape = i + 1 == n || in[i + 1] == '\r';
        else if (c == '.')
            escape = i >= 2 && in[i - 2] == '\r' && in[i - 1] == '\n' && i + 2 < n && in[i + 1] == '\r' &&
                     in[i + 2] == '\n';
        else
            escape = c < '!' || c > '~' || c == '=' || (m_escapeDashes && c == '-');
        const int width = escape ? 3 : 1;

        // 75 leaves one place for the "=" of a soft break within the 76 characters a line may
        // have. At 73 characters an escape would reach 76, so the line is broken first.
        if (lineLength + width > 75) {
            if (breakPoint >= 0 && !softBreak(breakPoint))
                break;
            // The rest moved behind the break point may still leave no room for this byte.
            if (lineLength + width > 75 && !softBreak(length))
                break;
        }
        // Tested for the whole width, so an escape is never cut at the end of the buffer.
        if (length + width > capacity)
            break;
        if (escape) {
            output[length] = '=';
            output[length + 1] = CMimeChar::kHexDigits[c >> 4];
            output[length + 2] = CMimeChar::kHexDigits[c & 0x0F];
        } else {
            output[length] = static_cast<char>(c);
        }
        length += width;
        const bool firstOnLine = lineLength == 0;
        lineLength += width;
        // Lies behind the blank, which thus stays on the old line in front of the "=". A blank
        // that opens a line is no break point, as the line would then hold nothing else.
        if (blank && !firstOnLine)
            breakPoint = length;
    }
    return length;
}

// Serves quoted-printable bodies and the Q form of encoded words; only in the latter does "_" mean
// a space. The output never outgrows the input, since each step writes at most one byte and
// consumes at least one.
int CMimeCodeQP::DecodeText(const unsigned char* in, int n, char* output, int capacity,
                            bool underscoreIsSpace) {
    CMimeOutput out(output, capacity);
    for (int i = 0; i < n;) {
        const unsigned char c = in[i];
        if (c == '=') {
            // Too short for an escape: the text ends here.
            if (i >= n - 2)
                break;
            const unsigned char first = in[i + 1], second = in[i + 2];
            if (CMimeChar::IsHexDigit(first)) {
                // The second digit is taken as it comes, so "=4a" still gives 0x4A.
                if (!out.Put(static_cast<char>((HexValue(first) << 4) | (HexValue(second) & 0x0F))))
                    break;
                i += 3;
            } else if (first == '\r' && second == '\n') {
                // A soft line break: it yields nothing and joins the two lines.
                i += 3;
            } else {
                // Not an escape, so the "=" is dropped and the character behind it kept: "=zz"
                // gives "zz".
                if (!out.Put(static_cast<char>(first)))
                    break;
                i += 2;
            }
            continue;
        }
        if (!out.Put(underscoreIsSpace && c == '_' ? ' ' : static_cast<char>(c)))
            break;
        ++i;
    }
    return out.Length();
}

int CMimeCodeQP::Decode(char* output, int capacity) {
    return DecodeText(m_input, m_inputLength, output, capacity, false);
}

// ---- base64 ----

int CMimeCodeBase64::GetEncodeLength() const {
    long long a = (static_cast<long long>(m_inputLength) + 2) / 3 * 4;
    // Two bytes for each full line of 76 and two for the last one. 60 bytes give 80 characters,
    // then 80 + 2 + 2 = 84.
    if (m_lineBreaks)
        a += a / 76 * 2 + 2;
    return CMimeChar::ClampLength(a);
}

int CMimeCodeBase64::GetDecodeLength() const {
    // Worked out in 64 bits, as three times a large input length would overflow an int.
    return CMimeChar::ClampLength(static_cast<long long>(m_inputLength) * 3 / 4 + 2);
}

int CMimeCodeBase64::EncodeText(const unsigned char* in, int n, char* output, int capacity, bool lineBreaks) {
    CMimeOutput out(output, capacity);
    int lineLength = 0;
    for (int i = 0; i < n; i += 3) {
        const int left = n - i;
        // Missing bytes count as 0 and their places become "=". "Hi" (0x48 0x69) gives the values
        // 18, 6 and 36, so "SGk=".
        const unsigned b0 = in[i], b1 = left > 1 ? in[i + 1] : 0, b2 = left > 2 ? in[i + 2] : 0;
        const char group[4] = {kBase64Alphabet[b0 >> 2], kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)],
                               left > 1 ? kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=',
                               left > 2 ? kBase64Alphabet[b2 & 63] : '='};
        for (char g : group) {
            if (!out.Put(g))
                return out.Length();
            if (lineBreaks && ++lineLength == 76) {
                if (!out.Put("\r\n", 2))
                    return out.Length();
                lineLength = 0;
            }
        }
    }
    // A last line of exactly 76 characters already has its CR LF, and lineLength is then 0.
    if (lineBreaks && lineLength > 0)
        out.Put("\r\n", 2);
    return out.Length();
}

int CMimeCodeBase64::DecodeText(const unsigned char* in, int n, char* output, int capacity) {
    CMimeOutput out(output, capacity);
    unsigned bits = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        const int value = Base64Value(c);
        // As mail readers do: line ends, spaces and other strangers are skipped, and padding ends a
        // group, so that junk cannot hide what follows it from the scan.
        if (value < 0) {
            if (c == '=') {
                // Drops the bits left over from the group, so text behind the padding starts
                // afresh: "SGk=SGk=" gives "HiHi".
                bits = 0;
                count = 0;
            }
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        // `count` is the number of bits not yet written. In "SGk=", two letters make 12 bits, so
        // one byte goes out and 4 remain; the third makes 10, so another goes out and 2 remain.
        // Older bits are masked off or shifted out of the unsigned value.
        if (count >= 8) {
            count -= 8;
            if (!out.Put(static_cast<char>((bits >> count) & 0xFF)))
                break;
        }
    }
    return out.Length();
}

int CMimeCodeBase64::Encode(char* output, int capacity) {
    return EncodeText(m_input, m_inputLength, output, capacity, m_lineBreaks);
}

int CMimeCodeBase64::Decode(char* output, int capacity) {
    return DecodeText(m_input, m_inputLength, output, capacity);
}

// ---- encoded words ----

int CMimeEncodedWord::GetDecodeLength() const {
    return m_inputLength;
}

int CMimeEncodedWord::GetEncodeLength() const {
    const long long n = m_inputLength;
    if (m_charset.empty() || n == 0)
        return m_inputLength;
    const long long c = static_cast<long long>(m_charset.size());
    const long long a = (m_letter == 'B' || m_letter == 'b')
                            ? (n + 2) / 3 * 4
                            : CMimeCodeQP::EncodeLengthOf(m_input, m_inputLength);
    // A charset of 64 bytes or more would divide by zero or less; such words hold a chunk each.
    const long long perWord = std::max(64 - c, 1LL);
    // The frame takes 7 characters besides the charset, and a space separates words; 11 leaves a
    // margin for words that end early. 60 bytes as B in "utf-8" give 80 + 16 * (80 / 59 + 1) =
    // 112, while EncodeB writes 105.
    return CMimeChar::ClampLength(a + (c + 11) * (a / perWord + 1));
}

int CMimeEncodedWord::Encode(char* output, int capacity) {
    if (m_charset.empty())
        return CMimeCodeBase::Encode(output, capacity);
    // EncodeQ would otherwise write a frame around no text.
    if (m_inputLength == 0)
        return 0;
    return (m_letter == 'B' || m_letter == 'b') ? EncodeB(output, capacity) : EncodeQ(output, capacity);
}

int CMimeEncodedWord::EncodeB(char* output, int capacity) const {
    CMimeOutput out(output, capacity);
    const int c = static_cast<int>(m_charset.size());
    // Keeps each word within 75 characters; a charset too long for that still gets 3 bytes a word,
    // so a hostile charset cannot stall the loop.
    const int chunk = std::max((68 - c) / 4 * 3, 3);
    for (int at = 0; at < m_inputLength; at += chunk) {
        if (at > 0 && !out.Put(' '))
            break;
        if (!out.Put("=?", 2) || !out.Put(m_charset.data(), c) || !out.Put("?B?", 3))
            break;
        const int take = std::min(chunk, m_inputLength - at);
        out.Advance(
            CMimeCodeBase64::EncodeText(m_input + at, take, out.Buffer() + out.Length(), out.Room(), false));
        if (!out.Put("?=", 2))
            break;
    }
    return out.Length();
}

int CMimeEncodedWord::EncodeQ(char* output, int capacity) const {
    CMimeOutput out(output, capacity);
    const int c = static_cast<int>(m_charset.size());
    // The frame takes 7 characters and the charset, which leaves this much of 75 for text. With
    // "utf-8" it is 63: after 62 characters an escape would reach 65, so it goes whole into the
    // next word.
    const int limit = 68 - c;
    auto open = [&] { return out.Put("=?", 2) && out.Put(m_charset.data(), c) && out.Put("?Q?", 3); };
    if (!open())
        return out.Length();
    int textLength = 0;
    for (int i = 0; i < m_inputLength; ++i) {
        const unsigned char b = m_input[i];
        const bool escape = QNeedsEscape(b);
        const int width = escape ? 3 : 1;
        // A word always takes at least one byte, however long the charset.
        if (textLength > 0 && textLength + width > limit) {
            // The space parts the two words for the reader; Decode drops it again, so the text
            // joins up as it was.
            if (!out.Put("?= ", 3) || !open())
                return out.Length();
            textLength = 0;
        }
        if (!(escape ? out.PutEscaped(b) : out.Put(static_cast<char>(b))))
            return out.Length();
        textLength += width;
    }
    out.Put("?=", 2);
    return out.Length();
}

int CMimeEncodedWord::Decode(char* output, int capacity) {
    const unsigned char* in = m_input;
    const int n = m_inputLength;
    CMimeOutput out(output, capacity);
    // Cleared first, so that a value without encoded words reports no charset and not that of an
    // earlier run.
    m_charset.clear();
    bool haveCharset = false;
    bool afterWord = false;
    int at = 0;
    while (at < n) {
        const int start = FindText(in, n, at, "=?");
        const int plainEnd = start < 0 ? n : start;
        if (plainEnd > at) {
            bool blank = true;
            for (int i = at; i < plainEnd && blank; ++i)
                blank = CMimeChar::IsSpace(in[i]);
            // White space between two encoded words is not part of the text.
            if (!(blank && afterWord && start >= 0))
                out.PutSome(reinterpret_cast<const char*>(in + at), plainEnd - at);
        }
        if (start < 0)
            break;

        int question = -1;
        for (int i = start + 2; i < n; ++i)
            if (in[i] == '?') {
                question = i;
                break;
            }
        if (question < 0 || question + 2 >= n || in[question + 2] != '?') {
            // Not an encoded word: "=?" is plain text.
            out.PutSome("=?", 2);
            at = start + 2;
            afterWord = false;
            continue;
        }
        const unsigned char letter = in[question + 1];
        const int textStart = question + 3;
        const int close = FindText(in, n, textStart, "?=");
        // A word without its "?=" runs to the end of the input and is still decoded.
        const int textEnd = close < 0 ? n : close;
        if (!haveCharset) {
            // Only the first word's charset is reported. Later words may name another; their bytes
            // are written without conversion.
            m_charset.assign(reinterpret_cast<const char*>(in + start + 2), question - start - 2);
            haveCharset = true;
        }
        char* tail = out.Buffer() + out.Length();
        if (letter == 'B' || letter == 'b')
            out.Advance(CMimeCodeBase64::DecodeText(in + textStart, textEnd - textStart, tail, out.Room()));
        else if (letter == 'Q' || letter == 'q')
            out.Advance(CMimeCodeQP::DecodeText(in + textStart, textEnd - textStart, tail, out.Room(), true));
        else
            out.PutSome(reinterpret_cast<const char*>(in + textStart), textEnd - textStart);
        at = close < 0 ? n : close + 2;
        afterWord = true;
    }
    return out.Length();
}

}  // namespace Mailmon
