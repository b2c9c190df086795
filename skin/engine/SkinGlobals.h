// The skinned menus' drawing cache: colours by system colour index falling back to the system's, five fonts
// made on first use, and caches of brushes, pens and bitmaps. Used on the interface thread only.
#pragma once

#include <afxwin.h>

#include <map>
#include <memory>
#include <string>

class CSkinGlobals {
public:
    CSkinGlobals();
    virtual ~CSkinGlobals();

    // The stored colour, else the system's (255 stands for COLOR_BTNFACE), stored; black is kept as 1.
    COLORREF GetColor(int index);
    // 0 becomes 1; 0xFFFFFFFF removes the entry.
    void SetColor(int index, COLORREF color);

    // 0 symbol, 1 status, 2 default, 3 message, 4 caption font; null for any other kind.
    CFont* GetFont(int kind);
    CFont* GetDefaultFont();
    CFont* GetStatusFont();
    CFont* GetMessageFont();
    CFont* GetCaptionFont();
    // "Marlett" at the menu's height, in the symbol character set; kept once made.
    CFont* GetMarlettFont();

    // The fonts' handles go (they are made again on use), and every cache empties.
    void Reset();
    void ClearCaches();
    // The bitmaps of ids 0 to 27.
    void ClearBitmaps();

    // Overrides of every font made here: a face, a height in points (1 or more) or else in pixels.
    std::wstring m_faceName;
    int m_pointSize = 0;
    int m_pixelHeight = 0;

private:
    enum { FontSymbol, FontStatus, FontDefault, FontMessage, FontCaption, FontKinds };
    CFont* SystemFont(int kind);

    std::map<int, COLORREF> m_colors;
    std::map<COLORREF, std::unique_ptr<CBrush>> m_brushes;
    std::map<COLORREF, std::unique_ptr<CPen>> m_pens;
    std::map<int, std::unique_ptr<CBitmap>> m_bitmaps;
    CFont m_fonts[FontKinds];
};

// Completes the description (character set by the interface language, TrueType output, antialiased, the
// globals' face and height overrides) and attaches a font made from it; 0 without a font or a description.
BOOL FillSkinLogFont(const CSkinGlobals* globals, CFont* font, LOGFONTW* description);

// 0: a fresh "Marlett" symbol font, good until the next call (every call deletes the last one); 2: the shared
// Tahoma menu font that the first skin globals made; any other: the stock ANSI_VAR_FONT.
CFont* GetSkinFont(int which);
