// Dialogs from in-memory templates (both forms), the dialog procedure, the modal loop and dialog navigation.
#include "User.h"

#include "win/resources.h"

#include <algorithm>
#include <cwctype>

namespace User {
namespace {

// State kept per dialog window, from the end of window creation until WM_NCDESTROY erases it.
// EndDialog fills ended and result, and the modal loop reads them.
struct DlgInfo {
    HFONT font = nullptr;
    bool ownFont = false;
    // Pixel size of one average character. A horizontal dialog unit is baseX / 4 and a vertical
    // one baseY / 8. Both are fixed at creation, and a later WM_SETFONT does not change them.
    int baseX = 0, baseY = 0;
    // Zero means no default has been recorded, and DM_GETDEFID then searches the children for one.
    WORD defId = 0;
    bool ended = false;
    INT_PTR result = 0;
    // The button currently drawn as default. It can differ from defId while the focus sits on
    // another push button.
    HWND visualDef = nullptr;
};

// The map is allocated once and never freed, so it stays usable while other static objects are
// destroyed at exit. Callers hold Lock() around every access.
std::map<HWND, DlgInfo>& Infos() {
    static auto* m = new std::map<HWND, DlgInfo>;
    return *m;
}

// The lock covers only the lookup. The returned pointer stays valid when other dialogs come and
// go, because map nodes do not move, but it dies when this dialog's WM_NCDESTROY erases the entry.
// Check IsWindow before using a pointer kept across a message.
DlgInfo* Info(HWND h) {
    Guard g(Lock());
    auto it = Infos().find(h);
    return it == Infos().end() ? nullptr : &it->second;
}

// A name or an ordinal of a template (0: none, 0xFFFF n: ordinal n, else a string).
const WORD* ReadSzOrOrd(const WORD* p, std::wstring& s, WORD& ord) {
    // Both outputs are cleared first, so at most one is set on return. The words FFFF 0080 give
    // ord 0x80 and advance by two, while "OK" fills s and advances by three, terminator included.
    s.clear();
    ord = 0;
    if (*p == 0)
        return p + 1;
    if (*p == 0xFFFF) {
        ord = p[1];
        return p + 2;
    }
    while (*p)
        s.push_back(static_cast<wchar_t>(*p++));
    return p + 1;
}

// Alignment counts from the start of the template, not from the memory address, so a template at
// any address parses alike. Offset 26 moves to 28, and an odd offset such as 29, possible after
// creation data, moves to 32.
const WORD* AlignDword(const WORD* p, const void* base) {
    auto off = reinterpret_cast<const BYTE*>(p) - static_cast<const BYTE*>(base);
    return off % 4 ? reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + (4 - off % 4)) : p;
}

// One control as the template describes it, with position and size still in dialog units. The data
// pointer refers into the template itself, so the template must outlive the creation of the
// controls.
struct ItemT {
    DWORD style = 0, exStyle = 0, helpId = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring cls, title;
    WORD clsOrd = 0, titleOrd = 0;
    const void* data = nullptr;
    WORD dataSize = 0;
};

// Common form of both template layouts, so creation needs no knowledge of which one was read. The
// defaults for weight and charset serve the classic layout, which carries neither.
struct DialogT {
    bool ex = false;
    DWORD style = 0, exStyle = 0, helpId = 0;
    WORD count = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu, cls, title, face;
    WORD menuOrd = 0, clsOrd = 0;
    WORD pointSize = 0, weight = FW_NORMAL;
    BYTE italic = 0, charset = DEFAULT_CHARSET;
    std::vector<ItemT> items;
};

// Copies the bytes instead of dereferencing, since a DWORD in a template may lie on a mere WORD
// boundary. The cursor moves by the size of T in bytes.
template <class T>
T Take(const WORD*& p) {
    T v;
    memcpy(&v, p, sizeof v);
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + sizeof v);
    return v;
}

// Walks the template in strict field order, where one misread field would shift everything behind
// it. No length is passed in, so the caller must supply a complete template. On false, d may be
// partly filled.
bool Parse(const void* tpl, DialogT& d) {
    auto* p = static_cast<const WORD*>(tpl);
    // The extended form opens with version 1 and the signature 0xFFFF, where the classic form has
    // the two halves of its style.
    d.ex = p[0] == 1 && p[1] == 0xFFFF;
    if (d.ex) {
        p += 2;
        d.helpId = Take<DWORD>(p);
        d.exStyle = Take<DWORD>(p);
        d.style = Take<DWORD>(p);
    } else {
        // Refuses a signature that comes with a version other than 1, as well as a first word of
        // 0xFFFF.
        if (p[0] == 0xFFFF || (p[1] == 0xFFFF && p[0] != 1))
            return false;
        // The classic form stores style before exStyle, the reverse of the extended one. The items
        // below differ in the same way.
        d.style = Take<DWORD>(p);
        d.exStyle = Take<DWORD>(p);
    }
    d.count = Take<WORD>(p);
    d.x = Take<short>(p);
    d.y = Take<short>(p);
    d.cx = Take<short>(p);
    d.cy = Take<short>(p);
    std::wstring title;
    WORD ord;
    p = ReadSzOrOrd(p, d.menu, d.menuOrd);
    p = ReadSzOrOrd(p, d.cls, d.clsOrd);
    p = ReadSzOrOrd(p, d.title, ord);
    // The font fields are present only with DS_SETFONT. Reading them without that style would
    // consume the start of the first item.
    if (d.style & DS_SETFONT) {
        d.pointSize = Take<WORD>(p);
        if (d.ex) {
            d.weight = Take<WORD>(p);
            // Italic and charset are single bytes sharing one word, so the cursor moves by one
            // WORD for the pair.
            d.italic = reinterpret_cast<const BYTE*>(p)[0];
            d.charset = reinterpret_cast<const BYTE*>(p)[1];
            p += 1;
        }
        p = ReadSzOrOrd(p, d.face, ord);
    }
    // Checked before the item loop, so an implausible count stops the parse before any item is
    // read.
    if (d.count > 1024)
        return false;
    for (WORD i = 0; i < d.count; ++i) {
        // Each item starts on a DWORD boundary, and the variable-length strings and data before it
        // can end anywhere.
        p = AlignDword(p, tpl);
        ItemT it;
        if (d.ex) {
            it.helpId = Take<DWORD>(p);
            it.exStyle = Take<DWORD>(p);
            it.style = Take<DWORD>(p);
        } else {
            it.style = Take<DWORD>(p);
            it.exStyle = Take<DWORD>(p);
        }
        it.x = Take<short>(p);
        it.y = Take<short>(p);
        it.cx = Take<short>(p);
        it.cy = Take<short>(p);
        // The id is 32 bits wide in the extended form and 16 in the classic one, where it is
        // zero-extended: a classic 0xFFFF becomes 65535, not -1.
        it.id = d.ex ? Take<DWORD>(p) : Take<WORD>(p);
        p = ReadSzOrOrd(p, it.cls, it.clsOrd);
        p = ReadSzOrOrd(p, it.title, it.titleOrd);
        it.dataSize = Take<WORD>(p);
        if (it.dataSize) {
            it.data = p;
            p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + it.dataSize);
        }
        d.items.push_back(std::move(it));
    }
    return true;
}

// Null for any other ordinal, including 0. The creation loop treats that as a control that could
// not be created.
const wchar_t* OrdinalClass(WORD ord) {
    switch (ord) {
        case 0x80:
            return L"Button";
        case 0x81:
            return L"Edit";
        case 0x82:
            return L"Static";
        case 0x83:
            return L"ListBox";
        case 0x84:
            return L"ScrollBar";
        case 0x85:
            return L"ComboBox";
    }
    return nullptr;
}

// Width is the mean over the 52 letters, rounded to the nearest pixel: an extent of 338 gives 13,
// then (13 + 1) / 2 = 7 for a true mean of 6.5. A null font measures the stock system font. Both
// results are at least 1, which GetDialogBaseUnits relies on.
void BaseUnits(HFONT font, int& bx, int& by) {
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(hdc, font ? font : GetStockObject(SYSTEM_FONT));
    SIZE sz{};
    GetTextExtentPoint32W(hdc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &sz);
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    // The font must be selected out again before the DC goes, since the caller continues to use
    // it.
    SelectObject(hdc, old);
    DeleteDC(hdc);
    bx = std::max<int>(1, (sz.cx / 26 + 1) / 2);
    by = std::max<int>(1, tm.tmHeight);
}

// A null window yields 0, so callers can test flags without a check of their own. Passing the
// message lets the control answer for that particular key.
UINT DlgCode(HWND h, MSG* m = nullptr) {
    return h ? static_cast<UINT>(
                   SendMessageW(h, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(m)))
             : 0;
}

// Looks at the control's own style bits and not at its parents, so it also works while the dialog
// is still hidden during creation.
bool Usable(HWND h) {
    auto w = Get(h);
    return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// Moves the default look from one button to another and leaves defId alone. When focus goes from
// OK to Cancel, OK gets BS_PUSHBUTTON and Cancel BS_DEFPUSHBUTTON.
void SetDefButton(HWND dlg, HWND ctl) {
    DlgInfo* info = Info(dlg);
    if (!info)
        return;
    HWND old = info->visualDef;
    if (old == ctl)
        return;
    // The remembered button may have been destroyed or restyled since, so it is asked again before
    // being changed.
    if (old && IsWindow(old) && (DlgCode(old) & DLGC_DEFPUSHBUTTON))
        SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    info->visualDef = ctl;
    if (ctl && (DlgCode(ctl) & DLGC_UNDEFPUSHBUTTON))
        SendMessageW(ctl, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

}  // namespace

// False for messages that arrive inside CreateWindowExW, because the entry is added only after
// that call returns.
bool IsDialog(HWND hwnd) {
    return Info(hwnd) != nullptr;
}

void DlgSetFocus(HWND dlg, HWND ctl) {
    UINT code = DlgCode(ctl);
    // Text controls get their whole content selected, so typing after a Tab replaces it.
    if (code & DLGC_HASSETSEL)
        SendMessageW(ctl, EM_SETSEL, 0, -1);
    SetFocus(ctl);
    // The default button follows the focus among push buttons and returns to its own place otherwise.
    if (code & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)) {
        SetDefButton(dlg, ctl);
    } else if (DlgInfo* info = Info(dlg)) {
        // Focus on something other than a push button gives the default look back to the button
        // named by defId, or to none if that is 0 or absent.
        HWND def = info->defId ? GetDlgItem(dlg, info->defId) : nullptr;
        SetDefButton(dlg, def);
    }
}

}  // namespace User

using namespace User;

// With duplicate ids the first child in Snapshot order wins.
HWND WINAPI GetDlgItem(HWND dlg, int id) {
    for (HWND h : Snapshot(dlg))
        if (auto w = Get(h); w && static_cast<int>(w->id) == id)
            return h;
    SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
    auto w = Get(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

// A missing control also gives 0, which cannot be told apart from a control that answers 0.
LRESULT WINAPI SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND h = GetDlgItem(dlg, id);
    return h ? SendMessageW(h, msg, wp, lp) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND dlg, int id, LPCWSTR s) {
    HWND h = GetDlgItem(dlg, id);
    return h ? SetWindowTextW(h, s) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND dlg, int id, LPWSTR s, int n) {
    HWND h = GetDlgItem(dlg, id);
    if (!h) {
        // Leaves an empty string for a missing control, so a caller that ignores the return value
        // does not read an uninitialised buffer.
        if (s && n > 0)
            s[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(h, s, n));
}

BOOL WINAPI SetDlgItemInt(HWND dlg, int id, UINT v, BOOL sign) {
    // The same bits print differently: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
    // otherwise.
    std::wstring s = sign ? std::to_wstring(static_cast<int>(v)) : std::to_wstring(v);
    return SetDlgItemTextW(dlg, id, s.c_str());
}

UINT WINAPI GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL sign) {
    wchar_t buf[64];
    // Set to FALSE up front so that each early return reports failure. The returned 0 alone is
    // ambiguous, as "0" is valid text.
    if (ok)
        *ok = FALSE;
    if (!GetDlgItemTextW(dlg, id, buf, 64))
        return 0;
    wchar_t* end;
    long long v = sign ? wcstoll(buf, &end, 10) : static_cast<long long>(wcstoull(buf, &end, 10));
    // Trailing blanks are accepted, so "12 " gives 12, while "12a" leaves a character behind and
    // fails.
    while (*end == L' ')
        ++end;
    if (end == buf || *end || (!sign && buf[0] == L'-') || v > 0xFFFFFFFFLL || v < INT32_MIN)
        return 0;
    if (ok)
        *ok = TRUE;
    return static_cast<UINT>(v);
}

BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
    return SendDlgItemMessageW(dlg, id, BM_SETCHECK, check, 0), TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0));
}

// Walks the ids from first to last, clearing each but check. Ids without a control are passed
// over, and a check outside the range leaves the whole range clear.
BOOL WINAPI CheckRadioButton(HWND dlg, int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        SendDlgItemMessageW(dlg, id, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// Circular search starting behind ctl. With children A, B, C and ctl = C, i0 is 2 and the first
// candidate is (2 + 1) % 3 = 0, so A. The last step returns to ctl itself, and if nothing
// qualifies ctl is returned unchanged, which may be null.
HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL prev) {
    auto kids = Snapshot(dlg);
    if (kids.empty())
        return nullptr;
    if (prev)
        std::reverse(kids.begin(), kids.end());
    auto start = ctl ? std::find(kids.begin(), kids.end(), ctl) : kids.end();
    size_t n = kids.size();
    // Without a starting child, or with one that is not in the snapshot, n - 1 makes the first
    // candidate index 0. After the reversal for prev, that is the last child.
    size_t i0 = start == kids.end() ? n - 1 : static_cast<size_t>(start - kids.begin());
    for (size_t k = 1; k <= n; ++k) {
        HWND h = kids[(i0 + k) % n];
        auto w = Get(h);
        if (w && (w->style & WS_TABSTOP) && Usable(h))
            return h;
    }
    return ctl;
}

HWND WINAPI GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL prev) {
    auto kids = Snapshot(dlg);
    auto it = std::find(kids.begin(), kids.end(), ctl);
    // A window outside the snapshot has no group, so the first tab stop is used instead.
    if (it == kids.end())
        return GetNextDlgTabItem(dlg, nullptr, FALSE);
    // The group: from the item with WS_GROUP at or before ctl to the one before the next WS_GROUP.
    size_t i = static_cast<size_t>(it - kids.begin());
    size_t first = i;
    while (first > 0 && !(Get(kids[first])->style & WS_GROUP))
        --first;
    size_t last = i + 1;
    while (last < kids.size() && !(Get(kids[last])->style & WS_GROUP))
        ++last;
    size_t n = last - first;
    for (size_t k = 1; k <= n; ++k) {
        // Wraps inside the group only. For a group at indexes 1 to 3 and ctl at 3, forward gives 1
        // + (2 + 1) % 3 = 1 and backward 1 + (2 + 3 - 1) % 3 = 2. Adding n before subtracting k
        // keeps the unsigned value from going below zero.
        size_t j = prev ? first + (i - first + n - k) % n : first + (i - first + k) % n;
        if (Usable(kids[j]))
            return kids[j];
    }
    return ctl;
}

// MulDiv rounds to the nearest pixel. With base units 6 and 13, a right edge of 50 becomes 75 and
// a bottom of 14 becomes 23. Fails for a window that is not a dialog.
BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
    DlgInfo* info = Info(dlg);
    if (!info || !r)
        return FALSE;
    r->left = MulDiv(r->left, info->baseX, 4);
    r->right = MulDiv(r->right, info->baseX, 4);
    r->top = MulDiv(r->top, info->baseY, 8);
    r->bottom = MulDiv(r->bottom, info->baseY, 8);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
    static int bx = 0, by = 0;
    // Zero serves as "not measured yet", as BaseUnits yields at least 1. The system font is
    // therefore measured once.
    if (!bx)
        BaseUnits(nullptr, bx, by);
    return MAKELONG(bx, by);
}

// Builds the dialog hidden, registers its state, attaches the procedure, creates the controls,
// sends WM_INITDIALOG and only then shows it. Application code can run at several of these steps
// and destroy the window, hence the repeated IsWindow checks.
HWND WINAPI CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tpl, HWND parent, DLGPROC proc,
                                       LPARAM init) {
    DialogT d;
    if (!tpl || !Parse(tpl, d)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DlgInfo info;
    if (d.style & DS_SETFONT) {
        int height = d.pointSize == 0x7FFF ? 8 : d.pointSize;
        // A negative height asks for character height rather than cell height. Points convert at a
        // fixed 96 dpi: 8 points give -MulDiv(8, 96, 72) = -11.
        info.font = CreateFontW(-MulDiv(height, 96, 72), 0, 0, 0, d.weight, d.italic, 0, 0, d.charset, 0, 0,
                                0, 0, d.face.c_str());
        info.ownFont = info.font != nullptr;
    }
    BaseUnits(info.font, info.baseX, info.baseY);
    DWORD style = d.style, exStyle = d.exStyle;
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    if (style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    HMENU menu = nullptr;
    if (!d.menu.empty() || d.menuOrd)
        menu = nullptr;  // templates of these programs carry no menus
    // The template size describes the client area, so the frame is added around it.
    // AdjustWindowRectEx moves left and top to zero or below, and adding them to x and y keeps the
    // client area at the template position.
    RECT r{0, 0, MulDiv(d.cx, info.baseX, 4), MulDiv(d.cy, info.baseY, 8)};
    AdjustWindowRectEx(&r, style, menu != nullptr, exStyle);
    int x = MulDiv(d.x, info.baseX, 4) + r.left, y = MulDiv(d.y, info.baseY, 8) + r.top;
    int cx = r.right - r.left, cy = r.bottom - r.top;
    HWND owner = parent;
    // Popup positions are relative to the parent's client area, unless DS_ABSALIGN makes them
    // screen coordinates.
    if (!(style & WS_CHILD) && parent && !(style & DS_ABSALIGN)) {
        POINT o{0, 0};
        ClientToScreen(parent, &o);
        x += o.x;
        y += o.y;
    }
    // Centring replaces the position computed above. The area is the root window of a popup's
    // parent, otherwise the screen: a width of 400 in an area from 0 to 1000 starts at 300.
    if (style & (DS_CENTER | DS_CENTERMOUSE)) {
        RECT a{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (parent && !(style & WS_CHILD))
            GetWindowRect(GetAncestor(parent, GA_ROOT), &a);
        x = a.left + ((a.right - a.left) - cx) / 2;
        y = a.top + ((a.bottom - a.top) - cy) / 2;
    }
    LPCWSTR cls = d.cls.empty() ? (d.clsOrd ? MAKEINTRESOURCEW(d.clsOrd) : WC_DIALOG) : d.cls.c_str();
    // WS_VISIBLE is held back so that the user does not watch the controls appear. The test of
    // d.style near the end makes up for it.
    HWND dlg = CreateWindowExW(exStyle, cls, d.title.c_str(), style & ~WS_VISIBLE, x, y, cx, cy, owner, menu,
                               inst, reinterpret_cast<LPVOID>(init));
    // No entry exists yet, so WM_NCDESTROY cannot release the font and it must be deleted here.
    // Later failures rely on DestroyWindow for that.
    if (!dlg) {
        if (info.ownFont)
            DeleteObject(info.font);
        return nullptr;
    }
    {
        Guard g(Lock());
        Infos()[dlg] = info;
    }
    // Attached after window creation, so the procedure does not see WM_CREATE and its companions,
    // but before WM_SETFONT, which it does receive.
    SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (info.font)
        SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(info.font), 0);
    for (auto& it : d.items) {
        LPCWSTR icls = it.cls.empty() ? OrdinalClass(it.clsOrd) : it.cls.c_str();
        std::wstring title = it.titleOrd ? L"" : it.title;
        // The dialog manager draws a control's WS_BORDER as the sunken 3-D edge.
        DWORD itemStyle = it.style, itemEx = it.exStyle;
        // The border is swapped rather than added, otherwise the control would have both edges.
        if (itemStyle & WS_BORDER) {
            itemStyle &= ~WS_BORDER;
            itemEx |= WS_EX_CLIENTEDGE;
        }
        HWND c =
            icls ? CreateWindowExW(itemEx | WS_EX_NOPARENTNOTIFY, icls, title.c_str(), itemStyle | WS_CHILD,
                                   MulDiv(it.x, info.baseX, 4), MulDiv(it.y, info.baseY, 8),
                                   MulDiv(it.cx, info.baseX, 4), MulDiv(it.cy, info.baseY, 8), dlg,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), inst,
                                   const_cast<void*>(it.data))
                 : nullptr;
        if (!c) {
            // By default one failed control fails the whole dialog. DS_NOFAILCREATE skips just
            // that control.
            if (style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(dlg);
            return nullptr;
        }
        if (info.font)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(info.font), 0);
        // The first control that reports itself as default push button supplies defId. The entry
        // is looked up anew because creating a control can run code that destroys the dialog.
        if (DlgInfo* di = Info(dlg); di && !di->defId && (DlgCode(c) & DLGC_DEFPUSHBUTTON)) {
            di->defId = static_cast<WORD>(it.id);
            di->visualDef = c;
        }
    }
    if (!IsWindow(dlg))
        return nullptr;
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init)) {
        // Searched again, as the WM_INITDIALOG handler may have enabled, hidden or added controls.
        first = GetNextDlgTabItem(dlg, nullptr, FALSE);
        // Remembered even while the dialog is hidden, so that WM_ACTIVATE or WM_SETFOCUS can place
        // the focus once it is shown.
        if (auto w = Get(dlg))
            w->savedFocus = first;
        if (IsWindowVisible(dlg) && first)
            DlgSetFocus(dlg, first);
    } else if (auto w = Get(dlg)) {
        // A zero answer means the procedure chose the focus itself. It is kept if it lies inside
        // this dialog.
        w->savedFocus = GetFocus() && IsChild(dlg, GetFocus()) ? GetFocus() : nullptr;
    }
    if (!IsWindow(dlg))
        return nullptr;
    if ((d.style & WS_VISIBLE) && !IsWindowVisible(dlg))
        ShowWindow(dlg, SW_SHOWNORMAL);
    return IsWindow(dlg) ? dlg : nullptr;
}

// Runs a nested message loop until EndDialog sets ended, the window disappears or WM_QUIT arrives.
// Returns -1 on failure or if the window was destroyed without EndDialog. The template is parsed
// here too because the loop needs its style.
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tpl, HWND parent, DLGPROC proc,
                                       LPARAM init) {
    // The top-level window is the owner, so disabling it blocks all input to the window tree
    // holding parent.
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    DialogT d;
    if (!tpl || !Parse(tpl, d)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND dlg = CreateDialogIndirectParamW(inst, tpl, owner, proc, init);
    if (!dlg)
        return -1;
    bool disabled = false;
    // Only an owner that was enabled is disabled and later restored. One already disabled by an
    // outer modal dialog stays so.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabled = true;
    }
    DlgInfo* info = Info(dlg);
    bool quit = false;
    WPARAM quitCode = 0;
    // IsWindow comes first, because info points into an entry that is erased with the window. An
    // EndDialog during WM_INITDIALOG means the body never runs.
    while (IsWindow(dlg) && info && !info->ended) {
        MSG m;
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsWindowVisible(dlg) && !info->ended) {
                // Shown when the queue first runs dry, after the set-up messages.
                ShowWindow(dlg, SW_SHOWNORMAL);
                continue;
            }
            if (owner && !(d.style & DS_NOIDLEMSG))
                SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dlg));
            // The WM_ENTERIDLE handler may have ended the dialog, and GetMessageW would then block
            // with nothing left to wait for.
            if (!IsWindow(dlg) || info->ended)
                break;
            if (!GetMessageW(&m, nullptr, 0, 0)) {
                quit = true;
                quitCode = m.wParam;
                break;
            }
        } else if (m.message == WM_QUIT) {
            quit = true;
            quitCode = m.wParam;
            break;
        }
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Read before DestroyWindow, which erases the entry that info points to.
    INT_PTR result = info && IsWindow(dlg) ? info->result : -1;
    // The owner is enabled before the dialog is destroyed. Otherwise it could not take the
    // activation and another application's window might come forward.
    if (disabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    if (owner && IsWindow(owner) && IsWindowVisible(owner))
        SetActiveWindow(owner);
    // This loop consumed WM_QUIT, so it is posted again for the outer loop to end as well.
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return result;
}

HWND WINAPI CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
    HRSRC r = FindResourceW(inst, name, MAKEINTRESOURCEW(5));
    if (!r)
        return nullptr;
    return CreateDialogIndirectParamW(inst, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(inst, r))),
                                      parent, proc, init);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
    HRSRC r = FindResourceW(inst, name, MAKEINTRESOURCEW(5));
    if (!r)
        return -1;
    return DialogBoxIndirectParamW(inst, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(inst, r))),
                                   parent, proc, init);
}

// Marks the dialog as ended and hides it, without destroying it. DialogBoxIndirectParamW does that
// once control is back in its loop, so the calling procedure can finish with a live window.
BOOL WINAPI EndDialog(HWND dlg, INT_PTR result) {
    DlgInfo* info = Info(dlg);
    if (!info) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    info->ended = true;
    info->result = result;
    HWND owner = GetWindow(dlg, GW_OWNER);
    if (owner)
        EnableWindow(owner, TRUE);
    SetWindowPos(dlg, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (owner && GetActiveWindow() == nullptr)
        SetActiveWindow(owner);
    // Wakes a modal loop that is blocked in GetMessageW, so that it notices ended.
    PostMessageW(dlg, WM_NULL, 0, 0);
    return TRUE;
}

// TRUE means the message has been consumed or already dispatched here, so the caller must not
// dispatch it again. Leaving the switch by break leads to the normal dispatch at the end. FALSE is
// for messages of windows outside the dialog.
BOOL WINAPI IsDialogMessageW(HWND dlg, LPMSG m) {
    if (!m || !dlg || !IsWindow(dlg))
        return FALSE;
    if (m->hwnd != dlg && !IsChild(dlg, m->hwnd))
        return FALSE;
    HWND focus = GetFocus();
    switch (m->message) {
        case WM_KEYDOWN: {
            UINT code = DlgCode(m->hwnd, m);
            // The control claims this key entirely, so it is dispatched like any other message.
            if (code & DLGC_WANTMESSAGE)
                break;
            switch (m->wParam) {
                case VK_TAB:
                    if (code & DLGC_WANTTAB)
                        break;
                    if (HWND next = GetNextDlgTabItem(dlg, IsChild(dlg, focus) ? focus : nullptr,
                                                      GetKeyState(VK_SHIFT) < 0))
                        DlgSetFocus(dlg, next);
                    return TRUE;
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN:
                    if (code & DLGC_WANTARROWS)
                        break;
                    if (IsChild(dlg, focus)) {
                        HWND next =
                            GetNextDlgGroupItem(dlg, focus, m->wParam == VK_LEFT || m->wParam == VK_UP);
                        if (next && next != focus) {
                            DlgSetFocus(dlg, next);
                            // Moving by arrow onto a radio button also clicks it, so the selection
                            // follows the focus.
                            if (DlgCode(next) & DLGC_RADIOBUTTON)
                                SendMessageW(next, BM_CLICK, 0, 0);
                        }
                    }
                    return TRUE;
                case VK_RETURN: {
                    // A focused default push button is pressed itself, whatever defId says.
                    if (IsChild(dlg, focus) && (DlgCode(focus) & DLGC_DEFPUSHBUTTON)) {
                        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(focus));
                        return TRUE;
                    }
                    DWORD def = static_cast<DWORD>(SendMessageW(dlg, DM_GETDEFID, 0, 0));
                    // Without a default id, Enter acts as IDOK, even if the dialog has no such
                    // control. A disabled button swallows the key.
                    WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                    HWND btn = GetDlgItem(dlg, id);
                    if (!btn || IsWindowEnabled(btn))
                        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(btn));
                    return TRUE;
                }
                case VK_ESCAPE: {
                    HWND btn = GetDlgItem(dlg, IDCANCEL);
                    // IDCANCEL is sent even without a Cancel button, in which case lParam is null.
                    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(btn));
                    return TRUE;
                }
            }
            break;
        }
        case WM_CHAR:
        case WM_SYSCHAR: {
            UINT code = DlgCode(m->hwnd, m);
            if (m->message == WM_CHAR && (code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)))
                break;
            // The key-down branch has already dealt with Tab, Enter and Escape, so their
            // characters are dropped here.
            if (m->message == WM_CHAR && (m->wParam == L'\t' || m->wParam == L'\r' || m->wParam == 27))
                return TRUE;
            wchar_t ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(m->wParam)));
            auto kids = Snapshot(dlg);
            auto it = std::find(kids.begin(), kids.end(), focus);
            // The search starts behind the focused child, so controls sharing a mnemonic are
            // reached in turn. With no children n - 1 wraps, and the n test in the loop condition
            // keeps it from being used.
            size_t n = kids.size(), i0 = it == kids.end() ? n - 1 : static_cast<size_t>(it - kids.begin());
            for (size_t k = 1; k <= n && n; ++k) {
                HWND h = kids[(i0 + k) % n];
                if (!Usable(h))
                    continue;
                std::wstring t;
                {
                    auto w = Get(h);
                    Guard g(Lock());
                    t = w->text;
                    // SS_NOPREFIX makes an ampersand ordinary text, so such a label has no
                    // mnemonic.
                    if ((w->cls->name == L"Static" && (w->style & SS_NOPREFIX)))
                        continue;
                }
                size_t amp = t.find(L'&');
                // A doubled ampersand stands for a literal one and is skipped as a pair. In "A &&
                // &B" the search passes index 2 and stops at 5, giving B.
                while (amp != std::wstring::npos && amp + 1 < t.size() && t[amp + 1] == L'&')
                    amp = t.find(L'&', amp + 2);
                if (amp == std::wstring::npos || amp + 1 >= t.size() ||
                    std::towlower(static_cast<wint_t>(t[amp + 1])) != static_cast<wint_t>(ch))
                    continue;
                UINT c = DlgCode(h);
                // A label cannot take focus, so its mnemonic goes to the next tab stop after it,
                // typically the edit field it describes.
                if (c & DLGC_STATIC) {
                    if (HWND next = GetNextDlgTabItem(dlg, h, FALSE))
                        DlgSetFocus(dlg, next);
                } else {
                    DlgSetFocus(dlg, h);
                    if (c & (DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))
                        SendMessageW(h, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            if (m->message == WM_SYSCHAR)
                break;
            break;
        }
    }
    TranslateMessage(m);
    DispatchMessageW(m);
    return TRUE;
}

// The dialog procedure sees each message first, and a nonzero answer ends the processing. Default
// behaviour follows only for zero, provided the window still exists.
LRESULT WINAPI DefDlgProcW(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dlg, DWLP_DLGPROC));
    // Cleared before each call so that a result left by an earlier message is not returned for
    // this one.
    SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
    INT_PTR r = proc ? proc(dlg, msg, wp, lp) : 0;
    if (r || !IsWindow(dlg)) {
        // For these messages the procedure's return value is itself the answer, such as a brush.
        // For others it only means "handled", and the result comes from DWLP_MSGRESULT.
        switch (msg) {
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_QUERYDRAGICON:
            case WM_INITDIALOG:
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSTATIC:
            case WM_CTLCOLORSCROLLBAR:
                return r;
        }
        return IsWindow(dlg) ? GetWindowLongPtrW(dlg, DWLP_MSGRESULT) : 0;
    }
    DlgInfo* info = Info(dlg);
    switch (msg) {
        case WM_ERASEBKGND: {
            HDC hdc = reinterpret_cast<HDC>(wp);
            // Sent to the dialog itself, so its procedure can choose the background brush.
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessageW(dlg, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(dlg)));
            RECT rc;
            GetClientRect(dlg, &rc);
            FillRect(hdc, &rc, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
            return 1;
        }
        case WM_NCDESTROY: {
            HFONT own = nullptr;
            {
                Guard g(Lock());
                auto it = Infos().find(dlg);
                if (it != Infos().end()) {
                    if (it->second.ownFont)
                        own = it->second.font;
                    Infos().erase(it);
                }
            }
            // The handle is taken out under the lock but deleted after it is released, so no GDI
            // call is made while holding it.
            if (own)
                DeleteObject(own);
            return DefWindowProcW(dlg, msg, wp, lp);
        }
        case WM_ACTIVATE:
        case WM_SETFOCUS: {
            auto w = Get(dlg);
            if (msg == WM_ACTIVATE && LOWORD(wp) == WA_INACTIVE) {
                HWND f = GetFocus();
                // Remembers the focused control, so reactivation returns there instead of to the
                // first tab stop.
                if (w && f && IsChild(dlg, f))
                    w->savedFocus = f;
                return 0;
            }
            // A saved control may have been destroyed in the meantime, in which case the first tab
            // stop takes over.
            HWND f = w && w->savedFocus && IsWindow(w->savedFocus) ? w->savedFocus
                                                                   : GetNextDlgTabItem(dlg, nullptr, FALSE);
            if (f)
                DlgSetFocus(dlg, f);
            return 0;
        }
        case WM_SHOWWINDOW:
            // Hiding can take the focus away, so the control is noted while it still has it.
            if (!wp)
                if (auto w = Get(dlg); w && GetFocus() && IsChild(dlg, GetFocus()))
                    w->savedFocus = GetFocus();
            return DefWindowProcW(dlg, msg, wp, lp);
        case DM_SETDEFID:
            if (info) {
                info->defId = static_cast<WORD>(wp);
                SetDefButton(dlg, wp ? GetDlgItem(dlg, static_cast<int>(wp)) : nullptr);
            }
            return TRUE;
        case DM_GETDEFID:
            if (info && info->defId)
                return MAKELONG(info->defId, DC_HASDEFID);
            // Without a recorded id, the first child that reports itself as default push button
            // answers.
            for (HWND h : Snapshot(dlg))
                if (DlgCode(h) & DLGC_DEFPUSHBUTTON)
                    return MAKELONG(GetDlgCtrlID(h), DC_HASDEFID);
            return 0;
        case WM_NEXTDLGCTL: {
            // A nonzero low word of lParam means wParam is the control's handle. Otherwise wParam
            // is the direction, nonzero for backwards.
            HWND target =
                LOWORD(lp) ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(dlg, GetFocus(), wp != 0);
            if (target)
                DlgSetFocus(dlg, target);
            return 0;
        }
        case WM_SETFONT:
            if (info)
                info->font = reinterpret_cast<HFONT>(wp);
            return 0;
        case WM_GETFONT:
            return info ? reinterpret_cast<LRESULT>(info->font) : 0;
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(dlg, IDCANCEL);
            // Closing acts as Cancel, and a disabled Cancel button blocks it. The command is
            // posted, so WM_CLOSE returns before the procedure handles it.
            if (!cancel || IsWindowEnabled(cancel))
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
    }
    return DefWindowProcW(dlg, msg, wp, lp);
}

namespace User {

// Must run before a dialog or built-in control is created, since creation looks classes up by
// name. Repeated calls do nothing.
void RegisterSystemClasses() {
    static bool done = false;
    if (done)
        return;
    done = true;
    auto add = [](LPCWSTR name, WNDPROC proc, UINT style, int extra, HBRUSH bg) {
        WNDCLASSEXW wc{sizeof(wc), style,   proc,    0,
                       extra,      nullptr, nullptr, LoadCursorW(nullptr, IDC_ARROW),
                       bg,         nullptr, name,    nullptr};
        AddClass(wc, true);
    };
    // DLGWINDOWEXTRA reserves the space for the DWLP_ values. There is no class brush, because
    // DefDlgProcW paints the background itself.
    add(WC_DIALOG, DefDlgProcW, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, nullptr);
    add(L"Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, 3 * sizeof(LONG_PTR),
        nullptr);
    add(L"Static", StaticProc, CS_DBLCLKS | CS_PARENTDC, 3 * sizeof(LONG_PTR), nullptr);
    add(L"#32768", MenuWindowProc, CS_DROPSHADOW | CS_SAVEBITS | CS_DBLCLKS, sizeof(LONG_PTR),
        reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
    add(L"ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, 0, nullptr);
    RegisterTextControls();
    RegisterCommonClasses();
    RegisterRichControls();
}

}  // namespace User
