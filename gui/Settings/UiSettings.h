// The interface's own per-user settings under HKCU "Software\Telvar Fullguard\Settings", apart from the
// core service's options. Read once when made; a setter writes its value at once when it changes it.
#pragma once

#include <windows.h>

#include <string>

class CryxTrayIcon;

#define UI_SETTINGS_KEY L"Software\\Telvar Fullguard\\Settings"

class CUiSettingsValues {
public:
    CUiSettingsValues();
    ~CUiSettingsValues();
    CUiSettingsValues(const CUiSettingsValues&) = delete;
    CUiSettingsValues& operator=(const CUiSettingsValues&) = delete;

    // Every field to its default, every loaded flag cleared.
    void Reset();

    void SetSchedulerEnabled(bool flag);
    void SetEnableVirusbaseUpdates(bool flag);
    void SetEnableProgramUpdates(bool flag);
    void SetShowMainCloseDialog(bool flag);
    void SetFirstRun(bool flag);
    void SetNeedResetISActive(bool flag);
    void SetNeedResetASActive(bool flag);
    void SetEnableOnlineStatistics(bool flag);
    void SetEnableNotInstalledUpdateReminder(bool flag);
    void SetDisableSplashScreen(bool flag);

    // Read by the pages directly; a field's loaded flag says it was read or set.
#define UI_SETTING_BOOL(name, def) \
    bool m_##name = def;           \
    bool m_##name##Loaded = false;
#define UI_SETTING_INT(name, def) \
    int m_##name = def;           \
    bool m_##name##Loaded = false;
#define UI_SETTING_TEXT(name) std::string m_##name;
#include "gui/Settings/UiSettingsValues.inc"
#undef UI_SETTING_BOOL
#undef UI_SETTING_INT
#undef UI_SETTING_TEXT

private:
    void Load();
    void SetFlag(bool& field, bool& loaded, const wchar_t* name, bool flag);

    HKEY m_key = nullptr;
};

// The application-wide settings: the values copy, the last scanned text and the tray icon.
class CUiSettings {
public:
    CUiSettings();
    ~CUiSettings();
    CUiSettings(const CUiSettings&) = delete;
    CUiSettings& operator=(const CUiSettings&) = delete;

    // Reads "LastScanned", keeps the tray icon and becomes the application's settings object.
    void LoadLastScanned(CryxTrayIcon* tray);

    const char* LastScanned() const { return m_lastScanned; }
    CUiSettingsValues& Values() { return *m_values; }
    CryxTrayIcon* Tray() const { return m_tray; }

private:
    char m_lastScanned[260] = {};
    CUiSettingsValues* m_values = nullptr;
    CryxTrayIcon* m_tray = nullptr;
    DWORD m_reserved[2] = {};
};

// The application's settings object once LoadLastScanned ran; null before.
CUiSettings* GetUiSettings();

// Reads a REG_SZ (or, when `expandable`, a REG_EXPAND_SZ) of at most `capacity` - 1 characters ending in
// its zero; false, and an empty text, for a missing, mistyped, unterminated or longer value.
bool ReadRegistryText(HKEY key, const char* name, char* text, DWORD capacity, bool expandable = true);
// A REG_DWORD of exactly 4 bytes.
bool ReadRegistryDword(HKEY key, const wchar_t* name, DWORD& value);
