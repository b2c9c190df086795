/*
 * Reads a web filter list from a package container and fills a map from domain name to category
 * number. LoadCategoryFile unpacks the text and hands it to ParseCategoryXml, which checks the
 * nesting depth before rapidxml may see it. A wrong root or version refuses the whole document,
 * while an entry with an unusable category is merely skipped. Entries are added to the caller's
 * map without clearing it, and failure is reported as false.
 */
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

// Nesting depth as rapidxml will see it: comments, CDATA, processing instructions and the doctype are
// skipped whole, quoted attribute values are read past, "</" closes one level and "/>" none.
bool NestingWithinLimit(const std::string& text) {
    // Without a terminator this gives the end of the text, so the scan stops there.
    auto skipPast = [&](size_t from, const char* end) {
        const size_t found = text.find(end, from);
        return found == std::string::npos ? text.size() : found + std::strlen(end);
    };
    int depth = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        // The longer openings are tested first, since "<!" would match comments and CDATA too.
        if (text.compare(at, 4, "<!--") == 0) {
            at = skipPast(at + 4, "-->");
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            at = skipPast(at + 9, "]]>");
        } else if (text.compare(at, 2, "<?") == 0) {
            at = skipPast(at + 2, "?>");
        } else if (text.compare(at, 2, "<!") == 0) {
            // A doctype ends at the first '>' outside its brackets.
            int brackets = 0;
            for (++at; at < text.size(); ++at) {
                // In <!DOCTYPE r [<!ENTITY x "y">]> the first '>' lies inside the brackets and is
                // passed over.
                if (text[at] == '[')
                    ++brackets;
                else if (text[at] == ']')
                    --brackets;
                else if (text[at] == '>' && brackets <= 0)
                    break;
            }
            ++at;
        } else if (text.compare(at, 2, "</") == 0) {
            --depth;
            at = skipPast(at + 2, ">");
        } else {
            char quote = '\0';
            char last = '\0';
            for (++at; at < text.size(); ++at) {
                const char c = text[at];
                if (quote) {
                    if (c == quote)
                        quote = '\0';
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                last = c;
            }
            // In <a b="x>y"/> the quoted '>' is passed over and the last character is '/', so no
            // level opens. Depth 64 is accepted, 65 refused.
            if (last != '/' && ++depth > kMaxDepth)
                return false;
            // At the end of the text this goes one past it, which find answers with npos.
            ++at;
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
    // strtol sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    value = std::strtol(trimmed.c_str(), &end, 10);
    // " 2 " gives 2, while "2x" stops at the x and is refused.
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
        // The nodes point into the buffer, which must outlive them. A syntax error throws here,
        // before any entry reaches the map.
        document.parse<rapidxml::parse_default>(buffer.data());

        // Zero lets rapidxml measure the name; false ignores case.
        const rapidxml::xml_node<>* root = document.first_node("webfilter", 0, false);
        if (!root)
            return false;
        const rapidxml::xml_attribute<>* version = root->first_attribute("version", 0, false);
        long versionNumber = 0;
        if (!version || !ReadInteger(version->value(), version->value_size(), versionNumber) ||
            versionNumber != 1)
            return false;
        const rapidxml::xml_node<>* list = root->first_node("domains", 0, false);
        // A document without a list is valid and adds nothing.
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
            // A domain listed twice keeps its last category.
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
