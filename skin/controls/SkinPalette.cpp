/*
 * Keeps the skin's colours in one array and finds them by index through a fixed table. A table
 * row, its stored colour and its published key share one position, so the table's order decides
 * all three. Choosing scheme 1 to 4 copies that scheme's column over the whole array, so single
 * colours set through SetSkinColor have to come after it.
 */
#include "SkinPalette.h"

#include <array>

namespace {

// With more rows than this the table does not compile; with fewer, the rest would be rows of index
// 0 with a null key.
constexpr int kEntries = 26;

// Stands for "the system colour of this index at the moment the scheme is chosen" in a preset.
constexpr COLORREF kSystem = 0xFF000000;
// A plain colour leaves the top byte 0, so 0xFF there can serve as the mark:
// System(COLOR_BTNSHADOW) is 0xFF000010.
constexpr COLORREF System(int index) {
    return kSystem | static_cast<COLORREF>(index);
}

// Scheme n is column n - 1. The colours are COLORREF values with red in the lowest byte: 0xC56A31
// is red 0x31, green 0x6A, blue 0xC5.
struct Entry {
    int index;
    const wchar_t* key;
    COLORREF schemes[4];
};

constexpr std::array<Entry, kEntries> kTable = {{
    {COLOR_MENU, L"clr_menu", {0xF7F7F7, 0xF7F7F7, 0xF7F7F7, 0xFFFFFF}},
    {COLOR_WINDOW, L"clr_window", {0xF7F7F7, 0xF7F7F7, 0xF7F7F7, 0xFFFFFF}},
    {COLOR_MENUTEXT, L"clr_menutext", {0x404040, 0x000001, 0x000000, 0x000000}},
    {COLOR_WINDOWTEXT, L"clr_windowtext", {0x404040, 0x000001, 0x000000, 0x000000}},
    {COLOR_ACTIVEBORDER, L"clr_activeborder", {0xA7A0A0, 0xB6B6B6, 0x0A83AA, 0x6A6A6A}},
    {COLOR_INACTIVEBORDER, L"clr_inactiveborder", {0xD7D4D4, 0xDEDEDE, 0x91C7D9, 0xDBDBDB}},
    {COLOR_HIGHLIGHT, L"clr_highlight", {0x969696, 0x969696, 0x7CCBEA, 0xC56A31}},
    {COLOR_HIGHLIGHTTEXT, L"clr_highlighttext", {0x010101, 0x010101, 0x010101, 0xFFFFFF}},
    {COLOR_GRAYTEXT, L"clr_graytext", {0x8C8C8C, 0x8C8C8C, 0x0A83AA, 0xC9C9C9}},
    {COLOR_BTNTEXT, L"clr_btntext", {0x404040, 0x000001, 0x000000, 0x000000}},
    {SKCLR_MENUHILIGHT, L"clr_menuhilight", {0x878787, 0x878787, 0x7CCBEA, 0xC56A31}},
    {SKCLR_MENUHILIGHTTEXT, L"clr_menuhilighttext", {0xF7F7F7, 0xF7F7F7, 0x010101, 0xFFFFFF}},
    {SKCLR_GRAYBACKGROUND, L"clr_graybackground", {0xF7F7F7, 0xF7F7F7, 0xF7F7F7, 0xFFFFFF}},
    {SKCLR_LISTHEADBK, L"clr_listheadbk", {0x878787, 0xBBBBBC, 0x36A4D0, 0xF2F2F2}},
    {SKCLR_LISTHEADTEXT, L"clr_listheadtext", {0xF7F7F7, 0xF7F7F7, 0xF7F7F7, 0x515151}},
    {SKCLR_BTNNORMAL, L"clr_btnnormal", {0x3D3D3D, 0x515151, 0x565656, 0x000000}},
    {SKCLR_BTNSELECTED, L"clr_btnselected", {0x3D3D3D, 0x515151, 0x636363, 0x000000}},
    {SKCLR_BTNOVER, L"clr_btnover", {0x3D3D3D, 0x515151, 0x5C5C5C, 0x000000}},
    {SKCLR_BTNFOCUS, L"clr_btnfocus", {0x3D3D3D, 0x515151, 0x565656, 0x000000}},
    {SKCLR_BTNDISABLED, L"clr_btndisabled", {0xA8A8A8, 0xB0B0B0, 0x74A9BB, 0xBDBDBD}},
    {SKCLR_BTNTEXTSHADOW, L"clr_btntextshadow", {0xF0F0F0, 0xF0F0F0, 0xE7F0F3, 0xFFFFFF}},
    {SKCLR_LBLDISABLEDTEXT, L"clr_lbldisabledtext", {0x646464, 0x808080, 0x808080, 0xBEBEBE}},
    {SKCLR_LBLDISABLEDBACK,
     L"clr_lbldisabledback",
     {System(COLOR_BTNSHADOW), System(COLOR_BTNSHADOW), 0x0000F7, 0xFFFFFF}},
    {SKCLR_LBTEXT, L"clr_lbtext", {System(COLOR_BTNTEXT), System(COLOR_BTNTEXT), 0x010101, 0x515151}},
    {SKCLR_LBBACK, L"clr_lbback", {System(COLOR_BTNFACE), System(COLOR_BTNFACE), 0xFFFFFF, 0xFFFFFF}},
    {SKCLR_EDITBORDER, L"clr_editborder", {0xA7A0A0, 0xB6B6B6, 0x0A83AA, 0xAAAAAA}},
}};

constexpr std::array<SkinPaletteKey, kEntries> MakeKeys() {
    std::array<SkinPaletteKey, kEntries> keys{};
    for (int i = 0; i < kEntries; ++i)
        keys[static_cast<size_t>(i)] = {kTable[static_cast<size_t>(i)].index,
                                        kTable[static_cast<size_t>(i)].key};
    return keys;
}
// Static and constant, so the pointer handed out by GetSkinPaletteKeys stays valid while the
// program runs.
constexpr std::array<SkinPaletteKey, kEntries> kKeys = MakeKeys();

// Static storage, zero before the skin loads: every entry black, scheme 0. Written and read on the
// interface thread only.
COLORREF g_colors[kEntries];
int g_scheme;

int Slot(int index) {
    for (int i = 0; i < kEntries; ++i) {
        if (kTable[static_cast<size_t>(i)].index == index)
            return i;
    }
    return -1;
}

}  // namespace

int GetSkinColor(int index) {
    int slot = Slot(index);
    // A 24-bit colour is never negative as an int, which sets -1 apart; test for it before using
    // the result as a COLORREF.
    return slot < 0 ? -1 : static_cast<int>(g_colors[slot]);
}

void SetSkinColor(int index, COLORREF color) {
    int slot = Slot(index);
    if (slot >= 0)
        g_colors[slot] = color;
}

void SetSkinColorScheme(int scheme) {
    // Stored ahead of the range check, so a scheme of 0 or 9 is reported back while the colours
    // stay as they were.
    g_scheme = scheme;
    if (scheme < 1 || scheme > 4)
        return;
    for (int i = 0; i < kEntries; ++i) {
        COLORREF preset = kTable[static_cast<size_t>(i)].schemes[scheme - 1];
        // The system colour is copied, not linked: 0xFF000010 reads GetSysColor(16) now, and a
        // later change of the system colours shows only when a scheme is chosen again.
        g_colors[i] = (preset & kSystem) == kSystem ? GetSysColor(static_cast<int>(preset & 0xFF)) : preset;
    }
}

int GetSkinColorScheme() {
    return g_scheme;
}

const SkinPaletteKey* GetSkinPaletteKeys(int* count) {
    if (count)
        *count = kEntries;
    return kKeys.data();
}
