// What engine scanners ask of the skip list.
#pragma once

#include <string>

namespace AvCore {

class ISkipList {
public:
    virtual ~ISkipList() = default;
    // True when the object is excluded; threatName is null when asked before the engine ran.
    virtual bool IsSkipped(const std::wstring& path, const wchar_t* threatName) = 0;
};

}  // namespace AvCore
