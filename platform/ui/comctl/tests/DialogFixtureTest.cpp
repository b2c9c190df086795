// A dialog template holding every control class, made by the dialog manager: its picture, and the messages a
// subclass of each control sees, in Windows' order, for a click and for a change from the keyboard.
#include "../../user/tests/ControlTestSupport.h"

#include <richedit.h>

#include <cstring>
#include <map>

using namespace ControlTest;

namespace {

// One control of the fixture: its class, style, place in dialog units, and the key that changes it (0: none).
struct Item {
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style;
    short x, y, cx, cy;
    WORD key;
    bool takesClicks;  // false: the click goes through it (HTTRANSPARENT) or it never takes the focus
    int up = 0;        // how the button-up comes: 0 either way, 1 captured (straight to it), 2 taken by its
                       // own tracking (a dropped list, a scroll loop), so it never sees it
};

constexpr DWORD kTab = WS_TABSTOP;

// Every class the programs create as a dialog's child (tool tips are pop-ups of their own, tested apart).
const Item kItems[] = {
    {L"Button", L"Push", BS_PUSHBUTTON | kTab, 5, 5, 50, 14, VK_SPACE, true, 1},
    {L"Button", L"Check", BS_AUTOCHECKBOX | kTab, 60, 5, 50, 10, VK_SPACE, true, 1},
    {L"Button", L"Radio", BS_AUTORADIOBUTTON | WS_GROUP | kTab, 115, 5, 50, 10, VK_SPACE, true, 1},
    {L"Button", L"Group", BS_GROUPBOX, 170, 2, 60, 30, 0, false, 1},
    {L"Static", L"Static", SS_LEFT, 5, 22, 50, 8, 0, false},
    {L"Edit", L"Edit", ES_AUTOHSCROLL | WS_BORDER | kTab, 60, 20, 50, 12, 'X', true, 1},
    {L"ListBox", L"", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | kTab, 5, 36, 50, 40, VK_DOWN, true, 1},
    {L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | kTab, 60, 36, 50, 60, VK_DOWN, true, 2},
    {L"ScrollBar", L"", SBS_HORZ, 115, 36, 50, 10, 0, true, 2},
    {L"RichEdit20A", L"Rich", ES_MULTILINE | WS_BORDER | kTab, 115, 50, 50, 24, 'X', true, 1},
    {L"msctls_progress32", L"", 0, 170, 36, 60, 10, 0, false},
    {L"SysListView32", L"", 0x0001 /* LVS_REPORT */ | WS_BORDER | kTab, 5, 80, 60, 30, VK_DOWN, true},
    {L"SysHeader32", L"", 0, 70, 80, 60, 12, 0, true},
    {L"SysTreeView32", L"", WS_BORDER | kTab, 135, 80, 50, 30, VK_DOWN, true},
    {L"msctls_trackbar32", L"", kTab, 190, 50, 50, 16, VK_RIGHT, true},
    {L"msctls_updown32", L"", 0, 190, 70, 10, 14, 0, true},
    {L"msctls_hotkey32", L"", WS_BORDER | kTab, 205, 70, 40, 12, 'K', true},
    {L"SysDateTimePick32", L"", 0x0001 /* DTS_UPDOWN */ | kTab, 5, 115, 70, 14, VK_UP, true},
    {L"SysTabControl32", L"", kTab, 80, 115, 80, 20, VK_RIGHT, false},  // no tabs: all page, clicked through
    {L"ComboBoxEx32", L"", 0, 165, 115, 40, 12, 0, false},
    {L"SysIPAddress32", L"", 0, 210, 115, 40, 12, 0, false},
    {L"SysLink", L"", 0, 5, 135, 40, 10, 0, false},
    {L"SysAnimate32", L"", 0, 50, 135, 20, 10, 0, false},
    {L"SysMonthCal32", L"", 0, 75, 135, 40, 10, 0, false},
    {L"msctls_statusbar32", L"", 0x0004 /* CCS_NORESIZE */, 120, 135, 40, 10, 0, false},
    {L"ToolbarWindow32", L"", 0x0004, 165, 135, 40, 10, 0, false},
    {L"ReBarWindow32", L"", 0x0004, 210, 135, 40, 10, 0, false},
};

bool Registered(const wchar_t* cls) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExW(nullptr, cls, &wc) != FALSE;
}

// A DLGTEMPLATEEX in memory, controls named by class.
class Template {
public:
    Template(short cx, short cy) {
        Word(1), Word(0xFFFF), Dword(0), Dword(0);
        Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME);
        m_countAt = m_bytes.size();
        Word(0), Word(0), Word(0), Word(cx), Word(cy);
        Word(0), Word(0), Text(L"Every control");
        Word(8), Word(FW_NORMAL);
        m_bytes.push_back(0);
        m_bytes.push_back(DEFAULT_CHARSET);
        Text(L"MS Shell Dlg");
    }
    void Add(const Item& it, DWORD id) {
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        Dword(0), Dword(0), Dword(it.style | WS_CHILD | WS_VISIBLE);
        Word(it.x), Word(it.y), Word(it.cx), Word(it.cy);
        Dword(id);
        Text(it.cls);
        Text(it.text);
        Word(0);
        ++m_count;
        memcpy(m_bytes.data() + m_countAt, &m_count, 2);
    }
    const DLGTEMPLATE* Get() {
        m_words.assign((m_bytes.size() + 1) / 2, 0);
        memcpy(m_words.data(), m_bytes.data(), m_bytes.size());
        return reinterpret_cast<const DLGTEMPLATE*>(m_words.data());
    }

private:
    void Word(WORD w) {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<BYTE*>(&w), reinterpret_cast<BYTE*>(&w) + 2);
    }
    void Dword(DWORD d) {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s)
            Word(static_cast<WORD>(*s));
        Word(0);
    }
    std::vector<BYTE> m_bytes;
    std::vector<WORD> m_words;
    size_t m_countAt = 0;
    WORD m_count = 0;
};

// The messages each subclassed control receives, in order.
struct Seen {
    HWND hwnd;
    UINT msg;
};
std::vector<Seen> g_seen;
std::map<HWND, WNDPROC> g_old;
std::vector<std::pair<HWND, UINT>> g_told;  // (control, message) notifications the dialog received

LRESULT CALLBACK Spy(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.push_back(Seen{h, m});
    return CallWindowProcW(g_old[h], h, m, w, l);
}

INT_PTR CALLBACK FixtureProc(HWND, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            g_told.emplace_back(reinterpret_cast<HWND>(l), m);
            return TRUE;
        case WM_NOTIFY:
            g_told.emplace_back(reinterpret_cast<NMHDR*>(l)->hwndFrom, m);
            return FALSE;
        case WM_HSCROLL:
        case WM_VSCROLL:
            g_told.emplace_back(reinterpret_cast<HWND>(l), m);
            return TRUE;
    }
    (void)w;
    return FALSE;
}

// Only the messages whose order a subclass relies on: of the mouse, or of the keyboard.
std::vector<UINT> Order(HWND h, bool keys) {
    static const std::vector<UINT> mouse{WM_NCHITTEST, WM_MOUSEACTIVATE, WM_SETCURSOR, WM_LBUTTONDOWN,
                                         WM_LBUTTONUP};
    static const std::vector<UINT> keyboard{WM_GETDLGCODE, WM_KEYDOWN, WM_CHAR, WM_KEYUP};
    const auto& kept = keys ? keyboard : mouse;
    std::vector<UINT> out;
    for (auto& s : g_seen)
        if (s.hwnd == h && std::find(kept.begin(), kept.end(), s.msg) != kept.end())
            out.push_back(s.msg);
    return out;
}

void PumpDialog(HWND dlg) {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i)
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        Template t(255, 150);
        DWORD id = 100;
        for (const Item& it : kItems) {
            if (!Registered(it.cls)) {
                missing += std::wstring(it.cls) + L" ";
                continue;
            }
            t.Add(it, id);
            items.emplace_back(&it, id++);
        }
        other = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 600, 400, 50, 50, nullptr, nullptr,
                                nullptr, nullptr);
        dlg = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, FixtureProc, 0);
        ASSERT_TRUE(dlg);
        SetWindowPos(dlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(dlg, SW_SHOW);
        HWND list = GetDlgItem(dlg, IdOf(L"ListBox"));
        for (auto* s : {L"first", L"second", L"third"})
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        HWND combo = GetDlgItem(dlg, IdOf(L"ComboBox"));
        for (auto* s : {L"first", L"second", L"third"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        SendMessageW(GetDlgItem(dlg, IdOf(L"msctls_progress32")), PBM_SETPOS, 40, 0);
        // A fixed date, so that the picture does not follow the clock.
        SYSTEMTIME day{2024, 5, 0, 17, 0, 0, 0, 0};
        if (IdOf(L"SysDateTimePick32") > 0)
            SendMessageW(GetDlgItem(dlg, IdOf(L"SysDateTimePick32")), DTM_SETSYSTEMTIME, GDT_VALID,
                         reinterpret_cast<LPARAM>(&day));
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 10, 2, 3, 0};
        SendMessageW(GetDlgItem(dlg, IdOf(L"ScrollBar")), SBM_SETSCROLLINFO, TRUE,
                     reinterpret_cast<LPARAM>(&si));
        UpdateWindow(dlg);
        PumpDialog(dlg);
        for (auto& [it, cid] : items) {
            HWND c = GetDlgItem(dlg, static_cast<int>(cid));
            g_old[c] = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Spy)));
        }
    }
    void TearDown() override {
        for (auto& [h, proc] : g_old)
            if (IsWindow(h))
                SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
        g_old.clear();
        if (dlg)
            DestroyWindow(dlg);
        DestroyWindow(other);
    }
    int IdOf(const wchar_t* cls) const {
        for (auto& [it, cid] : items)
            if (wcscmp(it->cls, cls) == 0)
                return static_cast<int>(cid);
        return -1;
    }
    HWND dlg = nullptr, other = nullptr;
    std::vector<std::pair<const Item*, DWORD>> items;
    std::wstring missing;
};

}  // namespace

TEST_F(DialogFixture, EveryClassIsCreatedAndRenders) {
    EXPECT_TRUE(missing.empty()) << std::string(missing.begin(), missing.end());
    EXPECT_EQ(items.size(), std::size(kItems));
    for (auto& [it, cid] : items) {
        HWND c = GetDlgItem(dlg, static_cast<int>(cid));
        ASSERT_TRUE(c) << it->cls;
        EXPECT_EQ(UserTest::ClassOf(c), it->cls);
        RECT r;
        GetWindowRect(c, &r);
        EXPECT_GT(r.right - r.left, 0) << it->cls;
    }
    ExpectGolden(dlg, "dialog-fixture.png");
}

TEST_F(DialogFixture, ClicksReachEachControlInWindowsOrder) {
    for (auto& [it, cid] : items) {
        HWND c = GetDlgItem(dlg, static_cast<int>(cid));
        RECT r;
        GetClientRect(c, &r);
        // From an inactive dialog, so that the click also activates it.
        SetActiveWindow(other);
        PumpDialog(dlg);
        g_seen.clear();
        // Left in the middle: below a list view's header, on a button's face.
        POINT p = Screen(c, std::min<LONG>(6, r.right / 2), r.bottom / 2);
        SetCursorPos(p.x, p.y);
        PumpDialog(dlg);
        g_seen.clear();
        // A human's click: the press is handled before the release comes; a scroll bar tracks the mouse in
        // a loop of its own from the press on, so its release is sent with the press.
        bool loop = wcscmp(it->cls, L"ScrollBar") == 0;
        Button(true);
        if (!loop)
            PumpDialog(dlg);
        Button(false);
        PumpDialog(dlg);
        // A combo's dropped list is closed again for the next one.
        if (wcscmp(it->cls, L"ComboBox") == 0) {
            EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
            SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
        }
        std::vector<UINT> seen = Order(c, false);
        std::string name(it->cls, it->cls + wcslen(it->cls));
        EXPECT_EQ(GetActiveWindow(), dlg) << name;
        if (!it->takesClicks && seen.size() == 2) {
            // Passed on to the dialog under it, for the press and for the release.
            EXPECT_EQ(seen, (std::vector<UINT>{WM_NCHITTEST, WM_NCHITTEST})) << name;
            continue;
        }
        // The press: hit test, activation, cursor, then the button.
        std::vector<UINT> press{WM_NCHITTEST, WM_MOUSEACTIVATE, WM_SETCURSOR, WM_LBUTTONDOWN};
        if (seen.size() < press.size()) {
            ADD_FAILURE() << name << " " << ::testing::PrintToString(seen);
            continue;
        }
        EXPECT_EQ(std::vector<UINT>(seen.begin(), seen.begin() + 4), press) << name;
        // The release: straight to a control that took the mouse, else through the hit test again.
        std::vector<UINT> release(seen.begin() + 4, seen.end());
        std::vector<UINT> captured{WM_LBUTTONUP}, free{WM_NCHITTEST, WM_SETCURSOR, WM_LBUTTONUP};
        if (it->up == 1)
            EXPECT_EQ(release, captured) << name;
        else if (it->up == 2)
            EXPECT_TRUE(release.empty()) << name << " " << ::testing::PrintToString(release);
        else
            EXPECT_TRUE(release == captured || release == free || release.empty()) << name;
    }
}

TEST_F(DialogFixture, KeyboardChangesReachEachControlInWindowsOrder) {
    SetActiveWindow(dlg);
    for (auto& [it, cid] : items) {
        if (!it->key)
            continue;
        HWND c = GetDlgItem(dlg, static_cast<int>(cid));
        SetFocus(c);
        PumpDialog(dlg);
        g_seen.clear();
        g_told.clear();
        std::wstring before = TextOf(c);
        UserTest::Press(it->key);
        PumpDialog(dlg);
        std::vector<UINT> seen = Order(c, true);
        bool chars = it->key == VK_SPACE || (it->key >= 'A' && it->key <= 'Z');
        std::vector<UINT> want =
            chars ? std::vector<UINT>{WM_GETDLGCODE, WM_KEYDOWN, WM_GETDLGCODE, WM_CHAR, WM_KEYUP}
                  : std::vector<UINT>{WM_GETDLGCODE, WM_KEYDOWN, WM_KEYUP};
        EXPECT_EQ(seen, want) << std::string(it->cls, it->cls + wcslen(it->cls));
        // The key changed the control: it told the dialog, or its text changed.
        bool told = std::any_of(g_told.begin(), g_told.end(), [&](auto& t) { return t.first == c; });
        EXPECT_TRUE(told || TextOf(c) != before) << std::string(it->cls, it->cls + wcslen(it->cls));
    }
}
