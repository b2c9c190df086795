// What the skinned windows need to know of the machine: Windows 2000 or later, and the character set of
// every skinned font (Japanese and Thai skins need their own); and the skin parameter block.
#pragma once

#include <windows.h>

class CVSVersion {
public:
    CVSVersion();
    virtual ~CVSVersion();

    bool IsWin2000OrLater() const { return IsWin2000OrLater(m_version); }
    static bool IsWin2000OrLater(const OSVERSIONINFOA& version);
    // 0 any other, 1 Japanese, 2 Thai: from the user's country.
    int GetLanguage() const { return m_language; }
    // DEFAULT_CHARSET, SHIFTJIS_CHARSET or THAI_CHARSET, or what SetCharset gave.
    int GetCharset() const { return m_charset; }
    void SetCharset(int charset) { m_charset = charset; }

    static int CharsetOfLanguage(int language);

private:
    void DetectLanguage();

    OSVERSIONINFOA m_version;
    int m_language = 0;
    int m_charset = DEFAULT_CHARSET;
};

// The process-wide instance, made on first use rather than during static initialisation, so that it never
// reads the platform's configuration before that exists; it lives until exit.
CVSVersion& GetVSVersion();

// Fifteen values the interface gives once at start, in call order.
void SetSkinParameters(int p1, int p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9, int p10,
                       int p11, int p12, int p13, int p14, int p15);
// The dialog frame defaults of the skin's browse_init: the twelfth, fourteenth and fifteenth values.
void SetDialogFrameDefaults(int borderWidth, int closeX, int closeY);
// The block as stored: before SetSkinParameters the tenth to twelfth are 4, 20, 10 and the last two 7, 7.
const int* GetSkinParameters();
