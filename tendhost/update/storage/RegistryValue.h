// One registry value read for a registry reference of the update tool.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace RegWrapper {

class ERegistryError : public std::runtime_error {
public:
    explicit ERegistryError(const std::string& message) : std::runtime_error(message) {}
};

class CRegistryValue {
public:
    // Reads a REG_SZ or REG_DWORD value, or throws ERegistryError with the reason. The key is closed on
    // every path, the throwing ones included.
    void Read(HKEY root, const std::string& keyPath, const std::string& valueName);

    bool HasValue() const { return m_hasValue; }
    DWORD Type() const { return m_type; }
    DWORD Number() const { return m_number; }
    const std::string& Text() const { return m_text; }
    // The text, or for a REG_DWORD the number in decimal as a signed 32-bit value.
    std::string AsText() const;

private:
    DWORD m_number = 0;
    std::string m_text;
    DWORD m_type = REG_NONE;
    HKEY m_root = nullptr;
    std::string m_keyPath;
    std::string m_valueName;
    bool m_hasValue = false;
};

}  // namespace RegWrapper
