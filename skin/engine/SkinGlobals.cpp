/*
 * Supplies fonts and colours for drawing, made on request and then kept, so a changed override or
 * system setting shows only after a reset. Colours missing from the map come from the system and
 * are stored on the way out. The text fonts of an object start from a description that
 * FillSkinLogFont completes with the overrides, while its symbol font is made directly. Two more
 * fonts belong to the whole process and are handed out by GetSkinFont.
 */
#include "SkinGlobals.h"

#include "VSVersion.h"

namespace {

// The shared menu font and the symbol font of GetSkinFont: process-wide, on the interface thread.
CFont& MenuFont() {
    static CFont font;
    return font;
}
CFont& SymbolFont() {
    static CFont font;
    return font;
}

// The font must hold no handle yet, since CreateFont attaches a new one: one caller checks for
// that, the other deletes first. The positive height is a cell height: a menu size of 19 gives 13.
BOOL CreateMarlett(CFont& font) {
    return font.CreateFont(GetSystemMetrics(SM_CYMENUSIZE) - 6, 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE,
                           SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett");
}

}  // namespace

// The menu font outlives this object: a later one finds the handle and makes nothing, and neither
// the destructor nor Reset deletes it.
CSkinGlobals::CSkinGlobals() {
    if (!MenuFont().GetSafeHandle())
        MenuFont().CreateFont(GetSystemMetrics(SM_CYMENUSIZE) - 6, 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE,
                              static_cast<BYTE>(GetVSVersion().GetCharset()), 0, 0, 0, 0, L"Tahoma");
}

CSkinGlobals::~CSkinGlobals() {
    for (CFont& font : m_fonts)
        font.DeleteObject();
    ClearCaches();
    ClearBitmaps();
}

COLORREF CSkinGlobals::GetColor(int index) {
    if (auto it = m_colors.find(index); it != m_colors.end())
        return it->second;
    COLORREF system = GetSysColor(index == 255 ? COLOR_BTNFACE : index);
    SetColor(index, system);
    // Read back from the map because SetColor turns 0 into 1; returning system would give black
    // one value on the first call and another afterwards.
    return m_colors[index];
}

void CSkinGlobals::SetColor(int index, COLORREF color) {
    if (color == 0xFFFFFFFF) {
        m_colors.erase(index);
        return;
    }
    m_colors[index] = color == 0 ? 1 : color;
}

CFont* CSkinGlobals::GetFont(int kind) {
    switch (kind) {
        case FontSymbol:
            return GetMarlettFont();
        case FontStatus:
            return GetStatusFont();
        case FontDefault:
            return GetDefaultFont();
        case FontMessage:
            return GetMessageFont();
        case FontCaption:
            return GetCaptionFont();
        default:
            return nullptr;
    }
}

CFont* CSkinGlobals::GetDefaultFont() {
    CFont& font = m_fonts[FontDefault];
    if (!font.GetSafeHandle()) {
        LOGFONTW description = {};
        description.lfHeight = -11;
        description.lfWeight = FW_NORMAL;
        description.lfCharSet = static_cast<BYTE>(GetVSVersion().GetCharset());
        lstrcpynW(description.lfFaceName, L"Tahoma", LF_FACESIZE);
        FillSkinLogFont(this, &font, &description);
    }
    return &font;
}

CFont* CSkinGlobals::SystemFont(int kind) {
    CFont& font = m_fonts[kind];
    if (!font.GetSafeHandle()) {
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof(metrics);
        // If the call fails, the font stays without a handle, its address is returned all the
        // same, and the next request tries again.
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
            LOGFONTW& description = kind == FontStatus    ? metrics.lfStatusFont
                                    : kind == FontMessage ? metrics.lfMessageFont
                                                          : metrics.lfCaptionFont;
            FillSkinLogFont(this, &font, &description);
        }
    }
    return &font;
}

CFont* CSkinGlobals::GetStatusFont() {
    return SystemFont(FontStatus);
}

CFont* CSkinGlobals::GetMessageFont() {
    return SystemFont(FontMessage);
}

CFont* CSkinGlobals::GetCaptionFont() {
    return SystemFont(FontCaption);
}

CFont* CSkinGlobals::GetMarlettFont() {
    CFont& font = m_fonts[FontSymbol];
    if (!font.GetSafeHandle())
        CreateMarlett(font);
    return &font;
}

void CSkinGlobals::Reset() {
    for (CFont& font : m_fonts)
        font.DeleteObject();
    ClearCaches();
    ClearBitmaps();
}

void CSkinGlobals::ClearCaches() {
    // The brushes and pens delete their GDI objects as they go.
    m_brushes.clear();
    m_pens.clear();
    m_colors.clear();
}

void CSkinGlobals::ClearBitmaps() {
    for (int id = 0; id <= 27; ++id)
        m_bitmaps.erase(id);
}

BOOL FillSkinLogFont(const CSkinGlobals* globals, CFont* font, LOGFONTW* description) {
    if (!font || !description)
        return FALSE;
    if (description->lfCharSet == 0)
        description->lfCharSet = DEFAULT_CHARSET;
    int language = GetVSVersion().GetLanguage();
    if (language == 1)
        description->lfCharSet = SHIFTJIS_CHARSET;
    else if (language == 2)
        description->lfCharSet = THAI_CHARSET;
    description->lfQuality = ANTIALIASED_QUALITY;
    description->lfOutPrecision = OUT_TT_PRECIS;
    if (globals) {
        if (!globals->m_faceName.empty())
            lstrcpynW(description->lfFaceName, globals->m_faceName.c_str(), LF_FACESIZE);
        // Points win over pixels. At 96 dots per inch 9 points give a height of -12; the minus
        // sign asks for character height instead of cell height.
        if (globals->m_pointSize >= 1)
            description->lfHeight = -MulDiv(globals->m_pointSize, 96, 72);
        else if (globals->m_pixelHeight > 0)
            description->lfHeight = -globals->m_pixelHeight;
    }
    // The old font must go before Attach, which expects an empty object. If no new font can be
    // made, Attach gets null and returns 0, and the font stays empty.
    font->DeleteObject();
    return font->Attach(CreateFontW(description->lfHeight, 0, 0, 0, description->lfWeight, FALSE, FALSE,
                                    FALSE, description->lfCharSet, 0, 0, ANTIALIASED_QUALITY, 0,
                                    description->lfFaceName));
}

CFont* GetSkinFont(int which) {
    SymbolFont().DeleteObject();
    switch (which) {
        case 0:
            CreateMarlett(SymbolFont());
            return &SymbolFont();
        case 2:
            return &MenuFont();
        default:
            // FromHandle may return a temporary object that MFC deletes in idle time, so this
            // pointer is for immediate use and not for keeping.
            return CFont::FromHandle(static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
    }
}
