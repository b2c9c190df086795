// The transfer coders, encoded words and field coders, on the line lengths, escapes and chunking
// that mail readers depend on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "wardhost/mailmonitor/mime/FieldCode.h"
#include "wardhost/mailmonitor/mime/MimeCode.h"
#include "wardhost/mailmonitor/mime/MimeCodeFactory.h"

using namespace Mailmon;

namespace {

// Runs a coder in one direction into a buffer of exactly the size its bound asks for, with guard
// bytes behind it, and fails the test when the bound was too small or the guard was touched.
std::string RunCoder(CMimeCodeBase& coder, const std::string& input, bool encode) {
    // The input and direction come first, because the bound is computed from them.
    coder.SetInput(input.data(), static_cast<int>(input.size()), encode);
    const int bound = coder.GetOutputLength();
    // GetOutput is told only `bound`, so the eight '#' behind it must survive. A coder that writes
    // even one other byte too far changes them.
    std::string buffer(static_cast<size_t>(bound) + 8, '#');
    const int written = coder.GetOutput(buffer.data(), bound);
    // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_LE(written, bound);
    EXPECT_EQ(buffer.substr(static_cast<size_t>(bound)), std::string(8, '#'));
    return buffer.substr(0, static_cast<size_t>(written));
}

// Each of these helpers makes a new coder per call, so no state passes from one text to the next.
std::string QpEncode(const std::string& s) {
    CMimeCodeQP qp;
    return RunCoder(qp, s, true);
}
std::string QpDecode(const std::string& s) {
    CMimeCodeQP qp;
    return RunCoder(qp, s, false);
}
std::string Base64Encode(const std::string& s, bool lineBreaks = true) {
    CMimeCodeBase64 b64;
    // Line breaks are an encoding option and have to be chosen before the output is asked for.
    b64.SetLineBreaks(lineBreaks);
    return RunCoder(b64, s, true);
}
std::string Base64Decode(const std::string& s) {
    CMimeCodeBase64 b64;
    return RunCoder(b64, s, false);
}

// Lines as a mail reader counts them: CR and LF each end one.
std::vector<std::string> SplitLines(const std::string& text) {
    // Starts with one open line, to which characters are added until a line end opens the next.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // Steps onto the LF of a pair, so CR LF ends one line and not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += text[i];
    }
    // A text that ends in a line end leaves an empty line open, which is not counted: "a\r\n" is
    // one line, and an empty text has none.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// Decodes a field value the way the message model does; returns value and charset.
std::pair<std::string, std::string> DecodeField(const std::string& fieldName, const std::string& raw) {
    auto coder = CMimeCodeFactory::CreateFieldCoder(fieldName);
    std::string value = RunCoder(*coder, raw, false);
    // Read after decoding, because the coder learns the charset from the encoded words in the
    // text. It stays empty when there are none.
    return {value, coder->GetCharset()};
}

std::string EncodeField(const std::string& fieldName, const std::string& value, const std::string& charset) {
    auto coder = CMimeCodeFactory::CreateFieldCoder(fieldName);
    // Has to be set before the encoding. With an empty charset the value is stored as it is, high
    // bytes included.
    coder->SetCharset(charset);
    return RunCoder(*coder, value, true);
}

struct CodecCase {
    // Also becomes the suffix of the test name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* label;
    std::string input;
    std::string expected;
};
// Test names show the label, not a dump of the bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.label;
}

}  // namespace

// Besides line breaks, the cases fix which characters are escaped. A space or tab is escaped only
// before a CR or at the end of the input. A dot is escaped when it stands alone between two line
// ends, but kept when it starts the input or has text beside it.
class QuotedPrintableEncode : public testing::TestWithParam<CodecCase> {};

TEST_P(QuotedPrintableEncode, WritesTheExpectedLines) {
    EXPECT_EQ(QpEncode(GetParam().input), GetParam().expected);
}

// A line holds at most 75 columns of text, and the soft break's "=" makes 76. An escape is not
// split: after 74 letters "=E9" would reach column 77 and moves to the next line, while after 72
// it ends at 75 and fits. The break goes after the last space or tab if there is one past the
// first column: 40 letters, a space and 39 letters make 80 columns, so the line ends after column
// 41. The rest is then measured anew and may be broken again.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableEncode,
    testing::Values(
        CodecCase{"EightyLettersBreakAfter75", std::string(80, 'x'),
                  std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        CodecCase{"SeventySixLettersBreakAfter75", std::string(76, 'x'), std::string(75, 'x') + "=\r\nx"},
        CodecCase{"SeventyFiveLettersStayOnOneLine", std::string(75, 'x'), std::string(75, 'x')},
        CodecCase{"LineEndAfter75NeedsNoBreak", std::string(75, 'x') + "\r\ny",
                  std::string(75, 'x') + "\r\ny"},
        CodecCase{"BreakGoesAfterTheLastSpace", std::string(40, 'a') + " " + std::string(39, 'b'),
                  std::string(40, 'a') + " =\r\n" + std::string(39, 'b')},
        CodecCase{"BreakAfterLastOfTwoSpaces",
                  std::string(10, 'a') + " " + std::string(20, 'b') + " " + std::string(50, 'c'),
                  std::string(10, 'a') + " " + std::string(20, 'b') + " =\r\n" + std::string(50, 'c')},
        CodecCase{"EscapeThatWouldPassColumn75", std::string(74, 'a') + "\xE9",
                  std::string(74, 'a') + "=\r\n=E9"},
        CodecCase{"EscapeEndingAtColumn75Fits", std::string(72, 'a') + "\xE9", std::string(72, 'a') + "=E9"},
        CodecCase{"LineLengthRestartsAfterALineEnd", "ab\r\n" + std::string(80, 'x'),
                  "ab\r\n" + std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        CodecCase{"TabIsABreakPointToo", std::string(40, 'a') + "\t" + std::string(39, 'b'),
                  std::string(40, 'a') + "\t=\r\n" + std::string(39, 'b')},
        CodecCase{"SpaceFirstOnTheLineIsNoBreakPoint", " " + std::string(80, 'x'),
                  " " + std::string(74, 'x') + "=\r\n" + std::string(6, 'x')},
        CodecCase{"RestMovedBehindTheBreakIsBrokenAgain", "a " + std::string(80, 'x'),
                  "a =\r\n" + std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        CodecCase{"SpaceEndingTheInputIsEscaped", "end ", "end=20"},
        CodecCase{"TabEndingTheInputIsEscaped", "end\t", "end=09"},
        CodecCase{"SpaceBeforeCrIsEscaped", "one \r\ntwo", "one=20\r\ntwo"},
        CodecCase{"SpaceInsideALineIsKept", "one two", "one two"},
        CodecCase{"LoneDotLineIsEscaped", "a\r\n.\r\nb", "a\r\n=2E\r\nb"},
        CodecCase{"DotStartingTheInputIsKept", ".\r\nb", ".\r\nb"},
        CodecCase{"DotInTextIsKept", "a.b\r\n.x\r\n", "a.b\r\n.x\r\n"},
        CodecCase{"EqualsAndEightBitAndDelAreEscaped", "a=b\xC3\xA9\x7F", "a=3Db=C3=A9=7F"},
        CodecCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Damaged input must give text and not an error, so each case fixes what remains of a bad escape.
class QuotedPrintableDecode : public testing::TestWithParam<CodecCase> {};

TEST_P(QuotedPrintableDecode, IsLenient) {
    EXPECT_EQ(QpDecode(GetParam().input), GetParam().expected);
}

// Only "=" followed by CR LF is a soft break; before a bare CR or LF the "=" is dropped and the
// line end kept. The first digit must be upper case: "=4a" is 0x4A, "J", but "=a4" loses just its
// "=". With fewer than two bytes after it, "=" ends the decoding, so "abc=4" gives "abc".
INSTANTIATE_TEST_SUITE_P(Cases, QuotedPrintableDecode,
                         testing::Values(CodecCase{"EscapeThenSoftBreak", "=41=\r\nB", "AB"},
                                         CodecCase{"LowerCaseSecondDigit", "=4a", "J"},
                                         CodecCase{"InvalidEscapeKeepsTheCharacters", "=zz", "zz"},
                                         CodecCase{"LowerCaseFirstDigitIsNoEscape", "=a4", "a4"},
                                         CodecCase{"EqualsAtTheEndStops", "abc=", "abc"},
                                         CodecCase{"EqualsBeforeTheLastByteStops", "abc=4", "abc"},
                                         CodecCase{"EscapeAtTheVeryEnd", "x=41", "xA"},
                                         CodecCase{"EqualsBeforeBareLf", "a=\nb", "a\nb"},
                                         CodecCase{"EqualsBeforeBareCr", "a=\rb", "a\rb"},
                                         CodecCase{"SoftBreakEndingTheInput", "abc=\r\n", "abc"},
                                         CodecCase{"UnderscoreIsPlainInContent", "a_b", "a_b"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(QuotedPrintable, RoundTripKeepsBytesAndLinesWithin76) {
    std::string mixed;
    for (int i = 0; i < 2000; ++i) {
        // A fixed sequence that looks random. As 97 is prime, each run of 97 steps takes every
        // value of k once: ten spaces, three tabs, two "=", one CR, one LF, 13 high bytes and 67
        // letters. The value after 15 is 77, so a CR is never followed directly by an LF and both
        // occur alone.
        const int k = (i * 7919) % 97;
        mixed += k < 10    ? ' '
                 : k < 13  ? '\t'
                 : k < 15  ? '='
                 : k == 15 ? '\r'
                 : k == 16 ? '\n'
                 : k < 30  ? static_cast<char>(0x80 + k)
                           : static_cast<char>('a' + k % 26);
    }
    // The other inputs are extremes: break points everywhere, an escape for each byte, and dot
    // lines with the last one lacking a line end.
    for (const std::string& input :
         {mixed, std::string(500, ' '), std::string(300, '\xFF'), std::string("a\r\n.\r\n.")}) {
        const std::string encoded = QpEncode(input);
        // Byte for byte, so lone CRs and LFs must come back unchanged and not as CR LF.
        EXPECT_EQ(QpDecode(encoded), input);
        for (const std::string& line : SplitLines(encoded))
            EXPECT_LE(line.size(), 76u) << line;
    }
}

TEST(Base64, HundredBytesMakeLinesOf76And60) {
    std::string input;
    // The cast keeps the low byte, and as 37 is odd the 100 bytes are all different.
    for (int i = 0; i < 100; ++i)
        input += static_cast<char>(i * 37);
    const std::string encoded = Base64Encode(input);
    // 100 bytes make 34 groups of four, 136 characters, and the two lines add a CR LF each. The
    // first line end is at 76 and the second at 76 + 2 + 60 = 138.
    ASSERT_EQ(encoded.size(), 136u + 4);
    EXPECT_EQ(encoded.substr(76, 2), "\r\n");
    EXPECT_EQ(encoded.substr(138), "\r\n");
    EXPECT_EQ(SplitLines(encoded).size(), 2u);
    EXPECT_EQ(SplitLines(encoded)[1].size(), 60u);
    EXPECT_EQ(Base64Decode(encoded), input);
    // The same characters without the two line ends.
    EXPECT_EQ(Base64Encode(input, false).size(), 136u);
}

TEST(Base64, EncodesPaddingAndLineEnds) {
    EXPECT_EQ(Base64Encode("A"), "QQ==\r\n");
    EXPECT_EQ(Base64Encode("AB"), "QUI=\r\n");
    // 57 bytes are 19 groups and fill exactly one line of 76, which must not be followed by an
    // empty line.
    EXPECT_EQ(Base64Encode(std::string(57, '\0')), std::string(76, 'A') + "\r\n");
    // Empty input must not produce a lone line end.
    EXPECT_EQ(Base64Encode(""), "");
}

class Base64Decoding : public testing::TestWithParam<CodecCase> {};

TEST_P(Base64Decoding, SkipsStrangersAsMailReadersDo) {
    EXPECT_EQ(Base64Decode(GetParam().input), GetParam().expected);
}

// Characters outside the alphabet are skipped even within a group. Padding closes its group but
// not the decoding, so "QUI=REVG" gives "AB" and then "DEF". At the end, three characters carry 18
// bits and give two bytes, two give one, and a single one has only six bits and gives none.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Decoding,
                         testing::Values(CodecCase{"SkipsLineEnds", "QUJD\r\nREVG", "ABCDEF"},
                                         CodecCase{"LfOnlyLines", "QUJD\nREVG\n", "ABCDEF"},
                                         CodecCase{"PaddingEndsAGroupOnly", "QUI=REVG", "ABDEF"},
                                         CodecCase{"SkipsSpaces", "QUJD REVG", "ABCDEF"},
                                         CodecCase{"SkipsJunkInsideAGroup", "QU*J!D\x01R#EVG", "ABCDEF"},
                                         CodecCase{"ThreeCharactersGiveTwoBytes", "QUI", "AB"},
                                         CodecCase{"TwoCharactersGiveOneByte", "QQ", "A"},
                                         CodecCase{"OneCharacterGivesNothing", "Q", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FieldDecodeCase {
    const char* label;
    std::string raw;
    std::string value;
    // The charset named by the first encoded word, or empty when the field has none.
    std::string charset;
};
void PrintTo(const FieldDecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class EncodedWordDecode : public testing::TestWithParam<FieldDecodeCase> {};

TEST_P(EncodedWordDecode, GivesTextAndFirstCharset) {
    const auto [value, charset] = DecodeField("Subject", GetParam().raw);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(charset, GetParam().charset);
}

// White space between two encoded words is dropped, a fold included, but kept between a word and
// plain text. An underscore in Q text means a space, while "=5F" is a real underscore. A missing
// "?=" lets the word run to the end, and text under an unknown encoding letter is copied as it
// stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodedWordDecode,
    testing::Values(
        FieldDecodeCase{"TwoBWordsJoinWithoutTheSpace",
                        "=?utf-8?B?SGVsbG8=?= =?utf-8?B?V29ybGQ=?=", "HelloWorld", "utf-8"},
        FieldDecodeCase{"FoldedSpaceBetweenWordsIsDropped", "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab", "utf-8"},
        FieldDecodeCase{"QUnderscoreIsSpace", "=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf\xE9 au lait",
                        "ISO-8859-1"},
        FieldDecodeCase{"QEscapedUnderscoreStays", "=?utf-8?q?a=5Fb_c?=", "a_b c", "utf-8"},
        FieldDecodeCase{"PlainTextAroundWordsIsKept", "Re: =?utf-8?Q?a?= b", "Re: a b", "utf-8"},
        FieldDecodeCase{"OnlyTheFirstCharsetIsKept", "=?koi8-r?B?QQ==?= =?utf-8?B?Qg==?=", "AB", "koi8-r"},
        FieldDecodeCase{"UnclosedWordRunsToTheEnd", "=?utf-8?b?SGk", "Hi", "utf-8"},
        FieldDecodeCase{"UnknownLetterCopiesTheText", "=?utf-8?X?abc?=", "abc", "utf-8"},
        FieldDecodeCase{"NotAWordIsPlainText", "a =? b ?", "a =? b ?", ""},
        FieldDecodeCase{"NoWordsNoCharset", "Plain \xE4 subject", "Plain \xE4 subject", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EncodedWordEncode, HundredBytesSubjectIsChunkedIntoBWordsOf45) {
    // High bytes only, so the coder is expected to choose B over Q.
    const std::string subject(100, '\xD0');
    const std::string stored = EncodeField("Subject", subject, "utf-8");
    // Reading with >> splits at any white space, so the count does not depend on how the words are
    // separated.
    std::istringstream words(stored);
    std::vector<std::string> list;
    for (std::string word; words >> word;)
        list.push_back(word);
    ASSERT_EQ(list.size(), 3u);  // 45 + 45 + 10 bytes
    EXPECT_EQ(stored.find("  "), std::string::npos);
    for (const std::string& word : list) {
        // 45 bytes make 60 base64 characters; with 10 for "=?utf-8?B?" and 2 for "?=" a full word
        // is 72 long, within the limit of 75.
        EXPECT_LE(word.size(), 75u);
        ASSERT_EQ(word.rfind("=?utf-8?B?", 0), 0u) << word;
        EXPECT_EQ(word.substr(word.size() - 2), "?=");
    }
    // Cuts off the 10 characters in front and the 2 behind. The full 45 bytes show that each word
    // is base64 of its own, without padding in mid-chunk.
    EXPECT_EQ(Base64Decode(list[0].substr(10, list[0].size() - 12)).size(), 45u);
    EXPECT_EQ(DecodeField("Subject", stored).first, subject);
}

TEST(EncodedWordEncode, FewHighBytesUseQWithEveryByteOutsideThePrintablesEscaped) {
    // Two high bytes among 14 are few enough for Q. Spaces become "=20" and not an underscore, and
    // "?" is escaped because it would end the word's text.
    EXPECT_EQ(EncodeField("Subject", "caf\xC3\xA9 au lait?", "utf-8"),
              "=?utf-8?Q?caf=C3=A9=20au=20lait=3F?=");
    // A long Q text is cut into words whose text stays within 68 minus the charset's length.
    const std::string longText = std::string(150, 'q') + "\xC3\xA9";
    const std::string stored = EncodeField("Subject", longText, "utf-8");
    std::istringstream words(stored);
    int count = 0;
    for (std::string word; words >> word; ++count) {
        ASSERT_EQ(word.rfind("=?utf-8?Q?", 0), 0u);
        // 12 is the length of "=?utf-8?Q?" and "?=" together, and 63 is 68 minus the five letters
        // of "utf-8".
        EXPECT_LE(word.size() - 12, 63u);
    }
    // 150 letters and two escapes of three make 156 characters: 63, 63 and 30.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(DecodeField("Subject", stored).first, longText);
}

TEST(FieldEncode, ListsFoldAfterTheirDelimitersOnlyWhenACharsetIsSet) {
    // A fold is CR LF and a tab, and takes the place of the space after the delimiter: comma or
    // colon in address fields, semicolon in parameter fields. Only words with high bytes are
    // encoded, the quotes around a name staying outside. In the table "\xDF" and "e" are separate
    // literals because "e" is a hex digit and would be read as part of the escape.
    struct Case {
        const char* field;
        std::string value;
        std::string charset;
        std::string stored;
    } cases[] = {
        {"To", "Ann <a@example.org>, Bob <b@example.org>", "utf-8",
         "Ann <a@example.org>,\r\n\tBob <b@example.org>"},
        {"From", "J\xC3\xB6rg <j@example.org>", "utf-8", "=?utf-8?B?SsO2cmc=?= <j@example.org>"},
        {"From", "\"J\xC3\xB6rg M\xC3\xBCller\" <j@example.org>", "utf-8",
         "\"=?utf-8?B?SsO2cmcgTcO8bGxlcg==?=\" <j@example.org>"},
        {"Content-Disposition", "attachment; filename=\"a.txt\"", "utf-8",
         "attachment;\r\n\tfilename=\"a.txt\""},
        {"To", "undisclosed-recipients: a@example.org, b@example.org", "utf-8",
         "undisclosed-recipients:\r\n\ta@example.org,\r\n\tb@example.org"},
        // Delimiters inside quotes, comments and angle brackets belong to the word.
        {"From", "\"Doe, John\" <j@example.org>", "utf-8", "\"Doe, John\" <j@example.org>"},
        {"Cc", "j@example.org (Doe, John)", "utf-8", "j@example.org (Doe, John)"},
        {"Content-Disposition", "attachment; filename=\"a;b.txt\"", "utf-8",
         "attachment;\r\n\tfilename=\"a;b.txt\""},
        {"To", "Ann <a@example.org>, Bob <b@example.org>", "", "Ann <a@example.org>, Bob <b@example.org>"},
        {"Subject",
         "Gr\xFC\xDF"
         "e, Welt",
         "",
         "Gr\xFC\xDF"
         "e, Welt"},
        {"X-Note",
         "Gr\xFC\xDF"
         "e Welt",
         "iso-8859-1", "=?iso-8859-1?B?R3L832U=?= Welt"},
    };
    // Compares the exact stored text, so the place of each fold and the choice of encoding count
    // as well as the content.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeField(c.field, c.value, c.charset), c.stored) << c.field << ": " << c.value;
}

TEST(FieldEncode, TextFieldWithByteFFStaysOneWord) {
    // "Привет я тут" in windows-1251: 0xFF is the letter "я".
    const std::string subject = "\xCF\xF0\xE8\xE2\xE5\xF2 \xFF \xF2\xF3\xF2";
    const std::string stored = EncodeField("Subject", subject, "windows-1251");
    // Taken as unsigned, or high bytes would be negative and pass the comparison.
    for (unsigned char c : stored)
        EXPECT_LT(c, 0x80) << stored;
    EXPECT_EQ(DecodeField("Subject", stored).first, subject);
}

TEST(FieldEncode, OverlongCharsetStillTerminatesAndRoundTrips) {
    // Longer than the 68 characters from which a word's text room is computed, so that room would
    // be negative. The coder must still take some input with each word or it would loop forever.
    // Word lengths are not checked, since the charset alone exceeds 75.
    const std::string charset(90, 'c');
    // One value is all high bytes, the other has a single one among 33 bytes.
    for (const std::string& value : {std::string(20, '\xE4'), std::string("ab\xE4") + std::string(30, 'x')}) {
        const std::string stored = EncodeField("Subject", value, charset);
        EXPECT_EQ(DecodeField("Subject", stored).first, value);
    }
}

TEST(EncodedWordEncode, WithoutCharsetOrInputNothingIsEncoded) {
    for (char letter : {'B', 'Q'}) {
        CMimeEncodedWord plain;
        plain.SetEncoding(letter);
        // Without a charset no valid word can be written, so the bytes are copied unchanged, high
        // ones too.
        EXPECT_EQ(RunCoder(plain, "caf\xC3\xA9", true), "caf\xC3\xA9");
        CMimeEncodedWord empty;
        empty.SetCharset("utf-8");
        empty.SetEncoding(letter);
        EXPECT_EQ(RunCoder(empty, "", true), "");
    }
}

TEST(MimeCoders, StopAtEveryCapacityWithoutWritingPastIt) {
    // One text with something for every coder: high bytes, address and parameter delimiters,
    // quotes, a lone dot line and a finished encoded word.
    std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e, Ann <a@example.org>; name=\"x y\"\r\n.\r\n=?utf-8?Q?a_b?= ";
    // Adds runs long enough to force line and word breaks, a space before a tab, a soft break and
    // a space at the end.
    text += std::string(90, 'w') + " \t" + std::string(70, '\xE4') + "=\r\nend ";
    struct Coder {
        const char* label;
        // A function and not a coder, because every capacity is tried with a new one.
        std::function<std::unique_ptr<CMimeCodeBase>()> make;
    };
    // The lambdas keep only the pointer to the name, which is enough because the names passed are
    // string literals.
    const auto field = [](const char* name) {
        return [name]() -> std::unique_ptr<CMimeCodeBase> {
            auto coder = CMimeCodeFactory::CreateFieldCoder(name);
            coder->SetCharset("utf-8");
            return coder;
        };
    };
    const auto word = [](char letter) {
        // The return type is spelled out so that the pointer to the derived class converts to the
        // type that `make` returns.
        return [letter]() -> std::unique_ptr<CMimeCodeBase> {
            auto coder = std::make_unique<CMimeEncodedWord>();
            coder->SetCharset("utf-8");
            coder->SetEncoding(letter);
            return coder;
        };
    };
    const Coder coders[] = {
        {"quoted-printable", [] { return CMimeCodeFactory::CreateTransferCoder("quoted-printable"); }},
        {"base64", [] { return CMimeCodeFactory::CreateTransferCoder("base64"); }},
        {"B word", word('B')},
        {"Q word", word('Q')},
        {"Subject", field("Subject")},
        {"To", field("To")},
        {"Content-Type", field("Content-Type")},
    };
    for (const Coder& c : coders) {
        // Decoding gets the same text although it is not properly encoded, so the capacity checks
        // also cover malformed input.
        for (bool encode : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (encode ? " encode" : " decode"));
            auto coder = c.make();
            // The run with sufficient room gives the full length, which sets the range of
            // capacities below.
            const std::string full = RunCoder(*coder, text, encode);
            // Every capacity from 0 to the full length, so that the output is cut at each possible
            // place: inside an escape, a line break, a fold or the frame of an encoded word.
            for (int capacity = 0; capacity <= static_cast<int>(full.size()); ++capacity) {
                std::string buffer(static_cast<size_t>(capacity) + 8, '#');
                auto again = c.make();
                again->SetInput(text.data(), static_cast<int>(text.size()), encode);
                const int written = again->GetOutput(buffer.data(), capacity);
                // Fatal checks, so the test stops at the first capacity that fails. They ask that
                // the coder keeps within its space, not what the shortened output contains.
                ASSERT_GE(written, 0);
                ASSERT_LE(written, capacity);
                ASSERT_EQ(buffer.substr(static_cast<size_t>(capacity)), std::string(8, '#')) << capacity;
            }
        }
    }
}

TEST(MimeCodeFactory, ChoosesCodersByNameWithoutRegardToCase) {
    // Case and surrounding spaces do not matter. An encoding that needs no coding, an empty name
    // and an unknown one all lead to the plain coder.
    struct TransferCase {
        const char* name;
        const char* kind;
    } transfers[] = {{"base64", "b64"}, {"BASE64", "b64"}, {" base64 ", "b64"},    {"Quoted-Printable", "qp"},
                     {"7bit", "plain"}, {"", "plain"},     {"x-uuencode", "plain"}};
    for (const auto& t : transfers) {
        auto coder = CMimeCodeFactory::CreateTransferCoder(t.name);
        // The factory returns the coder through a base pointer, so its kind is found by trying the
        // casts. What fits neither counts as plain.
        const char* kind = dynamic_cast<CMimeCodeBase64*>(coder.get()) ? "b64"
                           : dynamic_cast<CMimeCodeQP*>(coder.get())   ? "qp"
                                                                       : "plain";
        EXPECT_STREQ(kind, t.kind) << "'" << t.name << "'";
    }
    // "base" stands for fields that are neither text, address nor parameter fields, the empty name
    // among them.
    struct FieldCase {
        const char* name;
        const char* kind;
    } fields[] = {{"subject", "text"},
                  {"Content-Description", "text"},
                  {"RESENT-CC", "address"},
                  {"reply-to", "address"},
                  {"content-disposition", "parameter"},
                  {"X-Mailer", "base"},
                  {"", "base"}};
    for (const auto& f : fields) {
        auto coder = CMimeCodeFactory::CreateFieldCoder(f.name);
        const char* kind = dynamic_cast<CFieldCodeText*>(coder.get())        ? "text"
                           : dynamic_cast<CFieldCodeAddress*>(coder.get())   ? "address"
                           : dynamic_cast<CFieldCodeParameter*>(coder.get()) ? "parameter"
                                                                             : "base";
        // Compares the characters; EXPECT_EQ on two const char pointers would compare addresses.
        EXPECT_STREQ(kind, f.kind) << "'" << f.name << "'";
    }
}
