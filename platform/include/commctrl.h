// Common controls: the image lists (the controls themselves join with the window half of the layer).
#pragma once

#include "win/base.h"
#include "wingdi.h"
#include "winuser.h"

// Declares the common-control interface: image-list functions and draw flags, class registration,
// the notification header, and the messages and records of tool tips and progress bars. Image
// lists are reached through an opaque handle that is passed to each later call, while controls are
// driven by window messages and answer their parent with records that begin with NMHDR. Tool-tip
// text has separate W and A messages and records, which must be paired correctly; defining UNICODE
// maps the unsuffixed names to the W forms.
struct _IMAGELIST;
typedef struct _IMAGELIST* HIMAGELIST;

// These values have a nonzero top byte, which a colour built by RGB() does not, so they cannot be
// mistaken for a real colour.
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
#define CLR_HILIGHT CLR_DEFAULT

// The mask bit is combined with one depth, and the numbered depths equal their bits per pixel:
// ILC_COLOR32 | ILC_MASK is 0x20 | 0x01 = 0x21.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_BLEND25 0x00000002
#define ILD_BLEND50 0x00000004
#define ILD_FOCUS ILD_BLEND25
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50

typedef struct _IMAGEINFO {
    HBITMAP hbmImage;
    HBITMAP hbmMask;
    int Unused1;
    int Unused2;
    // Locates one image inside the shared bitmap: with images 16 pixels wide placed side by side,
    // index 2 covers x from 32 up to, but not including, 48.
    RECT rcImage;
} IMAGEINFO, *LPIMAGEINFO;

// Images of cx x cy kept side by side in one bitmap (and one monochrome mask with ILC_MASK).
HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
BOOL WINAPI ImageList_Destroy(HIMAGELIST himl);
// The bitmap's width divided by cx gives the number of images added; returns the first new index or -1.
int WINAPI ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask);
// Pixels of crMask become transparent (and black in the stored image); the caller's bitmap is not changed.
int WINAPI ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask);
int WINAPI ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon);
// An index of -1 makes ImageList_ReplaceIcon append instead of overwrite.
#define ImageList_AddIcon(himl, hicon) ImageList_ReplaceIcon(himl, -1, hicon)
BOOL WINAPI ImageList_Replace(HIMAGELIST himl, int i, HBITMAP hbmImage, HBITMAP hbmMask);
// Later images move down by one, so stored indices above i go stale; remove several images from
// the highest index down.
BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i);
#define ImageList_RemoveAll(himl) ImageList_Remove(himl, -1)
int WINAPI ImageList_GetImageCount(HIMAGELIST himl);
BOOL WINAPI ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount);
BOOL WINAPI ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
// Changing the size discards the images already in the list, so set it before adding them.
BOOL WINAPI ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy);
// Returns the previous background colour; CLR_NONE makes images draw without a background.
COLORREF WINAPI ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk);
COLORREF WINAPI ImageList_GetBkColor(HIMAGELIST himl);
BOOL WINAPI ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);
BOOL WINAPI ImageList_DrawEx(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, int dx, int dy, COLORREF rgbBk,
                             COLORREF rgbFg, UINT fStyle);
// Creates a new icon that the caller must release with DestroyIcon.
HICON WINAPI ImageList_GetIcon(HIMAGELIST himl, int i, UINT flags);
BOOL WINAPI ImageList_GetImageInfo(HIMAGELIST himl, int i, IMAGEINFO* pImageInfo);
// The copy is a separate list and needs its own ImageList_Destroy.
HIMAGELIST WINAPI ImageList_Duplicate(HIMAGELIST himl);

// ---- the controls: class registration and notifications
typedef struct tagINITCOMMONCONTROLSEX {
    // Set to sizeof(INITCOMMONCONTROLSEX) before the call.
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
// The union of the eight single-bit classes above, 0x01 through 0x80.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_DATE_CLASSES 0x00000100
#define ICC_USEREX_CLASSES 0x00000200
#define ICC_COOL_CLASSES 0x00000400
#define ICC_INTERNET_CLASSES 0x00000800
#define ICC_PAGESCROLLER_CLASS 0x00001000
#define ICC_NATIVEFNTCTL_CLASS 0x00002000
#define ICC_STANDARD_CLASSES 0x00004000
#define ICC_LINK_CLASS 0x00008000
// The classes are there from the start; a wrong size is refused.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
void WINAPI InitCommonControls();

// Stands first in larger notification records, so a WM_NOTIFY handler can read the code through
// this type and then cast to the full record.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;
// Codes count down from zero with unsigned wraparound: NM_CLICK is 0xFFFFFFFE. Keep them in a UINT
// when comparing.
#define NM_FIRST (0U - 0U)
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)
#define NM_HOVER (NM_FIRST - 13)
#define NM_NCHITTEST (NM_FIRST - 14)
#define NM_KEYDOWN (NM_FIRST - 15)
#define NM_RELEASEDCAPTURE (NM_FIRST - 16)
#define NM_SETCURSOR (NM_FIRST - 17)
#define NM_CHAR (NM_FIRST - 18)
#define CCM_FIRST 0x2000
#define CCM_SETBKCOLOR (CCM_FIRST + 1)

// ---- tool tips
#define TOOLTIPS_CLASSW L"tooltips_class32"
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTS_NOANIMATE 0x10
#define TTS_NOFADE 0x20
#define TTS_BALLOON 0x40
// uId then holds a window handle instead of a number chosen by the caller, and the whole window is
// the tool.
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
// Lets the tip intercept the tool window's mouse messages itself; without it the owner has to
// forward them with TTM_RELAYEVENT.
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
// Set in a display-info reply to make the tip keep the supplied text instead of asking again.
#define TTF_DI_SETITEM 0x8000
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
#define TTM_SETTIPBKCOLOR (WM_USER + 19)
#define TTM_SETTIPTEXTCOLOR (WM_USER + 20)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_GETTIPBKCOLOR (WM_USER + 22)
#define TTM_GETTIPTEXTCOLOR (WM_USER + 23)
// Setting a width also enables line breaks in the tip text.
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_SETMARGIN (WM_USER + 26)
#define TTM_GETMARGIN (WM_USER + 27)
#define TTM_POP (WM_USER + 28)
#define TTM_UPDATE (WM_USER + 29)
#define TTM_POPUP (WM_USER + 34)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_NEWTOOLRECTW (WM_USER + 52)
#define TTM_GETTOOLINFOW (WM_USER + 53)
#define TTM_SETTOOLINFOW (WM_USER + 54)
#define TTM_HITTESTW (WM_USER + 55)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define TTM_GETCURRENTTOOLW (WM_USER + 59)
// Evaluates to 0xFFFFFDF8, away from the NM_ codes, so one switch can handle both groups.
#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_NEEDTEXTW TTN_GETDISPINFOW
// An all-ones marker, not an address: never dereference it. It makes the tip request its text
// through TTN_GETDISPINFOW when needed.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)
#define LPSTR_TEXTCALLBACKA ((LPSTR)-1L)
typedef struct tagTOOLINFOW {
    // Must hold the record's size before the record is sent, since the control uses it to
    // recognise the layout.
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    // Together with hwnd this identifies the tool, so later update and delete messages must repeat
    // the same pair.
    UINT_PTR uId;
    // In client coordinates of hwnd; not used when TTF_IDISHWND is set.
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;  // text, a string resource id with hinst, or LPSTR_TEXTCALLBACKW
    LPARAM lParam;
    void* lpReserved;
} TTTOOLINFOW, TOOLINFOW, *LPTOOLINFOW;
typedef struct tagTOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
} TTTOOLINFOA, TOOLINFOA, *LPTOOLINFOA;
typedef struct tagTTHITTESTINFOW {
    HWND hwnd;
    POINT pt;
    // Set ti.cbSize before sending TTM_HITTESTW; the tool found is described here.
    TOOLINFOW ti;
} TTHITTESTINFOW, *LPTTHITTESTINFOW;
typedef struct tagNMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    // Holds 79 characters plus the terminator. For longer text, point lpszText at a buffer that
    // outlives the notification handler.
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
} NMTTDISPINFOW, *LPNMTTDISPINFOW, TOOLTIPTEXTW;
typedef struct tagNMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
} NMTTDISPINFOA, *LPNMTTDISPINFOA, TOOLTIPTEXTA;
#ifdef UNICODE
// Without UNICODE these short names do not exist, so such code has to use the suffixed ones.
#define TOOLTIPS_CLASS TOOLTIPS_CLASSW
#define TOOLINFO TOOLINFOW
#define TTM_ADDTOOL TTM_ADDTOOLW
#define TTM_DELTOOL TTM_DELTOOLW
#define TTM_NEWTOOLRECT TTM_NEWTOOLRECTW
#define TTM_GETTOOLINFO TTM_GETTOOLINFOW
#define TTM_SETTOOLINFO TTM_SETTOOLINFOW
#define TTM_HITTEST TTM_HITTESTW
#define TTM_GETTEXT TTM_GETTEXTW
#define TTM_UPDATETIPTEXT TTM_UPDATETIPTEXTW
#define TTM_GETCURRENTTOOL TTM_GETCURRENTTOOLW
#define TTN_GETDISPINFO TTN_GETDISPINFOW
#define TTN_NEEDTEXT TTN_NEEDTEXTW
#define NMTTDISPINFO NMTTDISPINFOW
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKW
#endif

#define WC_COMBOBOXEXW L"ComboBoxEx32"
#define WC_IPADDRESSW L"SysIPAddress32"
#define WC_LINK L"SysLink"
#define ANIMATE_CLASSW L"SysAnimate32"
#define MONTHCAL_CLASSW L"SysMonthCal32"
#define STATUSCLASSNAMEW L"msctls_statusbar32"
#define TOOLBARCLASSNAMEW L"ToolbarWindow32"
#define REBARCLASSNAMEW L"ReBarWindow32"

// ---- progress bar
#define PROGRESS_CLASSW L"msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
// Packs both limits into 16-bit halves of lParam; PBM_SETRANGE32 passes them as full integers in
// wParam and lParam. Message numbers are private to a window class: PBM_SETSTEP and TTM_ADDTOOLA
// are both WM_USER + 4.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
// Advances by the amount last set with PBM_SETSTEP, whereas PBM_DELTAPOS takes its amount with the
// message.
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
// wParam selects which limit is returned; a non-null lParam points to a PBRANGE that receives
// both.
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
// Uses the shared control message, 0x2001, rather than a number in the WM_USER range.
#define PBM_SETBKCOLOR CCM_SETBKCOLOR
typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

#ifdef UNICODE
#define WC_COMBOBOXEX WC_COMBOBOXEXW
#define WC_IPADDRESS WC_IPADDRESSW
#define ANIMATE_CLASS ANIMATE_CLASSW
#define MONTHCAL_CLASS MONTHCAL_CLASSW
#define STATUSCLASSNAME STATUSCLASSNAMEW
#define TOOLBARCLASSNAME TOOLBARCLASSNAMEW
#define REBARCLASSNAME REBARCLASSNAMEW
#define PROGRESS_CLASS PROGRESS_CLASSW
#endif
