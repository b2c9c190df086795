// The tab control: messages, selection notifications from clicks and keys, hot tracking, and its look.
#include "ControlTest.h"

namespace {

class TabFixture : public ControlTest::Fixture {
protected:
    HWND Tabs(DWORD style = 0, int x = 5, int y = 5, int cx = 300, int cy = 100, int id = 100) {
        HWND t = Make(WC_TABCONTROLW, style, x, y, cx, cy, id);
        const wchar_t* names[] = {L"General", L"Scan", L"Updates", L"Advanced"};
        for (int i = 0; i < 4; ++i) {
            TCITEMW it{};
            it.mask = TCIF_TEXT | TCIF_PARAM;
            it.pszText = const_cast<LPWSTR>(names[i]);
            it.lParam = 10 + i;
            EXPECT_EQ(TabCtrl_InsertItem(t, i, &it), i);
        }
        return t;
    }
    static RECT ItemRect(HWND t, int i) {
        RECT r{};
        TabCtrl_GetItemRect(t, i, &r);
        return r;
    }
};

TEST_F(TabFixture, MessagesAnswerAsWindowsDoes) {
    HWND t = Tabs();
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
    } cases[] = {
        {"count", TCM_GETITEMCOUNT, 0, 0, 4},
        {"the first tab is selected", TCM_GETCURSEL, 0, 0, 0},
        {"set selection returns the old one", TCM_SETCURSEL, 2, 0, 0},
        {"selection", TCM_GETCURSEL, 0, 0, 2},
        {"focus follows", TCM_GETCURFOCUS, 0, 0, 2},
        {"out of range", TCM_SETCURSEL, 9, 0, -1},
        {"extended style", TCM_SETEXTENDEDSTYLE, 0, TCS_EX_FLATSEPARATORS, 0},
        {"extended style read", TCM_GETEXTENDEDSTYLE, 0, 0, TCS_EX_FLATSEPARATORS},
        {"one row", TCM_GETROWCOUNT, 0, 0, 1},
        {"delete out of range", TCM_DELETEITEM, 7, 0, FALSE},
    };
    for (auto& c : cases)
        EXPECT_EQ(SendMessageW(t, c.msg, c.wp, c.lp), c.result) << c.what;
    // TCM_SETCURSEL says nothing to the parent.
    EXPECT_TRUE(m_host.Codes().empty());
    // Items read back, in both character sets.
    wchar_t text[32] = {};
    TCITEMW it{};
    it.mask = TCIF_TEXT | TCIF_PARAM;
    it.pszText = text;
    it.cchTextMax = 32;
    ASSERT_TRUE(TabCtrl_GetItem(t, 1, &it));
    EXPECT_STREQ(text, L"Scan");
    EXPECT_EQ(it.lParam, 11);
    char narrow[32] = {};
    TCITEMA a{};
    a.mask = TCIF_TEXT;
    a.pszText = narrow;
    a.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(t, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&a)));
    EXPECT_STREQ(narrow, "Updates");
    // Tabs lie side by side from the left; hit tests find them.
    RECT r0 = ItemRect(t, 0), r1 = ItemRect(t, 1);
    EXPECT_EQ(r0.left, 2);
    EXPECT_EQ(r1.left, r0.right);
    EXPECT_EQ(r0.top, 2);
    TCHITTESTINFO hi{};
    hi.pt = {r1.left + 3, r1.top + 3};
    EXPECT_EQ(TabCtrl_HitTest(t, &hi), 1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
    hi.pt = {290, 5};
    EXPECT_EQ(TabCtrl_HitTest(t, &hi), -1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(TCHT_NOWHERE));
    // A fixed size applies to the height, and to the width with TCS_FIXEDWIDTH.
    TabCtrl_SetItemSize(t, 80, 30);
    EXPECT_EQ(ItemRect(t, 0).bottom - ItemRect(t, 0).top, 30);
    EXPECT_NE(ItemRect(t, 0).right - ItemRect(t, 0).left, 80);
    HWND fixed = Tabs(TCS_FIXEDWIDTH, 5, 110, 300, 80, 101);
    TabCtrl_SetItemSize(fixed, 60, 24);
    EXPECT_EQ(ItemRect(fixed, 1).left, 62);
    EXPECT_EQ(ItemRect(fixed, 1).right, 122);
    // The page rectangle and the window rectangle convert both ways.
    RECT page{0, 0, 300, 100};
    TabCtrl_AdjustRect(t, FALSE, &page);
    EXPECT_GT(page.top, 30);
    RECT back = page;
    TabCtrl_AdjustRect(t, TRUE, &back);
    EXPECT_EQ(back.top, 0);
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.right, 300);
    EXPECT_EQ(back.bottom, 100);
    // Deleting before the selection keeps it on the same tab.
    EXPECT_TRUE(TabCtrl_DeleteItem(t, 0));
    EXPECT_EQ(TabCtrl_GetCurSel(t), 1);
    EXPECT_TRUE(TabCtrl_DeleteAllItems(t));
    EXPECT_EQ(TabCtrl_GetCurSel(t), -1);
}

TEST_F(TabFixture, ClicksAndKeysChangeTheSelection) {
    HWND t = Tabs(TCS_HOTTRACK);
    RECT r2 = ItemRect(t, 2);
    m_host.notes.clear();
    Click(t, r2.left + 5, r2.top + 5);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 2);
    EXPECT_EQ(GetFocus(), t);
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));
    // A parent answering TRUE to TCN_SELCHANGING keeps the tab.
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        r = TRUE;
        return nm->code == TCN_SELCHANGING;
    };
    RECT r0 = ItemRect(t, 0);
    Click(t, r0.left + 5, r0.top + 5);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 2);
    m_host.answer = nullptr;
    // Arrow keys move one tab, Home and End to the ends.
    m_host.notes.clear();
    Press(t, VK_RIGHT);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 3);
    Press(t, VK_RIGHT);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 3);
    Press(t, VK_HOME);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 0);
    Press(t, VK_LEFT);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 0);
    EXPECT_EQ(m_host.Count(TCN_KEYDOWN), 4);
    EXPECT_EQ(m_host.Count(TCN_SELCHANGE), 2);
    // Setting the focus without TCS_BUTTONS selects, with the notifications.
    m_host.notes.clear();
    TabCtrl_SetCurFocus(t, 1);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 1);
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
    // A double click reaches the control as a press.
    RECT r3 = ItemRect(t, 3);
    DoubleClick(t, r3.left + 5, r3.top + 5);
    EXPECT_EQ(TabCtrl_GetCurSel(t), 3);
    // Right clicks report NM_RCLICK.
    m_host.notes.clear();
    RightClick(t, r3.left + 5, r3.top + 5);
    EXPECT_TRUE(m_host.Has(NM_RCLICK));
}

TEST_F(TabFixture, ClassicLookMatchesTheGoldenImage) {
    // Normal, focused, disabled, and a hot-tracked tab under the mouse (with a button-style one held).
    HWND normal = Tabs(0, 5, 5, 200, 60, 100);
    HWND focused = Tabs(0, 212, 5, 200, 60, 101);
    HWND disabled = Tabs(WS_DISABLED, 5, 75, 200, 60, 102);
    HWND hot = Tabs(TCS_HOTTRACK, 212, 75, 200, 60, 103);
    HWND buttons = Tabs(TCS_BUTTONS, 5, 145, 300, 40, 104);
    TabCtrl_SetCurSel(focused, 1);
    TabCtrl_SetCurSel(buttons, 2);
    SetFocus(focused);
    RECT r = ItemRect(hot, 2);
    POINT p = Screen(hot, r.left + 5, r.top + 5);
    SetCursorPos(p.x, p.y);
    Drain();
    (void)normal;
    (void)disabled;
    (void)buttons;
    ExpectGolden("tab.png");
    ExpectPrintClientMatches(focused);
}

}  // namespace
