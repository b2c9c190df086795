// The predefined application rules (fr001.dat in the Bases folder): well-known programs, recognised by the
// end of their path, their product name and their signer, with the automatic verdict for each.
#pragma once

#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "wardhost/firewall/FwRuleFiles.h"

class FwRulesStorageManager {
public:
    // Registers the macros "%WINDOWS%" and "%ProgramFiles%".
    FwRulesStorageManager();

    // Replaces the rules with those of the file (none when it cannot be read), so verdicts of old bases do
    // not outlive an update; a running MatchFile finishes on the old list.
    void Load(const std::wstring& path);
    // The verdict of the first rule that matches.
    bool MatchFile(const std::wstring& path, int& value);

private:
    static bool MatchesProductName(const std::wstring& path, const std::wstring& name);
    static bool MatchesSigner(const std::wstring& path, const std::wstring& signInfo);
    void ExpandMacros(std::wstring& path) const;

    std::vector<std::pair<std::wstring, std::wstring>> m_macros;  // set once by the constructor
    std::shared_mutex m_rulesLock;                                // guards m_rules
    std::vector<Firewall::PredefinedRule> m_rules;
};
