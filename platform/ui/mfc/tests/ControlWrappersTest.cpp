// The common controls' wrappers against the layer's controls: each call reaches the control and its answer
// comes back through the wrapper.
#include <afxcmn.h>
#include <afxwin.h>

#include <gtest/gtest.h>

namespace {

// Checks each control wrapper by a round trip: a test creates the control as a child of the
// fixture's window, changes its state through the wrapper and reads that state back. SetUp gives
// every test its own parent, a popup created without WS_VISIBLE. The controls are locals of the
// test body, so their wrapper objects are gone before TearDown destroys the parent they were
// created on.
class ControlWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no control is
        // created on a missing parent; TearDown still runs.
        ASSERT_TRUE(m_parent.CreateEx(0, nullptr, L"Parent", WS_POPUP, CRect(0, 0, 400, 300), nullptr, 0));
    }
    void TearDown() override { m_parent.DestroyWindow(); }
    CRect Box() { return CRect(5, 5, 200, 120); }
    CWnd m_parent;
};

TEST_F(ControlWrappers, EditListBoxAndComboBox) {
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, Box(), &m_parent, 1));
    edit.SetWindowText(L"quarantine");
    // The end position is exclusive: 2 to 5 selects "ara" in "quarantine", so ReplaceSel below
    // leaves "qu" + "X" + "ntine".
    edit.SetSel(2, 5);
    int from = 0, to = 0;
    edit.GetSel(from, to);
    EXPECT_EQ(from, 2);
    EXPECT_EQ(to, 5);
    edit.ReplaceSel(L"X");
    CString text;
    edit.GetWindowText(text);
    EXPECT_EQ(text, CString(L"quXntine"));
    edit.SetLimitText(20);
    EXPECT_EQ(edit.GetLimitText(), 20u);

    CListBox list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, Box(), &m_parent, 2));
    // AddString returns the new item's index. Without LBS_SORT the items keep insertion order,
    // which the indices used below rely on.
    EXPECT_EQ(list.AddString(L"first"), 0);
    EXPECT_EQ(list.AddString(L"second"), 1);
    EXPECT_EQ(list.GetCount(), 2);
    list.SetItemData(1, 42);
    EXPECT_EQ(list.GetItemData(1), 42u);
    list.SetCurSel(1);
    EXPECT_EQ(list.GetCurSel(), 1);
    list.GetText(1, text);
    EXPECT_EQ(text, CString(L"second"));

    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, Box(), &m_parent, 3));
    combo.AddString(L"Daily");
    combo.AddString(L"Weekly");
    EXPECT_EQ(combo.GetCount(), 2);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    combo.GetLBText(combo.GetCurSel(), text);
    EXPECT_EQ(text, CString(L"Weekly"));
    // A start of -1 searches the whole list. The match covers the full string but ignores case, so
    // "daily" finds "Daily" at index 0.
    EXPECT_EQ(combo.FindStringExact(-1, L"daily"), 0);
}

TEST_F(ControlWrappers, ListViewAndTreeView) {
    CListCtrl listView;
    ASSERT_TRUE(listView.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, Box(), &m_parent, 4));
    // Must come before SetCheck and GetCheck, which work on the check box images this style adds
    // to the items.
    listView.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    EXPECT_EQ(listView.GetExtendedStyle() & LVS_EX_CHECKBOXES, static_cast<DWORD>(LVS_EX_CHECKBOXES));
    EXPECT_EQ(listView.InsertColumn(0, L"Object", LVCFMT_LEFT, 120), 0);
    EXPECT_EQ(listView.InsertColumn(1, L"Threat", LVCFMT_LEFT, 80), 1);
    EXPECT_EQ(listView.GetColumnWidth(0), 120);
    EXPECT_EQ(listView.InsertItem(0, L"C:\\a.exe"), 0);
    // Subitem 1 is the cell under the second column, so that column has to exist already; subitem
    // 0 would be the item's own text.
    EXPECT_TRUE(listView.SetItemText(0, 1, L"EICAR"));
    EXPECT_EQ(listView.GetItemText(0, 1), CString(L"EICAR"));
    EXPECT_TRUE(listView.SetItemData(0, 77));
    EXPECT_EQ(listView.GetItemData(0), 77u);
    EXPECT_TRUE(listView.SetCheck(0, TRUE));
    EXPECT_TRUE(listView.GetCheck(0));
    EXPECT_EQ(listView.GetItemCount(), 1);
    // The first value is the new state and the second the mask of bits to change, so the item's
    // other state bits stay as they are.
    listView.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    POSITION pos = listView.GetFirstSelectedItemPosition();
    // Returns the item at pos and moves pos to the next selected one. With one item selected, pos
    // becomes null, which is how a selection loop ends.
    EXPECT_EQ(listView.GetNextSelectedItem(pos), 0);
    EXPECT_EQ(pos, nullptr);
    ASSERT_NE(listView.GetHeaderCtrl(), nullptr);
    EXPECT_EQ(listView.GetHeaderCtrl()->GetItemCount(), 2);

    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, Box(), &m_parent, 5));
    HTREEITEM root = tree.InsertItem(L"My Computer");
    HTREEITEM child = tree.InsertItem(L"Local Disk (C:)", root);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(tree.GetChildItem(root), child);
    EXPECT_EQ(tree.GetParentItem(child), root);
    EXPECT_EQ(tree.GetItemText(child), CString(L"Local Disk (C:)"));
    // The value has its top bit set, so a trip through a signed 32-bit type would come back
    // sign-extended on a 64-bit build.
    EXPECT_TRUE(tree.SetItemData(child, 0xF00F0FF0));
    EXPECT_EQ(tree.GetItemData(child), 0xF00F0FF0u);
    // Expanding works only on an item that has children, so it follows the child's insertion.
    EXPECT_TRUE(tree.Expand(root, TVE_EXPAND));
    EXPECT_TRUE(tree.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_TRUE(tree.SelectItem(child));
    EXPECT_EQ(tree.GetSelectedItem(), child);
    EXPECT_EQ(tree.GetCount(), 2u);
}

TEST_F(ControlWrappers, TabsSlidersSpinsHotKeysAndDates) {
    CTabCtrl tabs;
    ASSERT_TRUE(tabs.Create(WS_CHILD | WS_VISIBLE, Box(), &m_parent, 6));
    EXPECT_EQ(tabs.InsertItem(0, L"Scan"), 0);
    EXPECT_EQ(tabs.InsertItem(1, L"Update"), 1);
    EXPECT_EQ(tabs.GetItemCount(), 2);
    tabs.SetCurSel(1);
    EXPECT_EQ(tabs.GetCurSel(), 1);

    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, Box(), &m_parent, 7));
    // The range goes first because a position is clamped to the range in force when it is set.
    slider.SetRange(0, 10);
    slider.SetPos(4);
    EXPECT_EQ(slider.GetPos(), 4);
    EXPECT_EQ(slider.GetRangeMax(), 10);

    CSpinButtonCtrl spin;
    ASSERT_TRUE(spin.Create(WS_CHILD | WS_VISIBLE, CRect(5, 5, 20, 30), &m_parent, 8));
    spin.SetRange32(1, 99);
    spin.SetPos(12);
    EXPECT_EQ(spin.GetPos(), 12);
    int lo = 0, hi = 0;
    spin.GetRange32(lo, hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 99);

    CHotKeyCtrl hotKey;
    ASSERT_TRUE(hotKey.Create(WS_CHILD | WS_VISIBLE, Box(), &m_parent, 9));
    hotKey.SetHotKey('S', HOTKEYF_CONTROL | HOTKEYF_ALT);
    WORD vk = 0, modifiers = 0;
    hotKey.GetHotKey(vk, modifiers);
    EXPECT_EQ(vk, 'S');
    EXPECT_EQ(modifiers, HOTKEYF_CONTROL | HOTKEYF_ALT);
    // The name is built from the modifiers and then the key's own name, joined by " + ".
    EXPECT_EQ(hotKey.GetHotKeyName(), CString(L"Ctrl + Alt + S"));

    CDateTimeCtrl date;
    ASSERT_TRUE(date.Create(WS_CHILD | WS_VISIBLE | DTS_TIMEFORMAT, Box(), &m_parent, 10));
    // The third field is the day of the week, not the day of the month, so 22 and 15 land in wHour
    // and wMinute.
    SYSTEMTIME st{2026, 12, 0, 27, 22, 15, 0, 0};
    EXPECT_TRUE(date.SetTime(&st));
    SYSTEMTIME back{};
    EXPECT_EQ(date.GetTime(&back), static_cast<DWORD>(GDT_VALID));
    EXPECT_EQ(back.wHour, 22);
    EXPECT_EQ(back.wMinute, 15);
}

}  // namespace
