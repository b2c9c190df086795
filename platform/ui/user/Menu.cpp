// Menus: menu objects and items, the menu bar, the "#32768" popup window and the modal tracking loop.
#include "User.h"

#include <algorithm>
#include <cwctype>

namespace User {
namespace {

// The map is allocated once and never deleted, so menu calls made during static destruction still
// find it. The code here touches it only with Lock held.
std::map<HMENU, std::shared_ptr<Menu>>& Menus() {
    static auto* m = new std::map<HMENU, std::shared_ptr<Menu>>;
    return *m;
}
// Handles are counter values rather than pointers: 0x40000, then 0x40004 and so on. Since the
// counter only moves forward, a destroyed menu's handle does not come back for a new menu and
// simply stops being found.
uintptr_t g_nextMenu = 0x40000;

HMENU NewMenu(bool popup) {
    Guard g(Lock());
    HMENU h = reinterpret_cast<HMENU>(g_nextMenu);
    g_nextMenu += 4;
    auto m = std::make_shared<Menu>();
    m->popup = popup;
    Menus()[h] = m;
    return h;
}

// The menu and index of an item by position or by command (looked for in submenus too).
bool FindItem(HMENU& h, UINT& pos, UINT flags) {
    // Both h and pos are in and out: on success they name the menu that really holds the item and
    // its index there, on failure they keep the caller's values. By position only h itself is
    // looked at, never its submenus.
    auto m = GetMenuObj(h);
    if (!m)
        return false;
    if (flags & MF_BYPOSITION)
        return pos < m->items.size();
    // Plain items of this menu are tried before any submenu, so a command id present at both
    // levels resolves to the nearer one.
    for (size_t i = 0; i < m->items.size(); ++i) {
        auto& it = m->items[i];
        if (!it.sub && it.id == pos) {
            pos = static_cast<UINT>(i);
            return true;
        }
    }
    for (size_t i = 0; i < m->items.size(); ++i)
        if (HMENU sub = m->items[i].sub) {
            // The search goes down on copies, because a failed branch must not disturb h and pos
            // for the branches after it.
            HMENU s = sub;
            UINT p = pos;
            if (FindItem(s, p, flags)) {
                h = s;
                pos = p;
                return true;
            }
            if (m->items[i].id == pos) {  // a popup item by its command id
                pos = static_cast<UINT>(i);
                return true;
            }
        }
    return false;
}

// Layout and drawing share this one font, so measured widths match what is drawn. It is created at
// first use and kept for good; callers select it but must not delete it.
HFONT MenuFont() {
    static HFONT f = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    return f;
}

// The flags decide how the other two arguments are read: id is a submenu handle with MF_POPUP and
// a command id otherwise, while item is a bitmap handle, owner data or text. MF_STRING is zero, so
// text is what remains when no other kind matches. Separator is tested first, then owner-drawn,
// then bitmap.
MenuItem FromFlags(UINT flags, UINT_PTR id, LPCWSTR item) {
    MenuItem it;
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    it.type = flags & (MF_MENUBREAK | MF_MENUBARBREAK | MF_RIGHTJUSTIFY | MFT_RADIOCHECK);
    if (flags & MF_SEPARATOR) {
        it.type |= MFT_SEPARATOR;
    } else if (flags & MF_OWNERDRAW) {
        it.type |= MFT_OWNERDRAW;
        // For an owner-drawn item the pointer is only kept as a number and handed back in the
        // measure and draw messages; it is never read as a string.
        it.data = reinterpret_cast<ULONG_PTR>(item);
    } else if (flags & MF_BITMAP) {
        it.type |= MFT_BITMAP;
        it.bitmap = reinterpret_cast<HBITMAP>(const_cast<wchar_t*>(item));
    } else if (item) {
        it.text = item;
    }
    if (flags & MF_POPUP)
        it.sub = reinterpret_cast<HMENU>(id);
    else
        it.id = static_cast<UINT>(id);
    return it;
}

// Only the fields whose mask bit is set are written, which lets the same code fill a fresh item
// and patch an existing one without losing the rest.
void Apply(MenuItem& it, const MENUITEMINFOW& mi) {
    // MIIM_TYPE carries type and content together: the old text goes first, and dwTypeData is then
    // a bitmap handle or a string depending on fType.
    if (mi.fMask & MIIM_TYPE) {
        it.type = mi.fType;
        it.text.clear();
        if (mi.fType & MFT_BITMAP)
            it.bitmap = reinterpret_cast<HBITMAP>(mi.dwTypeData);
        else if (!(mi.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)) && mi.dwTypeData)
            it.text = mi.dwTypeData;
    }
    // MIIM_FTYPE sets the type bits alone. The bitmap bit is kept from the item and ignored in the
    // caller's value, so the type cannot drift from the content it describes.
    if (mi.fMask & MIIM_FTYPE)
        it.type = (it.type & MFT_BITMAP) | (mi.fType & ~MFT_BITMAP);
    if ((mi.fMask & MIIM_STRING))
        it.text = mi.dwTypeData ? mi.dwTypeData : L"";
    if (mi.fMask & MIIM_STATE)
        it.state = mi.fState;
    if (mi.fMask & MIIM_ID)
        it.id = mi.wID;
    if (mi.fMask & MIIM_SUBMENU)
        it.sub = mi.hSubMenu;
    if (mi.fMask & MIIM_CHECKMARKS) {
        it.checked = mi.hbmpChecked;
        it.unchecked = mi.hbmpUnchecked;
    }
    if (mi.fMask & MIIM_DATA)
        it.data = mi.dwItemData;
    if (mi.fMask & MIIM_BITMAP)
        it.bitmap = mi.hbmpItem;
}

// A position of -1, or one at or past the end, appends; anything else inserts before the item
// found. With three items, position 3 appends and position 1 goes before the second. By command,
// the new item may land in a submenu, next to the item that has that id.
bool InsertAt(HMENU h, UINT pos, UINT flags, MenuItem it) {
    auto m = GetMenuObj(h);
    if (!m) {
        SetLastError(1401);  // ERROR_INVALID_MENU_HANDLE
        return false;
    }
    // Held from the search to the insertion, so index p still points at the same place. FindItem
    // and GetMenuObj take the same lock again on this thread, so it has to be re-entrant.
    Guard g(Lock());
    if (pos == static_cast<UINT>(-1) || ((flags & MF_BYPOSITION) && pos >= m->items.size())) {
        m->items.push_back(std::move(it));
        return true;
    }
    HMENU target = h;
    UINT p = pos;
    if (!FindItem(target, p, flags)) {
        SetLastError(1456);  // ERROR_MENU_ITEM_NOT_FOUND
        return false;
    }
    auto tm = GetMenuObj(target);
    tm->items.insert(tm->items.begin() + p, std::move(it));
    return true;
}

// The result points into the menu's item vector, so it is good only until an item is added or
// removed. Callers take Lock before the call and hold it for as long as they use the pointer.
MenuItem* ItemAt(HMENU h, UINT pos, UINT flags, std::shared_ptr<Menu>* owner = nullptr) {
    HMENU target = h;
    UINT p = pos;
    if (!FindItem(target, p, flags))
        return nullptr;
    auto m = GetMenuObj(target);
    if (owner)
        *owner = m;
    return &m->items[p];
}

// Splits at the first tab: "&Close\tAlt+F4" gives the label "&Close" and the accelerator "Alt+F4".
// Without a tab the whole text is the label and the accelerator is empty.
std::wstring Label(const std::wstring& t, std::wstring* accel) {
    size_t tab = t.find(L'\t');
    if (accel)
        *accel = tab == std::wstring::npos ? L"" : t.substr(tab + 1);
    return tab == std::wstring::npos ? t : t.substr(0, tab);
}

// Returns the lower-case letter after the first single ampersand, or 0 when there is none:
// "Mi&nimize" gives 'n'. A doubled ampersand stands for a literal one and is stepped over, and an
// ampersand at the very end does not count.
wchar_t Mnemonic(const std::wstring& t) {
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == L'&') {
            if (t[i + 1] == L'&') {
                ++i;
                continue;
            }
            return static_cast<wchar_t>(std::towlower(t[i + 1]));
        }
    return 0;
}

// ---- popup layout and drawing
const int kCheck = 13;
const int kItemHeight = 19;
const int kSeparatorHeight = 9;

// Works in two passes, because each row spans the full width and that is known only once
// everything has been measured. The rectangles it stores in the items serve drawing, hit testing
// and submenu placement. The menu must exist; Show looks it up before calling.
void LayoutPopup(HMENU h, HWND owner, SIZE& size) {
    auto m = GetMenuObj(h);
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(hdc, MenuFont());
    int y = 0, width = 0, accelWidth = 0;
    std::vector<SIZE> sizes;
    for (auto& it : m->items) {
        SIZE s{0, kItemHeight};
        if (it.type & MFT_SEPARATOR) {
            s.cy = kSeparatorHeight;
        } else if (it.type & MFT_OWNERDRAW) {
            // The owner fills in the size during this synchronous call, so the values can be read
            // straight after it. They start at zero, which is what remains if the owner does not
            // answer.
            MEASUREITEMSTRUCT mis{ODT_MENU, 0, it.id, 0, 0, it.data};
            SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
            s.cx = static_cast<LONG>(mis.itemWidth) + kCheck - 1;
            s.cy = static_cast<LONG>(mis.itemHeight);
        } else {
            std::wstring accel, label = Label(it.text, &accel);
            RECT r{0, 0, 0, 0};
            DrawTextW(hdc, label.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
            // The label gets 13 + 5 = 18 pixels on each side, 36 in all, the same margins DrawItem
            // leaves for the check mark and the submenu arrow. Change both together.
            s.cx = r.right + 2 * (kCheck + 5);
            if (!accel.empty()) {
                RECT a{0, 0, 0, 0};
                DrawTextW(hdc, accel.c_str(), -1, &a, DT_SINGLELINE | DT_CALCRECT);
                // Accelerators form a column of their own, sized by the widest one plus a gap of
                // 12. A widest label of 50 gives 86, a widest accelerator of 40 adds 52, and the
                // menu becomes 138 wide.
                accelWidth = std::max<int>(accelWidth, a.right + 12);
            }
        }
        width = std::max<int>(width, s.cx);
        sizes.push_back(s);
    }
    width += accelWidth;
    for (size_t i = 0; i < m->items.size(); ++i) {
        // Rows are stacked from the client area's top left corner, so these rectangles are in the
        // popup window's client coordinates.
        m->items[i].rect = RECT{0, y, width, y + sizes[i].cy};
        y += sizes[i].cy;
    }
    SelectObject(hdc, old);
    DeleteDC(hdc);
    size = SIZE{width, y};
}

void DrawItem(HMENU h, HDC hdc, size_t i, bool selectionOnly) {
    auto m = GetMenuObj(h);
    if (!m || i >= m->items.size())
        return;
    // Working on a copy keeps the values steady while the owner handles WM_DRAWITEM, even if it
    // changes the menu meanwhile.
    MenuItem it = m->items[i];
    // A selected value of -1 equals no index, so nothing is highlighted.
    bool sel = static_cast<int>(i) == m->selected;
    bool gray = it.state & (MF_GRAYED | MF_DISABLED);
    RECT r = it.rect;
    if (it.type & MFT_OWNERDRAW) {
        UINT state = (sel ? ODS_SELECTED : 0) | ((it.state & MF_GRAYED) ? ODS_GRAYED : 0) |
                     ((it.state & MF_DISABLED) ? ODS_DISABLED : 0) |
                     ((it.state & MF_CHECKED) ? ODS_CHECKED : 0) |
                     ((it.state & MF_DEFAULT) ? ODS_DEFAULT : 0);
        // For menus the structure has its own conventions: hwndItem carries the menu handle and
        // itemID the command id.
        DRAWITEMSTRUCT dis{ODT_MENU, 0,
                           it.id,    static_cast<UINT>(selectionOnly ? ODA_SELECT : ODA_DRAWENTIRE),
                           state,    reinterpret_cast<HWND>(h),
                           hdc,      r,
                           it.data};
        // The owner may select its own fonts, colours and clipping. Restoring the saved state
        // keeps these from leaking into the items drawn next.
        int save = SaveDC(hdc);
        SendMessageW(m->owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
        RestoreDC(hdc, save);
        return;
    }
    FillRect(hdc, &r, GetSysColorBrush(sel && !(it.type & MFT_SEPARATOR) ? COLOR_HIGHLIGHT : COLOR_MENU));
    if (it.type & MFT_SEPARATOR) {
        // With a height of 9 the line runs from 3 to 5 pixels below the top, which centres the
        // two-pixel etched edge in the row.
        RECT line{r.left + 1, r.top + kSeparatorHeight / 2 - 1, r.right - 1,
                  r.top + kSeparatorHeight / 2 + 1};
        DrawEdge(hdc, &line, EDGE_ETCHED, BF_TOP);
        return;
    }
    HGDIOBJ old = SelectObject(hdc, MenuFont());
    SetBkMode(hdc, TRANSPARENT);
    // Gray is tested before selection, so a disabled item keeps its gray text even on the
    // highlight bar.
    COLORREF ink = GetSysColor(gray ? COLOR_GRAYTEXT : sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    SetTextColor(hdc, ink);
    if (it.state & MF_CHECKED) {
        HGDIOBJ f = SelectObject(
            hdc, CreateFontW(-kCheck, 0, 0, 0, 0, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett"));
        // In the Marlett symbol font letters are glyphs: "h" is the radio bullet and "a" the check
        // mark. The box lies inside the left margin that the label leaves free.
        RECT c{r.left + 2, r.top, r.left + 2 + kCheck + 3, r.bottom};
        DrawTextW(hdc, (it.type & MFT_RADIOCHECK) ? L"h" : L"a", 1, &c,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        // The inner call puts the previous font back and returns the temporary one, which is then
        // deleted. A font must not be deleted while it is still selected into a device context.
        DeleteObject(SelectObject(hdc, f));
    }
    std::wstring accel, label = Label(it.text, &accel);
    // Label and accelerator share this rectangle, one aligned left and the other right. They stay
    // apart because the layout added the accelerator column to the width.
    RECT t{r.left + kCheck + 5, r.top, r.right - kCheck - 5, r.bottom};
    DrawTextW(hdc, label.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (!accel.empty())
        DrawTextW(hdc, accel.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    if (it.sub) {
        HGDIOBJ f = SelectObject(
            hdc, CreateFontW(-kCheck, 0, 0, 0, 0, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett"));
        // The arrow for a submenu goes into the right margin, again as a Marlett glyph.
        RECT a{r.right - kCheck - 4, r.top, r.right - 2, r.bottom};
        DrawTextW(hdc, L"8", 1, &a, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        DeleteObject(SelectObject(hdc, f));
    }
    SelectObject(hdc, old);
}

void DrawPopup(HMENU h, HDC hdc) {
    auto m = GetMenuObj(h);
    if (!m)
        return;
    for (size_t i = 0; i < m->items.size(); ++i)
        DrawItem(h, hdc, i, false);
}

}  // namespace

// The shared pointer keeps the object alive for the caller even if DestroyMenu drops the handle
// meanwhile. The lock covers only the lookup, so code that needs the items to stay put must hold
// Lock itself. Unknown handles, null included, give an empty pointer.
std::shared_ptr<Menu> GetMenuObj(HMENU h) {
    Guard g(Lock());
    auto it = Menus().find(h);
    return it == Menus().end() ? nullptr : it->second;
}

LRESULT CALLBACK MenuWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Show stores the menu handle in the window's extra bytes right after creation. Messages that
    // arrive during creation still read zero there, for which DrawPopup finds no menu and draws
    // nothing.
    auto hmenu = reinterpret_cast<HMENU>(GetWindowLongPtrW(hwnd, 0));
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, &ps);
            DrawPopup(hmenu, hdc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            DrawPopup(hmenu, reinterpret_cast<HDC>(wp));
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_MENU));
            return 1;
        }
        case MN_GETHMENU:
            return reinterpret_cast<LRESULT>(hmenu);
        // A click on a popup must not activate it, or the owner would lose its active state while
        // its menu is open.
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Neither argument matters, since the bar is laid out as a single row that never wraps.
int MenuBarHeight(HWND, int) {
    return GetSystemMetrics(SM_CYMENU);
}

namespace {
// The menu font must already be selected into hdc, because the text is measured with it. The
// rectangles take the coordinates of bar, whose origin is the window's corner and not the client
// area.
void LayoutBar(HMENU h, HDC hdc, const RECT& bar) {
    auto m = GetMenuObj(h);
    if (!m)
        return;
    int x = bar.left;
    for (auto& it : m->items) {
        RECT r{0, 0, 0, 0};
        DrawTextW(hdc, it.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
        // Each item is its text width plus 12, and as the text is drawn centred that leaves 6
        // pixels on each side. From a left edge of 4, texts of 20 and 30 pixels take 4 to 36 and
        // 36 to 78.
        it.rect = RECT{x, bar.top, x + r.right + 12, bar.bottom};
        x = it.rect.right;
    }
}
}  // namespace

void DrawMenuBarInto(HWND hwnd, HDC hdc, const RECT& bar) {
    HMENU h = GetMenu(hwnd);
    auto m = GetMenuObj(h);
    FillRect(hdc, &bar, GetSysColorBrush(COLOR_MENU));
    if (!m)
        return;
    HGDIOBJ old = SelectObject(hdc, MenuFont());
    // The layout is redone at each drawing and stays in the items. BarItemAt, BarLoop and
    // GetMenuItemRect read those rectangles, so they reflect the bar as it was last drawn.
    LayoutBar(h, hdc, bar);
    SetBkMode(hdc, TRANSPARENT);
    for (size_t i = 0; i < m->items.size(); ++i) {
        auto& it = m->items[i];
        bool sel = static_cast<int>(i) == m->selected;
        if (sel)
            FillRect(hdc, &it.rect, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(hdc, GetSysColor((it.state & MF_GRAYED) ? COLOR_GRAYTEXT
                                      : sel                  ? COLOR_HIGHLIGHTTEXT
                                                             : COLOR_MENUTEXT));
        RECT t = it.rect;
        DrawTextW(hdc, it.text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    SelectObject(hdc, old);
}

// ---- the tracking loop
namespace {

// One level of the chain of open popups. Index 0 is the menu being tracked, and each later entry
// is a submenu of the one before it.
struct Open {
    HMENU menu;
    HWND wnd;
};

// A popup opened from a window's menu bar: Left, Right and the mouse over another bar item end it with the
// bar item to open next.
struct BarLink {
    HWND hwnd = nullptr;
    int index = -1;
    // Stays -1 when the popup ends without a switch, which makes BarLoop leave the bar.
    int next = -1;
    bool keyboard = false;  // opened from the keyboard: its first item is selected
};
// Hands the link from BarLoop to the TrackPopupMenuEx call it makes on the same thread. That call
// takes it at once and leaves null behind, so a menu tracked from inside a message handler does
// not mistake itself for a bar menu.
thread_local BarLink* t_barLink = nullptr;

// The menu bar item under a screen point, -1 when none.
int BarItemAt(HWND hwnd, POINT screen) {
    auto m = GetMenuObj(GetMenu(hwnd));
    RECT wr;
    if (!m || !GetWindowRect(hwnd, &wr))
        return -1;
    // Bar rectangles are relative to the window's top left corner, so the window rectangle is
    // subtracted here rather than converting to client coordinates.
    POINT p{screen.x - wr.left, screen.y - wr.top};
    for (size_t i = 0; i < m->items.size(); ++i)
        if (PtInRect(&m->items[i].rect, p))
            return static_cast<int>(i);
    return -1;
}

// The state of one modal menu loop. The input handlers change the chain of open popups, or set
// done to end the loop; chosen stays 0 unless a command was picked.
struct Tracker {
    HWND owner;
    UINT flags;
    bool sys = false;
    std::vector<Open> open;
    UINT chosen = 0;
    bool done = false;
    BarLink* bar = nullptr;

    void SwitchBar(int dir) {
        auto m = GetMenuObj(GetMenu(bar->hwnd));
        int n = m ? static_cast<int>(m->items.size()) : 0;
        if (n < 2)
            return;
        // Adding n before the remainder keeps the index from going negative: with three items,
        // going left from 0 gives (0 - 1 + 3) % 3 = 2. This only records the target; done ends the
        // current popup and BarLoop then opens the next.
        bar->next = (bar->index + dir + n) % n;
        bar->keyboard = true;
        done = true;
    }

    bool Notify() const { return !(flags & TPM_NONOTIFY); }

    void Redraw(const Open& o) {
        if (!IsWindow(o.wnd))
            return;
        // No background erase is asked for, as each item paints its own and erasing first would
        // flicker. UpdateWindow then paints at once instead of waiting for the queue to run dry.
        InvalidateRect(o.wnd, nullptr, FALSE);
        UpdateWindow(o.wnd);
    }

    void Select(size_t level, int index) {
        auto m = GetMenuObj(open[level].menu);
        // Stopping when nothing changes keeps mouse movement within one item from sending
        // WM_MENUSELECT and repainting over and over.
        if (!m || m->selected == index)
            return;
        m->selected = index;
        if (index >= 0) {
            auto& it = m->items[index];
            UINT f = (it.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE |
                     (it.sub ? MF_POPUP : 0) | ((it.type & MFT_OWNERDRAW) ? MF_OWNERDRAW : 0) |
                     (sys ? MF_SYSMENU : 0) | ((it.type & MFT_SEPARATOR) ? MF_SEPARATOR : 0);
            // The low word is the item's position when it opens a submenu and its command id
            // otherwise, as WM_MENUSELECT defines it. Clearing the selection with -1 sends nothing
            // from here.
            SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(it.sub ? index : it.id, f),
                         reinterpret_cast<LPARAM>(open[level].menu));
        }
        Redraw(open[level]);
    }

    bool Show(HMENU h, int x, int y, UINT pos, const RECT* exclude) {
        // Sent before the menu is looked up and measured, so that items the owner adds, removes or
        // changes in its handler are counted in the layout.
        if (Notify())
            SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), MAKELPARAM(pos, sys));
        auto m = GetMenuObj(h);
        if (!m)
            return false;
        // DrawItem sends WM_DRAWITEM to this window, so it must be set before the popup is first
        // painted.
        m->owner = owner;
        m->selected = -1;
        SIZE size;
        LayoutPopup(h, owner, size);
        RECT r{0, 0, size.cx, size.cy};
        DWORD style = WS_POPUP | WS_CLIPSIBLINGS, ex = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
        // The layout gives the client size; this adds the frame so that the items fit inside it
        // exactly.
        AdjustWindowRectEx(&r, style, FALSE, ex);
        int cx = r.right - r.left, cy = r.bottom - r.top;
        // The alignment flags apply to the first popup only. Submenus come with a position worked
        // out by OpenSub.
        if (open.empty()) {
            if (flags & TPM_RIGHTALIGN)
                x -= cx;
            else if (flags & TPM_CENTERALIGN)
                x -= cx / 2;
            if (flags & TPM_BOTTOMALIGN)
                y -= cy;
            else if (flags & TPM_VCENTERALIGN)
                y -= cy / 2;
        }
        int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        // A submenu that would cross the right edge flips to the left of its parent. On a screen
        // 1024 wide, with a parent from 800 to 1000, a submenu 150 wide at 997 would end at 1147,
        // so it moves to 800 - 150 = 650. Without an exclude rectangle it is pushed back to 1024 -
        // 150 = 874.
        if (x + cx > sx)
            x = exclude ? exclude->left - cx : sx - cx;
        if (y + cy > sy)
            y = sy - cy;
        // Done last, so that for a menu larger than the screen the top left corner wins and the
        // first items stay visible.
        x = std::max(x, 0);
        y = std::max(y, 0);
        HWND wnd = CreateWindowExW(ex, L"#32768", L"", style, x, y, cx, cy, owner, nullptr, nullptr, nullptr);
        if (!wnd)
            return false;
        // Must come before the window is shown, because painting finds its menu through this slot.
        SetWindowLongPtrW(wnd, 0, reinterpret_cast<LONG_PTR>(h));
        m->window = wnd;
        open.push_back(Open{h, wnd});
        // Shown without activation, so the owner remains the active window while the menu is up.
        SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOMOVE);
        UpdateWindow(wnd);
        return true;
    }

    void CloseFrom(size_t level) {
        while (open.size() > level) {
            // Popups close from the deepest up. The entry leaves the chain before its window is
            // destroyed and the owner is told, so any code run by those calls sees a chain that no
            // longer contains it.
            Open o = open.back();
            open.pop_back();
            if (auto m = GetMenuObj(o.menu)) {
                m->selected = -1;
                m->window = nullptr;
            }
            if (IsWindow(o.wnd))
                DestroyWindow(o.wnd);
            if (Notify())
                SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(o.menu), 0);
        }
        // Mouse capture belongs to the first popup, which brings clicks outside all the popups to
        // the tracking loop as well.
        if (!open.empty())
            SetCapture(open.front().wnd);
    }

    void OpenSub(size_t level) {
        auto m = GetMenuObj(open[level].menu);
        if (!m || m->selected < 0)
            return;
        auto& it = m->items[m->selected];
        if (!it.sub || (it.state & (MF_GRAYED | MF_DISABLED)))
            return;
        // The submenu is already open, so moving the mouse about within its parent item does not
        // close and reopen it.
        if (open.size() > level + 1 && open[level + 1].menu == it.sub)
            return;
        CloseFrom(level + 1);
        RECT r = it.rect;
        POINT tl{r.right, r.top};
        ClientToScreen(open[level].wnd, &tl);
        RECT wr;
        GetWindowRect(open[level].wnd, &wr);
        // The submenu overlaps its parent by 3 pixels and starts 3 above the item's top. The
        // parent's window rectangle goes along as the area to flip away from at the screen's right
        // edge.
        Show(it.sub, wr.right - 3, tl.y - 3, static_cast<UINT>(m->selected), &wr);
        SetCapture(open.front().wnd);
    }

    // The level and item under a screen point; level -1 when outside every popup.
    std::pair<int, int> At(POINT pt) {
        // Searched from the deepest level, since a submenu overlaps its parent and lies on top of
        // it.
        for (int l = static_cast<int>(open.size()) - 1; l >= 0; --l) {
            RECT wr;
            GetWindowRect(open[l].wnd, &wr);
            if (!PtInRect(&wr, pt))
                continue;
            POINT c = pt;
            ScreenToClient(open[l].wnd, &c);
            auto m = GetMenuObj(open[l].menu);
            for (size_t i = 0; m && i < m->items.size(); ++i)
                if (PtInRect(&m->items[i].rect, c))
                    return {l, static_cast<int>(i)};
            // Inside a popup but on no item, such as its frame. This differs from level -1, where
            // a click ends the menu.
            return {l, -1};
        }
        return {-1, -1};
    }

    // The common end for a mouse release, Enter and a mnemonic. Separators and disabled items do
    // nothing and leave the menu open, an item with a submenu opens it and selects its first
    // entry, and any other item ends the loop with its command id.
    void Choose(size_t level, int index) {
        auto m = GetMenuObj(open[level].menu);
        if (!m || index < 0 || index >= static_cast<int>(m->items.size()))
            return;
        auto& it = m->items[index];
        if (it.type & MFT_SEPARATOR)
            return;
        if (it.sub) {
            Select(level, index);
            OpenSub(level);
            // OpenSub opens nothing for a disabled item, so the deeper level is used only once it
            // is known to exist.
            if (open.size() > level + 1)
                Move(level + 1, +1);
            return;
        }
        if (it.state & (MF_GRAYED | MF_DISABLED))
            return;
        chosen = it.id;
        done = true;
    }

    void Move(size_t level, int dir) {
        auto m = GetMenuObj(open[level].menu);
        if (!m || m->items.empty())
            return;
        int n = static_cast<int>(m->items.size());
        int i = m->selected;
        // Steps with wrap-around over separators; disabled items can still be selected. With
        // nothing selected, down starts at the first item and up at the last. In a menu of four,
        // down from 3 goes to 0. The count limits it to one round, so a menu made only of
        // separators ends without a selection.
        for (int k = 0; k < n; ++k) {
            i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
            if (!(m->items[i].type & MFT_SEPARATOR)) {
                Select(level, i);
                return;
            }
        }
    }

    void Key(WPARAM vk) {
        // Keys go to the deepest popup. The chain is never empty here, as the tracking loop tests
        // that before each message.
        size_t level = open.size() - 1;
        switch (vk) {
            case VK_DOWN:
                Move(level, +1);
                break;
            case VK_UP:
                Move(level, -1);
                break;
            case VK_RIGHT:
                OpenSub(level);
                // Right prefers a submenu. Only when none opened does it move along the menu bar,
                // and only for a popup that came from one.
                if (open.size() > level + 1)
                    Move(level + 1, +1);
                else if (bar)
                    SwitchBar(+1);
                break;
            case VK_LEFT:
                if (level > 0)
                    CloseFrom(level);
                else if (bar)
                    SwitchBar(-1);
                break;
            case VK_ESCAPE:
                if (level > 0)
                    CloseFrom(level);
                else
                    done = true;
                break;
            case VK_RETURN: {
                auto m = GetMenuObj(open[level].menu);
                // Enter with nothing selected closes the menu without a command.
                if (m && m->selected >= 0)
                    Choose(level, m->selected);
                else
                    done = true;
                break;
            }
            case VK_MENU:
            case VK_F10:
                done = true;
                break;
        }
    }

    void Char(wchar_t ch) {
        size_t level = open.size() - 1;
        HMENU h = open[level].menu;
        auto m = GetMenuObj(h);
        if (!m)
            return;
        ch = static_cast<wchar_t>(std::towlower(ch));
        std::vector<int> hits;
        for (size_t i = 0; i < m->items.size(); ++i)
            if (!(m->items[i].type & (MFT_SEPARATOR | MFT_OWNERDRAW)) && Mnemonic(m->items[i].text) == ch)
                hits.push_back(static_cast<int>(i));
        // A mnemonic that only one item has acts at once. When several share it, nothing is chosen
        // and each press only moves the selection on.
        if (hits.size() == 1) {
            Select(level, hits[0]);
            Choose(level, hits[0]);
            return;
        }
        if (hits.size() > 1) {
            // The hits are in ascending order, so this finds the next one after the selection:
            // with hits 1, 4 and 6, a selection of 4 goes to 6, while 6 wraps back to 1.
            auto next = std::upper_bound(hits.begin(), hits.end(), m->selected);
            Select(level, next == hits.end() ? hits[0] : *next);
            return;
        }
        // No item has this letter, so the owner decides. The high word of its answer is the action
        // and the low word the item's position.
        LRESULT r = SendMessageW(owner, WM_MENUCHAR, MAKEWPARAM(ch, MF_POPUP), reinterpret_cast<LPARAM>(h));
        switch (HIWORD(r)) {
            case 1:  // MNC_CLOSE
                done = true;
                break;
            case 2:  // MNC_EXECUTE
                Select(level, LOWORD(r));
                Choose(level, LOWORD(r));
                break;
            case 3:  // MNC_SELECT
                Select(level, LOWORD(r));
                break;
        }
    }
};

}  // namespace

}  // namespace User

using namespace User;

HMENU WINAPI CreateMenu() {
    return NewMenu(false);
}

HMENU WINAPI CreatePopupMenu() {
    return NewMenu(true);
}

BOOL WINAPI IsMenu(HMENU h) {
    return GetMenuObj(h) != nullptr;
}

BOOL WINAPI DestroyMenu(HMENU h) {
    auto m = GetMenuObj(h);
    if (!m) {
        SetLastError(1401);
        return FALSE;
    }
    {
        Guard g(Lock());
        // The handle goes before the submenus are destroyed, so a menu met again further down is
        // no longer found and the recursion stops. The local pointer keeps the items readable
        // until the loop is through.
        Menus().erase(h);
    }
    for (auto& it : m->items)
        if (it.sub)
            DestroyMenu(it.sub);
    return TRUE;
}

BOOL WINAPI AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR item) {
    return InsertAt(h, static_cast<UINT>(-1), MF_BYPOSITION, FromFlags(flags, id, item));
}

BOOL WINAPI InsertMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCWSTR item) {
    // Only the by-position bit concerns where the item goes; the other flags describe the item
    // itself.
    return InsertAt(h, pos, flags & MF_BYPOSITION, FromFlags(flags, id, item));
}

BOOL WINAPI ModifyMenuW(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCWSTR item) {
    Guard g(Lock());
    MenuItem* it = ItemAt(h, pos, flags & MF_BYPOSITION);
    if (!it) {
        SetLastError(1456);
        return FALSE;
    }
    // The item is replaced as a whole, so its former state, text and data are gone. Its old
    // submenu is destroyed too, unless the new item carries the same handle.
    HMENU oldSub = it->sub;
    *it = FromFlags(flags, id, item);
    if (oldSub && oldSub != it->sub)
        DestroyMenu(oldSub);
    return TRUE;
}

BOOL WINAPI InsertMenuItemW(HMENU h, UINT item, BOOL byPos, LPCMENUITEMINFOW mi) {
    // The size is compared with the offset of hbmpItem, which also admits callers using the older,
    // shorter structure that ends before that field.
    if (!mi || mi->cbSize < offsetof(MENUITEMINFOW, hbmpItem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem it;
    Apply(it, *mi);
    return InsertAt(h, item, byPos ? MF_BYPOSITION : 0, std::move(it));
}

BOOL WINAPI GetMenuItemInfoW(HMENU h, UINT item, BOOL byPos, LPMENUITEMINFOW mi) {
    if (!mi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard g(Lock());
    MenuItem* it = ItemAt(h, item, byPos ? MF_BYPOSITION : 0);
    if (!it) {
        SetLastError(1456);
        return FALSE;
    }
    auto copyText = [&] {
        // Without a buffer only the length is reported, so a caller can ask first and allocate
        // next. With one, the text is cut to fit along with its terminator: "&Move" with cch 4
        // yields "&Mo" and a cch of 3.
        if (!mi->dwTypeData || mi->cch == 0) {
            mi->cch = static_cast<UINT>(it->text.size());
            return;
        }
        lstrcpynW(mi->dwTypeData, it->text.c_str(), static_cast<int>(mi->cch));
        mi->cch = static_cast<UINT>(wcslen(mi->dwTypeData));
    };
    if (mi->fMask & (MIIM_TYPE | MIIM_FTYPE))
        mi->fType = it->type;
    if (mi->fMask & MIIM_TYPE) {
        // A bitmap item returns its handle in the pointer field itself; nothing is copied into the
        // caller's buffer.
        if (it->type & MFT_BITMAP)
            mi->dwTypeData = reinterpret_cast<LPWSTR>(it->bitmap);
        else if (!(it->type & (MFT_SEPARATOR | MFT_OWNERDRAW)))
            copyText();
    }
    if (mi->fMask & MIIM_STRING)
        copyText();
    if (mi->fMask & MIIM_STATE)
        mi->fState = it->state;
    if (mi->fMask & MIIM_ID)
        mi->wID = it->id;
    if (mi->fMask & MIIM_SUBMENU)
        mi->hSubMenu = it->sub;
    if (mi->fMask & MIIM_CHECKMARKS) {
        mi->hbmpChecked = it->checked;
        mi->hbmpUnchecked = it->unchecked;
    }
    if (mi->fMask & MIIM_DATA)
        mi->dwItemData = it->data;
    if (mi->fMask & MIIM_BITMAP)
        mi->hbmpItem = it->bitmap;
    return TRUE;
}

BOOL WINAPI SetMenuItemInfoW(HMENU h, UINT item, BOOL byPos, LPCMENUITEMINFOW mi) {
    if (!mi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard g(Lock());
    MenuItem* it = ItemAt(h, item, byPos ? MF_BYPOSITION : 0);
    if (!it) {
        SetLastError(1456);
        return FALSE;
    }
    Apply(*it, *mi);
    return TRUE;
}

static BOOL Remove(HMENU h, UINT pos, UINT flags, bool destroy) {
    Guard g(Lock());
    HMENU target = h;
    UINT p = pos;
    if (!FindItem(target, p, flags)) {
        SetLastError(1456);
        return FALSE;
    }
    auto m = GetMenuObj(target);
    // Read before the erase, which destroys the item. RemoveMenu leaves this submenu alive for the
    // caller to reuse or destroy, whereas DeleteMenu destroys it along with the item.
    HMENU sub = m->items[p].sub;
    m->items.erase(m->items.begin() + p);
    if (destroy && sub)
        DestroyMenu(sub);
    return TRUE;
}

BOOL WINAPI RemoveMenu(HMENU h, UINT pos, UINT flags) {
    return Remove(h, pos, flags, false);
}

BOOL WINAPI DeleteMenu(HMENU h, UINT pos, UINT flags) {
    return Remove(h, pos, flags, true);
}

int WINAPI GetMenuItemCount(HMENU h) {
    auto m = GetMenuObj(h);
    if (!m) {
        SetLastError(1401);
        return -1;
    }
    Guard g(Lock());
    return static_cast<int>(m->items.size());
}

UINT WINAPI GetMenuItemID(HMENU h, int pos) {
    auto m = GetMenuObj(h);
    Guard g(Lock());
    // An item that opens a submenu gives -1 just like a bad position, since it has no command to
    // report.
    if (!m || pos < 0 || pos >= static_cast<int>(m->items.size()) || m->items[pos].sub)
        return static_cast<UINT>(-1);
    return m->items[pos].id;
}

HMENU WINAPI GetSubMenu(HMENU h, int pos) {
    auto m = GetMenuObj(h);
    Guard g(Lock());
    if (!m || pos < 0 || pos >= static_cast<int>(m->items.size()))
        return nullptr;
    return m->items[pos].sub;
}

UINT WINAPI GetMenuState(HMENU h, UINT id, UINT flags) {
    Guard g(Lock());
    MenuItem* it = ItemAt(h, id, flags & MF_BYPOSITION);
    if (!it)
        return static_cast<UINT>(-1);
    UINT r = it->state |
             (it->type & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP | MF_MENUBREAK | MF_MENUBARBREAK));
    if (it->sub) {
        auto s = GetMenuObj(it->sub);
        // For a submenu the item count goes into the second byte and the flags stay in the lowest:
        // five items and no other flags give 0x500 | MF_POPUP, which is 0x510.
        return ((s ? static_cast<UINT>(s->items.size()) : 0) << 8) | MF_POPUP | (r & 0xFF);
    }
    return r;
}

int WINAPI GetMenuStringW(HMENU h, UINT id, LPWSTR s, int n, UINT flags) {
    Guard g(Lock());
    MenuItem* it = ItemAt(h, id, flags & MF_BYPOSITION);
    if (!it)
        return 0;
    // Without a usable buffer the full length is returned, not counting the terminator.
    if (!s || n <= 0)
        return static_cast<int>(it->text.size());
    lstrcpynW(s, it->text.c_str(), n);
    return static_cast<int>(wcslen(s));
}

DWORD WINAPI CheckMenuItem(HMENU h, UINT id, UINT check) {
    Guard g(Lock());
    MenuItem* it = ItemAt(h, id, check & MF_BYPOSITION);
    if (!it)
        return static_cast<DWORD>(-1);
    // The previous check state is the result, so 0 means the item was unchecked and -1 that there
    // is no such item.
    DWORD old = it->state & MF_CHECKED;
    it->state = (it->state & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL WINAPI CheckMenuRadioItem(HMENU h, UINT first, UINT last, UINT check, UINT flags) {
    Guard g(Lock());
    bool found = false;
    for (UINT i = first; i <= last; ++i) {
        MenuItem* it = ItemAt(h, i, flags & MF_BYPOSITION);
        // Ids in the range that match no item are skipped, so the group need not be numbered
        // without gaps.
        if (!it)
            continue;
        if (i == check) {
            it->state |= MF_CHECKED;
            it->type |= MFT_RADIOCHECK;
            found = true;
        } else {
            it->state &= ~MF_CHECKED;
        }
    }
    return found;
}

BOOL WINAPI EnableMenuItem(HMENU h, UINT id, UINT enable) {
    Guard g(Lock());
    MenuItem* it = ItemAt(h, id, enable & MF_BYPOSITION);
    if (!it)
        return -1;
    // The return value is the former gray and disabled bits, not success: 0 means the item was
    // enabled, and -1 that it was not found.
    UINT old = it->state & (MF_GRAYED | MF_DISABLED);
    it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

BOOL WINAPI SetMenuDefaultItem(HMENU h, UINT item, UINT byPos) {
    auto m = GetMenuObj(h);
    if (!m)
        return FALSE;
    Guard g(Lock());
    // A menu has one default item at most, so the old mark is cleared before a new one is set.
    // Passing -1 stops after the clearing and leaves no default.
    for (auto& it : m->items)
        it.state &= ~MF_DEFAULT;
    if (item == static_cast<UINT>(-1))
        return TRUE;
    MenuItem* it = ItemAt(h, item, byPos ? MF_BYPOSITION : 0);
    if (!it)
        return FALSE;
    it->state |= MF_DEFAULT;
    return TRUE;
}

UINT WINAPI GetMenuDefaultItem(HMENU h, UINT byPos, UINT) {
    auto m = GetMenuObj(h);
    if (!m)
        return static_cast<UINT>(-1);
    Guard g(Lock());
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].state & MF_DEFAULT)
            return byPos ? static_cast<UINT>(i) : m->items[i].id;
    return static_cast<UINT>(-1);
}

BOOL WINAPI GetMenuItemRect(HWND hwnd, HMENU h, UINT item, LPRECT r) {
    auto m = GetMenuObj(h);
    if (!m || !r || item >= m->items.size())
        return FALSE;
    Guard g(Lock());
    *r = m->items[item].rect;
    HWND w = m->window ? m->window : hwnd;
    // Item rectangles are kept in two systems. In an open popup they are client coordinates and
    // are mapped from its window; on a menu bar they are relative to the window's corner, so an
    // item at 4 in a window at 100 ends up at 104.
    if (m->window) {
        MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(r), 2);
    } else if (hwnd) {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        OffsetRect(r, wr.left, wr.top);
    }
    return TRUE;
}

HMENU WINAPI GetMenu(HWND hwnd) {
    auto w = Get(hwnd);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
    auto w = Get(hwnd);
    if (!w || (w->style & WS_CHILD) || (menu && !IsMenu(menu)))
        return FALSE;
    w->menu = menu;
    // Adding or removing the bar changes the client area, so SWP_FRAMECHANGED makes the window
    // work out its frame again. The other flags keep its size, place and order.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

BOOL WINAPI DrawMenuBar(HWND hwnd) {
    return RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
}

HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert) {
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    // Reverting destroys the window's own copy and returns null; the next plain call builds a
    // fresh one.
    if (revert) {
        if (w->sysMenu)
            DestroyMenu(w->sysMenu);
        w->sysMenu = nullptr;
        return nullptr;
    }
    if (!w->sysMenu) {
        HMENU m = CreatePopupMenu();
        // The menu is built on first request and then kept. The gray states come from the window's
        // style at this moment: Restore, for example, is enabled only for a maximized or minimized
        // window.
        DWORD s = w->style;
        UINT gray = MF_GRAYED;
        AppendMenuW(m, MF_STRING | ((s & (WS_MAXIMIZE | WS_MINIMIZE)) ? 0 : gray), SC_RESTORE, L"&Restore");
        AppendMenuW(m, MF_STRING | ((s & WS_MAXIMIZE) ? gray : 0), SC_MOVE, L"&Move");
        AppendMenuW(m, MF_STRING | ((s & WS_THICKFRAME) && !(s & WS_MAXIMIZE) ? 0 : gray), SC_SIZE, L"&Size");
        AppendMenuW(m, MF_STRING | ((s & WS_MINIMIZEBOX) ? 0 : gray), SC_MINIMIZE, L"Mi&nimize");
        AppendMenuW(m, MF_STRING | ((s & WS_MAXIMIZEBOX) && !(s & WS_MAXIMIZE) ? 0 : gray), SC_MAXIMIZE,
                    L"Ma&ximize");
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(m, MF_STRING | ((w->cls->style & CS_NOCLOSE) ? gray : 0), SC_CLOSE, L"&Close\tAlt+F4");
        SetMenuDefaultItem(m, SC_CLOSE, FALSE);
        // This mark makes TrackPopupMenuEx report the choice as WM_SYSCOMMAND instead of
        // WM_COMMAND.
        if (auto mo = GetMenuObj(m))
            mo->sysMenu = true;
        w->sysMenu = m;
    }
    return w->sysMenu;
}

LONG WINAPI GetMenuCheckMarkDimensions() {
    return MAKELONG(GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK));
}

BOOL WINAPI EndMenu() {
    auto q = Current();
    if (q->menuDepth <= 0)
        return FALSE;
    // Posted to the thread and not to a window, so the tracking loop picks it up from its queue
    // and finishes in the normal way. With no menu being tracked the call fails.
    PostMessageW(nullptr, WM_CANCELMODE, 0, 0);
    return TRUE;
}

BOOL WINAPI TrackPopupMenuEx(HMENU h, UINT flags, int x, int y, HWND owner, LPTPMPARAMS tpm) {
    if (!IsMenu(h)) {
        SetLastError(1401);
        return FALSE;
    }
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto q = Current();
    // A second menu while one is being tracked is refused unless the caller asks for nesting with
    // TPM_RECURSE.
    if (q->menuDepth > 0 && !(flags & TPM_RECURSE)) {
        SetLastError(1446);  // ERROR_POPUP_ALREADY_ACTIVE
        return FALSE;
    }
    ++q->menuDepth;
    Tracker t{owner, flags};
    // Takes the link and clears the thread's slot in one step, before any message is sent to the
    // owner, whose handler might track a menu of its own.
    std::swap(t.bar, t_barLink);
    if (auto m = GetMenuObj(h))
        t.sys = m->sysMenu;
    if (t.Notify())
        SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    if (t.Notify())
        SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(h), 0);
    // Kept so that capture can go back to its former window once the popups are gone.
    HWND oldCapture = GetCapture();
    if (!t.Show(h, x, y, 0, tpm ? &tpm->rcExclude : nullptr)) {
        // The depth was raised above and must come down again on this path as well, or each later
        // menu would be refused as already active.
        --q->menuDepth;
        if (t.Notify())
            SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
        return FALSE;
    }
    SetCapture(t.open.front().wnd);
    if (t.bar && t.bar->keyboard)
        t.Move(0, +1);
    bool rightButton = flags & TPM_RIGHTBUTTON;
    bool quit = false;
    WPARAM quitCode = 0;
    while (!t.done && !t.open.empty()) {
        MSG m;
        // Peeking first shows when the queue has run empty. Only then is the owner told with
        // WM_ENTERIDLE, and GetMessageW waits for the next message.
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            SendMessageW(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(t.open.back().wnd));
            if (!GetMessageW(&m, nullptr, 0, 0)) {
                quit = true;
                quitCode = m.wParam;
                break;
            }
        } else if (m.message == WM_QUIT) {
            // The quit message has been taken off the queue here, so its code is kept and posted
            // again at the end for the program's main loop.
            quit = true;
            quitCode = m.wParam;
            break;
        }
        if (!IsWindow(owner))
            break;
        bool mine = false;
        for (auto& o : t.open)
            mine |= m.hwnd == o.wnd;
        switch (m.message) {
            case WM_MOUSEMOVE:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP:
            case WM_LBUTTONDBLCLK:
            case WM_NCMOUSEMOVE:
            case WM_NCLBUTTONDOWN:
            case WM_NCLBUTTONUP: {
                // Uses the message's screen position, because the coordinates in lParam depend on
                // which window received it.
                auto [level, index] = t.At(m.pt);
                // Frame messages are folded onto their client counterparts, which follow in the
                // same order: WM_NCLBUTTONUP is two above WM_NCMOUSEMOVE and so becomes
                // WM_LBUTTONUP, two above WM_MOUSEMOVE.
                UINT msg = m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCLBUTTONUP
                               ? m.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE
                               : m.message;
                if (msg == WM_MOUSEMOVE && level < 0 && t.bar) {
                    // Onto another item of the menu bar: its menu opens instead.
                    int j = BarItemAt(t.bar->hwnd, m.pt);
                    if (j >= 0 && j != t.bar->index) {
                        t.bar->next = j;
                        t.bar->keyboard = false;
                        t.done = true;
                    }
                } else if (msg == WM_MOUSEMOVE) {
                    if (level >= 0) {
                        t.Select(static_cast<size_t>(level), index);
                        if (index >= 0)
                            t.OpenSub(static_cast<size_t>(level));
                    }
                } else if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
                    // A press outside every popup ends the menu. A press inside does nothing yet,
                    // as the choice is made on release, so press, drag and release works too.
                    if (level < 0)
                        t.done = true;
                } else if (msg == WM_LBUTTONUP || (msg == WM_RBUTTONUP && rightButton)) {
                    if (level >= 0 && index >= 0)
                        t.Choose(static_cast<size_t>(level), index);
                }
                continue;
            }
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                t.Key(m.wParam);
                // Produces the WM_CHAR that Char needs for mnemonics.
                TranslateMessage(&m);
                continue;
            case WM_CHAR:
            case WM_SYSCHAR:
                t.Char(static_cast<wchar_t>(m.wParam));
                continue;
            case WM_KEYUP:
            case WM_SYSKEYUP:
                continue;
            case WM_CANCELMODE:
                t.done = true;
                continue;
        }
        (void)mine;
        // Whatever is not menu input goes on to its window, so painting and timers keep running
        // while the menu is open.
        DispatchMessageW(&m);
    }
    UINT chosen = t.chosen;
    if (GetCapture())
        ReleaseCapture();
    if (oldCapture && IsWindow(oldCapture))
        SetCapture(oldCapture);
    // Windows order: the popups go, selection is cleared, the loop ends, and the menu is uninitialised.
    std::vector<Open> closing = t.open;
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
        if (auto mo = GetMenuObj(it->menu)) {
            mo->selected = -1;
            mo->window = nullptr;
        }
        if (IsWindow(it->wnd))
            DestroyWindow(it->wnd);
    }
    // Flags of 0xFFFF with a null menu are the standard sign that the menu has closed, on which
    // owners usually clear their status text.
    SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    if (t.Notify()) {
        SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
        for (auto it = closing.rbegin(); it != closing.rend(); ++it)
            SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(it->menu), 0);
    }
    --q->menuDepth;
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    // The caller gets the command id itself, 0 when nothing was chosen, and no command message is
    // posted.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    // Posted, not sent, so the command is handled only after this function has cleaned up and
    // returned.
    if (chosen && IsWindow(owner))
        PostMessageW(owner, t.sys ? WM_SYSCOMMAND : WM_COMMAND, chosen, 0);
    return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(h, flags, x, y, owner, nullptr);
}

namespace User {

namespace {

void SelectBarItem(HWND hwnd, int index) {
    if (auto m = GetMenuObj(GetMenu(hwnd))) {
        m->selected = index;
        DrawMenuBar(hwnd);
    }
}

// Keyboard mode on the bar with no menu open: Left and Right move, Down or Enter open, a letter opens its
// item, Escape, Alt, F10 or a click leave. Returns the item to open, -1 to leave.
int BarKeys(HWND hwnd, int index) {
    // The caller has made sure the bar has at least one item, which the remainders by n below rely
    // on.
    auto m = GetMenuObj(GetMenu(hwnd));
    int n = m ? static_cast<int>(m->items.size()) : 0;
    for (;;) {
        // Each continue below comes back here, so a new index is shown highlighted before the next
        // message is awaited.
        SelectBarItem(hwnd, index);
        MSG msg;
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return -1;
        }
        switch (msg.message) {
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                switch (msg.wParam) {
                    case VK_LEFT:
                        // Adding n - 1 steps back without going negative: with four items, left
                        // from 0 gives 3.
                        index = (index + n - 1) % n;
                        continue;
                    case VK_RIGHT:
                        index = (index + 1) % n;
                        continue;
                    case VK_DOWN:
                    case VK_UP:
                    case VK_RETURN:
                        return index;
                    case VK_ESCAPE:
                    case VK_MENU:
                    case VK_F10:
                        return -1;
                }
                TranslateMessage(&msg);
                continue;
            case WM_CHAR:
            case WM_SYSCHAR: {
                wchar_t ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(msg.wParam)));
                for (int i = 0; i < n; ++i)
                    if (Mnemonic(m->items[i].text) == ch)
                        return i;
                continue;
            }
            case WM_KEYUP:
            case WM_SYSKEYUP:
            case WM_MOUSEMOVE:
            case WM_NCMOUSEMOVE:
                continue;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
            case WM_NCLBUTTONDOWN:
            case WM_NCRBUTTONDOWN:
                // The click that leaves keyboard mode is used up here and does not reach the
                // window beneath.
                return -1;
        }
        DispatchMessageW(&msg);
    }
}

// Runs the menu bar from an item: its menu opens, and Left, Right or the mouse move on to the next one.
void BarLoop(HWND hwnd, int index, bool open, bool keyboard) {
    auto m = GetMenuObj(GetMenu(hwnd));
    if (!m || m->items.empty())
        return;
    while (index >= 0 && index < static_cast<int>(m->items.size())) {
        // Keyboard mode comes first when no menu is open. Once it returns an item, the loop stays
        // in open mode and moves from menu to menu; a result of -1 ends it.
        if (!open) {
            index = BarKeys(hwnd, index);
            open = keyboard = true;
            continue;
        }
        SelectBarItem(hwnd, index);
        // A copy, because message handlers that run while the popup is tracked may change the
        // menu.
        MenuItem it = m->items[index];
        if (!it.sub) {
            // A bar item without a submenu acts as a command by itself, unless it is disabled.
            if (!(it.state & (MF_GRAYED | MF_DISABLED)))
                PostMessageW(hwnd, WM_COMMAND, it.id, 0);
            break;
        }
        RECT wr;
        GetWindowRect(hwnd, &wr);
        // Lives in this stack frame and is used only during the tracking call, which writes the
        // next item into it.
        BarLink link{hwnd, index, -1, keyboard};
        t_barLink = &link;
        TrackPopupMenuEx(it.sub, TPM_LEFTALIGN, wr.left + it.rect.left, wr.top + it.rect.bottom, hwnd,
                         nullptr);
        // TrackPopupMenuEx can return before it takes the link, for instance when the submenu
        // handle is not valid, so the pointer to this local is always cleared here.
        t_barLink = nullptr;
        // A handler may have destroyed the window during tracking, which leaves no bar to go on
        // with or to redraw.
        if (!IsWindow(hwnd))
            return;
        index = link.next;
        keyboard = link.keyboard;
    }
    SelectBarItem(hwnd, -1);
}

}  // namespace

void TrackMenuBar(HWND hwnd, POINT screen, bool sysMenu) {
    if (sysMenu) {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        HMENU m = GetSystemMenu(hwnd, FALSE);
        // With TPM_RETURNCMD the command comes back as the result and is sent from here, so it has
        // been handled by the time this function returns.
        UINT cmd = static_cast<UINT>(TrackPopupMenuEx(
            m, TPM_RETURNCMD, wr.left + 4, wr.top + GetSystemMetrics(SM_CYCAPTION) + 3, hwnd, nullptr));
        if (cmd)
            SendMessageW(hwnd, WM_SYSCOMMAND, cmd, 0);
        return;
    }
    int i = BarItemAt(hwnd, screen);
    if (i >= 0)
        BarLoop(hwnd, i, true, false);
}

void KeyMenu(HWND hwnd, wchar_t letter) {
    // A space opens the system menu, no letter enters keyboard mode on the first item, and any
    // other letter opens the first bar item with that mnemonic. If none has it, a beep is the only
    // answer.
    if (letter == L' ') {
        TrackMenuBar(hwnd, POINT{}, true);
        return;
    }
    auto m = GetMenuObj(GetMenu(hwnd));
    if (!m || m->items.empty())
        return;
    if (!letter) {
        BarLoop(hwnd, 0, false, true);
        return;
    }
    wchar_t ch = static_cast<wchar_t>(std::towlower(letter));
    for (size_t i = 0; i < m->items.size(); ++i)
        if (Mnemonic(m->items[i].text) == ch) {
            BarLoop(hwnd, static_cast<int>(i), true, true);
            return;
        }
    MessageBeep(0);
}

}  // namespace User
