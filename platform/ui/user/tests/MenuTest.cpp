// Menus: items, the system menu, and TrackPopupMenu's modal loop with owner-drawn items and the "#32768"
// window.
#include "UserTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace UserTest;

namespace {

// Both OwnerProc and the CBT hook write here, so a test can see where the creation of the menu
// window falls among the owner's messages.
Log g_log;
// The script of a test. TrackPopupMenu does not return until the menu closes, so input is injected
// from inside its loop: each idle message runs one step, and the loop must use up that step's
// input before it goes idle again.
std::vector<std::function<void(HWND menuWnd)>> g_steps;
// Index of the next step. It keeps its value after a menu closes, so a test that assigns a second
// script must set it back to 0, or the first idle message finds the script used up and ends the
// menu.
size_t g_next;

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
        case WM_INITMENU:
        case WM_INITMENUPOPUP:
        case WM_UNINITMENUPOPUP:
        case WM_MENUSELECT:
        case WM_COMMAND:
            g_log.Add(h, m, w, l);
            break;
        case WM_MEASUREITEM: {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            // The structure behind lParam lasts only as long as the message, so its fields are
            // logged in place of the pointer: the item ID as wParam and the item data as lParam.
            // WM_DRAWITEM does the same with the item state.
            g_log.Add(h, m, mis->itemID, mis->itemData);
            mis->itemWidth = 80;
            mis->itemHeight = 20;
            return TRUE;
        }
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
            g_log.Add(h, m, dis->itemID, dis->itemState);
            // The selected state changes the colour, so a redraw on selection is visible. The
            // brush is made for each draw and has to be deleted here, or every item drawn would
            // leak a GDI object.
            HBRUSH b = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(0, 128, 0));
            FillRect(dis->hDC, &dis->rcItem, b);
            DeleteObject(b);
            return TRUE;
        }
        case WM_ENTERIDLE:
            // Dialog boxes send WM_ENTERIDLE too, with another code; only a menu going idle may
            // advance the script.
            if (w == MSGF_MENU) {
                if (g_next < g_steps.size())
                    g_steps[g_next++](reinterpret_cast<HWND>(l));
                else
                    EndMenu();  // the script ran out: stop rather than hang
            }
            return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

std::vector<HWND> g_menuWindows;
// There is one slot for the replaced procedure, so it serves as long as all the menu windows
// subclassed share the same one.
WNDPROC g_menuOriginal;
std::vector<UINT> g_subclassSaw;
LRESULT CALLBACK MenuSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT || m == WM_ERASEBKGND || m == WM_NCPAINT)
        g_subclassSaw.push_back(m);
    // Everything is passed on, so the menu behaves as it would without the subclass.
    return CallWindowProcW(g_menuOriginal, h, m, w, l);
}
// Catches the menu window while it is being created, before its first messages, so the subclass is
// in place for the first paint. For HCBT_CREATEWND, wParam is the new window and lParam points to
// its creation data.
LRESULT CALLBACK CbtMenus(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_CREATEWND) {
        auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(l);
        HWND h = reinterpret_cast<HWND>(w);
        if (ClassOf(h) == L"#32768") {
            EXPECT_NE(cbt->lpcs->style & WS_POPUP, 0);
            g_menuWindows.push_back(h);
            g_log.Add(h, HookId(WH_CBT, code), 0, 0);
            g_menuOriginal = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MenuSubclass)));
        }
    }
    // The result must come from the next hook: a nonzero value for HCBT_CREATEWND would stop the
    // window from being created.
    return CallNextHookEx(nullptr, code, w, l);
}

// Gives each test a visible owner and a popup of six items. By position: 0 to 2 are the
// owner-drawn 200 to 202, 3 is the separator, 4 is 210 and 5 is the grayed 211. The tests rely on
// these positions, so a change here moves their numbers.
class MenuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = L"TelvarMenuOwner";
        RegisterClassExW(&wc);
        m_owner = CreateWindowExW(0, L"TelvarMenuOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  400, 300, nullptr, nullptr, nullptr, nullptr);
        m_menu = CreatePopupMenu();
        // With MF_OWNERDRAW the last argument is not text but the item data, which comes back in
        // WM_MEASUREITEM: 0x50 for item 200, 0x51 for 201, 0x52 for 202.
        for (UINT i = 0; i < 3; ++i)
            AppendMenuW(m_menu, MF_OWNERDRAW, 200 + i,
                        reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0x50 + i)));
        AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(m_menu, MF_STRING, 210, L"&Quarantine");
        AppendMenuW(m_menu, MF_STRING | MF_GRAYED, 211, L"&Delete");
        // These globals outlive a test, so each one starts by emptying them.
        g_steps.clear();
        g_next = 0;
        g_menuWindows.clear();
        g_subclassSaw.clear();
    }
    void TearDown() override {
        g_log.Stop();
        // The popup is not attached to the owner, so destroying the window would not free it.
        // Submenus go with it.
        DestroyMenu(m_menu);
        DestroyWindow(m_owner);
    }
    // The screen point in the middle of item `i` of the open menu window.
    static POINT ItemPoint(HWND menuWnd, int i) {
        // The window is asked for its menu, so this also works for a window that shows a submenu.
        // The null window below lets GetMenuItemRect find the popup's window by itself, and the
        // rectangle is in screen coordinates.
        HMENU h = reinterpret_cast<HMENU>(SendMessageW(menuWnd, MN_GETHMENU, 0, 0));
        RECT r{};
        GetMenuItemRect(nullptr, h, i, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    HWND m_owner = nullptr;
    HMENU m_menu = nullptr;
};

}  // namespace

TEST_F(MenuFixture, ClickOnAnOwnerDrawnItemReturnsItsCommandInWindowsMessageOrder) {
    HHOOK hook = SetWindowsHookExW(WH_CBT, CbtMenus, nullptr, GetCurrentThreadId());
    // Pointing and clicking are separate steps, so the menu goes idle between them and has drawn
    // the selection before the click closes it.
    g_steps = {[this](HWND w) {
                   EXPECT_EQ(reinterpret_cast<HMENU>(SendMessageW(w, MN_GETHMENU, 0, 0)), m_menu);
                   POINT p = ItemPoint(w, 1);
                   MouseTo(p.x, p.y);
               },
               [this](HWND w) {
                   POINT p = ItemPoint(w, 1);
                   Click(p.x, p.y);
               }};
    g_log.Start();
    // TPM_RETURNCMD makes the result the chosen command instead of a success flag. Both steps run
    // inside this call.
    UINT cmd =
        static_cast<UINT>(TrackPopupMenuEx(m_menu, TPM_RETURNCMD | TPM_LEFTALIGN, 50, 60, m_owner, nullptr));
    auto log = g_log.Stop();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(cmd, 201u);
    ASSERT_EQ(g_menuWindows.size(), 1u);
    EXPECT_FALSE(IsWindow(g_menuWindows[0]));
    // The hook's subclass saw the menu window paint.
    EXPECT_NE(std::find(g_subclassSaw.begin(), g_subclassSaw.end(), static_cast<UINT>(WM_PAINT)),
              g_subclassSaw.end());

    // Collapse repeats of drawing and selection to check the order of the phases.
    std::vector<UINT> phases;
    // Only neighbours are merged: the three WM_MEASUREITEM become one, while WM_DRAWITEM appears
    // again after a WM_MENUSELECT.
    for (auto& e : log)
        if (phases.empty() || phases.back() != e.msg)
            phases.push_back(e.msg);
    const UINT created = HookId(WH_CBT, HCBT_CREATEWND);
    // Items are measured before the window is created, since its size depends on them. The first
    // WM_DRAWITEM is the opening paint, the second the redraw for the selection.
    EXPECT_EQ(phases, (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_MEASUREITEM,
                                         created, WM_DRAWITEM, WM_MENUSELECT, WM_DRAWITEM, WM_MENUSELECT,
                                         WM_EXITMENULOOP, WM_UNINITMENUPOPUP}));
    std::vector<std::pair<WPARAM, LPARAM>> measured;
    for (auto& e : log)
        if (e.msg == WM_MEASUREITEM)
            measured.emplace_back(e.wParam, e.lParam);
    EXPECT_EQ(measured, (std::vector<std::pair<WPARAM, LPARAM>>{{200, 0x50}, {201, 0x51}, {202, 0x52}}));
    // The selection drew item 201 selected; the last WM_MENUSELECT closes the menu.
    bool drewSelected = false;
    for (auto& e : log)
        drewSelected |= e.msg == WM_DRAWITEM && e.wParam == 201 && (e.lParam & ODS_SELECTED);
    EXPECT_TRUE(drewSelected);
    auto lastSelect =
        std::find_if(log.rbegin(), log.rend(), [](const Entry& e) { return e.msg == WM_MENUSELECT; });
    // A closing menu reports flags of 0xFFFF in the high word and a null menu.
    EXPECT_EQ(lastSelect->wParam, MAKEWPARAM(0, 0xFFFF));
    EXPECT_EQ(lastSelect->lParam, 0);
    // No WM_COMMAND with TPM_RETURNCMD.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Entry& e) { return e.msg == WM_COMMAND; }), 0);
}

TEST_F(MenuFixture, KeyboardChoosesSkipsSeparatorsAndPostsTheCommand) {
    // Up from nothing goes to the last item, which is grayed: Enter does not choose it. Up twice more passes
    // the separator.
    g_steps = {[](HWND) { Press(VK_UP); }, [](HWND) { Press(VK_RETURN); }, [](HWND) { Press(VK_UP); },
               [](HWND) { Press(VK_UP); }, [](HWND) { Press(VK_RETURN); }};
    g_log.Start();
    // Without TPM_RETURNCMD the result only tells success and the command is posted to the owner,
    // so it is fetched from the queue below. The steps go 211, Enter ignored, 210, over the
    // separator to 202, Enter.
    EXPECT_TRUE(TrackPopupMenu(m_menu, 0, 30, 30, 0, m_owner, nullptr));
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, m_owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(m.wParam, 202u);
    g_log.Stop();
    // Had Enter closed the menu on item 211, the count would have stopped at 2.
    EXPECT_EQ(g_next, 5u);  // the grayed item's Enter did not end the menu

    // A mnemonic chooses at once; Escape and a click outside cancel.
    g_steps = {[](HWND) { Press('Q'); }};
    g_next = 0;
    EXPECT_EQ(TrackPopupMenuEx(m_menu, TPM_RETURNCMD, 30, 30, m_owner, nullptr), 210);
    g_steps = {[](HWND) { Press(VK_ESCAPE); }};
    g_next = 0;
    EXPECT_EQ(TrackPopupMenuEx(m_menu, TPM_RETURNCMD, 30, 30, m_owner, nullptr), 0);
    g_steps = {[](HWND) { Click(390, 290); }};
    g_next = 0;
    // The menu opens at (30, 30), and (390, 290) is beyond its edge though still over the owner.
    EXPECT_EQ(TrackPopupMenuEx(m_menu, TPM_RETURNCMD, 30, 30, m_owner, nullptr), 0);
}

TEST_F(MenuFixture, SubmenusOpenAndTheirCommandsAreChosen) {
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 300, L"Quick scan");
    AppendMenuW(sub, MF_STRING, 301, L"Full scan");
    // With MF_POPUP the ID argument carries the submenu's handle. From here on the parent menu
    // owns it, so TearDown's DestroyMenu frees both.
    AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"&Scan");
    g_steps = {[](HWND) { Press('S'); }, [](HWND) { Press(VK_DOWN); }, [](HWND) { Press(VK_RETURN); }};
    // S opens the submenu with its first item, 300, selected; Down moves to 301 and Enter chooses
    // it.
    EXPECT_EQ(TrackPopupMenuEx(m_menu, TPM_RETURNCMD, 30, 30, m_owner, nullptr), 301);
    // For an item with a submenu, the byte above the flags holds the submenu's item count, here 2.
    EXPECT_EQ(GetMenuState(m_menu, 6, MF_BYPOSITION), (2u << 8) | MF_POPUP);
}

TEST_F(MenuFixture, ItemsByPositionAndCommand) {
    MENUITEMINFOW mi{sizeof(mi)};
    mi.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA | MIIM_STATE;
    mi.dwTypeData = const_cast<LPWSTR>(L"&Update");
    mi.wID = 220;
    mi.dwItemData = 99;
    mi.fState = MFS_CHECKED;
    // FALSE means that 210 is a command, not a position. The new item takes position 4, and 210
    // and 211 move to 5 and 6.
    ASSERT_TRUE(InsertMenuItemW(m_menu, 210, FALSE, &mi));  // before the command 210
    EXPECT_EQ(GetMenuItemID(m_menu, 4), 220u);
    EXPECT_EQ(GetMenuItemCount(m_menu), 7);
    wchar_t buf[32];
    MENUITEMINFOW out{sizeof(out)};
    out.fMask = MIIM_STRING | MIIM_DATA | MIIM_STATE;
    out.dwTypeData = buf;
    // On input cch is the room in the buffer; on return it is the length of the text without its
    // terminator, so "&Update" gives 7.
    out.cch = 32;
    ASSERT_TRUE(GetMenuItemInfoW(m_menu, 220, FALSE, &out));
    EXPECT_STREQ(buf, L"&Update");
    EXPECT_EQ(out.cch, 7u);
    EXPECT_EQ(out.dwItemData, 99u);
    // CheckMenuItem and EnableMenuItem return the state before the change, and -1 for a command
    // the menu does not have.
    EXPECT_EQ(CheckMenuItem(m_menu, 220, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(m_menu, 220, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(EnableMenuItem(m_menu, 211, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    EXPECT_EQ(CheckMenuItem(m_menu, 999, MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(GetMenuStringW(m_menu, 5, buf, 32, MF_BYPOSITION), 11);
    EXPECT_STREQ(buf, L"&Quarantine");
    EXPECT_EQ(GetMenuItemID(m_menu, 3), static_cast<UINT>(0));  // the separator
    ASSERT_TRUE(DeleteMenu(m_menu, 220, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(m_menu), 6);
    EXPECT_FALSE(DeleteMenu(m_menu, 220, MF_BYCOMMAND));

    // The window owns this menu, so the test does not destroy it. Asking again must give the same
    // handle, not another copy.
    HMENU sys = GetSystemMenu(m_owner, FALSE);
    ASSERT_TRUE(sys);
    EXPECT_EQ(GetSystemMenu(m_owner, FALSE), sys);
    // A missing item would give -1, which has the MF_GRAYED bit set, so a zero here also shows
    // that SC_CLOSE exists.
    EXPECT_EQ(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // The owner is neither minimised nor maximised, so there is nothing to restore.
    EXPECT_EQ(GetMenuState(sys, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(GetMenuDefaultItem(sys, FALSE, 0), static_cast<UINT>(SC_CLOSE));
}
