// The "ComboBox" control: a selection field (an "Edit" child for drop-down combos) over a "ComboLBox" list
// that drops below it, with CB_*, CBN_*, owner-drawn items and GetComboBoxInfo as Windows has them.
#include "ControlKit.h"

#include <algorithm>

namespace User {
namespace {

// Ids of the two windows the combo creates in WM_CREATE.
constexpr int kListId = 1000, kEditId = 1001;

// Attached in WM_NCCREATE and detached in WM_NCDESTROY. Items and the current selection are kept
// by the list window, not here; this holds the geometry, the drop state and what the parent has
// been told. A null edit marks a drop-down list, and much of the code tests it for that.
struct CbState {
    HWND list = nullptr, edit = nullptr;
    int fieldHeight = 15;     // the selection field inside the 3-D border
    // Taken from the height asked for beyond the field, at creation and in WM_WINDOWPOSCHANGING.
    int droppedHeight = 100;  // the list's height when dropped
    // A minimum only: the dropped list is at least as wide as the combo.
    int droppedWidth = 0;
    bool dropped = false, pressed = false, focused = false, extendedUI = false;
    int selAtDrop = -1, told = -1;  // the selection at the drop, and the last one CBN_SELCHANGE told
    // Set while SyncField writes to the edit, so that WM_COMMAND does not report the change to the
    // parent as typing.
    bool syncing = false;
    // WS_VSCROLL as the creator asked for it, kept for the list because the combo's own style
    // loses the bit.
    bool vscroll = false;
    HFONT font = nullptr;
    // The edit's procedure from before ComboEditProc replaced it.
    WNDPROC editProc = nullptr;
};

CbState* Cb(HWND h) {
    return Kit::StateOf<CbState>(h);
}
// The low two bits of the style hold the kind as a number, not as flags: CBS_SIMPLE is 1,
// CBS_DROPDOWN 2 and CBS_DROPDOWNLIST 3.
UINT Kind(HWND h) {
    return Kit::StyleOf(h) & 3;
}
bool Simple(HWND h) {
    return Kind(h) == CBS_SIMPLE;
}
bool DropList(HWND h) {
    return Kind(h) == CBS_DROPDOWNLIST;
}
void Notify(HWND h, WORD code) {
    Kit::Command(h, GetParent(h), code);
}
// Three pixels above and three below the field, matching the inset in ItemRect: a field of 15
// makes a combo of 21.
int ComboHeight(const CbState& s) {
    return s.fieldHeight + 6;
}

// The selection field in client coordinates. With a client width of 120 and a 17-pixel scroll bar
// it runs from 3 to 100, leaving one pixel before the button; a simple combo has no button, so its
// field runs to 117.
RECT ItemRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    RECT r{rc.left + 3, rc.top + 3, rc.right - 3 - GetSystemMetrics(SM_CXVSCROLL), rc.top + 3};
    CbState* s = Cb(h);
    r.bottom = r.top + (s ? s->fieldHeight : 15);
    if (Simple(h))
        r.right = rc.right - 3;
    return r;
}

// Lies within the two-pixel border: a field of 15 gives a button from 2 to 19 in a combo 21 high.
// A simple combo gets an empty rectangle, which no click can hit.
RECT ButtonRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    if (Simple(h))
        return RECT{};
    CbState* s = Cb(h);
    int bottom = rc.top + 2 + (s ? s->fieldHeight + 2 : 17);
    return RECT{rc.right - 2 - GetSystemMetrics(SM_CXVSCROLL), rc.top + 2, rc.right - 2, bottom};
}

// With no selection this is LB_ERR, which is -1, so callers test for cur >= 0.
int Cur(const CbState& s) {
    return static_cast<int>(SendMessageW(s.list, LB_GETCURSEL, 0, 0));
}

std::wstring ItemText(const CbState& s, int i) {
    LRESULT len = SendMessageW(s.list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len == LB_ERR || len <= 0)
        return {};
    // The spare characters leave room for the terminator that LB_GETTEXT writes; the resize below
    // cuts the string back to its real length.
    std::wstring t(static_cast<size_t>(len) + 8, L'\0');
    SendMessageW(s.list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
    t.resize(wcslen(t.c_str()));
    return t;
}

// Owner-drawn items without CBS_HASSTRINGS have no text to read, so callers treat their text as
// empty.
bool ListHasStrings(HWND h) {
    DWORD st = Kit::StyleOf(h);
    return !(st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (st & CBS_HASSTRINGS);
}

// The field follows the list's selection.
void SyncField(HWND h, CbState& s) {
    if (s.edit) {
        int i = Cur(s);
        std::wstring t = i >= 0 && ListHasStrings(h) ? ItemText(s, i) : L"";
        // Writing the edit makes it send EN_UPDATE and EN_CHANGE back through WM_COMMAND; the flag
        // holds those back until the text is in.
        s.syncing = true;
        SetWindowTextW(s.edit, t.c_str());
        SendMessageW(s.edit, EM_SETSEL, 0, -1);
        s.syncing = false;
    }
    InvalidateRect(h, nullptr, FALSE);
}

// Fits the child windows to the current field height, so it has to run after each change of
// fieldHeight or of the combo's size.
void Place(HWND h, CbState& s) {
    RECT r = ItemRect(h);
    if (s.edit)
        SetWindowPos(s.edit, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (Simple(h) && s.list) {
        RECT rc;
        GetClientRect(h, &rc);
        // A simple combo's list takes what is left below the field. With a field of 15 it starts
        // at 21, and a client height of 120 leaves it 99; a combo too short for that gets a height
        // of 0, not a negative one.
        SetWindowPos(s.list, nullptr, 0, r.bottom + 3, rc.right, std::max<LONG>(0, rc.bottom - r.bottom - 3),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Hides the list and leaves its selection as it stands; accepting or cancelling is decided before,
// in ComboListDone. CB_SHOWDROPDOWN, WM_ENABLE and the edit's loss of focus come here directly, so
// they send CBN_CLOSEUP without a CBN_SELENDOK or CBN_SELENDCANCEL.
void Close(HWND h, CbState& s) {
    if (!s.dropped)
        return;
    // Cleared first, so that a nested call made while the capture is released or the list is
    // hidden returns at once and CBN_CLOSEUP goes out once.
    s.dropped = false;
    s.pressed = false;
    if (GetCapture() == s.list)
        ReleaseCapture();
    ShowWindow(s.list, SW_HIDE);
    InvalidateRect(h, nullptr, FALSE);
    Notify(h, CBN_CLOSEUP);
}

void Drop(HWND h, CbState& s) {
    if (s.dropped || Simple(h))
        return;
    // Sent before anything is measured, because parents often fill the list in this handler.
    Notify(h, CBN_DROPDOWN);
    // The handler may have destroyed the combo, and s with it.
    if (!IsWindow(h))
        return;
    // selAtDrop is what a cancel goes back to; told is what ComboListDone compares with to see
    // whether CBN_SELCHANGE is still due.
    s.selAtDrop = s.told = Cur(s);
    RECT wr;
    GetWindowRect(h, &wr);
    int count = static_cast<int>(SendMessageW(s.list, LB_GETCOUNT, 0, 0));
    int items = 0;
    // Stops as soon as the items fill the allowed height, so a long list is not measured to its
    // end. With droppedHeight 100 and items of 15 it stops after seven, at 105; the height becomes
    // 100 plus 2 for the border, so 102.
    for (int i = 0; i < count && items < s.droppedHeight; ++i)
        items += static_cast<int>(SendMessageW(s.list, LB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0));
    // An empty list still opens one row high.
    int one = static_cast<int>(SendMessageW(s.list, LB_GETITEMHEIGHT, 0, 0));
    int height = std::max(one, std::min(s.droppedHeight, items)) + 2;
    int width = std::max<int>(s.droppedWidth, wr.right - wr.left);
    int y = wr.bottom;
    // Opens upwards only if the list would pass the bottom of the screen and fits above. On a
    // screen 1080 high, a combo from 1000 to 1021 with a list of 102 would reach 1123, so the list
    // goes to 898.
    if (y + height > GetSystemMetrics(SM_CYSCREEN) && wr.top - height >= 0)
        y = wr.top - height;
    s.dropped = true;
    SetWindowPos(s.list, HWND_TOPMOST, wr.left, y, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    // Read again, as the list opens with the current item scrolled to the top where possible.
    int cur = Cur(s);
    if (cur >= 0)
        SendMessageW(s.list, LB_SETTOPINDEX, static_cast<WPARAM>(cur), 0);
    // Clicks outside the list now reach the list too, until Close gives the capture back.
    SetCapture(s.list);
    InvalidateRect(h, nullptr, FALSE);
}

// A selection moved by the keyboard or wheel.
void Step(HWND h, CbState& s, int to) {
    int count = static_cast<int>(SendMessageW(s.list, LB_GETCOUNT, 0, 0));
    if (!count)
        return;
    // Callers may pass positions beyond either end. At an end the clamped value equals the current
    // one, so nothing changes and the parent hears nothing.
    to = std::clamp(to, 0, count - 1);
    if (to == Cur(s))
        return;
    SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
    SyncField(h, s);
    // Recorded before the parent is told, so that accepting the list later does not send
    // CBN_SELCHANGE again for this item.
    s.told = to;
    Notify(h, CBN_SELCHANGE);
}

// Shared by the combo's own key messages and ComboEditProc. True means the key is used up; false
// leaves it to the caller, which for an edit means normal text editing.
bool Key(HWND h, CbState& s, WPARAM vk, bool alt) {
    int cur = Cur(s);
    int count = static_cast<int>(SendMessageW(s.list, LB_GETCOUNT, 0, 0));
    // One row less than fits, so a page keeps one row in common: 100 / 15 is 6, and the page is 5.
    // The inner max avoids a division by zero, the outer one keeps the page at 1 or more.
    int page = std::max(
        1, s.droppedHeight / std::max(1, static_cast<int>(SendMessageW(s.list, LB_GETITEMHEIGHT, 0, 0))) - 1);
    // Toggles the list; closing it this way accepts the selection.
    if (vk == VK_F4 || (alt && (vk == VK_DOWN || vk == VK_UP))) {
        if (s.dropped)
            ComboListDone(h, 1);
        else
            Drop(h, s);
        return true;
    }
    switch (vk) {
        case VK_UP:
        case VK_LEFT:
            // With an edit, Left, Right, Home and End move the caret and must not change the
            // selection.
            if (vk == VK_LEFT && s.edit)
                return false;
            // With nothing selected, the first arrow key selects item 0 in either direction.
            Step(h, s, cur < 0 ? 0 : cur - 1);
            return true;
        case VK_DOWN:
        case VK_RIGHT:
            if (vk == VK_RIGHT && s.edit)
                return false;
            // In the extended interface Down opens a closed list and leaves the selection alone.
            if (s.extendedUI && !s.dropped && vk == VK_DOWN) {
                Drop(h, s);
                return true;
            }
            Step(h, s, cur < 0 ? 0 : cur + 1);
            return true;
        case VK_PRIOR:
            // May go below zero; Step clamps it, so item 1 with a page of 5 asks for -4 and gets
            // 0.
            Step(h, s, cur - page);
            return true;
        case VK_NEXT:
            Step(h, s, cur + page);
            return true;
        case VK_HOME:
            if (s.edit)
                return false;
            Step(h, s, 0);
            return true;
        case VK_END:
            if (s.edit)
                return false;
            Step(h, s, count - 1);
            return true;
        case VK_RETURN:
            // Enter and Escape are used up only while the list is open, so a closed combo leaves
            // them to others.
            if (s.dropped) {
                ComboListDone(h, 1);
                return true;
            }
            return false;
        case VK_ESCAPE:
            if (s.dropped) {
                ComboListDone(h, 0);
                return true;
            }
            return false;
    }
    return false;
}

// Draws the frame, the arrow button and, for a drop-down list, the selected item. The other kinds
// have an edit child that draws its own text.
void Paint(HWND h, HDC hdc) {
    CbState* sp = Cb(h);
    if (!sp)
        return;
    CbState& s = *sp;
    RECT rc;
    GetClientRect(h, &rc);
    DWORD st = Kit::StyleOf(h);
    bool enabled = !(st & WS_DISABLED);
    HGDIOBJ oldFont = SelectObject(hdc, Kit::FontOr(s.font));
    HWND parent = GetParent(h);
    // Around the field and button: the parent's static background.
    HBRUSH around = Kit::CtlColor(h, parent, hdc, WM_CTLCOLORSTATIC);
    FillRect(hdc, &rc, around);
    RECT frame = rc;
    if (Simple(h))
        frame.bottom = ItemRect(h).bottom + 3;
    else
        frame.bottom = rc.top + ComboHeight(s);
    HBRUSH field = Kit::CtlColor(h, parent, hdc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    // Taken right after the field's colour request, since the parent may have set the text colour
    // in that handler.
    COLORREF ink = GetTextColor(hdc);
    RECT inner = frame;
    InflateRect(&inner, -2, -2);
    FillRect(hdc, &inner, field);
    DrawEdge(hdc, &frame, EDGE_SUNKEN, BF_RECT);
    if (!Simple(h))
        DrawArrowBox(hdc, ButtonRect(h), L"6", s.pressed, !enabled);
    if (DropList(h)) {
        RECT item = ItemRect(h);
        int cur = Cur(s);
        // While the list is open it shows the highlight itself, so the field is drawn plain.
        bool focusLook = s.focused && !s.dropped;
        if (st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
            // Sent even when nothing is selected: the item id is then -1 as a UINT and the item
            // data 0, and the parent has to allow for that.
            DRAWITEMSTRUCT di{ODT_COMBOBOX,
                              static_cast<UINT>(GetDlgCtrlID(h)),
                              static_cast<UINT>(cur),
                              ODA_DRAWENTIRE,
                              static_cast<UINT>((focusLook ? ODS_SELECTED | ODS_FOCUS : 0) |
                                                (enabled ? 0 : ODS_DISABLED) | 0x1000 /* ODS_COMBOBOXEDIT */),
                              h,
                              hdc,
                              item,
                              cur >= 0 ? static_cast<ULONG_PTR>(SendMessageW(s.list, LB_GETITEMDATA,
                                                                             static_cast<WPARAM>(cur), 0))
                                       : 0};
            SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                         reinterpret_cast<LPARAM>(&di));
        } else {
            if (focusLook)
                FillRect(hdc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetBkMode(hdc, TRANSPARENT);
            SetTextColor(hdc, !enabled    ? GetSysColor(COLOR_GRAYTEXT)
                              : focusLook ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                          : ink);
            std::wstring t = cur >= 0 ? ItemText(s, cur) : L"";
            RECT tr = item;
            // Only the text is indented; the highlight and focus rectangle cover the whole field.
            tr.left += 2;
            DrawTextW(hdc, t.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            if (focusLook)
                DrawFocusRect(hdc, &item);
        }
    }
    // The device context belongs to the caller and must not leave with the combo's font selected.
    SelectObject(hdc, oldFont);
}

// The edit child of a drop-down combo hands the list keys to the combo.
LRESULT CALLBACK ComboEditProc(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
    HWND combo = GetParent(e);
    CbState* s = Cb(combo);
    // The combo's state can be gone while the edit still gets messages; those go to the plain
    // EditProc.
    WNDPROC base = s && s->editProc ? s->editProc : EditProc;
    if (s) {
        // Alt counts only on WM_SYSKEYDOWN with its bit set, because F10 also arrives as a system
        // key without Alt.
        if ((msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) &&
            Key(combo, *s, wp, msg == WM_SYSKEYDOWN && (HIWORD(lp) & KF_ALTDOWN)))
            return 0;
        if (msg == WM_GETDLGCODE) {
            LRESULT code = CallWindowProcW(base, e, msg, wp, lp);
            auto* m = reinterpret_cast<MSG*>(lp);
            // While the list is open, Enter and Escape are claimed for the combo; otherwise a
            // dialog would take them for its default and Cancel buttons. The query may come
            // without a message, hence the test of m.
            if (s->dropped && m && m->message == WM_KEYDOWN &&
                (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        // The characters made from those two keys are dropped, whether or not the list is open.
        if (msg == WM_CHAR && (wp == VK_RETURN || wp == VK_ESCAPE))
            return 0;
    }
    return CallWindowProcW(base, e, msg, wp, lp);
}

// Rewrites the list's owner-draw message in place, so the parent sees the combo as its source. As
// the parent works on the same structure, a height it stores for WM_MEASUREITEM goes straight back
// to the list.
void Forward(HWND h, UINT msg, LPARAM lp) {
    UINT id = static_cast<UINT>(GetDlgCtrlID(h));
    switch (msg) {
        case WM_DRAWITEM: {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            d->CtlType = ODT_COMBOBOX;
            d->CtlID = id;
            d->hwndItem = h;
            break;
        }
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            m->CtlType = ODT_COMBOBOX;
            m->CtlID = id;
            break;
        }
        case WM_COMPAREITEM: {
            auto* c = reinterpret_cast<COMPAREITEMSTRUCT*>(lp);
            c->CtlType = ODT_COMBOBOX;
            c->CtlID = id;
            c->hwndItem = h;
            break;
        }
        case WM_DELETEITEM: {
            auto* d = reinterpret_cast<DELETEITEMSTRUCT*>(lp);
            d->CtlType = ODT_COMBOBOX;
            d->CtlID = id;
            d->hwndItem = h;
            break;
        }
    }
}

}  // namespace

bool ComboDropped(HWND combo) {
    CbState* s = combo ? Cb(combo) : nullptr;
    return s && s->dropped;
}

// Ends a drop: how 1 accepts the selection, 2 only lets the button up and leaves the list open,
// and other values cancel. Without an open list it does nothing. On accept the parent hears
// CBN_SELENDOK, CBN_CLOSEUP and then, if due, CBN_SELCHANGE.
void ComboListDone(HWND combo, int how) {
    CbState* sp = Cb(combo);
    if (!sp || !sp->dropped)
        return;
    CbState& s = *sp;
    if (how == 2) {
        s.pressed = false;
        InvalidateRect(combo, nullptr, FALSE);
        return;
    }
    int now = Cur(s);
    if (how == 1) {
        Notify(combo, CBN_SELENDOK);
    } else {
        // If nothing was selected at the drop this passes -1, which clears the selection again.
        SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(s.selAtDrop), 0);
        now = s.selAtDrop;
        Notify(combo, CBN_SELENDCANCEL);
    }
    // The parent may destroy the combo while handling the notification, and s would then be
    // dangling.
    if (!IsWindow(combo))
        return;
    Close(combo, s);
    // Dropped at item 2 and moved by arrow keys to 4, told is already 4, so Enter sends nothing
    // more; a click on 5 differs from told and is reported.
    if (how == 1 && now != s.told) {
        SyncField(combo, s);
        s.told = now;
        Notify(combo, CBN_SELCHANGE);
    } else if (how == 1 && s.edit) {
        // The same item chosen again still refreshes the edit, because the user may have typed
        // over its text.
        SyncField(combo, s);
    }
}

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* s = Kit::Attach<CbState>(h);
        // The scroll bar styles are the list's; the combo itself shows none.
        DWORD st = Kit::StyleOf(h);
        s->vscroll = st & WS_VSCROLL;
        SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(st & ~(WS_VSCROLL | WS_HSCROLL)));
        return DefWindowProcW(h, msg, wp, lp);
    }
    CbState* sp = Cb(h);
    // Messages that arrive before the state is attached or after it is detached get default
    // handling.
    if (!sp)
        return DefWindowProcW(h, msg, wp, lp);
    CbState& s = *sp;
    DWORD st = Kit::StyleOf(h);
    // Passes wParam and lParam on unchanged, so it suits only CB_ messages whose LB_ twin takes
    // the same arguments. Results go back as they are, since CB_ERR and LB_ERR are both -1.
    auto toList = [&](UINT m) { return SendMessageW(s.list, m, wp, lp); };
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            Kit::Measure m(s.font);
            // The height of a text line plus 2: a 13-pixel font gives a field of 15.
            s.fieldHeight = m.Height() + 2;
            if (st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
                // An item id of -1 asks for the height of the selection field. The font's height
                // is filled in beforehand and stands if the parent does not answer.
                MEASUREITEMSTRUCT mi{ODT_COMBOBOX,
                                     static_cast<UINT>(GetDlgCtrlID(h)),
                                     static_cast<UINT>(-1),
                                     0,
                                     static_cast<UINT>(m.Height()),
                                     0};
                SendMessageW(GetParent(h), WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                             reinterpret_cast<LPARAM>(&mi));
                s.fieldHeight = std::max(1, static_cast<int>(mi.itemHeight));
            }
            // The two owner-draw bits have the same values in CBS_ and LBS_ styles and are passed
            // straight through; the other styles have to be translated one by one.
            DWORD lst = LBS_COMBOBOX | LBS_NOTIFY | (s.vscroll ? WS_VSCROLL : 0) |
                        (st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE));
            if (st & CBS_SORT)
                lst |= LBS_SORT;
            if (st & CBS_HASSTRINGS)
                lst |= LBS_HASSTRINGS;
            if (st & CBS_DISABLENOSCROLL)
                lst |= LBS_DISABLENOSCROLL;
            if (st & CBS_NOINTEGRALHEIGHT)
                lst |= LBS_NOINTEGRALHEIGHT;
            HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(h, GWLP_HINSTANCE));
            if (Simple(h)) {
                s.list = CreateWindowExW(WS_EX_CLIENTEDGE, L"ComboLBox", nullptr, lst | WS_CHILD | WS_VISIBLE,
                                         0, 0, cs->cx, 10, h, reinterpret_cast<HMENU>(kListId), inst, h);
            } else {
                // A pop-up, because a child would be clipped to the combo, which is only as high
                // as its field.
                s.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"ComboLBox", nullptr,
                                         lst | WS_POPUP | WS_BORDER, 0, 0, cs->cx, 10, h, nullptr, inst, h);
                // For a pop-up the menu argument of CreateWindowExW is a real menu, not an id, so
                // the id is set afterwards.
                if (s.list)
                    SetWindowLongPtrW(s.list, GWLP_ID, kListId);
            }
            // Returning -1 makes the creation of the combo itself fail.
            if (!s.list)
                return -1;
            if (!DropList(h)) {
                DWORD est = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | (st & WS_DISABLED);
                s.edit = CreateWindowExW(0, L"Edit", cs->lpszName, est, 0, 0, 10, 10, h,
                                         reinterpret_cast<HMENU>(kEditId), inst, nullptr);
                if (!s.edit)
                    return -1;
                // From here on the edit's keys pass through ComboEditProc first.
                s.editProc = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrW(s.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ComboEditProc)));
            }
            if (!Simple(h)) {
                // The height given at creation covers field and list: 150 with a combo of 21
                // leaves 129 for the list, and at least one field height is kept. The window
                // itself then shrinks to the 21.
                s.droppedHeight = std::max(cs->cy - ComboHeight(s), s.fieldHeight);
                SetWindowPos(h, nullptr, 0, 0, cs->cx, ComboHeight(s),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
            }
            // The children were created with provisional sizes and get their real ones here.
            Place(h, s);
            return 0;
        }
        case WM_DESTROY:
            // The pop-up list is not a child, so it is destroyed by hand; a simple combo's list
            // goes with its parent.
            if (s.list && !Simple(h))
                DestroyWindow(s.list);
            s.list = nullptr;
            return 0;
        // The state is given up only with the window's last message, since others still arrive
        // after WM_DESTROY.
        case WM_NCDESTROY:
            Kit::Detach<CbState>(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_WINDOWPOSCHANGING: {
            auto* p = reinterpret_cast<WINDOWPOS*>(lp);
            // The height asked for beyond the field is the dropped list's.
            if (!Simple(h) && !(p->flags & SWP_NOSIZE) && p->cy != ComboHeight(s)) {
                // With a combo height of 21, a request for 150 sets the list to 129 and the window
                // to 21. A request for 10 also ends at 21 but leaves the list's height alone.
                if (p->cy > ComboHeight(s))
                    s.droppedHeight = p->cy - ComboHeight(s);
                p->cy = ComboHeight(s);
            }
            return 0;
        }
        case WM_SIZE:
            Place(h, s);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            auto* m = reinterpret_cast<MSG*>(lp);
            if (s.dropped && m && m->message == WM_KEYDOWN &&
                (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so erasing first would only cause flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            Kit::PaintOrPrint(h, msg, wp, Paint);
            return 0;
        case WM_SETFONT:
            s.font = reinterpret_cast<HFONT>(wp);
            if (s.edit)
                SendMessageW(s.edit, WM_SETFONT, wp, lp);
            SendMessageW(s.list, WM_SETFONT, wp, lp);
            // Owner-drawn combos keep the height the parent gave; for the others the field follows
            // the new font, and the window and children follow the field.
            if (!(st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE))) {
                Kit::Measure m(s.font);
                s.fieldHeight = m.Height() + 2;
                if (!Simple(h)) {
                    RECT wr;
                    GetWindowRect(h, &wr);
                    SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, ComboHeight(s),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
                }
                Place(h, s);
            }
            if (lp)
                InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s.font);
        case WM_ENABLE:
            if (s.edit)
                EnableWindow(s.edit, static_cast<BOOL>(wp));
            EnableWindow(s.list, static_cast<BOOL>(wp));
            // A disabled combo must not keep an open list that holds the mouse capture.
            if (!wp)
                Close(h, s);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_SETTEXT:
            if (s.edit)
                return SendMessageW(s.edit, WM_SETTEXT, wp, lp);
            {
                // Without an edit, setting the text means selecting the item that matches it
                // exactly, searching from the top. No match, or a null text, clears the selection
                // and returns CB_ERR.
                int i = lp ? static_cast<int>(
                                 SendMessageW(s.list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp))
                           : -1;
                SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
                InvalidateRect(h, nullptr, FALSE);
                return i >= 0 ? TRUE : CB_ERR;
            }
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            if (s.edit)
                return SendMessageW(s.edit, msg, wp, lp);
            int cur = Cur(s);
            std::wstring t = cur >= 0 && ListHasStrings(h) ? ItemText(s, cur) : L"";
            if (msg == WM_GETTEXTLENGTH)
                return static_cast<LRESULT>(t.size());
            if (!wp || !lp)
                return 0;
            // wParam counts the terminator: "apple" with a buffer of 4 copies "app", adds the zero
            // and returns 3.
            size_t k = std::min<size_t>(wp - 1, t.size());
            std::copy_n(t.begin(), k, reinterpret_cast<LPWSTR>(lp));
            reinterpret_cast<LPWSTR>(lp)[k] = 0;
            return static_cast<LRESULT>(k);
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSTATIC:
            // The children's colour requests go on to the combo's parent, which can then colour
            // the edit and list as it would the combo.
            return reinterpret_cast<LRESULT>(
                Kit::CtlColor(reinterpret_cast<HWND>(lp), GetParent(h), reinterpret_cast<HDC>(wp), msg));
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_COMPAREITEM:
        case WM_DELETEITEM:
            Forward(h, msg, lp);
            // The id in wParam has to be the combo's too, matching what Forward wrote into the
            // structure.
            return SendMessageW(GetParent(h), msg, static_cast<WPARAM>(GetDlgCtrlID(h)), lp);
        case WM_COMMAND:
            // The second test of s.edit matters for a drop-down list: its edit is null and would
            // otherwise equal the null lParam of a menu command.
            if (reinterpret_cast<HWND>(lp) == s.edit && s.edit && !s.syncing) {
                switch (HIWORD(wp)) {
                    case EN_CHANGE:
                        Notify(h, CBN_EDITCHANGE);
                        break;
                    case EN_UPDATE:
                        Notify(h, CBN_EDITUPDATE);
                        break;
                    case EN_SETFOCUS:
                        // The flag keeps CBN_SETFOCUS and CBN_KILLFOCUS in pairs.
                        if (!s.focused) {
                            s.focused = true;
                            Notify(h, CBN_SETFOCUS);
                        }
                        break;
                    case EN_KILLFOCUS:
                        // Focus that moves to the combo itself is handed back to the edit by
                        // WM_SETFOCUS, so the control has not really lost it.
                        if (s.focused && GetFocus() != h) {
                            s.focused = false;
                            Close(h, s);
                            Notify(h, CBN_KILLFOCUS);
                        }
                        break;
                }
            } else if (reinterpret_cast<HWND>(lp) == s.list && Simple(h)) {
                // Only a simple combo's list reports this way; a dropped list ends through
                // ComboListDone. The field is updated first, so the parent reads the new text in
                // its handler.
                if (HIWORD(wp) == LBN_SELCHANGE) {
                    SyncField(h, s);
                    Notify(h, CBN_SELCHANGE);
                } else if (HIWORD(wp) == LBN_DBLCLK) {
                    Notify(h, CBN_DBLCLK);
                }
            }
            return 0;
        case WM_SETFOCUS:
            // The edit takes the focus, and its EN_SETFOCUS then produces the CBN_SETFOCUS.
            if (s.edit) {
                SetFocus(s.edit);
                return 0;
            }
            s.focused = true;
            InvalidateRect(h, nullptr, FALSE);
            Notify(h, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            if (s.edit)
                return 0;
            // Leaving with the list open counts as a cancel and is finished before CBN_KILLFOCUS
            // goes out.
            if (s.dropped)
                ComboListDone(h, 0);
            s.focused = false;
            InvalidateRect(h, nullptr, FALSE);
            Notify(h, CBN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (Key(h, s, wp, msg == WM_SYSKEYDOWN && (HIWORD(lp) & KF_ALTDOWN)))
                return 0;
            // System keys the combo does not use go to DefWindowProcW, so that Alt combinations
            // keep working.
            if (msg == WM_SYSKEYDOWN)
                break;
            return 0;
        case WM_CHAR:
            if (DropList(h) && wp >= L' ' && ListHasStrings(h)) {
                wchar_t key[2] = {static_cast<wchar_t>(wp), 0};
                // The search begins after the current item and wraps round, so pressing the same
                // letter again walks through the items that start with it.
                int i = static_cast<int>(SendMessageW(s.list, LB_FINDSTRING, static_cast<WPARAM>(Cur(s)),
                                                      reinterpret_cast<LPARAM>(key)));
                if (i != LB_ERR)
                    Step(h, s, i);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            HWND target = s.edit ? s.edit : h;
            if (GetFocus() != target)
                SetFocus(target);
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            RECT b = ButtonRect(h);
            // A drop-down list reacts to a click anywhere, a combo with an edit only to one on its
            // button. A click while the list is open cancels it.
            if (DropList(h) || PtInRect(&b, p)) {
                if (s.dropped) {
                    ComboListDone(h, 0);
                } else {
                    // Set before the drop so that the button is painted pressed; Close or
                    // ComboListDone lets it up.
                    s.pressed = true;
                    Drop(h, s);
                }
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (s.dropped)
                return SendMessageW(s.list, msg, wp, lp);
            if (!Simple(h)) {
                // Turning the wheel away from the user is positive and moves towards the top. At
                // item 5 a delta of -240 is -2 notches and selects 7; less than a full notch does
                // nothing.
                int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
                int cur = Cur(s);
                if (notches)
                    Step(h, s, cur < 0 ? 0 : cur - notches);
            }
            return 0;
        case CB_ADDSTRING:
            return toList(LB_ADDSTRING);
        case CB_INSERTSTRING:
            return toList(LB_INSERTSTRING);
        case CB_DELETESTRING:
            return toList(LB_DELETESTRING);
        case CB_RESETCONTENT:
            toList(LB_RESETCONTENT);
            if (s.edit)
                SetWindowTextW(s.edit, L"");
            InvalidateRect(h, nullptr, FALSE);
            return CB_OKAY;
        case CB_GETCOUNT:
            return toList(LB_GETCOUNT);
        case CB_GETCURSEL:
            return toList(LB_GETCURSEL);
        // A selection made by the program updates the field but sends no CBN_SELCHANGE, which is
        // kept for the user's own choices.
        case CB_SETCURSEL: {
            LRESULT r = toList(LB_SETCURSEL);
            SyncField(h, s);
            return r;
        }
        case CB_GETLBTEXT:
            return toList(LB_GETTEXT);
        case CB_GETLBTEXTLEN:
            return toList(LB_GETTEXTLEN);
        case CB_FINDSTRING:
            return toList(LB_FINDSTRING);
        case CB_FINDSTRINGEXACT:
            return toList(LB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            LRESULT r = toList(LB_SELECTSTRING);
            // A failed search leaves both the selection and the field's text alone.
            if (r != LB_ERR)
                SyncField(h, s);
            return r;
        }
        case CB_GETITEMDATA:
            return toList(LB_GETITEMDATA);
        case CB_SETITEMDATA:
            return toList(LB_SETITEMDATA);
        case CB_GETTOPINDEX:
            return toList(LB_GETTOPINDEX);
        case CB_SETTOPINDEX:
            return toList(LB_SETTOPINDEX);
        case CB_INITSTORAGE:
            return toList(LB_INITSTORAGE);
        case CB_GETHORIZONTALEXTENT:
            return toList(LB_GETHORIZONTALEXTENT);
        case CB_SETHORIZONTALEXTENT:
            return toList(LB_SETHORIZONTALEXTENT);
        case CB_SETITEMHEIGHT: {
            int height = LOWORD(lp);
            // An index of -1 means the selection field, not a list item. The cast to int also
            // recognises a -1 that was passed as a 32-bit unsigned value.
            if (static_cast<int>(static_cast<INT_PTR>(wp)) == -1) {
                if (height <= 0 || height > 255)
                    return CB_ERR;
                s.fieldHeight = height;
                // The window's height depends on the field, so it has to change along with it.
                if (!Simple(h)) {
                    RECT wr;
                    GetWindowRect(h, &wr);
                    SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, ComboHeight(s),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
                }
                Place(h, s);
                InvalidateRect(h, nullptr, FALSE);
                return 0;
            }
            return toList(LB_SETITEMHEIGHT);
        }
        case CB_GETITEMHEIGHT:
            if (static_cast<int>(static_cast<INT_PTR>(wp)) == -1)
                return s.fieldHeight;
            return toList(LB_GETITEMHEIGHT);
        case CB_SHOWDROPDOWN:
            // Hiding the list this way keeps its current selection.
            if (wp)
                Drop(h, s);
            else
                Close(h, s);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return s.dropped;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lp)
                return CB_ERR;
            RECT wr;
            GetWindowRect(h, &wr);
            *reinterpret_cast<RECT*>(lp) =
                RECT{wr.left, wr.top, std::max<LONG>(wr.right, wr.left + s.droppedWidth),
                     wr.bottom + s.droppedHeight};
            return TRUE;
        }
        case CB_SETDROPPEDWIDTH: {
            RECT wr;
            GetWindowRect(h, &wr);
            s.droppedWidth = static_cast<int>(wp);
            // Returns the width that will really be used: 80 set on a combo 120 wide gives 120.
            return std::max<LRESULT>(s.droppedWidth, wr.right - wr.left);
        }
        case CB_GETDROPPEDWIDTH: {
            RECT wr;
            GetWindowRect(h, &wr);
            return std::max<LRESULT>(s.droppedWidth, wr.right - wr.left);
        }
        case CB_SETEXTENDEDUI:
            s.extendedUI = wp != 0;
            return CB_OKAY;
        case CB_GETEXTENDEDUI:
            return s.extendedUI;
        case CB_LIMITTEXT:
            if (!s.edit)
                return CB_ERR;
            SendMessageW(s.edit, EM_LIMITTEXT, wp, 0);
            return TRUE;
        case CB_GETEDITSEL:
            if (!s.edit)
                return CB_ERR;
            return SendMessageW(s.edit, EM_GETSEL, wp, lp);
        case CB_SETEDITSEL:
            if (!s.edit)
                return CB_ERR;
            // The start is in the low word and the end in the high word. Going through short keeps
            // 0xFFFF as -1, which for EM_SETSEL means the end of the text.
            SendMessageW(s.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lp))),
                         static_cast<short>(HIWORD(lp)));
            return TRUE;
        case CB_GETCOMBOBOXINFO:
            return GetComboBoxInfo(h, reinterpret_cast<PCOMBOBOXINFO>(lp));
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Has to run before a combo is created, because WM_CREATE builds its children from the "Edit" and
// "ComboLBox" classes. One list procedure serves both list classes. The combo alone is redrawn
// whole on resizing, since its button and frame move with the right edge.
void RegisterTextControls() {
    auto add = [](LPCWSTR name, WNDPROC proc, UINT style, HCURSOR cursor) {
        WNDCLASSEXW wc{sizeof(wc),
                       style | CS_GLOBALCLASS,
                       proc,
                       0,
                       sizeof(LONG_PTR),
                       nullptr,
                       nullptr,
                       cursor,
                       nullptr,
                       nullptr,
                       name,
                       nullptr};
        AddClass(wc, true);
    };
    add(L"Edit", EditProc, CS_DBLCLKS | CS_PARENTDC, LoadCursorW(nullptr, IDC_IBEAM));
    add(L"ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, LoadCursorW(nullptr, IDC_ARROW));
    add(L"ComboLBox", ListBoxProc, CS_DBLCLKS | CS_SAVEBITS, LoadCursorW(nullptr, IDC_ARROW));
    add(L"ComboBox", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW,
        LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace User

using namespace User;

// The caller must set cbSize beforehand. Both rectangles are in the combo's client coordinates,
// and CB_GETCOMBOBOXINFO ends up here as well.
BOOL WINAPI GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) {
    CbState* s = nullptr;
    // The class is checked before the state is read, because a window of another class would not
    // hold a CbState.
    if (auto w = Get(combo); w && _wcsicmp(w->cls->name.c_str(), L"ComboBox") == 0)
        s = Cb(combo);
    if (!s || !info || info->cbSize != sizeof(COMBOBOXINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcItem = ItemRect(combo);
    info->rcButton = ButtonRect(combo);
    info->stateButton = Simple(combo) ? STATE_SYSTEM_INVISIBLE : s->pressed ? STATE_SYSTEM_PRESSED : 0;
    info->hwndCombo = combo;
    // A drop-down list has no edit, so the combo itself is given as the item window.
    info->hwndItem = s->edit ? s->edit : combo;
    info->hwndList = s->list;
    return TRUE;
}
