/*
 * Finds scrambled settings in the registry. A settings object takes the machine's key once, in its
 * constructor, and builds its registry path with it. A read then enciphers the requested name,
 * tries one or two registry roots in order and deciphers the first text found. Encipher and
 * Decipher append to their output, so a caller that needs a fresh result must empty it first.
 */
#include "tendhost/update/storage/CipheredSettings.h"

#include <cstring>
#include <vector>

namespace {

// Both belong to the stored format: every copy of the product must use the same ones.
constexpr char kAlphabet[] = "KMPRTVXZbdfhjlnq";
constexpr CSettingsCipher::Key kFixedKey = {0x5A, 0x3C, 0x9E, 0x17};

// A zero character is refused separately, because strchr would match it with the alphabet's
// terminator and give 16.
int NibbleOf(char ch) {
    const char* at = std::strchr(kAlphabet, ch);
    return ch && at ? static_cast<int>(at - kAlphabet) : 0;
}

}  // namespace

CSettingsCipher::Key CSettingsCipher::MachineKey() {
    char windows[MAX_PATH] = {};
    if (GetWindowsDirectoryA(windows, MAX_PATH) < 2)
        return Key{0, 0, 0, 0};
    // The drive letter and its colon, without a backslash.
    windows[2] = 0;
    DWORD serial = 0;
    if (!GetVolumeInformationA(windows, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return kFixedKey;
    Key key;
    // The serial's bytes are taken in memory order, lowest first: 0x1234ABCD gives CD, AB, 34, 12.
    std::memcpy(key.data(), &serial, key.size());
    return key;
}

void CSettingsCipher::Encipher(const std::string& clear, std::string& out) const {
    for (size_t i = 0; i < clear.size(); ++i) {
        // With key byte 0x5A, 'A' (0x41) becomes 0x1B and is written as "hM": index 11, then index
        // 1.
        BYTE b = static_cast<BYTE>(clear[i]) ^ m_key[i % 4];
        out += kAlphabet[b & 0x0F];
        out += kAlphabet[b >> 4];
    }
}

void CSettingsCipher::Decipher(const std::string& text, std::string& out) const {
    // Two characters make one byte, so the key index moves at half the speed of i; an odd last
    // character is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        BYTE b = static_cast<BYTE>(NibbleOf(text[i]) | (NibbleOf(text[i + 1]) << 4));
        out += static_cast<char>(b ^ m_key[(i / 2) % 4]);
    }
}

CCipheredSettings::CCipheredSettings(const std::string& name) : m_cipher(CSettingsCipher::MachineKey()) {
    m_keyPath = "Software\\";
    m_cipher.Encipher(name, m_keyPath);
}

bool CCipheredSettings::ReadValue(HKEY root, const std::string& encipheredName, std::string& out) const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, m_keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    bool ok = false;
    if (RegQueryValueExA(key, encipheredName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        // The extra zero byte ends the text even if the value was stored without a terminator.
        std::vector<char> data(size + 1, 0);
        if (RegQueryValueExA(key, encipheredName.c_str(), nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(data.data()), &size) == ERROR_SUCCESS) {
            out = data.data();
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

bool CCipheredSettings::ReadFrom(HKEY first, HKEY second, const std::string& name, std::string& value) const {
    std::string enciphered, raw;
    Encipher(name, enciphered);
    // A null second root means there is no fallback; on failure value is left untouched.
    if (!ReadValue(first, enciphered, raw) && (!second || !ReadValue(second, enciphered, raw)))
        return false;
    Decipher(raw, value);
    return true;
}

bool CCipheredSettings::ReadHKLMFirst(const std::string& name, std::string& value) const {
    return ReadFrom(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, name, value);
}

bool CCipheredSettings::ReadHKCUFirst(const std::string& name, std::string& value) const {
    value.clear();
    return ReadFrom(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, name, value);
}

bool CCipheredSettingsEx::ReadHKU(const std::string& name, std::string& value) const {
    value.clear();
    return ReadFrom(HKEY_USERS, nullptr, name, value);
}

bool CCipheredSettingsEx::ReadAny(const std::string& name, std::string& value) const {
    return ReadHKLMFirst(name, value) || ReadHKCUFirst(name, value) || ReadHKU(name, value);
}
