/*
 * Checks how the interface settings are loaded from and written to the registry, using the real
 * HKEY_CURRENT_USER of whoever runs the tests. A test stores raw values through the fixture's
 * helpers and then builds the settings object, because the values are read during construction, or
 * by LoadLastScanned for the last scanned path. It then compares the members with the defaults or
 * with what was stored.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/Settings/UiSettings.h"

namespace {

// Each test starts from a user without the settings key.
class UiSettingsTest : public ::testing::Test {
protected:
    // The result is ignored because the tree may not exist yet.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Telvar Fullguard"); }
    void TearDown() override {
        if (m_key)
            RegCloseKey(m_key);
    }

    // Creates the key on first use and not in SetUp, so MissingKeyGivesTheDefaults, which does not
    // call it, really runs without one.
    HKEY Key() {
        if (!m_key) {
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, UI_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &m_key, nullptr),
                      ERROR_SUCCESS);
        }
        return m_key;
    }
    // Type and size go to the registry as given, which lets a test store shapes that do not fit,
    // such as a REG_DWORD of 2 bytes.
    void Put(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(Key(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    void PutDword(const char* name, DWORD value) { Put(name, REG_DWORD, &value, sizeof value); }
    // The size counts the terminating null unless `terminated` is false: "7" is stored as 2 bytes,
    // or as 1 without it.
    void PutText(const char* name, const std::string& text, bool terminated = true) {
        Put(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + (terminated ? 1 : 0)));
    }
    bool Stored(const wchar_t* name, DWORD& value) { return ReadRegistryDword(Key(), name, value); }

    HKEY m_key = nullptr;
};

TEST_F(UiSettingsTest, MissingKeyGivesTheDefaults) {
    CUiSettingsValues values;
    EXPECT_TRUE(values.m_LoadAtStartup);
    EXPECT_FALSE(values.m_User);
    EXPECT_FALSE(values.m_EnableAsssistant);
    EXPECT_TRUE(values.m_ScanIncsideArchives);
    EXPECT_EQ(values.m_ComboCountry, 221);
    EXPECT_EQ(values.m_LetterSize, 500);
    EXPECT_EQ(values.m_UserCountry, -1);
    EXPECT_EQ(values.m_DBUNA, 256);
    EXPECT_EQ(values.m_EnableHomepageChangedAlert, 2);
    EXPECT_EQ(values.m_ISScanMask, "");
    // True even though nothing was stored, so these flags do not tell that a value was found.
    EXPECT_TRUE(values.m_LoadAtStartupLoaded);
    EXPECT_TRUE(values.m_DisableSplashScreenLoaded);
    EXPECT_TRUE(values.m_UserCountryLoaded);
}

TEST_F(UiSettingsTest, ValuesOfTheWrongShapeTakeTheirDefaults) {
    PutText("ComboCountry", "7");  // text where a number belongs
    // The leading 9 shows up a loader that takes the bytes regardless of size: it could give 9
    // where 500 and -1 are expected.
    const unsigned char eight[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    Put("LetterSize", REG_BINARY, eight, sizeof eight);  // more than 4 bytes
    Put("UserState", REG_DWORD, eight, 2);               // fewer than 4 bytes
    PutDword("User", 7);                                 // any non-zero is true
    PutDword("LoadAtStartup", 0);
    PutDword("UserCountry", 44);
    PutDword("EnableAsssistant", 1);  // the stored name, spelling and all
    // With the terminator this is 261 bytes, one more than the 259 characters and terminator that
    // ISScanMask below still accepts.
    PutText("DontShowPopupDomainNames", std::string(260, 'd'));
    PutText("DontShowPopupProcessNames", "unterminated", false);
    const std::string mask(259, 'm');  // the longest text, here in the expandable form
    Put("ISScanMask", REG_EXPAND_SZ, mask.c_str(), static_cast<DWORD>(mask.size() + 1));
    PutDword("ScanIncsideArchives", 0);

    CUiSettingsValues values;
    EXPECT_EQ(values.m_ComboCountry, 221);
    EXPECT_EQ(values.m_LetterSize, 500);
    EXPECT_EQ(values.m_UserState, -1);
    EXPECT_TRUE(values.m_User);
    EXPECT_FALSE(values.m_LoadAtStartup);
    EXPECT_EQ(values.m_UserCountry, 44);
    EXPECT_TRUE(values.m_EnableAsssistant);
    EXPECT_FALSE(values.m_ScanIncsideArchives);
    EXPECT_EQ(values.m_ISScanMask, std::string(259, 'm'));
    EXPECT_EQ(values.m_DontShowPopupDomainNames, "");
    EXPECT_EQ(values.m_DontShowPopupProcessNames, "");
}

TEST_F(UiSettingsTest, SettersWriteOnlyChanges) {
    CUiSettingsValues values;
    DWORD stored = 0;
    // The held value again: nothing is written.
    values.SetFirstRun(true);
    values.SetDisableSplashScreen(false);
    EXPECT_FALSE(Stored(L"FirstRun", stored));
    EXPECT_FALSE(Stored(L"DisableSplashScreen", stored));

    values.SetFirstRun(false);
    values.SetEnableVirusbaseUpdates(false);
    values.SetDisableSplashScreen(true);
    ASSERT_TRUE(Stored(L"FirstRun", stored));
    EXPECT_EQ(stored, 0u);
    ASSERT_TRUE(Stored(L"EnableVirusbaseUpdates", stored));
    EXPECT_EQ(stored, 0u);
    ASSERT_TRUE(Stored(L"DisableSplashScreen", stored));
    EXPECT_EQ(stored, 1u);

    // Another writer's value is left alone while this copy holds the same flag.
    PutDword("FirstRun", 5);
    // The setter compares with the flag held in the object, not with the registry. It already
    // holds false, so the 5 stays; a write would have made it 0.
    values.SetFirstRun(false);
    ASSERT_TRUE(Stored(L"FirstRun", stored));
    EXPECT_EQ(stored, 5u);

    CUiSettingsValues again;
    EXPECT_FALSE(again.m_EnableVirusbaseUpdates);
    EXPECT_TRUE(again.m_DisableSplashScreen);
}

// Unlike ISScanMask above, this text is refused in the expandable form. The explicit length 8 in
// the cases keeps the null, which would otherwise end the string after 7 characters.
TEST_F(UiSettingsTest, LastScannedIsATerminatedTextThatFits) {
    struct Case {
        const char* what;
        DWORD type;
        std::string data;  // stored as given, no terminator added
        std::string expected;
    } cases[] = {
        {"text", REG_SZ, std::string("C:\\Data\0", 8), "C:\\Data"},
        {"259 characters", REG_SZ, std::string(259, 'p') + '\0', std::string(259, 'p')},
        {"260 characters", REG_SZ, std::string(260, 'p') + '\0', ""},
        {"no terminator", REG_SZ, std::string(20, 'p'), ""},
        {"binary", REG_BINARY, std::string("C:\\Data\0", 8), ""},
        {"expandable", REG_EXPAND_SZ, std::string("C:\\Data\0", 8), ""},
        {"empty", REG_SZ, std::string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("LastScanned", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        CUiSettings settings;
        settings.LoadLastScanned(nullptr);
        EXPECT_EQ(std::string(settings.LastScanned()), c.expected);
        // The object is reachable through GetUiSettings while it lives; it ends with the pass, so
        // after the loop the answer is null.
        EXPECT_EQ(GetUiSettings(), &settings);
    }
    EXPECT_EQ(GetUiSettings(), nullptr);
    // The last case left an empty value behind; deleting it tests a missing one.
    RegDeleteValueA(Key(), "LastScanned");
    CUiSettings none;
    none.LoadLastScanned(nullptr);
    EXPECT_STREQ(none.LastScanned(), "");
}

}  // namespace
