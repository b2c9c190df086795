// Common controls: the image lists (the controls themselves join with the window half of the layer).
#pragma once

#include "win/base.h"
#include "wingdi.h"
#include "winuser.h"

#include <type_traits>

// The macros' answers in the type each names; a plain cast would warn where a macro stands as a statement.
template <class T>
inline T CommCtrlResult(LRESULT r) {
    // The branch must be if constexpr: only the chosen one is instantiated, and a static_cast from
    // an integer to a pointer would not compile. HIMAGELIST and HTREEITEM take the pointer branch.
    // Integer types take the other, where an LRESULT of -1 stays -1 as int but becomes 0xFFFFFFFF
    // as UINT or DWORD.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(r);
    else
        return static_cast<T>(r);
}

// The structure is only declared here, so code using this header can pass the handle around but
// cannot look inside it.
struct _IMAGELIST;
typedef struct _IMAGELIST* HIMAGELIST;

// Both special values have a nonzero top byte, so they cannot collide with an ordinary 0x00bbggrr
// colour.
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
// Same value as CLR_DEFAULT, so the two can be told apart only by the parameter they are passed
// in.
#define CLR_HILIGHT CLR_DEFAULT

// A mask bit that is combined with one of the colour depths below.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
// Covers the bits that hold the colour depth, so isolate the field with 0xFE and compare for
// equality. Testing single bits misleads: ILC_COLOR24 is 0x18, which contains both ILC_COLOR16
// (0x10) and ILC_COLOR8 (0x08).
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

// Zero, so it cannot be detected with a bit test; it is simply the absence of the other drawing
// flags.
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_BLEND25 0x00000002
#define ILD_BLEND50 0x00000004
// The focus and selection names are aliases of the two blend strengths, so a drawing routine
// cannot distinguish ILD_FOCUS from ILD_BLEND25.
#define ILD_FOCUS ILD_BLEND25
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50

// The bitmaps are shared by the whole list, so rcImage is needed to find one image in them. With
// 16 pixel wide images in a row that starts at x = 0, index 2 spans x = 32 to 48.
typedef struct _IMAGEINFO {
    HBITMAP hbmImage;
    HBITMAP hbmMask;
    int Unused1;
    int Unused2;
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
// An index of -1 asks ImageList_ReplaceIcon to append, and the result is then the index of the new
// image.
#define ImageList_AddIcon(himl, hicon) ImageList_ReplaceIcon(himl, -1, hicon)
BOOL WINAPI ImageList_Replace(HIMAGELIST himl, int i, HBITMAP hbmImage, HBITMAP hbmMask);
BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i);
// Index -1 means every image. A failed search also commonly yields -1, so check an index before
// handing it to ImageList_Remove.
#define ImageList_RemoveAll(himl) ImageList_Remove(himl, -1)
int WINAPI ImageList_GetImageCount(HIMAGELIST himl);
BOOL WINAPI ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount);
BOOL WINAPI ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
BOOL WINAPI ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy);
COLORREF WINAPI ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk);
COLORREF WINAPI ImageList_GetBkColor(HIMAGELIST himl);
BOOL WINAPI ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);
// A dx or dy of zero draws the full width or height of the image. CLR_NONE and CLR_DEFAULT are
// accepted in the colour parameters as well as real colours.
BOOL WINAPI ImageList_DrawEx(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, int dx, int dy, COLORREF rgbBk,
                             COLORREF rgbFg, UINT fStyle);
// The icon is created for the caller, who must free it with DestroyIcon.
HICON WINAPI ImageList_GetIcon(HIMAGELIST himl, int i, UINT flags);
BOOL WINAPI ImageList_GetImageInfo(HIMAGELIST himl, int i, IMAGEINFO* pImageInfo);
// Produces a second, independent list that needs its own ImageList_Destroy.
HIMAGELIST WINAPI ImageList_Duplicate(HIMAGELIST himl);

// ---- the controls: class registration and notifications
typedef struct tagINITCOMMONCONTROLSEX {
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
// The union of the eight single-bit groups above: 0x01 through 0x80 add up to 0xFF. The groups
// below start at 0x100 and have to be added explicitly.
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

// Common head of the notification structures in this header. It sits at offset zero in each of
// them, directly or through NMCUSTOMDRAW, so a WM_NOTIFY handler can read code through an NMHDR
// pointer first and then cast the same pointer to the full type. Keep it the first member in any
// structure added here.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;
// Codes count down from an unsigned zero and wrap: NM_CLICK is 0U - 2, that is 0xFFFFFFFE. Being
// unsigned they match the UINT code field without sign warnings. Each control counts down from its
// own base, such as 100 for list views and 300 for headers, which keeps the ranges apart.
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
// A number shared between control classes, well above the WM_USER based ones; PBM_SETBKCOLOR
// further down is an alias of it.
#define CCM_SETBKCOLOR (CCM_FIRST + 1)

// ---- tool tips
#define TOOLTIPS_CLASSW L"tooltips_class32"
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTS_NOANIMATE 0x10
#define TTS_NOFADE 0x20
#define TTS_BALLOON 0x40
// Changes the meaning of uId in the tool structure from an application-chosen number to a window
// handle.
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
#define TTF_DI_SETITEM 0x8000
// Selects which delay TTM_SETDELAYTIME or TTM_GETDELAYTIME deals with. TTDT_AUTOMATIC derives all
// three delays from one value.
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3
// Numbers based on WM_USER have meaning only within one window class. WM_USER + 1 is TTM_ACTIVATE
// here, but also TBM_GETRANGEMIN, HKM_SETHOTKEY and PBM_SETRANGE, so a message sent to the wrong
// kind of window is taken for a different request.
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
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_SETMARGIN (WM_USER + 26)
#define TTM_GETMARGIN (WM_USER + 27)
#define TTM_POP (WM_USER + 28)
#define TTM_UPDATE (WM_USER + 29)
#define TTM_POPUP (WM_USER + 34)
// The wide messages have their own numbers, separate from the ANSI ones above: TTM_ADDTOOLA is
// WM_USER + 4 and TTM_ADDTOOLW is WM_USER + 50. The message and the structure passed with it must
// have the same suffix.
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_NEWTOOLRECTW (WM_USER + 52)
#define TTM_GETTOOLINFOW (WM_USER + 53)
#define TTM_SETTOOLINFOW (WM_USER + 54)
#define TTM_HITTESTW (WM_USER + 55)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define TTM_GETCURRENTTOOLW (WM_USER + 59)
#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)
// The NEEDTEXT names are the same values as the GETDISPINFO names, so using both as labels in one
// switch fails to compile as a duplicate case.
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_NEEDTEXTW TTN_GETDISPINFOW
// A marker with all bits set, not an address. Compare a text pointer with it before reading
// through the pointer; it means that the text is requested by notification when needed.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)
#define LPSTR_TEXTCALLBACKA ((LPSTR)-1L)
// The pair hwnd and uId identifies a tool, so later messages about it must repeat both. Set cbSize
// before sending. With TTF_IDISHWND uId holds a window handle and that window's area is used
// instead of rect.
typedef struct tagTOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;  // text, a string resource id with hinst, or LPSTR_TEXTCALLBACKW
    LPARAM lParam;
    void* lpReserved;
} TTTOOLINFOW, TOOLINFOW, *LPTOOLINFOW;
// The same members in the same order as TOOLINFOW; only the character type of lpszText differs.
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
// The caller supplies hwnd and pt, and the tool found comes back in ti. The nested ti has its own
// cbSize, which must be set as well.
typedef struct tagTTHITTESTINFOW {
    HWND hwnd;
    POINT pt;
    TOOLINFOW ti;
} TTHITTESTINFOW, *LPTTHITTESTINFOW;
// Lets the owner supply text on demand. Short text can be copied into szText, which holds 79
// characters plus the terminator. For longer text point lpszText at a buffer that stays valid
// after the handler returns, so not at a local array.
typedef struct tagNMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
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
// The names without a suffix exist only in UNICODE builds and map to the wide forms. Without
// UNICODE, code that uses them fails to compile instead of pairing an ANSI structure with a wide
// message.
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

// Window classes that are given by name alone, for use when creating the window.
#define WC_COMBOBOXEXW L"ComboBoxEx32"
#define WC_IPADDRESSW L"SysIPAddress32"
#define WC_LINK L"SysLink"
#define ANIMATE_CLASSW L"SysAnimate32"
#define MONTHCAL_CLASSW L"SysMonthCal32"
#define STATUSCLASSNAMEW L"msctls_statusbar32"
#define TOOLBARCLASSNAMEW L"ToolbarWindow32"
#define REBARCLASSNAMEW L"ReBarWindow32"

// ---- custom draw (list view, tree view)
typedef struct tagNMCUSTOMDRAWINFO {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
} NMCUSTOMDRAW, *LPNMCUSTOMDRAW;
// The four basic stages are numbers, not bits: CDDS_PREERASE (3) contains the bits of both
// PREPAINT and POSTPAINT. Compare whole values instead of testing with &.
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_PREERASE 0x00000003
#define CDDS_POSTERASE 0x00000004
// This one is a real bit added to a basic stage, so CDDS_ITEMPREPAINT is 0x00010001. With
// CDDS_SUBITEM added as well, the stage before a single list view cell is 0x00030001.
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_SUBITEM 0x00020000
// The default answer is zero, and it also ends the conversation: item stages arrive only if the
// CDDS_PREPAINT notification was answered with CDRF_NOTIFYITEMDRAW.
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_DOERASE 0x00000008
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
// Equal to CDRF_NOTIFYITEMDRAW. The stage being answered decides the meaning: at the control's
// prepaint it asks for items, at an item's prepaint it asks for the subitems.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDRF_NOTIFYPOSTERASE 0x00000040
#define CDRF_SKIPPOSTPAINT 0x00000100
#define CDIS_SELECTED 0x0001
#define CDIS_GRAYED 0x0002
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
#define CDIS_FOCUS 0x0010
#define CDIS_DEFAULT 0x0020
#define CDIS_HOT 0x0040
#define CDIS_MARKED 0x0080
#define CDIS_INDETERMINATE 0x0100
#define ODT_HEADER 100
#define ODT_TAB 101
#define ODT_LISTVIEW 102
// Puts a state image index into bits 12 to 15 of an item state: index 2 becomes 0x2000. Four bits
// leave room for 1 to 15, with 0 meaning no state image. The parts of the state selected by
// LVIS_STATEIMAGEMASK and TVIS_STATEIMAGEMASK have this form.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
// Same scheme one field lower, in bits 8 to 11: overlay 1 becomes 0x0100, inside the 0x0F00
// overlay masks.
#define INDEXTOOVERLAYMASK(i) ((i) << 8)
// Negative on purpose, so it cannot be mistaken for an index. It makes the control ask for the
// image by notification, while I_IMAGENONE says that there is none.
#define I_IMAGECALLBACK (-1)
#define I_IMAGENONE (-2)
// Repeats the definition from the tool tip section. The preprocessor accepts this only while both
// are token for token the same, so change them together.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)

// ---- header
#define WC_HEADERW L"SysHeader32"
#define HDS_HORZ 0x0000
#define HDS_BUTTONS 0x0002
#define HDS_HOTTRACK 0x0004
#define HDS_HIDDEN 0x0008
#define HDS_DRAGDROP 0x0040
#define HDS_FULLDRAG 0x0080
#define HDS_FLAT 0x0200
#define HDI_WIDTH 0x0001
// Width and height share one bit because the structure has a single cxy member, whose direction
// follows the orientation of the header.
#define HDI_HEIGHT HDI_WIDTH
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDI_LPARAM 0x0008
#define HDI_BITMAP 0x0010
#define HDI_IMAGE 0x0020
#define HDI_DI_SETITEM 0x0040
#define HDI_ORDER 0x0080
// Alignment is a two-bit field and left is zero. Mask with HDF_JUSTIFYMASK and compare; a test
// such as fmt & HDF_LEFT is never true.
#define HDF_LEFT 0x0000
#define HDF_RIGHT 0x0001
#define HDF_CENTER 0x0002
#define HDF_JUSTIFYMASK 0x0003
#define HDF_RTLREADING 0x0004
#define HDF_SORTDOWN 0x0200
#define HDF_SORTUP 0x0400
#define HDF_IMAGE 0x0800
#define HDF_BITMAP_ON_RIGHT 0x1000
#define HDF_BITMAP 0x2000
#define HDF_STRING 0x4000
#define HDF_OWNERDRAW 0x8000
#define HHT_NOWHERE 0x0001
#define HHT_ONHEADER 0x0002
#define HHT_ONDIVIDER 0x0004
#define HHT_ONDIVOPEN 0x0008
#define HHT_ABOVE 0x0100
#define HHT_BELOW 0x0200
#define HHT_TORIGHT 0x0400
#define HHT_TOLEFT 0x0800
#define HDM_FIRST 0x1200
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_DELETEITEM (HDM_FIRST + 2)
#define HDM_LAYOUT (HDM_FIRST + 5)
#define HDM_HITTEST (HDM_FIRST + 6)
#define HDM_GETITEMRECT (HDM_FIRST + 7)
#define HDM_SETIMAGELIST (HDM_FIRST + 8)
#define HDM_GETIMAGELIST (HDM_FIRST + 9)
#define HDM_INSERTITEMW (HDM_FIRST + 10)
#define HDM_GETITEMW (HDM_FIRST + 11)
#define HDM_SETITEMW (HDM_FIRST + 12)
// Turns a position on screen into an item index. The two differ once columns have been rearranged,
// for example by dragging with HDS_DRAGDROP.
#define HDM_ORDERTOINDEX (HDM_FIRST + 15)
#define HDM_GETORDERARRAY (HDM_FIRST + 17)
#define HDM_SETORDERARRAY (HDM_FIRST + 18)
// Header codes start at minus 300. The ANSI forms take offsets 0 to 8 and the wide ones repeat
// them 20 lower, so HDN_ITEMCLICKA is minus 302 and HDN_ITEMCLICKW is minus 322.
#define HDN_FIRST (0U - 300U)
#define HDN_ITEMCHANGINGA (HDN_FIRST - 0)
#define HDN_ITEMCHANGEDA (HDN_FIRST - 1)
#define HDN_ITEMCLICKA (HDN_FIRST - 2)
#define HDN_ITEMDBLCLICKA (HDN_FIRST - 3)
#define HDN_DIVIDERDBLCLICKA (HDN_FIRST - 5)
#define HDN_BEGINTRACKA (HDN_FIRST - 6)
#define HDN_ENDTRACKA (HDN_FIRST - 7)
#define HDN_TRACKA (HDN_FIRST - 8)
#define HDN_ITEMCHANGINGW (HDN_FIRST - 20)
#define HDN_ITEMCHANGEDW (HDN_FIRST - 21)
#define HDN_ITEMCLICKW (HDN_FIRST - 22)
#define HDN_ITEMDBLCLICKW (HDN_FIRST - 23)
#define HDN_DIVIDERDBLCLICKW (HDN_FIRST - 25)
#define HDN_BEGINTRACKW (HDN_FIRST - 26)
#define HDN_ENDTRACKW (HDN_FIRST - 27)
#define HDN_TRACKW (HDN_FIRST - 28)
// The HDI bits in mask say which members take part in a get or set; the others are ignored. When
// text is read, pszText must point at the caller's buffer and cchTextMax gives its size in
// characters, not bytes.
typedef struct _HD_ITEMW {
    UINT mask;
    int cxy;
    LPWSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
    UINT type;
    void* pvFilter;
} HDITEMW, *LPHDITEMW;
// Both pointers refer to the caller's storage and must be valid. The header takes the available
// area from prc, reduces it by its own height, and fills pwpos with the placement the caller
// should then apply to the header window.
typedef struct _HD_LAYOUT {
    RECT* prc;
    WINDOWPOS* pwpos;
} HDLAYOUT, *LPHDLAYOUT;
// The caller fills pt; the control fills flags with HHT bits and iItem with the index.
typedef struct _HD_HITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
} HDHITTESTINFO, *LPHDHITTESTINFO;
// pitem may be null for some notifications, so check it before looking at the item.
typedef struct tagNMHEADERW {
    NMHDR hdr;
    int iItem;
    int iButton;
    HDITEMW* pitem;
} NMHEADERW, *LPNMHEADERW;
// The message macros below follow one pattern: arguments are cast into the two message parameters
// and the LRESULT is converted to the type that the macro promises. They are expanded as text and
// do not check argument types, so a wrong pointer type compiles silently.
#define Header_GetItemCount(h) CommCtrlResult<int>(SendMessageW((h), HDM_GETITEMCOUNT, 0, 0))
// Here i is the position to insert at; the result is the index of the new item, or -1 on failure.
#define Header_InsertItem(h, i, phdi) \
    CommCtrlResult<int>(SendMessageW((h), HDM_INSERTITEMW, (WPARAM)(i), (LPARAM)(phdi)))
#define Header_DeleteItem(h, i) CommCtrlResult<BOOL>(SendMessageW((h), HDM_DELETEITEM, (WPARAM)(i), 0))
#define Header_GetItem(h, i, phdi) \
    CommCtrlResult<BOOL>(SendMessageW((h), HDM_GETITEMW, (WPARAM)(i), (LPARAM)(phdi)))
#define Header_SetItem(h, i, phdi) \
    CommCtrlResult<BOOL>(SendMessageW((h), HDM_SETITEMW, (WPARAM)(i), (LPARAM)(phdi)))
#define Header_Layout(h, playout) CommCtrlResult<BOOL>(SendMessageW((h), HDM_LAYOUT, 0, (LPARAM)(playout)))
#define Header_GetItemRect(h, i, prc) \
    CommCtrlResult<BOOL>(SendMessageW((h), HDM_GETITEMRECT, (WPARAM)(i), (LPARAM)(prc)))

// ---- list view
#define WC_LISTVIEWW L"SysListView32"
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is a two-bit number, not separate flags: LVS_LIST (3) has the bits of both LVS_REPORT
// and LVS_SMALLICON. Use (style & LVS_TYPEMASK) == LVS_REPORT.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
// Affects ownership: without this style the list view destroys its assigned image lists together
// with itself, so a list that is shared or freed elsewhere needs it.
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
#define LVS_OWNERDRAWFIXED 0x0400
// With this style the control stores no item data. The application announces the number of items
// with LVM_SETITEMCOUNT and supplies the contents when LVN_GETDISPINFOW asks for them.
#define LVS_OWNERDATA 0x1000
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
// Extended list view styles form a separate set of bits. They are sent with
// LVM_SETEXTENDEDLISTVIEWSTYLE and must not be passed as window styles, where the same bits have
// other meanings.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
#define LVS_EX_TWOCLICKACTIVATE 0x00000080
#define LVS_EX_FLATSB 0x00000100
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_LABELTIP 0x00004000
#define LVS_EX_DOUBLEBUFFER 0x00010000
// List view messages start at 0x1000, tree view ones at 0x1100, header ones at 0x1200 and tab ones
// at 0x1300. The highest offset used here, 116, gives 0x1074 and so stays below the tree view
// block.
#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
// Differs from LVM_SORTITEMS in what the comparison function receives: item indices instead of the
// items' lParam values.
#define LVM_SORTITEMSEX (LVM_FIRST + 81)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETSTRINGWIDTHW (LVM_FIRST + 87)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_BEGINDRAG (LVN_FIRST - 9)
#define LVN_BEGINRDRAG (LVN_FIRST - 11)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_HOTTRACK (LVN_FIRST - 21)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)
#define LVN_SETDISPINFOW (LVN_FIRST - 78)
#define LVIF_TEXT 0x00000001
#define LVIF_IMAGE 0x00000002
#define LVIF_PARAM 0x00000004
#define LVIF_STATE 0x00000008
#define LVIF_INDENT 0x00000010
#define LVIF_NORECOMPUTE 0x00000800
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Zero, so it adds no condition. The state flags restrict a search to matching items, and the
// direction flags from 0x0100 upward restrict where it looks.
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800
#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008
#define LVFI_WRAP 0x0020
// These codes choose which part of an item a rectangle request measures. They travel in the left
// member of the RECT, as ListView_GetItemRect shows.
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
// Has the same value as LVHT_ONITEMSTATEICON, so flags & LVHT_ONITEM (0x000E) is also nonzero for
// a point above the client area. Use iItem to tell the cases apart.
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003
#define LVSCW_AUTOSIZE -1
#define LVSCW_AUTOSIZE_USEHEADER -2
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
// mask names the members that are valid, using LVIF bits. state has a second filter: only the bits
// set in stateMask are read or changed. iSubItem 0 is the item itself, and 1 and up are the
// further report columns. cchTextMax counts characters and matters when text is read.
typedef struct tagLVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
    int iGroupId;
    UINT cColumns;
    PUINT puColumns;
} LVITEMW, *LPLVITEMW;
// iSubItem ties the column to item data, whereas iOrder is its place on screen, so moving a column
// changes iOrder but not which text it shows. As with items, mask selects the valid members, here
// with LVCF bits.
typedef struct tagLVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
} LVCOLUMNW, *LPLVCOLUMNW;
// flags decides which members matter: psz for the string searches, lParam for LVFI_PARAM.
typedef struct tagLVFINDINFOW {
    UINT flags;
    LPCWSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
} LVFINDINFOW, *LPFINDINFOW;
// The caller fills pt in client coordinates and the control fills the rest. iSubItem is meaningful
// after LVM_SUBITEMHITTEST.
typedef struct tagLVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
} LVHITTESTINFO, *LPLVHITTESTINFO;
// To detect a change of selection, compare the two states: old 0x0001 and new 0x0003 differ in
// 0x0002, so LVIS_SELECTED was just gained while the focus stayed. uChanged holds LVIF bits; check
// it for LVIF_STATE before using the states.
typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
// Starts with the members of NMLISTVIEW in the same order and appends uKeyFlags, which holds LVKF
// bits for the modifier keys. Keep the common part identical in both.
typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;
#define LVKF_ALT 0x0001
#define LVKF_CONTROL 0x0002
#define LVKF_SHIFT 0x0004
#pragma pack(push, 1)
// Byte packing puts flags directly behind the two-byte key code. With 8-byte handles NMHDR takes
// 24 bytes, so wVKey is at 24 and flags at 26; normal alignment would move flags to 28, and sender
// and receiver would disagree.
typedef struct tagLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
} NMLVKEYDOWN, *LPNMLVKEYDOWN;
#pragma pack(pop)
typedef struct tagLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;
} NMLVDISPINFOW, *LPNMLVDISPINFOW;
// Works in both directions: a handler changes clrText and clrTextBk at an item or subitem prepaint
// stage, and the control draws with what it finds there afterwards. iSubItem is meaningful when
// CDDS_SUBITEM is set in the stage.
typedef struct tagNMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
    DWORD dwItemType;
    COLORREF clrFace;
    int iIconEffect;
    int iIconPhase;
    int iPartId;
    int iStateId;
    RECT rcText;
    UINT uAlign;
} NMLVCUSTOMDRAW, *LPNMLVCUSTOMDRAW;
// Receives the lParam values of two items and then the caller's own sort value. A negative result
// puts the first item ahead, a positive one behind, and zero means equal. Items therefore need an
// lParam from which their order can be worked out.
typedef int(CALLBACK* PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);
#define ListView_GetItemCount(h) CommCtrlResult<int>(SendMessageW((h), LVM_GETITEMCOUNT, 0, 0))
// wParam stays zero because the item index is inside the structure; set iItem, iSubItem and mask
// before the call.
#define ListView_GetItem(h, pitem) CommCtrlResult<BOOL>(SendMessageW((h), LVM_GETITEMW, 0, (LPARAM)(pitem)))
#define ListView_SetItem(h, pitem) CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETITEMW, 0, (LPARAM)(pitem)))
// Use the returned index from here on, not the requested iItem, since a sorted list may place the
// item elsewhere.
#define ListView_InsertItem(h, pitem) \
    CommCtrlResult<int>(SendMessageW((h), LVM_INSERTITEMW, 0, (LPARAM)(pitem)))
#define ListView_DeleteItem(h, i) CommCtrlResult<BOOL>(SendMessageW((h), LVM_DELETEITEM, (WPARAM)(i), 0))
#define ListView_DeleteAllItems(h) CommCtrlResult<BOOL>(SendMessageW((h), LVM_DELETEALLITEMS, 0, 0))
// The search begins after item i, so -1 starts at the top and the result is -1 when nothing is
// left. To visit all selected items, start with -1 and feed each result back in with
// LVNI_SELECTED.
#define ListView_GetNextItem(h, i, flags) \
    CommCtrlResult<int>(SendMessageW((h), LVM_GETNEXTITEM, (WPARAM)(i), MAKELPARAM((flags), 0)))
#define ListView_FindItem(h, iStart, plvfi) \
    CommCtrlResult<int>(                    \
        SendMessageW((h), LVM_FINDITEMW, (WPARAM)(iStart), (LPARAM)(const LVFINDINFOW*)(plvfi)))
// The RECT carries input as well as output: code is stored in left before the message goes out and
// the answer overwrites it. The comma operator fixes that order. A null prc sends zero instead of
// being written through. A non-null prc is evaluated three times, so pass an expression without
// side effects.
#define ListView_GetItemRect(h, i, prc, code)           \
    CommCtrlResult<BOOL>(                               \
        SendMessageW((h), LVM_GETITEMRECT, (WPARAM)(i), \
                     ((prc) ? ((void)(((RECT*)(prc))->left = (code)), (LPARAM)(RECT*)(prc)) : 0)))
// Two inputs travel in the RECT here: the subitem index in top and the LVIR code in left. Note
// that code comes before prc, the reverse of ListView_GetItemRect.
#define ListView_GetSubItemRect(h, iItem, iSubItem, code, prc) \
    CommCtrlResult<BOOL>(SendMessageW(                         \
        (h), LVM_GETSUBITEMRECT, (WPARAM)(iItem),              \
        ((prc) ? ((((RECT*)(prc))->top = (iSubItem)), (((RECT*)(prc))->left = (code)), (LPARAM)(prc)) : 0)))
#define ListView_HitTest(h, pinfo) \
    CommCtrlResult<int>(SendMessageW((h), LVM_HITTEST, 0, (LPARAM)(LVHITTESTINFO*)(pinfo)))
#define ListView_SubItemHitTest(h, pinfo) \
    CommCtrlResult<int>(SendMessageW((h), LVM_SUBITEMHITTEST, 0, (LPARAM)(pinfo)))
// With partial set to TRUE an item that is partly visible counts as visible, and no scrolling
// takes place for it.
#define ListView_EnsureVisible(h, i, partial) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_ENSUREVISIBLE, (WPARAM)(i), MAKELPARAM((partial), 0)))
// Only marks the items from first to last, both included, for repainting; the drawing happens with
// the next paint.
#define ListView_RedrawItems(h, first, last) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_REDRAWITEMS, (WPARAM)(first), (LPARAM)(last)))
#define ListView_GetColumn(h, i, pcol) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_GETCOLUMNW, (WPARAM)(i), (LPARAM)(pcol)))
#define ListView_SetColumn(h, i, pcol) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETCOLUMNW, (WPARAM)(i), (LPARAM)(pcol)))
#define ListView_InsertColumn(h, i, pcol) \
    CommCtrlResult<int>(SendMessageW((h), LVM_INSERTCOLUMNW, (WPARAM)(i), (LPARAM)(pcol)))
#define ListView_DeleteColumn(h, i) CommCtrlResult<BOOL>(SendMessageW((h), LVM_DELETECOLUMN, (WPARAM)(i), 0))
#define ListView_GetColumnWidth(h, i) \
    CommCtrlResult<int>(SendMessageW((h), LVM_GETCOLUMNWIDTH, (WPARAM)(i), 0))
// MAKELPARAM keeps 16 bits of the width. LVSCW_AUTOSIZE (-1) therefore arrives as 0xFFFF and
// LVSCW_AUTOSIZE_USEHEADER (-2) as 0xFFFE, and the receiver has to sign-extend the low word to
// recognise them.
#define ListView_SetColumnWidth(h, i, cx) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETCOLUMNWIDTH, (WPARAM)(i), MAKELPARAM((cx), 0)))
#define ListView_GetHeader(h) CommCtrlResult<HWND>(SendMessageW((h), LVM_GETHEADER, 0, 0))
#define ListView_SetBkColor(h, c) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETBKCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_GetBkColor(h) CommCtrlResult<COLORREF>(SendMessageW((h), LVM_GETBKCOLOR, 0, 0))
#define ListView_SetTextColor(h, c) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETTEXTCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_GetTextColor(h) CommCtrlResult<COLORREF>(SendMessageW((h), LVM_GETTEXTCOLOR, 0, 0))
#define ListView_SetTextBkColor(h, c) \
    CommCtrlResult<BOOL>(SendMessageW((h), LVM_SETTEXTBKCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_GetTextBkColor(h) CommCtrlResult<COLORREF>(SendMessageW((h), LVM_GETTEXTBKCOLOR, 0, 0))
// Returns the list that was assigned before, or null. Replacing a list does not free the old one,
// so its owner still has to.
#define ListView_SetImageList(h, himl, type) \
    CommCtrlResult<HIMAGELIST>(              \
        SendMessageW((h), LVM_SETIMAGELIST, (WPARAM)(type), (LPARAM)(HIMAGELIST)(himl)))
#define ListView_GetImageList(h, type) \
    CommCtrlResult<HIMAGELIST>(SendMessageW((h), LVM_GETIMAGELIST, (WPARAM)(type), 0))
#define ListView_GetTopIndex(h) CommCtrlResult<int>(SendMessageW((h), LVM_GETTOPINDEX, 0, 0))
#define ListView_GetCountPerPage(h) CommCtrlResult<int>(SendMessageW((h), LVM_GETCOUNTPERPAGE, 0, 0))
#define ListView_GetSelectedCount(h) CommCtrlResult<UINT>(SendMessageW((h), LVM_GETSELECTEDCOUNT, 0, 0))
// The caller's sort value goes into wParam and the function into lParam. lPrm reaches the
// comparison unchanged as its third argument, which allows passing a pointer to the sort settings.
#define ListView_SortItems(h, pfn, lPrm) \
    CommCtrlResult<BOOL>(                \
        SendMessageW((h), LVM_SORTITEMS, (WPARAM)(LPARAM)(lPrm), (LPARAM)(PFNLVCOMPARE)(pfn)))
// A zero mask in wParam means that all extended styles are replaced, so any style left out of ex
// is switched off.
#define ListView_SetExtendedListViewStyle(h, ex) \
    (void)SendMessageW((h), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)(ex))
// Changes only the styles named in mask. With mask and ex both LVS_EX_FULLROWSELECT, that style is
// turned on and the others keep their value; with ex 0 it is turned off. The result is the
// previous set.
#define ListView_SetExtendedListViewStyleEx(h, mask, ex) \
    CommCtrlResult<DWORD>(SendMessageW((h), LVM_SETEXTENDEDLISTVIEWSTYLE, (WPARAM)(mask), (LPARAM)(ex)))
#define ListView_GetExtendedListViewStyle(h) \
    CommCtrlResult<DWORD>(SendMessageW((h), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0))
#define ListView_GetItemState(h, i, mask) \
    CommCtrlResult<UINT>(SendMessageW((h), LVM_GETITEMSTATE, (WPARAM)(i), (LPARAM)(mask)))
// Expands to a block, so it is a statement without a value, and a semicolon after it in an
// unbraced if would detach a following else. The control touches only bits in mask: data 0 with
// mask LVIS_SELECTED deselects and leaves the focus alone. Index -1 applies the change to all
// items.
#define ListView_SetItemState(h, i, data, mask)                          \
    {                                                                    \
        LVITEMW lvi_{};                                                  \
        lvi_.stateMask = (mask);                                         \
        lvi_.state = (data);                                             \
        SendMessageW((h), LVM_SETITEMSTATE, (WPARAM)(i), (LPARAM)&lvi_); \
    }
// Check boxes are state images: 1 is unchecked, 2 is checked. A state of 0x2000 gives 2 - 1 = 1,
// and 0x1000 gives 0. An item with no state image gives 0 - 1, which wraps to 0xFFFFFFFF because
// the value is unsigned, so compare with 1 when that can occur.
#define ListView_GetCheckState(h, i) \
    ((((UINT)(SendMessageW((h), LVM_GETITEMSTATE, (WPARAM)(i), LVIS_STATEIMAGEMASK))) >> 12) - 1)
// The reverse of the above: a true check selects image 2 (0x2000), a false one image 1 (0x1000).
// The mask limits the change to the state image, so selection and focus survive.
#define ListView_SetCheckState(h, i, check) \
    ListView_SetItemState(h, i, INDEXTOSTATEIMAGEMASK((check) ? 2 : 1), LVIS_STATEIMAGEMASK)
// max is the size of text in characters including the terminator. The number of characters copied
// is discarded by this form; send LVM_GETITEMTEXTW directly if it is needed.
#define ListView_GetItemText(h, i, sub, text, max)                       \
    {                                                                    \
        LVITEMW lvi_{};                                                  \
        lvi_.iSubItem = (sub);                                           \
        lvi_.cchTextMax = (max);                                         \
        lvi_.pszText = (text);                                           \
        SendMessageW((h), LVM_GETITEMTEXTW, (WPARAM)(i), (LPARAM)&lvi_); \
    }
// text may also be LPSTR_TEXTCALLBACKW, after which the control asks for the text whenever it
// needs it.
#define ListView_SetItemText(h, i, sub, text)                            \
    {                                                                    \
        LVITEMW lvi_{};                                                  \
        lvi_.iSubItem = (sub);                                           \
        lvi_.pszText = (text);                                           \
        SendMessageW((h), LVM_SETITEMTEXTW, (WPARAM)(i), (LPARAM)&lvi_); \
    }
#define ListView_GetSelectionMark(h) CommCtrlResult<int>(SendMessageW((h), LVM_GETSELECTIONMARK, 0, 0))
#define ListView_SetSelectionMark(h, i) \
    CommCtrlResult<int>(SendMessageW((h), LVM_SETSELECTIONMARK, 0, (LPARAM)(i)))

// ---- tree view
#define WC_TREEVIEWW L"SysTreeView32"
#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_EDITLABELS 0x0008
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_RTLREADING 0x0040
#define TVS_NOTOOLTIPS 0x0080
#define TVS_CHECKBOXES 0x0100
#define TVS_TRACKSELECT 0x0200
#define TVS_SINGLEEXPAND 0x0400
#define TVS_INFOTIP 0x0800
#define TVS_FULLROWSELECT 0x1000
#define TVS_NOSCROLL 0x2000
#define TVS_NONEVENHEIGHT 0x4000
#define TVS_NOHSCROLL 0x8000
struct _TREEITEM;
// An opaque handle, like HIMAGELIST: the structure has no definition here, and the value is only
// good for passing back to the tree view.
typedef struct _TREEITEM* HTREEITEM;
// Special values rather than real items, placed at the very top of the address range: in 32 bits
// they are 0xFFFF0000 to 0xFFFF0003. TVI_ROOT stands in for a parent, while the other three say
// where among its siblings a new item goes.
#define TVI_ROOT ((HTREEITEM)(ULONG_PTR)-0x10000)
#define TVI_FIRST ((HTREEITEM)(ULONG_PTR)-0x0FFFF)
#define TVI_LAST ((HTREEITEM)(ULONG_PTR)-0x0FFFE)
#define TVI_SORT ((HTREEITEM)(ULONG_PTR)-0x0FFFD)
#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
#define TVIF_INTEGRAL 0x0080
#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
#define TVIS_EXPANDEDONCE 0x0040
#define TVIS_EXPANDPARTIAL 0x0080
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000
#define TVIS_USERMASK 0xF000
// Used in cChildren when it is not yet known whether an item has children; the control then asks
// through TVN_GETDISPINFOW.
#define I_CHILDRENCALLBACK (-1)
// These numbers serve two messages. TVM_GETNEXTITEM uses them to say which relative to return, and
// TVM_SELECTITEM accepts the caret, drop highlight and first visible codes to say what to change.
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
#define TVGN_CARET 0x0009
#define TVGN_LASTVISIBLE 0x000A
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// Equals TVE_COLLAPSE and TVE_EXPAND together, so the low two bits are a number and should be
// compared as a whole.
#define TVE_TOGGLE 0x0003
#define TVE_EXPANDPARTIAL 0x4000
// A modifier for TVE_COLLAPSE, giving 0x8001 when combined. It removes the child items as well, so
// handles to them are no longer valid afterwards.
#define TVE_COLLAPSERESET 0x8000
#define TVSIL_NORMAL 0
// There is no value 1: the state list is 2, matching LVSIL_STATE.
#define TVSIL_STATE 2
#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
// Adds up to 0x0046 and leaves out the indent, the button and the area to the right. The bits
// differ from the LVHT set: 0x0008 is the indent here but the state icon in a list view.
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100
#define TVHT_BELOW 0x0200
#define TVHT_TORIGHT 0x0400
#define TVHT_TOLEFT 0x0800
#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002
#define TV_FIRST 0x1100
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_SETINDENT (TV_FIRST + 7)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETEDITCONTROL (TV_FIRST + 15)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_SORTCHILDREN (TV_FIRST + 19)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_SORTCHILDRENCB (TV_FIRST + 21)
#define TVM_SETITEMHEIGHT (TV_FIRST + 27)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
#define TVM_SETBKCOLOR (TV_FIRST + 29)
#define TVM_SETTEXTCOLOR (TV_FIRST + 30)
#define TVM_GETBKCOLOR (TV_FIRST + 31)
#define TVM_GETTEXTCOLOR (TV_FIRST + 32)
#define TVM_GETITEMSTATE (TV_FIRST + 39)
#define TVM_SETLINECOLOR (TV_FIRST + 40)
#define TVM_GETLINECOLOR (TV_FIRST + 41)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVN_FIRST (0U - 400U)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_GETDISPINFOW (TVN_FIRST - 52)
#define TVN_SETDISPINFOW (TVN_FIRST - 53)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_BEGINDRAGW (TVN_FIRST - 56)
#define TVN_BEGINRDRAGW (TVN_FIRST - 57)
#define TVN_DELETEITEMW (TVN_FIRST - 58)
// Uses the same mask and stateMask rules as LVITEMW, with TVIF bits, but the item is named by
// hItem instead of an index. iImage and iSelectedImage are separate, so an item that should not
// change its picture when selected needs both set to the same index.
typedef struct tagTVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
} TVITEMW, *LPTVITEMW;
// Begins with the members of TVITEMW in the same order. The extra ones follow; iIntegral, the
// item's height in multiples of the normal item height, is used when mask has TVIF_INTEGRAL.
typedef struct tagTVITEMEXW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
    int iIntegral;
    UINT uStateEx;
    HWND hwnd;
    int iExpandedImage;
    int iReserved;
} TVITEMEXW, *LPTVITEMEXW;
// Both union members begin with the same layout, so the common fields have the same offsets either
// way. Fill one of them, together with its mask. hInsertAfter takes a sibling's handle or
// TVI_FIRST, TVI_LAST or TVI_SORT.
typedef struct tagTVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    union {
        TVITEMEXW itemex;
        TVITEMW item;
    };
} TVINSERTSTRUCTW, *LPTVINSERTSTRUCTW;
typedef struct tagTVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;
// The meaning of action depends on the code: a TVC value for selection changes, a TVE value for
// expanding and collapsing. Likewise, which of itemOld and itemNew is filled varies; a selection
// change uses both.
typedef struct tagNMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
} NMTREEVIEWW, *LPNMTREEVIEWW;
#pragma pack(push, 1)
// Packed for the same reason as NMLVKEYDOWN, with the same offsets.
typedef struct tagTVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
} NMTVKEYDOWN, *LPNMTVKEYDOWN;
#pragma pack(pop)
typedef struct tagTVDISPINFOW {
    NMHDR hdr;
    TVITEMW item;
} NMTVDISPINFOW, *LPNMTVDISPINFOW;
// clrText and clrTextBk are written by the handler at the item prepaint stage. iLevel is the depth
// of the item, with 0 for the top level.
typedef struct tagNMTVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iLevel;
} NMTVCUSTOMDRAW, *LPNMTVCUSTOMDRAW;
typedef int(CALLBACK* PFNTVCOMPARE)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
// Carries everything a custom sort needs: the parent whose children are sorted, the function, and
// the value passed to it as lParamSort. The function receives the items' lParam values, not their
// handles.
typedef struct tagTVSORTCB {
    HTREEITEM hParent;
    PFNTVCOMPARE lpfnCompare;
    LPARAM lParam;
} TVSORTCB, *LPTVSORTCB;
// Returns the new item's handle, or null on failure. Keep it if the item is to be a parent of
// later insertions.
#define TreeView_InsertItem(h, lpis) \
    CommCtrlResult<HTREEITEM>(SendMessageW((h), TVM_INSERTITEMW, 0, (LPARAM)(LPTVINSERTSTRUCTW)(lpis)))
#define TreeView_DeleteItem(h, hitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_DELETEITEM, 0, (LPARAM)(HTREEITEM)(hitem)))
// Deleting the root marker removes every item, since all top-level items hang below it.
#define TreeView_DeleteAllItems(h) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT))
#define TreeView_Expand(h, hitem, code) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_EXPAND, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem)))
// The item handle is written over the start of the RECT before sending; with 8-byte handles it
// covers left and top. The write is unconditional, so unlike in ListView_GetItemRect prc must not
// be null. A nonzero code asks for the text area alone. FALSE means that the item is not visible
// and the RECT holds no usable answer.
#define TreeView_GetItemRect(h, hitem, prc, code) \
    (*(HTREEITEM*)(prc) = (hitem),                \
     CommCtrlResult<BOOL>(SendMessageW((h), TVM_GETITEMRECT, (WPARAM)(code), (LPARAM)(RECT*)(prc))))
#define TreeView_GetCount(h) CommCtrlResult<UINT>(SendMessageW((h), TVM_GETCOUNT, 0, 0))
#define TreeView_GetIndent(h) CommCtrlResult<UINT>(SendMessageW((h), TVM_GETINDENT, 0, 0))
#define TreeView_SetIndent(h, indent) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_SETINDENT, (WPARAM)(indent), 0))
#define TreeView_GetImageList(h, iImage) \
    CommCtrlResult<HIMAGELIST>(SendMessageW((h), TVM_GETIMAGELIST, (WPARAM)(iImage), 0))
#define TreeView_SetImageList(h, himl, iImage) \
    CommCtrlResult<HIMAGELIST>(                \
        SendMessageW((h), TVM_SETIMAGELIST, (WPARAM)(iImage), (LPARAM)(HIMAGELIST)(himl)))
// Basis of the navigation macros below: the relation goes into wParam and the starting item into
// lParam. Null comes back when there is no such item, which ends a walk from TreeView_GetChild
// along TreeView_GetNextSibling.
#define TreeView_GetNextItem(h, hitem, code) \
    CommCtrlResult<HTREEITEM>(SendMessageW((h), TVM_GETNEXTITEM, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem)))
#define TreeView_GetChild(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_CHILD)
#define TreeView_GetNextSibling(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_NEXT)
#define TreeView_GetPrevSibling(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_PREVIOUS)
#define TreeView_GetParent(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_PARENT)
// The relations that belong to the whole control, such as first visible, selection and root, need
// no starting item, so null is passed.
#define TreeView_GetFirstVisible(h) TreeView_GetNextItem(h, NULL, TVGN_FIRSTVISIBLE)
#define TreeView_GetNextVisible(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_NEXTVISIBLE)
#define TreeView_GetPrevVisible(h, hitem) TreeView_GetNextItem(h, hitem, TVGN_PREVIOUSVISIBLE)
#define TreeView_GetSelection(h) TreeView_GetNextItem(h, NULL, TVGN_CARET)
#define TreeView_GetDropHilight(h) TreeView_GetNextItem(h, NULL, TVGN_DROPHILITE)
#define TreeView_GetRoot(h) TreeView_GetNextItem(h, NULL, TVGN_ROOT)
#define TreeView_GetLastVisible(h) TreeView_GetNextItem(h, NULL, TVGN_LASTVISIBLE)
#define TreeView_Select(h, hitem, code) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_SELECTITEM, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem)))
// A null item clears the selection.
#define TreeView_SelectItem(h, hitem) TreeView_Select(h, hitem, TVGN_CARET)
#define TreeView_SelectDropTarget(h, hitem) TreeView_Select(h, hitem, TVGN_DROPHILITE)
#define TreeView_SelectSetFirstVisible(h, hitem) TreeView_Select(h, hitem, TVGN_FIRSTVISIBLE)
// Set hItem and mask before the call; for text also pszText and cchTextMax.
#define TreeView_GetItem(h, pitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_GETITEMW, 0, (LPARAM)(TVITEMW*)(pitem)))
#define TreeView_SetItem(h, pitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_SETITEMW, 0, (LPARAM)(const TVITEMW*)(pitem)))
#define TreeView_GetVisibleCount(h) CommCtrlResult<UINT>(SendMessageW((h), TVM_GETVISIBLECOUNT, 0, 0))
// Returns the same handle that is stored in hItem, or null if the point is on no item. A handle
// alone does not mean that the label was hit, so check flags as well.
#define TreeView_HitTest(h, lpht) \
    CommCtrlResult<HTREEITEM>(SendMessageW((h), TVM_HITTEST, 0, (LPARAM)(LPTVHITTESTINFO)(lpht)))
#define TreeView_SortChildren(h, hitem, recurse) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_SORTCHILDREN, (WPARAM)(recurse), (LPARAM)(HTREEITEM)(hitem)))
#define TreeView_EnsureVisible(h, hitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TVM_ENSUREVISIBLE, 0, (LPARAM)(HTREEITEM)(hitem)))
#define TreeView_SortChildrenCB(h, psort, recurse) \
    CommCtrlResult<BOOL>(                          \
        SendMessageW((h), TVM_SORTCHILDRENCB, (WPARAM)(recurse), (LPARAM)(LPTVSORTCB)(psort)))
// Returns the previous height. The cast through int keeps a height of -1 negative when widened,
// and that value restores the default height.
#define TreeView_SetItemHeight(h, iHeight) \
    CommCtrlResult<int>(SendMessageW((h), TVM_SETITEMHEIGHT, (WPARAM)(int)(iHeight), 0))
#define TreeView_GetItemHeight(h) CommCtrlResult<int>(SendMessageW((h), TVM_GETITEMHEIGHT, 0, 0))
// Returns the previous colour, whereas ListView_SetBkColor returns only success or failure.
#define TreeView_SetBkColor(h, clr) \
    CommCtrlResult<COLORREF>(SendMessageW((h), TVM_SETBKCOLOR, 0, (LPARAM)(clr)))
#define TreeView_SetTextColor(h, clr) \
    CommCtrlResult<COLORREF>(SendMessageW((h), TVM_SETTEXTCOLOR, 0, (LPARAM)(clr)))
#define TreeView_GetBkColor(h) CommCtrlResult<COLORREF>(SendMessageW((h), TVM_GETBKCOLOR, 0, 0))
#define TreeView_GetTextColor(h) CommCtrlResult<COLORREF>(SendMessageW((h), TVM_GETTEXTCOLOR, 0, 0))
#define TreeView_GetItemState(h, hti, mask) \
    CommCtrlResult<UINT>(SendMessageW((h), TVM_GETITEMSTATE, (WPARAM)(hti), (LPARAM)(mask)))
// Same arithmetic as ListView_GetCheckState: 0x2000 gives 1, 0x1000 gives 0, and no state image
// gives 0xFFFFFFFF.
#define TreeView_GetCheckState(h, hti) \
    ((((UINT)(SendMessageW((h), TVM_GETITEMSTATE, (WPARAM)(hti), TVIS_STATEIMAGEMASK))) >> 12) - 1)
// Unlike the list view form, the item is named inside the structure and TVIF_STATE must be set,
// because this goes through the general TVM_SETITEMW message. It too is a block without a value.
#define TreeView_SetItemState(h, hti, data, _mask)         \
    {                                                      \
        TVITEMW tvi_{};                                    \
        tvi_.mask = TVIF_STATE;                            \
        tvi_.hItem = (hti);                                \
        tvi_.stateMask = (_mask);                          \
        tvi_.state = (data);                               \
        SendMessageW((h), TVM_SETITEMW, 0, (LPARAM)&tvi_); \
    }
#define TreeView_SetCheckState(h, hti, check) \
    TreeView_SetItemState(h, hti, INDEXTOSTATEIMAGEMASK((check) ? 2 : 1), TVIS_STATEIMAGEMASK)

// ---- track bar
#define TRACKBAR_CLASSW L"msctls_trackbar32"
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
#define TBS_HORZ 0x0000
// Top and left share 0x0004, and bottom and right are both zero. Which pair applies depends on
// TBS_VERT.
#define TBS_TOP 0x0004
#define TBS_BOTTOM 0x0000
#define TBS_LEFT 0x0004
#define TBS_RIGHT 0x0000
#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010
#define TBS_ENABLESELRANGE 0x0020
#define TBS_FIXEDLENGTH 0x0040
#define TBS_NOTHUMB 0x0080
#define TBS_REVERSED 0x0200
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_GETTIC (WM_USER + 3)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
// Packs both limits into one lParam, the minimum in the low word and the maximum in the high word,
// so each has 16 bits. For larger values send TBM_SETRANGEMIN and TBM_SETRANGEMAX, which use the
// whole lParam for one limit.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_CLEARTICS (WM_USER + 9)
#define TBM_SETSEL (WM_USER + 10)
#define TBM_SETSELSTART (WM_USER + 11)
#define TBM_SETSELEND (WM_USER + 12)
#define TBM_GETNUMTICS (WM_USER + 16)
#define TBM_GETSELSTART (WM_USER + 17)
#define TBM_GETSELEND (WM_USER + 18)
#define TBM_CLEARSEL (WM_USER + 19)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_GETTHUMBRECT (WM_USER + 25)
#define TBM_GETCHANNELRECT (WM_USER + 26)
#define TBM_SETTHUMBLENGTH (WM_USER + 27)
#define TBM_GETTHUMBLENGTH (WM_USER + 28)
#define TBM_SETBUDDY (WM_USER + 32)
#define TBM_GETBUDDY (WM_USER + 33)
// Sent to the parent in the low word of wParam with WM_HSCROLL or WM_VSCROLL. The high word
// carries a position only for the two thumb codes; for the others ask with TBM_GETPOS.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// ---- up-down
#define UPDOWN_CLASSW L"msctls_updown32"
// Limit of the 16-bit messages. The range is symmetric, -32767 to 32767, so -32768 is not
// included.
#define UD_MAXVAL 0x7fff
#define UD_MINVAL (-UD_MAXVAL)
#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
#define UDS_HOTTRACK 0x0100
// The order is easy to get wrong: the low word of lParam is the maximum and the high word the
// minimum. UDM_SETRANGE32 takes the minimum in wParam and the maximum in lParam.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
// One step of an array: after the button has been held for nSec seconds, each tick moves by nInc.
// Entries should be in ascending order of nSec.
typedef struct _UDACCEL {
    UINT nSec;
    UINT nInc;
} UDACCEL, *LPUDACCEL;
#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)
// Arrives before the position changes: iPos is the current value and iDelta the proposed step. The
// handler may alter iDelta, or return nonzero to block the change.
typedef struct _NM_UPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

// ---- hot key
#define HOTKEY_CLASSW L"msctls_hotkey32"
// Not interchangeable with the RegisterHotKey modifiers: there MOD_ALT is 1 and MOD_SHIFT is 4,
// here shift is 1 and alt is 4. Translate bit by bit before registering a key read from the
// control.
#define HOTKEYF_SHIFT 0x01
#define HOTKEYF_CONTROL 0x02
#define HOTKEYF_ALT 0x04
#define HOTKEYF_EXT 0x08
// One bit for each combination, not for each key: shift with control is HKCOMB_SC (0x0010), not
// HKCOMB_S | HKCOMB_C (0x0006), which names two separate cases.
#define HKCOMB_NONE 0x0001
#define HKCOMB_S 0x0002
#define HKCOMB_C 0x0004
#define HKCOMB_A 0x0008
#define HKCOMB_SC 0x0010
#define HKCOMB_SA 0x0020
#define HKCOMB_CA 0x0040
#define HKCOMB_SCA 0x0080
// The key code is in the low byte and the HOTKEYF bits in the high byte: Ctrl+Shift+A is 0x0341,
// from 0x41 for the key and 0x01 | 0x02 for the modifiers.
#define HKM_SETHOTKEY (WM_USER + 1)
#define HKM_GETHOTKEY (WM_USER + 2)
#define HKM_SETRULES (WM_USER + 3)

// ---- date and time picker
#define DATETIMEPICK_CLASSW L"SysDateTimePick32"
#define DTS_UPDOWN 0x0001
#define DTS_SHOWNONE 0x0002
#define DTS_SHORTDATEFORMAT 0x0000
#define DTS_LONGDATEFORMAT 0x0004
#define DTS_SHORTDATECENTURYFORMAT 0x000C
// Contains the DTS_UPDOWN bit (0x0001), so a time picker has an up-down. Bits 0x000C alone
// separate the formats: 0 short date, 4 long date, 8 time, 0xC short date with century.
#define DTS_TIMEFORMAT 0x0009
#define DTS_APPCANPARSE 0x0010
#define DTS_RIGHTALIGN 0x0020
// The same base as LVM_FIRST: 0x1001 is DTM_GETSYSTEMTIME for a picker and LVM_SETBKCOLOR for a
// list view.
#define DTM_FIRST 0x1000
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_GETRANGE (DTM_FIRST + 3)
#define DTM_SETRANGE (DTM_FIRST + 4)
#define DTM_SETMCCOLOR (DTM_FIRST + 6)
#define DTM_GETMCCOLOR (DTM_FIRST + 7)
#define DTM_GETMONTHCAL (DTM_FIRST + 8)
#define DTM_SETMCFONT (DTM_FIRST + 9)
#define DTM_GETMCFONT (DTM_FIRST + 10)
#define DTM_SETFORMATW (DTM_FIRST + 50)
// DateTime_GetSystemtime returns a DWORD, in which this appears as 0xFFFFFFFF.
#define GDT_ERROR -1
#define GDT_VALID 0
#define GDT_NONE 1
// These bits say which entries of a two-element SYSTEMTIME array are in use: the first is the
// minimum, the second the maximum.
#define GDTR_MIN 0x0001
#define GDTR_MAX 0x0002
#define DTN_FIRST (0U - 740U)
#define DTN_FIRST2 (0U - 753U)
#define DTN_CLOSEUP (DTN_FIRST2)
#define DTN_DROPDOWN (DTN_FIRST2 - 1)
// Counted from the second base, so the code is minus 759.
#define DTN_DATETIMECHANGE (DTN_FIRST2 - 6)
// Check dwFlags before reading st: with GDT_NONE the user has cleared the date and st holds no
// choice.
typedef struct tagNMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;
#define DateTime_GetSystemtime(h, pst) \
    CommCtrlResult<DWORD>(SendMessageW((h), DTM_GETSYSTEMTIME, 0, (LPARAM)(pst)))
#define DateTime_SetSystemtime(h, gd, pst) \
    CommCtrlResult<BOOL>(SendMessageW((h), DTM_SETSYSTEMTIME, (WPARAM)(gd), (LPARAM)(pst)))
#define DateTime_SetFormat(h, sz) CommCtrlResult<BOOL>(SendMessageW((h), DTM_SETFORMATW, 0, (LPARAM)(sz)))
// The calendar exists only while it is dropped down, so do not keep the handle beyond that.
#define DateTime_GetMonthCal(h) CommCtrlResult<HWND>(SendMessageW((h), DTM_GETMONTHCAL, 0, 0))

// ---- tab control
#define WC_TABCONTROLW L"SysTabControl32"
#define TCS_SCROLLOPPOSITE 0x0001
#define TCS_BOTTOM 0x0002
// Bottom and right share one bit; with TCS_VERTICAL it means right. TCS_TABS, TCS_SINGLELINE and
// TCS_RIGHTJUSTIFY are zero and stand for the absence of their opposites.
#define TCS_RIGHT 0x0002
#define TCS_MULTISELECT 0x0004
#define TCS_FLATBUTTONS 0x0008
#define TCS_FORCEICONLEFT 0x0010
#define TCS_FORCELABELLEFT 0x0020
#define TCS_HOTTRACK 0x0040
#define TCS_VERTICAL 0x0080
#define TCS_TABS 0x0000
#define TCS_BUTTONS 0x0100
#define TCS_SINGLELINE 0x0000
#define TCS_MULTILINE 0x0200
#define TCS_RIGHTJUSTIFY 0x0000
#define TCS_FIXEDWIDTH 0x0400
#define TCS_RAGGEDRIGHT 0x0800
#define TCS_FOCUSONBUTTONDOWN 0x1000
#define TCS_OWNERDRAWFIXED 0x2000
#define TCS_TOOLTIPS 0x4000
#define TCS_FOCUSNEVER 0x8000
// Set with TCM_SETEXTENDEDSTYLE, not as a window style, where these values mean something else.
#define TCS_EX_FLATSEPARATORS 0x00000001
#define TCS_EX_REGISTERDROP 0x00000002
#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_SETITEMEXTRA (TCM_FIRST + 14)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_SETITEMSIZE (TCM_FIRST + 41)
#define TCM_SETPADDING (TCM_FIRST + 43)
#define TCM_GETROWCOUNT (TCM_FIRST + 44)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCM_SETMINTABWIDTH (TCM_FIRST + 49)
#define TCM_DESELECTALL (TCM_FIRST + 50)
#define TCM_HIGHLIGHTITEM (TCM_FIRST + 51)
#define TCM_SETEXTENDEDSTYLE (TCM_FIRST + 52)
#define TCM_GETEXTENDEDSTYLE (TCM_FIRST + 53)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_RTLREADING 0x0004
// Values differ between controls: 0x0008 is the parameter bit here, but LVIF_STATE in a list view,
// whose parameter bit is 0x0004.
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010
#define TCIS_BUTTONPRESSED 0x0001
#define TCIS_HIGHLIGHTED 0x0002
#define TCHT_NOWHERE 0x0001
#define TCHT_ONITEMICON 0x0002
#define TCHT_ONITEMLABEL 0x0004
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)
typedef struct tagTCITEMA {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMA, *LPTCITEMA;
// Has no index member, unlike LVITEMW, so tab messages pass the index separately in wParam. mask
// and dwStateMask filter in the usual way.
typedef struct tagTCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMW, *LPTCITEMW;
// Holds no item index; the result of TabCtrl_HitTest is the index, or -1 for none.
typedef struct tagTCHITTESTINFO {
    POINT pt;
    UINT flags;
} TCHITTESTINFO, *LPTCHITTESTINFO;
#define TCN_FIRST (0U - 550U)
#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Comes before the change while the old tab is still selected, and returning TRUE prevents the
// switch. TCN_SELCHANGE follows once the new tab is current.
#define TCN_SELCHANGING (TCN_FIRST - 2)
#define TCN_FOCUSCHANGE (TCN_FIRST - 4)
#pragma pack(push, 1)
// Byte packed like the other key notifications, so flags follows the two-byte key code without a
// gap.
typedef struct tagTCKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
} NMTCKEYDOWN;
#pragma pack(pop)
#define TabCtrl_GetImageList(h) CommCtrlResult<HIMAGELIST>(SendMessageW((h), TCM_GETIMAGELIST, 0, 0))
#define TabCtrl_SetImageList(h, himl) \
    CommCtrlResult<HIMAGELIST>(SendMessageW((h), TCM_SETIMAGELIST, 0, (LPARAM)(HIMAGELIST)(himl)))
#define TabCtrl_GetItemCount(h) CommCtrlResult<int>(SendMessageW((h), TCM_GETITEMCOUNT, 0, 0))
#define TabCtrl_GetItem(h, i, pitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TCM_GETITEMW, (WPARAM)(int)(i), (LPARAM)(TCITEMW*)(pitem)))
#define TabCtrl_SetItem(h, i, pitem) \
    CommCtrlResult<BOOL>(SendMessageW((h), TCM_SETITEMW, (WPARAM)(int)(i), (LPARAM)(TCITEMW*)(pitem)))
#define TabCtrl_InsertItem(h, i, pitem) \
    CommCtrlResult<int>(SendMessageW((h), TCM_INSERTITEMW, (WPARAM)(int)(i), (LPARAM)(const TCITEMW*)(pitem)))
#define TabCtrl_DeleteItem(h, i) CommCtrlResult<BOOL>(SendMessageW((h), TCM_DELETEITEM, (WPARAM)(int)(i), 0))
#define TabCtrl_DeleteAllItems(h) CommCtrlResult<BOOL>(SendMessageW((h), TCM_DELETEALLITEMS, 0, 0))
#define TabCtrl_GetItemRect(h, i, prc) \
    CommCtrlResult<BOOL>(SendMessageW((h), TCM_GETITEMRECT, (WPARAM)(int)(i), (LPARAM)(RECT*)(prc)))
#define TabCtrl_GetCurSel(h) CommCtrlResult<int>(SendMessageW((h), TCM_GETCURSEL, 0, 0))
// Returns the previously selected index or -1. Selecting this way sends neither TCN_SELCHANGING
// nor TCN_SELCHANGE, so the caller has to switch the visible page itself.
#define TabCtrl_SetCurSel(h, i) CommCtrlResult<int>(SendMessageW((h), TCM_SETCURSEL, (WPARAM)(i), 0))
#define TabCtrl_HitTest(h, pinfo) \
    CommCtrlResult<int>(SendMessageW((h), TCM_HITTEST, 0, (LPARAM)(TCHITTESTINFO*)(pinfo)))
// Converts in place. bLarger TRUE turns a wanted page area into the window size that contains it;
// FALSE turns a window rectangle into the page area left inside.
#define TabCtrl_AdjustRect(h, bLarger, prc) \
    CommCtrlResult<int>(SendMessageW((h), TCM_ADJUSTRECT, (WPARAM)(BOOL)(bLarger), (LPARAM)(RECT*)(prc)))
// Width and height are packed as 16-bit halves, and the previous size comes back packed in the
// same way.
#define TabCtrl_SetItemSize(h, x, y) \
    CommCtrlResult<DWORD>(SendMessageW((h), TCM_SETITEMSIZE, 0, MAKELPARAM(x, y)))
#define TabCtrl_GetCurFocus(h) CommCtrlResult<int>(SendMessageW((h), TCM_GETCURFOCUS, 0, 0))
#define TabCtrl_SetCurFocus(h, i) SendMessageW((h), TCM_SETCURFOCUS, i, 0)
// wParam is zero, so all extended styles are replaced rather than only the ones given.
#define TabCtrl_SetExtendedStyle(h, dw) CommCtrlResult<DWORD>(SendMessageW((h), TCM_SETEXTENDEDSTYLE, 0, dw))
#define TabCtrl_GetExtendedStyle(h) CommCtrlResult<DWORD>(SendMessageW((h), TCM_GETEXTENDEDSTYLE, 0, 0))

// ---- progress bar
#define PROGRESS_CLASSW L"msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
// Carries two 16-bit limits in lParam, minimum low and maximum high. PBM_SETRANGE32 uses both
// message parameters and so takes full integers.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
// Advances by the amount last given with PBM_SETSTEP, whereas PBM_DELTAPOS takes its amount with
// the message.
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR CCM_SETBKCOLOR
// Receives both limits from PBM_GETRANGE, whose return value can report only one of them.
typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

#ifdef UNICODE
// As with the tool tip names, these aliases exist only in UNICODE builds; the names ending in W
// work in either kind.
#define WC_COMBOBOXEX WC_COMBOBOXEXW
#define WC_IPADDRESS WC_IPADDRESSW
#define ANIMATE_CLASS ANIMATE_CLASSW
#define MONTHCAL_CLASS MONTHCAL_CLASSW
#define STATUSCLASSNAME STATUSCLASSNAMEW
#define TOOLBARCLASSNAME TOOLBARCLASSNAMEW
#define REBARCLASSNAME REBARCLASSNAMEW
#define PROGRESS_CLASS PROGRESS_CLASSW
#define WC_HEADER WC_HEADERW
#define WC_LISTVIEW WC_LISTVIEWW
#define WC_TREEVIEW WC_TREEVIEWW
#define TRACKBAR_CLASS TRACKBAR_CLASSW
#define UPDOWN_CLASS UPDOWN_CLASSW
#define HOTKEY_CLASS HOTKEY_CLASSW
#define DATETIMEPICK_CLASS DATETIMEPICK_CLASSW
#define WC_TABCONTROL WC_TABCONTROLW
#endif
