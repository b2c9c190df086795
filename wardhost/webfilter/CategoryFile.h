// The web filter's category database (wf001.dat): a package container holding XML,
//   <webfilter version="1"><domains><domain category="1">example.com</domain>...</domains></webfilter>
// with element and attribute names matched without regard to ASCII case.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace WebFilter {

// Domain (narrow, lower-case, trimmed) -> category; only categories 1 and 2 are kept.
using DomainMap = std::map<std::string, int32_t>;

// Fills `domains` from the file; true when it was a valid category database. Never throws.
bool LoadCategoryFile(DomainMap& domains, const std::wstring& path);
// The same over the container's plain content (the XML text).
bool ParseCategoryXml(DomainMap& domains, const std::string& text);

}  // namespace WebFilter
