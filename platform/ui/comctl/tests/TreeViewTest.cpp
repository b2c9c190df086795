// The tree view: messages, expansion and selection notifications, hit tests, input and the classic look.
#include "ControlTest.h"

namespace {

// Builds small tree views and checks them from four sides: the answers to messages, the hit test
// along a row, mouse, key and wheel input, and the drawn picture. Build() fills a control with the
// same six items for each test and returns their handles, and the other helpers wrap inserting an
// item and reading its text or rectangle. The host records notifications in m_host.notes, while
// m_host.peek inspects them as they arrive and m_host.answer can refuse them. Expansion, caret and
// scroll position carry over within a test, so the order of its steps matters.
class TreeFixture : public ControlTest::Fixture {
protected:
    HWND Tree(DWORD style, int x = 0, int y = 0, int cx = 200, int cy = 150, int id = 100) {
        return Make(WC_TREEVIEWW, style, x, y, cx, cy, id, WS_EX_CLIENTEDGE);
    }
    // The text pointer loses its const only because the structure's field is shared with calls
    // that write to it. With the default TVI_LAST siblings keep the order of the calls, which the
    // walks in the tests rely on.
    static HTREEITEM Add(HWND t, HTREEITEM parent, const wchar_t* text, LPARAM data = 0,
                         HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCTW is{};
        is.hParent = parent;
        is.hInsertAfter = after;
        is.item.mask = TVIF_TEXT | TVIF_PARAM;
        is.item.pszText = const_cast<LPWSTR>(text);
        is.item.lParam = data;
        return TreeView_InsertItem(t, &is);
    }
    // Reads at most 63 characters and the terminator. The buffer starts zeroed, so a failed call
    // gives an empty string unless the control wrote to it.
    static std::wstring Text(HWND t, HTREEITEM item) {
        wchar_t buf[64] = {};
        TVITEMW it{};
        it.mask = TVIF_TEXT;
        it.hItem = item;
        it.pszText = buf;
        it.cchTextMax = 64;
        TreeView_GetItem(t, &it);
        return buf;
    }
    // Asks for the rectangle of the text alone, in client coordinates. The result of the call is
    // dropped, so use it only on items whose ancestors are all expanded; an item in a closed
    // branch has no rectangle.
    static RECT TextRect(HWND t, HTREEITEM item) {
        RECT r{};
        (void)TreeView_GetItemRect(t, item, &r, TRUE);
        return r;
    }
    // A small tree: Drives (C: (Windows, Users), D:), Network.
    struct Items {
        HTREEITEM drives, c, windows, users, d, network;
    };
    // Leaves each branch closed. The item data runs from 1 to 6 in the order of insertion, so C:
    // carries 2, a value checked later through TVIF_PARAM.
    static Items Build(HWND t) {
        Items i{};
        i.drives = Add(t, TVI_ROOT, L"Drives", 1);
        i.c = Add(t, i.drives, L"C:", 2);
        i.windows = Add(t, i.c, L"Windows", 3);
        i.users = Add(t, i.c, L"Users", 4);
        i.d = Add(t, i.drives, L"D:", 5);
        i.network = Add(t, TVI_ROOT, L"Network", 6);
        return i;
    }
};

TEST_F(TreeFixture, MessagesAnswerAsWindowsDoes) {
    HWND t = Tree(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    Items i = Build(t);
    // Counts all items, including the four that are hidden in closed branches.
    EXPECT_EQ(TreeView_GetCount(t), 6u);
    struct Case {
        const char* what;
        UINT code;
        // The item a walk starts from and the one it must reach. Codes that do not depend on a
        // start, such as the root or the caret, pass null.
        HTREEITEM from, want;
    } walks[] = {
        {"root", TVGN_ROOT, nullptr, i.drives},
        {"child of the root", TVGN_CHILD, TVI_ROOT, i.drives},
        {"child", TVGN_CHILD, i.drives, i.c},
        {"next", TVGN_NEXT, i.c, i.d},
        {"no next", TVGN_NEXT, i.d, nullptr},
        {"previous", TVGN_PREVIOUS, i.d, i.c},
        {"parent", TVGN_PARENT, i.windows, i.c},
        {"no parent at the top", TVGN_PARENT, i.drives, nullptr},
        {"first visible", TVGN_FIRSTVISIBLE, nullptr, i.drives},
        {"collapsed children are not visible", TVGN_NEXTVISIBLE, i.drives, i.network},
        {"last visible", TVGN_LASTVISIBLE, nullptr, i.network},
        {"no caret yet", TVGN_CARET, nullptr, nullptr},
    };
    for (auto& w : walks)
        EXPECT_EQ(TreeView_GetNextItem(t, w.from, w.code), w.want) << w.what;

    // TVM_EXPAND asks the parent until the item was expanded once.
    m_host.notes.clear();
    // Four calls, yet one pair of notifications: the first expansion sets TVIS_EXPANDEDONCE, and
    // from then on TVM_EXPAND opens and closes the item without asking. The second call returns
    // FALSE because it changes nothing.
    EXPECT_TRUE(TreeView_Expand(t, i.drives, TVE_EXPAND));
    EXPECT_FALSE(TreeView_Expand(t, i.drives, TVE_EXPAND));  // already open
    EXPECT_TRUE(TreeView_Expand(t, i.drives, TVE_COLLAPSE));
    EXPECT_TRUE(TreeView_Expand(t, i.drives, TVE_EXPAND));
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}));
    EXPECT_EQ(TreeView_GetItemState(t, i.drives, TVIS_EXPANDED | TVIS_EXPANDEDONCE),
              static_cast<UINT>(TVIS_EXPANDED | TVIS_EXPANDEDONCE));
    EXPECT_FALSE(TreeView_Expand(t, i.network, TVE_EXPAND));  // nothing to open
    EXPECT_EQ(TreeView_GetNextVisible(t, i.drives), i.c);
    // A parent refusing TVN_ITEMEXPANDING keeps the item closed.
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        r = TRUE;
        return nm->code == TVN_ITEMEXPANDINGW;
    };
    EXPECT_FALSE(TreeView_Expand(t, i.c, TVE_EXPAND));
    EXPECT_EQ(TreeView_GetItemState(t, i.c, TVIS_EXPANDED), 0u);
    m_host.answer = nullptr;

    // Selection: TVN_SELCHANGING may refuse, TVN_SELCHANGED follows with both items.
    HTREEITEM oldItem = nullptr, newItem = nullptr;
    // A value that differs from TVC_UNKNOWN, so the check below fails if the notification never
    // comes.
    UINT action = 99;
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == TVN_SELCHANGEDW) {
            auto* tv = reinterpret_cast<NMTREEVIEWW*>(nm);
            oldItem = tv->itemOld.hItem;
            newItem = tv->itemNew.hItem;
            action = tv->action;
        }
    };
    EXPECT_TRUE(TreeView_SelectItem(t, i.d));
    EXPECT_EQ(TreeView_GetSelection(t), i.d);
    EXPECT_EQ(newItem, i.d);
    EXPECT_EQ(action, static_cast<UINT>(TVC_UNKNOWN));
    EXPECT_EQ(TreeView_GetItemState(t, i.d, TVIS_SELECTED), static_cast<UINT>(TVIS_SELECTED));
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        r = TRUE;
        return nm->code == TVN_SELCHANGINGW;
    };
    // A refused change makes the call return FALSE and leaves the caret on D:.
    EXPECT_FALSE(TreeView_SelectItem(t, i.network));
    EXPECT_EQ(TreeView_GetSelection(t), i.d);
    m_host.answer = nullptr;
    // Selecting an item inside a closed branch opens it.
    EXPECT_TRUE(TreeView_SelectItem(t, i.users));
    EXPECT_EQ(oldItem, i.d);
    EXPECT_TRUE(TreeView_GetItemState(t, i.c, TVIS_EXPANDED));
    // Collapsing above the caret moves it up.
    EXPECT_TRUE(TreeView_Expand(t, i.drives, TVE_COLLAPSE));
    EXPECT_EQ(TreeView_GetSelection(t), i.drives);

    // Items, state bits, colours, image lists.
    TVITEMW it{};
    it.mask = TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
    it.hItem = i.c;
    // Asks for all the state bits that the mask can name in its lower 16 bits; the checks that
    // follow look at the data and at the child flag, which is 1 because C: has children.
    it.stateMask = 0xFFFF;
    ASSERT_TRUE(TreeView_GetItem(t, &it));
    EXPECT_EQ(it.lParam, 2);
    EXPECT_EQ(it.cChildren, 1);
    // The state image index sits in bits 12 to 15 of the state, so index 2 is stored as 0x2000,
    // and the same mask is needed to read it back.
    TreeView_SetItemState(t, i.network, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
    EXPECT_EQ(TreeView_GetItemState(t, i.network, TVIS_STATEIMAGEMASK),
              static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
    EXPECT_EQ(static_cast<LONG>(TreeView_GetBkColor(t)), -1);  // the system's colour
    // The setters return the colour they replace, where -1 means that none was set.
    EXPECT_EQ(static_cast<LONG>(TreeView_SetBkColor(t, RGB(1, 2, 3))), -1);
    EXPECT_EQ(TreeView_GetBkColor(t), RGB(1, 2, 3));
    EXPECT_EQ(static_cast<LONG>(TreeView_SetTextColor(t, RGB(4, 5, 6))), -1);
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    EXPECT_EQ(TreeView_SetImageList(t, list, TVSIL_NORMAL), nullptr);
    EXPECT_EQ(TreeView_GetImageList(t, TVSIL_NORMAL), list);
    // The control does not own the image list, so the test detaches it first and then destroys it
    // itself.
    EXPECT_EQ(TreeView_SetImageList(t, nullptr, TVSIL_NORMAL), list);
    EXPECT_EQ(TreeView_GetImageList(t, TVSIL_NORMAL), nullptr);
    ImageList_Destroy(list);
    EXPECT_EQ(TreeView_GetIndent(t), 19u);

    // Sorting and inserting in order.
    Add(t, i.drives, L"A:", 7, TVI_SORT);
    EXPECT_EQ(Text(t, TreeView_GetChild(t, i.drives)), L"A:");
    EXPECT_TRUE(TreeView_SortChildren(t, TVI_ROOT, FALSE));
    EXPECT_EQ(Text(t, TreeView_GetRoot(t)), L"Drives");

    // Deleting tells the parent about every item, children included.
    m_host.notes.clear();
    // C: goes with Windows and Users, which makes three notifications. Of the seven items, the
    // original six and A:, four remain.
    EXPECT_TRUE(TreeView_DeleteItem(t, i.c));
    EXPECT_EQ(m_host.Count(TVN_DELETEITEMW), 3);
    EXPECT_EQ(TreeView_GetCount(t), 4u);
    EXPECT_TRUE(TreeView_DeleteAllItems(t));
    EXPECT_EQ(TreeView_GetCount(t), 0u);
    EXPECT_EQ(TreeView_GetSelection(t), nullptr);
}

TEST_F(TreeFixture, HitTestsNameEachPartOfARow) {
    // The style matters for the numbers below: lines at the root give the top level a button
    // column of its own, and check boxes put a 16 pixel box in front of each label.
    HWND t = Tree(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_CHECKBOXES);
    Items i = Build(t);
    TreeView_Expand(t, i.drives, TVE_EXPAND);
    RECT text = TextRect(t, i.c);
    int y = text.top + 4;
    struct Case {
        const char* what;
        int x, y;
        UINT flags;
        // The expected item. With the text of C: starting at x = 54, the box covers 38 to 53 and
        // the button column 19 to 37. The points tested are therefore 44 for the box, 54 - 16 - 9
        // = 29 for the button, and 3 for the indent.
        HTREEITEM item;
    } cases[] = {
        {"label", text.left + 3, y, TVHT_ONITEMLABEL, i.c},
        {"right of the label", text.right + 5, y, TVHT_ONITEMRIGHT, i.c},
        {"check box, 10 pixels left of the text", text.left - 10, y, TVHT_ONITEMSTATEICON, i.c},
        {"button", text.left - 16 - 19 / 2, y, TVHT_ONITEMBUTTON, i.c},
        {"indent", 3, y, TVHT_ONITEMINDENT, i.c},
        {"below the items", 10, 140, TVHT_NOWHERE, nullptr},
    };
    for (auto& c : cases) {
        // Starts from zero for each point, so that a result left from the previous one cannot pass
        // for an answer.
        TVHITTESTINFO hi{};
        hi.pt = {c.x, c.y};
        TreeView_HitTest(t, &hi);
        EXPECT_EQ(hi.flags, c.flags) << c.what;
        EXPECT_EQ(hi.hItem, c.item) << c.what;
    }
    // Whole-row and text rectangles.
    RECT row{};
    (void)TreeView_GetItemRect(t, i.c, &row, FALSE);
    EXPECT_EQ(row.left, 0);
    EXPECT_EQ(row.top, text.top);
    EXPECT_EQ(row.bottom - row.top, TreeView_GetItemHeight(t));
    EXPECT_EQ(text.left, 2 * 19 + 16);  // two indents (the root's button column and one level) and the box
    EXPECT_FALSE(TreeView_GetItemRect(t, i.windows, &row, TRUE));  // inside a closed branch
    // Check boxes start clear.
    EXPECT_EQ(TreeView_GetCheckState(t, i.c), 0u);
}

TEST_F(TreeFixture, ClicksKeysAndTheWheelWorkAsUsersExpect) {
    // Only 80 pixels high on purpose: the wheel steps at the end need more rows than fit.
    HWND t = Tree(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_CHECKBOXES | TVS_SHOWSELALWAYS, 0, 0,
                  200, 80);
    Items i = Build(t);
    // NM_CLICK comes while the old item still has the caret.
    HTREEITEM caretAtClick = reinterpret_cast<HTREEITEM>(1);
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == NM_CLICK)
            caretAtClick = TreeView_GetSelection(t);
    };
    RECT drives = TextRect(t, i.drives);
    m_host.notes.clear();
    Click(t, drives.left + 4, drives.top + 4);
    EXPECT_EQ(GetFocus(), t);
    EXPECT_EQ(TreeView_GetSelection(t), i.drives);
    EXPECT_EQ(caretAtClick, nullptr);
    auto codes = m_host.Codes();
    // The order is the point here: focus first, then the click, and the selection change only
    // after the parent has seen the click.
    EXPECT_EQ(codes, (std::vector<UINT>{NM_SETFOCUS, NM_CLICK, TVN_SELCHANGINGW, TVN_SELCHANGEDW}));
    // The button opens and closes, asking each time.
    m_host.notes.clear();
    // Going left from the label, 16 pixels skip the check box and 10 more land inside the 19 pixel
    // button column.
    Click(t, drives.left - 16 - 10, drives.top + 4);
    EXPECT_TRUE(TreeView_GetItemState(t, i.drives, TVIS_EXPANDED));
    Click(t, drives.left - 16 - 10, drives.top + 4);
    EXPECT_FALSE(TreeView_GetItemState(t, i.drives, TVIS_EXPANDED));
    // Unlike TVM_EXPAND, which stops asking once an item was expanded, a click on the button
    // notifies for both the opening and the closing.
    EXPECT_EQ(m_host.Count(TVN_ITEMEXPANDINGW), 2);
    EXPECT_EQ(m_host.Count(TVN_ITEMEXPANDEDW), 2);
    // A double click on the label toggles too.
    DoubleClick(t, drives.left + 4, drives.top + 4);
    EXPECT_TRUE(m_host.Has(NM_DBLCLK));
    EXPECT_TRUE(TreeView_GetItemState(t, i.drives, TVIS_EXPANDED));
    // The check box: a click toggles it without moving the caret.
    RECT c = TextRect(t, i.c);
    Click(t, c.left - 10, c.top + 5);
    EXPECT_EQ(TreeView_GetCheckState(t, i.c), 1u);
    EXPECT_EQ(TreeView_GetSelection(t), i.drives);
    // Keys: down, right opens, right again enters, left goes up, left closes, space ticks.
    Press(t, VK_DOWN);
    EXPECT_EQ(TreeView_GetSelection(t), i.c);
    Press(t, VK_RIGHT);
    EXPECT_TRUE(TreeView_GetItemState(t, i.c, TVIS_EXPANDED));
    Press(t, VK_RIGHT);
    EXPECT_EQ(TreeView_GetSelection(t), i.windows);
    Press(t, VK_SPACE);
    EXPECT_EQ(TreeView_GetCheckState(t, i.windows), 1u);
    Press(t, VK_LEFT);
    EXPECT_EQ(TreeView_GetSelection(t), i.c);
    Press(t, VK_LEFT);
    EXPECT_FALSE(TreeView_GetItemState(t, i.c, TVIS_EXPANDED));
    Press(t, VK_END);
    EXPECT_EQ(TreeView_GetSelection(t), i.network);
    Press(t, VK_HOME);
    EXPECT_EQ(TreeView_GetSelection(t), i.drives);
    m_host.notes.clear();
    Press(t, VK_RETURN);
    EXPECT_TRUE(m_host.Has(TVN_KEYDOWN));
    EXPECT_TRUE(m_host.Has(NM_RETURN));
    // The wheel scrolls three rows at a time.
    TreeView_Expand(t, i.c, TVE_EXPAND);
    // Gives the tree twelve visible rows once D: is open: Drives, C:, Windows, Users, D:, six
    // folders and Network.
    for (int k = 0; k < 6; ++k)
        Add(t, i.d, L"folder");
    TreeView_Expand(t, i.d, TVE_EXPAND);
    // Three rows down from Drives, past C: and Windows, puts Users at the top; the opposite turn
    // returns to Drives.
    Wheel(t, 50, 30, -WHEEL_DELTA);
    EXPECT_EQ(TreeView_GetFirstVisible(t), i.users);
    Wheel(t, 50, 30, WHEEL_DELTA);
    EXPECT_EQ(TreeView_GetFirstVisible(t), i.drives);
    // A right click reports NM_RCLICK.
    m_host.notes.clear();
    // The rectangle measured at the start is valid again because the wheel has scrolled back to
    // the top.
    RightClick(t, drives.left + 4, drives.top + 4);
    EXPECT_TRUE(m_host.Has(NM_RCLICK));
}

TEST_F(TreeFixture, ClassicLookMatchesTheGoldenImage) {
    // Normal, focused with the caret, disabled, and a drop-highlighted ("pressed") item.
    DWORD style = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    HWND normal = Tree(style | TVS_CHECKBOXES, 5, 5, 200, 150, 100);
    HWND focused = Tree(style, 210, 5, 200, 150, 101);
    HWND disabled = Tree(style | WS_DISABLED, 5, 160, 200, 130, 102);
    HWND pressed = Tree(style, 210, 160, 200, 130, 103);
    // The four trees get the same items, open branches and caret, so the picture shows only the
    // differences of style and state. Only the first has check boxes, hence the tick there alone.
    for (HWND t : {normal, focused, disabled, pressed}) {
        Items i = Build(t);
        TreeView_Expand(t, i.drives, TVE_EXPAND);
        TreeView_Expand(t, i.c, TVE_EXPAND);
        TreeView_SelectItem(t, i.users);
        if (t == normal)
            TreeView_SetCheckState(t, i.windows, TRUE);
        if (t == pressed)
            TreeView_SelectDropTarget(t, i.d);
    }
    // Comes after the loop so that the focus is settled for the picture. The other trees still
    // draw their selection because of TVS_SHOWSELALWAYS.
    SetFocus(focused);
    ExpectGolden("treeview.png");
    ExpectPrintClientMatches(focused);
}

}  // namespace
