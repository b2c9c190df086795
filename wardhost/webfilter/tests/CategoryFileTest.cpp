/*
 * Checks how the category database is read, in two layers. The table of cases feeds XML text
 * straight to ParseCategoryXml and compares the result flag and the resulting map. A separate test
 * goes through LoadCategoryFile, with real files in a temporary folder, to cover the package
 * container around the XML. A change to the XML rules therefore belongs in a row of the table,
 * while the file test only has to show that the container is opened and that other input is
 * refused.
 */
#include "wardhost/webfilter/CategoryFile.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TempFolder.h"
#include "wardhost/common/PackageContainer.h"

using WebFilter::DomainMap;

// When ok is false the test does not look at domains, so refused documents carry an empty map as
// filler.
struct CategoryCase {
    const char* name;
    std::string xml;
    bool ok;
    DomainMap domains;
};

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CategoryCase. Failures then show the short name instead of a dump of the struct, whose XML can
// run to thousands of characters.
void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << c.name;
}

class CategoryXmlTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoryXmlTest, ReadsTheDomainsOfAVersionOneDatabase) {
    const CategoryCase& c = GetParam();
    DomainMap domains;
    EXPECT_EQ(WebFilter::ParseCategoryXml(domains, c.xml), c.ok);
    if (c.ok) {
        EXPECT_EQ(domains, c.domains);
    }
}

// A category such as 5, 0 or 1x, or none at all, drops the entry but keeps the document, while a
// wrong root or version refuses it all. The nesting cases put 200 open elements inside the root;
// two of them hide a slash in a quoted value or a closer in a comment, so a depth count that takes
// either for a real end comes out too low. The last case is the reverse: its 100 empty siblings
// and commented tags add no lasting depth and must be accepted.
INSTANTIATE_TEST_SUITE_P(
    Documents, CategoryXmlTest,
    ::testing::Values(
        CategoryCase{"Plain",
                     "<webfilter version=\"1\"><domains><domain category=\"1\">bad.example</domain>"
                     "<domain category=\"2\">other.example</domain></domains></webfilter>",
                     true,
                     {{"bad.example", 1}, {"other.example", 2}}},
        CategoryCase{"ByteOrderMark",
                     "\xEF\xBB\xBF<?xml version=\"1.0\"?><webfilter version=\"1\"><domains>"
                     "<domain category=\"1\">a.b</domain></domains></webfilter>",
                     true,
                     {{"a.b", 1}}},
        CategoryCase{
            "CapitalNames",
            "<WebFilter VERSION=\"1\"><DOMAINS><Domain Category=\"1\">a.b</Domain></DOMAINS></WebFilter>",
            true,
            {{"a.b", 1}}},
        CategoryCase{
            "TextTrimmedAndLowered",
            "<webfilter version=\"1\"><domains><domain category=\"2\">  Mixed.Example.COM \n</domain>"
            "</domains></webfilter>",
            true,
            {{"mixed.example.com", 2}}},
        CategoryCase{
            "OtherCategoriesSkipped",
            "<webfilter version=\"1\"><domains><domain category=\"5\">five.example</domain>"
            "<domain category=\"0\">zero.example</domain><domain category=\"1x\">x.example</domain>"
            "<domain>none.example</domain><domain category=\"1\">kept.example</domain></domains></webfilter>",
            true,
            {{"kept.example", 1}}},
        CategoryCase{"LaterEntryWins",
                     "<webfilter version=\"1\"><domains><domain category=\"1\">a.b</domain>"
                     "<domain category=\"2\">A.B</domain></domains></webfilter>",
                     true,
                     {{"a.b", 2}}},
        CategoryCase{"FirstDomainsListOnly",
                     "<webfilter version=\"1\"><domains><domain category=\"1\">a.b</domain></domains>"
                     "<domains><domain category=\"1\">c.d</domain></domains></webfilter>",
                     true,
                     {{"a.b", 1}}},
        CategoryCase{"NoDomains", "<webfilter version=\"1\"/>", true, {}},
        CategoryCase{"WrongRoot", "<filter version=\"1\"><domains/></filter>", false, {}},
        CategoryCase{"Version2", "<webfilter version=\"2\"><domains/></webfilter>", false, {}},
        CategoryCase{"NoVersion", "<webfilter><domains/></webfilter>", false, {}},
        CategoryCase{"NotXml", "<webfilter version=\"1\"><domains>", false, {}},
        CategoryCase{"Empty", "", false, {}},
        CategoryCase{"TooDeep",
                     "<webfilter version=\"1\">" + Repeat("<a>", 200) + Repeat("</a>", 200) + "</webfilter>",
                     false,
                     {}},
        CategoryCase{
            "TooDeepBehindQuotedSlash",
            "<webfilter version=\"1\">" + Repeat("<a b=\"/>\">", 200) + Repeat("</a>", 200) + "</webfilter>",
            false,
            {}},
        CategoryCase{"TooDeepBehindCommentedCloser",
                     "<webfilter version=\"1\">" + Repeat("<a><!-- </a> -->", 200) + Repeat("</a>", 200) +
                         "</webfilter>",
                     false,
                     {}},
        CategoryCase{"MarkupInsideCommentsAndData",
                     "<!DOCTYPE webfilter [<!ELEMENT x ANY>]><webfilter version=\"1\"><!-- <a><a><a> -->"
                     "<domains><domain category=\"1\" note=\"&gt;/\">a.b<![CDATA[<<<]]></domain>" +
                         Repeat("<x/>", 100) + "</domains></webfilter>",
                     true,
                     {{"a.b", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CategoryFileTest, LoadsFromAContainerAndRefusesAnythingElse) {
    TestSupport::TempFolder folder;
    const std::string xml =
        "<webfilter version=\"1\"><domains><domain category=\"1\">a.b</domain></domains></webfilter>";
    DomainMap domains;
    ASSERT_TRUE(WebFilter::LoadCategoryFile(
        domains, TestSupport::WinPath(folder.WriteFile("wf001.dat", MakePackageContainer(xml)))));
    EXPECT_EQ(domains, (DomainMap{{"a.b", 1}}));

    // The bare XML is the document that loaded above, so the first refusal comes from the lacking
    // container; the second comes from the absent file. Sharing one map shows that neither failure
    // leaves entries behind.
    DomainMap none;
    EXPECT_FALSE(WebFilter::LoadCategoryFile(none, TestSupport::WinPath(folder.WriteFile("plain.dat", xml))));
    EXPECT_FALSE(WebFilter::LoadCategoryFile(none, TestSupport::WinPath(folder.Path()) + L"\\absent.dat"));
    EXPECT_TRUE(none.empty());
}
