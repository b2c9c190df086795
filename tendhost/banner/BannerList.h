// The banner list that the maker's web server publishes ("/banner/<language>/banner.xml"), and the reply
// form posted to its statistics server ("/advertise/") once the user has seen a banner.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct BannerFile {
    std::string id;
    std::string path;
    std::string url;
    int32_t xsize = 0;
    int32_t ysize = 0;
};

struct BannerList {
    std::string packageId;
    int32_t frequency = 0;  // shown on every f-th day a banner is asked for; 0: every day
    std::vector<BannerFile> files;
};

// One HTTP GET whose body goes to `out`; true when the transfer completed.
bool DownloadToStream(const std::string& url, std::ostream& out);
// False when the text is not well-formed XML or has no top-level "package" element.
bool ParseBannerList(const std::string& text, BannerList& list);
// Posts the reply form; true when the transfer completed.
bool SendBannerReply(const std::string& packageId, const std::string& fileId, bool dontShow, bool wasClicked,
                     int32_t showPeriod);
