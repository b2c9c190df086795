// The class library's window half (library platform_ui): command targets and message maps, windows with
// their handle maps, threads and the application, dialogs with data exchange, device contexts and GDI
// objects, menus and the standard controls. Written for the programs' use of it, with the library's
// behaviour where they rely on it: handle maps are per thread, temporary objects live until the thread's
// next idle time, and notifications are reflected to the child's object before the parent sees them.
#pragma once

#include "afx.h"
#include "afxcoll.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windows.h>

#include <bit>

#define afx_msg
#define AFX_MSG_CALL
// The ## operator pastes L onto the argument before macro expansion, so s has to be a narrow
// string literal written in place. AFX_WNDCLASS("Wnd") becomes L"Afx" L"Wnd", which the compiler
// joins into L"AfxWnd".
#define AFX_WNDCLASS(s) L"Afx" L##s
// Added to a message number to mark it as handed back from the parent to the control itself.
// WM_COMMAND (0x0111) becomes 0xBD11 and WM_NOTIFY (0x004E) becomes 0xBC4E. The highest system
// message, 0x03FF, gives 0xBFFF, which still stays below 0xC000, where registered messages begin.
#define WM_REFLECT_BASE 0xBC00
// The old summary message of the WM_CTLCOLORxxx family, as the message maps name it.
#define WM_CTLCOLOR 0x0019
// The seven numbers follow the order of the Win32 messages WM_CTLCOLORMSGBOX (0x0132) to
// WM_CTLCOLORSTATIC (0x0138), so a type is the message minus 0x0132. For a static control, 0x0138
// - 0x0132 = 6 = CTLCOLOR_STATIC. Changing one value would break that arithmetic.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#define CN_COMMAND 0
// As an int, the type of OnCmdMsg's nCode, this is -1. It can't be mistaken for a control's
// notification code, because those are cut to 16 bits in the map entries.
#define CN_UPDATE_COMMAND_UI ((UINT)(-1))
// Held in an int this is -6, so like CN_UPDATE_COMMAND_UI it lies outside the 16-bit range of
// control codes.
#define CN_EVENT 0xFFFFFFFA
#define AFX_IDW_PANE_FIRST 0xE900

// ---- the value types of the library
class CSize;
// Adds functions but no data and no virtual members to POINT, so the two have the same layout.
// CRect::TopLeft and the casts to LPPOINT depend on that: a data member or a virtual function
// added here would break them.
class CPoint : public tagPOINT {
public:
    CPoint() : tagPOINT{0, 0} {}
    CPoint(int x_, int y_) : tagPOINT{x_, y_} {}
    CPoint(POINT p) : tagPOINT(p) {}
    CPoint(SIZE s) : tagPOINT{s.cx, s.cy} {}
    // Takes the point packed into a mouse message's lParam. Both halves are sign-extended, because
    // screen coordinates left of or above the primary monitor are negative: 0x0014FFF6 gives x =
    // -10 and y = 20, where an unsigned low word would give 65526. It is explicit so that a plain
    // integer does not turn into a point unnoticed.
    explicit CPoint(LPARAM lp) : tagPOINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    void Offset(POINT p) { Offset(p.x, p.y); }
    void SetPoint(int x_, int y_) {
        x = x_;
        y = y_;
    }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
    CPoint& operator+=(POINT p) {
        Offset(p);
        return *this;
    }
    CPoint& operator-=(POINT p) {
        Offset(-p.x, -p.y);
        return *this;
    }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    CPoint operator-(POINT p) const { return CPoint(x - p.x, y - p.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
};

class CSize : public tagSIZE {
public:
    CSize() : tagSIZE{0, 0} {}
    CSize(int cx_, int cy_) : tagSIZE{cx_, cy_} {}
    CSize(SIZE s) : tagSIZE(s) {}
    // Takes a point as an extent, x as the width and y as the height. CPoint has the opposite
    // conversion, and both are implicit.
    CSize(POINT p) : tagSIZE{p.x, p.y} {}
    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(SIZE s) const { return !(*this == s); }
    CSize operator+(SIZE s) const { return CSize(cx + s.cx, cy + s.cy); }
    CSize operator-(SIZE s) const { return CSize(cx - s.cx, cy - s.cy); }
    void SetSize(int cx_, int cy_) {
        cx = cx_;
        cy = cy_;
    }
};

// A RECT with functions and no extra data, so its address can go straight to the API. By GDI
// convention right and bottom lie just outside the rectangle, so sizes need no + 1: CRect(10, 20,
// 110, 70) is 100 wide and 50 high. The constructors do not sort the edges, so a rectangle can
// have a negative width until NormalizeRect is called.
class CRect : public tagRECT {
public:
    CRect() : tagRECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
    CRect(const RECT& r) : tagRECT(r) {}
    CRect(LPCRECT r) : tagRECT(*r) {}
    // The size is turned into far edges: the point (10, 20) with the size (100, 50) gives {10, 20,
    // 110, 70}. The overload below takes two corners instead, so the type of the second argument
    // decides its meaning.
    CRect(POINT p, SIZE s) : tagRECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    CRect(POINT tl, POINT br) : tagRECT{tl.x, tl.y, br.x, br.y} {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    // Views left and top as a point, which works because RECT stores left, top, right, bottom as
    // four LONGs in the order of two POINTs. The reference is into the rectangle: r.TopLeft().x =
    // 5 moves the left edge and changes the width. It is valid no longer than the rectangle
    // itself.
    CPoint& TopLeft() { return *reinterpret_cast<CPoint*>(this); }
    // Starts at right, so the point covers right and bottom. Offsetting it resizes the rectangle
    // and leaves the top left corner where it was.
    CPoint& BottomRight() { return *reinterpret_cast<CPoint*>(&right); }
    const CPoint& TopLeft() const { return *reinterpret_cast<const CPoint*>(this); }
    const CPoint& BottomRight() const { return *reinterpret_cast<const CPoint*>(&right); }
    // Integer division drops the half and rounds toward zero: edges 10 and 15 give 12, and edges
    // -5 and 0 give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Lets a CRect be passed where the API wants a RECT pointer, including as an output argument.
    // The pointer refers to this object, so the call writes straight into it.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    // True when the width or the height is zero or negative, so a rectangle with swapped edges
    // counts as empty too. IsRectNull is the narrower test: {5, 5, 5, 5} is empty but not null.
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL IsRectNull() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
    // The left and top edges count as inside, the right and bottom edges do not. For {0, 0, 10,
    // 10} the point (9, 9) is in and (10, 10) is out. With swapped edges no point is inside, so
    // normalize first.
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    void SetRect(POINT tl, POINT br) { ::SetRect(this, tl.x, tl.y, br.x, br.y); }
    void SetRectEmpty() { ::SetRectEmpty(this); }
    void CopyRect(LPCRECT r) { *static_cast<RECT*>(this) = *r; }
    BOOL EqualRect(LPCRECT r) const { return ::EqualRect(this, r); }
    void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
    void InflateRect(SIZE s) { ::InflateRect(this, s.cx, s.cy); }
    // Here r holds four margins, not a position: each edge moves outward by its own amount. {10,
    // 10, 50, 50} inflated by {1, 2, 3, 4} becomes {9, 8, 53, 54}.
    void InflateRect(LPCRECT r) {
        left -= r->left;
        top -= r->top;
        right += r->right;
        bottom += r->bottom;
    }
    void InflateRect(int l, int t, int r, int b) {
        left -= l;
        top -= t;
        right += r;
        bottom += b;
    }
    // Shrinks on both sides of each axis, so the width falls by 2 * x. Nothing stops at zero: a
    // width of 10 deflated by 6 ends as -2.
    void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
    void DeflateRect(SIZE s) { ::InflateRect(this, -s.cx, -s.cy); }
    // The margins of r move the edges inward, the reverse of InflateRect with the same rectangle.
    // {10, 10, 50, 50} deflated by {1, 2, 3, 4} becomes {11, 12, 47, 46}.
    void DeflateRect(LPCRECT r) {
        left += r->left;
        top += r->top;
        right -= r->right;
        bottom -= r->bottom;
    }
    void DeflateRect(int l, int t, int r, int b) {
        left += l;
        top += t;
        right -= r;
        bottom -= b;
    }
    void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
    void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
    void OffsetRect(SIZE s) { ::OffsetRect(this, s.cx, s.cy); }
    // Moves the rectangle and keeps its width. The right edge has to be set first, because Width()
    // still needs the old left: for edges 10 and 50, MoveToX(100) gives right = 40 + 100 = 140 and
    // then left = 100. With left set first, Width() would already be 50 - 100 = -50.
    void MoveToX(int x) {
        right = Width() + x;
        left = x;
    }
    // Same order as MoveToX: bottom is worked out from the old height before top changes.
    void MoveToY(int y) {
        bottom = Height() + y;
        top = y;
    }
    void MoveToXY(int x, int y) {
        MoveToX(x);
        MoveToY(y);
    }
    void MoveToXY(POINT p) { MoveToXY(p.x, p.y); }
    // Swaps each pair of edges that is the wrong way round, so {50, 40, 10, 20} becomes {10, 20,
    // 50, 40}. The hit tests, intersections and unions expect sorted edges, and a rectangle made
    // from two free corners or mapped by DPtoLP may not have them.
    void NormalizeRect() {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    // The result is stored in this object and the return value tells whether there is an overlap.
    // Without one the rectangle becomes {0, 0, 0, 0}.
    BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
    // Gives the smallest rectangle around both, so it can cover area that is in neither. An empty
    // source is ignored, which lets a union start from an empty rectangle and grow.
    BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
    // A difference can be stored only when it is itself a rectangle, that is when b covers a
    // completely in one direction. {0, 0, 10, 10} minus {5, 0, 10, 10} gives {0, 0, 5, 10}; minus
    // {5, 5, 10, 10}, which cuts out just a corner, it stays {0, 0, 10, 10}.
    BOOL SubtractRect(LPCRECT a, LPCRECT b) { return ::SubtractRect(this, a, b); }
    bool operator==(const RECT& r) const { return ::EqualRect(this, &r) != 0; }
    bool operator!=(const RECT& r) const { return !(*this == r); }
    CRect& operator=(const RECT& r) {
        CopyRect(&r);
        return *this;
    }
    // The type of the operand chooses the operation: a point shifts the whole rectangle, while a
    // rectangle, in the overload further down, is read as margins and enlarges it.
    void operator+=(POINT p) { OffsetRect(p); }
    void operator-=(POINT p) { OffsetRect(-p.x, -p.y); }
    void operator+=(LPCRECT r) { InflateRect(r); }
    void operator-=(LPCRECT r) { DeflateRect(r); }
    // The object is source and destination at once. When the two rectangles don't overlap, the old
    // coordinates are lost and it becomes all zero.
    void operator&=(const RECT& r) { ::IntersectRect(this, this, &r); }
    void operator|=(const RECT& r) { ::UnionRect(this, this, &r); }
    CRect operator+(POINT p) const {
        CRect c(*this);
        c.OffsetRect(p);
        return c;
    }
    CRect operator-(POINT p) const {
        CRect c(*this);
        c.OffsetRect(-p.x, -p.y);
        return c;
    }
    CRect operator&(const RECT& r) const {
        CRect c;
        ::IntersectRect(&c, this, &r);
        return c;
    }
    CRect operator|(const RECT& r) const {
        CRect c;
        ::UnionRect(&c, this, &r);
        return c;
    }
};

class CWnd;
class CDC;
class CMenu;
class CScrollBar;
class CCmdTarget;
class CWinThread;
class CWinApp;
class CDataExchange;
class CCreateContext;
struct AFX_CMDHANDLERINFO;

// ---- message maps
typedef void (AFX_MSG_CALL CCmdTarget::*AFX_PMSG)();
typedef void (AFX_MSG_CALL CWnd::*AFX_PMSGW)();
typedef void (AFX_MSG_CALL CWinThread::*AFX_PMSGT)();

// How a handler's arguments are cracked from the message, by the handler's C++ signature.
enum AfxSig : UINT_PTR {
    // Zero marks the end of a table, so no real signature may have this value: a scan would take
    // such an entry for the terminator and miss everything after it.
    AfxSig_end = 0,
    AfxSig_vv,       // void ()
    // The signatures with a result matter as much as the arguments: the handler's value is what
    // the sender of the message receives, and the void ones leave the dispatcher to supply a
    // result.
    AfxSig_bv,       // BOOL ()
    AfxSig_uv,       // UINT ()
    AfxSig_hv,       // HANDLE-like ()
    AfxSig_is,       // int (LPCREATESTRUCT)
    AfxSig_bD,       // BOOL (CDC*)
    AfxSig_hDWw,     // HBRUSH (CDC*, CWnd*, UINT)
    AfxSig_hDw,      // HBRUSH (CDC*, UINT), reflected
    AfxSig_vwp,      // void (UINT, CPoint)
    // The short is the wheel's signed distance from the high word of wParam, and the UINT is the
    // key state from the low word. Read as unsigned, one notch toward the user (-120) would be
    // 65416.
    AfxSig_bwsp,     // BOOL (UINT, short, CPoint)
    AfxSig_lp,       // LRESULT (CPoint)
    AfxSig_vbNC,     // void (BOOL, NCCALCSIZE_PARAMS*)
    AfxSig_vwww,     // void (UINT, UINT, UINT)
    AfxSig_vt,       // void (UINT_PTR)
    AfxSig_vwii,     // void (UINT, int, int)
    AfxSig_vii,      // void (int, int)
    AfxSig_vbw,      // void (BOOL, UINT)
    AfxSig_vb,       // void (BOOL)
    AfxSig_vW,       // void (CWnd*) from wParam
    AfxSig_vW2,      // void (CWnd*) from lParam
    AfxSig_bWww,     // BOOL (CWnd*, UINT, UINT)
    AfxSig_iWww,     // int (CWnd*, UINT, UINT)
    AfxSig_vPOS,     // void (WINDOWPOS*)
    AfxSig_vwl,      // void (UINT, LPARAM)
    AfxSig_vOWNER,   // void (int, LPDRAWITEMSTRUCT)
    AfxSig_vMEAS,    // void (int, LPMEASUREITEMSTRUCT)
    AfxSig_vwwW,     // void (UINT, UINT, CScrollBar*)
    AfxSig_vww,      // void (UINT, UINT)
    AfxSig_vDRAW,    // void (LPDRAWITEMSTRUCT), reflected
    AfxSig_vMEASr,   // void (LPMEASUREITEMSTRUCT), reflected
    AfxSig_vWp,      // void (CWnd*, CPoint)
    AfxSig_vwWb,     // void (UINT, CWnd*, BOOL)
    AfxSig_vbh,      // void (BOOL, DWORD)
    AfxSig_vHDROP,   // void (HDROP)
    AfxSig_vMwb,     // void (CMenu*, UINT, BOOL)
    AfxSig_vMINMAX,  // void (MINMAXINFO*)
    AfxSig_bb,       // BOOL (BOOL)
    AfxSig_vwW,      // void (UINT, CWnd*)
    AfxSig_viSS,     // void (int, LPSTYLESTRUCT)
    AfxSig_lwl,      // LRESULT (WPARAM, LPARAM)
    AfxSig_vWPLP,    // void (WPARAM, LPARAM): thread messages
    AfxSig_vwlx,     // void (UINT, LPARAM) with the low word of wParam
    // commands and notifications
    AfxSigCmd_v,         // void ()
    // The handlers with a BOOL result say for themselves whether they took the event, unlike the
    // void ones, for which having been called is all there is to tell.
    AfxSigCmd_b,         // BOOL (), ON_CONTROL_REFLECT_EX
    AfxSigCmd_RANGE,     // void (UINT)
    AfxSigCmd_EX,        // BOOL (UINT)
    AfxSigNotify_v,      // void (NMHDR*, LRESULT*)
    AfxSigNotify_b,      // BOOL (NMHDR*, LRESULT*), ON_NOTIFY_REFLECT_EX
    AfxSigNotify_RANGE,  // void (UINT, NMHDR*, LRESULT*)
    AfxSigNotify_EX,     // BOOL (UINT, NMHDR*, LRESULT*)
};

// One row of a message map. Window messages leave the code and both ids at 0. A handler for one id
// has nID equal to nLastID, and a range is inclusive: ON_COMMAND_RANGE(100, 105, fn) stores 100
// and 105 and covers six ids.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // 0xC000 for a registered message: its variable's address is in nSig
    // Also used by registered messages, whose id is not here: 0 for a window's handler and 1 for a
    // thread's.
    UINT nCode;     // control notification code
    UINT nID;       // control id (0 for window messages)
    UINT nLastID;   // last id of a range
    // As wide as a pointer, because the entries of registered messages keep the address of a
    // variable here instead of an AfxSig. nMessage has to be checked for 0xC000 before this is
    // read as a signature.
    UINT_PTR nSig;  // AfxSig
    AFX_PMSG pfn;
};
struct AFX_MSGMAP {
    // A function instead of the base map's address. Each map is a static inside its own function
    // and is set up when first asked for, so the chain works without regard to the order in which
    // source files are initialized.
    const AFX_MSGMAP*(PASCAL* pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Declares the two functions that BEGIN_MESSAGE_MAP defines. The override makes the class derive
// from something with GetMessageMap, in the end CCmdTarget. The macro leaves the access level at
// public, so members declared after it need their own access label if they are to be anything
// else.
#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;    \
                                                         \
public:

// The form for a class template with one type parameter. Both functions are defined as templates,
// and the ThisClass typedef names the current instantiation, so the entry macros between BEGIN and
// END work here unchanged.
#define BEGIN_TEMPLATE_MESSAGE_MAP(theClass, type_name, baseClass)      \
    template <typename type_name>                                       \
    const AFX_MSGMAP* theClass<type_name>::GetMessageMap() const {      \
        return GetThisMessageMap();                                     \
    }                                                                   \
    template <typename type_name>                                       \
    const AFX_MSGMAP* PASCAL theClass<type_name>::GetThisMessageMap() { \
        typedef theClass<type_name> ThisClass;                          \
        typedef baseClass TheBaseClass;                                 \
        (void)sizeof(ThisClass);                                        \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Opens the function and the table and leaves both unfinished for the entry macros;
// END_MESSAGE_MAP closes them, so nothing but entries may stand in between. The virtual
// GetMessageMap finds the map of the object's real class, while the static GetThisMessageMap names
// one class's map. The chain to the base must use the static one, as the virtual call would lead
// back to the derived map.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {      \
        return GetThisMessageMap();                          \
    }                                                        \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() { \
        typedef theClass ThisClass;                          \
        typedef baseClass TheBaseClass;                      \
        (void)sizeof(ThisClass);                             \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Adds the all-zero entry that stops the scan, closes the table and links it to the base class.
// TheBaseClass comes from the second argument of BEGIN_MESSAGE_MAP: naming a class further up
// there compiles, but the handlers of the classes skipped are no longer found.
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, AfxSig_end, nullptr }                                                           \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// A handler of the given type, checked at compile time, stored as the map's member pointer.
#define AFX_MSGMAP_FN(type, fn) std::bit_cast<AFX_PMSG>(static_cast<type>(&ThisClass::fn))
// Builds the entry for a plain window message, for which the code and ids don't matter.
// ON_WM_SIZE() becomes {WM_SIZE, 0, 0, 0, AfxSig_vwii, ...OnSize}. The comma at the end lets the
// entries follow each other without separators. The signature tag and the C++ type are given
// separately, so they must be kept in step when an entry is added or changed.
#define AFX_WM(msg, sig, type, fn) {msg, 0, 0, 0, sig, AFX_MSGMAP_FN(type, fn)},

#define ON_WM_CREATE() AFX_WM(WM_CREATE, AfxSig_is, int (CWnd::*)(LPCREATESTRUCT), OnCreate)
#define ON_WM_DESTROY() AFX_WM(WM_DESTROY, AfxSig_vv, void (CWnd::*)(), OnDestroy)
#define ON_WM_NCDESTROY() AFX_WM(WM_NCDESTROY, AfxSig_vv, void (CWnd::*)(), OnNcDestroy)
#define ON_WM_PAINT() AFX_WM(WM_PAINT, AfxSig_vv, void (CWnd::*)(), OnPaint)
#define ON_WM_NCPAINT() AFX_WM(WM_NCPAINT, AfxSig_vv, void (CWnd::*)(), OnNcPaint)
#define ON_WM_CLOSE() AFX_WM(WM_CLOSE, AfxSig_vv, void (CWnd::*)(), OnClose)
#define ON_WM_ERASEBKGND() AFX_WM(WM_ERASEBKGND, AfxSig_bD, BOOL (CWnd::*)(CDC*), OnEraseBkgnd)
// Windows itself sends separate WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC and similar messages. They are
// gathered under this one number, and the handler's UINT, one of the CTLCOLOR_ values, tells which
// kind of control is asking.
#define ON_WM_CTLCOLOR() AFX_WM(WM_CTLCOLOR, AfxSig_hDWw, HBRUSH (CWnd::*)(CDC*, CWnd*, UINT), OnCtlColor)
#define ON_WM_MOUSEMOVE() AFX_WM(WM_MOUSEMOVE, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_WM(WM_LBUTTONDOWN, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_WM(WM_LBUTTONUP, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() \
    AFX_WM(WM_LBUTTONDBLCLK, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_WM(WM_RBUTTONDOWN, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_WM(WM_RBUTTONUP, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() \
    AFX_WM(WM_RBUTTONDBLCLK, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_WM(WM_MBUTTONDOWN, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnMButtonDown)
#define ON_WM_MBUTTONUP() AFX_WM(WM_MBUTTONUP, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnMButtonUp)
#define ON_WM_MBUTTONDBLCLK() \
    AFX_WM(WM_MBUTTONDBLCLK, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnMButtonDblClk)
#define ON_WM_MOUSEHOVER() AFX_WM(WM_MOUSEHOVER, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnMouseHover)
// Like WM_MOUSEHOVER this arrives after tracking was asked for with TrackMouseEvent, and one
// request is used up by one WM_MOUSELEAVE.
#define ON_WM_MOUSELEAVE() AFX_WM(WM_MOUSELEAVE, AfxSig_vv, void (CWnd::*)(), OnMouseLeave)
// The point is in screen coordinates here, unlike in the button and move messages, so convert it
// with ScreenToClient before hit testing.
#define ON_WM_MOUSEWHEEL() \
    AFX_WM(WM_MOUSEWHEEL, AfxSig_bwsp, BOOL (CWnd::*)(UINT, short, CPoint), OnMouseWheel)
// For the non-client mouse messages the UINT is the hit-test code (HTCAPTION, HTCLOSE and so on),
// not the key state, and the point is in screen coordinates.
#define ON_WM_NCLBUTTONDOWN() \
    AFX_WM(WM_NCLBUTTONDOWN, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnNcLButtonDown)
#define ON_WM_NCLBUTTONUP() AFX_WM(WM_NCLBUTTONUP, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnNcLButtonUp)
#define ON_WM_NCLBUTTONDBLCLK() \
    AFX_WM(WM_NCLBUTTONDBLCLK, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnNcLButtonDblClk)
#define ON_WM_NCRBUTTONDOWN() \
    AFX_WM(WM_NCRBUTTONDOWN, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnNcRButtonDown)
#define ON_WM_NCMOUSEMOVE() AFX_WM(WM_NCMOUSEMOVE, AfxSig_vwp, void (CWnd::*)(UINT, CPoint), OnNcMouseMove)
// The point is in screen coordinates, and the result decides how Windows treats the mouse there:
// HTCAPTION, for example, makes the spot drag the window.
#define ON_WM_NCHITTEST() AFX_WM(WM_NCHITTEST, AfxSig_lp, LRESULT (CWnd::*)(CPoint), OnNcHitTest)
// When the BOOL is FALSE, Windows passes a single RECT in lParam, so just the first rectangle of
// the structure may be used. The rest of NCCALCSIZE_PARAMS is valid with TRUE.
#define ON_WM_NCCALCSIZE() \
    AFX_WM(WM_NCCALCSIZE, AfxSig_vbNC, void (CWnd::*)(BOOL, NCCALCSIZE_PARAMS*), OnNcCalcSize)
#define ON_WM_NCACTIVATE() AFX_WM(WM_NCACTIVATE, AfxSig_bb, BOOL (CWnd::*)(BOOL), OnNcActivate)
#define ON_WM_KEYDOWN() AFX_WM(WM_KEYDOWN, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnKeyDown)
#define ON_WM_KEYUP() AFX_WM(WM_KEYUP, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnKeyUp)
#define ON_WM_CHAR() AFX_WM(WM_CHAR, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnChar)
#define ON_WM_SYSKEYDOWN() AFX_WM(WM_SYSKEYDOWN, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnSysKeyDown)
#define ON_WM_SYSKEYUP() AFX_WM(WM_SYSKEYUP, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnSysKeyUp)
#define ON_WM_SYSCHAR() AFX_WM(WM_SYSCHAR, AfxSig_vwww, void (CWnd::*)(UINT, UINT, UINT), OnSysChar)
#define ON_WM_TIMER() AFX_WM(WM_TIMER, AfxSig_vt, void (CWnd::*)(UINT_PTR), OnTimer)
#define ON_WM_SIZE() AFX_WM(WM_SIZE, AfxSig_vwii, void (CWnd::*)(UINT, int, int), OnSize)
#define ON_WM_MOVE() AFX_WM(WM_MOVE, AfxSig_vii, void (CWnd::*)(int, int), OnMove)
#define ON_WM_SHOWWINDOW() AFX_WM(WM_SHOWWINDOW, AfxSig_vbw, void (CWnd::*)(BOOL, UINT), OnShowWindow)
#define ON_WM_ENABLE() AFX_WM(WM_ENABLE, AfxSig_vb, void (CWnd::*)(BOOL), OnEnable)
// The CWnd* is the other window in the change: the one losing the focus here, and the one
// receiving it in ON_WM_KILLFOCUS. Windows passes a null handle when there is none, so a handler
// must allow for that.
#define ON_WM_SETFOCUS() AFX_WM(WM_SETFOCUS, AfxSig_vW, void (CWnd::*)(CWnd*), OnSetFocus)
#define ON_WM_KILLFOCUS() AFX_WM(WM_KILLFOCUS, AfxSig_vW, void (CWnd::*)(CWnd*), OnKillFocus)
// The window that gains the capture comes in lParam, not in wParam as for the focus messages,
// which is why this has a signature of its own.
#define ON_WM_CAPTURECHANGED() AFX_WM(WM_CAPTURECHANGED, AfxSig_vW2, void (CWnd::*)(CWnd*), OnCaptureChanged)
#define ON_WM_SETCURSOR() AFX_WM(WM_SETCURSOR, AfxSig_bWww, BOOL (CWnd::*)(CWnd*, UINT, UINT), OnSetCursor)
#define ON_WM_MOUSEACTIVATE() \
    AFX_WM(WM_MOUSEACTIVATE, AfxSig_iWww, int (CWnd::*)(CWnd*, UINT, UINT), OnMouseActivate)
#define ON_WM_WINDOWPOSCHANGING() \
    AFX_WM(WM_WINDOWPOSCHANGING, AfxSig_vPOS, void (CWnd::*)(WINDOWPOS*), OnWindowPosChanging)
#define ON_WM_WINDOWPOSCHANGED() \
    AFX_WM(WM_WINDOWPOSCHANGED, AfxSig_vPOS, void (CWnd::*)(WINDOWPOS*), OnWindowPosChanged)
// Windows uses the low four bits of the command for itself, so compare nID & 0xFFF0 with SC_MOVE,
// SC_CLOSE and the like: a drag by the caption can arrive as 0xF012, and 0xF012 & 0xFFF0 = 0xF010
// = SC_MOVE.
#define ON_WM_SYSCOMMAND() AFX_WM(WM_SYSCOMMAND, AfxSig_vwl, void (CWnd::*)(UINT, LPARAM), OnSysCommand)
#define ON_WM_DRAWITEM() AFX_WM(WM_DRAWITEM, AfxSig_vOWNER, void (CWnd::*)(int, LPDRAWITEMSTRUCT), OnDrawItem)
#define ON_WM_MEASUREITEM() \
    AFX_WM(WM_MEASUREITEM, AfxSig_vMEAS, void (CWnd::*)(int, LPMEASUREITEMSTRUCT), OnMeasureItem)
#define ON_WM_HSCROLL() AFX_WM(WM_HSCROLL, AfxSig_vwwW, void (CWnd::*)(UINT, UINT, CScrollBar*), OnHScroll)
#define ON_WM_VSCROLL() AFX_WM(WM_VSCROLL, AfxSig_vwwW, void (CWnd::*)(UINT, UINT, CScrollBar*), OnVScroll)
// The point is in screen coordinates, and it is (-1, -1) when the menu was asked for from the
// keyboard. The handler then has to choose a position itself.
#define ON_WM_CONTEXTMENU() AFX_WM(WM_CONTEXTMENU, AfxSig_vWp, void (CWnd::*)(CWnd*, CPoint), OnContextMenu)
#define ON_WM_ACTIVATE() AFX_WM(WM_ACTIVATE, AfxSig_vwWb, void (CWnd::*)(UINT, CWnd*, BOOL), OnActivate)
#define ON_WM_ACTIVATEAPP() AFX_WM(WM_ACTIVATEAPP, AfxSig_vbh, void (CWnd::*)(BOOL, DWORD), OnActivateApp)
#define ON_WM_DROPFILES() AFX_WM(WM_DROPFILES, AfxSig_vHDROP, void (CWnd::*)(HDROP), OnDropFiles)
#define ON_WM_INITMENUPOPUP() \
    AFX_WM(WM_INITMENUPOPUP, AfxSig_vMwb, void (CWnd::*)(CMenu*, UINT, BOOL), OnInitMenuPopup)
#define ON_WM_GETMINMAXINFO() \
    AFX_WM(WM_GETMINMAXINFO, AfxSig_vMINMAX, void (CWnd::*)(MINMAXINFO*), OnGetMinMaxInfo)
#define ON_WM_GETDLGCODE() AFX_WM(WM_GETDLGCODE, AfxSig_uv, UINT (CWnd::*)(), OnGetDlgCode)
#define ON_WM_QUERYDRAGICON() AFX_WM(WM_QUERYDRAGICON, AfxSig_hv, HCURSOR (CWnd::*)(), OnQueryDragIcon)
// Returning FALSE objects to the end of the session. The real shutdown follows in WM_ENDSESSION,
// whose BOOL tells whether the session is in fact ending, so irreversible work belongs there.
#define ON_WM_QUERYENDSESSION() AFX_WM(WM_QUERYENDSESSION, AfxSig_bv, BOOL (CWnd::*)(), OnQueryEndSession)
#define ON_WM_ENDSESSION() AFX_WM(WM_ENDSESSION, AfxSig_vb, void (CWnd::*)(BOOL), OnEndSession)
#define ON_WM_ENTERIDLE() AFX_WM(WM_ENTERIDLE, AfxSig_vwW, void (CWnd::*)(UINT, CWnd*), OnEnterIdle)
#define ON_WM_STYLECHANGED() \
    AFX_WM(WM_STYLECHANGED, AfxSig_viSS, void (CWnd::*)(int, LPSTYLESTRUCT), OnStyleChanged)
#define ON_WM_SYSCOLORCHANGE() AFX_WM(WM_SYSCOLORCHANGE, AfxSig_vv, void (CWnd::*)(), OnSysColorChange)
#define ON_WM_CANCELMODE() AFX_WM(WM_CANCELMODE, AfxSig_vv, void (CWnd::*)(), OnCancelMode)
// Reflected to the control's own object.
#define ON_WM_CTLCOLOR_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_CTLCOLOR, AfxSig_hDw, HBRUSH(CWnd::*)(CDC*, UINT), CtlColor)
// DrawItem is also the name of the virtual function in the control classes. The cast to CWnd::* in
// AFX_MSGMAP_FN selects the member of the map's own class by its signature.
#define ON_WM_DRAWITEM_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_DRAWITEM, AfxSig_vDRAW, void(CWnd::*)(LPDRAWITEMSTRUCT), DrawItem)
#define ON_WM_MEASUREITEM_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_MEASUREITEM, AfxSig_vMEASr, void(CWnd::*)(LPMEASUREITEMSTRUCT), MeasureItem)
#define ON_WM_HSCROLL_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_HSCROLL, AfxSig_vww, void(CWnd::*)(UINT, UINT), HScroll)
#define ON_WM_VSCROLL_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_VSCROLL, AfxSig_vww, void(CWnd::*)(UINT, UINT), VScroll)
#define ON_WM_PARENTNOTIFY_REFLECT() \
    AFX_WM(WM_REFLECT_BASE + WM_PARENTNOTIFY, AfxSig_vwlx, void(CWnd::*)(UINT, LPARAM), ParentNotify)

// The general entry: the handler gets wParam and lParam as they are, and its LRESULT is the
// answer. It serves the messages that have no ON_WM_ macro, such as those from WM_USER or WM_APP
// upward.
#define ON_MESSAGE(message, memberFxn) \
    {message, 0, 0, 0, AfxSig_lwl, AFX_MSGMAP_FN(LRESULT(CWnd::*)(WPARAM, LPARAM), memberFxn)},
// A registered message gets its number at run time from RegisterWindowMessage, so it can't stand
// in a table built at compile time. The entry keeps the address of the variable, and the number is
// read when a message is compared. The variable must therefore live as long as the map and hold
// the number before the first such message arrives.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
    {0xC000,                                               \
     0,                                                    \
     0,                                                    \
     0,                                                    \
     reinterpret_cast<UINT_PTR>(&nMessageVariable),        \
     AFX_MSGMAP_FN(LRESULT(CWnd::*)(WPARAM, LPARAM), memberFxn)},
// Serves messages posted to a thread and not to a window. The handler is a member of a CWinThread
// class and returns nothing, because nobody waits for the result of a posted message.
#define ON_THREAD_MESSAGE(message, memberFxn) \
    {message, 0, 0, 0, AfxSig_vWPLP, AFX_MSGMAP_FN(void(CWinThread::*)(WPARAM, LPARAM), memberFxn)},
// The same as ON_REGISTERED_MESSAGE except for the 1 in nCode, which tells the thread's entries
// from the window's, and the handler's class.
#define ON_REGISTERED_THREAD_MESSAGE(nMessageVariable, memberFxn) \
    {0xC000,                                                      \
     1,                                                           \
     0,                                                           \
     0,                                                           \
     reinterpret_cast<UINT_PTR>(&nMessageVariable),               \
     AFX_MSGMAP_FN(void(CWinThread::*)(WPARAM, LPARAM), memberFxn)},

// The id is cut to 16 bits because WM_COMMAND carries it in the low word of wParam. Writing it as
// both first and last makes a range of one, so a lookup can treat single ids and ranges alike: nID
// <= id <= nLastID.
#define ON_COMMAND(id, memberFxn)         \
    {WM_COMMAND, CN_COMMAND,  (WORD)(id), \
     (WORD)(id), AfxSigCmd_v, AFX_MSGMAP_FN(void(CCmdTarget::*)(), memberFxn)},
// The handler receives the id, so one function can serve several entries, and its BOOL tells
// whether it dealt with the command.
#define ON_COMMAND_EX(id, memberFxn)       \
    {WM_COMMAND, CN_COMMAND,   (WORD)(id), \
     (WORD)(id), AfxSigCmd_EX, AFX_MSGMAP_FN(BOOL(CCmdTarget::*)(UINT), memberFxn)},
// Both ends belong to the range, and the handler gets the id to tell which item it was. The ids
// between them must not be used for anything else in the same window.
#define ON_COMMAND_RANGE(id, idLast, memberFxn)   \
    {WM_COMMAND,     CN_COMMAND,      (WORD)(id), \
     (WORD)(idLast), AfxSigCmd_RANGE, AFX_MSGMAP_FN(void(CCmdTarget::*)(UINT), memberFxn)},
// The same as ON_COMMAND but with a control's notification code. BN_CLICKED is 0, which equals
// CN_COMMAND, so a button click and a menu command with the same id reach the same entry.
#define ON_CONTROL(wNotifyCode, id, memberFxn)    \
    {WM_COMMAND, (WORD)(wNotifyCode), (WORD)(id), \
     (WORD)(id), AfxSigCmd_v,         AFX_MSGMAP_FN(void(CCmdTarget::*)(), memberFxn)},
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {WM_COMMAND,     (WORD)(wNotifyCode), (WORD)(id),        \
     (WORD)(idLast), AfxSigCmd_RANGE,     AFX_MSGMAP_FN(void(CCmdTarget::*)(UINT), memberFxn)},
// For the map of the control's own class. The ids are 0 because the control is the receiver
// itself, whatever id it was created with, and the raised message number keeps these entries apart
// from those for its own child controls.
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn) \
    {WM_COMMAND + WM_REFLECT_BASE,                 \
     (WORD)(wNotifyCode),                          \
     0,                                            \
     0,                                            \
     AfxSigCmd_v,                                  \
     AFX_MSGMAP_FN(void(CCmdTarget::*)(), memberFxn)},
// With the BOOL a control can do its own part and still let the parent see the notification, where
// ON_CONTROL_REFLECT keeps it to itself.
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn) \
    {WM_COMMAND + WM_REFLECT_BASE,                    \
     (WORD)(wNotifyCode),                             \
     0,                                               \
     0,                                               \
     AfxSigCmd_b,                                     \
     AFX_MSGMAP_FN(BOOL(CCmdTarget::*)(), memberFxn)},
// Notification codes are negative, and the entry keeps their low 16 bits: NM_CLICK (-2) becomes
// 0xFFFE. A lookup has to cut the incoming code the same way, or the two don't match. The handler
// answers through its LRESULT*, not through a return value.
#define ON_NOTIFY(wNotifyCode, id, memberFxn)     \
    {WM_NOTIFY,  (WORD)(wNotifyCode), (WORD)(id), \
     (WORD)(id), AfxSigNotify_v,      AFX_MSGMAP_FN(void(CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},
// The added UINT is the id of the control that sent the notification, so one handler can serve a
// row of controls.
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {WM_NOTIFY,          (WORD)(wNotifyCode),               \
     (WORD)(id),         (WORD)(idLast),                    \
     AfxSigNotify_RANGE, AFX_MSGMAP_FN(void(CCmdTarget::*)(UINT, NMHDR*, LRESULT*), memberFxn)},
// Unlike ON_NOTIFY the handler is told the id and returns whether it took the notification.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn) \
    {                                            \
        WM_NOTIFY,       (WORD)(wNotifyCode),    \
        (WORD)(id),      (WORD)(id),             \
        AfxSigNotify_EX, AFX_MSGMAP_FN(BOOL(CCmdTarget::*)(UINT, NMHDR*, LRESULT*), memberFxn)},
// The control's own turn at a notification that Windows sent to its parent, matched by code alone.
// The reflected number is 0x004E + 0xBC00 = 0xBC4E.
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn) \
    {WM_NOTIFY + WM_REFLECT_BASE,                 \
     (WORD)(wNotifyCode),                         \
     0,                                           \
     0,                                           \
     AfxSigNotify_v,                              \
     AFX_MSGMAP_FN(void(CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},
// The form for a control class that wants to see a notification without taking it from the parent:
// the handler's BOOL makes that choice at each call.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn) \
    {WM_NOTIFY + WM_REFLECT_BASE,                    \
     (WORD)(wNotifyCode),                            \
     0,                                              \
     0,                                              \
     AfxSigNotify_b,                                 \
     AFX_MSGMAP_FN(BOOL(CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(0x0300, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(0x0400, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(0x0100, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(0x0200, id, memberFxn)
// List boxes and combo boxes share the codes 1 and 2, so ON_LBN_SELCHANGE and ON_CBN_SELCHANGE
// build identical entries. It is the control's id that keeps them apart.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(1, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(2, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(1, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(2, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(5, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(7, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(8, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(9, id, memberFxn)

// Passed to notification handlers through OnCmdMsg.
struct AFX_NOTIFY {
    // Points to the value that WM_NOTIFY will return. Some notifications are questions, and for
    // those the handler has to write its answer here.
    LRESULT* pResult;
    // The common header with which each notification structure begins. A handler casts it to the
    // larger type that belongs to its code.
    NMHDR* pNMHDR;
};
// The colour request a control gets reflected (WM_CTLCOLOR + WM_REFLECT_BASE).
struct AFX_CTLCOLOR {
    HWND hWnd;
    HDC hDC;
    // One of the CTLCOLOR_ numbers, saying which kind of control is being painted.
    UINT nCtlType;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;
    // Routes a command (nCode CN_COMMAND or a control code) or a notification (MAKELONG(code, WM_NOTIFY))
    // through the message map; TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);
    void BeginWaitCursor() {}
    void EndWaitCursor() {}

    // Written out instead of using DECLARE_MESSAGE_MAP, because this class is where the virtual
    // function begins and there is nothing to override. The chain of base maps of the other
    // classes ends here.
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    // Virtual, so a lookup that starts from a base class pointer still begins with the map of the
    // object's real class and goes on toward the bases.
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// The first entry of the chain that matches; null when none.
const AFX_MSGMAP_ENTRY* AFXAPI AfxFindMessageEntry(const AFX_MSGMAP_ENTRY* lpEntry, UINT nMsg, UINT nCode,
                                                   UINT nID);

// ---- GDI objects: handle wrappers with the library's temporary objects for foreign handles
class CGdiObject : public CObject {
    DECLARE_DYNCREATE(CGdiObject)
public:
    CGdiObject() = default;
    // The object owns its handle and deletes it with itself. To keep the GDI object longer, call
    // Detach first. Select it out of a device context before that too, as GDI does not delete a
    // pen, brush or font that is still selected.
    ~CGdiObject() override { DeleteObject(); }
    HGDIOBJ m_hObject = nullptr;
    operator HGDIOBJ() const { return m_hObject; }
    // Null for a null object, as callers of the library rely on (defined out of line for that reason).
    HGDIOBJ GetSafeHandle() const;
    BOOL Attach(HGDIOBJ hObject);
    // Gives up the handle without deleting it; from then on the caller has to delete it or hand it
    // to another owner.
    HGDIOBJ Detach();
    BOOL DeleteObject();
    // Returns the number of bytes stored, 0 on failure. The structure must match the kind of
    // object, such as LOGFONTW for a font or BITMAP for a bitmap. With a null buffer GDI returns
    // the size it needs.
    int GetObject(int nCount, LPVOID lpObject) const { return ::GetObjectW(m_hObject, nCount, lpObject); }
    UINT GetObjectType() const { return static_cast<UINT>(::GetObjectType(m_hObject)); }
    // Stock objects belong to the system. The destructor still runs DeleteObject on them, which
    // GDI allows and which does no harm to a stock object.
    BOOL CreateStockObject(int nIndex) { return Attach(::GetStockObject(nIndex)); }
    BOOL UnrealizeObject() { return TRUE; }
    // For a handle that no object owns this gives a temporary wrapper, so don't keep the pointer
    // beyond the current message, for instance in a member. Keep the handle, or an object that
    // owns one.
    static CGdiObject* PASCAL FromHandle(HGDIOBJ hObject);
    static void PASCAL DeleteTempMap();
};

class CPen : public CGdiObject {
    DECLARE_DYNAMIC(CPen)
public:
    CPen() = default;
    // A constructor has no result, so a failure shows just in a null handle. CreatePen below
    // reports it directly.
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { Attach(::CreatePen(nPenStyle, nWidth, crColor)); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
        return Attach(::CreatePen(nPenStyle, nWidth, crColor));
    }
    BOOL CreatePenIndirect(const LOGPEN* lpLogPen) { return Attach(::CreatePenIndirect(lpLogPen)); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
    // The cast is not checked at run time: the caller has to know that the handle is a pen. The
    // same holds for FromHandle in the other GDI classes.
    static CPen* PASCAL FromHandle(HPEN hPen) { return static_cast<CPen*>(CGdiObject::FromHandle(hPen)); }
};

class CBitmap;
class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { Attach(::CreateSolidBrush(crColor)); }
    BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
    BOOL CreateHatchBrush(int nIndex, COLORREF crColor) {
        return Attach(::CreateHatchBrush(nIndex, crColor));
    }
    BOOL CreatePatternBrush(CBitmap* pBitmap);
    BOOL CreateBrushIndirect(const LOGBRUSH* lpLogBrush) { return Attach(::CreateBrushIndirect(lpLogBrush)); }
    BOOL CreateSysColorBrush(int nIndex) { return Attach(::GetSysColorBrush(nIndex)); }
    int GetLogBrush(LOGBRUSH* pLogBrush) { return GetObject(sizeof(LOGBRUSH), pLogBrush); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* PASCAL FromHandle(HBRUSH hBrush) {
        return static_cast<CBrush*>(CGdiObject::FromHandle(hBrush));
    }
};

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
public:
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont) { return Attach(::CreateFontIndirectW(lpLogFont)); }
    // The sign of nHeight changes its meaning: negative asks for the height of the characters,
    // positive for the height of the whole cell with its internal leading. If no installed font
    // matches, GDI picks the nearest one, so success does not mean that the requested face was
    // found.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCTSTR lpszFacename) {
        return Attach(::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline,
                                    cStrikeOut, nCharSet, nOutPrecision, nClipPrecision, nQuality,
                                    nPitchAndFamily, lpszFacename));
    }
    // Tenths of a point on the DC's (or the screen's) resolution.
    BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC = nullptr);
    // Here lfHeight is read in tenths of a point, not in pixels. 90 means 9 points, which is 9 *
    // 96 / 72 = 12 pixels at 96 dots per inch.
    BOOL CreatePointFontIndirect(const LOGFONTW* lpLogFont, CDC* pDC = nullptr);
    int GetLogFont(LOGFONTW* pLogFont) { return GetObject(sizeof(LOGFONTW), pLogFont); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* PASCAL FromHandle(HFONT hFont) {
        return static_cast<CFont*>(CGdiObject::FromHandle(hFont));
    }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    BOOL LoadBitmap(LPCTSTR lpszResourceName);
    BOOL LoadBitmap(UINT nIDResource) { return LoadBitmap(MAKEINTRESOURCEW(nIDResource)); }
    BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
        return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
    }
    BOOL CreateBitmapIndirect(LPBITMAP lpBitmap) { return Attach(::CreateBitmapIndirect(lpBitmap)); }
    // The bitmap takes the colour format of what is selected in pDC. A new memory DC holds a 1 by
    // 1 monochrome bitmap, so passing that DC gives a black and white result. Pass the DC of the
    // window or screen instead.
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    int GetBitmap(BITMAP* pBitMap) { return GetObject(sizeof(BITMAP), pBitMap); }
    DWORD GetBitmapBits(DWORD dwCount, LPVOID lpBits) const {
        return static_cast<DWORD>(
            ::GetBitmapBits(static_cast<HBITMAP>(m_hObject), static_cast<LONG>(dwCount), lpBits));
    }
    // This is the preferred size in tenths of a millimetre that SetBitmapDimensionEx may have
    // stored, and it is 0 by 0 if nobody set it. For the size in pixels use GetBitmap and read
    // bmWidth and bmHeight.
    CSize GetBitmapDimension() const {
        SIZE s{0, 0};
        ::GetBitmapDimensionEx(static_cast<HBITMAP>(m_hObject), &s);
        return s;
    }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* PASCAL FromHandle(HBITMAP hBitmap) {
        return static_cast<CBitmap*>(CGdiObject::FromHandle(hBitmap));
    }
};

class CRgn : public CGdiObject {
    DECLARE_DYNAMIC(CRgn)
public:
    // As with rectangles the right and bottom edges are not part of the region. CreateRectRgn(0,
    // 0, 0, 0) makes an empty but existing region, which is what CombineRgn needs as its
    // destination.
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2) { return Attach(::CreateRectRgn(x1, y1, x2, y2)); }
    BOOL CreateRectRgnIndirect(LPCRECT lpRect) { return Attach(::CreateRectRgnIndirect(lpRect)); }
    BOOL CreateEllipticRgn(int x1, int y1, int x2, int y2) {
        return Attach(::CreateEllipticRgn(x1, y1, x2, y2));
    }
    BOOL CreateEllipticRgnIndirect(LPCRECT lpRect) { return Attach(::CreateEllipticRgnIndirect(lpRect)); }
    BOOL CreateRoundRectRgn(int x1, int y1, int x2, int y2, int x3, int y3) {
        return Attach(::CreateRoundRectRgn(x1, y1, x2, y2, x3, y3));
    }
    BOOL CreatePolygonRgn(LPPOINT lpPoints, int nCount, int nMode) {
        return Attach(::CreatePolygonRgn(lpPoints, nCount, nMode));
    }
    // Reshapes the region this object already has, so one must have been created before; it does
    // not make a new handle.
    void SetRectRgn(int x1, int y1, int x2, int y2) {
        ::SetRectRgn(static_cast<HRGN>(m_hObject), x1, y1, x2, y2);
    }
    void SetRectRgn(LPCRECT r) { SetRectRgn(r->left, r->top, r->right, r->bottom); }
    // The result goes into this object, which must already hold a region, and that region's old
    // shape is replaced. This object may also be one of the sources. The return value describes
    // the result (NULLREGION, SIMPLEREGION, COMPLEXREGION) and is ERROR on failure.
    int CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode) {
        return ::CombineRgn(static_cast<HRGN>(m_hObject), static_cast<HRGN>(pRgn1->GetSafeHandle()),
                            static_cast<HRGN>(pRgn2->GetSafeHandle()), nCombineMode);
    }
    // RGN_COPY reads just the first source. This object must have a region beforehand, for example
    // from CreateRectRgn(0, 0, 0, 0).
    int CopyRgn(const CRgn* pRgnSrc) { return CombineRgn(pRgnSrc, nullptr, RGN_COPY); }
    BOOL EqualRgn(const CRgn* pRgn) const {
        return ::EqualRgn(static_cast<HRGN>(m_hObject), static_cast<HRGN>(pRgn->GetSafeHandle()));
    }
    int OffsetRgn(int x, int y) { return ::OffsetRgn(static_cast<HRGN>(m_hObject), x, y); }
    int OffsetRgn(POINT p) { return OffsetRgn(p.x, p.y); }
    int GetRgnBox(LPRECT lpRect) const { return ::GetRgnBox(static_cast<HRGN>(m_hObject), lpRect); }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(static_cast<HRGN>(m_hObject), x, y); }
    BOOL PtInRegion(POINT p) const { return PtInRegion(p.x, p.y); }
    BOOL RectInRegion(LPCRECT lpRect) const { return ::RectInRegion(static_cast<HRGN>(m_hObject), lpRect); }
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
    static CRgn* PASCAL FromHandle(HRGN hRgn) { return static_cast<CRgn*>(CGdiObject::FromHandle(hRgn)); }
};

// ---- device contexts
class CDC : public CObject {
    DECLARE_DYNCREATE(CDC)
public:
    CDC() = default;
    ~CDC() override;
    // The functions in this class body work on this handle, the ones that read attributes as well
    // as the ones that draw. It is null until Attach, so drawing before that has no effect.
    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const;  // null for a null object
    BOOL Attach(HDC hDC);
    HDC Detach();
    static CDC* PASCAL FromHandle(HDC hDC);
    static void PASCAL DeleteTempMap();
    CWnd* GetWindow() const;

    // Without pDC the new context matches the screen. It starts with a 1 by 1 monochrome bitmap,
    // so select a real bitmap before drawing, and select the old one back before deleting either.
    BOOL CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr)); }
    // For contexts that were created, such as by CreateCompatibleDC. One obtained from a window
    // with GetDC has to be given back with ReleaseDC instead.
    BOOL DeleteDC();
    int SaveDC() { return ::SaveDC(m_hDC); }
    // Takes the number SaveDC returned, or -1 for the latest state. Restoring an older state also
    // drops those saved after it, so after two saves RestoreDC(1) removes both.
    BOOL RestoreDC(int nSavedDC) { return ::RestoreDC(m_hDC, nSavedDC); }
    int GetDeviceCaps(int nIndex) const { return ::GetDeviceCaps(m_hDC, nIndex); }

    // The previous object of that kind, as a temporary object for foreign handles.
    CPen* SelectObject(CPen* pPen) { return static_cast<CPen*>(SelectGdiObject(pPen)); }
    // Keep the returned brush and select it back before the new one is destroyed. It may be a
    // temporary wrapper, so do this within the same message.
    CBrush* SelectObject(CBrush* pBrush) { return static_cast<CBrush*>(SelectGdiObject(pBrush)); }
    CFont* SelectObject(CFont* pFont) { return static_cast<CFont*>(SelectGdiObject(pFont)); }
    CBitmap* SelectObject(CBitmap* pBitmap) { return static_cast<CBitmap*>(SelectGdiObject(pBitmap)); }
    // For a region GDI returns its complexity as a number in the guise of a handle, not the region
    // selected before, so there is nothing to select back. The cast goes through INT_PTR because a
    // pointer can't be cast straight to a narrower int.
    int SelectObject(CRgn* pRgn) {
        return static_cast<int>(reinterpret_cast<INT_PTR>(::SelectObject(m_hDC, pRgn->GetSafeHandle())));
    }
    CGdiObject* SelectObject(CGdiObject* pObject) { return SelectGdiObject(pObject); }
    HGDIOBJ SelectObject(HGDIOBJ hObject) { return ::SelectObject(m_hDC, hObject); }
    // A way to push an object of one's own out of the context before deleting it, without having
    // kept the previous one.
    CGdiObject* SelectStockObject(int nIndex) {
        return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(nIndex)));
    }
    // The wrapper does not make the caller the owner of the font: it is whatever the context has
    // selected, and its real owner may delete it.
    CFont* GetCurrentFont() const {
        return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)));
    }
    CBitmap* GetCurrentBitmap() const {
        return CBitmap::FromHandle(static_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
    }
    CPen* GetCurrentPen() const {
        return CPen::FromHandle(static_cast<HPEN>(::GetCurrentObject(m_hDC, OBJ_PEN)));
    }
    CBrush* GetCurrentBrush() const {
        return CBrush::FromHandle(static_cast<HBRUSH>(::GetCurrentObject(m_hDC, OBJ_BRUSH)));
    }

    // Like the other setters here it returns the earlier value, so a function that borrows a
    // context can put things back. CLR_INVALID means failure.
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
    int GetBkMode() const { return ::GetBkMode(m_hDC); }
    int SetROP2(int nDrawMode) { return ::SetROP2(m_hDC, nDrawMode); }
    int GetROP2() const { return ::GetROP2(m_hDC); }
    int SetStretchBltMode(int nMode) { return ::SetStretchBltMode(m_hDC, nMode); }
    int SetPolyFillMode(int nMode) { return ::SetPolyFillMode(m_hDC, nMode); }
    UINT SetTextAlign(UINT nFlags) { return ::SetTextAlign(m_hDC, nFlags); }
    UINT GetTextAlign() const { return ::GetTextAlign(m_hDC); }
    int SetMapMode(int nMapMode) { return ::SetMapMode(m_hDC, nMapMode); }
    int GetMapMode() const { return ::GetMapMode(m_hDC); }
    // The origin is where brush patterns start, so two areas filled with the same pattern line up
    // if they use the same origin. The old origin is returned, and since p starts at (0, 0), that
    // is also the answer when the call fails.
    CPoint SetBrushOrg(int x, int y) {
        POINT p{0, 0};
        ::SetBrushOrgEx(m_hDC, x, y, &p);
        return p;
    }
    CPoint SetBrushOrg(POINT pt) { return SetBrushOrg(pt.x, pt.y); }
    CPoint GetBrushOrg() const {
        POINT p{0, 0};
        ::GetBrushOrgEx(m_hDC, &p);
        return p;
    }
    // The origin is in device units and is set, not added to, so a second call replaces the first.
    // Use OffsetViewportOrg to shift relative to the present origin, and put the returned old one
    // back afterwards.
    CPoint SetViewportOrg(int x, int y) {
        POINT p{0, 0};
        ::SetViewportOrgEx(m_hDC, x, y, &p);
        return p;
    }
    CPoint SetViewportOrg(POINT pt) { return SetViewportOrg(pt.x, pt.y); }
    CPoint GetViewportOrg() const {
        POINT p{0, 0};
        ::GetViewportOrgEx(m_hDC, &p);
        return p;
    }
    CPoint OffsetViewportOrg(int dx, int dy) {
        POINT p{0, 0};
        ::OffsetViewportOrgEx(m_hDC, dx, dy, &p);
        return p;
    }
    // Works the opposite way from the viewport origin: the logical point (x, y) is mapped onto it,
    // so SetWindowOrg(10, 20) moves the drawing 10 left and 20 up. That suits painting a part of a
    // larger area into a bitmap of its own.
    CPoint SetWindowOrg(int x, int y) {
        POINT p{0, 0};
        ::SetWindowOrgEx(m_hDC, x, y, &p);
        return p;
    }
    CPoint SetWindowOrg(POINT pt) { return SetWindowOrg(pt.x, pt.y); }
    CPoint GetWindowOrg() const {
        POINT p{0, 0};
        ::GetWindowOrgEx(m_hDC, &p);
        return p;
    }
    void DPtoLP(LPPOINT lpPoints, int nCount = 1) const { ::DPtoLP(m_hDC, lpPoints, nCount); }
    // Converts the rectangle as two points, top left and bottom right, relying on RECT having the
    // layout of two POINTs. In mapping modes whose y axis points up, top ends greater than bottom,
    // so call NormalizeRect before testing the result.
    void DPtoLP(LPRECT lpRect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(lpRect), 2); }
    void LPtoDP(LPPOINT lpPoints, int nCount = 1) const { ::LPtoDP(m_hDC, lpPoints, nCount); }
    void LPtoDP(LPRECT lpRect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(lpRect), 2); }

    // clipping
    int GetClipBox(LPRECT lpRect) const { return ::GetClipBox(m_hDC, lpRect); }
    // GDI takes a copy of the region, so pRgn can be changed or deleted afterwards. Its
    // coordinates are device units, which the mapping mode and the origins do not move.
    int SelectClipRgn(CRgn* pRgn) { return ::SelectClipRgn(m_hDC, static_cast<HRGN>(pRgn->GetSafeHandle())); }
    // nMode says how the region is combined with the present clipping, for example RGN_AND to
    // narrow it or RGN_DIFF to cut a hole; the overload above replaces it.
    int SelectClipRgn(CRgn* pRgn, int nMode) {
        return ::ExtSelectClipRgn(m_hDC, static_cast<HRGN>(pRgn->GetSafeHandle()), nMode);
    }
    // Uses logical coordinates, unlike SelectClipRgn, and can just narrow the clipping. To widen
    // it again, wrap the drawing in SaveDC and RestoreDC.
    int IntersectClipRect(int x1, int y1, int x2, int y2) {
        return ::IntersectClipRect(m_hDC, x1, y1, x2, y2);
    }
    int IntersectClipRect(LPCRECT r) { return IntersectClipRect(r->left, r->top, r->right, r->bottom); }
    int ExcludeClipRect(int x1, int y1, int x2, int y2) { return ::ExcludeClipRect(m_hDC, x1, y1, x2, y2); }
    int ExcludeClipRect(LPCRECT r) { return ExcludeClipRect(r->left, r->top, r->right, r->bottom); }
    int OffsetClipRgn(int x, int y) { return ::OffsetClipRgn(m_hDC, x, y); }
    BOOL PtVisible(int x, int y) const { return ::PtVisible(m_hDC, x, y); }
    BOOL RectVisible(LPCRECT lpRect) const { return ::RectVisible(m_hDC, lpRect); }

    // drawing
    CPoint MoveTo(int x, int y) {
        // Receives the old position, which is returned so that the caller can go back to it.
        POINT p{0, 0};
        ::MoveToEx(m_hDC, x, y, &p);
        return p;
    }
    CPoint MoveTo(POINT pt) { return MoveTo(pt.x, pt.y); }
    // Draws up to the end point but not the point itself, then makes it the current position. From
    // (0, 0), LineTo(10, 0) colours the pixels 0 to 9, and a following LineTo continues at 10.
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT pt) { return LineTo(pt.x, pt.y); }
    CPoint GetCurrentPosition() const {
        POINT p{0, 0};
        ::GetCurrentPositionEx(m_hDC, &p);
        return p;
    }
    BOOL Polyline(const POINT* lpPoints, int nCount) { return ::Polyline(m_hDC, lpPoints, nCount); }
    BOOL Polygon(const POINT* lpPoints, int nCount) { return ::Polygon(m_hDC, lpPoints, nCount); }
    // Outlines with the current pen and fills with the current brush. For an unfilled frame select
    // the stock NULL_BRUSH first. The right and bottom edges are left out: Rectangle(0, 0, 10, 10)
    // covers 0 to 9.
    BOOL Rectangle(int x1, int y1, int x2, int y2) { return ::Rectangle(m_hDC, x1, y1, x2, y2); }
    BOOL Rectangle(LPCRECT r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
        return ::RoundRect(m_hDC, x1, y1, x2, y2, x3, y3);
    }
    BOOL RoundRect(LPCRECT r, POINT pt) {
        return RoundRect(r->left, r->top, r->right, r->bottom, pt.x, pt.y);
    }
    BOOL Ellipse(int x1, int y1, int x2, int y2) { return ::Ellipse(m_hDC, x1, y1, x2, y2); }
    BOOL Ellipse(LPCRECT r) { return Ellipse(r->left, r->top, r->right, r->bottom); }
    // Uses the brush it is given and leaves the selected one alone. Right and bottom are not
    // filled, so neighbouring rectangles that share an edge do not overlap.
    void FillRect(LPCRECT lpRect, CBrush* pBrush) {
        ::FillRect(m_hDC, lpRect, static_cast<HBRUSH>(pBrush->GetSafeHandle()));
    }
    // The border is one logical unit wide and is drawn with a brush, not with the pen.
    void FrameRect(LPCRECT lpRect, CBrush* pBrush) {
        ::FrameRect(m_hDC, lpRect, static_cast<HBRUSH>(pBrush->GetSafeHandle()));
    }
    // Inverts the pixels, so a second call with the same rectangle restores them.
    void InvertRect(LPCRECT lpRect) { ::InvertRect(m_hDC, lpRect); }
    // Fills with the colour through the background colour, which it leaves changed, as the library does.
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
    void Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight);
    void Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight);
    BOOL DrawEdge(LPRECT lpRect, UINT nEdge, UINT nFlags) { return ::DrawEdge(m_hDC, lpRect, nEdge, nFlags); }
    // Drawn by XOR, so the same call removes the frame again. Draw and erase have to come in pairs
    // with an unchanged rectangle, or traces remain.
    void DrawFocusRect(LPCRECT lpRect) { ::DrawFocusRect(m_hDC, lpRect); }
    BOOL FillRgn(CRgn* pRgn, CBrush* pBrush) {
        return ::FillRgn(m_hDC, static_cast<HRGN>(pRgn->GetSafeHandle()),
                         static_cast<HBRUSH>(pBrush->GetSafeHandle()));
    }
    BOOL FrameRgn(CRgn* pRgn, CBrush* pBrush, int nWidth, int nHeight) {
        return ::FrameRgn(m_hDC, static_cast<HRGN>(pRgn->GetSafeHandle()),
                          static_cast<HBRUSH>(pBrush->GetSafeHandle()), nWidth, nHeight);
    }
    BOOL PaintRgn(CRgn* pRgn) { return ::PaintRgn(m_hDC, static_cast<HRGN>(pRgn->GetSafeHandle())); }
    // Returns the colour really set, which may be an approximation, and not the earlier colour as
    // the attribute setters do. The result is -1 (CLR_INVALID) when the point lies outside the
    // clipping.
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    COLORREF SetPixel(POINT p, COLORREF c) { return ::SetPixel(m_hDC, p.x, p.y, c); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    COLORREF GetPixel(POINT p) const { return ::GetPixel(m_hDC, p.x, p.y); }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }
    BOOL DrawIcon(POINT p, HICON hIcon) { return ::DrawIcon(m_hDC, p.x, p.y, hIcon); }
    // The image type is added to nFlags here, so callers pass just the DSS_ state flags. The type
    // has to agree with what is passed as lParam, and each of the three overloads takes care of
    // that for its own kind.
    BOOL DrawState(CPoint pt, CSize size, HICON hIcon, UINT nFlags, CBrush* pBrush = nullptr) {
        return ::DrawStateW(m_hDC, static_cast<HBRUSH>(pBrush->GetSafeHandle()), nullptr,
                            reinterpret_cast<LPARAM>(hIcon), 0, pt.x, pt.y, size.cx, size.cy,
                            nFlags | DST_ICON);
    }
    BOOL DrawState(CPoint pt, CSize size, HBITMAP hBitmap, UINT nFlags, HBRUSH hBrush = nullptr) {
        return ::DrawStateW(m_hDC, hBrush, nullptr, reinterpret_cast<LPARAM>(hBitmap), 0, pt.x, pt.y, size.cx,
                            size.cy, nFlags | DST_BITMAP);
    }
    // With nTextLen 0 the text has to end with a zero and its length is measured. bPrefixText
    // makes & underline the next letter; pass FALSE for text from the user, in which & should show
    // as it is.
    BOOL DrawState(CPoint pt, CSize size, LPCTSTR lpszText, UINT nFlags, BOOL bPrefixText = TRUE,
                   int nTextLen = 0, CBrush* pBrush = nullptr) {
        return ::DrawStateW(m_hDC, static_cast<HBRUSH>(pBrush->GetSafeHandle()), nullptr,
                            reinterpret_cast<LPARAM>(lpszText), static_cast<WPARAM>(nTextLen), pt.x, pt.y,
                            size.cx, size.cy, nFlags | (bPrefixText ? DST_PREFIXTEXT : DST_TEXT));
    }

    // blits
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
        // A null source is allowed because some raster operations use none: PATCOPY, BLACKNESS and
        // WHITENESS draw from the brush or a constant alone. SRCCOPY and the like need a source.
        return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc, dwRop);
    }
    BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                    int nSrcHeight, DWORD dwRop) {
        // When the sizes differ, the result depends on the stretch mode of this context, so set it
        // with SetStretchBltMode beforehand. A width or height with opposite signs in source and
        // destination mirrors the image.
        return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc,
                            nSrcWidth, nSrcHeight, dwRop);
    }
    BOOL PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop) {
        return ::PatBlt(m_hDC, x, y, nWidth, nHeight, dwRop);
    }
    // Source pixels that exactly match clrTransparent are left out. Smoothed edges contain
    // in-between shades that do not match and stay as a fringe. The source context is required,
    // unlike in BitBlt.
    BOOL TransparentBlt(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc,
                        int ySrc, int nSrcWidth, int nSrcHeight, UINT clrTransparent) {
        return ::TransparentBlt(m_hDC, xDest, yDest, nDestWidth, nDestHeight, pSrcDC->m_hDC, xSrc, ySrc,
                                nSrcWidth, nSrcHeight, clrTransparent);
    }
    // The source rectangle has to lie within the source bitmap, or the call fails. If blend uses
    // AC_SRC_ALPHA, the colours must already be multiplied by their alpha: red 200 at alpha 128 is
    // stored as about 200 * 128 / 255 = 100.
    BOOL AlphaBlend(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc, int ySrc,
                    int nSrcWidth, int nSrcHeight, BLENDFUNCTION blend) {
        return ::AlphaBlend(m_hDC, xDest, yDest, nDestWidth, nDestHeight, pSrcDC->m_hDC, xSrc, ySrc,
                            nSrcWidth, nSrcHeight, blend);
    }

    // text
    int DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
        // nCount -1 means the text ends with a zero. With DT_CALCRECT nothing is drawn and lpRect
        // is adjusted to the text instead, so it is output as well as input.
        return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
    }
    // Passes the string's own length, so the text need not be searched for its end.
    int DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
        return ::DrawTextW(m_hDC, str.GetString(), str.GetLength(), lpRect, nFormat);
    }
    // The text is not const because DT_MODIFYSTRING together with an ellipsis flag makes Windows
    // write the shortened text back into the buffer, which then needs room for up to four more
    // characters.
    int DrawTextEx(LPTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat, LPDRAWTEXTPARAMS lpDTParams) {
        return ::DrawTextExW(m_hDC, lpszString, nCount, lpRect, nFormat, lpDTParams);
    }
    BOOL TextOut(int x, int y, LPCTSTR lpszString, int nCount) {
        return ::TextOutW(m_hDC, x, y, lpszString, nCount);
    }
    BOOL TextOut(int x, int y, const CString& str) { return TextOut(x, y, str.GetString(), str.GetLength()); }
    // With ETO_OPAQUE the rectangle is filled with the background colour, even when nCount is 0.
    // lpDxWidths sets the distance from each character to the next and needs one number for each
    // character.
    BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, LPCTSTR lpszString, UINT nCount,
                    LPINT lpDxWidths) {
        return ::ExtTextOutW(m_hDC, x, y, nOptions, lpRect, lpszString, nCount, lpDxWidths);
    }
    BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, const CString& str, LPINT lpDxWidths) {
        return ExtTextOut(x, y, nOptions, lpRect, str.GetString(), static_cast<UINT>(str.GetLength()),
                          lpDxWidths);
    }
    // Measures one line in the font now selected, so select the font first. Line breaks and tabs
    // are not laid out; for those use DrawText with DT_CALCRECT. A failed call gives 0 by 0, the
    // initial value of s.
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const {
        SIZE s{0, 0};
        ::GetTextExtentPoint32W(m_hDC, lpszString, nCount, &s);
        return s;
    }
    CSize GetTextExtent(const CString& str) const { return GetTextExtent(str.GetString(), str.GetLength()); }
    CSize GetOutputTextExtent(const CString& str) const { return GetTextExtent(str); }
    BOOL GetTextMetrics(LPTEXTMETRICW lpMetrics) const { return ::GetTextMetricsW(m_hDC, lpMetrics); }
    int GetTextFace(int nCount, LPTSTR lpszFacename) const {
        return ::GetTextFaceW(m_hDC, nCount, lpszFacename);
    }

protected:
    // The common path of the typed SelectObject functions. GDI returns the object of the same kind
    // that was selected before, which is why they can cast the result to the type of their
    // argument.
    CGdiObject* SelectGdiObject(CGdiObject* pObject) {
        return CGdiObject::FromHandle(::SelectObject(m_hDC, pObject->GetSafeHandle()));
    }
};

// For use in an OnPaint handler, one object for one WM_PAINT. BeginPaint clears the window's
// update region, and without it Windows goes on sending WM_PAINT. The constructor and destructor
// make the begin and end a pair, whichever way the handler returns.
class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
    // What BeginPaint reported. rcPaint bounds the area that needs painting, and fErase tells
    // whether the background has still to be erased.
    PAINTSTRUCT m_ps;

protected:
    // Kept because EndPaint needs the window as well as the PAINTSTRUCT when the object goes away.
    HWND m_hWnd;
};

// For drawing outside WM_PAINT, with the origin at the client area's corner. What is drawn this
// way is not remembered: after the next repaint just what OnPaint draws is there.
class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

// Covers the entire window with its caption and borders, and the origin is the window's top left
// corner, not that of the client area.
class CWindowDC : public CDC {
    DECLARE_DYNAMIC(CWindowDC)
public:
    explicit CWindowDC(CWnd* pWnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd;
};

// ---- menus
class CMenu : public CObject {
    DECLARE_DYNCREATE(CMenu)
public:
    CMenu() = default;
    // Destroying the object destroys the menu and its submenus. A menu set on a window is
    // destroyed by Windows together with that window, so Detach it from a short-lived object after
    // SetMenu.
    ~CMenu() override { DestroyMenu(); }
    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const;  // null for a null object
    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    static CMenu* PASCAL FromHandle(HMENU hMenu);
    static void PASCAL DeleteTempMap();

    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL LoadMenu(LPCTSTR lpszResourceName);
    BOOL LoadMenu(UINT nIDResource) { return LoadMenu(MAKEINTRESOURCEW(nIDResource)); }
    BOOL DestroyMenu();
    // With MF_POPUP in nFlags, nIDNewItem is not an id but the HMENU of the submenu, hence the
    // pointer-sized type. Such a submenu belongs to this menu from then on. The defaults are
    // enough for MF_SEPARATOR.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr) {
        return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr) {
        return ::InsertMenuW(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr) {
        return ::ModifyMenuW(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    // Takes a submenu out without destroying it, so the caller has to keep and destroy it.
    // DeleteMenu destroys it along with the item.
    BOOL RemoveMenu(UINT nPosition, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPosition, nFlags); }
    BOOL DeleteMenu(UINT nPosition, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPosition, nFlags); }
    // Returns the item's earlier state, or 0xFFFFFFFF when there is no such item. nCheck also says
    // whether the first argument is an id (MF_BYCOMMAND, which is 0) or a position
    // (MF_BYPOSITION).
    UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
        return static_cast<UINT>(::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck));
    }
    BOOL CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags) {
        return ::CheckMenuRadioItem(m_hMenu, nIDFirst, nIDLast, nIDItem, nFlags);
    }
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
        return static_cast<UINT>(::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable));
    }
    BOOL SetDefaultItem(UINT uItem, BOOL fByPos = FALSE) {
        return ::SetMenuDefaultItem(m_hMenu, uItem, fByPos);
    }
    UINT GetDefaultItem(UINT gmdiFlags, BOOL fByPos = FALSE) {
        return ::GetMenuDefaultItem(m_hMenu, fByPos, gmdiFlags);
    }
    // A failure, which the API reports as -1, shows up here as 0xFFFFFFFF. A loop that uses the
    // result as its limit has to check for that.
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    // Gives 0xFFFFFFFF for an item that opens a submenu, as such an item has no command id.
    UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
    UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
    int GetMenuString(UINT nIDItem, LPTSTR lpString, int nMaxCount, UINT nFlags) const {
        return ::GetMenuStringW(m_hMenu, nIDItem, lpString, nMaxCount, nFlags);
    }
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
    // The caller fills in cbSize and fMask, and dwTypeData with cch if the text is wanted. The
    // function passes the structure on untouched, unlike GetScrollInfo, which sets the size and
    // mask itself.
    BOOL GetMenuItemInfo(UINT uItem, LPMENUITEMINFOW lpMenuItemInfo, BOOL fByPos = FALSE) {
        return ::GetMenuItemInfoW(m_hMenu, uItem, fByPos, lpMenuItemInfo);
    }
    BOOL SetMenuItemInfo(UINT uItem, LPMENUITEMINFOW lpMenuItemInfo, BOOL fByPos = FALSE) {
        return ::SetMenuItemInfoW(m_hMenu, uItem, fByPos, lpMenuItemInfo);
    }
    BOOL InsertMenuItem(UINT uItem, LPMENUITEMINFOW lpMenuItemInfo, BOOL fByPos = FALSE) {
        return ::InsertMenuItemW(m_hMenu, uItem, fByPos, lpMenuItemInfo);
    }
    // The submenu goes on belonging to this menu, so don't destroy it through the returned object.
    // nPos is a position counted from 0, not an id.
    CMenu* GetSubMenu(int nPos) const { return FromHandle(::GetSubMenu(m_hMenu, nPos)); }
    // x and y are screen coordinates. The call returns when the menu is closed. With TPM_RETURNCMD
    // the result is the chosen command's id, or 0 for none, in place of success or failure.
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
    BOOL TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm);
    // Owner-drawn items of a menu that is a CMenu object (sent from the owner's WM_DRAWITEM/WM_MEASUREITEM).
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
    virtual void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) { (void)lpMeasureItemStruct; }
};

// ---- windows
class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    CWnd() = default;
    // Just stores the handle. It does not enter the object in the handle map and does not subclass
    // the window, so messages go on to the window's own procedure. Attach and SubclassWindow do
    // those jobs.
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}
    ~CWnd() override;

    // Null before the window exists. The thin wrappers below pass it on unchecked, so they need a
    // created or attached window to have the intended effect.
    HWND m_hWnd = nullptr;
    operator HWND() const { return GetSafeHwnd(); }
    HWND GetSafeHwnd() const;  // null for a null object
    // The handle of a window that may be null, without a member call through the null pointer.
    static HWND PASCAL HwndOf(const CWnd* pWnd) { return pWnd ? pWnd->m_hWnd : nullptr; }
    // Compares the handles, so two objects for one window are equal, and so are two objects
    // without a window. To ask whether it is the same object, compare the addresses.
    bool operator==(const CWnd& w) const { return m_hWnd == w.m_hWnd; }
    bool operator!=(const CWnd& w) const { return m_hWnd != w.m_hWnd; }
    // Placeholders for the special insert-after values of SetWindowPos, which reads just their
    // m_hWnd. They are not real windows, so call nothing else on them.
    static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

    // The permanent map (objects attached by Create, Attach, SubclassWindow) and, for other handles, a
    // temporary object that lives until the thread's next idle time. Both belong to the calling thread.
    static CWnd* PASCAL FromHandle(HWND hWnd);
    // Looks for an object attached in this thread and makes no temporary one. Use it to learn
    // whether a window has an object of its own class, since a temporary wrapper is a plain one
    // that lacks that class's members.
    static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
    static void PASCAL DeleteTempMap();
    BOOL Attach(HWND hWndNew);
    // Separates the object from the window and leaves the window alive. It is needed before an
    // object that merely borrowed a window goes out of scope.
    HWND Detach();

    // creation
    virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, CCreateContext* pContext = nullptr);
    // For a child window the HMENU argument carries the control's id, for other windows the menu.
    // That is how Windows defines this parameter, and the overload below takes the id as a UINT
    // instead.
    virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                          int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                          LPVOID lpParam = nullptr);
    virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                          const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();
    // A chance to change class, style, position or size in cs before the window is made. Changes
    // made after creation would need ModifyStyle or SetWindowPos.
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Called with the handle attached, before the object's procedure replaces the window's.
    virtual void PreSubclassWindow() {}
    // The end of the window's life, after its last message. A heap-allocated window object that
    // manages itself may delete itself in an override, and nothing may touch the object after
    // that.
    virtual void PostNcDestroy() {}
    virtual void CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType = 0);

    // subclassing: the object's procedure in front of the window's own
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    // Returns the address of the place where the previous window procedure is kept, not the
    // procedure, so the caller can both read and set it. Here that place is a member, one for each
    // object.
    virtual WNDPROC* GetSuperWndProcAddr() { return &m_pfnSuper; }

    // messages
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Returns whether the message was handled, and the answer to the message itself goes through
    // pResult. The two are separate because 0 is a valid answer to a handled message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // An override that does not recognize the code should call the base version, otherwise the
    // entries made with ON_NOTIFY and the reflection to the control get no turn.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // A notification of the parent for this control: the reflected handler's turn; TRUE when it took it.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    static BOOL PASCAL ReflectLastMsg(HWND hWndChild, LRESULT* pResult = nullptr);
    BOOL SendChildNotifyLastMsg(LRESULT* pResult = nullptr);
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    BOOL PreTranslateInput(LPMSG lpMsg);
    // -1 means that no tool lies under the point. A class with its own tool areas overrides this.
    virtual INT_PTR OnToolHitTest(CPoint point, void* pTI) const {
        (void)point;
        (void)pTI;
        return -1;
    }
    BOOL EnableToolTips(BOOL bEnable = TRUE) {
        (void)bEnable;
        return TRUE;
    }
    // The current message of this thread given to the window's previous procedure.
    LRESULT Default();
    // The message this thread is handling now, with its original parameters. Nested messages have
    // their own, so copy what is needed before calling something that sends messages.
    static const MSG* PASCAL GetCurrentMessage();
    // Waits until the window has handled the message, in another thread too, so two threads that
    // send to each other can block. PostMessage returns at once; whatever its parameters point to
    // must still exist when the message is taken from the queue.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    // For a window of the calling thread it behaves like SendMessage. For one of another thread it
    // returns without waiting, so lParam must not point to data that may be gone by then.
    BOOL SendNotifyMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
        return ::SendNotifyMessageW(m_hWnd, message, wParam, lParam);
    }
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL bDeep = TRUE,
                                  BOOL bOnlyPerm = FALSE);

    // text, font, icon
    void SetWindowText(LPCTSTR lpszString) { ::SetWindowTextW(m_hWnd, lpszString); }
    // nMaxCount includes the closing zero, so a buffer of 10 holds nine characters and longer text
    // is cut.
    int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
        return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
    }
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    // The window keeps using the font's handle without owning it. The CFont must therefore outlive
    // the window's use of it: make it a member of the window or dialog, not a local variable.
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE) {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont->GetSafeHandle()), bRedraw);
    }
    CFont* GetFont() const {
        return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0)));
    }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon, reinterpret_cast<LPARAM>(hIcon)));
    }
    HICON GetIcon(BOOL bBigIcon) const {
        return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bBigIcon, 0));
    }

    // styles and ids
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) {
        return ModifyStyle(m_hWnd, dwRemove, dwAdd, nFlags);
    }
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) {
        return ModifyStyleEx(m_hWnd, dwRemove, dwAdd, nFlags);
    }
    static BOOL PASCAL ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
    static BOOL PASCAL ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    // For a child window just the id changes. The result is the earlier id, with 0 for failure.
    int SetDlgCtrlID(int nID) { return static_cast<int>(::SetWindowLongPtrW(m_hWnd, GWLP_ID, nID)); }

    // relatives
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* pWndNewParent) { return FromHandle(::SetParent(m_hWnd, HwndOf(pWndNewParent))); }
    CWnd* GetOwner() const;
    // Stores the handle in this object and changes nothing in Windows, so z-order and activation
    // stay as they were. The value serves the library's own GetOwner.
    void SetOwner(CWnd* pOwnerWnd) { m_hWndOwner = HwndOf(pOwnerWnd); }
    CWnd* GetTopLevelParent() const;
    CWnd* GetTopLevelOwner() const;
    CWnd* GetParentOwner() const;
    static CWnd* PASCAL GetSafeOwner(CWnd* pParent = nullptr, HWND* pWndTop = nullptr);
    CWnd* GetWindow(UINT nCmd) const { return FromHandle(::GetWindow(m_hWnd, nCmd)); }
    CWnd* GetNextWindow(UINT nFlag = GW_HWNDNEXT) const { return FromHandle(::GetWindow(m_hWnd, nFlag)); }
    CWnd* GetLastActivePopup() const { return FromHandle(::GetLastActivePopup(m_hWnd)); }
    CWnd* GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
    // Gives the bare handle without making a temporary object, which suits loops over many
    // controls. The result is null if there is no such control.
    void GetDlgItem(int nID, HWND* phWnd) const { *phWnd = ::GetDlgItem(m_hWnd, nID); }
    CWnd* GetDescendantWindow(int nID, BOOL bOnlyPerm = FALSE) const;
    BOOL IsChild(const CWnd* pWnd) const { return ::IsChild(m_hWnd, HwndOf(pWnd)); }
    CWnd* ChildWindowFromPoint(POINT point) const {
        return FromHandle(::ChildWindowFromPoint(m_hWnd, point));
    }
    static CWnd* PASCAL WindowFromPoint(POINT point) { return FromHandle(::WindowFromPoint(point)); }
    CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const {
        return FromHandle(::GetNextDlgTabItem(m_hWnd, HwndOf(pWndCtl), bPrevious));
    }
    CWnd* GetNextDlgGroupItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const {
        return FromHandle(::GetNextDlgGroupItem(m_hWnd, HwndOf(pWndCtl), bPrevious));
    }

    // geometry
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void ClientToScreen(LPPOINT lpPoint) const { ::ClientToScreen(m_hWnd, lpPoint); }
    // Converts the two corners one after the other, using that a RECT is laid out as two POINTs;
    // adding 1 to the LPPOINT steps from left/top to right/bottom. A rectangle at (5, 5) to (15,
    // 15) in a client area that starts at (100, 200) becomes (105, 205) to (115, 215).
    void ClientToScreen(LPRECT lpRect) const {
        ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
        ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
    }
    void ScreenToClient(LPPOINT lpPoint) const { ::ScreenToClient(m_hWnd, lpPoint); }
    void ScreenToClient(LPRECT lpRect) const {
        ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
        ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
    }
    void MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const {
        ::MapWindowPoints(m_hWnd, HwndOf(pwndTo), lpPoint, nCount);
    }
    // Converts from this window to pwndTo, with a null pwndTo meaning the screen. The 2 tells
    // Windows that there are two points, which it treats as a rectangle and keeps in order even if
    // one of the windows is mirrored.
    void MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const {
        ::MapWindowPoints(m_hWnd, HwndOf(pwndTo), reinterpret_cast<LPPOINT>(lpRect), 2);
    }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    // MoveWindow wants a size, so the far edges are turned into width and height: {10, 20, 110,
    // 70} gives position (10, 20) and 100 by 50. For a child the coordinates are relative to the
    // parent's client area, so the result of GetWindowRect has to be converted first.
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) {
        MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top,
                   bRepaint);
    }
    // A null pWndInsertAfter is the same value as HWND_TOP and raises the window. To leave the
    // order alone, add SWP_NOZORDER, which makes Windows ignore the argument.
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
        return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy,
                              nFlags);
    }
    // Centres on the alternate owner (the parent or owner, or the screen), kept on the screen.
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    // After success the region belongs to Windows: don't delete it or use it again. If it comes
    // from a CRgn, Detach it. The coordinates are relative to the window's corner, not to the
    // client area.
    int SetWindowRgn(HRGN hRgn, BOOL bRedraw) { return ::SetWindowRgn(m_hWnd, hRgn, bRedraw); }
    int GetWindowRgn(HRGN hRgn) const { return ::GetWindowRgn(m_hWnd, hRgn); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }

    // state
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    // Returns whether the window was disabled before, not whether the call succeeded. A disabled
    // window loses the focus, so move the focus first when disabling the focused control.
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* PASCAL GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
    static CWnd* PASCAL GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    static CWnd* PASCAL GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
    void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
    // Mouse messages go to this window until ReleaseCapture or until another window takes the
    // capture. Code that tracks a drag must therefore also end it on WM_CAPTURECHANGED, as the
    // button-up may not arrive.
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd* PASCAL GetCapture() { return FromHandle(::GetCapture()); }
    BOOL FlashWindow(BOOL bInvert) { return ::FlashWindow(m_hWnd, bInvert); }
    void DragAcceptFiles(BOOL bAccept = TRUE);
    BOOL SetLayeredWindowAttributes(COLORREF crKey, BYTE bAlpha, DWORD dwFlags) {
        return ::SetLayeredWindowAttributes(m_hWnd, crKey, bAlpha, dwFlags);
    }

    // painting
    CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
    CDC* GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
    CDC* GetDCEx(CRgn* prgnClip, DWORD flags) {
        return CDC::FromHandle(::GetDCEx(m_hWnd, static_cast<HRGN>(prgnClip->GetSafeHandle()), flags));
    }
    // Each GetDC and GetWindowDC needs one of these, from the same thread that got the context.
    // Objects selected into it should be taken out first.
    int ReleaseDC(CDC* pDC) { return ::ReleaseDC(m_hWnd, pDC->GetSafeHdc()); }
    CDC* BeginPaint(LPPAINTSTRUCT lpPaint) { return CDC::FromHandle(::BeginPaint(m_hWnd, lpPaint)); }
    void EndPaint(LPPAINTSTRUCT lpPaint) { ::EndPaint(m_hWnd, lpPaint); }
    // Marks the whole client area; the painting comes later with WM_PAINT, so several calls lead
    // to one repaint. Follow it with UpdateWindow to paint at once.
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, lpRect, bErase); }
    void InvalidateRgn(CRgn* pRgn, BOOL bErase = TRUE) {
        ::InvalidateRgn(m_hWnd, static_cast<HRGN>(pRgn->GetSafeHandle()), bErase);
    }
    // Takes an area out of the pending repaint, for a caller that has drawn it already.
    void ValidateRect(LPCRECT lpRect) { ::ValidateRect(m_hWnd, lpRect); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    // With the defaults the area is invalidated, erased and painted before the call returns, which
    // makes it Invalidate and UpdateWindow in one. Passing neither rectangle nor region means the
    // whole client area.
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, CRgn* prgnUpdate = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
        return ::RedrawWindow(m_hWnd, lpRectUpdate, static_cast<HRGN>(prgnUpdate->GetSafeHandle()), flags);
    }
    BOOL GetUpdateRect(LPRECT lpRect, BOOL bErase = FALSE) { return ::GetUpdateRect(m_hWnd, lpRect, bErase); }
    // Turning drawing back on does not repaint what changed in the meantime, so call Invalidate
    // after SetRedraw(TRUE). Many insertions into a list are faster between the two calls.
    void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, bRedraw, 0); }
    // Windows keeps just one window locked at a time in the whole system, so hold the lock briefly
    // and release it on each path. Unlocking passes null, as it applies to whichever window is
    // locked.
    BOOL LockWindowUpdate() { return ::LockWindowUpdate(m_hWnd); }
    void UnlockWindowUpdate() { ::LockWindowUpdate(nullptr); }
    void Print(CDC* pDC, DWORD dwFlags) const {
        SendMessage(WM_PRINT, reinterpret_cast<WPARAM>(pDC->GetSafeHdc()), static_cast<LPARAM>(dwFlags));
    }
    void PrintClient(CDC* pDC, DWORD dwFlags) const {
        SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(pDC->GetSafeHdc()),
                    static_cast<LPARAM>(dwFlags));
    }
    void ScrollWindow(int xAmount, int yAmount, LPCRECT lpRect = nullptr, LPCRECT lpClipRect = nullptr) {
        ::ScrollWindow(m_hWnd, xAmount, yAmount, lpRect, lpClipRect);
    }

    // timers, menus, scroll bars
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
        // The same nIDEvent again replaces the timer and starts its time anew, so no second one is
        // added. Without lpfnTimer the window gets WM_TIMER, which comes when the queue has
        // nothing more urgent and so may be late.
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
    }
    // WM_TIMER messages already in the queue are not removed, so OnTimer can still be called once
    // after this.
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
    // The window's old menu is not destroyed and remains the caller's to clean up. The new one
    // goes with the window when that is destroyed.
    BOOL SetMenu(CMenu* pMenu) { return ::SetMenu(m_hWnd, pMenu->GetSafeHmenu()); }
    // FALSE returns the window's own copy of the system menu, which may be changed. TRUE throws
    // that copy away and restores the standard menu, so it yields no menu object to work with.
    CMenu* GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }
    void DrawMenuBar() { ::DrawMenuBar(m_hWnd); }
    int SetScrollPos(int nBar, int nPos, BOOL bRedraw = TRUE) {
        return ::SetScrollPos(m_hWnd, nBar, nPos, bRedraw);
    }
    int GetScrollPos(int nBar) const { return ::GetScrollPos(m_hWnd, nBar); }
    void SetScrollRange(int nBar, int nMinPos, int nMaxPos, BOOL bRedraw = TRUE) {
        ::SetScrollRange(m_hWnd, nBar, nMinPos, nMaxPos, bRedraw);
    }
    void GetScrollRange(int nBar, LPINT lpMinPos, LPINT lpMaxPos) const {
        ::GetScrollRange(m_hWnd, nBar, lpMinPos, lpMaxPos);
    }
    BOOL SetScrollInfo(int nBar, LPSCROLLINFO lpScrollInfo, BOOL bRedraw = TRUE) {
        // Sets the size so that callers need not, but the mask is left to them: fMask tells
        // Windows which fields to take, and a forgotten one makes the call do nothing useful.
        lpScrollInfo->cbSize = sizeof(SCROLLINFO);
        ::SetScrollInfo(m_hWnd, nBar, lpScrollInfo, bRedraw);
        // The API returns the resulting thumb position, for which 0 is a normal value. It is
        // dropped, so the BOOL does not tell whether anything was set.
        return TRUE;
    }
    BOOL GetScrollInfo(int nBar, LPSCROLLINFO lpScrollInfo, UINT nMask = SIF_ALL) {
        lpScrollInfo->cbSize = sizeof(SCROLLINFO);
        // Overwrites the caller's mask with nMask, all fields by default. During dragging
        // nTrackPos holds the full 32-bit position, where the scroll message itself has room for
        // 16 bits.
        lpScrollInfo->fMask = nMask;
        return ::GetScrollInfo(m_hWnd, nBar, lpScrollInfo);
    }
    // With a page size the thumb stops before the range's maximum, at maximum - (page - 1). A
    // range of 0 to 99 with a page of 10 ends at 90.
    int GetScrollLimit(int nBar);
    void ShowScrollBar(UINT nBar, BOOL bShow = TRUE) {
        ::ShowScrollBar(m_hWnd, static_cast<int>(nBar), bShow);
    }
    BOOL EnableScrollBar(int nSBFlags, UINT nArrowFlags = ESB_ENABLE_BOTH) {
        return ::EnableScrollBar(m_hWnd, static_cast<UINT>(nSBFlags), nArrowFlags);
    }

    // dialog items
    void CheckDlgButton(int nIDButton, UINT nCheck) { ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
    // Besides 0 and 1 the answer can be 2 (BST_INDETERMINATE) for a three-state box, so compare
    // with BST_CHECKED instead of testing for nonzero.
    UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }
    // Checks one button and clears the others from the first id to the last, so the group's ids
    // have to follow each other without foreign ids in between.
    void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
        ::CheckRadioButton(m_hWnd, nIDFirstButton, nIDLastButton, nIDCheckButton);
    }
    int GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton);
    void SetDlgItemText(int nID, LPCTSTR lpszString) { ::SetDlgItemTextW(m_hWnd, nID, lpszString); }
    int GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const {
        return static_cast<int>(::GetDlgItemTextW(m_hWnd, nID, lpStr, nMaxCount));
    }
    int GetDlgItemText(int nID, CString& rString) const;
    // The UINT carries negative numbers too: -5 arrives as 0xFFFFFFFB, and bSigned TRUE makes the
    // control show -5 instead of 4294967291.
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) {
        ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
    }
    // 0 is returned both for the text 0 and for text that is no number or is too large. Pass
    // lpTrans to tell them apart. A negative number needs a cast of the result to int.
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const {
        return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
    }
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendDlgItemMessageW(m_hWnd, nID, message, wParam, lParam);
    }
    // Moves values between the controls and the members (FALSE: members to controls); FALSE when a
    // validation failed.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // One function describes both directions: an override lists its DDX_ and DDV_ calls, and
    // pDX->m_bSaveAndValidate decides which way the values move. It should call its base class's
    // version first, so that inherited controls take part.
    virtual void DoDataExchange(CDataExchange* pDX) { (void)pDX; }
    int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);

    // handlers: the default ones give the message to Default(), or reflect it to the child's object first
    afx_msg int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
    // The handlers here ignore their arguments, because Default() takes the message's original
    // wParam and lParam. A derived handler that calls the base version with altered arguments
    // therefore doesn't alter what the window's previous procedure receives.
    afx_msg void OnDestroy() { Default(); }
    afx_msg void OnNcDestroy();
    // Lets the window's earlier procedure paint. A handler with its own CPaintDC should not call
    // this as well, since the update region has been cleared by then and the default code finds
    // nothing to paint.
    afx_msg void OnPaint() { Default(); }
    afx_msg void OnNcPaint() { Default(); }
    afx_msg void OnClose() { Default(); }
    // Nonzero says that the background is done. A handler that returns TRUE without drawing avoids
    // flicker, but its OnPaint then has to cover the whole area.
    afx_msg BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
    // Returns the brush for the control's background. The caller doesn't delete it, so it must
    // stay alive while the control may paint, normally as a member of the window.
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnMouseMove(UINT, CPoint) { Default(); }
    afx_msg void OnLButtonDown(UINT, CPoint) { Default(); }
    afx_msg void OnLButtonUp(UINT, CPoint) { Default(); }
    afx_msg void OnLButtonDblClk(UINT, CPoint) { Default(); }
    afx_msg void OnRButtonDown(UINT, CPoint) { Default(); }
    afx_msg void OnRButtonUp(UINT, CPoint) { Default(); }
    afx_msg void OnRButtonDblClk(UINT, CPoint) { Default(); }
    afx_msg void OnMButtonDown(UINT, CPoint) { Default(); }
    afx_msg void OnMButtonUp(UINT, CPoint) { Default(); }
    afx_msg void OnMButtonDblClk(UINT, CPoint) { Default(); }
    afx_msg void OnMouseHover(UINT, CPoint) { Default(); }
    afx_msg void OnMouseLeave() { Default(); }
    // The result tells whether the wheel was used. An unhandled wheel message is passed on to the
    // parent by Windows' default procedure.
    afx_msg BOOL OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
    afx_msg void OnNcLButtonDown(UINT, CPoint) { Default(); }
    afx_msg void OnNcLButtonUp(UINT, CPoint) { Default(); }
    afx_msg void OnNcLButtonDblClk(UINT, CPoint) { Default(); }
    afx_msg void OnNcRButtonDown(UINT, CPoint) { Default(); }
    afx_msg void OnNcMouseMove(UINT, CPoint) { Default(); }
    afx_msg LRESULT OnNcHitTest(CPoint) { return Default(); }
    afx_msg void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
    afx_msg BOOL OnNcActivate(BOOL) { return static_cast<BOOL>(Default()); }
    afx_msg void OnKeyDown(UINT, UINT, UINT) { Default(); }
    afx_msg void OnKeyUp(UINT, UINT, UINT) { Default(); }
    afx_msg void OnChar(UINT, UINT, UINT) { Default(); }
    afx_msg void OnSysKeyDown(UINT, UINT, UINT) { Default(); }
    afx_msg void OnSysKeyUp(UINT, UINT, UINT) { Default(); }
    afx_msg void OnSysChar(UINT, UINT, UINT) { Default(); }
    afx_msg void OnTimer(UINT_PTR) { Default(); }
    afx_msg void OnSize(UINT, int, int) { Default(); }
    afx_msg void OnMove(int, int) { Default(); }
    afx_msg void OnShowWindow(BOOL, UINT) { Default(); }
    afx_msg void OnEnable(BOOL) { Default(); }
    afx_msg void OnSetFocus(CWnd*) { Default(); }
    afx_msg void OnKillFocus(CWnd*) { Default(); }
    afx_msg void OnCaptureChanged(CWnd*) { Default(); }
    afx_msg BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
    afx_msg int OnMouseActivate(CWnd*, UINT, UINT) { return static_cast<int>(Default()); }
    afx_msg void OnWindowPosChanging(WINDOWPOS*) { Default(); }
    afx_msg void OnWindowPosChanged(WINDOWPOS*) { Default(); }
    afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
    // Sent to the parent of owner-drawn controls and menus. For a menu nIDCtl is 0, and
    // lpDrawItemStruct's CtlType tells the two cases apart.
    afx_msg void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    afx_msg void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct);
    // For a window's own scroll bar Windows sends no control handle, and pScrollBar is then null.
    // It is set when the message comes from a separate scroll bar or slider control.
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnContextMenu(CWnd*, CPoint) { Default(); }
    afx_msg void OnActivate(UINT, CWnd*, BOOL) { Default(); }
    afx_msg void OnActivateApp(BOOL, DWORD) { Default(); }
    afx_msg void OnDropFiles(HDROP) { Default(); }
    afx_msg void OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
    afx_msg void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
    afx_msg UINT OnGetDlgCode() { return static_cast<UINT>(Default()); }
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
    afx_msg BOOL OnQueryEndSession() { return static_cast<BOOL>(Default()); }
    afx_msg void OnEndSession(BOOL) { Default(); }
    afx_msg void OnEnterIdle(UINT, CWnd*) { Default(); }
    afx_msg void OnStyleChanged(int, LPSTYLESTRUCT) { Default(); }
    afx_msg void OnSysColorChange() { Default(); }
    afx_msg void OnCancelMode() { Default(); }

protected:
    // Restored by unsubclassing and called for messages that no handler took. Null as long as no
    // window has been subclassed.
    WNDPROC m_pfnSuper = nullptr;  // the window's procedure before the object's
    // A handle and not a CWnd pointer, so it does not depend on how long a temporary wrapper of
    // the owner lives.
    HWND m_hWndOwner = nullptr;    // the owner set with SetOwner
    UINT m_nFlags = 0;             // WF_ flags
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT AFXAPI AfxCallWndProc(CWnd*, HWND, UINT, WPARAM, LPARAM);
    friend class CWinThread;
    friend class CDialog;

    DECLARE_MESSAGE_MAP()
};
// The WF_ values are single bits for m_nFlags and can be combined, so a new one needs a bit of its
// own. The MLF_ values are a separate set, meant for RunModalLoop's dwFlags.
#define WF_MODALLOOP 0x0008
#define MLF_NOIDLEMSG 0x0001
#define MLF_NOKICKIDLE 0x0002
#define MLF_SHOWONIDLE 0x0004
#define WF_CONTINUEMODAL 0x0010

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
LRESULT AFXAPI AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// The next window this thread creates is attached to pWnd (used by Create and the dialogs).
void AFXAPI AfxHookWindowCreate(CWnd* pWnd);
// Pairs with AfxHookWindowCreate after the creation call, and on failure too: a hook left waiting
// would attach the object to the next, unrelated window of the thread.
BOOL AFXAPI AfxUnhookWindowCreate();
// The library's own window class names for the given styles (registered on first use).
LPCTSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr,
                                   HBRUSH hbrBackground = nullptr, HICON hIcon = nullptr);

// ---- threads and the application
typedef UINT(AFX_CDECL* AFX_THREADPROC)(LPVOID);

// A thread as an object, and the base of the application object. Either a plain function runs in
// it, or InitInstance followed by the message loop in Run. The handle maps are per thread, so pass
// window handles between threads, not CWnd pointers.
class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override;

    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0,
                      LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
    // Starts a thread that was created with CREATE_SUSPENDED. The result is the earlier suspend
    // count, so 1 means that it runs now, and 0xFFFFFFFF means failure.
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    DWORD SuspendThread() { return 0; }
    int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    // Fails until the target thread has a message queue, which it gets on its first message call,
    // so check the result just after starting a thread. Such messages have no window, and a modal
    // loop run by a message box or menu drops them.
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::PostThreadMessageW(m_nThreadID, message, wParam, lParam);
    }
    operator HANDLE() const { return m_hThread; }
    virtual CWnd* GetMainWnd();

    // The default FALSE means there is nothing to run. A class that wants the message loop
    // overrides this and returns TRUE once its window exists.
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance();
    // The message loop: PreTranslateMessage, dispatch, and OnIdle with a growing count while the queue is
    // empty; ends with ExitInstance's result on WM_QUIT.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Handles one message and returns FALSE at WM_QUIT, so a long operation can call it to stay
    // responsive. Handlers may then run in the middle of that operation, so its state must be
    // ready for that.
    virtual BOOL PumpMessage();
    // lCount 0: idle work that may repeat; 1: the thread's temporary objects go. FALSE: no more idle work.
    virtual BOOL OnIdle(LONG lCount);
    virtual BOOL IsIdleMessage(MSG* pMsg);
    virtual LRESULT ProcessWndProcException(CException* e, const MSG* pMsg);
    virtual void Delete();

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    // While TRUE, a pointer from AfxBeginThread may become invalid as soon as the thread ends,
    // which can be before the caller uses it. To wait on m_hThread, create the thread suspended,
    // set this to FALSE, resume it, and delete the object afterwards.
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};
    int m_nThreadPriority = THREAD_PRIORITY_NORMAL;
    // Set for a worker thread; null for a user-interface thread, which runs InitInstance and Run
    // instead.
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    // Handed to the thread function as it is. What it points to has to exist as long as the thread
    // uses it, so a local variable of the starting function will not do.
    LPVOID m_pThreadParams = nullptr;

    DECLARE_MESSAGE_MAP()
};

// A worker thread running pfnThreadProc(pParam), or a user-interface thread of the class (created with its
// run-time class, InitInstance, then Run). The object deletes itself when the thread ends (m_bAutoDelete).
CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                  int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                  DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// The class must be one that its run-time class can create, that is declared with
// DECLARE_DYNCREATE and with a default constructor, as the object is made from pThreadClass alone.
CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                                  UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// Ends the calling thread, not another one. Returning from the thread function is preferable,
// because that runs the destructors of its local objects.
void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);
CWinThread* AFXAPI AfxGetThread();

class CCommandLineInfo : public CObject {
public:
    // Called for one argument at a time; bFlag tells a switch from a file name and bLast marks the
    // final one. An override handles its own switches and leaves the rest to this version.
    virtual void ParseParam(LPCTSTR pszParam, BOOL bFlag, BOOL bLast);
    // FileNew is 0 and the others count up from it, while FileNothing is -1 and so stands apart.
    // m_nShellCommand starts as FileNew, which is what an empty command line leaves.
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // The one application object of the program; it is what AfxGetApp returns.
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    int ExitInstance() override;
    virtual BOOL InitApplication() { return TRUE; }
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    HICON LoadIcon(LPCTSTR lpszResourceName) const;
    HICON LoadIcon(UINT nIDResource) const { return LoadIcon(MAKEINTRESOURCEW(nIDResource)); }
    // The null module makes Windows look among its own icons, so pass one of the IDI_ constants,
    // not an id from the program's resources. Shared system icons must not be destroyed.
    HICON LoadStandardIcon(LPCTSTR lpszIconName) const { return ::LoadIconW(nullptr, lpszIconName); }
    HCURSOR LoadCursor(LPCTSTR lpszResourceName) const;
    HCURSOR LoadCursor(UINT nIDResource) const { return LoadCursor(MAKEINTRESOURCEW(nIDResource)); }
    HCURSOR LoadStandardCursor(LPCTSTR lpszCursorName) const {
        return ::LoadCursorW(nullptr, lpszCursorName);
    }
    void SetRegistryKey(LPCTSTR lpszRegistryKey);

    // This and the next four are bare pointers that own nothing, so whatever text they are set to
    // has to live as long as the application object uses it.
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszExeName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszProfileName = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    HINSTANCE m_hInstance = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    CString m_strAppName, m_strExeName, m_strRegistryKey, m_strCmdLine;
};

CWinApp* AFXAPI AfxGetApp();
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
// Later resource loads look in this module first. Code that switches it for a while should keep
// the value of AfxGetResourceHandle and restore it afterwards.
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
// The module whose resources hold the item (the resource module, else the program).
HINSTANCE AFXAPI AfxFindResourceHandle(LPCTSTR lpszName, LPCTSTR lpszType);
LPCTSTR AFXAPI AfxGetAppName();
// The program's start: the application object's InitApplication, InitInstance and Run.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
void AFXAPI AfxWinTerm();
int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// Takes the text from the string table by its id. A literal 0 as the first argument is ambiguous
// between this overload and the one with a string pointer, so give it a type.
int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
BOOL AFXAPI AfxEnableControlContainer();

// ---- dialogs and data exchange
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    // The control's window, remembered for Fail's focus.
    HWND PrepareCtrl(int nIDC);
    // For controls with an edit field. It differs from PrepareCtrl in marking the control as
    // editable, so that a failed check can also select its text and not just give it the focus.
    HWND PrepareEditCtrl(int nIDC);
    // Reports nothing itself (the validators did), gives the last control the focus and throws.
    [[noreturn]] void Fail();

    // TRUE moves values from the controls to the members and checks them; FALSE fills the
    // controls. Code in DoDataExchange that goes beyond the DDX_ calls should look at this first.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    // Despite its name it holds a window handle and not an id. It is overwritten by each control
    // that is prepared, so it names the latest one.
    HWND m_idLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

// Ends a failed exchange inside UpdateData.
class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
};
// Marked noreturn, so the compiler treats code after the call as unreachable. The exception means
// that the user has already been told, so a handler should not show another message.
[[noreturn]] void AFXAPI AfxThrowUserException();

// Binds the member to the control by subclassing it, so messages then reach rControl's class. It
// belongs at the start of DoDataExchange, before calls that use the member.
void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// The numeric overloads have to read a number from the text, so saving can fail. The exchange then
// ends through pDX->Fail(), and the members listed after this one keep their old values.
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value);
// The value is the check state itself: 0, 1, or 2 for the undetermined state of a three-state box.
void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// The value is the button's position in its group, counted from 0, with -1 for none checked. nIDC
// is the first button, which needs the WS_GROUP style to mark where the group starts.
void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
// -1 stands for no selection in both directions. The index refers to the present list, so in a
// sorted box it is not the order in which items were added.
void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index);
void AFXAPI DDX_LBString(CDataExchange* pDX, int nIDC, CString& value);
void AFXAPI DDX_Scroll(CDataExchange* pDX, int nIDC, int& value);
void AFXAPI DDX_Slider(CDataExchange* pDX, int nIDC, int& value);
// Put each check directly after the DDX_ call for the same control. The failure puts the focus on
// the control prepared last, so a check placed later would send the user to the wrong field.
void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
void AFXAPI DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal);
void AFXAPI DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal);
// Counts the characters of value. Checking helps when saving, after the text has been typed.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    // Just names the template; no window is made until DoModal or Create. Members can be set in
    // between, and the first exchange shows them in the controls.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Modeless, from the resource or from a template in memory.
    virtual BOOL Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    // Passes the id on in the form of a name pointer, so both overloads end in the virtual Create
    // above. A modeless dialog returns from here with the window in place, so the object must not
    // be a local variable.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr) {
        return Create(MAKEINTRESOURCEW(nIDTemplate), pParentWnd);
    }
    virtual BOOL CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr,
                                void* lpDialogInit = nullptr);
    virtual BOOL CreateIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd = nullptr);
    // Modal: DoModal runs the library's own loop (PreTranslateMessage and idle included) over a dialog made
    // from the resource or from the template given to InitModalIndirect; -1 when it cannot be made.
    BOOL InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd = nullptr,
                           void* lpDialogInit = nullptr);
    BOOL InitModalIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd = nullptr);
    // Returns the value given to EndDialog, by custom IDOK or IDCANCEL. The controls are gone by
    // then, so read results from members filled by data exchange, not from the controls.
    virtual INT_PTR DoModal();
    // Asks the modal loop to stop; the calling handler still runs to its end, so return soon
    // afterwards. It is for dialogs shown with DoModal; a modeless one is closed with
    // DestroyWindow.
    void EndDialog(int nResult);
    int RunModalLoop(DWORD dwFlags = 0);
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);

    // TRUE lets Windows give the focus to the first control. Return FALSE when the override has
    // set the focus itself, otherwise that choice is lost. Call the base version first, before
    // using control members.
    virtual BOOL OnInitDialog();
    virtual void OnSetFont(CFont* pFont) { (void)pFont; }
    // Reached by the OK button and also by Enter in many controls. A modeless dialog has to
    // override it, and OnCancel as well, since ending a modal loop does not destroy its window.
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    // lParam 0 makes wParam a direction, with 0 for the next control and 1 for the previous one.
    // This message also moves the default button's border, which a plain SetFocus does not.
    void NextDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
    void PrevDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
    // lParam 1 changes the meaning of wParam to the handle of the control that gets the focus.
    void GotoDlgCtrl(CWnd* pWndCtrl) {
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(HwndOf(pWndCtrl)), 1);
    }
    void SetDefID(UINT nID) { ::SendMessageW(m_hWnd, DM_SETDEFID, nID, 0); }
    // The low word is the id and the high word is DC_HASDEFID if there is a default button, so
    // take LOWORD before comparing with an id.
    DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)); }
    // Turns dialog units into pixels for this dialog's font, in place. It works just with a real
    // dialog window that has already been created.
    void MapDialogRect(LPRECT lpRect) const { ::MapDialogRect(m_hWnd, lpRect); }

    // A string, or a number disguised as a pointer by MAKEINTRESOURCE. Test it with IS_INTRESOURCE
    // before reading it as text.
    LPCTSTR m_lpszTemplateName = nullptr;
    HGLOBAL m_hDialogTemplate = nullptr;
    // A template in the caller's memory. It is not needed before the dialog is created, so the
    // memory has to stay valid from InitModalIndirect until then.
    LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;
    void* m_lpDialogInit = nullptr;
    CWnd* m_pParentWnd = nullptr;
    UINT m_nIDHelp = 0;

protected:
    afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);
    afx_msg void OnClose();
    // The template to create from: the one in memory, or the resource found by name.
    LPCDLGTEMPLATE GetTemplate() const;
    BOOL CreateDlgIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst);

    // The value that DoModal hands back. It starts at -1, the same number that reports a dialog
    // that could not be made, so avoid -1 as a result of one's own.
    int m_nModalResult = -1;
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
};
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- the standard controls: thin senders of the controls' messages
class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    // The default id 0xffff is -1 in 16 bits, the usual id for labels that nobody looks up. Give a
    // real id, and the SS_NOTIFY style, to a static control that should report clicks.
    BOOL Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xffff) {
        return CWnd::Create(L"STATIC", lpszText, dwStyle, rect, pParentWnd, nID);
    }
    // Hides CWnd::SetIcon, which sets the window's caption icon; this one sets the picture shown.
    // The earlier icon is returned, and the caller still has to free it if it owns it.
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON, 0, 0)); }
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
    HBITMAP GetBitmap() const {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP, 0));
    }
    // Shows a cursor's image as the control's picture and has nothing to do with the mouse pointer
    // over it. STM_SETIMAGE takes the kind of image in wParam, and it should match the control's
    // SS_ style.
    HCURSOR SetCursor(HCURSOR hCursor) {
        return reinterpret_cast<HCURSOR>(
            SendMessage(STM_SETIMAGE, IMAGE_CURSOR, reinterpret_cast<LPARAM>(hCursor)));
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
    // The point at which a message of the parent comes back to this object. Owner drawing is
    // passed on from here to the virtual DrawItem, so derived classes override that and need no
    // map entry.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    BOOL Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(L"BUTTON", lpszCaption, dwStyle, rect, pParentWnd, nID);
    }
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE, 0, 0)); }
    // Changes just the pressed look. It neither checks the button nor sends a click; SetCheck and
    // Click do that.
    void SetState(BOOL bHighlight) { SendMessage(BM_SETSTATE, bHighlight, 0); }
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK, 0, 0)); }
    // Sets the mark without a BN_CLICKED to the parent, so code that depends on the click handler
    // must call it itself. It also leaves the other buttons of a radio group as they are.
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }
    // The button's own BS_ bits are the low half of the window style. 0x50010003 (child, visible,
    // tab stop, automatic check box) & 0xFFFF leaves 3, which is BS_AUTOCHECKBOX. The kind of
    // button is in the lowest bits, so mask further before comparing.
    UINT GetButtonStyle() const { return static_cast<UINT>(GetStyle() & 0xFFFF); }
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
    HICON SetIcon(HICON hIcon) {
        return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(BM_GETIMAGE, IMAGE_ICON, 0)); }
    HBITMAP SetBitmap(HBITMAP hBitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP, 0)); }
    // Acts like a user's click, so the parent gets BN_CLICKED before this returns. If the button
    // closes the dialog, the window may be gone afterwards.
    void Click() { SendMessage(BM_CLICK, 0, 0); }
    // Owner-drawn buttons draw here (their parent's WM_DRAWITEM, reflected).
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CScrollBar : public CWnd {
    DECLARE_DYNAMIC(CScrollBar)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(L"SCROLLBAR", nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // SB_CTL means that the window itself is the scroll bar. The CWnd functions of the same name
    // take SB_HORZ or SB_VERT for the bars on a window's edge, and these versions without that
    // argument hide them.
    int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
    int SetScrollPos(int nPos, BOOL bRedraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, nPos, bRedraw); }
    void GetScrollRange(LPINT lpMinPos, LPINT lpMaxPos) const {
        ::GetScrollRange(m_hWnd, SB_CTL, lpMinPos, lpMaxPos);
    }
    void SetScrollRange(int nMinPos, int nMaxPos, BOOL bRedraw = TRUE) {
        ::SetScrollRange(m_hWnd, SB_CTL, nMinPos, nMaxPos, bRedraw);
    }
    void ShowScrollBar(BOOL bShow = TRUE) { ::ShowScrollBar(m_hWnd, SB_CTL, bShow); }
    BOOL EnableScrollBar(UINT nArrowFlags = ESB_ENABLE_BOTH) {
        return ::EnableScrollBar(m_hWnd, SB_CTL, nArrowFlags);
    }
    BOOL SetScrollInfo(LPSCROLLINFO lpScrollInfo, BOOL bRedraw = TRUE) {
        lpScrollInfo->cbSize = sizeof(SCROLLINFO);
        ::SetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo, bRedraw);
        // The same as in CWnd::SetScrollInfo: the API's result is a position and is dropped, so
        // TRUE carries no information about success.
        return TRUE;
    }
    BOOL GetScrollInfo(LPSCROLLINFO lpScrollInfo, UINT nMask = SIF_ALL) {
        lpScrollInfo->cbSize = sizeof(SCROLLINFO);
        // Replaces whatever mask the caller had set, so choose the fields through nMask.
        lpScrollInfo->fMask = nMask;
        return ::GetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo);
    }
    // The CWnd:: prefix is needed because this class's own GetScrollLimit hides the inherited one;
    // without it the call with an argument would not compile.
    int GetScrollLimit() { return CWnd::GetScrollLimit(SB_CTL); }
};

#include "afxctrls.h"
