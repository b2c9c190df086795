// Command targets, message maps and windows: the handle maps, creation and subclassing, the object's window
// procedure with the message cracking, and the reflection of notifications to the child's object.
#include "Mfc.h"

#include <vector>

namespace Mfc {

ThreadState::~ThreadState() {
    // Temporary objects forget their handles first, so that nothing is destroyed with them.
    for (auto& [h, w] : windows.temporary) {
        // With m_hWnd null the CWnd destructor skips its whole body, so deleting the wrapper
        // neither destroys a window nor reaches back into the map this loop is walking.
        w->m_hWnd = nullptr;
        delete w;
    }
    for (auto& [h, d] : dcs.temporary) {
        d->m_hDC = d->m_hAttribDC = nullptr;
        delete d;
    }
    for (auto& [h, o] : gdi.temporary) {
        o->m_hObject = nullptr;
        delete o;
    }
    for (auto& [h, m] : menus.temporary) {
        m->m_hMenu = nullptr;
        delete m;
    }
    // The hook is installed by the first AfxHookWindowCreate on this thread and stays in place
    // between creations, so this is where it is removed.
    if (cbtHook)
        UnhookWindowsHookEx(cbtHook);
}

// Each thread gets its own state, built on first use. An object attached on one thread is
// therefore not found by a handle lookup made on another.
ThreadState& State() {
    static thread_local ThreadState state;
    return state;
}

}  // namespace Mfc

using Mfc::State;

// ---- command targets
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
    // The root of the map chain holds just the end marker and no base function, which is what
    // stops the walk in ForEachMap.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// The first matching entry wins, and both ends of the ID range count: an entry with nID 100 and
// nLastID 110 takes 105, 100 and 110. The table must end with AfxSig_end, since nothing else
// bounds the loop.
const AFX_MSGMAP_ENTRY* AFXAPI AfxFindMessageEntry(const AFX_MSGMAP_ENTRY* e, UINT nMsg, UINT nCode,
                                                   UINT nID) {
    for (; e->nSig != AfxSig_end; ++e)
        if (e->nMessage == nMsg && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID)
            return e;
    return nullptr;
}

namespace {

// Walks from the object's own map towards its bases and stops at the first match, so an entry in a
// derived class hides one for the same message in its base.
template <class F>
const AFX_MSGMAP_ENTRY* ForEachMap(const CCmdTarget* target, F match) {
    for (const AFX_MSGMAP* map = target->GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        if (const AFX_MSGMAP_ENTRY* e = match(map->lpEntries))
            return e;
    return nullptr;
}

// The tables store handlers under one pointer type, and nSig alone says which type to cast back to
// before the call, so the two must agree. Handlers without a result count as having handled the
// command; the others decide by their return value, and FALSE tells the caller to look further.
BOOL DispatchCmd(CCmdTarget* target, UINT nID, int nCode, const AFX_MSGMAP_ENTRY* e, void* pExtra) {
    (void)nCode;
    // Only the AfxSigNotify cases read this pointer. For plain commands it may be null.
    auto* notify = static_cast<AFX_NOTIFY*>(pExtra);
    switch (e->nSig) {
        case AfxSigCmd_v:
            (target->*e->pfn)();
            return TRUE;
        case AfxSigCmd_b:
            return (target->*std::bit_cast<BOOL (CCmdTarget::*)()>(e->pfn))();
        case AfxSigCmd_RANGE:
            (target->*std::bit_cast<void (CCmdTarget::*)(UINT)>(e->pfn))(nID);
            return TRUE;
        case AfxSigCmd_EX:
            return (target->*std::bit_cast<BOOL (CCmdTarget::*)(UINT)>(e->pfn))(nID);
        case AfxSigNotify_v:
            (target->*std::bit_cast<void (CCmdTarget::*)(NMHDR*, LRESULT*)>(e->pfn))(notify->pNMHDR,
                                                                                     notify->pResult);
            return TRUE;
        case AfxSigNotify_b:
            return (target->*std::bit_cast<BOOL (CCmdTarget::*)(NMHDR*, LRESULT*)>(e->pfn))(notify->pNMHDR,
                                                                                            notify->pResult);
        case AfxSigNotify_RANGE:
            (target->*std::bit_cast<void (CCmdTarget::*)(UINT, NMHDR*, LRESULT*)>(e->pfn))(
                nID, notify->pNMHDR, notify->pResult);
            return TRUE;
        case AfxSigNotify_EX:
            return (target->*std::bit_cast<BOOL (CCmdTarget::*)(UINT, NMHDR*, LRESULT*)>(e->pfn))(
                nID, notify->pNMHDR, notify->pResult);
    }
    return FALSE;
}

}  // namespace

// nCode carries two values: the notification code in the low word and the message in the high
// word. For NM_CLICK (-2) OnNotify packs 0x004EFFFE, which splits into WM_NOTIFY (0x004E) and code
// 0xFFFE. The lookup compares that 16-bit form, so table entries must hold it too.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO*) {
    UINT nMsg = 0;
    // The update code is -1 as a whole, so splitting it would give 0xFFFF for both the message and
    // the code. It stays intact and is looked up under WM_COMMAND.
    if (static_cast<UINT>(nCode) != CN_UPDATE_COMMAND_UI) {
        nMsg = HIWORD(nCode);
        nCode = LOWORD(nCode);
    }
    // A plain control code such as the one OnCommand passes has an empty high word, which stands
    // for WM_COMMAND.
    if (nMsg == 0)
        nMsg = WM_COMMAND;
    bool notify = nMsg == WM_NOTIFY || nMsg == WM_REFLECT_BASE + WM_NOTIFY;
    // DispatchCmd reads the header and result pointers through pExtra for notifications, so one
    // that arrives without them is left unhandled.
    if (notify && !pExtra)
        return FALSE;
    const AFX_MSGMAP_ENTRY* e = ForEachMap(this, [&](const AFX_MSGMAP_ENTRY* entries) {
        return AfxFindMessageEntry(entries, nMsg, static_cast<UINT>(nCode), nID);
    });
    return e ? DispatchCmd(this, nID, nCode, e, pExtra) : FALSE;
}

// ---- windows: handle maps
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

// These entries serve every window class that has none of its own for the message. A derived
// handler that replaces one must call the base version, or the work done there is lost: for
// WM_NCDESTROY the detaching and PostNcDestroy, for the others the reflection to the child.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
ON_WM_CTLCOLOR()
ON_WM_DRAWITEM()
ON_WM_MEASUREITEM()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
END_MESSAGE_MAP()

HWND CWnd::GetSafeHwnd() const {
    return reinterpret_cast<uintptr_t>(this) == 0 ? nullptr : m_hWnd;
}

// A handle without an object gets a temporary wrapper from the lambda. DeleteTempMap discards such
// wrappers, so callers should not keep the pointer beyond the current message.
CWnd* PASCAL CWnd::FromHandle(HWND hWnd) {
    return State().windows.Find(hWnd, [](HWND h) { return new CWnd(h); });
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
    return State().windows.Permanent(hWnd);
}

void PASCAL CWnd::DeleteTempMap() {
    State().windows.DeleteTemporary([](CWnd& w) { w.m_hWnd = nullptr; });
}

// Keeps the link one to one: it refuses a null handle, an object that already has a window, and a
// window that already has a permanent object. It only records the link; the window procedure is
// not touched, so messages reach the object only after subclassing.
BOOL CWnd::Attach(HWND hWndNew) {
    if (!hWndNew || m_hWnd)
        return FALSE;
    auto& maps = State().windows;
    if (maps.Permanent(hWndNew))
        return FALSE;
    maps.permanent[hWndNew] = this;
    m_hWnd = hWndNew;
    return TRUE;
}

// Breaks the link but leaves the window alive. If AfxWndProc is still installed, it no longer
// finds an object and passes messages to DefWindowProcW.
HWND CWnd::Detach() {
    return State().windows.Detach(this, m_hWnd);
}

CWnd::~CWnd() {
    // The four special objects hold constants for the z-order, not real windows, so they are
    // recognised by address and left alone.
    if (m_hWnd && this != &wndTop && this != &wndBottom && this != &wndTopMost && this != &wndNoTopMost) {
        // Only the permanent owner destroys the window; a wrapper around someone else's handle
        // must not. By now the derived part of the object is gone, so messages sent during the
        // destruction reach CWnd's own map and virtual functions. A class that needs its own
        // handlers to run must destroy the window earlier.
        if (FromHandlePermanent(m_hWnd) == this)
            DestroyWindow();
        // A window that was attached without being subclassed never runs OnNcDestroy, so its map
        // entry is still there and has to go before the object does.
        Detach();
    }
}

// ---- creation
namespace {

// Called by the system inside CreateWindowExW, before the new window gets its first message.
// Connecting the object here lets it see WM_NCCREATE and WM_CREATE, which would be missed if it
// were attached after the call returned.
LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    auto& s = State();
    if (code == HCBT_CREATEWND && s.creating) {
        CWnd* w = s.creating;
        // Cleared before anything else runs, so that a further window created from
        // PreSubclassWindow or WM_CREATE is not tied to the same object. The null also tells
        // AfxUnhookWindowCreate that the hook has fired.
        s.creating = nullptr;
        auto h = reinterpret_cast<HWND>(wParam);
        w->Attach(h);
        w->PreSubclassWindow();
        // Installed after Attach, because AfxWndProc finds its object through the permanent map.
        auto old = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
        // Storing AfxWndProc as its own predecessor would make DefWindowProc call back into it
        // without end.
        if (old != AfxWndProc)
            *w->GetSuperWndProcAddr() = old;
    }
    return CallNextHookEx(s.cbtHook, code, wParam, lParam);
}

}  // namespace

// There is a single slot for the object being created, so each call must be followed at once by
// the creation and then by AfxUnhookWindowCreate.
void AFXAPI AfxHookWindowCreate(CWnd* pWnd) {
    auto& s = State();
    if (!s.cbtHook)
        s.cbtHook = SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
    s.creating = pWnd;
}

// FALSE means that the hook never saw a window, so the object was not attached. The slot is
// emptied in that case, or the next unrelated window made on this thread would be given to the
// object.
BOOL AFXAPI AfxUnhookWindowCreate() {
    auto& s = State();
    if (s.creating) {
        s.creating = nullptr;
        return FALSE;
    }
    return TRUE;
}

// The class name is built from the attributes themselves, so equal attributes give an equal name
// and the class is registered once. The returned pointer belongs to a per-thread string and holds
// good until the next call on the same thread.
LPCTSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    static thread_local std::wstring name;
    wchar_t buf[96];
    swprintf(buf, 96, L"Afx:%p:%x:%p:%p:%p", static_cast<void*>(AfxGetInstanceHandle()), nClassStyle,
             static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    name = buf;
    WNDCLASSW wc{};
    if (!GetClassInfoW(AfxGetInstanceHandle(), buf, &wc)) {
        wc.style = nClassStyle;
        // The class itself has only the default procedure. CreationHook puts AfxWndProc on each
        // window separately and keeps this one as the procedure to fall back on.
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hCursor = hCursor;
        wc.hbrBackground = hbrBackground;
        wc.hIcon = hIcon;
        wc.lpszClassName = name.c_str();
        RegisterClassW(&wc);
    }
    return name.c_str();
}

// Called with the full set of creation parameters before the window exists. An override may change
// any of them, because CreateEx creates the window from this structure, and may return FALSE to
// cancel the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, CCreateContext* pContext) {
    // The rectangle becomes a position and a size: left 10, top 20, right 110, bottom 70 gives 100
    // by 50 at (10, 20). For a child window the menu argument carries the control ID.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, CWnd::HwndOf(pParentWnd),
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), pContext);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // Unlike Create, this adds no WS_CHILD. Without that style in dwStyle the system reads the
    // last handle as a menu, not as an ID.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, CWnd::HwndOf(pParentWnd),
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x,
                    int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    // The structure lists height before width and y before x, the reverse of the parameters, so
    // the order here matters.
    CREATESTRUCT cs{lpParam, AfxGetInstanceHandle(),     nIDorHMenu,     hWndParent,    nHeight,  nWidth, y,
                    x,       static_cast<LONG>(dwStyle), lpszWindowName, lpszClassName, dwExStyle};
    // A refused creation sends no WM_NCDESTROY, so PostNcDestroy is called by hand to give the
    // object the same final call.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    AfxHookWindowCreate(this);
    HWND h = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                             cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // If the hook did fire and the creation failed later, for instance because WM_CREATE returned
    // -1, WM_NCDESTROY has already led to PostNcDestroy, and a second call would clean up twice.
    if (!AfxUnhookWindowCreate())
        PostNcDestroy();  // nothing was made: the object's owner may clean up as after a destruction
    // PostNcDestroy may have deleted the object by now, so the result comes from the local handle
    // and not from m_hWnd.
    return h != nullptr;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    // Found out beforehand, because OnNcDestroy removes the map entry during the call and an
    // override of PostNcDestroy may delete the object. The test after the call looks at this local
    // first and so leaves the members of a permanent object alone.
    bool permanent = FromHandlePermanent(m_hWnd) == this;
    HWND h = m_hWnd;
    BOOL ok = ::DestroyWindow(h);
    // A temporary wrapper gets no WM_NCDESTROY of its own, so its stale handle is cleared here.
    if (!permanent && m_hWnd == h)
        m_hWnd = nullptr;
    return ok;
}

// Grows a client rectangle to the window rectangle using the window's present styles. FALSE means
// that no height is added for a menu bar.
void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT) {
    ::AdjustWindowRectEx(lpClientRect, GetStyle(), FALSE, GetExStyle());
}

// ---- subclassing
BOOL CWnd::SubclassWindow(HWND hWnd) {
    // The object must be in the map before the procedure is exchanged, or the first messages would
    // pass it by.
    if (!::IsWindow(hWnd) || !Attach(hWnd))
        return FALSE;
    PreSubclassWindow();
    WNDPROC* super = GetSuperWndProcAddr();
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    // A predecessor that is already stored is kept, whereas CreationHook overwrites it. AfxWndProc
    // itself is never stored, since default handling would then call itself.
    if (!*super && old != AfxWndProc)
        *super = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = ::GetDlgItem(CWnd::HwndOf(pParent), static_cast<int>(nID));
    return h ? SubclassWindow(h) : FALSE;
}

// Undoes SubclassWindow: the former procedure goes back first, then the link is broken. The window
// lives on and its handle is returned to the caller.
HWND CWnd::UnsubclassWindow() {
    WNDPROC* super = GetSuperWndProcAddr();
    if (m_hWnd && *super)
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(*super));
    *super = nullptr;
    return Detach();
}

// ---- the window procedure
LRESULT AFXAPI AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto& s = State();
    // Sending a message from a handler comes back into this function, so the outer message is
    // saved and restored. If a WM_COMMAND handler sends WM_SETTEXT, Default and ReflectLastMsg
    // must see WM_COMMAND again afterwards.
    MSG saved = s.current;
    s.current = MSG{hWnd, nMsg, wParam, lParam, 0, {0, 0}};
    LRESULT r = 0;
    // The caller is the system, and an exception must not travel through its frames. The thread
    // object turns it into a result; without one the result is 0.
    try {
        r = pWnd->WindowProc(nMsg, wParam, lParam);
    } catch (CException* e) {
        CWinThread* t = AfxGetThread();
        r = t ? t->ProcessWndProcException(e, &s.current) : 0;
        e->Delete();
    }
    // Only the thread state is touched from here on, because the handler may have deleted the
    // window object, as it can after WM_NCDESTROY.
    s.current = saved;
    return r;
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* w = CWnd::FromHandlePermanent(hWnd);
    // A window can keep this procedure after its object was detached, so a missing object is an
    // ordinary case.
    if (!w)
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    return AfxCallWndProc(w, hWnd, nMsg, wParam, lParam);
}

// The pointer leads to the thread's current slot, whose contents change with each nested message.
// Copy it to keep the values.
const MSG* PASCAL CWnd::GetCurrentMessage() {
    return &State().current;
}

// Repeats the message with the parameters it arrived with. Changes a handler made to its own
// arguments do not reach the default processing.
LRESULT CWnd::Default() {
    const MSG& m = State().current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    if (!OnWndMsg(message, wParam, lParam, &r))
        r = DefWindowProc(message, wParam, lParam);
    return r;
}

// Tries the object's own saved procedure, then the slot named by GetSuperWndProcAddr, then the
// system default. CallWindowProcW is needed because a saved value may be a special handle and not
// a plain function address.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    WNDPROC* super = GetSuperWndProcAddr();
    if (super && *super)
        return ::CallWindowProcW(*super, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

namespace {

CWnd* Wnd(WPARAM v) {
    return CWnd::FromHandle(reinterpret_cast<HWND>(v));
}
CWnd* Wnd(LPARAM v) {
    return CWnd::FromHandle(reinterpret_cast<HWND>(v));
}
template <class F>
F As(AFX_PMSG p) {
    // The cast compiles only if both member pointer types have the same size. It does not check
    // that the handler really has the type F.
    return std::bit_cast<F>(p);
}

// Calls a window-message handler with the arguments cracked for its signature; FALSE when the entry's
// result says the message was not handled (a null brush from a reflected colour handler).
BOOL DispatchWnd(CWnd* w, const AFX_MSGMAP_ENTRY* e, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) {
    AFX_PMSG p = e->pfn;
    // Computed for every message but meaningful only in the cases that pass pt on; elsewhere lp
    // holds something else.
    CPoint pt(lp);
    switch (e->nSig) {
        case AfxSig_vv:
            (w->*As<void (CWnd::*)()>(p))();
            break;
        case AfxSig_bv:
            r = (w->*As<BOOL (CWnd::*)()>(p))();
            break;
        case AfxSig_uv:
            r = (w->*As<UINT (CWnd::*)()>(p))();
            break;
        case AfxSig_hv:
            r = reinterpret_cast<LRESULT>((w->*As<HCURSOR (CWnd::*)()>(p))());
            break;
        case AfxSig_is:
            r = (w->*As<int (CWnd::*)(LPCREATESTRUCT)>(p))(reinterpret_cast<LPCREATESTRUCT>(lp));
            break;
        case AfxSig_bD:
            r = (w->*As<BOOL (CWnd::*)(CDC*)>(p))(CDC::FromHandle(reinterpret_cast<HDC>(wp)));
            break;
        // The control type is the distance from the first colour message: WM_CTLCOLOREDIT is 0x133
        // and WM_CTLCOLORMSGBOX 0x132, which gives 1, CTLCOLOR_EDIT.
        case AfxSig_hDWw:
            r = reinterpret_cast<LRESULT>((w->*As<HBRUSH (CWnd::*)(CDC*, CWnd*, UINT)>(p))(
                CDC::FromHandle(reinterpret_cast<HDC>(wp)), Wnd(lp), msg - WM_CTLCOLORMSGBOX));
            break;
        case AfxSig_hDw: {
            // In the reflected form lp points to the structure that ReflectChildNotify builds on
            // its stack, so it is valid only during this call.
            auto* ctl = reinterpret_cast<AFX_CTLCOLOR*>(lp);
            r = reinterpret_cast<LRESULT>(
                (w->*As<HBRUSH (CWnd::*)(CDC*, UINT)>(p))(CDC::FromHandle(ctl->hDC), ctl->nCtlType));
            if (!r)
                return FALSE;
            break;
        }
        case AfxSig_vwp:
            (w->*As<void (CWnd::*)(UINT, CPoint)>(p))(static_cast<UINT>(wp), pt);
            break;
        // The high word is signed here: 0xFF88 arrives as -120.
        case AfxSig_bwsp:
            r = (w->*As<BOOL (CWnd::*)(UINT, short, CPoint)>(p))(LOWORD(wp), static_cast<short>(HIWORD(wp)),
                                                                 pt);
            break;
        case AfxSig_lp:
            r = (w->*As<LRESULT (CWnd::*)(CPoint)>(p))(pt);
            break;
        case AfxSig_vbNC:
            (w->*As<void (CWnd::*)(BOOL, NCCALCSIZE_PARAMS*)>(p))(static_cast<BOOL>(wp),
                                                                  reinterpret_cast<NCCALCSIZE_PARAMS*>(lp));
            break;
        case AfxSig_vwww:
            (w->*As<void (CWnd::*)(UINT, UINT, UINT)>(p))(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));
            break;
        case AfxSig_vt:
            (w->*As<void (CWnd::*)(UINT_PTR)>(p))(static_cast<UINT_PTR>(wp));
            break;
        // These two values stay unsigned, so 40000 remains 40000. AfxSig_vii below reads them as
        // signed, where 0xFFF6 becomes -10.
        case AfxSig_vwii:
            (w->*As<void (CWnd::*)(UINT, int, int)>(p))(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));
            break;
        case AfxSig_vii:
            (w->*As<void (CWnd::*)(int, int)>(p))(static_cast<short>(LOWORD(lp)),
                                                  static_cast<short>(HIWORD(lp)));
            break;
        case AfxSig_vbw:
            (w->*As<void (CWnd::*)(BOOL, UINT)>(p))(static_cast<BOOL>(wp), static_cast<UINT>(lp));
            break;
        case AfxSig_vb:
            (w->*As<void (CWnd::*)(BOOL)>(p))(static_cast<BOOL>(wp));
            break;
        case AfxSig_vW:
            (w->*As<void (CWnd::*)(CWnd*)>(p))(Wnd(wp));
            break;
        case AfxSig_vW2:
            (w->*As<void (CWnd::*)(CWnd*)>(p))(Wnd(lp));
            break;
        case AfxSig_bWww:
            r = (w->*As<BOOL (CWnd::*)(CWnd*, UINT, UINT)>(p))(Wnd(wp), LOWORD(lp), HIWORD(lp));
            break;
        case AfxSig_iWww:
            r = (w->*As<int (CWnd::*)(CWnd*, UINT, UINT)>(p))(Wnd(wp), LOWORD(lp), HIWORD(lp));
            break;
        case AfxSig_vPOS:
            (w->*As<void (CWnd::*)(WINDOWPOS*)>(p))(reinterpret_cast<WINDOWPOS*>(lp));
            break;
        case AfxSig_vwl:
            (w->*As<void (CWnd::*)(UINT, LPARAM)>(p))(static_cast<UINT>(wp), lp);
            break;
        case AfxSig_vOWNER:
            (w->*As<void (CWnd::*)(int, LPDRAWITEMSTRUCT)>(p))(static_cast<int>(wp),
                                                               reinterpret_cast<LPDRAWITEMSTRUCT>(lp));
            // The handler returns nothing, yet the sender expects TRUE for a processed owner-draw
            // message.
            r = TRUE;
            break;
        case AfxSig_vMEAS:
            (w->*As<void (CWnd::*)(int, LPMEASUREITEMSTRUCT)>(p))(static_cast<int>(wp),
                                                                  reinterpret_cast<LPMEASUREITEMSTRUCT>(lp));
            r = TRUE;
            break;
        case AfxSig_vwwW:
            (w->*As<void (CWnd::*)(UINT, UINT, CScrollBar*)>(p))(LOWORD(wp), HIWORD(wp),
                                                                 reinterpret_cast<CScrollBar*>(Wnd(lp)));
            break;
        case AfxSig_vww:
            (w->*As<void (CWnd::*)(UINT, UINT)>(p))(LOWORD(wp), HIWORD(wp));
            break;
        case AfxSig_vDRAW:
            (w->*As<void (CWnd::*)(LPDRAWITEMSTRUCT)>(p))(reinterpret_cast<LPDRAWITEMSTRUCT>(lp));
            r = TRUE;
            break;
        case AfxSig_vMEASr:
            (w->*As<void (CWnd::*)(LPMEASUREITEMSTRUCT)>(p))(reinterpret_cast<LPMEASUREITEMSTRUCT>(lp));
            r = TRUE;
            break;
        case AfxSig_vWp:
            (w->*As<void (CWnd::*)(CWnd*, CPoint)>(p))(Wnd(wp), pt);
            break;
        case AfxSig_vwWb:
            (w->*As<void (CWnd::*)(UINT, CWnd*, BOOL)>(p))(LOWORD(wp), Wnd(lp), HIWORD(wp));
            break;
        case AfxSig_vbh:
            (w->*As<void (CWnd::*)(BOOL, DWORD)>(p))(static_cast<BOOL>(wp), static_cast<DWORD>(lp));
            break;
        case AfxSig_vHDROP:
            (w->*As<void (CWnd::*)(HDROP)>(p))(reinterpret_cast<HDROP>(wp));
            break;
        case AfxSig_vMwb:
            (w->*As<void (CWnd::*)(CMenu*, UINT, BOOL)>(p))(CMenu::FromHandle(reinterpret_cast<HMENU>(wp)),
                                                            LOWORD(lp), HIWORD(lp));
            break;
        case AfxSig_vMINMAX:
            (w->*As<void (CWnd::*)(MINMAXINFO*)>(p))(reinterpret_cast<MINMAXINFO*>(lp));
            break;
        case AfxSig_bb:
            r = (w->*As<BOOL (CWnd::*)(BOOL)>(p))(static_cast<BOOL>(wp));
            break;
        case AfxSig_vwW:
            (w->*As<void (CWnd::*)(UINT, CWnd*)>(p))(static_cast<UINT>(wp), Wnd(lp));
            break;
        case AfxSig_viSS:
            (w->*As<void (CWnd::*)(int, LPSTYLESTRUCT)>(p))(static_cast<int>(wp),
                                                            reinterpret_cast<LPSTYLESTRUCT>(lp));
            break;
        case AfxSig_lwl:
            r = (w->*As<LRESULT (CWnd::*)(WPARAM, LPARAM)>(p))(wp, lp);
            break;
        case AfxSig_vwlx:
            (w->*As<void (CWnd::*)(UINT, LPARAM)>(p))(LOWORD(wp), lp);
            break;
        // An unknown signature counts as not handled, so WindowProc goes on to the default
        // processing.
        default:
            return FALSE;
    }
    return TRUE;
}

}  // namespace

// Commands and notifications go to their own virtual functions, and everything else is looked up
// in the message maps. FALSE leaves *pResult untouched and makes WindowProc run the default
// processing.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT r = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        r = 1;
    } else if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (!hdr || !hdr->hwndFrom || !OnNotify(wParam, lParam, &r))
            return FALSE;
    } else {
        // The seven colour messages have consecutive numbers and share the one map entry for
        // WM_CTLCOLOR. DispatchWnd still gets the real number and works out the control type from
        // it.
        UINT lookup = message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC ? WM_CTLCOLOR : message;
        const AFX_MSGMAP_ENTRY* e =
            ForEachMap(this, [&](const AFX_MSGMAP_ENTRY* entries) -> const AFX_MSGMAP_ENTRY* {
                for (const AFX_MSGMAP_ENTRY* x = entries; x->nSig != AfxSig_end; ++x) {
                    if (x->nMessage == lookup && x->nCode == 0 && x->nID == 0)
                        return x;
                    // A registered message gets its number only at run time, so its entry carries
                    // the marker 0xC000, and nSig holds the address of the variable with the
                    // number instead of a signature.
                    if (x->nMessage == 0xC000 && x->nCode == 0 && message >= 0xC000 &&
                        *reinterpret_cast<const UINT*>(x->nSig) == message)
                        return x;
                }
                return nullptr;
            });
        if (!e)
            return FALSE;
        // Because nSig is an address here, DispatchWnd could not choose a case from it. Registered
        // messages have one fixed handler type, so the call is made directly.
        if (e->nMessage == 0xC000) {
            r = (this->*As<LRESULT (CWnd::*)(WPARAM, LPARAM)>(e->pfn))(wParam, lParam);
        } else if (!DispatchWnd(this, e, message, wParam, lParam, r)) {
            return FALSE;
        }
    }
    if (pResult)
        *pResult = r;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT nID = LOWORD(wParam);
    auto hWndCtrl = reinterpret_cast<HWND>(lParam);
    int nCode = HIWORD(wParam);
    // An accelerator has 1 in the high word and a menu item 0. Both are set to CN_COMMAND, so one
    // map entry serves both.
    if (!hWndCtrl) {
        nCode = CN_COMMAND;  // a menu or an accelerator
    } else if (ReflectLastMsg(hWndCtrl)) {
        return TRUE;  // the control's own object took it
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    // The control's own object is asked first, and the parent's map is searched only if it
    // declines.
    if (ReflectLastMsg(hdr->hwndFrom, pResult))
        return TRUE;
    AFX_NOTIFY notify{pResult, hdr};
    return OnCmdMsg(static_cast<UINT>(hdr->idFrom), static_cast<int>(MAKELONG(hdr->code, WM_NOTIFY)), &notify,
                    nullptr);
}

// Passes on the thread's current message, not one given as an argument, so it makes sense only
// while the parent is handling the message meant for the child. A control without a permanent
// object gives FALSE.
BOOL PASCAL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult) {
    CWnd* child = FromHandlePermanent(hWndChild);
    return child ? child->SendChildNotifyLastMsg(pResult) : FALSE;
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* pResult) {
    // Copied by value, because messages sent during the child's handling overwrite the current
    // slot.
    const MSG m = State().current;
    return OnChildNotify(m.message, m.wParam, m.lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return ReflectChildNotify(message, wParam, lParam, pResult);
}

// Gives the parent's message to the child under a number raised by WM_REFLECT_BASE, so that the
// child's map can tell it from a message of its own. The qualified calls bypass overrides of
// OnWndMsg and OnCmdMsg but still search the map of the object's actual class.
BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    switch (message) {
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_PARENTNOTIFY:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_DELETEITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_COMPAREITEM:
            return CWnd::OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, pResult);
        case WM_COMMAND: {
            int nCode = HIWORD(wParam);
            // The ID is 0 because the child handles its own notification, whatever ID the parent
            // gave it; the map entry must cover 0. The raised message number travels in the high
            // word, where OnCmdMsg unpacks it.
            if (CCmdTarget::OnCmdMsg(0, static_cast<int>(MAKELONG(nCode, WM_REFLECT_BASE + WM_COMMAND)),
                                     nullptr, nullptr)) {
                if (pResult)
                    *pResult = 1;
                return TRUE;
            }
            return FALSE;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            // Gives the handler a valid place to write its result when the caller wants none.
            LRESULT ignored = 0;
            AFX_NOTIFY notify{pResult ? pResult : &ignored, hdr};
            return CCmdTarget::OnCmdMsg(0, static_cast<int>(MAKELONG(hdr->code, WM_REFLECT_BASE + WM_NOTIFY)),
                                        &notify, nullptr);
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            // The child's handler needs the device context and the control type but no window
            // argument, so these are packed together and passed through lParam.
            AFX_CTLCOLOR ctl{m_hWnd, reinterpret_cast<HDC>(wParam), message - WM_CTLCOLORMSGBOX};
            return CWnd::OnWndMsg(WM_REFLECT_BASE + WM_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&ctl), pResult);
        }
    }
    return FALSE;
}

// ---- the handlers that reflect
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT) {
    LRESULT r = 0;
    if (pWnd && ReflectLastMsg(pWnd->m_hWnd, &r))
        return reinterpret_cast<HBRUSH>(r);
    // Reached also when the child's handler returned a null brush. Default sends the original
    // colour message, not the shared WM_CTLCOLOR number used for the lookup.
    return reinterpret_cast<HBRUSH>(Default());
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT dis) {
    if (dis->CtlType == ODT_MENU) {
        // For menu items hwndItem holds the menu's handle. Only a menu with a permanent object can
        // draw; otherwise the message goes to the default processing.
        if (CMenu* m = State().menus.Permanent(reinterpret_cast<HMENU>(dis->hwndItem))) {
            m->DrawItem(dis);
            return;
        }
    } else if (ReflectLastMsg(dis->hwndItem)) {
        return;
    }
    Default();
}

// The structure holds no window handle, unlike the one for drawing, so the control has to be found
// through its ID and the menu through the item's command.
void CWnd::OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT mis) {
    if (mis->CtlType == ODT_MENU) {
        // The menu object that holds the item: the library finds it among its own menus.
        for (auto& [h, m] : State().menus.permanent)
            if (::GetMenuState(h, mis->itemID, MF_BYCOMMAND) != static_cast<UINT>(-1)) {
                m->MeasureItem(mis);
                return;
            }
    } else if (HWND child = ::GetDlgItem(m_hWnd, nIDCtl); child && ReflectLastMsg(child)) {
        return;
    }
    Default();
}

void CWnd::OnHScroll(UINT, UINT, CScrollBar* pScrollBar) {
    // The pointer is null when the window's own scroll bar moved, so there is no child to reflect
    // to.
    if (pScrollBar && ReflectLastMsg(CWnd::HwndOf(pScrollBar)))
        return;
    Default();
}

void CWnd::OnVScroll(UINT, UINT, CScrollBar* pScrollBar) {
    if (pScrollBar && ReflectLastMsg(CWnd::HwndOf(pScrollBar)))
        return;
    Default();
}

void CWnd::OnNcDestroy() {
    // The thread's main window going ends the thread's loop.
    CWinThread* t = AfxGetThread();
    if (t && t->m_pMainWnd == this) {
        PostQuitMessage(0);
        t->m_pMainWnd = nullptr;
    }
    if (t && t->m_pActiveWnd == this)
        t->m_pActiveWnd = nullptr;
    // Remembered before the default processing, since the former procedure may install another one
    // while it cleans up. The old procedure is put back below only if nothing has changed in
    // between.
    auto mine = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC));
    // Must come before Detach, as the default processing still needs m_hWnd.
    Default();
    WNDPROC* super = GetSuperWndProcAddr();
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC)) == mine && *super)
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(*super));
    // After this the object has no handle, so a destructor run from PostNcDestroy will not try to
    // destroy the window again.
    Detach();
    // Stays the last statement, because an override may delete the object.
    PostNcDestroy();
}

// ---- translation before dispatch
BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Offers only keyboard and mouse messages to the dialog handling. TRUE means that the message was
// used up and must not be translated or dispatched again.
BOOL CWnd::PreTranslateInput(LPMSG lpMsg) {
    if ((lpMsg->message < WM_KEYFIRST || lpMsg->message > WM_KEYLAST) &&
        (lpMsg->message < WM_MOUSEFIRST || lpMsg->message > WM_MOUSELAST))
        return FALSE;
    return ::IsDialogMessageW(m_hWnd, lpMsg);
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (!bOnlyPerm) {
            ::SendMessageW(c, message, wParam, lParam);
        } else if (CWnd* w = FromHandlePermanent(c)) {
            // Calls the object directly, without going through the procedure installed on the
            // window; children without a permanent object are skipped.
            AfxCallWndProc(w, c, message, wParam, lParam);
        }
        if (bDeep && ::GetWindow(c, GW_CHILD)) {
            // A bare wrapper, never entered in the map, lets the recursion run on a child that may
            // have no object. Its handle is cleared before it goes out of scope, so its destructor
            // does nothing.
            CWnd tmp;
            tmp.m_hWnd = c;
            tmp.SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
            tmp.m_hWnd = nullptr;
        }
    }
}

// ---- helpers
void CWnd::GetWindowText(CString& rString) const {
    // The length leaves out the terminating null, hence n + 1 in the call below. It may also be
    // larger than the real text, and ReleaseBuffer then sets the length by the terminator.
    int n = ::GetWindowTextLengthW(m_hWnd);
    ::GetWindowTextW(m_hWnd, rString.GetBufferSetLength(n), n + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    // Emptied first, so that a missing control leaves an empty string along with the result 0.
    rString.Empty();
    HWND h = ::GetDlgItem(m_hWnd, nID);
    if (!h)
        return 0;
    int n = ::GetWindowTextLengthW(h);
    ::GetWindowTextW(h, rString.GetBufferSetLength(n), n + 1);
    rString.ReleaseBuffer();
    return rString.GetLength();
}

// Both ends of the range are tested; 0 means that none is checked.
int CWnd::GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) {
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (IsDlgButtonChecked(id))
            return id;
    return 0;
}

BOOL PASCAL CWnd::ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_STYLE));
    // Bits are added after the removal, so a bit in both masks ends up set. Taking WS_VISIBLE from
    // 0x50000000 and adding WS_BORDER gives 0x40800000.
    DWORD next = (style & ~dwRemove) | dwAdd;
    if (style == next)
        return FALSE;
    ::SetWindowLongW(hWnd, GWL_STYLE, static_cast<LONG>(next));
    // The system caches the frame, so a style change that affects it needs SWP_FRAMECHANGED in
    // nFlags to show.
    if (nFlags)
        ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

// Works as ModifyStyle does, on the extended style bits; FALSE again means that nothing had to
// change.
BOOL PASCAL CWnd::ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_EXSTYLE));
    DWORD next = (style & ~dwRemove) | dwAdd;
    if (style == next)
        return FALSE;
    ::SetWindowLongW(hWnd, GWL_EXSTYLE, static_cast<LONG>(next));
    if (nFlags)
        ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

CWnd* CWnd::GetOwner() const {
    return m_hWndOwner ? FromHandle(m_hWndOwner) : GetParent();
}

CWnd* CWnd::GetTopLevelParent() const {
    return FromHandle(::GetAncestor(m_hWnd, GA_ROOT));
}

CWnd* CWnd::GetTopLevelOwner() const {
    HWND h = m_hWnd;
    // Climbs to the top parent first, then follows the owners from there, so that a dialog's
    // control leads to the window that owns the dialog.
    for (HWND up; (up = ::GetParent(h)) != nullptr;)
        h = up;
    for (HWND owner; (owner = ::GetWindow(h, GW_OWNER)) != nullptr;)
        h = owner;
    return FromHandle(h);
}

// Stops at the first window that is not a child, so it does not continue to that window's owner.
CWnd* CWnd::GetParentOwner() const {
    HWND h = m_hWnd;
    while ((::GetWindowLongW(h, GWL_STYLE) & WS_CHILD) && ::GetParent(h))
        h = ::GetParent(h);
    return FromHandle(h);
}

CWnd* PASCAL CWnd::GetSafeOwner(CWnd* pParent, HWND* pWndTop) {
    HWND h = pParent ? pParent->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
    if (h)
        h = ::GetAncestor(h, GA_ROOT);
    // No window is disabled here, so there is none to hand back for enabling later.
    if (pWndTop)
        *pWndTop = nullptr;
    return FromHandle(h);
}

// Searches depth first: each child is followed by its whole subtree before the next sibling. If an
// ID occurs twice, the first one in that order is returned.
CWnd* CWnd::GetDescendantWindow(int nID, BOOL bOnlyPerm) const {
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (::GetDlgCtrlID(c) == nID && (!bOnlyPerm || FromHandlePermanent(c)))
            return bOnlyPerm ? FromHandlePermanent(c) : FromHandle(c);
        CWnd tmp;
        tmp.m_hWnd = c;
        CWnd* found = tmp.GetDescendantWindow(nID, bOnlyPerm);
        tmp.m_hWnd = nullptr;
        if (found)
            return found;
    }
    return nullptr;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    CRect me, area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    GetWindowRect(&me);
    HWND center = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
    if (!center)
        center = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    CRect around = area;
    if (center) {
        // A child is positioned in its parent's client coordinates, a top-level window in screen
        // coordinates, so each is centred in the matching rectangle.
        if (GetStyle() & WS_CHILD) {
            ::GetClientRect(center, &around);
        } else {
            ::GetWindowRect(center, &around);
            // A hidden or minimised owner gives no useful position, so the screen is used.
            if (!::IsWindowVisible(center) || ::IsIconic(center))
                around = area;
        }
    }
    // With edges at 100 and 900 and a width of 300 the left side comes to 500 - 150 = 350.
    int x = (around.left + around.right) / 2 - me.Width() / 2;
    int y = (around.top + around.bottom) / 2 - me.Height() / 2;
    if (!(GetStyle() & WS_CHILD)) {
        // The maximum is taken last, so a window wider than the screen keeps its left edge
        // visible: at 2000 on 1920 the inner limit is -80 and x becomes 0.
        x = std::max<int>(area.left, std::min<int>(x, area.right - me.Width()));
        y = std::max<int>(area.top, std::min<int>(y, area.bottom - me.Height()));
    }
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::GetScrollLimit(int nBar) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    if (!::GetScrollInfo(m_hWnd, nBar, &si))
        return 0;
    // The last reachable position leaves a full page in view: range 0 to 99 with page 10 gives 99
    // - 9 = 90. A page of 200 would give -100, which the next line raises to the minimum.
    int limit = si.nMax - (si.nPage ? static_cast<int>(si.nPage) - 1 : 0);
    return limit < si.nMin ? si.nMin : limit;
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    ModifyStyleEx(bAccept ? 0 : WS_EX_ACCEPTFILES, bAccept ? WS_EX_ACCEPTFILES : 0, 0);
}

// A null caption is replaced by the application's name.
int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
    return Mfc::MessageBox(m_hWnd, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}
