// The message model over a small corpus of real-world message shapes: the tree it builds, the
// write-back, attachment removal, and truncated or hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "wardhost/mailmonitor/mime/MimeBody.h"

using namespace Mailmon;

namespace {

// The samples are kept with LF line ends; mail on the wire has CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A CR goes in before each LF without looking at what precedes it, so the text must hold
        // bare LF ends only: "a\nb" becomes "a\r\nb", but "a\r\nb" would become "a\r\r\nb".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string Sample(const std::string& name) {
    const std::string text = TestSupport::ReadFile(std::string(MIME_SAMPLES_DIR) + "/" + name);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void. A
    // missing or empty sample is reported here and the test runs on with an empty string.
    EXPECT_FALSE(text.empty()) << name;
    return WithCrLf(text);
}

// Passes on the result of the member Load: the number of bytes consumed, which may be less than
// the input, or 0 when the header breaks off in the middle of a field.
int Load(CMimeBody& body, const std::string& bytes) {
    return body.Load(bytes.data(), static_cast<int>(bytes.size()));
}

// Stores into a buffer of the measured size plus one, as the mail monitor does, and checks that the
// measure was a true bound and nothing was written past it.
std::string Store(const CMimeBody& body) {
    // The 16 '#' bytes behind the capacity are a guard zone. Store gets only the capacity, so a
    // changed guard byte means it wrote past its limit. The strict comparison below holds written
    // to GetLength() at most.
    const int capacity = body.GetLength() + 1;
    std::string buffer(static_cast<size_t>(capacity) + 16, '#');
    const int written = body.Store(buffer.data(), capacity);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, capacity) << "the length bound was reached";
    EXPECT_EQ(buffer.substr(static_cast<size_t>(capacity)), std::string(16, '#'));
    // A result of 0 or less has already failed the check above. It is mapped to an empty string so
    // that a negative value is not turned into a huge size.
    return buffer.substr(0, static_cast<size_t>(written > 0 ? written : 0));
}

// Built from pointer and length, not as a C string, so content with NUL bytes is compared whole. A
// null pointer is replaced by "", which relies on the length being 0 in that case.
std::string Content(const CMimeBody& part) {
    return std::string(part.GetContent() ? part.GetContent() : "",
                       static_cast<size_t>(part.GetContentLength()));
}

std::string FieldValue(const CMimeHeader& header, const std::string& name) {
    const CMimeField* field = header.GetField(name);
    return field ? field->value : "<none>";
}

}  // namespace

// One sample and what loading and storing it must give. preamble and contentStart are compared as
// prefixes with the loaded bytes, so they spell out their CR LF. storedSuffix and droppedTail are
// written with LF and go through WithCrLf first.
struct CorpusCase {
    const char* file;
    // Each leaf: media type, attachment, and the start of its decoded content.
    struct Leaf {
        int mediaType;
        bool attachment;
        // A std::string rather than a char pointer, because the start of a binary attachment may
        // hold NUL bytes, as the four bytes 0, 1, 2, 3 in alternative.eml do.
        std::string contentStart;
    };
    // In the order GetBodyPartList returns them, flattened over all levels of the tree.
    std::vector<Leaf> leaves;
    // Direct children of the message only. alternative.eml has three leaves but two children,
    // since one child is itself a multipart that holds two of the leaves. A message without parts
    // has 0 and is its own single leaf.
    int topChildren;
    std::string preamble;
    // What the write-back adds after the input, or how much of the input's end it drops.
    std::string storedSuffix;
    std::string droppedTail;
};

// Test names show the sample, not a dump of the bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.file;
}

class MimeCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(MimeCorpus, ParsesIntoTheRightTreeAndWritesBackUnchanged) {
    const CorpusCase& c = GetParam();
    const std::string input = Sample(c.file);
    CMimeMessage message;
    const int consumed = Load(message, input);
    ASSERT_GT(consumed, 0);
    // Load stops after the closing delimiter, so an epilogue is not counted. For epilogue.eml the
    // dropped text is 33 characters and a line end, 35 bytes with CR LF, and consumed must be 35
    // less than the input.
    EXPECT_EQ(consumed, static_cast<int>(input.size() - WithCrLf(c.droppedTail).size()));

    EXPECT_EQ(message.GetPartCount(), c.topChildren);
    // The root's own content is the text before the first delimiter, or the whole body when there
    // are no parts. An empty preamble in the table compares two empty strings and so checks
    // nothing.
    EXPECT_EQ(Content(message).substr(0, c.preamble.size()), c.preamble);
    std::vector<CMimeBody*> leaves;
    EXPECT_EQ(message.GetBodyPartList(leaves), static_cast<int>(c.leaves.size()));
    // Fatal, unlike the count check above: the loop indexes both lists with the same i and would
    // run past the shorter one.
    ASSERT_EQ(leaves.size(), c.leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i) {
        SCOPED_TRACE("leaf " + std::to_string(i));
        EXPECT_EQ(leaves[i]->GetMediaType(), c.leaves[i].mediaType);
        EXPECT_EQ(leaves[i]->IsAttachment(), c.leaves[i].attachment);
        EXPECT_EQ(Content(*leaves[i]).substr(0, c.leaves[i].contentStart.size()), c.leaves[i].contentStart);
    }

    // The write-back must match byte for byte, apart from the two listed differences. For
    // unclosed.eml the input stays whole and "\r\n--cut-0001--\r\n" follows it.
    const std::string expected =
        input.substr(0, input.size() - WithCrLf(c.droppedTail).size()) + WithCrLf(c.storedSuffix);
    EXPECT_EQ(Store(message), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, MimeCorpus,
    testing::Values(
        CorpusCase{"single.eml", {{MEDIA_TEXT, false, "Hi Bob,\r\n\r\nthe quarterly"}}, 0, "Hi Bob,", "", ""},
        CorpusCase{"mixed.eml",
                   {{MEDIA_TEXT, false, "Please find the invoice attached."},
                    {MEDIA_APPLICATION, true, "%PDF-1.4\n%\xE2\xE3"}},
                   2,
                   "This is a multi-part message in MIME format.\r\n",
                   "",
                   ""},
        CorpusCase{"alternative.eml",
                   {{MEDIA_TEXT, false, "Hi Grace, the archive is attached."},
                    {MEDIA_TEXT, false, "<html><body><p style=\"color:navy\">"},
                    {MEDIA_APPLICATION, true, std::string("\0\1\2\3", 4)}},
                   2,
                   "",
                   "",
                   ""},
        CorpusCase{"epilogue.eml",
                   {{MEDIA_TEXT, false, "First entry."}, {MEDIA_TEXT, false, "Second entry."}},
                   2,
                   "This preamble is ignored by MIME readers.\r\n",
                   "",
                   "This epilogue is ignored as well.\n"},
        CorpusCase{"unclosed.eml",
                   {{MEDIA_TEXT, false, "The sender's client"}, {MEDIA_TEXT, true, "These notes never"}},
                   2,
                   "",
                   "\n--cut-0001--\n",
                   ""}),
    [](const auto& info) {
        std::string name = info.param.file;
        // gtest allows only letters, digits and underscores in these names, so the name ends
        // before the dot: "mixed.eml" becomes "mixed". Two samples that differ only in extension
        // would clash.
        return name.substr(0, name.find('.'));
    });

TEST(MimeMessage, ReadsTheFieldsTheMailMonitorShows) {
    CMimeMessage message;
    ASSERT_GT(Load(message, Sample("single.eml")), 0);
    // The value keeps its folding: the line break and the space after it stay in the string, which
    // lets the header be stored as it was read.
    EXPECT_EQ(FieldValue(message, "Subject"), "Quarterly report is ready for\r\n your review");
    // Lookup ignores the case of the name, here in upper and below in lower case, whichever way
    // the message spells it.
    EXPECT_EQ(FieldValue(message, "FROM"), "Ann Example <ann@example.org>");
    EXPECT_EQ(FieldValue(message, "to"), "bob@example.net");
    EXPECT_NE(FieldValue(message, "Received").find("[192.0.2.10])\r\n\tby mx.example.net"),
              std::string::npos);
    EXPECT_EQ(message.GetField("X-Absent"), nullptr);

    CMimeMessage lower;
    ASSERT_GT(Load(lower, WithCrLf("subject: lower case\nfrom: x@example.org\n\nbody")), 0);
    EXPECT_EQ(FieldValue(lower, "Subject"), "lower case");
    // The field list keeps the name as it was written, so storing does not change its case.
    EXPECT_EQ(lower.Fields()[0].name, "subject");
}

TEST(MimeMessage, EncodedSubjectIsDecodedAndStoredEncodedAgain) {
    const std::string input = WithCrLf("Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\nTo: a@example.org\n\nbody");
    CMimeMessage message;
    ASSERT_GT(Load(message, input), 0);
    // The 16 base64 characters give 12 bytes: six Cyrillic letters of two UTF-8 bytes each. The
    // value holds these raw bytes, and the charset is kept beside it in the field for encoding it
    // again.
    EXPECT_EQ(FieldValue(message, "Subject"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(message.GetField("Subject")->charset, "utf-8");
    // Written back as read, followed by the closing delimiters the input never had.
    const std::string stored = Store(message);
    EXPECT_TRUE(stored.compare(0, input.size(), input) == 0);
}

TEST(MimeMessage, Base64TextIsDecodedAndStoredInLinesOf76) {
    // "VFRU" is base64 for "TTT", so 19 groups make 76 characters for 57 bytes. The second line
    // has 56 characters for 42 bytes, then "VA==" for one more: 57 + 43 = 100 times 'T'. The input
    // splits the 136 characters into 64 and 72 instead.
    std::string encoded76;
    for (int i = 0; i < 19; ++i)
        encoded76 += "VFRU";
    const std::string encoded60 = encoded76.substr(0, 56) + "VA==";
    // Written by a mailer that breaks at 64: the stored form has the 76 of the transfer encoding.
    const std::string input = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                              (encoded76 + encoded60).substr(0, 64) + "\r\n" +
                              (encoded76 + encoded60).substr(64);
    CMimeMessage message;
    ASSERT_GT(Load(message, input), 0);
    EXPECT_EQ(Content(message), std::string(100, 'T'));
    // A terminator stands right behind the content and is not counted in its length.
    EXPECT_EQ(message.GetContent()[message.GetContentLength()], '\0');
    const std::string stored = Store(message);
    // The lines are broken anew at 76, and the last one gets a line end too, though the input
    // ended without one.
    EXPECT_EQ(stored.substr(stored.find("\r\n\r\n") + 4), encoded76 + "\r\n" + encoded60 + "\r\n");
}

TEST(MimeMessage, ReplacedContentIsStoredInThePartsEncoding) {
    CMimeMessage message;
    ASSERT_GT(Load(message, Sample("alternative.eml")), 0);
    std::vector<CMimeBody*> leaves;
    message.GetBodyPartList(leaves);
    const std::string footer =
        "Hi Grace, the archive is attached.\r\n-- \r\nChecked: no threats found = clean";
    // SetContent takes the decoded text; encoding happens only in Store. The '=' in the footer
    // shows it: it must appear as "=3D" in the stored message and as '=' again after reloading.
    ASSERT_TRUE(leaves[0]->SetContent(footer.data(), static_cast<int>(footer.size())));

    CMimeMessage reloaded;
    const std::string stored = Store(message);
    EXPECT_NE(stored.find("no threats found =3D clean"), std::string::npos);
    ASSERT_GT(Load(reloaded, stored), 0);
    // The list still points at parts of the first message. Emptied, it can only hold parts of the
    // reloaded one when it is counted below.
    leaves.clear();
    reloaded.GetBodyPartList(leaves);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(Content(*leaves[0]), footer);
}

TEST(MimeMessage, RemovingAPartLosesExactlyThatPart) {
    struct Case {
        const char* file;
        // The index in the list of leaves as it stands before the removal.
        size_t leaf;
        // Text unique to the removed part, and the delimiter of the part that holds it.
        const char* marker;
        const char* delimiter;
        // What the write-back adds at the end: the closing delimiter that the input lacked.
        const char* storedSuffix = "";
    } cases[] = {
        {"mixed.eml", 1, "Content-Type: application/pdf", "\r\n------=_NextPart_000_0012_01DB8C4F.5A3E2B10"},
        {"alternative.eml", 2, "Content-Type: application/octet-stream", "\r\n--outer-7f3a"},
        {"alternative.eml", 1, "Content-Type: text/html", "\r\n--alt-91c2"},
        {"alternative.eml", 0, "Content-Type: text/plain", "\r\n--alt-91c2"},
        {"epilogue.eml", 0, "First entry.", "\r\n--digest42"},
        {"unclosed.eml", 1, "name=\"notes.txt\"", "\r\n--cut-0001", "\r\n--cut-0001--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " leaf " + std::to_string(c.leaf));
        const std::string input = Sample(c.file);
        CMimeMessage message;
        const int consumed = Load(message, input);
        ASSERT_GT(consumed, 0);
        std::vector<CMimeBody*> leaves;
        message.GetBodyPartList(leaves);
        ASSERT_LT(c.leaf, leaves.size());
        // The leaves come from all levels, so the parent has to be looked up. For leaves 0 and 1
        // of alternative.eml it is the inner multipart, for leaf 2 the message itself.
        CMimeBody* holder = message.FindHolder(leaves[c.leaf]);
        ASSERT_NE(holder, nullptr);
        // Only the part that directly holds it can remove it.
        if (holder != &message) {
            // The refused call must also leave the tree as it was, or the comparison of the stored
            // bytes below would fail.
            EXPECT_FALSE(message.DeletePart(leaves[c.leaf]));
        }
        ASSERT_TRUE(holder->DeletePart(leaves[c.leaf]));

        const size_t marker = input.find(c.marker);
        ASSERT_NE(marker, std::string::npos);
        // The removed range runs from the line break before the part's opening delimiter to the
        // line break before the next one. The added "\r\n" makes the backward search match a whole
        // delimiter line; the forward search goes without it, so that a closing delimiter, which
        // goes on with "--", matches as well.
        const size_t start = input.rfind(std::string(c.delimiter) + "\r\n", marker);
        const size_t end = input.find(c.delimiter, marker);
        // Cut to the consumed length first, which drops an epilogue. Where no delimiter follows,
        // as in unclosed.eml, the erasure runs to the end and storedSuffix then supplies the
        // closing delimiter.
        std::string expected = input.substr(0, static_cast<size_t>(consumed));
        expected.erase(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_EQ(Store(message), expected + c.storedSuffix);

        std::vector<CMimeBody*> left;
        EXPECT_EQ(message.GetBodyPartList(left), static_cast<int>(leaves.size()) - 1);
    }
}

// In each row the part is an attachment exactly when a name or a filename comes out, whatever the
// media type or disposition. The name is expected from Content-Type and the filename from
// Content-Disposition: a filename parameter on Content-Type yields nothing. Pieces are joined by
// number, "setup." and "exe" giving "setup.exe", and a piece 1 without a piece 0 is ignored.
TEST(MimeHeader, FindsAttachmentsByNameOrFilename) {
    struct Case {
        const char* header;
        bool attachment;
        const char* name;
        const char* filename;
    } cases[] = {
        {"Content-Type: application/pdf; name=\"report 2025.pdf\"\n", true, "report 2025.pdf", ""},
        {"Content-Type: text/plain\nContent-Disposition: inline\n", false, "", ""},
        {"Content-Disposition: attachment; filename=setup.v2.exe\n", true, "", "setup.v2.exe"},
        {"Content-Disposition: attachment;\n\tfilename=\"folded.doc\"\n", true, "", "folded.doc"},
        // RFC 2231: extended values, continuations, and both mixed; the plain form wins when both are there.
        {"Content-Disposition: attachment; filename*=utf-8''a%20b.txt\n", true, "", "a b.txt"},
        {"Content-Type: application/x-msdownload;\n name*0=\"setup.\"; name*1=exe\n", true, "setup.exe", ""},
        {"Content-Type: application/octet-stream; name*0*=utf-8'en'%E2%82%AC; name*1=\".com\"\n", true,
         "\xE2\x82\xAC.com", ""},
        {"Content-Disposition: attachment; filename*=utf-8''x.exe; filename=y.txt\n", true, "", "y.txt"},
        {"Content-Type: application/zip; name*1=\"late.zip\"\n", false, "", ""},
        {"Content-Type: text/plain; filename=\"x\"; NAME = \"Upper.txt\"\n", true, "Upper.txt", ""},
        {"Content-Type: application/zip; name=\"unclosed.zip\n", false, "", ""},
        {"Content-Type: application/zip; name=na\xEFve.zip\n", true, "na\xEFve.zip", ""},
    };
    for (const auto& c : cases) {
        CMimeBody part;
        // Each row ends its last field with a line end; the extra one makes the blank line that
        // closes the header.
        const std::string header = WithCrLf(std::string(c.header) + "\n");
        ASSERT_GT(Load(part, header), 0) << c.header;
        EXPECT_EQ(part.IsAttachment(), c.attachment) << c.header;
        EXPECT_EQ(part.GetName(), c.name) << c.header;
        EXPECT_EQ(part.GetFilename(), c.filename) << c.header;
    }
}

// The type is matched without regard to case. A header without Content-Type counts as text, while
// a type that is present but unknown gives MEDIA_OTHER.
TEST(MimeHeader, MediaTypesFromTheStartOfContentType) {
    struct Case {
        const char* header;
        int type;
    } cases[] = {{"Subject: none\n", MEDIA_TEXT},
                 {"Content-Type: TEXT/html\n", MEDIA_TEXT},
                 {"Content-Type: image/png\n", MEDIA_IMAGE},
                 {"Content-Type: audio/ogg\n", MEDIA_AUDIO},
                 {"Content-Type: Video/mp4\n", MEDIA_VIDEO},
                 {"Content-Type: application/pdf\n", MEDIA_APPLICATION},
                 {"Content-Type: multipart/related; boundary=x\n", MEDIA_MULTIPART},
                 {"Content-Type: message/rfc822\n", MEDIA_MESSAGE},
                 {"Content-Type: x-custom/thing\n", MEDIA_OTHER}};
    for (const auto& c : cases) {
        CMimeHeader header;
        const std::string bytes = WithCrLf(std::string(c.header) + "\n");
        ASSERT_GT(header.Load(bytes.data(), static_cast<int>(bytes.size())), 0);
        EXPECT_EQ(header.GetMediaType(), c.type) << c.header;
    }
}

TEST(MimeMessage, AttachedMessagesAreDescendedAndWrittenBack) {
    struct Case {
        const char* label;
        std::string input;
        std::string stored;  // empty: the input itself
    };
    // A multipart inside the attached message, so its leaves "x" and "y" are reached only if the
    // parser goes through the message/rfc822 part and then into its parts.
    const std::string inner =
        "Content-Type: multipart/mixed; boundary=\"inner\"\n\n--inner\nContent-Type: "
        "text/plain\n\nx\n--inner\n"
        "Content-Type: application/octet-stream\n\ny\n--inner--\n";
    const Case cases[] = {
        {"plain",
         WithCrLf("Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: message/rfc822\n\n" +
                  inner + "\n--m--\n"),
         ""},
        // A base64 attached message (seen in the wild) is written back decoded.
        {"base64",
         WithCrLf("Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n") +
             "Q29udGVudC1UeXBlOiB0ZXh0L3BsYWluDQoNCng=\r\n",
         WithCrLf("Content-Type: message/rfc822\n\n") + "Content-Type: text/plain\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CMimeMessage message;
        ASSERT_GT(Load(message, c.input), 0);
        std::vector<CMimeBody*> leaves;
        message.GetBodyPartList(leaves);
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(Content(*leaves[0]).substr(0, 1), "x");
        // Only the "plain" case has a second leaf; the base64 case decodes to a single text part.
        if (leaves.size() > 1) {
            EXPECT_EQ(Content(*leaves[1]).substr(0, 1), "y");
        }
        // In the base64 case the Content-Transfer-Encoding field is gone from the stored form,
        // since it would no longer be true of the decoded content.
        EXPECT_EQ(Store(message), c.stored.empty() ? c.input : c.stored);
    }
}

TEST(MimeMessage, AttachedMessagesNestedTooDeeplyStayLeaves) {
    std::string input = "Content-Type: text/plain\r\n\r\nbottom";
    // Each round wraps the message in one more message/rfc822 header, four levels beyond the
    // limit. Parsing stops there and the remaining headers stay as plain content of the one leaf,
    // so the write-back still equals the input.
    for (int i = 0; i < CMimeBody::kMaxNesting + 4; ++i)
        input = "Content-Type: message/rfc822\r\n\r\n" + input;
    CMimeMessage message;
    ASSERT_GT(Load(message, input), 0);
    std::vector<CMimeBody*> leaves;
    ASSERT_EQ(message.GetBodyPartList(leaves), 1);
    EXPECT_NE(Content(*leaves[0]).find("message/rfc822"), std::string::npos);
    EXPECT_EQ(Store(message), input);
}

// A result of 0 does not mean that nothing was kept: in "LastLineWithoutCrLf" the complete From
// field stays in the list. A missing blank line is accepted as long as the last field has its line
// end. A line without a colon counts as a field, but a leading line that starts with white space
// does not.
TEST(MimeHeader, IncompleteHeadersAndHeadersWithoutBlankLine) {
    struct Case {
        const char* label;
        std::string bytes;
        int result;  // -1 here: the whole length
        size_t fields;
        std::string content;
    } cases[] = {
        {"LastLineWithoutCrLf", "From: a@example.org\r\nSubject: cut", 0, 1, ""},
        {"NoBlankLine", "From: a@example.org\r\nSubject: whole\r\n", -1, 2, ""},
        {"Empty", "", 0, 0, ""},
        {"LoneCrAtTheEnd", "Subject: x\r\n\r", -1, 1, ""},
        {"LineWithoutColon", "Subject: x\r\nnot a field\r\n\r\nbody", -1, 2, "body"},
        {"LeadingWhiteSpaceLineIsSkipped", "  stray\r\nSubject: x\r\n\r\nbody", -1, 1, "body"},
        {"OnlyBlankLine", "\r\nbody", -1, 0, "body"},
        {"FoldedFieldWithoutItsEnd", "Subject: x\r\n y", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CMimeMessage message;
        const int result = Load(message, c.bytes);
        // The -1 is only this table's shorthand and is replaced by the input's length; Load itself
        // is not expected to return it here.
        EXPECT_EQ(result, c.result < 0 ? static_cast<int>(c.bytes.size()) : c.result);
        EXPECT_EQ(message.Fields().size(), c.fields);
        EXPECT_EQ(Content(message), c.content);
    }
}

TEST(MimeMessage, FieldWithoutColonIsStoredAfterAnEmptyName) {
    CMimeMessage message;
    ASSERT_GT(Load(message, std::string("Subject: x\r\nnot a field\r\n\r\nbody")), 0);
    EXPECT_EQ(message.Fields()[1].name, "");
    // The separator is written even for an empty name, so the line comes back two bytes longer, as
    // ": not a field".
    EXPECT_EQ(Store(message), "Subject: x\r\n: not a field\r\n\r\nbody");
}

TEST(MimeMessage, LineEndsInsideDecodedValuesStayInsideTheirField) {
    struct Case {
        const char* label;
        std::string field;
        // Decoded, this would start a header line or the body of its own when written back as is.
        std::string raw;
        std::string decoded;
    } cases[] = {
        {"BWordStartsAField", "Subject",
         "=?utf-8?B?eA0KQ29udGVudC1UeXBlOiBtdWx0aXBhcnQvbWl4ZWQ7IGJvdW5kYXJ5PXp6?=",
         "x\r\nContent-Type: multipart/mixed; boundary=zz"},
        {"QWordStartsAFieldInAnAddressList", "To",
         "=?utf-8?Q?a@example.org=0D=0ABcc:_evil@example.org?=", "a@example.org\r\nBcc: evil@example.org"},
        {"WordWithoutCharsetEndsTheHeader", "Subject", "=??B?eA0KDQpoaWRkZW4=?=", "x\r\n\r\nhidden"},
        {"BareLineFeedAndCarriageReturn", "X-Note", "=?us-ascii?Q?a=0AB:_c=0DD:_e?=", "a\nB: c\rD: e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // X-After shows whether the header stayed whole: a line end let through would add a third
        // field, or end the header early and push X-After into the body.
        const std::string input = c.field + ": " + c.raw + "\r\nX-After: kept\r\n\r\nbody";
        CMimeMessage message;
        ASSERT_GT(Load(message, input), 0);
        // Makes sure that the value really holds the line ends after loading; otherwise the checks
        // below would pass without testing anything.
        ASSERT_EQ(FieldValue(message, c.field), c.decoded);

        const std::string stored = Store(message);
        CMimeMessage reloaded;
        ASSERT_GT(Load(reloaded, stored), 0);
        ASSERT_EQ(reloaded.Fields().size(), 2u) << stored;
        EXPECT_EQ(reloaded.Fields()[0].name, c.field);
        EXPECT_EQ(FieldValue(reloaded, "X-After"), "kept");
        EXPECT_EQ(Content(reloaded), "body");
        // Nothing of the value is lost: each line end became a fold.
        const auto unfold = [](const std::string& text) {
            // Drops all line ends, spaces and tabs, because a fold adds white space of its own.
            // "a\nB: c\rD: e" becomes "aB:cD:e", and the reloaded value must give the same.
            std::string words;
            for (char ch : text)
                if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t')
                    words += ch;
            return words;
        };
        EXPECT_EQ(unfold(FieldValue(reloaded, c.field)), unfold(c.decoded));
    }
}

TEST(MimeMessage, DecodedDelimiterLinesDoNotSplitTheStoredMessage) {
    const std::string qp = "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n";
    // Follows the decoded delimiter line in each case. If that line were stored as is, this text
    // would be read back as a part of its own and raise the number of leaves.
    const std::string hidden = "Content-Type: application/octet-stream\n\nhidden\n";
    // "=2D" is a quoted-printable '-', so "=2D-b" decodes to the delimiter "--b"; in the second
    // case a soft line break joins "-" and "-b" to the same. The encoded input does not split
    // there, and the stored form must not either.
    struct Case {
        const char* label;
        std::string message;
    } cases[] = {
        {"EscapedDash",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + qp + "Hello\n=2D-b\n" + hidden + "--b--\n"},
        {"SoftBreakInsideTheDashes",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + qp + "Hello\n-=\n-b\n" + hidden + "--b--\n"},
        {"FirstLineOfThePart",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + qp + "=2D-b\n" + hidden + "--b--\n"},
        {"Preamble",
         "Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: "
         "quoted-printable\n\nintro\n=2D-b\n" +
             hidden + "--b\nContent-Type: text/plain\n\nreal\n--b--\n"},
        {"BoundaryOfAnOuterPart",
         "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: multipart/alternative; "
         "boundary=alt\n\n--alt\n" +
             qp + "Hello\n=2D-out\n" + hidden + "--alt--\n\n--out--\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CMimeMessage message;
        ASSERT_GT(Load(message, WithCrLf(c.message)), 0);
        std::vector<CMimeBody*> leaves;
        message.GetBodyPartList(leaves);

        const std::string stored = Store(message);
        CMimeMessage reloaded;
        ASSERT_GT(Load(reloaded, stored), 0);
        std::vector<CMimeBody*> reloadedLeaves;
        reloaded.GetBodyPartList(reloadedLeaves);
        EXPECT_EQ(reloadedLeaves.size(), leaves.size()) << stored;
        // The root's content is its preamble, which is where the "Preamble" case hides its
        // delimiter; the leaves do not cover it.
        EXPECT_EQ(Content(reloaded), Content(message));
        // Bounded by the shorter list, since the size check above does not stop the test.
        for (size_t i = 0; i < std::min(leaves.size(), reloadedLeaves.size()); ++i)
            EXPECT_EQ(Content(*reloadedLeaves[i]), Content(*leaves[i]));
    }
}

// Found by the fuzz target (its seed in fuzz/seeds/mime): an encoded word over bare line ends.
TEST(MimeMessage, TheLengthBoundHoldsForAFuzzFoundField) {
    const std::string input("\x3d\x3f\x0d\x0d\x0d\x3f\x22\x3f\xf1\x0d\x0a", 11);
    CMimeMessage message;
    // Whether these bytes load at all is left open; only consuming more than was given is wrong.
    ASSERT_LE(Load(message, input), static_cast<int>(input.size()));
    // The Store helper expects at least one byte to be written, so a message without fields is not
    // passed to it. Its result is unused, as the checks inside the helper are the test.
    if (!message.Fields().empty())
        Store(message);
    CMimeMessage copy;
    // The same bytes as the value of a proper field, where the load has to succeed and the value
    // is sure to reach the write-back.
    ASSERT_GT(Load(copy, "Subject: " + input + "\r\n\r\nbody"), 0);
    Store(copy);
}

TEST(MimeMessage, EveryTruncationLoadsAndStoresWithinItsBound) {
    for (const char* file : {"single.eml", "mixed.eml", "alternative.eml", "epilogue.eml", "unclosed.eml"}) {
        const std::string input = Sample(file);
        // Runs from no bytes up to and including the whole sample, so cuts fall inside names,
        // folds, delimiters and encoded content.
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            // A copy of exactly the cut length, so that reading past it is caught by the sanitizers.
            const std::unique_ptr<char[]> bytes(new char[cut ? cut : 1]);
            std::memcpy(bytes.get(), input.data(), cut);
            CMimeMessage message;
            const int result = message.Load(bytes.get(), static_cast<int>(cut));
            ASSERT_LE(result, static_cast<int>(cut)) << file << " cut at " << cut;
            if (!message.Fields().empty())
                Store(message);
        }
    }
}

TEST(MimeMessage, StoreStopsAtTheCapacity) {
    CMimeMessage message;
    ASSERT_GT(Load(message, Sample("alternative.eml")), 0);
    // The same capacity the Store helper uses, so the last round has room for the whole message
    // and the rounds before it have less.
    const int full = message.GetLength() + 1;
    for (int capacity = 0; capacity <= full; ++capacity) {
        std::string buffer(static_cast<size_t>(capacity) + 8, '#');
        const int written = message.Store(buffer.data(), capacity);
        ASSERT_LE(written, capacity);
        // The eight bytes behind the capacity must stay untouched at every size, also when the
        // output is cut short.
        ASSERT_EQ(buffer.substr(static_cast<size_t>(capacity)), std::string(8, '#')) << capacity;
        // Too small for the first field's name and four more bytes: nothing at all.
        if (capacity < 10) {
            EXPECT_EQ(written, 0);
        }
    }
}

TEST(MimeMessage, ChildrenWithoutBoundaryCannotBeStored) {
    CMimeMessage message;
    ASSERT_GT(Load(message, Sample("epilogue.eml")), 0);
    // GetField hands out the stored field itself, so this removes the boundary while the parts
    // stay in the tree. Without it no delimiter can be written, and Store reports -1 rather than
    // the 0 it gives for a buffer that is too small.
    message.GetField("Content-Type")->value = "multipart/mixed";
    std::string buffer(static_cast<size_t>(message.GetLength()) + 1, '\0');
    EXPECT_EQ(message.Store(buffer.data(), static_cast<int>(buffer.size())), -1);
}

TEST(MimeMessage, DeepNestingIsCutOffInsteadOfExhaustingTheStack) {
    std::string input;
    // Three times the limit, so two thirds of the levels lie below the cut. The "x" after each
    // number keeps one boundary from being the start of another: "b1x" is no prefix of "b10x",
    // while "b1" would be one of "b10".
    const int levels = 3 * CMimeBody::kMaxNesting;
    for (int i = 0; i < levels; ++i)
        input += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "x\"\r\n\r\n--b" +
                 std::to_string(i) + "x\r\n";
    input += "Content-Type: text/plain\r\n\r\ndeepest";
    CMimeMessage message;
    ASSERT_EQ(Load(message, input), static_cast<int>(input.size()));
    int depth = 0;
    // Each level holds a single child, so following child 0 reaches the bottom. Only parts with
    // children are counted, which leaves out the final leaf.
    for (CMimeBody* part = &message; part->GetPartCount() > 0; part = part->GetPart(0))
        ++depth;
    EXPECT_EQ(depth, CMimeBody::kMaxNesting);
    // The cut-off part is still listed, so what lies below it gets scanned.
    std::vector<CMimeBody*> leaves;
    ASSERT_EQ(message.GetBodyPartList(leaves), 1);
    EXPECT_NE(Content(*leaves[0]).find("deepest"), std::string::npos);
    // Written back as read, followed by the closing delimiters the input never had.
    const std::string stored = Store(message);
    EXPECT_TRUE(stored.compare(0, input.size(), input) == 0);
}

TEST(MimeMessage, EmptyPartsAndJunkAfterTheBoundaryLine) {
    const std::string input = WithCrLf(
        "Content-Type: multipart/mixed; boundary=\"e\"\n\n--e\n--e   trailing junk\nContent-Type: "
        "text/plain\n\n"
        "kept\n--e--");
    CMimeMessage message;
    // The closing delimiter has no line end after it and still counts as consumed.
    ASSERT_EQ(Load(message, input), static_cast<int>(input.size()));
    ASSERT_EQ(message.GetPartCount(), 2);
    // Two delimiter lines in a row make an empty part, which is kept as a child without fields
    // rather than skipped.
    EXPECT_TRUE(message.GetPart(0)->Fields().empty());
    // The line break before a delimiter belongs to the delimiter, so the content ends at "kept".
    EXPECT_EQ(Content(*message.GetPart(1)), "kept");
}
