// The process-wide skin colour palette: 26 colours addressed by system-colour index (4, 5, 7, 8, 10, 11, 13,
// 14, 17, 18) or skin index (70 to 85), and the four built-in schemes that preset them all.
#pragma once

#include <windows.h>

// Skin indices beyond the system colours.
#define SKCLR_MENUHILIGHT 70
#define SKCLR_MENUHILIGHTTEXT 71
#define SKCLR_GRAYBACKGROUND 72
#define SKCLR_LISTHEADBK 73
#define SKCLR_LISTHEADTEXT 74
#define SKCLR_BTNNORMAL 75
#define SKCLR_BTNSELECTED 76
#define SKCLR_BTNOVER 77
#define SKCLR_BTNFOCUS 78
#define SKCLR_BTNDISABLED 79
#define SKCLR_BTNTEXTSHADOW 80
#define SKCLR_LBLDISABLEDTEXT 81
#define SKCLR_LBLDISABLEDBACK 82
#define SKCLR_LBTEXT 83
#define SKCLR_LBBACK 84
#define SKCLR_EDITBORDER 85

// The entry's colour, or -1 for an index that has no entry.
int GetSkinColor(int index);
// An index without an entry is ignored.
void SetSkinColor(int index, COLORREF color);
// Stores the scheme number whatever it is; 1 to 4 also overwrite every entry with that scheme's preset
// (entries taken from the system colours read them now).
void SetSkinColorScheme(int scheme);
int GetSkinColorScheme();

// The skin key of each entry ("clr_window" for 5), in table order; the skin file sets an entry under its key
// and a named skin colour of that key yields it.
struct SkinPaletteKey {
    int index;
    const wchar_t* key;
};
const SkinPaletteKey* GetSkinPaletteKeys(int* count);
