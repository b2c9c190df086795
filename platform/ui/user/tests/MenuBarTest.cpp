// The menu bar from the keyboard (Alt, F10, Alt+letter, Left and Right) and the mouse moving along it,
// submenu arrows, and WM_CONTEXTMENU from a right click, Shift+F10 and the Applications key.
#include "ControlPictures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace UserTest;

namespace {

// None of the ids is 0, since g_command uses 0 for "nothing chosen".
constexpr UINT kOpen = 101, kCopy = 201, kMore = 202, kDeep = 301;

std::vector<HMENU> g_popups;  // WM_INITMENUPOPUP, in order
UINT g_command = 0;
// What one WM_CONTEXTMENU carried: the window named in wParam, and lParam with the packed screen
// point, or -1 from the keyboard.
struct Context {
    HWND from;
    LPARAM at;
};
std::vector<Context> g_context;

// Serves both the top window and its child and records into globals, as a window procedure has no
// access to the fixture.
LRESULT CALLBACK BarProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITMENUPOPUP:
            g_popups.push_back(reinterpret_cast<HMENU>(w));
            break;
        case WM_COMMAND:
            g_command = LOWORD(w);
            return 0;
        case WM_CONTEXTMENU:
            g_context.push_back(Context{reinterpret_cast<HWND>(w), l});
            // Must go on to DefWindowProcW, which passes the message to the parent window. That is
            // why one gesture on the child is recorded twice.
            break;
    }
    return DefWindowProcW(h, m, w, l);
}

class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        // The class stays registered for the whole process, and registering the name again would
        // fail, so the first test does it for all.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = BarProc;
            wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
            wc.lpszClassName = L"MenuBarTest";
            ASSERT_TRUE(RegisterClassExW(&wc));
            registered = true;
        }
        m_file = CreatePopupMenu();
        AppendMenuW(m_file, MF_STRING, kOpen, L"&Open");
        m_edit = CreatePopupMenu();
        AppendMenuW(m_edit, MF_STRING, kCopy, L"&Copy");
        m_more = CreatePopupMenu();
        AppendMenuW(m_more, MF_STRING, kDeep, L"&Deep");
        AppendMenuW(m_edit, MF_POPUP, reinterpret_cast<UINT_PTR>(m_more), L"&More");
        // The bar takes over its popups, and the window takes over the bar, so DestroyWindow in
        // TearDown frees all the menus with it.
        HMENU bar = CreateMenu();
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_file), L"&File");
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_edit), L"&Edit");
        m_hwnd = CreateWindowExW(0, L"MenuBarTest", L"Bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                 nullptr, bar, nullptr, nullptr);
        m_child = CreateWindowExW(0, L"MenuBarTest", L"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 60, m_hwnd,
                                  nullptr, nullptr, nullptr);
        SetActiveWindow(m_hwnd);
        // With the focus on the child, menu keys have to find their way from there to the bar of
        // its parent.
        SetFocus(m_child);
        UpdateWindow(m_hwnd);
        Pump();
        // Cleared after the pump, so nothing recorded while the windows were set up counts in a
        // test.
        g_popups.clear();
        g_command = 0;
        g_context.clear();
    }
    void TearDown() override {
        DestroyWindow(m_hwnd);
        Pump();
    }
    HWND m_hwnd = nullptr, m_child = nullptr;
    HMENU m_file = nullptr, m_edit = nullptr, m_more = nullptr;
};

// popups lists the menus expected to open, in order, as indices into the menus array of the test;
// command is 0 when nothing is chosen.
struct KeyCase {
    const char* what;
    std::vector<std::pair<WORD, bool>> keys;  // (key, up)
    std::vector<int> popups;                  // 0 File, 1 Edit, 2 More
    UINT command;
};

// Every sequence is queued before the loops run it, as typed.
TEST_F(MenuBar, KeyboardOpensAndWalksTheMenus) {
    auto down = [](WORD vk) { return std::pair{vk, false}; };
    auto up = [](WORD vk) { return std::pair{vk, true}; };
    // A menu opened by key has its first item selected. In the first case Alt enters the bar at
    // File, Right moves to Edit without opening anything, Down opens Edit and Enter takes Copy, so
    // File never appears in popups. In the submenu case Down moves from Copy to More, Right opens
    // it and Enter takes Deep.
    const KeyCase cases[] = {
        {"Alt alone, Right, Down, Enter",
         {down(VK_MENU), up(VK_MENU), down(VK_RIGHT), down(VK_DOWN), down(VK_RETURN)},
         {1},
         kCopy},
        {"Alt+F, Right to the next menu, Enter",
         {down(VK_MENU), down('F'), up('F'), up(VK_MENU), down(VK_RIGHT), down(VK_RETURN)},
         {0, 1},
         kCopy},
        {"Alt+E, Left back to File",
         {down(VK_MENU), down('E'), up('E'), up(VK_MENU), down(VK_LEFT), down(VK_RETURN)},
         {1, 0},
         kOpen},
        {"F10, Enter, Enter", {down(VK_F10), up(VK_F10), down(VK_RETURN), down(VK_RETURN)}, {0}, kOpen},
        {"Alt+E, Down, Right into the submenu, Enter",
         {down(VK_MENU), down('E'), up('E'), up(VK_MENU), down(VK_DOWN), down(VK_RIGHT), down(VK_RETURN)},
         {1, 2},
         kDeep},
        {"Alt+E, Escape, Escape: nothing chosen",
         {down(VK_MENU), down('E'), up('E'), up(VK_MENU), down(VK_ESCAPE)},
         {1},
         0},
    };
    HMENU menus[] = {m_file, m_edit, m_more};
    for (const KeyCase& c : cases) {
        g_popups.clear();
        g_command = 0;
        for (auto [vk, isUp] : c.keys)
            Key(vk, isUp);
        // An open menu runs its own message loop inside this call and returns when the menu
        // closes. Keys sent afterwards would come too late, so the whole sequence has to be
        // waiting in the queue.
        Pump();
        std::vector<HMENU> expected;
        for (int i : c.popups)
            expected.push_back(menus[i]);
        // Compares order and number, so a menu that opens twice fails too.
        EXPECT_EQ(g_popups, expected) << c.what;
        EXPECT_EQ(g_command, c.command) << c.what;
    }
}

// With a menu open from a click, the pointer moving onto the next bar item opens its menu instead.
TEST_F(MenuBar, HoverMovesAlongTheBar) {
    // GetMenuItemRect gives screen coordinates, which the mouse calls below take as they are.
    RECT file, edit;
    ASSERT_TRUE(GetMenuItemRect(m_hwnd, GetMenu(m_hwnd), 0, &file));
    ASSERT_TRUE(GetMenuItemRect(m_hwnd, GetMenu(m_hwnd), 1, &edit));
    Click((file.left + file.right) / 2, (file.top + file.bottom) / 2);
    MouseTo((edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2);
    // Ends the menu's loop without choosing anything, so g_command stays 0.
    Press(VK_ESCAPE);
    Pump();
    EXPECT_EQ(g_popups, (std::vector<HMENU>{m_file, m_edit}));
    EXPECT_EQ(g_command, 0u);
}

// A submenu item carries an arrow at its right end in the menu text colour.
TEST_F(MenuBar, SubmenuItemsShowAnArrow) {
    // The hook procedure is a lambda without captures, so it can reach nothing but statics. -1
    // means the menu has not been looked at yet; from 0 up it is the number of matching pixels.
    static int s_ink = -1;
    static HMENU s_edit;
    s_edit = m_edit;
    s_ink = -1;
    auto probe = [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        // Keys pressed with Alt down arrive as WM_SYSKEYDOWN, so the first WM_KEYDOWN is the
        // Escape. At that moment the menu is open and has not yet handled the key that closes it.
        if (code == HC_ACTION && s_ink < 0 && m->message == WM_KEYDOWN) {
            HWND menu = FindWindowW(L"#32768", nullptr);
            RECT item;
            std::vector<uint32_t> px;
            int w = 0, h = 0;
            // Item 1 of Edit is More, the one with a submenu.
            if (menu && GetMenuItemRect(nullptr, s_edit, 1, &item) &&
                Platform::RenderWindow(menu, px, w, h)) {
                RECT wr;
                GetWindowRect(menu, &wr);
                // The item rectangle is in screen coordinates, while the pixels start at the
                // corner of the menu window.
                OffsetRect(&item, -wr.left, -wr.top);
                COLORREF ink = GetSysColor(COLOR_MENUTEXT);
                // A COLORREF has red in its low byte and the pixels have blue there, so the
                // channels are put together in the other order.
                uint32_t want = (GetRValue(ink) << 16) | (GetGValue(ink) << 8) | GetBValue(ink);
                // Counting starts once the picture is there; had it failed, -1 would let a later
                // key try again.
                s_ink = 0;
                for (int y = item.top; y < item.bottom; ++y)
                    for (int x = item.right - 14; x < item.right; ++x)
                        s_ink += (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF) == want;
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    };
    // Hooks this thread alone. It runs as messages are fetched, inside the menu's own loop too,
    // where the test code itself has no turn.
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, probe, nullptr, GetCurrentThreadId());
    Key(VK_MENU, false);
    Key('E', false);
    Key('E', true);
    Key(VK_MENU, true);
    Press(VK_ESCAPE);
    Pump();
    UnhookWindowsHookEx(hook);
    // Also fails if the menu was never captured, as the count is then still -1.
    EXPECT_GT(s_ink, 6) << "no arrow";
}

// A right click gives WM_CONTEXTMENU with the screen point, passed from the child to its parent; Shift+F10
// and the Applications key give it with -1.
TEST_F(MenuBar, ContextMenuFromMouseAndKeys) {
    POINT p{30, 20};
    ClientToScreen(m_child, &p);
    SetCursorPos(p.x, p.y);
    MouseInput(MOUSEEVENTF_RIGHTDOWN);
    MouseInput(MOUSEEVENTF_RIGHTUP);
    Pump();
    // Shift is held around F10, since F10 alone would enter the menu bar.
    Key(VK_SHIFT, false);
    Press(VK_F10);
    Key(VK_SHIFT, true);
    Press(VK_APPS);
    Pump();
    // Three gestures recorded by two windows each.
    ASSERT_EQ(g_context.size(), 6u) << "each reaches the child and then its parent";
    LPARAM where[] = {MAKELPARAM(p.x, p.y), -1, -1};
    for (size_t i = 0; i < 3; ++i) {
        // The child's records are the even ones, each followed by its parent's.
        EXPECT_EQ(g_context[2 * i].from, m_child) << i;
        EXPECT_EQ(g_context[2 * i].at, where[i]) << i;
    }
}

}  // namespace
