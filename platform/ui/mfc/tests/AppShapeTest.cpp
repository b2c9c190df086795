// A program of the class library's shape, run headless: an application whose modal dialog has a message
// map, data exchange and controls whose notifications are reflected to their own objects, and a modeless
// dialog on a user-interface thread of its own. Their windows are rendered to PNGs.
#include <afxwin.h>
#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

enum : WORD {
    IDC_CHECK = 100,
    IDC_RADIO1,
    IDC_RADIO2,
    IDC_LABEL,
    IDC_OWNER,
    IDC_APPLY,
    IDC_SCROLL,
};

// Dialog templates in memory, in the classic form.
class Template {
public:
    Template(DWORD style, short cx, short cy, const wchar_t* title) {
        Dword(style | DS_SETFONT);
        Dword(0);
        m_count = m_words.size();
        Word(0);
        Word(10), Word(10), Word(static_cast<WORD>(cx)), Word(static_cast<WORD>(cy));
        Word(0);
        Word(0);
        Text(title);
        Word(8);
        Text(L"MS Shell Dlg");
    }
    void Item(WORD cls, const wchar_t* text, WORD id, DWORD style, short x, short y, short cx, short cy) {
        if (m_words.size() % 2)
            Word(0);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(static_cast<WORD>(x)), Word(static_cast<WORD>(y)), Word(static_cast<WORD>(cx)),
            Word(static_cast<WORD>(cy));
        Word(id);
        Word(0xFFFF);
        Word(cls);
        Text(text);
        Word(0);
        ++m_words[m_count];
    }
    LPCDLGTEMPLATE Get() const { return reinterpret_cast<LPCDLGTEMPLATE>(m_words.data()); }

private:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s)
            Word(static_cast<WORD>(*s));
        Word(0);
    }
    std::vector<WORD> m_words;
    size_t m_count = 0;
};

std::filesystem::path PngPath(const char* name) {
    std::filesystem::path dir(TELVAR_UI_PNG_DIR);
    std::filesystem::create_directories(dir);
    return dir / name;
}

COLORREF Pixel(HWND hwnd, POINT client) {
    std::vector<uint32_t> argb;
    int w = 0, h = 0;
    if (!Platform::RenderWindow(hwnd, argb, w, h))
        return CLR_INVALID;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    ClientToScreen(hwnd, &client);
    int x = client.x - wr.left, y = client.y - wr.top;
    if (x < 0 || y < 0 || x >= w || y >= h)
        return CLR_INVALID;
    uint32_t p = argb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

std::vector<std::string> g_events;  // what the handlers saw, in order (user-interface thread only)

// A check box whose object hears its own clicks first and lets the parent hear them too.
class CCountingButton : public CButton {
public:
    int m_clicks = 0;

protected:
    afx_msg BOOL OnReflectedClick() {
        ++m_clicks;
        g_events.push_back("child BN_CLICKED");
        return FALSE;  // the parent's handler runs as well
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCountingButton, CButton)
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnReflectedClick)
END_MESSAGE_MAP()

// An owner-drawn button drawn by its own object through the reflected WM_DRAWITEM.
class COwnerButton : public CButton {
public:
    int m_draws = 0;
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
        ++m_draws;
        CDC* dc = CDC::FromHandle(dis->hDC);
        dc->FillSolidRect(&dis->rcItem, RGB(0, 0, 255));
    }
};

// A label that picks its own colours through the reflected colour request.
class CColourLabel : public CStatic {
public:
    CColourLabel() { m_brush.CreateSolidBrush(RGB(255, 0, 0)); }
    CBrush m_brush;

protected:
    afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor) {
        g_events.push_back("label CtlColor " + std::to_string(nCtlColor));
        pDC->SetBkColor(RGB(255, 0, 0));
        return m_brush;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CColourLabel, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CSettingsDlg : public CDialog {
public:
    explicit CSettingsDlg(CWnd* parent = nullptr) : CDialog(static_cast<UINT>(0), parent) {}

    int m_check = BST_CHECKED;
    int m_radio = 1;
    int m_scroll = 0;
    CString m_label = L"Scan settings";
    CCountingButton m_checkBox;
    COwnerButton m_owner;
    CColourLabel m_labelCtl;
    CScrollBar m_scrollBar;
    int m_applied = 0;
    bool m_rendered = false;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_CHECK, m_checkBox);
        DDX_Control(pDX, IDC_OWNER, m_owner);
        DDX_Control(pDX, IDC_LABEL, m_labelCtl);
        DDX_Control(pDX, IDC_SCROLL, m_scrollBar);
        DDX_Check(pDX, IDC_CHECK, m_check);
        DDX_Radio(pDX, IDC_RADIO1, m_radio);
        DDX_Text(pDX, IDC_LABEL, m_label);
        DDX_Scroll(pDX, IDC_SCROLL, m_scroll);
        DDV_MinMaxInt(pDX, m_scroll, 0, 50);
    }
    BOOL OnInitDialog() override {
        m_scrollBar.SetScrollRange(0, 100, FALSE);
        CDialog::OnInitDialog();
        g_events.push_back("OnInitDialog");
        SetTimer(1, 10);  // timers come when the queue is empty, after the loop has shown the dialog
        return TRUE;
    }
    afx_msg void OnApply() {
        ++m_applied;
        g_events.push_back("parent BN_CLICKED");
    }
    afx_msg void OnCheck() { g_events.push_back("parent check"); }
    // The scripted user: runs inside the modal loop once it has shown the dialog.
    afx_msg void OnTimer(UINT_PTR id) {
        KillTimer(id);
        if (IsWindowVisible())
            OnScript(0, 0);
        else
            SetTimer(1, 10);
    }
    afx_msg LRESULT OnScript(WPARAM, LPARAM) {
        m_checkBox.SendMessage(BM_CLICK);  // unchecks it and notifies the dialog
        CheckRadioButton(IDC_RADIO1, IDC_RADIO2, IDC_RADIO1);
        m_scrollBar.SetScrollPos(30);
        SetDlgItemText(IDC_LABEL, L"Changed by the user");
        UpdateWindow();
        for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            ::UpdateWindow(c);
        m_rendered = Platform::SaveWindowPng(m_hWnd, PngPath("mfc-settings-dialog.png"));
        m_blue = Pixel(m_owner.m_hWnd, POINT{3, 3});
        m_red = Pixel(m_labelCtl.m_hWnd, POINT{1, 1});
        PostMessage(WM_COMMAND, MAKEWPARAM(IDC_APPLY, BN_CLICKED),
                    reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDC_APPLY)));
        PostMessage(WM_COMMAND, IDOK, 0);
        return 0;
    }
    void OnOK() override {
        g_events.push_back("OnOK");
        CDialog::OnOK();
    }

public:
    COLORREF m_blue = CLR_INVALID, m_red = CLR_INVALID;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
ON_BN_CLICKED(IDC_APPLY, OnApply)
ON_BN_CLICKED(IDC_CHECK, OnCheck)
ON_MESSAGE(WM_APP, OnScript)
ON_WM_TIMER()
END_MESSAGE_MAP()

Template SettingsTemplate() {
    Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 200, 120, L"Settings");
    t.Item(0x80, L"&Protect", IDC_CHECK, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 7, 90, 10);
    t.Item(0x80, L"Quick", IDC_RADIO1, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 7, 22, 60, 10);
    t.Item(0x80, L"Full", IDC_RADIO2, BS_AUTORADIOBUTTON, 70, 22, 60, 10);
    t.Item(0x82, L"", IDC_LABEL, SS_LEFT | WS_GROUP, 7, 38, 120, 10);
    t.Item(0x80, L"", IDC_OWNER, BS_OWNERDRAW, 140, 7, 50, 30);
    t.Item(0x84, L"", IDC_SCROLL, SBS_HORZ, 7, 55, 120, 10);
    t.Item(0x80, L"Apply", IDC_APPLY, BS_PUSHBUTTON | WS_TABSTOP, 7, 98, 50, 14);
    t.Item(0x80, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 88, 98, 50, 14);
    t.Item(0x80, L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 143, 98, 50, 14);
    return t;
}

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp(L"Shape test") {}
    INT_PTR m_result = 0;
    CSettingsDlg* m_dlg = nullptr;
    BOOL InitInstance() override {
        Template t = SettingsTemplate();
        m_dlg = new CSettingsDlg;
        m_pMainWnd = m_dlg;
        m_dlg->InitModalIndirect(t.Get());
        m_result = m_dlg->DoModal();
        m_pMainWnd = nullptr;
        return FALSE;  // a dialog program ends with its dialog
    }
};

TEST(MfcAppShape, ModalDialogExchangesDataAndReflectsNotifications) {
    g_events.clear();
    CTestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    AfxWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOWNORMAL);
    CSettingsDlg& dlg = *app.m_dlg;
    EXPECT_EQ(app.m_result, IDOK);
    EXPECT_TRUE(dlg.m_rendered);
    // The values the scripted user left, read back by OnOK's exchange.
    EXPECT_EQ(dlg.m_check, BST_UNCHECKED);
    EXPECT_EQ(dlg.m_radio, 0);
    EXPECT_EQ(dlg.m_scroll, 30);
    EXPECT_EQ(dlg.m_label, CString(L"Changed by the user"));
    EXPECT_EQ(dlg.m_checkBox.m_clicks, 1);
    EXPECT_EQ(dlg.m_applied, 1);
    EXPECT_GT(dlg.m_owner.m_draws, 0);
    EXPECT_EQ(dlg.m_blue, RGB(0, 0, 255));
    EXPECT_EQ(dlg.m_red, RGB(255, 0, 0));
    // The child's reflected handler comes before the parent's for the same click.
    auto child = std::find(g_events.begin(), g_events.end(), "child BN_CLICKED");
    auto parent = std::find(g_events.begin(), g_events.end(), "parent check");
    ASSERT_NE(child, g_events.end());
    ASSERT_NE(parent, g_events.end());
    EXPECT_LT(child, parent);
    EXPECT_NE(
        std::find(g_events.begin(), g_events.end(), "label CtlColor " + std::to_string(CTLCOLOR_STATIC)),
        g_events.end());
    EXPECT_EQ(g_events.back(), "OnOK");
    // The dialog's window is gone and its objects are detached from it.
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_checkBox.m_hWnd, nullptr);
    // The main window's end asked the thread's loop to end, as it does in a dialog program.
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    delete app.m_dlg;
}

TEST(MfcAppShape, FailedValidationKeepsTheDialogOpen) {
    // A value outside DDV's range makes UpdateData fail: OnOK does not end the dialog.
    struct CRangeDlg : CSettingsDlg {
        bool m_firstOk = true;
        BOOL m_firstResult = TRUE;
        void OnOK() override {
            if (m_firstOk) {
                m_firstOk = false;
                m_scrollBar.SetScrollPos(80);
                m_firstResult = UpdateData(TRUE);
                m_scrollBar.SetScrollPos(10);
                PostMessage(WM_COMMAND, IDOK, 0);
                return;
            }
            CSettingsDlg::OnOK();
        }
    };
    g_events.clear();
    CWinApp app(L"Range test");
    Template t = SettingsTemplate();
    CRangeDlg dlg;
    dlg.InitModalIndirect(t.Get());
    // The validator's message box would wait for a person: a hook on this thread ends it at once.
    static HHOOK hook = nullptr;
    hook = SetWindowsHookExW(
        WH_CBT,
        [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
            if (code == HCBT_ACTIVATE) {
                wchar_t title[64] = {};
                GetWindowTextW(reinterpret_cast<HWND>(wp), title, 64);
                if (std::wstring(title) == L"Range test")
                    PostMessageW(reinterpret_cast<HWND>(wp), WM_COMMAND, IDOK, 0);
            }
            return CallNextHookEx(hook, code, wp, lp);
        },
        nullptr, GetCurrentThreadId());
    EXPECT_EQ(dlg.DoModal(), IDOK);
    UnhookWindowsHookEx(hook);
    EXPECT_FALSE(dlg.m_firstResult);
    EXPECT_EQ(dlg.m_scroll, 10);
}

// ---- a modeless dialog on a user-interface thread of its own
HANDLE g_ready = nullptr;
HANDLE g_ended = nullptr;
HWND g_workerWindow = nullptr;
bool g_workerRendered = false;
int g_workerCancels = 0;
DWORD g_workerThread = 0;

class CStatusDlg : public CDialog {
public:
    void OnCancel() override {
        ++g_workerCancels;
        DestroyWindow();  // modeless: Escape or Cancel closes it
    }
    void PostNcDestroy() override { delete this; }
};

class CWorkerThread : public CWinThread {
    DECLARE_DYNCREATE(CWorkerThread)
public:
    CWorkerThread() { m_bAutoDelete = FALSE; }  // the test waits for the thread's end on its handle
    BOOL InitInstance() override {
        Template t(WS_POPUP | WS_CAPTION | WS_VISIBLE, 150, 50, L"Worker status");
        t.Item(0x82, L"Scanning on a worker thread", 0xFFFF, SS_LEFT, 7, 7, 136, 10);
        t.Item(0x80, L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 93, 30, 50, 14);
        auto* dlg = new CStatusDlg;
        if (!dlg->CreateIndirect(t.Get(), nullptr))
            return FALSE;
        m_pMainWnd = dlg;
        g_workerWindow = dlg->m_hWnd;
        g_workerThread = GetCurrentThreadId();
        dlg->UpdateWindow();
        for (HWND c = ::GetWindow(dlg->m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            ::UpdateWindow(c);
        g_workerRendered = Platform::SaveWindowPng(dlg->m_hWnd, PngPath("mfc-worker-dialog.png"));
        SetEvent(g_ready);
        return TRUE;
    }
    int ExitInstance() override {
        SetEvent(g_ended);
        return CWinThread::ExitInstance();
    }
};
IMPLEMENT_DYNCREATE(CWorkerThread, CWinThread)

TEST(MfcAppShape, ModelessDialogOnWorkerThreadClosesOnEscape) {
    g_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_workerCancels = 0;
    CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CWorkerThread));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_ready, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_workerRendered);
    EXPECT_EQ(FindWindowW(nullptr, L"Worker status"), g_workerWindow);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(g_workerWindow, &pid), g_workerThread);
    EXPECT_NE(g_workerThread, GetCurrentThreadId());
    // Escape reaches the dialog manager through the worker loop's PreTranslateMessage.
    PostMessageW(g_workerWindow, WM_KEYDOWN, VK_ESCAPE, 1);
    ASSERT_EQ(WaitForSingleObject(g_ended, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
    delete t;
    EXPECT_EQ(g_workerCancels, 1);
    EXPECT_FALSE(IsWindow(g_workerWindow));
    CloseHandle(g_ready);
    CloseHandle(g_ended);
}

TEST(MfcAppShape, TemporaryObjectsLiveUntilIdle) {
    CWinApp app(L"Temp test");
    HWND h = CreateWindowExW(0, L"Static", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    CWnd* temp = CWnd::FromHandle(h);
    EXPECT_EQ(CWnd::FromHandle(h), temp);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    app.OnIdle(0);
    EXPECT_EQ(CWnd::FromHandle(h), temp);  // still there after the first idle step
    app.OnIdle(1);
    CWnd perm;
    EXPECT_TRUE(perm.Attach(h));
    EXPECT_EQ(CWnd::FromHandle(h), &perm);
    EXPECT_EQ(perm.Detach(), h);
    DestroyWindow(h);
}

}  // namespace
