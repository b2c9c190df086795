// Configurable line and token reader of the update tool: the rules are data, the formats belong to the
// readers. All text is bytes of the system code page; every comparison is byte-exact.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CTextTokenizer {
public:
    CTextTokenizer() = default;

    void AddLineSeparator(const std::string& text) { m_lineSeparators.push_back(text); }
    void AddTokenSeparator(const std::string& text) { m_tokenSeparators.push_back(text); }
    void AddCommentPrefix(const std::string& text) { m_commentPrefixes.push_back(text); }
    void AddSwitchPrefix(const std::string& text) { m_switchPrefixes.push_back(text); }
    void AddQuoteChar(char ch) { m_quoteChars.push_back(ch); }
    // Empties the five rule lists; the name/value separator is left alone.
    void ClearRules();
    void SetNameValueSeparator(const std::string& text) { m_nameValueSeparator = text; }

    // Reads a whole file (ten attempts 100 ms apart) and positions on its first line.
    bool LoadFile(const std::string& path);
    // Copies `count` bytes; the zero byte after them counts as part of the text.
    void LoadText(const char* bytes, int count);
    void Begin();
    bool NextLine();
    // Runs `processLine` on the current line and on every further one, as every reader of the tool loops.
    void ForEachLine(const std::function<void()>& processLine);

    // The result lives in a scratch string, valid until the next of these two calls.
    const std::string& FirstToken();
    const std::string& TokenAfterFirst(int n);
    int CopyTokensAfterFirst(std::vector<std::string>& list) const;

    bool EndOfText() const { return m_endOfText; }
    int LineStart() const { return m_lineStart; }
    int LineEnd() const { return m_lineEnd; }
    int SwitchIndex() const { return m_switchIndex; }
    const std::string& CurrentLine() const { return m_currentLine; }
    const std::vector<std::string>& Tokens() const { return m_tokens; }

private:
    bool MatchesAt(const std::string& text, int index) const;
    int QuoteIndexAt(int index) const;
    static int MatchFirst(const std::vector<std::string>& list, const CTextTokenizer& self, int index);
    int FindLineEnd();
    void ExtractLine();
    std::string Piece(int start, int end) const;
    void Tokenize();

    std::vector<std::string> m_lineSeparators;
    std::vector<std::string> m_tokenSeparators;
    std::vector<std::string> m_commentPrefixes;
    std::vector<char> m_quoteChars;  // a quote's identity is its 1-based position here
    std::vector<std::string> m_switchPrefixes;
    std::string m_nameValueSeparator;  // empty: none
    std::string m_scratch;
    std::string m_currentLine;
    std::vector<std::string> m_tokens;
    std::vector<char> m_buffer;
    int m_length = 0;    // bytes of m_buffer that count as text
    int m_position = 0;  // scanning position
    int m_lineStart = 0;
    int m_lineEnd = 0;  // first byte of the separator, or the last byte of the text at its end
    int m_switchIndex = 0;
    bool m_endOfText = false;
};
