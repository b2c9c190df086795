/*
 * Reads one registry value and remembers its type and origin. Read opens the key, probes the value
 * with a 4-byte buffer to learn its type and size, then takes the number from that buffer or
 * fetches the text with a second query. The members are set after the last check, so a Read that
 * throws ERegistryError leaves an earlier value intact.
 */
#include "tendhost/update/storage/RegistryValue.h"

#include <cstring>
#include <vector>

namespace RegWrapper {

namespace {

// Closes the key whichever way the read ends.
class CKeyHolder {
public:
    CKeyHolder() = default;
    ~CKeyHolder() {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would close the same key twice.
    CKeyHolder(const CKeyHolder&) = delete;
    CKeyHolder& operator=(const CKeyHolder&) = delete;
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

void CRegistryValue::Read(HKEY root, const std::string& keyPath, const std::string& valueName) {
    CKeyHolder key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
        throw ERegistryError("Can't open registry key.");
    BYTE small[4] = {};
    DWORD type = 0, size = sizeof(small);
    LSTATUS status = RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type, small, &size);
    // ERROR_MORE_DATA is expected here: a longer value does not fit the probe, yet its type and
    // size are reported.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        throw ERegistryError("Can't read registry value.");
    switch (type) {
        case REG_SZ: {
            // The spare zeroed bytes end a string stored without a terminator and leave room for
            // slight growth between the two queries.
            std::vector<char> text(size + 10, 0);
            DWORD textSize = size + 10;
            if (RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(text.data()), &textSize) != ERROR_SUCCESS)
                throw ERegistryError("Can't read string value from registry.");
            m_text = text.data();
            break;
        }
        case REG_DWORD:
            if (status == ERROR_MORE_DATA)
                throw ERegistryError("You shold never catch this exception.");
            std::memcpy(&m_number, small, sizeof(m_number));
            break;
        default:
            throw ERegistryError("Unsupported registry type.");
    }
    m_type = type;
    m_root = root;
    m_keyPath = keyPath;
    m_valueName = valueName;
    m_hasValue = true;
}

std::string CRegistryValue::AsText() const {
    // The type decides, as a Read of the other kind leaves the old text in place; 0xFFFFFFFF gives
    // "-1".
    if (m_type == REG_DWORD)
        return std::to_string(static_cast<int32_t>(m_number));
    return m_text;
}

}  // namespace RegWrapper
