// The hot-key control ("msctls_hotkey32"): shows the key combination pressed in it, such as
// "Ctrl + Shift + A", keeps it as a virtual key and modifier flags, and applies the invalid-combination
// rules.
#include "Common.h"

namespace {
namespace hk {

// vk is the chosen key, or 0 for none, and mods holds its HOTKEYF_ flags, including HOTKEYF_EXT
// for keys of the extended set.
struct State {
    WORD vk = 0;
    BYTE mods = 0;
    BYTE live = 0;  // modifiers held while no key has been chosen yet
    // invalid is a set of HKCOMB_ bits and fallback a set of HOTKEYF_ flags. The two use different
    // numbering and must not be mixed.
    WORD invalid = 0, fallback = 0;
    HFONT font = nullptr;
    bool focused = false;
};

constexpr WORD kLastF = 0x87;         // VK_F24
constexpr WORD kNumpad9 = 0x69;       // VK_NUMPAD9
constexpr WORD kEditChange = 0x0300;  // EN_CHANGE, which the hot-key field sends as an edit does

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}

// Gives the text for a key, or an empty string for one it does not know. ext matters for Enter
// alone, where it tells the numeric pad's key from the main one.
std::wstring KeyName(WORD vk, bool ext) {
    // Virtual key codes for digits and letters equal their character codes, so they can be shown
    // as they are.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::wstring(1, static_cast<wchar_t>(vk));
    // The function keys have consecutive codes from VK_F1 (0x70), so 0x7B gives 0x7B - 0x70 + 1,
    // which is "F12".
    if (vk >= VK_F1 && vk <= kLastF)
        return L"F" + std::to_wstring(vk - VK_F1 + 1);
    if (vk >= VK_NUMPAD0 && vk <= kNumpad9)
        return L"Num " + std::to_wstring(vk - VK_NUMPAD0);
    switch (vk) {
        case VK_BACK:
            return L"Backspace";
        case VK_TAB:
            return L"Tab";
        case VK_RETURN:
            return ext ? L"Num Enter" : L"Enter";
        case VK_ESCAPE:
            return L"Esc";
        case VK_SPACE:
            return L"Space";
        case VK_PRIOR:
            return L"Page Up";
        case VK_NEXT:
            return L"Page Down";
        case VK_END:
            return L"End";
        case VK_HOME:
            return L"Home";
        case VK_LEFT:
            return L"Left";
        case VK_UP:
            return L"Up";
        case VK_RIGHT:
            return L"Right";
        case VK_DOWN:
            return L"Down";
        case VK_INSERT:
            return L"Insert";
        case VK_DELETE:
            return L"Delete";
        case VK_MULTIPLY:
            return L"Num *";
        case VK_ADD:
            return L"Num +";
        case VK_SUBTRACT:
            return L"Num -";
        case VK_DECIMAL:
            return L"Num Del";
        case VK_DIVIDE:
            return L"Num /";
        case VK_PAUSE:
            return L"Pause";
        case VK_SNAPSHOT:
            return L"Prnt Scrn";
    }
    return L"";
}

// Joins the parts in the order Ctrl, Shift, Alt, key. Modifiers without a key end in an open " +
// ", as in "Ctrl + Shift + ", to show that a key is still awaited; with nothing at all the text is
// "None".
std::wstring Describe(WORD vk, BYTE mods) {
    std::wstring out;
    auto add = [&](const wchar_t* part) {
        if (!out.empty())
            out += L" + ";
        out += part;
    };
    if (mods & HOTKEYF_CONTROL)
        add(L"Ctrl");
    if (mods & HOTKEYF_SHIFT)
        add(L"Shift");
    if (mods & HOTKEYF_ALT)
        add(L"Alt");
    if (vk)
        add(KeyName(vk, mods & HOTKEYF_EXT).c_str());
    else if (!out.empty())
        out += L" + ";
    return out.empty() ? L"None" : out;
}

BYTE HeldModifiers() {
    // GetKeyState sets the high bit of its result for a key that is down, which makes the value
    // negative.
    return static_cast<BYTE>((GetKeyState(VK_SHIFT) < 0 ? HOTKEYF_SHIFT : 0) |
                             (GetKeyState(VK_CONTROL) < 0 ? HOTKEYF_CONTROL : 0) |
                             (GetKeyState(VK_MENU) < 0 ? HOTKEYF_ALT : 0));
}

// The combination's HKCOMB_ bit, for the rules.
WORD Combination(BYTE mods) {
    // The switch is needed because the rules count combinations, not keys: Shift with Ctrl is the
    // one bit HKCOMB_SC, not two bits together. HOTKEYF_EXT is masked off first since it says
    // nothing about modifiers.
    switch (mods & (HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT)) {
        case 0:
            return HKCOMB_NONE;
        case HOTKEYF_SHIFT:
            return HKCOMB_S;
        case HOTKEYF_CONTROL:
            return HKCOMB_C;
        case HOTKEYF_ALT:
            return HKCOMB_A;
        case HOTKEYF_SHIFT | HOTKEYF_CONTROL:
            return HKCOMB_SC;
        case HOTKEYF_SHIFT | HOTKEYF_ALT:
            return HKCOMB_SA;
        case HOTKEYF_CONTROL | HOTKEYF_ALT:
            return HKCOMB_CA;
    }
    return HKCOMB_SCA;
}

// Repaints and tells the parent. It runs for keys the user presses; HKM_SETHOTKEY repaints without
// it, so a program that sets the value gets no notification back.
void Changed(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
    HWND parent = GetParent(h);
    if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), kEditChange),
                     reinterpret_cast<LPARAM>(h));
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    bool enabled = IsWindowEnabled(h);
    HGDIOBJ old = SelectObject(hdc, Comctl::FontOr(s->font));
    // The default colours are set before the parent is asked, so that colours it sets on the
    // device context are the ones the text is drawn with.
    SetTextColor(hdc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(hdc, GetSysColor(enabled ? COLOR_WINDOW : COLOR_3DFACE));
    // The parent colours the field as it colours an edit: WM_CTLCOLOREDIT, or WM_CTLCOLORSTATIC when
    // disabled.
    Comctl::FillFromParent(h, hdc, c, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                           enabled ? COLOR_WINDOW : COLOR_3DFACE);
    // Held modifiers are shown only while there is no key. A combination already chosen stays
    // visible when Ctrl is pressed again, until a new key replaces it.
    std::wstring text = s->vk || !s->live ? Describe(s->vk, s->mods) : Describe(0, s->live);
    RECT t = c;
    t.left += 1;
    SetBkMode(hdc, TRANSPARENT);
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_NOPREFIX);
    if (s->focused) {
        // The caret after the text, drawn as a one-pixel bar.
        int x = t.left + Comctl::TextWidth(hdc, text);
        RECT caret{x, 1, x + 1, 1 + Comctl::LineHeight(hdc, s->font)};
        FillRect(hdc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SelectObject(hdc, old);
}

void SetKey(HWND h, State& s, WORD vk, BYTE mods) {
    // A combination the rules forbid gets the fallback modifiers instead.
    if (s.invalid & Combination(mods))
        mods = static_cast<BYTE>((mods & HOTKEYF_EXT) |
                                 (s.fallback & (HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT)));
    s.vk = vk;
    s.mods = mods;
    s.live = 0;
    Changed(h);
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETDLGCODE:
            // Tab is not asked for, so a dialog can still use it to move the focus on.
            return DLGC_WANTCHARS | DLGC_WANTARROWS;
        case WM_SETFONT:
            return Comctl::KeepFont(h, s->font, wp, lp);
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = msg == WM_SETFOCUS;
            // Modifiers held at a change of focus are forgotten, because their release may go to
            // another window and would leave them on show.
            s->live = 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(h);
            return 0;
        case WM_KEYDOWN:
        // Combinations with Alt arrive as WM_SYSKEYDOWN. Handling them here keeps Alt+F4 from
        // closing the window, as the default procedure would do, and lets it be chosen as a hot
        // key.
        case WM_SYSKEYDOWN: {
            WORD vk = static_cast<WORD>(wp);
            BYTE held = HeldModifiers();
            // A modifier alone never becomes the key; it only updates the preview.
            if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
                s->live = held;
                InvalidateRect(h, nullptr, TRUE);
                return 0;
            }
            // Alone, these clear the field.
            if (!held && (vk == VK_BACK || vk == VK_DELETE || vk == VK_SPACE || vk == VK_ESCAPE)) {
                SetKey(h, *s, 0, 0);
                return 0;
            }
            // Plain Tab goes to the default handling and leaves the stored key alone, while Tab
            // with a modifier is taken as a hot key.
            if (vk == VK_TAB && !held)
                break;
            // Bit 24 of lp marks an extended key, such as the numeric pad's Enter.
            SetKey(h, *s, vk, static_cast<BYTE>(held | ((lp & (1 << 24)) ? HOTKEYF_EXT : 0)));
            return 0;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // Once a key has been chosen live is 0, so letting go of the modifiers changes
            // nothing. Before that, the preview shrinks to those still held.
            if (s->live) {
                s->live = HeldModifiers();
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_CHAR:
        case WM_SYSCHAR:
            // The key was dealt with on its way down. Passing the character on would make the
            // default procedure beep for an Alt combination that matches no menu.
            return 0;
        case HKM_SETHOTKEY:
            // The low byte is the key and the next one the flags, so 0x0341 means Ctrl + Shift +
            // A. The value is stored as given, without applying the rules.
            s->vk = LOBYTE(LOWORD(wp));
            s->mods = HIBYTE(LOWORD(wp));
            s->live = 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case HKM_GETHOTKEY:
            return MAKEWORD(s->vk, s->mods);
        case HKM_SETRULES:
            // New rules count from the next key press; the stored combination is not checked
            // again.
            s->invalid = static_cast<WORD>(wp);
            s->fallback = LOWORD(lp);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void Made(HWND h, State&) {
    // The field has the sunken edge of an edit of its own.
    SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
}

LRESULT CALLBACK HotKeyProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle, Made);
}

}  // namespace hk
}  // namespace

void Comctl::RegisterHotKey() {
    Register(HOTKEY_CLASSW, hk::HotKeyProc, 0);
}
