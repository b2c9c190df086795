#include "wardhost/webfilter/CategoryFile.h"

#include <rapidxml/rapidxml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wardhost/common/PackageContainer.h"
#include "wardhost/webfilter/DomainText.h"

namespace WebFilter {
namespace {

// rapidxml parses recursively; a deeper document is refused before it can exhaust the stack.
constexpr int kMaxDepth = 64;

// Conservative nesting count over the tags: comments and similar count as nothing, a self-closed tag
// as nothing, every other opening tag as one level.
bool NestingWithinLimit(const std::string& text) {
    int depth = 0;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (next == '/') {
            --depth;
        } else if (next != '?' && next != '!') {
            const size_t close = text.find('>', at);
            if (close == std::string::npos || text[close - 1] != '/')
                if (++depth > kMaxDepth)
                    return false;
        }
    }
    return true;
}

// An integer that takes up the whole text (blanks around it allowed).
bool ReadInteger(const char* text, size_t size, long& value) {
    const std::string copy(text, size);
    const std::string trimmed = TrimBlanks(copy);
    if (trimmed.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(trimmed.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

bool ParseCategoryXml(DomainMap& domains, const std::string& text) {
    try {
        size_t start = 0;
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            start = 3;
        if (!NestingWithinLimit(text))
            return false;
        // rapidxml parses in place and needs the terminating zero.
        std::vector<char> buffer(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
        buffer.push_back('\0');
        rapidxml::xml_document<> document;
        document.parse<rapidxml::parse_default>(buffer.data());

        const rapidxml::xml_node<>* root = document.first_node("webfilter", 0, false);
        if (!root)
            return false;
        const rapidxml::xml_attribute<>* version = root->first_attribute("version", 0, false);
        long versionNumber = 0;
        if (!version || !ReadInteger(version->value(), version->value_size(), versionNumber) ||
            versionNumber != 1)
            return false;
        const rapidxml::xml_node<>* list = root->first_node("domains", 0, false);
        if (!list)
            return true;
        for (const rapidxml::xml_node<>* entry = list->first_node("domain", 0, false); entry;
             entry = entry->next_sibling("domain", 0, false)) {
            const rapidxml::xml_attribute<>* category = entry->first_attribute("category", 0, false);
            long value = 0;
            if (!category || !ReadInteger(category->value(), category->value_size(), value) ||
                (value != 1 && value != 2))
                continue;
            const std::string domain =
                TrimBlanks(LowerAscii(std::string(entry->value(), entry->value_size())));
            domains[domain] = static_cast<int32_t>(value);
        }
        return true;
    } catch (const std::exception&) {
        // rapidxml::parse_error among them.
        return false;
    }
}

bool LoadCategoryFile(DomainMap& domains, const std::wstring& path) {
    std::string text;
    if (!ReadPackageContainer(text, path))
        return false;
    return ParseCategoryXml(domains, text);
}

}  // namespace WebFilter
