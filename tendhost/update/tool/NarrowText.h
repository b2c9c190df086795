// Narrow text of the system code page as the update tool compares and trims it.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// Case-insensitive ordering of names, for the tool's maps.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return _mbsicmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                        reinterpret_cast<const unsigned char*>(b.c_str())) < 0;
    }
};

inline bool NoCaseEquals(const std::string& a, const std::string& b) {
    return _mbsicmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                    reinterpret_cast<const unsigned char*>(b.c_str())) == 0;
}

// Whether `prefix` begins at byte `at`, ignoring ASCII case.
inline bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
    size_t length = std::strlen(prefix);
    return text.size() >= at + length && _strnicmp(text.c_str() + at, prefix, length) == 0;
}

// Removes leading and trailing space bytes (0x20 only, not tabs).
inline std::string TrimSpaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
