/*
 * Runs CrackHttpUrl over a table of URLs and checks its result flag, the host it extracts and the
 * path with its query, where escapes such as %41 come out as A and broken ones such as %zz stay as
 * written.
 */
#include "wardhost/webfilter/UrlSplit.h"

#include <gtest/gtest.h>

#include <string>

struct UrlCase {
    std::string url;
    bool ok;
    std::string host;
    std::string path;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url.substr(0, 60);
}

class UrlSplitTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitTest, SplitsHostAndPathLikeTheWinInetCall) {
    const UrlCase& c = GetParam();
    // The marker shows whether a refused URL leaves the caller's host alone.
    std::string host = "untouched", path = "untouched";
    ASSERT_EQ(WebFilter::CrackHttpUrl(c.url, host, path), c.ok);
    if (c.ok) {
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
    } else {
        EXPECT_EQ(host, "untouched");
    }
}

// The length pairs mark the limits: a host of 255 characters passes and 256 fails; a path passes
// with the slash plus 254, which is 255, and fails with the slash plus 255.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlSplitTest,
    ::testing::Values(
        UrlCase{"http://a.b/c?d=e", true, "a.b", "/c?d=e"},
        UrlCase{"https://User:pw@Www.A.b:8443/x%2Fy%41", true, "Www.A.b", "/x/yA"},
        UrlCase{"http://a.b", true, "a.b", ""}, UrlCase{"http://[::1]:8080/p", true, "[::1]", "/p"},
        UrlCase{"http://a.b?q", true, "a.b", "?q"}, UrlCase{"http://a.b/%zz%4", true, "a.b", "/%zz%4"},
        UrlCase{"/relative/path", false, "", ""}, UrlCase{"a.b:8080", false, "", ""},
        UrlCase{"mailto:x@y", false, "", ""}, UrlCase{"", false, "", ""},
        UrlCase{"ht tp://a.b/", false, "", ""},
        UrlCase{"http://" + std::string(256, 'h') + "/", false, "", ""},
        UrlCase{"http://" + std::string(255, 'h') + "/", true, std::string(255, 'h'), "/"},
        UrlCase{"http://a.b/" + std::string(255, 'p'), false, "", ""},
        UrlCase{"http://a.b/" + std::string(254, 'p'), true, "a.b", "/" + std::string(254, 'p')}));
