// The messages, notifications and records of the common controls that the class library's wrappers send,
// as Windows numbers them. Each family stands here only until commctrl.h has it (its first name decides),
// so the controls' own header always wins.
#pragma once

#include "commctrl.h"

// EM_CHARFROMPOS of rich edit takes a point of LONGs.
typedef struct {
    LONG x;
    LONG y;
} AFX_POINTL;

// ---- tab control
#ifndef TCM_FIRST
#define WC_TABCONTROLW L"SysTabControl32"
#define TCM_FIRST 0x1300
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_SETITEMSIZE (TCM_FIRST + 41)
#define TCM_SETEXTENDEDSTYLE (TCM_FIRST + 52)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010
// Notification codes count down from zero in unsigned arithmetic, so they compare with the
// unsigned code of NMHDR without a sign mismatch: 0U - 550U is 4294966746, and TCN_SELCHANGE one
// below it is 4294966745.
#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Comes before the selection moves, and a TRUE answer keeps the old tab; TCN_SELCHANGE comes after
// the move and can no longer stop it.
#define TCN_SELCHANGING (TCN_FIRST - 2)
// The TCIF_ bits in mask decide which fields count; a field whose bit is missing is ignored.
// cchTextMax matters only when text is fetched, where it gives the room in pszText.
typedef struct tagTCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMW, *LPTCITEMW;
typedef struct tagTCHITTESTINFO {
    POINT pt;
    UINT flags;
} TCHITTESTINFO, *LPTCHITTESTINFO;
#ifdef UNICODE
#define WC_TABCONTROL WC_TABCONTROLW
#define TCITEM TCITEMW
#endif
#endif

// ---- date-time picker
#ifndef DTM_FIRST
#define DATETIMEPICK_CLASSW L"SysDateTimePick32"
#define DTM_FIRST 0x1000
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_GETRANGE (DTM_FIRST + 3)
#define DTM_SETRANGE (DTM_FIRST + 4)
#define DTM_SETMCCOLOR (DTM_FIRST + 6)
#define DTM_SETFORMATW (DTM_FIRST + 50)
#define DTS_UPDOWN 0x0001
#define DTS_SHOWNONE 0x0002
#define DTS_SHORTDATEFORMAT 0x0000
#define DTS_LONGDATEFORMAT 0x0004
// Contains the DTS_UPDOWN bit (0x0008 + 0x0001), so a test for DTS_UPDOWN also succeeds on a
// time-format picker.
#define DTS_TIMEFORMAT 0x0009
#define GDT_ERROR -1
#define GDT_VALID 0
#define GDT_NONE 1
#define GDTR_MIN 0x0001
#define GDTR_MAX 0x0002
#define DTN_FIRST (0U - 740U)
#define DTN_DATETIMECHANGE (0U - 759U)
// The NMHDR must stay first, because the handler casts the same lParam to either type. st holds a
// time only when dwFlags is GDT_VALID.
typedef struct tagNMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;
#ifdef UNICODE
#define DATETIMEPICK_CLASS DATETIMEPICK_CLASSW
#define DTM_SETFORMAT DTM_SETFORMATW
#endif
#endif

// ---- hot key
#ifndef HKM_SETHOTKEY
#define HOTKEY_CLASSW L"msctls_hotkey32"
#define HKM_SETHOTKEY (WM_USER + 1)
// The answer packs the virtual key in the low byte and the HOTKEYF_ bits in the high byte: Ctrl+A
// is 0x0241.
#define HKM_GETHOTKEY (WM_USER + 2)
#define HKM_SETRULES (WM_USER + 3)
#define HOTKEYF_SHIFT 0x01
#define HOTKEYF_CONTROL 0x02
#define HOTKEYF_ALT 0x04
#define HOTKEYF_EXT 0x08
// Each HKCOMB_ bit stands for one whole combination, not one modifier key: Shift+Ctrl is 0x0010,
// not 0x0002 | 0x0004.
#define HKCOMB_NONE 0x0001
#define HKCOMB_S 0x0002
#define HKCOMB_C 0x0004
#define HKCOMB_A 0x0008
#define HKCOMB_SC 0x0010
#define HKCOMB_SA 0x0020
#define HKCOMB_CA 0x0040
#define HKCOMB_SCA 0x0080
#ifdef UNICODE
#define HOTKEY_CLASS HOTKEY_CLASSW
#endif
#endif

// ---- rich edit
#ifndef EM_EXLIMITTEXT
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETCHARFORMAT (WM_USER + 68)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_STREAMIN (WM_USER + 73)
#define ENM_CHANGE 0x00000001
#define ENM_UPDATE 0x00000002
#define ENM_KEYEVENTS 0x00010000
#define ENM_MOUSEEVENTS 0x00020000
#define ENM_LINK 0x04000000
#define EN_MSGFILTER 0x0700
#define EN_LINK 0x070B
#define SCF_DEFAULT 0x0000
#define SCF_SELECTION 0x0001
#define SCF_ALL 0x0004
#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define CFM_BOLD 0x00000001
#define CFM_ITALIC 0x00000002
#define CFM_UNDERLINE 0x00000004
#define CFM_LINK 0x00000020
#define CFM_FACE 0x20000000
#define CFM_COLOR 0x40000000
#define CFM_SIZE 0x80000000
#define CFE_BOLD 0x00000001
#define CFE_ITALIC 0x00000002
#define CFE_UNDERLINE 0x00000004
#define CFE_LINK 0x00000020
// Shares its bit with CFM_COLOR: in dwMask the bit makes the colour count, in dwEffects it selects
// the system text colour and crTextColor is ignored.
#define CFE_AUTOCOLOR 0x40000000
// Equal ends are a bare caret position; 0 and -1 select the whole text.
typedef struct _charrange {
    LONG cpMin;
    LONG cpMax;
} CHARRANGE;
typedef struct _charformatw {
    // Must hold the size of the record before it is sent, since the control tells record versions
    // apart by it.
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    // In twips, a twentieth of a point: 10 points is 200.
    LONG yHeight;
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    WCHAR szFaceName[32];
} CHARFORMATW;
// Called repeatedly during a stream. Returning nonzero stops it; on EM_STREAMIN, zero in *pcb
// marks the end of the data.
typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb);
typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;
typedef struct _enlink {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
} ENLINK;
typedef struct _msgfilter {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
} MSGFILTER;
#ifdef UNICODE
#define CHARFORMAT CHARFORMATW
#endif
#endif
