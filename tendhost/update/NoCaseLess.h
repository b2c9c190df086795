// Case-insensitive ordering of narrow names in the system code page, for the tool's maps.
#pragma once

#include <windows.h>

#include <string>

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
