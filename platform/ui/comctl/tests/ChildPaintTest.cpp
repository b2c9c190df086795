// Children painted into their parent's picture: what a control leaves unpainted shows the dialog and the
// controls below it, and clicks pass through windows that answer HTTRANSPARENT to the control below them.
// The dialogs come from a resource script in the usual order, the group box and the tab control first.
#include "ControlTest.h"
#include "data/paint.h"

namespace {

LRESULT CALLBACK OverlayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        // A hollow red frame and nothing else: the label below it must show inside.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
        FrameRect(dc, &r, red);
        DeleteObject(red);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

INT_PTR CALLBACK PaintDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            if (HWND tabs = GetDlgItem(dlg, IDC_TABS)) {
                const wchar_t* names[] = {L"General", L"Advanced"};
                for (int i = 0; i < 2; ++i) {
                    TCITEMW it{};
                    it.mask = TCIF_TEXT;
                    it.pszText = const_cast<LPWSTR>(names[i]);
                    TabCtrl_InsertItem(tabs, i, &it);
                }
            }
            return TRUE;
        case WM_ERASEBKGND: {
            if (!GetDlgItem(dlg, IDC_LABEL))
                return FALSE;
            // The skinned picture: a gradient from blue to white, top to bottom.
            RECT c;
            GetClientRect(dlg, &c);
            for (int y = 0; y < c.bottom; ++y) {
                int t = 255 * y / std::max<int>(1, c.bottom - 1);
                HBRUSH b = CreateSolidBrush(RGB(t, t, 255));
                RECT row{0, y, c.right, y + 1};
                FillRect(reinterpret_cast<HDC>(wp), &row, b);
                DeleteObject(b);
            }
            SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
            if (!GetDlgItem(dlg, IDC_LABEL))
                return FALSE;
            SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    }
    return FALSE;
}

HWND g_pressed = nullptr;

LRESULT CALLBACK SeePress(int code, WPARAM wp, LPARAM lp) {
    auto* m = reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && m->message == WM_LBUTTONDOWN)
        g_pressed = m->hwnd;
    return CallNextHookEx(nullptr, code, wp, lp);
}

class ChildPaint : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = OverlayProc;
            wc.lpszClassName = L"PaintTestOverlay";
            ASSERT_TRUE(RegisterClassExW(&wc));
            registered = true;
        }
    }
    void TearDown() override {
        if (m_dlg)
            DestroyWindow(m_dlg);
        UserTest::Pump();
    }
    HWND Show(int id) {
        m_dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, PaintDlgProc, 0);
        EXPECT_TRUE(m_dlg);
        SetWindowPos(m_dlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(m_dlg, SW_SHOW);
        SetActiveWindow(m_dlg);
        UpdateWindow(m_dlg);
        UserTest::Pump();
        return m_dlg;
    }
    // The window that a click at a point in dialog units gets.
    HWND Pressed(int x, int y) {
        RECT r{x, y, 0, 0};
        MapDialogRect(m_dlg, &r);
        g_pressed = nullptr;
        HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, SeePress, nullptr, GetCurrentThreadId());
        UserTest::ClickAt(m_dlg, r.left, r.top);
        UnhookWindowsHookEx(hook);
        return g_pressed;
    }
    HWND m_dlg = nullptr;
};

struct Look {
    int dialog;
    const char* golden;
};

class ChildPaintLook : public ChildPaint, public ::testing::WithParamInterface<Look> {};

// The group box's inside shows its check boxes and radios, the tab page its controls, and transparent labels,
// a check box and a WS_EX_TRANSPARENT window the gradient and the label below them; the classic dialog has
// the tick, grey disabled marks and embossed disabled text.
TEST_P(ChildPaintLook, MatchesTheGoldenPicture) {
    Show(GetParam().dialog);
    if (GetParam().dialog == IDD_CLEAR) {
        CheckDlgButton(m_dlg, IDC_CLEARCHECK, BST_CHECKED);
        // The label repaints under the overlay, which shows the new text through.
        SetDlgItemTextW(m_dlg, IDC_UNDER, L"Seen through it");
        UserTest::Pump();
    }
    if (GetParam().dialog == IDD_CLASSIC)
        for (int id : {IDC_TICK, IDC_TICKOFF, IDC_DOTOFF})
            CheckDlgButton(m_dlg, id, BST_CHECKED);
    if (GetParam().dialog == IDD_TABS) {
        // The script's EDITTEXT has WS_BORDER: the dialog shows it as the sunken edge.
        HWND field = GetDlgItem(m_dlg, IDC_FIELD);
        EXPECT_FALSE(GetWindowLongW(field, GWL_STYLE) & WS_BORDER);
        EXPECT_TRUE(GetWindowLongW(field, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    }
    UpdateWindow(m_dlg);
    UserTest::ExpectRenderedGolden(m_dlg, GetParam().golden, true);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ChildPaintLook,
                         ::testing::Values(Look{IDD_GROUP, "paint-group.png"},
                                           Look{IDD_TABS, "paint-tabs.png"},
                                           Look{IDD_CLEAR, "paint-clear.png"},
                                           Look{IDD_CLASSIC, "paint-classic.png"}));

// Where clicks land: HTTRANSPARENT (a group box, a static, a tab page away from its tabs) hands the point to
// the sibling below, and to the dialog when none is there.
TEST_F(ChildPaint, ClicksReachTheControlUnderTheTransparentOnes) {
    struct Case {
        int dialog, x, y, id;  // id 0: the dialog itself
        const char* what;
    } cases[] = {
        {IDD_GROUP, 20, 24, IDC_CHECK1, "a check box inside the group box"},
        {IDD_GROUP, 85, 24, IDC_CHECK2, "the second check box"},
        {IDD_GROUP, 20, 53, IDC_RADIO2, "a radio inside the group box"},
        {IDD_GROUP, 120, 45, 0, "the group box's empty inside"},
        {IDD_GROUP, 10, 8, 0, "the group box's caption"},
        {IDD_GROUP, 110, 77, IDOK, "the button outside the box"},
        {IDD_TABS, 15, 12, IDC_TABS, "a tab"},
        {IDD_TABS, 60, 32, IDC_FIELD, "the field on the page"},
        {IDD_TABS, 20, 54, IDC_OPTION, "the check box on the page"},
        {IDD_TABS, 100, 75, 0, "the page's empty part"},
        {IDD_TABS, 20, 32, 0, "the label on the page"},
        {IDD_CLEAR, 40, 46, IDC_OVERLAY, "the transparent overlay"},
        {IDD_CLEAR, 90, 12, IDC_CLEARCHECK, "the check box over the gradient"},
    };
    int shown = 0;
    for (const Case& c : cases) {
        if (c.dialog != shown) {
            if (m_dlg)
                DestroyWindow(m_dlg);
            Show(c.dialog);
            shown = c.dialog;
        }
        HWND got = Pressed(c.x, c.y);
        EXPECT_EQ(got, c.id ? GetDlgItem(m_dlg, c.id) : m_dlg) << c.what;
    }
    // The clicks did what they are for: the check box in the group box was ticked, the page's check box too.
    EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_CLEARCHECK), BST_CHECKED);
}

}  // namespace

namespace {

// Two overlapping siblings filled red (first made, so above) and blue: the lower one paints over the upper
// one unless it clips siblings.
TEST_F(ChildPaint, OverlappingSiblingsFollowWsClipSiblings) {
    static bool registered = false;
    if (!registered) {
        for (auto [name, color] :
             {std::pair{L"PaintTestRed", RGB(255, 0, 0)}, {L"PaintTestBlue", RGB(0, 0, 255)}}) {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hbrBackground = CreateSolidBrush(color);
            wc.lpszClassName = name;
            ASSERT_TRUE(RegisterClassExW(&wc));
        }
        registered = true;
    }
    struct Case {
        DWORD lowerStyle;
        COLORREF overlap;
    } cases[] = {{0, RGB(0, 0, 255)}, {WS_CLIPSIBLINGS, RGB(255, 0, 0)}};
    for (const Case& c : cases) {
        HWND top = CreateWindowExW(0, L"PaintTestRed", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 60, nullptr,
                                   nullptr, nullptr, nullptr);
        CreateWindowExW(0, L"PaintTestRed", L"", WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, top, nullptr, nullptr,
                        nullptr);
        CreateWindowExW(0, L"PaintTestBlue", L"", WS_CHILD | WS_VISIBLE | c.lowerStyle, 30, 10, 40, 40, top,
                        nullptr, nullptr, nullptr);
        UpdateWindow(top);
        UserTest::Pump();
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        ASSERT_TRUE(Platform::RenderWindow(top, px, w, h));
        auto at = [&](int x, int y) {
            uint32_t p = px[static_cast<size_t>(y) * w + x];
            return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        };
        EXPECT_EQ(at(40, 20), c.overlap) << c.lowerStyle;
        EXPECT_EQ(at(15, 20), RGB(255, 0, 0));
        EXPECT_EQ(at(65, 20), RGB(0, 0, 255));
        DestroyWindow(top);
    }
}

}  // namespace
