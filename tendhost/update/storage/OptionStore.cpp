/*
 * Keeps options in a map that ignores case, where a later value replaces a normal option but is
 * added to one of the two special ones. SetSpecialNames has to come before the Set calls it is
 * meant to affect, since stored options are not revisited. Set trims new and special entries on
 * the way in, and the getters give the first value and its source.
 */
#include "tendhost/update/storage/OptionStore.h"

void COptionStore::SetSpecialNames(const std::string& serverName, const std::string& folderName) {
    m_serverName = serverName;
    m_folderName = folderName;
}

// The empty checks keep an unset special name from matching an option with an empty name.
bool COptionStore::IsSpecial(const std::string& name) const {
    return (!m_serverName.empty() && NoCaseEquals(name, m_serverName)) ||
           (!m_folderName.empty() && NoCaseEquals(name, m_folderName));
}

void COptionStore::Set(const std::string& name, const std::string& value, const std::string& source) {
    auto it = m_options.find(name);
    if (it != m_options.end() && !IsSpecial(name)) {
        it->second.values.assign(1, value);
        it->second.source = source;
        return;
    }
    std::string trimmedName = TrimSpaces(name);
    std::string trimmedValue = TrimSpaces(value);
    if (!m_serverName.empty() && NoCaseEquals(trimmedName, m_serverName)) {
        // A server given with an HTTPS scheme keeps it rather than getting "http://" put in front.
        if (!StartsWithNoCase(trimmedValue, 0, "http://") && !StartsWithNoCase(trimmedValue, 0, "https://"))
            trimmedValue.insert(0, "http://");
        if (trimmedValue.empty() || trimmedValue.back() != '/')
            trimmedValue += '/';
    }
    // operator[] creates a new option, so an empty value list means first arrival. A special
    // option keeps the source of its first value.
    Option& option = m_options[trimmedName];
    if (!IsSpecial(trimmedName) || option.values.empty()) {
        option.values.assign(1, trimmedValue);
        option.source = source;
        return;
    }
    // A special option collects its values; its first one stays first.
    option.values.push_back(trimmedValue);
}

// The pointer stays good across later Set calls, since map nodes do not move, but not past Clear.
const COptionStore::Option* COptionStore::Find(const std::string& name) const {
    auto it = m_options.find(name);
    return it == m_options.end() ? nullptr : &it->second;
}

std::string COptionStore::GetValue(const std::string& name) const {
    const Option* option = Find(name);
    return option && !option->values.empty() ? option->values.front() : std::string();
}

std::string COptionStore::GetSource(const std::string& name) const {
    const Option* option = Find(name);
    return option ? option->source : std::string();
}
