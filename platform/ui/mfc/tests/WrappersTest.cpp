// The wrappers over the layer's controls, image lists and GDI objects: what they send and what they draw.
#include <afxcmn.h>
#include <afxwin.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the class library's wrappers against live windows and GDI objects and reads results back as
// pixels, control state or handles. The tests are independent and build their own windows on the
// stack, destroying the parent before those objects leave scope. Two groups go through message
// dispatch: owner-draw messages sent to an owner window must end in the menu's object, and
// WM_NOTIFY sent to a parent must pass its child first. The notification handlers report through
// one shared log, which is cleared before a case runs.
COLORREF PixelOf(CDC& dc, int x, int y) {
    return dc.GetPixel(x, y) & 0xFFFFFF;
}

TEST(MfcWrappers, DeviceContextHelpersDrawAsTheLibrarys) {
    CDC screen;
    // The screen DC is borrowed, so it is detached and released at the end; left attached, the CDC
    // destructor would delete it instead.
    screen.Attach(::GetDC(nullptr));
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(&screen));
    CBitmap bmp;
    // Made compatible with the screen because a fresh memory DC holds a monochrome bitmap, and a
    // bitmap matching that could not show the colours tested below.
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&screen, 40, 40));
    CBitmap* old = dc.SelectObject(&bmp);
    ASSERT_NE(old, nullptr);
    dc.FillSolidRect(0, 0, 40, 40, RGB(255, 255, 255));
    EXPECT_EQ(dc.GetBkColor(), RGB(255, 255, 255));  // FillSolidRect leaves the colour set
    // The right and bottom edges are exclusive, so the frame covers pixels 5 to 24. The second
    // colour owns the bottom-left corner, which makes (5, 23) the last red pixel of the left side.
    dc.Draw3dRect(CRect(5, 5, 25, 25), RGB(255, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(PixelOf(dc, 5, 5), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(dc, 5, 23), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(dc, 24, 10), RGB(0, 0, 255));
    EXPECT_EQ(PixelOf(dc, 10, 24), RGB(0, 0, 255));
    EXPECT_EQ(PixelOf(dc, 10, 10), RGB(255, 255, 255));
    CBrush green(RGB(0, 128, 0));
    dc.FillRect(CRect(30, 30, 35, 35), &green);
    EXPECT_EQ(PixelOf(dc, 32, 32), RGB(0, 128, 0));
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* oldPen = dc.SelectObject(&pen);
    dc.MoveTo(0, 38);
    // LineTo leaves out its end point, so pixels 0 to 39 are drawn, the full width of the bitmap.
    dc.LineTo(40, 38);
    EXPECT_EQ(PixelOf(dc, 20, 38), RGB(0, 0, 0));
    // The old pen goes back before the local one is destroyed, since a GDI object should not be
    // deleted while selected.
    dc.SelectObject(oldPen);
    CFont font;
    // The size is in tenths of a point, so 80 means 8 points.
    ASSERT_TRUE(font.CreatePointFont(80, L"MS Shell Dlg"));
    LOGFONTW lf{};
    font.GetLogFont(&lf);
    // 8 * 96 / 72 is 10.67, which MulDiv rounds to 11, giving -11. The negative sign asks for
    // character height rather than cell height, and the figure holds for a 96 dpi screen.
    EXPECT_EQ(lf.lfHeight, -MulDiv(8, 96, 72));
    CFont* oldFont = dc.SelectObject(&font);
    EXPECT_GT(dc.GetTextExtent(CString(L"Scan")).cx, 0);
    dc.SelectObject(oldFont);
    // The previous bitmap comes back as a temporary object of the right class.
    EXPECT_TRUE(dc.SelectObject(old)->IsKindOf(RUNTIME_CLASS(CBitmap)));
    CRgn rgn;
    ASSERT_TRUE(rgn.CreateRectRgn(0, 0, 10, 10));
    EXPECT_TRUE(rgn.PtInRegion(5, 5));
    EXPECT_FALSE(rgn.PtInRegion(15, 5));
    ::ReleaseDC(nullptr, screen.Detach());
}

TEST(MfcWrappers, ControlsAnswerThroughTheirWrappers) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Parent", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 0));
    CProgressCtrl progress;
    ASSERT_TRUE(progress.Create(WS_CHILD | WS_VISIBLE, CRect(5, 5, 150, 20), &parent, 10));
    progress.SetRange32(0, 200);
    // Starting at -1 shows that GetRange wrote both values, as 0 is itself an expected answer.
    int lo = -1, hi = -1;
    progress.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 200);
    progress.SetPos(50);
    EXPECT_EQ(progress.OffsetPos(25), 50);  // the previous position
    EXPECT_EQ(progress.GetPos(), 75);
    progress.SetStep(5);
    progress.StepIt();
    EXPECT_EQ(progress.GetPos(), 80);

    CButton check;
    ASSERT_TRUE(check.Create(L"Check", WS_CHILD | BS_AUTOCHECKBOX, CRect(5, 30, 100, 45), &parent, 11));
    check.SetCheck(BST_CHECKED);
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    EXPECT_EQ(check.GetButtonStyle() & BS_TYPEMASK, static_cast<UINT>(BS_AUTOCHECKBOX));
    EXPECT_EQ(parent.GetDlgItem(11)->GetSafeHwnd(), check.m_hWnd);
    CString text;
    check.GetWindowText(text);
    EXPECT_EQ(text, CString(L"Check"));

    CScrollBar bar;
    ASSERT_TRUE(bar.Create(SBS_HORZ | WS_CHILD, CRect(5, 50, 150, 60), &parent, 12));
    // The range comes first because a position is clamped to the range in force when it is set.
    bar.SetScrollRange(0, 10);
    bar.SetScrollPos(7);
    EXPECT_EQ(bar.GetScrollPos(), 7);

    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2));
    HICON icon = ::LoadIconW(nullptr, IDI_APPLICATION);
    EXPECT_EQ(images.Add(icon), 0);
    EXPECT_EQ(images.GetImageCount(), 1);
    // ExtractIcon makes a new icon that the caller must destroy, unlike the shared system icon
    // loaded above.
    HICON copy = images.ExtractIcon(0);
    EXPECT_NE(copy, nullptr);
    ::DestroyIcon(copy);
    // The handle map must return this very object, not a temporary wrapper around the same handle.
    EXPECT_EQ(CImageList::FromHandle(images.m_hImageList), &images);
    CStatic label;
    ASSERT_TRUE(label.Create(L"", WS_CHILD | SS_ICON, CRect(160, 5, 192, 37), &parent, 13));
    label.SetIcon(icon);
    EXPECT_EQ(label.GetIcon(), icon);
    parent.DestroyWindow();
    EXPECT_EQ(progress.m_hWnd, nullptr);  // children's objects are detached as their windows go
    EXPECT_EQ(check.m_hWnd, nullptr);
}

// The calls go through null objects on purpose, as callers of the class library make them: the sanitizer's
// null check is off for this helper alone.
__attribute__((no_sanitize_undefined)) void SafeHandlesOfNull(HWND& hwnd, HGDIOBJ& brush, HDC& dc) {
    CWnd* none = nullptr;
    CBrush* noBrush = nullptr;
    CDC* noDc = nullptr;
    hwnd = none->GetSafeHwnd();
    brush = noBrush->GetSafeHandle();
    dc = noDc->GetSafeHdc();
}

TEST(MfcWrappers, NullObjectsGiveNullHandles) {
    // The non-null starting values prove that the helper really wrote null to all three.
    HWND hwnd = reinterpret_cast<HWND>(1);
    HGDIOBJ brush = reinterpret_cast<HGDIOBJ>(1);
    HDC dc = reinterpret_cast<HDC>(1);
    SafeHandlesOfNull(hwnd, brush, dc);
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(brush, nullptr);
    EXPECT_EQ(dc, nullptr);
}

// Owner-drawn menu items reach the menu's own object, as the skinned popup menus rely on.
class COwnerMenu : public CMenu {
public:
    int m_draws = 0, m_measures = 0;
    void DrawItem(LPDRAWITEMSTRUCT) override { ++m_draws; }
    void MeasureItem(LPMEASUREITEMSTRUCT mis) override {
        ++m_measures;
        mis->itemHeight = 21;
    }
};

TEST(MfcWrappers, OwnerDrawnMenuItemsReachTheMenuObject) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Owner", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0));
    COwnerMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    ASSERT_TRUE(menu.AppendMenu(MF_OWNERDRAW, 4001, nullptr));
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_MENU;
    dis.itemID = 4001;
    // For menus this field carries the menu handle, from which the owner can find the object to
    // call.
    dis.hwndItem = reinterpret_cast<HWND>(menu.m_hMenu);
    EXPECT_TRUE(owner.SendMessage(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis)));
    // This structure has no menu handle, and the popup is neither attached to the owner nor being
    // tracked, so the item id is what the message offers for finding it.
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = ODT_MENU;
    mis.itemID = 4001;
    EXPECT_TRUE(owner.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis)));
    EXPECT_EQ(menu.m_draws, 1);
    EXPECT_EQ(menu.m_measures, 1);
    EXPECT_EQ(mis.itemHeight, 21u);
    EXPECT_EQ(CMenu::FromHandle(menu.m_hMenu), &menu);
    owner.DestroyWindow();
}

// WM_NOTIFY goes to the child's reflected handler first; the parent sees it only when that handler lets it.
constexpr UINT kTaken = 0xFFFFFF00, kShared = 0xFFFFFF01, kParentOnly = 0xFFFFFF02;
std::vector<std::string> g_order;

class CNotifyingChild : public CWnd {
protected:
    // A plain reflected handler returns nothing and counts as having handled the message, so the
    // parent is not called and 7 stands as the result.
    afx_msg void OnTaken(NMHDR*, LRESULT* pResult) {
        g_order.push_back("child taken");
        *pResult = 7;
    }
    afx_msg BOOL OnShared(NMHDR*, LRESULT* pResult) {
        g_order.push_back("child shared");
        *pResult = 3;
        // FALSE lets the notification go on to the parent, whose handler then overwrites the 3
        // with 9.
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNotifyingChild, CWnd)
ON_NOTIFY_REFLECT(kTaken, OnTaken)
ON_NOTIFY_REFLECT_EX(kShared, OnShared)
END_MESSAGE_MAP()

class CNotifiedParent : public CWnd {
protected:
    afx_msg void OnAny(UINT id, NMHDR* hdr, LRESULT* pResult) {
        // Logs the code as an offset from kTaken, so kShared from child 25 reads "parent 1 from
        // 25".
        g_order.push_back("parent " + std::to_string(hdr->code - kTaken) + " from " + std::to_string(id));
        *pResult = 9;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNotifiedParent, CWnd)
ON_NOTIFY_RANGE(kTaken, 20, 30, OnAny)
ON_NOTIFY_RANGE(kShared, 20, 30, OnAny)
ON_NOTIFY_RANGE(kParentOnly, 20, 30, OnAny)
END_MESSAGE_MAP()

TEST(MfcWrappers, NotificationsReachTheChildsObjectFirst) {
    g_order.clear();
    CNotifiedParent parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Parent", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0));
    CNotifyingChild child;
    // The id 25 must lie within the parent's mapped range of 20 to 30, or its handler would not
    // run.
    ASSERT_TRUE(child.Create(nullptr, L"", WS_CHILD, CRect(0, 0, 10, 10), &parent, 25));
    struct Case {
        UINT code;
        LRESULT result;
        std::vector<std::string> order;
    } cases[] = {
        {kTaken, 7, {"child taken"}},
        {kShared, 9, {"child shared", "parent 1 from 25"}},
        {kParentOnly, 9, {"parent 2 from 25"}},
    };
    for (auto& c : cases) {
        g_order.clear();
        // The window handle in the header identifies the child that gets the first chance at the
        // notification.
        NMHDR hdr{child.m_hWnd, 25, c.code};
        EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 25, reinterpret_cast<LPARAM>(&hdr)), c.result);
        EXPECT_EQ(g_order, c.order);
    }
    parent.DestroyWindow();
}

}  // namespace
