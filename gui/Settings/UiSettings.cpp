/*
 * Keeps the interface's settings in memory as a copy of registry values and writes a flag back
 * when a setter changes it. The list in UiSettingsValues.inc is expanded with different macros for
 * resetting and for loading, so both treat the same fields. Construction resets first and loads
 * second, which leaves the default wherever the registry has no usable number. CUiSettings owns
 * one such copy and becomes reachable through GetUiSettings once LoadLastScanned has run.
 */
#include "gui/Settings/UiSettings.h"

#include <cstring>

namespace {

// Does not own the object: LoadLastScanned sets it and that object's destructor clears it.
CUiSettings* g_settings = nullptr;

}  // namespace

bool ReadRegistryDword(HKEY key, const wchar_t* name, DWORD& value) {
    if (!key)
        return false;
    DWORD data = 0, type = 0, size = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    // Written only on success, so a caller's default survives a missing or mistyped value.
    value = data;
    return true;
}

bool ReadRegistryText(HKEY key, const char* name, char* text, DWORD capacity, bool expandable) {
    text[0] = '\0';
    if (!key || capacity == 0)
        return false;
    DWORD type = 0, size = capacity;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // The registry does not guarantee a closing zero. "abc" stored properly has size 4 and text[3]
    // is zero; stored with size 3 it is refused, as using it would read past the data.
    if (status != ERROR_SUCCESS || (type != REG_SZ && !(expandable && type == REG_EXPAND_SZ)) ||
        (size > 0 && text[size - 1] != '\0')) {
        text[0] = '\0';
        // A wrong type, a missing zero and a text too long for the buffer are all reported as
        // ERROR_INVALID_DATA; other failures, such as a missing value, keep their own code.
        SetLastError(status == ERROR_SUCCESS || status == ERROR_MORE_DATA ? ERROR_INVALID_DATA
                                                                          : static_cast<DWORD>(status));
        return false;
    }
    // A value of zero bytes is valid and means an empty text; the query wrote nothing that could
    // end it.
    if (size == 0)
        text[0] = '\0';
    return true;
}

CUiSettingsValues::CUiSettingsValues() {
    Reset();
    if (m_key)
        RegCloseKey(m_key);
    m_key = nullptr;
    // Without a key the object still works: Load finds nothing, and the setters change only the
    // copy in memory.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &m_key, nullptr) != ERROR_SUCCESS)
        m_key = nullptr;
    Load();
}

CUiSettingsValues::~CUiSettingsValues() {
    if (m_key)
        RegCloseKey(m_key);
}

void CUiSettingsValues::Reset() {
#define UI_SETTING_BOOL(name, def) \
    m_##name = def;                \
    m_##name##Loaded = false;
#define UI_SETTING_INT(name, def) \
    m_##name = def;               \
    m_##name##Loaded = false;
#define UI_SETTING_TEXT(name) m_##name.clear();
#include "gui/Settings/UiSettingsValues.inc"
#undef UI_SETTING_BOOL
#undef UI_SETTING_INT
#undef UI_SETTING_TEXT
}

void CUiSettingsValues::Load() {
    DWORD dword = 0;
    char text[260];
// The field name is also the registry value name: FirstRun becomes m_FirstRun and L"FirstRun", so
// renaming a field loses the stored value. The loaded flag is set even when the default stayed.
#define UI_SETTING_BOOL(name, def)                  \
    if (ReadRegistryDword(m_key, L## #name, dword)) \
        m_##name = dword != 0;                      \
    m_##name##Loaded = true;
#define UI_SETTING_INT(name, def)                   \
    if (ReadRegistryDword(m_key, L## #name, dword)) \
        m_##name = static_cast<int>(dword);         \
    m_##name##Loaded = true;
// At most 259 characters and the zero fit; a longer text loads as empty.
#define UI_SETTING_TEXT(name) \
    m_##name = ReadRegistryText(m_key, #name, text, sizeof text) ? std::string(text) : std::string();
#include "gui/Settings/UiSettingsValues.inc"
#undef UI_SETTING_BOOL
#undef UI_SETTING_INT
#undef UI_SETTING_TEXT
}

void CUiSettingsValues::SetFlag(bool& field, bool& loaded, const wchar_t* name, bool flag) {
    // An unchanged flag is not written, so setting a flag to the default it already has creates no
    // registry value.
    if (field == flag)
        return;
    loaded = true;
    field = flag;
    DWORD value = flag ? 1 : 0;
    if (m_key)
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

#define UI_SETTING_SETTER(name)                               \
    void CUiSettingsValues::Set##name(bool flag) {            \
        SetFlag(m_##name, m_##name##Loaded, L## #name, flag); \
    }
UI_SETTING_SETTER(SchedulerEnabled)
UI_SETTING_SETTER(EnableVirusbaseUpdates)
UI_SETTING_SETTER(EnableProgramUpdates)
UI_SETTING_SETTER(ShowMainCloseDialog)
UI_SETTING_SETTER(FirstRun)
UI_SETTING_SETTER(NeedResetISActive)
UI_SETTING_SETTER(NeedResetASActive)
UI_SETTING_SETTER(EnableOnlineStatistics)
UI_SETTING_SETTER(EnableNotInstalledUpdateReminder)
UI_SETTING_SETTER(DisableSplashScreen)
#undef UI_SETTING_SETTER

CUiSettings::CUiSettings() : m_values(new CUiSettingsValues) {}

CUiSettings::~CUiSettings() {
    // Another object may have registered itself since; only this object's own registration is
    // withdrawn.
    if (g_settings == this)
        g_settings = nullptr;
    delete m_values;
}

void CUiSettings::LoadLastScanned(CryxTrayIcon* tray) {
    HKEY key = nullptr;
    m_lastScanned[0] = '\0';
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        // A text, terminated, that fits the buffer; anything else leaves it empty.
        ReadRegistryText(key, "LastScanned", m_lastScanned, sizeof m_lastScanned, false);
        RegCloseKey(key);
    }
    m_tray = tray;
    m_reserved[0] = m_reserved[1] = 0;
    // Registered even when the key could not be opened; the last scanned text is then empty.
    g_settings = this;
}

CUiSettings* GetUiSettings() {
    return g_settings;
}
