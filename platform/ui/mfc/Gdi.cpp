// GDI objects, device contexts and menus of the class library, and the standard controls' reflection.
#include "Mfc.h"

using Mfc::State;

// ---- GDI objects
IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

HGDIOBJ CGdiObject::GetSafeHandle() const {
    return reinterpret_cast<uintptr_t>(this) == 0 ? nullptr : m_hObject;
}

// The object must be empty and hObject non-null; otherwise nothing changes and the result is
// FALSE. The creation methods below pass their new handle straight here, so a null from a failed
// GDI call becomes their own FALSE.
BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    return State().gdi.Attach(this, m_hObject, hObject);
}

HGDIOBJ CGdiObject::Detach() {
    return State().gdi.Detach(this, m_hObject);
}

// Detach runs first, so the map entry is gone before the system can reuse the handle value for
// another object. Without a handle nothing is deleted and the result is FALSE.
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    return ::DeleteObject(Detach());
}

// Gives the attached object if there is one, else a temporary wrapper that the map owns. Asking
// again returns the same wrapper, but only until DeleteTempMap, so callers must neither keep nor
// delete the pointer.
CGdiObject* PASCAL CGdiObject::FromHandle(HGDIOBJ hObject) {
    return State().gdi.Find(hObject, [](HGDIOBJ h) {
        CGdiObject* o;
        // The wrapper's class follows the type GDI reports for the handle; types not listed here
        // get a plain CGdiObject.
        switch (::GetObjectType(h)) {
            case OBJ_PEN:
                o = new CPen;
                break;
            case OBJ_BRUSH:
                o = new CBrush;
                break;
            case OBJ_FONT:
                o = new CFont;
                break;
            case OBJ_BITMAP:
                o = new CBitmap;
                break;
            case OBJ_REGION:
                o = new CRgn;
                break;
            default:
                o = new CGdiObject;
        }
        // Set directly, because Attach would enter the wrapper in the permanent map and
        // DeleteTempMap would no longer find it.
        o->m_hObject = h;
        return o;
    });
}

void PASCAL CGdiObject::DeleteTempMap() {
    State().gdi.DeleteTemporary([](CGdiObject& o) { o.m_hObject = nullptr; });
}

BOOL CBrush::CreatePatternBrush(CBitmap* pBitmap) {
    return Attach(::CreatePatternBrush(static_cast<HBITMAP>(pBitmap->GetSafeHandle())));
}

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    // The height stays in tenths of a point here; CreatePointFontIndirect converts it.
    lf.lfHeight = nPointSize;
    lstrcpynW(lf.lfFaceName, lpszFaceName, LF_FACESIZE);
    return CreatePointFontIndirect(&lf, pDC);
}

// Here lfHeight is read as tenths of a point, not as logical units. The caller's structure is left
// alone, since the conversion works on a copy.
BOOL CFont::CreatePointFontIndirect(const LOGFONTW* lpLogFont, CDC* pDC) {
    HDC hdc = pDC ? pDC->m_hAttribDC ? pDC->m_hAttribDC : pDC->m_hDC : ::GetDC(nullptr);
    LOGFONTW lf = *lpLogFont;
    // Tenths of a point to logical units of the DC.
    POINT pt{0, MulDiv(::GetDeviceCaps(hdc, LOGPIXELSY), lf.lfHeight, 720)};
    // DPtoLP also applies the DC's origins, so a zero point is converted too and subtracted,
    // leaving a pure distance. At 96 dpi a height of 90 (9 points) gives 96 * 90 / 720 = 12 device
    // pixels, which stays 12 units in MM_TEXT whatever the origin.
    POINT origin{0, 0};
    ::DPtoLP(hdc, &pt, 1);
    ::DPtoLP(hdc, &origin, 1);
    // A negative height asks GDI for the character height rather than the cell height; abs makes
    // the sign independent of the direction of the y axis.
    lf.lfHeight = -std::abs(pt.y - origin.y);
    // Only the screen DC taken above is released; a caller's DC stays the caller's.
    if (!pDC)
        ::ReleaseDC(nullptr, hdc);
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(LPCTSTR lpszResourceName) {
    return Attach(
        ::LoadBitmapW(AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEW(2)), lpszResourceName));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    return Attach(::CreateCompatibleBitmap(pDC->GetSafeHdc(), nWidth, nHeight));
}

// ---- device contexts
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

HDC CDC::GetSafeHdc() const {
    return reinterpret_cast<uintptr_t>(this) == 0 ? nullptr : m_hDC;
}

// A handle still held here is deleted, not released. Classes whose DC comes from BeginPaint, GetDC
// or GetWindowDC must therefore detach it in their own destructors, which run before this one.
CDC::~CDC() {
    if (m_hDC)
        DeleteDC();
}

BOOL CDC::Attach(HDC hDC) {
    if (!State().dcs.Attach(this, m_hDC, hDC))
        return FALSE;
    // Output and attribute DC start out the same; a refused Attach leaves both as they were.
    m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    m_hAttribDC = nullptr;
    return State().dcs.Detach(this, m_hDC);
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    return ::DeleteDC(Detach());
}

CDC* PASCAL CDC::FromHandle(HDC hDC) {
    return State().dcs.Find(hDC, [](HDC h) {
        auto* d = new CDC;
        d->m_hDC = d->m_hAttribDC = h;
        return d;
    });
}

void PASCAL CDC::DeleteTempMap() {
    // Both members are cleared because ~CDC would otherwise delete a DC that belongs to someone
    // else.
    State().dcs.DeleteTemporary([](CDC& d) { d.m_hDC = d.m_hAttribDC = nullptr; });
}

CWnd* CDC::GetWindow() const {
    return CWnd::FromHandle(::WindowFromDC(m_hDC));
}

// Fills by drawing an empty string with an opaque background, so no brush is needed. The DC's
// background colour is left set to clr.
void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    ::SetBkColor(m_hDC, clr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    // The right and bottom edges are exclusive: x 10 with cx 5 gives right 15 and fills columns 10
    // to 14.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, clr);
}

void CDC::Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    Draw3dRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top,
               clrTopLeft, clrBottomRight);
}

// Draws a frame one pixel wide and leaves the inside alone. For a 10 by 10 frame at 0,0 the top
// and left lines cover 0 to 8 and the other two cover 0 to 9, so the top right and bottom left
// corners take clrBottomRight.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
    FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, clrBottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, clrBottomRight);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_ps{}, m_hWnd(CWnd::HwndOf(pWnd)) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

// The DC is detached first so that ~CDC finds no handle; EndPaint ends its use, with the same
// window and paint structure as BeginPaint.
CPaintDC::~CPaintDC() {
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}

// The window handle is kept because ReleaseDC in the destructor must name the window the DC was
// taken from.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(CWnd::HwndOf(pWnd)) {
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(CWnd::HwndOf(pWnd)) {
    Attach(::GetWindowDC(m_hWnd));
}

CWindowDC::~CWindowDC() {
    ::ReleaseDC(m_hWnd, Detach());
}

// ---- menus
IMPLEMENT_DYNCREATE(CMenu, CObject)

HMENU CMenu::GetSafeHmenu() const {
    return reinterpret_cast<uintptr_t>(this) == 0 ? nullptr : m_hMenu;
}

BOOL CMenu::Attach(HMENU hMenu) {
    return State().menus.Attach(this, m_hMenu, hMenu);
}

HMENU CMenu::Detach() {
    return State().menus.Detach(this, m_hMenu);
}

// Detaches before destroying, as DeleteObject does, so no map entry outlives the menu.
BOOL CMenu::DestroyMenu() {
    if (!m_hMenu)
        return FALSE;
    return ::DestroyMenu(Detach());
}

// Menu resources are not compiled into the programs here: there is nothing to load.
BOOL CMenu::LoadMenu(LPCTSTR) {
    return FALSE;
}

CMenu* PASCAL CMenu::FromHandle(HMENU hMenu) {
    return State().menus.Find(hMenu, [](HMENU h) {
        auto* m = new CMenu;
        m->m_hMenu = h;
        return m;
    });
}

void PASCAL CMenu::DeleteTempMap() {
    State().menus.DeleteTemporary([](CMenu& m) { m.m_hMenu = nullptr; });
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    // The first call only measures, without the terminator; the second is allowed n + 1 characters
    // so that the terminator fits as well.
    int n = ::GetMenuStringW(m_hMenu, nIDItem, nullptr, 0, nFlags);
    ::GetMenuStringW(m_hMenu, nIDItem, rString.GetBufferSetLength(n), n + 1, nFlags);
    rString.ReleaseBuffer();
    return rString.GetLength();
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect) {
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, CWnd::HwndOf(pWnd), lpRect);
}

BOOL CMenu::TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm) {
    return ::TrackPopupMenuEx(m_hMenu, fuFlags, x, y, CWnd::HwndOf(pWnd), lptpm);
}

// ---- the standard controls: owner drawing reaches the control's own object
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // With false only WM_DRAWITEM can reach this object's DrawItem; WM_MEASUREITEM takes the
    // ordinary CWnd path.
    return Mfc::ReflectOwnerDraw<false>(*this, message, wParam, lParam, pResult);
}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return Mfc::ReflectOwnerDraw<false>(*this, message, wParam, lParam, pResult);
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // With true the list also answers WM_MEASUREITEM through its own MeasureItem, unless
    // CWnd::OnChildNotify handled the message first.
    return Mfc::ReflectOwnerDraw<true>(*this, message, wParam, lParam, pResult);
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return Mfc::ReflectOwnerDraw<true>(*this, message, wParam, lParam, pResult);
}

void CListBox::GetText(int nIndex, CString& rString) const {
    int n = GetTextLen(nIndex);
    // A negative length is the control's error answer, as for an index out of range; the caller
    // then gets an empty string rather than old text.
    if (n < 0) {
        rString.Empty();
        return;
    }
    GetText(nIndex, rString.GetBufferSetLength(n));
    rString.ReleaseBuffer();
}

UINT CListBox::ItemFromPoint(CPoint pt, BOOL& bOutside) const {
    // The answer is packed in one value: 0x00010003 means nearest item 3 with the point outside
    // the client area, 0x00000003 the same item with the point inside.
    DWORD r = static_cast<DWORD>(SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y)));
    bOutside = HIWORD(r);
    return LOWORD(r);
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    int n = GetLBTextLen(nIndex);
    // An invalid index empties the string, as in CListBox::GetText.
    if (n < 0) {
        rString.Empty();
        return;
    }
    GetLBText(nIndex, rString.GetBufferSetLength(n));
    rString.ReleaseBuffer();
}
