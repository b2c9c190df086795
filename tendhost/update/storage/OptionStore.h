// The update engine's options by case-insensitive name, each value with the place it came from
// ("@" file, "#" registry value, "<" variables file, or empty). The two special options (the server list
// and the lookup folders) hold many values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tendhost/update/tool/NarrowText.h"

class COptionStore {
public:
    struct Option {
        std::vector<std::string> values;  // one value, or for a special option every value in arrival order
        std::string source;
    };

    // Replaces the two special option names (server option first).
    void SetSpecialNames(const std::string& serverName, const std::string& folderName);
    void Set(const std::string& name, const std::string& value, const std::string& source);
    void Clear() { m_options.clear(); }

    const Option* Find(const std::string& name) const;
    // The first value, or empty.
    std::string GetValue(const std::string& name) const;
    std::string GetSource(const std::string& name) const;
    size_t Count() const { return m_options.size(); }

private:
    bool IsSpecial(const std::string& name) const;

    std::map<std::string, Option, NoCaseLess> m_options;
    std::string m_serverName;
    std::string m_folderName;
};
