/*
 * Splits a byte buffer into lines and a line into tokens, by separators, quote characters and
 * prefixes set beforehand. LoadFile and LoadText fill the buffer and call Begin for the first
 * line; NextLine moves on from there. Both find the line's bounds with FindLineEnd, which scans
 * from m_position and sets m_endOfText when no separator is left, then run ExtractLine and
 * Tokenize. The rules must be set before loading, because the first line is already tokenized
 * during the load.
 */
#include "tendhost/update/tool/TextTokenizer.h"

#include "tendhost/update/tool/NarrowText.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMs = 100;

}  // namespace

void CTextTokenizer::ClearRules() {
    m_lineSeparators.clear();
    m_tokenSeparators.clear();
    m_commentPrefixes.clear();
    m_quoteChars.clear();
    m_switchPrefixes.clear();
}

bool CTextTokenizer::LoadFile(const std::string& path) {
    m_buffer.clear();
    m_length = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        // Share mode 0 asks for exclusive access, so the open fails while another process holds
        // the file. A missing file is retried as well and costs nine waits, about 900 ms, before
        // false comes back.
        file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        if (attempt < kOpenAttempts)
            Sleep(kOpenRetryMs);
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE) {
        CloseHandle(file);
        return false;
    }
    m_buffer.assign(size, 0);
    DWORD read = 0;
    if (size > 0 && (!ReadFile(file, m_buffer.data(), size, &read, nullptr) || read != size)) {
        CloseHandle(file);
        m_buffer.clear();
        return false;
    }
    CloseHandle(file);
    m_length = static_cast<int>(size);
    Begin();
    return true;
}

void CTextTokenizer::LoadText(const char* bytes, int count) {
    m_buffer.assign(static_cast<size_t>(count) + 1, 0);
    if (count > 0)
        std::memcpy(m_buffer.data(), bytes, static_cast<size_t>(count));
    m_length = count + 1;
    Begin();
}

// An empty text never matches; otherwise an empty comment prefix would turn every line into a
// comment. The length test keeps memcmp inside the text.
bool CTextTokenizer::MatchesAt(const std::string& text, int index) const {
    if (text.empty() || index < 0 || index + static_cast<int>(text.size()) > m_length)
        return false;
    return std::memcmp(m_buffer.data() + index, text.data(), text.size()) == 0;
}

int CTextTokenizer::QuoteIndexAt(int index) const {
    if (index < 0 || index >= m_length)
        return 0;
    for (size_t i = 0; i < m_quoteChars.size(); ++i)
        if (m_quoteChars[i] == m_buffer[index])
            return static_cast<int>(i) + 1;
    return 0;
}

// Gives the length of the first entry that matches, in the order of adding, not of the longest; 0
// means no match. With "\r" added before "\r\n", a "\r\n" in the text yields 1, so longer entries
// have to be added first.
int CTextTokenizer::MatchFirst(const std::vector<std::string>& list, const CTextTokenizer& self, int index) {
    for (const std::string& entry : list)
        if (self.MatchesAt(entry, index))
            return static_cast<int>(entry.size());
    return 0;
}

// Returns the index of the next separator at or after m_position, without moving m_position. When
// none is left it sets m_endOfText and returns the last byte of the text, not one past it. A quote
// that is never closed runs to the end of the text.
int CTextTokenizer::FindLineEnd() {
    int p = m_position;
    // A quoted stretch runs over line separators.
    auto skipQuoted = [&](int q) {
        do
            ++p;
        while (p < m_length && QuoteIndexAt(p) != q);
    };
    if (int q = QuoteIndexAt(p))
        skipQuoted(q);
    while (p < m_length) {
        if (MatchFirst(m_lineSeparators, *this, p))
            break;
        ++p;
        if (int q = QuoteIndexAt(p))
            skipQuoted(q);
    }
    if (p < m_length)
        return p;
    m_endOfText = true;
    return m_length - 1;
}

void CTextTokenizer::ExtractLine() {
    // At the end of the text m_lineEnd is the last byte of the line itself, so the line runs to
    // m_length: for the file text "ab", m_lineEnd is 1 and m_length 2.
    int end = m_endOfText ? m_length : m_lineEnd;
    m_currentLine.assign(m_buffer.data() + m_lineStart, static_cast<size_t>(std::max(0, end - m_lineStart)));
}

void CTextTokenizer::Begin() {
    m_position = 0;
    m_tokens.clear();
    m_currentLine.clear();
    m_lineStart = 0;
    m_endOfText = false;
    m_lineEnd = FindLineEnd();
    // FindLineEnd gives -1 just for a text of length 0, where there is no line to extract.
    if (m_lineEnd == -1) {
        m_endOfText = true;
        return;
    }
    ExtractLine();
    Tokenize();
}

// Skips blank lines: in "ab\n\ncd" it goes from "ab" straight to "cd". For a last line without a
// separator it returns true with m_endOfText already set.
bool CTextTokenizer::NextLine() {
    // Tokenize has moved m_position, so the scan restarts from the line's end. After a trailing
    // separator m_lineEnd can lie one below m_lineStart, and max keeps the scan from going back.
    m_position = std::max(m_lineEnd, m_lineStart);
    bool empty = true;
    while (empty) {
        m_position = FindLineEnd();
        m_position += MatchFirst(m_lineSeparators, *this, m_position);
        m_lineStart = m_position;
        m_lineEnd = FindLineEnd();
        empty = m_lineStart == m_lineEnd;
        if (empty && m_lineStart + 1 >= m_length) {
            m_endOfText = true;
            return false;
        }
    }
    if (m_lineStart >= m_length || m_lineEnd >= m_length) {
        m_endOfText = true;
        return false;
    }
    ExtractLine();
    Tokenize();
    return true;
}

// The callback runs at least once, even for an empty text or a comment line, so it must cope with
// an empty token list.
void CTextTokenizer::ForEachLine(const std::function<void()>& processLine) {
    bool more = true;
    while (more) {
        processLine();
        if (m_endOfText)
            break;
        NextLine();
        // A last line without a separator after it arrives with the end already set.
        more = !m_endOfText || m_lineStart < m_lineEnd;
        if (m_endOfText && more) {
            processLine();
            more = false;
        }
    }
}

std::string CTextTokenizer::Piece(int start, int end) const {
    start = std::max(start, 0);
    end = std::min(end, m_length);
    if (end <= start)
        return std::string();
    const char* from = m_buffer.data() + start;
    // The piece ends at its first zero byte, as a copy into a zero-filled buffer would.
    const void* zero = std::memchr(from, 0, static_cast<size_t>(end - start));
    size_t count =
        zero ? static_cast<size_t>(static_cast<const char*>(zero) - from) : static_cast<size_t>(end - start);
    return std::string(from, count);
}

void CTextTokenizer::Tokenize() {
    m_tokens.clear();
    m_switchIndex = 0;
    // A comment prefix counts just at the first byte of the line, and such a line leaves no tokens
    // and switch index 0.
    for (const std::string& prefix : m_commentPrefixes)
        if (MatchesAt(prefix, m_lineStart) && static_cast<int>(prefix.size()) <= m_lineEnd - m_lineStart)
            return;
    m_position = m_lineStart;
    for (size_t i = 0; i < m_switchPrefixes.size(); ++i) {
        const std::string& prefix = m_switchPrefixes[i];
        if (MatchesAt(prefix, m_position) && static_cast<int>(prefix.size()) <= m_lineEnd - m_position) {
            // The index is the 1-based place of the prefix in the order of adding. With "-" and
            // "/" added, "/x" gives index 2 and the token "x".
            m_switchIndex = static_cast<int>(i) + 1;
            m_position += static_cast<int>(prefix.size());
            break;
        }
    }
    int tokenStart = m_position;
    bool inQuote = false;
    int openQuote = 0;
    bool nameSeen = false;
    // The byte at m_lineEnd is examined too, because on the last line it can be the closing quote.
    while (tokenStart < m_lineEnd && m_position <= m_lineEnd) {
        int q = QuoteIndexAt(m_position);
        if (q > 0 && inQuote && q == openQuote) {
            std::string piece = Piece(tokenStart + 1, m_position);
            if (!piece.empty())
                m_tokens.push_back(TrimSpaces(piece));
            // The skipped byte becomes the first byte of the next piece: in "a b" c with quotes
            // around a b, the next piece is " c" before trimming.
            tokenStart = m_position + 1;
            inQuote = false;
            openQuote = 0;
            // The byte right after a closing quote is not examined.
            m_position += 2;
        } else if (q > 0 && inQuote) {
            ++m_position;
        } else if (q > 0) {
            // Text gathered before an opening quote is dropped.
            tokenStart = m_position;
            inQuote = true;
            openQuote = q;
            ++m_position;
        } else if (inQuote) {
            ++m_position;
        } else if (int s = nameSeen || m_nameValueSeparator.empty() ? 0
                           : MatchesAt(m_nameValueSeparator, m_position)
                               ? static_cast<int>(m_nameValueSeparator.size())
                               : 0) {
            std::string piece = Piece(tokenStart, m_position);
            if (!piece.empty()) {
                // The name goes to the front, so FirstToken finds it even after earlier tokens.
                // With "=" as separator, "a=b=c" gives "a" and "b=c", since a later "=" is plain
                // text once nameSeen is set.
                m_tokens.insert(m_tokens.begin(), TrimSpaces(piece));
                nameSeen = true;
            }
            tokenStart = m_position + s;
            ++m_position;
        } else if (int t = MatchFirst(m_tokenSeparators, *this, m_position)) {
            std::string piece = Piece(tokenStart, m_position);
            if (!piece.empty())
                m_tokens.push_back(TrimSpaces(piece));
            tokenStart = m_position + t;
            ++m_position;
        } else {
            ++m_position;
        }
    }
    if (m_position > tokenStart) {
        // On the last line m_lineEnd is still part of the text, so the end is moved one byte past
        // it; on other lines it is the separator and stays out.
        int end = std::min(m_position, m_lineEnd) + (m_endOfText ? 1 : 0);
        std::string piece = Piece(tokenStart, end);
        if (!piece.empty() && piece != " ")
            m_tokens.push_back(TrimSpaces(piece));
    }
}

const std::string& CTextTokenizer::FirstToken() {
    m_scratch = m_tokens.empty() ? std::string() : m_tokens[0];
    return m_scratch;
}

const std::string& CTextTokenizer::TokenAfterFirst(int n) {
    size_t index = static_cast<size_t>(n) + 1;
    // n = 0 is the second token. Without the test on n, -1 would give index 0 and return the first
    // token.
    m_scratch = n >= 0 && index < m_tokens.size() ? m_tokens[index] : std::string();
    return m_scratch;
}

int CTextTokenizer::CopyTokensAfterFirst(std::vector<std::string>& list) const {
    if (m_tokens.size() <= 1)
        return 0;
    list.insert(list.end(), m_tokens.begin() + 1, m_tokens.end());
    return static_cast<int>(m_tokens.size() - 1);
}
