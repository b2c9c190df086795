/*
 * Reads which Windows the process runs on, turns the user's country into a language and a font
 * character set, and keeps fifteen integers for the skin. Each CVSVersion fills its version and
 * detects its own language, but takes its character set from the language of the process-wide
 * instance. That instance is made by the first GetVSVersion call, with g_makingGlobal raised
 * meanwhile. The integers live in one global array that the setters overwrite and
 * GetSkinParameters hands out by pointer.
 */
#include "VSVersion.h"

#include <cstring>

namespace {

constexpr int kLanguageJapanese = 1;
constexpr int kLanguageThai = 2;

// Set while the process-wide instance is being made: it takes its character set from its own language.
bool g_makingGlobal = false;

int g_skinParameters[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 20, 10, 0, 7, 7};

}  // namespace

CVSVersion::CVSVersion() {
    std::memset(&m_version, 0, sizeof(m_version));
    m_version.dwOSVersionInfoSize = sizeof(m_version);
    GetVersionExA(&m_version);
    DetectLanguage();
    // GetVSVersion here would enter its own static's initialisation again while that is still
    // running, so the instance being made uses m_language.
    m_charset = CharsetOfLanguage(g_makingGlobal ? m_language : GetVSVersion().GetLanguage());
}

CVSVersion::~CVSVersion() = default;

bool CVSVersion::IsWin2000OrLater(const OSVERSIONINFOA& version) {
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
}

int CVSVersion::CharsetOfLanguage(int language) {
    switch (language) {
        case kLanguageJapanese:
            return SHIFTJIS_CHARSET;
        case kLanguageThai:
            return THAI_CHARSET;
        default:
            return DEFAULT_CHARSET;
    }
}

void CVSVersion::DetectLanguage() {
    m_language = 0;
    char country[100] = {};
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof(country)))
        return;
    if (lstrcmpiA(country, "JP") == 0)
        m_language = kLanguageJapanese;
    else if (lstrcmpiA(country, "TH") == 0)
        m_language = kLanguageThai;
}

CVSVersion& GetVSVersion() {
    // The flag is raised before the instance is made and lowered once it exists.
    struct Holder {
        // Members are initialised in declaration order, so this one must stay above version.
        bool making = (g_makingGlobal = true);
        CVSVersion version;
        Holder() { g_makingGlobal = false; }
    };
    static Holder holder;
    return holder.version;
}

void SetSkinParameters(int p1, int p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9, int p10,
                       int p11, int p12, int p13, int p14, int p15) {
    const int values[15] = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15};
    std::memcpy(g_skinParameters, values, sizeof(values));
}

void SetDialogFrameDefaults(int borderWidth, int closeX, int closeY) {
    g_skinParameters[11] = borderWidth;
    g_skinParameters[13] = closeX;
    g_skinParameters[14] = closeY;
}

const int* GetSkinParameters() {
    return g_skinParameters;
}
