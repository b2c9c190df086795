// The hot-key field: messages, rules, the keys pressed in it, the colours its parent gives, and its look.
#include "ControlTest.h"

namespace {

class HotKeyFixture : public ControlTest::Fixture {
protected:
    HWND Field(DWORD style = 0, int x = 10, int y = 10, int id = 100) {
        return Make(HOTKEY_CLASSW, style, x, y, 150, 20, id);
    }
    static void Chord(HWND h, const std::vector<WORD>& held, WORD key) {
        SetFocus(h);
        for (WORD k : held)
            UserTest::Key(k, false);
        UserTest::Press(key);
        for (WORD k : held)
            UserTest::Key(k, true);
        Drain();
    }
};

TEST_F(HotKeyFixture, MessagesAndRules) {
    HWND k = Field();
    ASSERT_TRUE(k);
    EXPECT_TRUE(GetWindowLongW(k, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), 0);
    SendMessageW(k, HKM_SETHOTKEY, MAKEWORD('K', HOTKEYF_CONTROL | HOTKEYF_ALT), 0);
    EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('K', HOTKEYF_CONTROL | HOTKEYF_ALT));
    // The keys pressed become the hot key; each change is EN_CHANGE to the parent.
    struct Case {
        const char* what;
        std::vector<WORD> held;
        WORD key;
        LRESULT hotkey;
    } cases[] = {
        {"a letter alone", {}, 'A', MAKEWORD('A', 0)},
        {"Ctrl and Shift", {VK_CONTROL, VK_SHIFT}, 'S', MAKEWORD('S', HOTKEYF_CONTROL | HOTKEYF_SHIFT)},
        {"a function key", {VK_MENU}, VK_F5, MAKEWORD(VK_F5, HOTKEYF_ALT)},
        {"backspace alone clears", {}, VK_BACK, 0},
    };
    for (auto& c : cases) {
        m_host.notes.clear();
        Chord(k, c.held, c.key);
        EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), c.hotkey) << c.what;
        ASSERT_FALSE(m_host.notes.empty()) << c.what;
        EXPECT_EQ(m_host.notes.back().msg, static_cast<UINT>(WM_COMMAND)) << c.what;
        EXPECT_EQ(m_host.notes.back().code, 0x0300u) << c.what;  // EN_CHANGE
    }
    // Forbidden combinations take the fallback modifiers.
    SendMessageW(k, HKM_SETRULES, HKCOMB_NONE | HKCOMB_S, MAKELPARAM(HOTKEYF_CONTROL | HOTKEYF_ALT, 0));
    Chord(k, {}, 'B');
    EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('B', HOTKEYF_CONTROL | HOTKEYF_ALT));
    Chord(k, {VK_SHIFT}, 'C');
    EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('C', HOTKEYF_CONTROL | HOTKEYF_ALT));
    Chord(k, {VK_CONTROL}, 'D');
    EXPECT_EQ(SendMessageW(k, HKM_GETHOTKEY, 0, 0), MAKEWORD('D', HOTKEYF_CONTROL));
    EXPECT_EQ(SendMessageW(k, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_WANTARROWS);
}

// The parent's WM_CTLCOLOREDIT brush fills the field, WM_CTLCOLORSTATIC's when disabled.
HBRUSH g_editBrush = nullptr, g_staticBrush = nullptr;
WNDPROC g_hostProc = nullptr;
LRESULT CALLBACK ColouringHost(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CTLCOLOREDIT)
        return reinterpret_cast<LRESULT>(g_editBrush);
    if (m == WM_CTLCOLORSTATIC)
        return reinterpret_cast<LRESULT>(g_staticBrush);
    return CallWindowProcW(g_hostProc, h, m, w, l);
}

TEST_F(HotKeyFixture, ClassicLookMatchesTheGoldenImage) {
    // Normal, disabled, and focused while Ctrl is held down ("pressed"): the modifiers so far show with an
    // open end.
    HWND normal = Field(0, 10, 10, 100);
    HWND disabled = Field(WS_DISABLED, 10, 70, 102);
    HWND pressed = Field(0, 10, 100, 103);
    SendMessageW(normal, HKM_SETHOTKEY, MAKEWORD('P', HOTKEYF_CONTROL | HOTKEYF_SHIFT), 0);
    SendMessageW(disabled, HKM_SETHOTKEY, MAKEWORD(VK_F9, HOTKEYF_ALT), 0);
    SetFocus(pressed);
    UserTest::Key(VK_CONTROL, false);
    Drain();
    ExpectGolden("hotkey.png");
    UserTest::Key(VK_CONTROL, true);
    Drain();
    EXPECT_EQ(SendMessageW(pressed, HKM_GETHOTKEY, 0, 0), 0);  // a modifier alone is no hot key
    ExpectPrintClientMatches(normal);
    // Colours from the parent.
    g_editBrush = CreateSolidBrush(RGB(255, 255, 200));
    g_staticBrush = CreateSolidBrush(RGB(200, 200, 255));
    g_hostProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_host.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ColouringHost)));
    InvalidateRect(normal, nullptr, TRUE);
    InvalidateRect(disabled, nullptr, TRUE);
    UpdateWindow(m_host.hwnd);
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(Platform::RenderWindow(m_host.hwnd, px, w, h));
    EXPECT_EQ(px[static_cast<size_t>(20) * w + 140] & 0xFFFFFF, 0xFFFFC8u);  // inside `normal`
    EXPECT_EQ(px[static_cast<size_t>(80) * w + 140] & 0xFFFFFF, 0xC8C8FFu);  // inside `disabled`
    SetWindowLongPtrW(m_host.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_hostProc));
    DeleteObject(g_editBrush);
    DeleteObject(g_staticBrush);
}

}  // namespace
