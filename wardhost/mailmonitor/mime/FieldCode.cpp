/*
 * Converts header field values to and from their encoded form. Decoding runs CMimeEncodedWord over
 * the whole value. Encoding splits the value with FindWordEnd and turns just the words with bytes
 * of 0x80 and above into encoded words, in B or Q as ChooseLetter decides. GetEncodeLength and
 * Encode walk the words in the same way and carry the state from one word to the next.
 */
#include "wardhost/mailmonitor/mime/FieldCode.h"

#include "wardhost/mailmonitor/mime/MimeChar.h"

namespace Mailmon {

bool CFieldCodeBase::IsDelimiter(unsigned char) const {
    return false;
}
int CFieldCodeBase::GetStartState() const {
    return 0;
}

int CFieldCodeBase::GetDecodeLength() const {
    return m_inputLength;
}

int CFieldCodeBase::Decode(char* output, int capacity) {
    CMimeEncodedWord words;
    words.SetInput(reinterpret_cast<const char*>(m_input), m_inputLength, false);
    const int length = words.Decode(output, capacity);
    // Read after Decode, which sets it. A value without encoded words leaves m_charset empty,
    // whatever SetCharset put there.
    m_charset = words.GetCharset();
    return length;
}

// The state outlives the call, so the caller passes the same variable for the whole value. In "A,
// B" <c@d>, quotes included, the first word is empty and ends at the opening quote; the next is A,
// B up to the closing quote, so its comma is never seen as a delimiter.
int CFieldCodeBase::FindWordEnd(int start, int& state, int& highBytes) const {
    highBytes = 0;
    int i = start;
    for (; i < m_inputLength; ++i) {
        const unsigned char c = m_input[i];
        if (CMimeChar::IsHigh(c))
            ++highBytes;
        if (state == kWholeValue) {
            // Compared as a byte, 0xFF (a letter in several code pages) would split a text field.
            continue;
        }
        if (state != 0) {
            if (c == state) {
                state = 0;
                break;
            }
            continue;
        }
        if (CMimeChar::IsSpace(c) || CMimeChar::IsSpecial(c)) {
            if (c == '"')
                state = '"';
            else if (c == '(')
                state = ')';
            else if (c == '<')
                state = '>';
            break;
        }
    }
    return i;
}

char CFieldCodeBase::ChooseLetter(int length, int highBytes) {
    // Compares the base64 length with the Q length, where a high byte takes three characters. 6
    // bytes with 2 high give 8 < 10 and 6 < 10, so B; 10 bytes with 2 high give 16 against 14, so
    // Q.
    const long long w = length, c = highBytes;
    return ((w + 2) / 3 * 4 < w + 2 * c && w < 5 * c) ? 'B' : 'Q';
}

int CFieldCodeBase::GetEncodeLength() const {
    if (m_charset.empty())
        return m_inputLength;
    long long total = 0;
    int state = GetStartState();
    for (int at = 0; at < m_inputLength;) {
        int highBytes = 0;
        const int end = FindWordEnd(at, state, highBytes);
        if (highBytes > 0) {
            CMimeEncodedWord word;
            word.SetCharset(m_charset);
            word.SetEncoding(ChooseLetter(end - at, highBytes));
            word.SetInput(reinterpret_cast<const char*>(m_input + at), end - at, true);
            total += word.GetEncodeLength();
        } else {
            total += end - at;
        }
        // Counts the ending character, for the last word too although it may have none, so the
        // total is a bound.
        total += 1;
        if (end < m_inputLength && IsDelimiter(m_input[end]))
            total += 3;
        at = end + 1;
    }
    return CMimeChar::ClampLength(total);
}

int CFieldCodeBase::Encode(char* output, int capacity) {
    if (m_charset.empty())
        return CMimeCodeBase::Encode(output, capacity);
    CMimeOutput out(output, capacity);
    int state = GetStartState();
    for (int at = 0; at < m_inputLength;) {
        int highBytes = 0;
        const int end = FindWordEnd(at, state, highBytes);
        const char* word = reinterpret_cast<const char*>(m_input + at);
        if (highBytes > 0) {
            CMimeEncodedWord encoded;
            encoded.SetCharset(m_charset);
            encoded.SetEncoding(ChooseLetter(end - at, highBytes));
            encoded.SetInput(word, end - at, true);
            out.Advance(encoded.Encode(out.Buffer() + out.Length(), out.Room()));
        } else {
            out.PutSome(word, end - at);
        }
        if (end >= m_inputLength)
            break;
        const unsigned char ending = m_input[end];
        out.Put(static_cast<char>(ending));
        at = end + 1;
        if (IsDelimiter(ending) && at < m_inputLength) {
            // Each list entry goes on a folded line of its own.
            out.Put("\r\n\t", 3);
            // The TAB stands in for these blanks: in an address field "a@x, b@y" becomes "a@x,",
            // CR LF, TAB, "b@y".
            while (at < m_inputLength && CMimeChar::IsSpace(m_input[at]))
                ++at;
        }
    }
    return out.Length();
}

}  // namespace Mailmon
