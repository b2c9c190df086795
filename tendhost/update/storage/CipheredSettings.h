// Settings kept in the registry in enciphered form: the key's name, each value name and each value are
// enciphered with a 4-byte key of the machine (the Windows drive's volume serial). Nothing here writes them.
#pragma once

#include <windows.h>

#include <array>
#include <string>

// The cipher itself: XOR with the key, each byte written as two alphabet characters, low nibble first.
class CSettingsCipher {
public:
    using Key = std::array<BYTE, 4>;
    explicit CSettingsCipher(const Key& key) : m_key(key) {}
    // The key of this machine; the fixed key of the product when the volume serial cannot be read.
    static Key MachineKey();

    void Encipher(const std::string& clear, std::string& out) const;
    // Characters outside the alphabet count as 0.
    void Decipher(const std::string& text, std::string& out) const;
    const Key& KeyBytes() const { return m_key; }

private:
    Key m_key;
};

class CCipheredSettings {
public:
    explicit CCipheredSettings(const std::string& name);
    virtual ~CCipheredSettings() = default;

    void Encipher(const std::string& clear, std::string& out) const { m_cipher.Encipher(clear, out); }
    void Decipher(const std::string& text, std::string& out) const { m_cipher.Decipher(text, out); }
    bool ReadValue(HKEY root, const std::string& encipheredName, std::string& out) const;
    // Append the deciphered value to `value` (ReadHKCUFirst empties it first).
    bool ReadHKLMFirst(const std::string& name, std::string& value) const;
    bool ReadHKCUFirst(const std::string& name, std::string& value) const;
    const std::string& KeyPath() const { return m_keyPath; }

protected:
    bool ReadFrom(HKEY first, HKEY second, const std::string& name, std::string& value) const;

private:
    CSettingsCipher m_cipher;
    std::string m_keyPath;  // "Software\" + the enciphered settings name
};

class CCipheredSettingsEx : public CCipheredSettings {
public:
    using CCipheredSettings::CCipheredSettings;
    bool ReadHKU(const std::string& name, std::string& value) const;
    bool ReadAny(const std::string& name, std::string& value) const;
};
