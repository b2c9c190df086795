// The tokenizer's rules against the edge cases its readers meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "qcl/StringConv.h"
#include "tendhost/update/tool/TextTokenizer.h"

namespace {

// The rule sets of the tool's four readers.
enum class Rules { CommandLine, Variables, Script, Response };

// Replaces whatever rules the tokenizer holds with those of one reader. Tokenize and the end-state
// test both set up through here, so a changed rule shifts the expected lines of each case that
// uses that reader.
void Configure(CTextTokenizer& tokenizer, Rules rules) {
    tokenizer.ClearRules();
    switch (rules) {
        case Rules::CommandLine:
            tokenizer.SetNameValueSeparator("=");
            // The blank ends a line here, not a token, so each word of a command line arrives as
            // its own line: "check -a=1" gives [check] and then /2[a][1].
            tokenizer.AddLineSeparator(" ");
            tokenizer.AddQuoteChar('"');
            tokenizer.AddQuoteChar('\'');
            // The order of these two calls matters: SwitchIndex returns the position of the
            // prefix, 1 for "/" and 2 for "-", and the expected "/1" and "/2" rest on it.
            tokenizer.AddSwitchPrefix("/");
            tokenizer.AddSwitchPrefix("-");
            break;
        case Rules::Variables:
            tokenizer.SetNameValueSeparator("=");
            // CR and LF are two separators of one byte, so either of them alone ends a line. CR LF
            // then leaves an empty line between the two, which the tokenizer skips.
            tokenizer.AddLineSeparator("\r");
            tokenizer.AddLineSeparator("\n");
            tokenizer.AddCommentPrefix("//");
            tokenizer.AddCommentPrefix(";");
            tokenizer.AddQuoteChar('"');
            tokenizer.AddQuoteChar('\'');
            break;
        case Rules::Script:
            tokenizer.SetNameValueSeparator("");
            tokenizer.AddCommentPrefix(";");
            tokenizer.AddCommentPrefix("//");
            tokenizer.AddQuoteChar('\'');
            tokenizer.AddQuoteChar('"');
            tokenizer.AddLineSeparator("\r");
            tokenizer.AddLineSeparator("\n");
            // Here the blank splits tokens inside a line, while for the command line it splits the
            // lines themselves.
            tokenizer.AddTokenSeparator(" ");
            break;
        case Rules::Response:
            tokenizer.SetNameValueSeparator(":");
            // Both separators are two bytes long, so a lone LF does not end a line: "a: 1\nb: 2\n"
            // stays one line whose value runs on to the end of the text.
            tokenizer.AddLineSeparator("\r\n");
            tokenizer.AddLineSeparator("\n\r");
            tokenizer.AddTokenSeparator(",");
            break;
    }
}

// The rows below fill this struct by position, so a new or moved field has to be changed in each
// row as well.
struct Case {
    const char* name;
    Rules rules;
    bool
        fromFile;  // LoadFile of the bytes; else LoadText, as the command line and the server answer are read
    std::string text;
    std::vector<std::string> lines;  // each delivered line: "/N" for a switch, then every token in brackets
};

// Runs one case and flattens each delivered line to a string, so that a row can be compared as a
// whole. For "--x=1" the switch index is 2 and the tokens are "-x" and "1", which gives
// "/2[-x][1]".
std::vector<std::string> Tokenize(const Case& c) {
    CTextTokenizer tokenizer;
    Configure(tokenizer, c.rules);
    if (c.fromFile) {
        // The folder object ends with this branch, before the lines are walked, so the walk must
        // not depend on the file still being there.
        TestSupport::TempFolder temp;
        std::string path = QCL::ToNarrow(TestSupport::WinPath(temp.WriteFile("input.txt", c.text)));
        // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
        EXPECT_TRUE(tokenizer.LoadFile(path));
    } else {
        // The text belongs to the caller's row and outlives the tokenizer, so it makes no
        // difference here whether LoadText copies it.
        tokenizer.LoadText(c.text.data(), static_cast<int>(c.text.size()));
    }
    std::vector<std::string> lines;
    // The callback gets no arguments; it asks the tokenizer for the state of the line that is
    // current at that moment.
    tokenizer.ForEachLine([&] {
        // Index 0 means that the line had no switch prefix. A line with neither switch nor tokens
        // becomes an empty string, which rows such as the empty file expect.
        std::string line = tokenizer.SwitchIndex() ? "/" + std::to_string(tokenizer.SwitchIndex()) : "";
        // The brackets make empty tokens visible: "k:a, ,b" gives [k][a][][b], which plain joining
        // could not tell from "k:a,b".
        for (const std::string& token : tokenizer.Tokens())
            line += "[" + token + "]";
        lines.push_back(line);
    });
    return lines;
}

}  // namespace

TEST(TextTokenizerTest, EdgeCases) {
    // Each row gets a tokenizer of its own, so rows can be added or moved without touching the
    // others.
    const Case cases[] = {
        {"CR LF as two separators skips the empty lines",
         Rules::Variables,
         true,
         "a=1\r\n\r\nb=2\r\n",
         {"[a][1]", "[b][2]"}},
        {"a text ending in a separator has no further line", Rules::Variables, true, "a=1\n", {"[a][1]"}},
        {"a last line without separator keeps its last byte",
         Rules::Variables,
         true,
         "a=1\nbc=22",
         {"[a][1]", "[bc][22]"}},
        {"a one-byte last line after the first is taken for empty",
         Rules::Variables,
         true,
         "a=1\nb",
         {"[a][1]"}},
        {"a file of one byte gives a first line without tokens", Rules::Variables, true, "b", {""}},
        {"an empty file gives no tokens", Rules::Variables, true, "", {""}},
        {"a second name/value separator stays in the value", Rules::Variables, true, "a=b=c\n", {"[a][b=c]"}},
        {"a leading separator is used up and the next one splits",
         Rules::Variables,
         true,
         "=x=y\n",
         {"[x][y]"}},
        {"a name of spaces is an empty first token", Rules::Variables, true, "   =v\n", {"[][v]"}},
        {"adjacent token separators give no token", Rules::Response, false, "k:a,,b\r\n", {"[k][a][b]"}},
        {"spaces between token separators give an empty token",
         Rules::Response,
         false,
         "k:a, ,b\r\n",
         {"[k][a][][b]"}},
        {"text before an opening quote is dropped",
         Rules::Script,
         true,
         "copy ab\"c d\" e\n",
         {"[copy][c d][e]"}},
        {"an open quote runs to the end of the text and keeps its quote",
         Rules::Script,
         true,
         "run \"a b\nnext\n",
         {"[run][\"a b\nnext\n]"}},
        {"a comment prefix counts only in the first column",
         Rules::Variables,
         true,
         ";c=1\n ;d=2\n",
         {"", "[;d][2]"}},
        {"a last line of exactly the prefix is no comment",
         Rules::Variables,
         true,
         "a=1\n//",
         {"[a][1]", "[//]"}},
        {"one space after a closing quote", Rules::Script, true, "\"a b\" c\n", {"[a b][c]"}},
        {"two spaces after a closing quote give an empty token",
         Rules::Script,
         true,
         "\"a b\"  c\n",
         {"[a b][][c]"}},
        {"a switch prefix is taken once", Rules::CommandLine, false, "//x=1", {"/1[/x][1]"}},
        {"the second prefix has index 2", Rules::CommandLine, false, "--x=1", {"/2[-x][1]"}},
        {"words are lines of the command line",
         Rules::CommandLine,
         false,
         "check -a=1 \"@my vars.ini\"",
         {"[check]", "/2[a][1]", "[@my vars.ini]"}},
        {"a tab does not separate words", Rules::CommandLine, false, "check\t-a=1", {"[check\t-a][1]"}},
        {"answer lines ending in a lone LF are one line",
         Rules::Response,
         false,
         "a: 1\nb: 2\n",
         {"[a][1\nb: 2\n]"}},
        {"only the first colon separates an answer line",
         Rules::Response,
         false,
         "File: C:\\x, 2\r\nRC: 0\r\n",
         {"[File][C:\\x][2]", "[RC][0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole vector also catches a line too many or too few.
        EXPECT_EQ(Tokenize(c), c.lines);
    }
}

TEST(TextTokenizerTest, EndStateAndTokenAccess) {
    CTextTokenizer tokenizer;
    Configure(tokenizer, Rules::Script);
    const std::string text = "copy a b\n";
    tokenizer.LoadText(text.data(), static_cast<int>(text.size()));
    // The first line is current as soon as the text is loaded; NextLine is needed only for the
    // lines after it.
    EXPECT_EQ(tokenizer.FirstToken(), "copy");
    // The index leaves out the first token: in "copy a b" 1 is the third token, and 2 lies past
    // the end and gives an empty string instead of failing.
    EXPECT_EQ(tokenizer.TokenAfterFirst(1), "b");
    EXPECT_EQ(tokenizer.TokenAfterFirst(2), "");
    std::vector<std::string> rest{"kept"};
    // Appends to the vector and returns the number of tokens added, not the new size: "kept" stays
    // in front and the result is 2, not 3.
    EXPECT_EQ(tokenizer.CopyTokensAfterFirst(rest), 2);
    EXPECT_EQ(rest, (std::vector<std::string>{"kept", "a", "b"}));
    // The closing LF starts no further line, so the text is used up after the single line.
    EXPECT_FALSE(tokenizer.NextLine());
    EXPECT_TRUE(tokenizer.EndOfText());

    CTextTokenizer missing;
    EXPECT_FALSE(missing.LoadFile("C:\\no\\such\\folder\\file.txt"));
}
