// Readers of the two firewall rule files, package containers holding XML: FwSysRules.dat (the system
// applications, their rules and the system groups) and fr001.dat (programs with an automatic decision).
// Element and attribute names are found without regard to ASCII case; bad values skip their element only.
// Neither reader logs.
#pragma once

#include <string>
#include <vector>

#include "wardhost/firewall/FwTypes.h"

namespace Firewall {

// One program of the predefined rules: the fields that must match (empty ones are not compared) and the
// automatic decision for it.
struct PredefinedRule {
    std::wstring appName;
    std::wstring appPath;
    std::wstring signInfo;
    int32_t autoValue = 0;
};

// True when the document was read (some elements may have been skipped); false for a missing or unreadable
// container, bad XML, or a "firewall" root without version 1. The maps are filled as far as read.
bool ParseSystemRules(ApplicationMap& applications, SysGroupMap& groups, const std::wstring& path);
// Appends to `rules` in document order; entries appended before a failure stay.
bool ParsePredefinedRules(const std::wstring& path, std::vector<PredefinedRule>& rules);

// The same over the XML text, for the readers above and for tests.
bool ParseSystemRulesText(ApplicationMap& applications, SysGroupMap& groups, std::string text);
bool ParsePredefinedRulesText(std::string text, std::vector<PredefinedRule>& rules);

}  // namespace Firewall
