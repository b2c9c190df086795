/*
 * Moves banner data between the web servers and plain structs: it downloads text into a stream,
 * turns the list's XML into a BannerList and posts the user's reply as a form. Each transfer runs
 * to its end inside the call, so a caller that must not wait needs its own thread. Nothing is kept
 * between calls, and a failed transfer or an unusable list comes back as false.
 */
#include "tendhost/banner/BannerList.h"

#include <boost/lexical_cast.hpp>
#include <rapidxml/rapidxml.hpp>

#include <exception>

#include "tendhost/common/PcId.h"
#include "tendhost/net/CurlTransfer.h"

namespace {

// A missing attribute and an empty one look the same to the caller.
std::string BannerAttribute(rapidxml::xml_node<>* node, const char* name) {
    rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

// A whole number, spaces not allowed; anything else gives 0.
int32_t BannerNumber(rapidxml::xml_node<>* node, const char* name) {
    // A missing attribute arrives as an empty string, which fails the cast like "3a" or the
    // overflowing "3000000000" does.
    try {
        return boost::lexical_cast<int32_t>(BannerAttribute(node, name));
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    }
}

}  // namespace

bool DownloadToStream(const std::string& url, std::ostream& out) {
    CCurlTransfer transfer(url);
    transfer.WriteBodyTo([&out](const char* data, size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        // By libcurl's convention the full count means the chunk was taken; another count aborts
        // the transfer.
        return size;
    });
    return transfer.Perform() == CURLE_OK;
}

bool ParseBannerList(const std::string& text, BannerList& list) {
    // rapidxml parses in place and its nodes point into this buffer, so it must be writable,
    // null-terminated and outlive the document.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<> document;
    try {
        document.parse<0>(buffer.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    rapidxml::xml_node<>* package = document.first_node("package");
    if (!package)
        return false;
    // Cleared only now, so refused text leaves the caller's list as it was.
    list = BannerList();
    list.packageId = BannerAttribute(package, "id");
    list.frequency = BannerNumber(package, "frequency");
    for (rapidxml::xml_node<>* file = package->first_node("file"); file; file = file->next_sibling("file")) {
        BannerFile entry;
        entry.id = BannerAttribute(file, "id");
        entry.path = BannerAttribute(file, "path");
        entry.url = BannerAttribute(file, "url");
        entry.xsize = BannerNumber(file, "xsize");
        entry.ysize = BannerNumber(file, "ysize");
        list.files.push_back(entry);
    }
    return true;
}

bool SendBannerReply(const std::string& packageId, const std::string& fileId, bool dontShow, bool wasClicked,
                     int32_t showPeriod) {
    std::string pcid, period;
    try {
        pcid = std::to_string(CPcId::Instance().Value());
        period = std::to_string(showPeriod);
    } catch (const std::exception&) {
        return false;
    }
    CCurlTransfer transfer(StatisticsServerUrl() + "/advertise/");
    transfer.AddFormField("bannerid", packageId);
    transfer.AddFormField("dontshow", dontShow ? "1" : "0");
    transfer.AddFormField("fileid", fileId);
    transfer.AddFormField("pcid", pcid);
    transfer.AddFormField("showperiod", period);
    transfer.AddFormField("wasclick", wasClicked ? "1" : "0");
    return transfer.Perform() == CURLE_OK;
}
