// Fuzz target of the package-container reader and the category database behind it: any bytes must be
// read or refused without a fault, and content that went into a container must come out unchanged.
// The first byte picks the road: '1' puts the rest into a container and reads it back, '2' does the
// same with one body byte changed, anything else reads the whole input as a container file. Every
// road also parses the text as a category database.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wardhost/common/PackageContainer.h"
#include "wardhost/webfilter/CategoryFile.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void ParseDomains(const std::string& text) {
    WebFilter::DomainMap domains;
    if (WebFilter::ParseCategoryXml(domains, text))
        for (const auto& [domain, category] : domains)
            Check(category == 1 || category == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char road = input.empty() ? '0' : input[0];
    const std::string rest = input.empty() ? input : input.substr(1);
    std::string content;
    if (road == '1' || road == '2') {
        std::string container = MakePackageContainer(rest);
        if (road == '2' && container.size() > 13) {
            const size_t at = 13 + (rest.size() * 131) % (container.size() - 13);
            container[at] = static_cast<char>(container[at] ^ (1 + rest.size() % 255));
        }
        const bool read = ParsePackageContainer(content, container);
        if (road == '1')
            Check(read && content == rest);
        else if (read)
            ParseDomains(content);
    } else if (ParsePackageContainer(content, input)) {
        ParseDomains(content);
    }
    ParseDomains(rest);
    return 0;
}
