// The shipped category database and block page, as the build makes them: the web filter blocks the
// documented test domains out of the box and answers them with a page that names the domain and its
// unblock link.
#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TempFolder.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/webfilter/WebFilter.h"

using namespace ProtocolFilters;

TEST(ShippedWebFilterData, TheTestDomainsAreBlockedWithTheShippedPage) {
    // Copied into the test's own machine folder, where its Windows paths lead.
    TestSupport::TempFolder temp;
    std::filesystem::copy_file(SHIPPED_BLOCK_PAGE, temp.Path() / "WFBlockedText.dat");
    std::filesystem::copy_file(SHIPPED_CATEGORIES, temp.Path() / "wf001.dat");
    std::string page;
    ASSERT_TRUE(ReadPackageContainer(page, TestSupport::WinPath(temp.Path() / "WFBlockedText.dat")));
    for (const char* field : {"%DOMAIN%", "%UNLOCK_URL%", "%URL_OPENED%"})
        EXPECT_NE(page.find(field), std::string::npos) << field;

    WebFilter::CWebFilter filter(TestSupport::WinPath(temp.Path() / "WebFilter.db"));
    ASSERT_TRUE(filter.LoadCategoryDatabase(TestSupport::WinPath(temp.Path() / "wf001.dat")));
    filter.SetBlockPageTemplate(page);
    filter.Enable(true);
    struct Case {
        const char* host;
        bool blocked;
    };
    uint64_t id = 1;
    for (const Case& c :
         {Case{"blocked.example", true}, Case{"www.adult.example", true}, Case{"gambling.example", true},
          Case{"malware.test", true}, Case{"fine.example", false}}) {
        SCOPED_TRACE(c.host);
        const std::string wire = std::string("GET / HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n";
        std::unique_ptr<PFObject, void (*)(PFObject*)> request(
            Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST, wire), [](PFObject* o) { o->free(); });
        PFObject* answer = filter.FilterHttp(id++, request.get());
        ASSERT_NE(answer, nullptr);
        const std::string text = Netkit::SerializeObject(answer);
        if (answer != request.get())
            answer->free();
        EXPECT_EQ(text.rfind("HTTP/1.1 403", 0) == 0, c.blocked) << text.substr(0, 100);
        if (c.blocked) {
            EXPECT_NE(text.find(std::string("Access to ") + c.host + " is blocked"), std::string::npos);
            EXPECT_NE(text.find("href=\"/"), std::string::npos) << "the unblock link";
        }
    }
}
