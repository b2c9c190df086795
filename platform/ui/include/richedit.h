// The rich edit control ("RichEdit20A"): character formats, streaming, ranges and its notifications.
#pragma once

#include "commctrl.h"
#include "win/base.h"
#include "wingdi.h"
#include "winuser.h"

// Defines the message numbers, flag bits and structures through which a program and a rich edit
// control talk. Requests go to the control as EM_ messages, mostly with a structure's address in
// lParam; the EN_ codes come back to the parent in structures that begin with an NMHDR. The ENM_
// bits choose which notifications are sent, and the CFM_ bits choose which members of a character
// format count. Both sides read the same memory, so member order and sizes are part of the
// contract.
#define RICHEDIT_CLASSA "RichEdit20A"
#define RICHEDIT_CLASS20A "RichEdit20A"
#define RICHEDIT_CLASSW L"RichEdit20W"

// Numbers from WM_USER (0x0400) up belong to the window class: this one is 0x0432, and a window of
// another class may take the same number for something else.
#define EM_CANPASTE (WM_USER + 50)
#define EM_DISPLAYBAND (WM_USER + 51)
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXLINEFROMCHAR (WM_USER + 54)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_FINDTEXT (WM_USER + 56)
#define EM_FORMATRANGE (WM_USER + 57)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_GETPARAFORMAT (WM_USER + 61)
#define EM_GETSELTEXT (WM_USER + 62)
#define EM_HIDESELECTION (WM_USER + 63)
#define EM_REQUESTRESIZE (WM_USER + 65)
#define EM_SELECTIONTYPE (WM_USER + 66)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETCHARFORMAT (WM_USER + 68)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_SETPARAFORMAT (WM_USER + 71)
#define EM_STREAMIN (WM_USER + 73)
#define EM_STREAMOUT (WM_USER + 74)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_SETOPTIONS (WM_USER + 77)
#define EM_GETOPTIONS (WM_USER + 78)
#define EM_AUTOURLDETECT (WM_USER + 91)
#define EM_GETTEXTLENGTHEX (WM_USER + 95)

#define EN_MSGFILTER 0x0700
#define EN_REQUESTRESIZE 0x0701
#define EN_SELCHANGE 0x0702
#define EN_DROPFILES 0x0703
#define EN_PROTECTED 0x0704
#define EN_LINK 0x070B

#define ENM_NONE 0x00000000
// EM_SETEVENTMASK replaces the whole mask. To add one notification, read the mask with
// EM_GETEVENTMASK and OR the new bit in.
#define ENM_CHANGE 0x00000001
#define ENM_UPDATE 0x00000002
#define ENM_SCROLL 0x00000004
#define ENM_SCROLLEVENTS 0x00000008
#define ENM_KEYEVENTS 0x00010000
#define ENM_MOUSEEVENTS 0x00020000
#define ENM_REQUESTRESIZE 0x00040000
#define ENM_SELCHANGE 0x00080000
#define ENM_DROPFILES 0x00100000
#define ENM_PROTECTED 0x00200000
#define ENM_LINK 0x04000000

#define CFM_BOLD 0x00000001
#define CFM_ITALIC 0x00000002
#define CFM_UNDERLINE 0x00000004
#define CFM_STRIKEOUT 0x00000008
#define CFM_PROTECTED 0x00000010
#define CFM_LINK 0x00000020
#define CFM_WEIGHT 0x00400000
#define CFM_BACKCOLOR 0x04000000
#define CFM_CHARSET 0x08000000
#define CFM_OFFSET 0x10000000
#define CFM_FACE 0x20000000
#define CFM_COLOR 0x40000000
#define CFM_SIZE 0x80000000
// The protected bit has the same value (0x10) under its CFE_ and CFM_ names, so the mask comes to
// 0x4000003F.
#define CFM_EFFECTS \
    (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT | CFE_PROTECTED | CFM_LINK)
#define CFM_ALL (CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET)
#define CFE_BOLD 0x00000001
#define CFE_ITALIC 0x00000002
#define CFE_UNDERLINE 0x00000004
#define CFE_STRIKEOUT 0x00000008
#define CFE_PROTECTED 0x00000010
#define CFE_LINK 0x00000020
// Shares its bit with the mask flag. Set in dwEffects, it makes the control use the system
// background and ignore crBackColor.
#define CFE_AUTOBACKCOLOR CFM_BACKCOLOR
#define CFE_AUTOCOLOR 0x40000000

#define SCF_DEFAULT 0x0000
#define SCF_SELECTION 0x0001
#define SCF_WORD 0x0002
#define SCF_ALL 0x0004

#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define SFF_SELECTION 0x8000

#define SEL_EMPTY 0x0000
#define SEL_TEXT 0x0001

typedef struct _charformat {
    UINT cbSize;
    DWORD dwMask;
    // Members whose CFM_ bit is missing here are ignored when a format is set.
    DWORD dwEffects;
    LONG yHeight;  // twips
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[LF_FACESIZE];
} CHARFORMATA;

// Begins with the members of CHARFORMATA in the same order; cbSize tells the control which of the
// two it was given.
typedef struct _charformat2a {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight;
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[LF_FACESIZE];
    WORD wWeight;
    SHORT sSpacing;
    COLORREF crBackColor;
    LCID lcid;
    DWORD dwReserved;
    SHORT sStyle;
    WORD wKerning;
    BYTE bUnderlineType;
    BYTE bAnimation;
    BYTE bRevAuthor;
    BYTE bReserved1;
} CHARFORMAT2A;

typedef struct _charrange {
    LONG cpMin;
    // The end is exclusive: 2 and 5 cover three characters, 0 and -1 the whole text.
    LONG cpMax;  // -1: to the end
} CHARRANGE;

typedef struct _textrange {
    CHARRANGE chrg;
    // The caller's buffer, with room for cpMax - cpMin characters and a terminating null.
    LPSTR lpstrText;
} TEXTRANGEA;

// Called repeatedly, at most cb bytes a time, with the count moved stored in *pcb. A nonzero
// return stops the stream and ends up in dwError.
typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb);
typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;

typedef struct _msgfilter {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
} MSGFILTER;

typedef struct _enlink {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
} ENLINK;

typedef struct _selchange {
    NMHDR nmhdr;
    CHARRANGE chrg;
    WORD seltyp;
} SELCHANGE;

#ifdef __cplusplus
// The members up to sSpacing take 62 bytes; two bytes of padding align crBackColor at 64, and the
// rest ends at 84. A wider LONG or DWORD would break this.
static_assert(sizeof(CHARFORMAT2A) == 84, "CHARFORMAT2A keeps its Windows size");
#endif
