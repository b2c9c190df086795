// Windows, classes, the tree, messages in Windows' order, cross-thread sends, timers, hooks and painting.
#include "UserTestSupport.h"

#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <thread>

using namespace UserTest;

namespace {

// Shared by the window procedures and the CBT hook below. Entries are kept only between Start,
// which empties the list, and Stop, which returns a copy, so messages outside the step under test
// leave no trace.
Log g_log;

// Logs a message before handing it to DefWindowProcW, so messages that the default handling sends
// in turn appear after the one that caused them. In the resize test this puts WM_SIZE after
// WM_WINDOWPOSCHANGED. The queries in the first cases still get their default answer but stay out
// of the log, so the exact sequences compared below do not depend on them.
LRESULT CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_GETICON:
        case WM_SETCURSOR:
        case WM_NCHITTEST:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
            break;
        default:
            g_log.Add(h, m, w, l);
    }
    return DefWindowProcW(h, m, w, l);
}

// For these four codes wParam holds the window handle. lParam is logged as 0 because for some of
// them it is a pointer that is valid only during the call. The result of CallNextHookEx is
// returned, since a nonzero value here would forbid the operation.
LRESULT CALLBACK CbtLog(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_CREATEWND || code == HCBT_DESTROYWND || code == HCBT_ACTIVATE || code == HCBT_SETFOCUS)
        g_log.Add(reinterpret_cast<HWND>(w), HookId(WH_CBT, code), w, 0);
    return CallNextHookEx(nullptr, code, w, l);
}

// A child that paints a red box with a caption, the same way for WM_PAINT and WM_PRINTCLIENT.
void PaintTile(HWND h, HDC hdc) {
    RECT r;
    GetClientRect(h, &r);
    HBRUSH red = CreateSolidBrush(RGB(200, 30, 30));
    FillRect(hdc, &r, red);
    DeleteObject(red);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    // The device context belongs to the caller, either BeginPaint's or the one passed with
    // WM_PRINTCLIENT, so the font it had is put back before returning.
    HGDIOBJ old = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(hdc, L"Scan", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(hdc, old);
}

// Both paths draw through PaintTile, which is what lets the WM_PRINT test compare its pixels with
// the rendered window. WM_PAINT needs the BeginPaint and EndPaint pair, because that empties the
// update region and without it WM_PAINT would keep coming. WM_PRINTCLIENT brings its own device
// context in wParam and leaves the update region alone.
LRESULT CALLBACK TileProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        PaintTile(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    if (m == WM_PRINTCLIENT) {
        PaintTile(h, reinterpret_cast<HDC>(w));
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

// Registers the two window classes once per process and, after each test, destroys the windows
// listed in m_windows. A test that creates a top-level window without Top() has to add it to that
// list itself or destroy it; children go with their parent.
class UserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = false;
        // Classes outlive a single test, and registering the same name twice fails, so later tests
        // skip this block. The flag is set before the registrations, so a failure is reported by
        // the first test and not repeated by the others.
        if (!registered) {
            registered = true;
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = LoggingProc;
            // A system colour index passed as a brush has 1 added, so that index 0 is not mistaken
            // for a null brush.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
            wc.lpszClassName = L"TelvarLogged";
            // 16 bytes hold two 8-byte values for each window, at offsets 0 and 8, and the 8 class
            // bytes hold one value shared by the class. The test of longs and class bytes relies
            // on both sizes.
            wc.cbWndExtra = 16;
            wc.cbClsExtra = 8;
            ASSERT_TRUE(RegisterClassExW(&wc));
            // The structure is reused, so the tile class keeps the background brush and the 16
            // window bytes and changes only the procedure, the name and the class bytes.
            wc.lpfnWndProc = TileProc;
            wc.lpszClassName = L"TelvarTile";
            wc.cbClsExtra = 0;
            ASSERT_TRUE(RegisterClassExW(&wc));
        }
    }
    void TearDown() override {
        // Logging ends first, so the messages of the clean-up below are not recorded, even when a
        // failed assertion left a test early.
        g_log.Stop();
        // Some handles are already gone, because a test destroyed the window itself or its owner
        // took it along. IsWindow also skips the null handle that a failed creation leaves in the
        // list.
        for (HWND h : m_windows)
            if (IsWindow(h))
                DestroyWindow(h);
    }
    // Creates a logged top-level window and records it for TearDown. Without WS_VISIBLE in the
    // style the window stays hidden, and tests use that to keep activation and painting out of the
    // way.
    HWND Top(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, int x = 20, int y = 20, int cx = 240,
             int cy = 160) {
        HWND h = CreateWindowExW(0, L"TelvarLogged", L"Telvar", style, x, y, cx, cy, nullptr, nullptr,
                                 nullptr, nullptr);
        m_windows.push_back(h);
        return h;
    }
    std::vector<HWND> m_windows;
};

// Reduces a log to its message numbers for comparison with an expected list. A null window keeps
// everything. Otherwise hook entries stay in whatever their window is, because their numbers begin
// at 0x10000, above the window messages: HCBT_CREATEWND is logged as 0x10000 + 5 * 0x100 + 3 =
// 0x10503.
std::vector<UINT> Messages(const std::vector<Entry>& log, HWND only = nullptr) {
    std::vector<UINT> v;
    for (auto& e : log)
        if (!only || e.hwnd == only || e.msg >= 0x10000)
            v.push_back(e.msg);
    return v;
}

}  // namespace

TEST_F(UserFixture, MessagesArriveInWindowsOrderForCreateShowPaintSizeAndDestroy) {
    // The hook goes in before the window is created, so that HCBT_CREATEWND is seen. It covers
    // this thread alone, so no module handle is needed.
    HHOOK hook = SetWindowsHookExW(WH_CBT, CbtLog, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    g_log.Start();
    HWND h = Top();
    ASSERT_TRUE(h);
    auto created = Messages(g_log.Stop(), h);
    // HookId adds the code last, so the value for code 0 serves as a base: 0x10500 plus a hook
    // code gives the number that CbtLog stored.
    const UINT cbt = HookId(WH_CBT, 0);
    // The hook is asked before the window gets its first message. Activation and focus are nested
    // between WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED, because showing the window activates
    // it. WM_PAINT is absent, since it is made on demand when the queue is read or UpdateWindow is
    // called.
    std::vector<UINT> expectCreate = {cbt + HCBT_CREATEWND,
                                      WM_GETMINMAXINFO,
                                      WM_NCCREATE,
                                      WM_NCCALCSIZE,
                                      WM_CREATE,
                                      WM_SIZE,
                                      WM_MOVE,
                                      WM_SHOWWINDOW,
                                      WM_WINDOWPOSCHANGING,
                                      cbt + HCBT_ACTIVATE,
                                      WM_ACTIVATEAPP,
                                      WM_NCACTIVATE,
                                      WM_ACTIVATE,
                                      cbt + HCBT_SETFOCUS,
                                      WM_SETFOCUS,
                                      WM_NCPAINT,
                                      WM_ERASEBKGND,
                                      WM_WINDOWPOSCHANGED};
    EXPECT_EQ(created, expectCreate);
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetFocus(), h);
    EXPECT_EQ(GetForegroundWindow(), h);

    g_log.Start();
    // UpdateWindow sends WM_PAINT straight to the procedure without the queue. The background was
    // erased while the window was being shown, so no second WM_ERASEBKGND comes with it. The
    // default handling validates the window, which is why the next call sends nothing.
    UpdateWindow(h);
    EXPECT_EQ(Messages(g_log.Stop(), h), (std::vector<UINT>{WM_PAINT}));
    g_log.Start();
    UpdateWindow(h);  // nothing left to paint
    EXPECT_TRUE(g_log.Stop().empty());

    g_log.Start();
    // SWP_NOMOVE makes the two zero coordinates irrelevant and keeps WM_MOVE out of the list
    // below.
    SetWindowPos(h, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    auto sized = g_log.Stop();
    EXPECT_EQ(Messages(sized, h),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE}));
    RECT c;
    GetClientRect(h, &c);
    // WM_SIZE carries the client size and not the window size: with the frame figures below that
    // is 292 in the low word and 173 in the high word.
    EXPECT_EQ(sized.back().lParam, MAKELPARAM(c.right, c.bottom));
    RECT w;
    GetWindowRect(h, &w);
    EXPECT_EQ(w.right - w.left, 300);
    // WS_OVERLAPPEDWINDOW: a thick frame of 4 and a caption of 19.
    EXPECT_EQ(c.right, 300 - 8);
    EXPECT_EQ(c.bottom, 200 - 8 - 19);

    g_log.Start();
    // The hook is asked first, then the window is hidden and loses activation and focus.
    // WM_NCDESTROY is the last message. The test has no other window to take over, so the active
    // window and the focus end up null.
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_EQ(
        Messages(g_log.Stop(), h),
        (std::vector<UINT>{cbt + HCBT_DESTROYWND, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE,
                           WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    UnhookWindowsHookEx(hook);
}

TEST_F(UserFixture, ChildrenAreCreatedNotifiedAndDestroyedParentFirst) {
    // The parent is hidden, so showing the child paints nothing and the expected list has no
    // WM_NCPAINT or WM_ERASEBKGND.
    HWND top = Top(WS_OVERLAPPEDWINDOW);
    g_log.Start();
    // For a child window the menu parameter is its id. The 7 returns in the high word of the
    // WM_PARENTNOTIFY wParam, with WM_CREATE in the low word.
    HWND a = CreateWindowExW(0, L"TelvarLogged", L"a", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
    auto log = g_log.Stop();
    ASSERT_TRUE(a);
    std::vector<UINT> expectChild = {
        WM_NCCREATE,   WM_NCCALCSIZE,        WM_CREATE,          WM_SIZE, WM_MOVE, WM_PARENTNOTIFY,
        WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED};
    // No window filter here, because the sixth entry, WM_PARENTNOTIFY, goes to the parent while
    // the others belong to the child.
    EXPECT_EQ(Messages(log), expectChild);
    EXPECT_EQ(log[5].hwnd, top);
    EXPECT_EQ(log[5].wParam, MAKEWPARAM(WM_CREATE, 7));
    // b is a child of a, so destroying a has to take b with it.
    HWND b = CreateWindowExW(0, L"TelvarLogged", L"b", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr, nullptr);
    g_log.Start();
    DestroyWindow(a);
    std::vector<std::pair<HWND, UINT>> got;
    for (auto& e : g_log.Stop())
        if (e.msg == WM_DESTROY || e.msg == WM_NCDESTROY)
            got.emplace_back(e.hwnd, e.msg);
    // WM_DESTROY travels down from the parent, so a still has its child when it gets the message.
    // WM_NCDESTROY comes back up, with the child finished before its parent.
    EXPECT_EQ(got, (std::vector<std::pair<HWND, UINT>>{
                       {a, WM_DESTROY}, {b, WM_DESTROY}, {b, WM_NCDESTROY}, {a, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(b));
}

TEST_F(UserFixture, TreeWalksZOrderEnumerationAndLookup) {
    HWND top = Top(WS_OVERLAPPEDWINDOW);
    // The children get ids 100 to 102 and titles k0 to k2, which the lookups by id and by title
    // below depend on.
    HWND kids[3];
    for (int i = 0; i < 3; ++i)
        kids[i] = CreateWindowExW(0, L"TelvarLogged", (L"k" + std::to_wstring(i)).c_str(), WS_CHILD, i * 10,
                                  0, 10, 10, top, reinterpret_cast<HMENU>(static_cast<uintptr_t>(100 + i)),
                                  nullptr, nullptr);
    // Creation order is z-order.
    EXPECT_EQ(GetWindow(top, GW_CHILD), kids[0]);
    EXPECT_EQ(GetWindow(kids[0], GW_HWNDNEXT), kids[1]);
    EXPECT_EQ(GetWindow(kids[2], GW_HWNDPREV), kids[1]);
    EXPECT_EQ(GetWindow(kids[0], GW_HWNDLAST), kids[2]);
    EXPECT_EQ(GetWindow(kids[2], GW_HWNDNEXT), nullptr);
    // This turns the order k0, k1, k2 into k1, k2, k0, and the enumeration and the FindWindowExW
    // search further down count on it.
    SetWindowPos(kids[0], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetWindow(top, GW_CHILD), kids[1]);
    EXPECT_EQ(GetWindow(kids[2], GW_HWNDNEXT), kids[0]);
    EXPECT_EQ(GetParent(kids[1]), top);
    EXPECT_TRUE(IsChild(top, kids[1]));
    EXPECT_EQ(GetAncestor(kids[1], GA_ROOT), top);
    EXPECT_EQ(GetDlgItem(top, 102), kids[2]);
    EXPECT_EQ(GetDlgCtrlID(kids[2]), 102);

    // The owner is given as a child window, but only a top-level window can own another, so the
    // system goes up to the child's top-level ancestor. For an owned popup GetParent reports the
    // owner.
    HWND owned = CreateWindowExW(0, L"TelvarLogged", L"owned", WS_POPUP, 0, 0, 10, 10, kids[1], nullptr,
                                 nullptr, nullptr);
    m_windows.push_back(owned);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetParent(owned), top);

    std::vector<HWND> seen;
    // The callback gets the vector through lParam and returns TRUE to go on; FALSE would end the
    // enumeration after the first child.
    EnumChildWindows(
        top,
        [](HWND h, LPARAM l) {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{kids[1], kids[2], kids[0]}));
    // EnumWindows visits the top-level windows of the whole desktop, hence the check of the class.
    // The three children are not visited, so top and owned make 2.
    int tops = 0;
    EnumWindows(
        [](HWND h, LPARAM l) {
            if (UserTest::ClassOf(h) == L"TelvarLogged")
                ++*reinterpret_cast<int*>(l);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    EXPECT_EQ(tops, 2);
    // Class names are matched without regard to case, and a null class or title matches anything.
    EXPECT_EQ(FindWindowW(L"telvarlogged", L"owned"), owned);
    EXPECT_EQ(FindWindowW(nullptr, L"Telvar"), top);
    // The search starts behind kids[1] in z-order. It finds k0 only because that window was moved
    // to the bottom above.
    EXPECT_EQ(FindWindowExW(top, kids[1], nullptr, L"k0"), kids[0]);
    EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
    // Destroying the owner takes the owned window with it.
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(UserFixture, TextPropertiesLongsAndClassBytes) {
    HWND h = Top(WS_OVERLAPPEDWINDOW);
    wchar_t buf[32];
    EXPECT_EQ(GetWindowTextW(h, buf, 32), 6);
    EXPECT_STREQ(buf, L"Telvar");
    // The size counts the terminating null, so a buffer of 4 takes three characters, and the
    // return value counts just those.
    EXPECT_EQ(GetWindowTextW(h, buf, 4), 3);  // cut to the buffer, terminated
    EXPECT_STREQ(buf, L"Tel");
    SetWindowTextW(h, L"Fullguard");
    EXPECT_EQ(GetWindowTextLengthW(h), 9);
    char narrow[32];
    EXPECT_EQ(GetWindowTextA(h, narrow, 32), 9);
    EXPECT_STREQ(narrow, "Fullguard");

    // Property names are compared without regard to case, and the wide and narrow calls reach the
    // same entry. Removing a property returns its value, after which a lookup gives null.
    EXPECT_TRUE(SetPropW(h, L"TelvarHWND", reinterpret_cast<HANDLE>(42)));
    EXPECT_EQ(GetPropW(h, L"telvarhwnd"), reinterpret_cast<HANDLE>(42));
    EXPECT_EQ(GetPropA(h, "TelvarHWND"), reinterpret_cast<HANDLE>(42));
    EXPECT_EQ(RemovePropW(h, L"TelvarHWND"), reinterpret_cast<HANDLE>(42));
    EXPECT_EQ(GetPropW(h, L"TelvarHWND"), nullptr);

    // The setter returns the previous value, which is zero for a slot that was never written.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 1234);
    // Offset 8 is the second of the two 8-byte slots in the 16 extra bytes of the class.
    EXPECT_EQ(SetWindowLongPtrW(h, 8, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, 8), 77);
    // Zero can also be a stored value, so the last error is cleared first and tells a failure
    // apart. An 8-byte value at offset 9 would end at byte 17, one more than the window has.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(h, 9), 0);  // past the 16 extra bytes
    EXPECT_EQ(GetLastError(), 1413u);
    // Class bytes belong to the class and not to this window, so the value stays after the window
    // is destroyed.
    EXPECT_EQ(SetClassLongPtrW(h, 0, 5), 0u);
    EXPECT_EQ(GetClassLongPtrW(h, 0), 5u);
    EXPECT_EQ(GetClassLongW(h, GCL_CBWNDEXTRA), 16u);
    // The style word holds other bits as well, so it is masked before the comparison.
    EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));

    WNDCLASSEXW dup{sizeof(dup)};
    dup.lpfnWndProc = LoggingProc;
    // The name differs from the registered one only in case, which makes it a duplicate.
    dup.lpszClassName = L"TELVARLOGGED";
    EXPECT_FALSE(RegisterClassExW(&dup));
    EXPECT_EQ(GetLastError(), 1410u);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), 1407u);
}

namespace {
// The procedure that Subclass replaces. It has to be set before a message reaches the subclassed
// window, since Subclass passes everything on to it.
WNDPROC g_original;
std::vector<std::string> g_chain;
// Changes WM_APP on the way in and on the way out, so the result shows that both steps took place:
// wParam gets 1 added before the original procedure runs, and its answer is multiplied by 10.
LRESULT CALLBACK Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP) {
        g_chain.push_back("sub");
        return CallWindowProcW(g_original, h, m, w + 1, l) * 10;
    }
    return CallWindowProcW(g_original, h, m, w, l);
}
// Returns wParam unchanged, so the sender can see what Subclass made of it.
LRESULT CALLBACK AppAnswer(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP) {
        g_chain.push_back("original");
        return static_cast<LRESULT>(w);
    }
    return DefWindowProcW(h, m, w, l);
}
}  // namespace

TEST_F(UserFixture, SubclassingChainsThroughCallWindowProc) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = AppAnswer;
    wc.lpszClassName = L"TelvarAnswer";
    RegisterClassExW(&wc);
    HWND top = Top(WS_OVERLAPPEDWINDOW);
    HWND child =
        CreateWindowExW(0, L"TelvarAnswer", L"", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    // SetWindowLongPtrW hands back the procedure it replaces. Class, window and call are all wide,
    // so the test expects the plain address of AppAnswer.
    g_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    EXPECT_EQ(g_original, AppAnswer);
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(Subclass));
    g_chain.clear();
    // 4 becomes 5 in Subclass, AppAnswer returns 5, and times 10 that is 50.
    EXPECT_EQ(SendMessageW(child, WM_APP, 4, 0), 50);
    EXPECT_EQ(g_chain, (std::vector<std::string>{"sub", "original"}));
    // Posted messages go through the subclass too.
    g_chain.clear();
    PostMessageW(child, WM_APP, 1, 0);
    MSG m;
    // The filter on window and message keeps anything else in the queue out of this check.
    // DispatchMessageW returns what the procedure returned: (1 + 1) * 10 = 20.
    ASSERT_TRUE(GetMessageW(&m, child, WM_APP, WM_APP));
    EXPECT_EQ(DispatchMessageW(&m), 20);
    EXPECT_EQ(g_chain, (std::vector<std::string>{"sub", "original"}));
}

namespace {
// Both globals are set before the worker thread starts, so the worker can read them without a
// lock.
HWND g_main;
DWORD g_mainThread;
// Serves the windows of both threads. WM_APP arrives at the worker's window and sends WM_APP + 1
// back to g_main, which doubles the value; the worker then adds 1. An input of 21 thus gives 42
// and then 43.
LRESULT CALLBACK Echo(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP)  // asks the main thread's window back while the main thread waits for this answer
        return SendMessageW(g_main, WM_APP + 1, w, 0) + 1;
    if (m == WM_APP + 2) {
        // InSendMessage is true only while a message sent from another thread is handled, so
        // WM_APP + 2 has to be sent across threads. ReplyMessage releases the sender with 99 at
        // once, and the return value below no longer reaches it.
        EXPECT_TRUE(InSendMessage());
        ReplyMessage(99);
        return 5;  // the reply was given already
    }
    if (m == WM_APP + 1) {
        // The thread id is stored in place of lParam, so the test can tell which thread ran the
        // procedure.
        g_log.Add(h, m, w, GetCurrentThreadId());
        return static_cast<LRESULT>(w * 2);
    }
    return DefWindowProcW(h, m, w, l);
}
}  // namespace

TEST_F(UserFixture, CrossThreadSendsAreAnsweredWhileTheSenderWaits) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = Echo;
    wc.lpszClassName = L"TelvarEcho";
    RegisterClassExW(&wc);
    g_mainThread = GetCurrentThreadId();
    g_main = CreateWindowExW(0, L"TelvarEcho", L"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(g_main);
    // Written by the worker and read here. The event is set after both, so they hold their final
    // values once the wait succeeds.
    std::atomic<HWND> remote{nullptr};
    std::atomic<DWORD> remoteThread{0};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<UINT> posted;
    // A window belongs to the thread that creates it, and messages sent to it are handled there.
    // The worker therefore creates its own window and keeps reading its queue so that the sends
    // below get answered.
    std::thread worker([&] {
        HWND r =
            CreateWindowExW(0, L"TelvarEcho", L"", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        remote = r;
        remoteThread = GetCurrentThreadId();
        // Posted from here to the main window: they must arrive in order.
        for (UINT i = 0; i < 3; ++i)
            PostMessageW(g_main, WM_APP + 10 + i, i, 0);
        // A thread message has no window, so it arrives with a null hwnd. It goes into the same
        // queue behind the three messages above.
        PostThreadMessageW(g_mainThread, WM_APP + 20, 0, 0);
        SetEvent(ready);
        MSG m;
        // Messages sent from the main thread are handled inside GetMessageW without being returned
        // by it. WM_QUIT makes it return 0 and end the loop, with the exit code 3 in wParam.
        while (GetMessageW(&m, nullptr, 0, 0))
            DispatchMessageW(&m);
        EXPECT_EQ(m.wParam, 3u);
        // A window can be destroyed only by the thread that created it, so this happens here and
        // not in TearDown.
        DestroyWindow(r);
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    g_log.Start();
    // While this call waits, the main thread still handles messages sent to its own windows.
    // Without that the worker's send back to g_main and this send would wait for each other for
    // ever.
    EXPECT_EQ(SendMessageW(remote, WM_APP, 21, 0), 43);
    auto log = g_log.Stop();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].hwnd, g_main);
    EXPECT_EQ(static_cast<DWORD>(log[0].lParam), g_mainThread);  // run on the main thread, inside the wait
    EXPECT_EQ(SendMessageW(remote, WM_APP + 2, 0, 0), 99);
    DWORD_PTR result = 0;
    // The answer comes through the pointer, 1 * 2 + 1 = 3. The return value tells only whether it
    // came within the 5000 ms.
    EXPECT_TRUE(SendMessageTimeoutW(remote, WM_APP, 1, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 3u);
    EXPECT_EQ(GetWindowThreadProcessId(remote, nullptr), remoteThread.load());

    MSG m;
    // Waiting for the answers above handled sent messages but left the posted ones in the queue,
    // so they are all still here in the order they were posted.
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP + 10, WM_APP + 20, PM_REMOVE));
        EXPECT_EQ(m.message, WM_APP + 10 + i);
        EXPECT_EQ(m.hwnd, g_main);
    }
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP + 10, WM_APP + 20, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 20));
    EXPECT_EQ(m.hwnd, nullptr);
    PostThreadMessageW(remoteThread, WM_QUIT, 3, 0);
    // The worker destroys its window after leaving the loop, so the check below is valid only once
    // the thread has ended.
    worker.join();
    EXPECT_FALSE(IsWindow(remote));
    CloseHandle(ready);
}

TEST_F(UserFixture, MsgWaitEndsForMessagesAndHandles) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MSG m;
    // Anything left in the queue would end the first wait at once, so it is emptied beforehand.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    // Taken before the thread starts, because inside the lambda the call would return the poster's
    // own id.
    DWORD me = GetCurrentThreadId();
    std::thread poster([me] { PostThreadMessageW(me, WM_APP, 0, 0); });
    // The return value for messages is one past the last handle: with one handle that is
    // WAIT_OBJECT_0 + 1, while the handle itself gives WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    // The message is taken out before the next wait, so that only the event can end that one.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
    std::thread setter([ev] { SetEvent(ev); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(ev);
}

namespace {
std::vector<UINT_PTR> g_timerCalls;
// Runs on the thread that dispatches WM_TIMER, which is the test's own, so the vector needs no
// lock.
void CALLBACK TimerCallback(HWND, UINT m, UINT_PTR id, DWORD) {
    EXPECT_EQ(m, static_cast<UINT>(WM_TIMER));
    g_timerCalls.push_back(id);
}
}  // namespace

TEST_F(UserFixture, TimersComeAsWmTimerAndCallTheirProcedure) {
    HWND h = Top(WS_OVERLAPPEDWINDOW);
    // With a window the given id is kept and comes back in wParam. With no procedure given, the
    // timer shows up as WM_TIMER in the window's queue.
    EXPECT_TRUE(SetTimer(h, 5, 10, nullptr));
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, h, WM_TIMER, WM_TIMER));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_TRUE(KillTimer(h, 5));
    // The timer is gone after the first call, so there is nothing left to kill.
    EXPECT_FALSE(KillTimer(h, 5));
    EXPECT_FALSE(PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE));
    g_timerCalls.clear();
    // Without a window the id passed in is ignored and the returned one counts. The procedure is
    // called when WM_TIMER is dispatched, so the queue has to be pumped for it to run. Two calls
    // show that the timer repeats.
    UINT_PTR id = SetTimer(nullptr, 0, 10, TimerCallback);
    ASSERT_TRUE(id);
    ASSERT_TRUE(PumpUntil([] { return g_timerCalls.size() >= 2; }));
    EXPECT_EQ(g_timerCalls[0], id);
    // The timer runs until it is killed, and would otherwise go on calling back while later tests
    // pump messages.
    KillTimer(nullptr, id);
}

namespace {
HHOOK g_first, g_second;
std::vector<std::string> g_hookOrder;
// Notes its name before passing the call on, so the list shows the order in which the hooks were
// entered. The older hook runs only because SecondHook calls CallNextHookEx.
LRESULT CALLBACK FirstHook(int code, WPARAM w, LPARAM l) {
    g_hookOrder.push_back("first");
    return CallNextHookEx(g_first, code, w, l);
}
LRESULT CALLBACK SecondHook(int code, WPARAM w, LPARAM l) {
    g_hookOrder.push_back("second");
    return CallNextHookEx(g_second, code, w, l);
}
// A nonzero result from a keyboard hook discards the key. HC_ACTION limits this to messages that
// are being removed from the queue.
LRESULT CALLBACK EatA(int code, WPARAM w, LPARAM l) {
    if (code == HC_ACTION && w == 'A')
        return 1;
    return CallNextHookEx(nullptr, code, w, l);
}
std::vector<UINT> g_seenByGetMessage;
// lParam points to the MSG that is about to be returned, so what is written here reaches the
// caller of PeekMessageW or GetMessageW.
LRESULT CALLBACK GetMessageHook(int code, WPARAM w, LPARAM l) {
    auto* m = reinterpret_cast<MSG*>(l);
    if (m->message == WM_APP + 5) {
        g_seenByGetMessage.push_back(m->message);
        m->wParam = 77;  // the hook may change the message
    }
    return CallNextHookEx(nullptr, code, w, l);
}
}  // namespace

TEST_F(UserFixture, ThreadHooksChainLatestFirstAndMayEatOrChangeMessages) {
    HWND h = Top();
    g_first = SetWindowsHookExW(WH_CALLWNDPROC, FirstHook, nullptr, GetCurrentThreadId());
    g_second = SetWindowsHookExW(WH_CALLWNDPROC, SecondHook, nullptr, GetCurrentThreadId());
    g_hookOrder.clear();
    // A send within the thread also passes the WH_CALLWNDPROC hooks, and the one installed last is
    // called first.
    SendMessageW(h, WM_NULL, 0, 0);
    EXPECT_EQ(g_hookOrder, (std::vector<std::string>{"second", "first"}));
    UnhookWindowsHookEx(g_second);
    UnhookWindowsHookEx(g_first);
    g_hookOrder.clear();
    SendMessageW(h, WM_NULL, 0, 0);
    EXPECT_TRUE(g_hookOrder.empty());

    HHOOK kb = SetWindowsHookExW(WH_KEYBOARD, EatA, nullptr, GetCurrentThreadId());
    HHOOK gm = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, GetCurrentThreadId());
    SetFocus(h);
    // Both the press and the release of A are discarded by EatA, so B is the only key that
    // arrives.
    Press('A');
    Press('B');
    PostMessageW(h, WM_APP + 5, 1, 0);
    std::vector<WPARAM> keys;
    MSG m;
    // Removing a message calls the hooks, so the posted wParam of 1 has already become 77 here.
    // TranslateMessage is not called, so no WM_CHAR is made.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_KEYDOWN)
            keys.push_back(m.wParam);
        if (m.message == WM_APP + 5) {
            EXPECT_EQ(m.wParam, 77u);
        }
        DispatchMessageW(&m);
    }
    EXPECT_EQ(keys, std::vector<WPARAM>{'B'});
    EXPECT_EQ(g_seenByGetMessage.size(), 1u);
    UnhookWindowsHookEx(kb);
    UnhookWindowsHookEx(gm);
}

namespace {
// Logs a fixed set of input messages, so painting and activation do not disturb the expected
// lists.
LRESULT CALLBACK ClickLog(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
        case WM_MOUSELEAVE:
        case WM_MOUSEHOVER:
        case WM_KEYDOWN:
        case WM_CHAR:
        case WM_COMMAND:
            g_log.Add(h, m, w, l);
            // The default handling of a press on the caption starts a loop that moves the window
            // and does not return until it ends, so the message stops here.
            if (m == WM_NCLBUTTONDOWN)
                return 0;
    }
    return DefWindowProcW(h, m, w, l);
}
}  // namespace

TEST_F(UserFixture, InjectedInputReachesTheWindowAsTheSystemWouldDeliverIt) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = ClickLog;
    // Without this style the second press would arrive as another WM_LBUTTONDOWN.
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = L"TelvarClicks";
    RegisterClassExW(&wc);
    HWND top = CreateWindowExW(0, L"TelvarClicks", L"Clicks", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200,
                               150, nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(top);
    HWND child = CreateWindowExW(0, L"TelvarClicks", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 40, top, nullptr,
                                 nullptr, nullptr);
    // The child's client origin on the screen. Injected positions are screen positions, while
    // client mouse messages carry positions relative to this point.
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    auto drain = [] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    };
    // Clears what creating and showing the windows left in the queue before the log starts.
    drain();
    g_log.Start();
    // Two clicks at one point within the double-click time: the second press becomes
    // WM_LBUTTONDBLCLK, and its release stays a plain WM_LBUTTONUP.
    Click(origin.x + 5, origin.y + 6);
    Click(origin.x + 5, origin.y + 6);
    drain();
    auto log = g_log.Stop();
    ASSERT_EQ(Messages(log),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    EXPECT_EQ(log[0].hwnd, child);
    EXPECT_EQ(log[0].lParam, MAKELPARAM(5, 6));
    EXPECT_EQ(log[0].wParam, static_cast<WPARAM>(MK_LBUTTON));

    // The caption is non-client: WM_NCLBUTTONDOWN with HTCAPTION and screen coordinates.
    RECT wr;
    GetWindowRect(top, &wr);
    g_log.Start();
    // 60 to the right and 10 down lies below the frame of 4, inside the caption of 19 and clear of
    // the system menu and the buttons.
    Click(wr.left + 60, wr.top + 10);
    drain();
    log = g_log.Stop();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].msg, static_cast<UINT>(WM_NCLBUTTONDOWN));
    EXPECT_EQ(log[0].wParam, static_cast<WPARAM>(HTCAPTION));
    EXPECT_EQ(log[0].lParam, MAKELPARAM(wr.left + 60, wr.top + 10));

    // With the capture, clicks anywhere go to the capturing window, in its client coordinates.
    SetCapture(child);
    g_log.Start();
    Click(5, 5);
    drain();
    log = g_log.Stop();
    // Released before the assertions, so a failing one does not leave the capture set.
    ReleaseCapture();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].hwnd, child);
    // The point lies left of and above the child, so both values are negative, and MAKELPARAM
    // keeps the low 16 bits of each. With a frame of 4 and a caption of 19 the origin is (114,
    // 133), which gives -109 and -128.
    EXPECT_EQ(log[0].lParam, MAKELPARAM(5 - origin.x, 5 - origin.y));

    // Keys go to the focus; the key state follows the messages taken from the queue.
    SetFocus(child);
    g_log.Start();
    Key(VK_SHIFT, false);
    Press('Q');
    Key(VK_SHIFT, true);
    MSG m;
    bool sawShift = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        // Read while Q's message is being handled, GetKeyState still shows both keys down,
        // although both releases were injected before the loop began. A negative value means down.
        if (m.message == WM_KEYDOWN && m.wParam == 'Q')
            sawShift = GetKeyState(VK_SHIFT) < 0 && GetKeyState('Q') < 0;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    log = g_log.Stop();
    EXPECT_TRUE(sawShift);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    // The two WM_KEYDOWN are for Shift and Q, and TranslateMessage makes the WM_CHAR. Releases are
    // not logged. The character is a capital Q because Shift was down at that point.
    ASSERT_EQ(Messages(log), (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_CHAR}));
    EXPECT_EQ(log[0].hwnd, child);
    EXPECT_EQ(log[2].wParam, static_cast<WPARAM>('Q'));
    BYTE state[256];
    GetKeyboardState(state);
    // Only the high bit means down; the low bit is a toggle that may remain set, so it is masked
    // out.
    EXPECT_EQ(state['Q'] & 0x80, 0);
}

TEST_F(UserFixture, TrackMouseEventReportsLeaveAndHover) {
    // A popup without a frame has its client area at the window's corner, so the cursor at (320,
    // 320) is at (20, 20) in the client.
    HWND top = Top(WS_POPUP | WS_VISIBLE, 300, 300, 100, 100);
    MouseTo(320, 320);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE | TME_HOVER, top, 1};
    ASSERT_TRUE(TrackMouseEvent(&t));
    // TME_QUERY starts nothing and fills the structure with the tracking now in force.
    TRACKMOUSEEVENT q{sizeof(q), TME_QUERY};
    TrackMouseEvent(&q);
    EXPECT_EQ(q.hwndTrack, top);
    EXPECT_EQ(q.dwFlags & (TME_LEAVE | TME_HOVER), static_cast<DWORD>(TME_LEAVE | TME_HOVER));
    ASSERT_TRUE(GetMessageW(&m, top, WM_MOUSEHOVER, WM_MOUSEHOVER));
    EXPECT_EQ(m.lParam, MAKELPARAM(20, 20));
    MouseTo(10, 10);  // outside
    bool left = false;
    // The condition takes WM_MOUSELEAVE out of the queue itself, and left becomes true only when
    // one was found.
    ASSERT_TRUE(PumpUntil([&] {
        return left || (PeekMessageW(&m, top, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE) && (left = true));
    }));
    // Tracking a window the cursor is not over reports the leave at once.
    TRACKMOUSEEVENT again{sizeof(again), TME_LEAVE, top, 0};
    TrackMouseEvent(&again);
    EXPECT_TRUE(PeekMessageW(&m, top, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
}

TEST_F(UserFixture, HitTestCodesOfTheFrame) {
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_STRING, 1, L"&File");
    HWND h = CreateWindowExW(0, L"TelvarLogged", L"Hit", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 50,
                             50, 300, 200, nullptr, bar, nullptr, nullptr);
    m_windows.push_back(h);
    RECT w, c;
    GetWindowRect(h, &w);
    GetClientRect(h, &c);
    POINT cl{0, 0};
    ClientToScreen(h, &cl);
    EXPECT_EQ(cl.y - w.top, 4 + 19 + 19);  // frame, caption, menu bar
    // A screen point and the code expected there. The last case lies outside the window, which
    // works because the message is sent directly and not produced by the mouse.
    struct Case {
        int x, y;
        LRESULT ht;
    } cases[] = {
        {w.left + 100, w.top + 10, HTCAPTION},      {w.right - 12, w.top + 10, HTCLOSE},
        {w.right - 30, w.top + 10, HTMAXBUTTON},    {w.right - 46, w.top + 10, HTMINBUTTON},
        {w.left + 8, w.top + 10, HTSYSMENU},        {w.left + 1, w.top + 100, HTLEFT},
        {w.right - 1, w.top + 100, HTRIGHT},        {w.left + 100, w.bottom - 1, HTBOTTOM},
        {w.right - 2, w.bottom - 2, HTBOTTOMRIGHT}, {w.left + 1, w.top + 1, HTTOPLEFT},
        {w.left + 20, w.top + 4 + 19 + 5, HTMENU},  {cl.x + 10, cl.y + 10, HTCLIENT},
        {cl.x + c.right + 5, cl.y + 50, HTVSCROLL}, {w.right + 5, w.top + 10, HTNOWHERE},
    };
    // LoggingProc leaves WM_NCHITTEST to DefWindowProcW, so this tests the system's own answer. A
    // failure prints the point relative to the window's corner.
    for (auto& k : cases)
        EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(k.x, k.y)), k.ht)
            << k.x - w.left << "," << k.y - w.top;
    // The frame numbers match AdjustWindowRectEx.
    RECT a{0, 0, c.right, c.bottom};
    // The function takes the menu bar into account when asked but not the scroll bar, so the width
    // of the scroll bar is added to the sum.
    AdjustWindowRectEx(&a, WS_OVERLAPPEDWINDOW, TRUE, 0);
    EXPECT_EQ(a.right - a.left + GetSystemMetrics(SM_CXVSCROLL), w.right - w.left);
    EXPECT_EQ(a.bottom - a.top, w.bottom - w.top);
}

TEST_F(UserFixture, PaintingFollowsTheUpdateRegionAndSetRedraw) {
    HWND h = Top();
    // Paints the freshly shown window, so that the rectangle invalidated below is the whole update
    // region.
    UpdateWindow(h);
    g_log.Start();
    RECT part{10, 10, 20, 20};
    InvalidateRect(h, &part, TRUE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_TRUE(EqualRect(&u, &part));
    MSG m;
    // WM_PAINT is reported for as long as the update region is not empty. PM_NOREMOVE only looks,
    // and the painting is done by the test itself.
    ASSERT_TRUE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    PAINTSTRUCT ps;
    // BeginPaint sends WM_ERASEBKGND, the one message expected in the log, and empties the update
    // region, after which WM_PAINT is no longer reported.
    BeginPaint(h, &ps);
    EXPECT_TRUE(EqualRect(&ps.rcPaint, &part));
    EXPECT_FALSE(ps.fErase);  // the class brush erased it
    EndPaint(h, &ps);
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
    EXPECT_FALSE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    EXPECT_EQ(Messages(g_log.Stop(), h), (std::vector<UINT>{WM_ERASEBKGND}));

    // With redraw off an invalidation leaves no update region. Switching it on again does not
    // bring the lost one back, so the window is invalidated anew.
    SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    InvalidateRect(h, nullptr, TRUE);
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
    SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(h, nullptr, TRUE);
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    ValidateRect(h, nullptr);
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
}

namespace {

// Builds the window that both rendering tests use: a plain tile, a tile with a client edge, a
// button and a label. Only the top window goes into the list, as its children are destroyed with
// it. A change of position, size or text here changes the picture compared with the golden image.
HWND BuildScene(std::vector<HWND>& keep) {
    HWND top = CreateWindowExW(0, L"TelvarLogged", L"Telvar Fullguard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20,
                               20, 240, 160, nullptr, nullptr, nullptr, nullptr);
    keep.push_back(top);
    CreateWindowExW(0, L"TelvarTile", L"", WS_CHILD | WS_VISIBLE, 16, 16, 90, 40, top, nullptr, nullptr,
                    nullptr);
    CreateWindowExW(WS_EX_CLIENTEDGE, L"TelvarTile", L"", WS_CHILD | WS_VISIBLE, 120, 16, 90, 40, top,
                    nullptr, nullptr, nullptr);
    HWND ok = CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 130, 80, 75, 23,
                              top, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    // The font is set explicitly to the same stock font that PaintTile uses. FALSE asks for no
    // immediate redraw.
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    HWND label = CreateWindowExW(0, L"Static", L"Protection is on", WS_CHILD | WS_VISIBLE, 16, 84, 110, 16,
                                 top, nullptr, nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    UpdateWindow(top);
    return top;
}

// Pixels are stored row by row from the top as 0xAARRGGBB. With a width of 240 the pixel (5, 2) is
// at index 2 * 240 + 5 = 485. There is no range check, so x and y must lie inside the image.
uint32_t At(const std::vector<uint32_t>& px, int w, int x, int y) {
    return px[static_cast<size_t>(y) * w + x];
}

}  // namespace

TEST_F(UserFixture, WindowTreeRendersAsTheGoldenImage) {
    HWND top = BuildScene(m_windows);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(Platform::RenderWindow(top, px, w, h));
    ASSERT_EQ(w, 240);
    ASSERT_EQ(h, 160);
    // Saved before the comparison, so the picture is there to look at when the images differ.
    ASSERT_TRUE(Platform::SaveWindowPng(top, TELVAR_UI_PNG_DIR "/window-tree.png"));
    QImage golden(TELVAR_UI_TEST_DATA "/window-tree.png");
    ASSERT_FALSE(golden.isNull());
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    // A size that differs ends the test here, since the loop reads both images with the same
    // coordinates.
    ASSERT_EQ(golden.size(), QSize(w, h));
    // The comparison is exact and includes alpha. Differences are counted and reported once, not
    // pixel by pixel.
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differ += golden.pixel(x, y) != At(px, w, x, y);
    EXPECT_EQ(differ, 0) << "see " TELVAR_UI_PNG_DIR "/window-tree.png";
}

TEST_F(UserFixture, WmPrintIntoAMemoryDcMatchesTheCompositor) {
    HWND top = BuildScene(m_windows);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(Platform::RenderWindow(top, px, w, h));
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    // The bitmap is made to match the screen and not mem, because a new memory device context
    // holds a monochrome bitmap and a match for that would have no colours.
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bm);
    // PRF_CHILDREN takes the print on to the children, and the tiles answer it in the
    // WM_PRINTCLIENT branch of TileProc.
    SendMessageW(top, WM_PRINT, reinterpret_cast<WPARAM>(mem),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = GetPixel(mem, x, y);
            uint32_t p = At(px, w, x, y);
            // The two sides order the channels differently, so the pixel is rebuilt as a COLORREF:
            // 0xFFC81E1E gives RGB(200, 30, 30), which is 0x001E1EC8. Alpha is left out, as a
            // COLORREF has none.
            differ += RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) != c;
        }
    EXPECT_EQ(differ, 0);
    Platform::SaveDcPng(mem, TELVAR_UI_PNG_DIR "/window-tree-print.png");
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
}

TEST_F(UserFixture, RegionAndColourKeyLeaveTransparentPixels) {
    HWND round = CreateWindowExW(0, L"TelvarLogged", L"", WS_POPUP | WS_VISIBLE, 10, 10, 100, 80, nullptr,
                                 nullptr, nullptr, nullptr);
    m_windows.push_back(round);
    // After a successful call the system owns the region, so the test does not delete it.
    EXPECT_TRUE(SetWindowRgn(round, CreateEllipticRgn(0, 0, 100, 80), TRUE));
    UpdateWindow(round);
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(Platform::RenderWindow(round, px, w, h));
    Platform::SaveWindowPng(round, TELVAR_UI_PNG_DIR "/region.png");
    // The corners lie outside the ellipse and must have alpha 0, while the centre and a point just
    // under the top of the ellipse are opaque.
    EXPECT_EQ(At(px, w, 0, 0) >> 24, 0u);
    EXPECT_EQ(At(px, w, 99, 79) >> 24, 0u);
    EXPECT_EQ(At(px, w, 50, 40), 0xFFFFFFFFu);  // COLOR_WINDOW, opaque
    EXPECT_EQ(At(px, w, 50, 1), 0xFFFFFFFFu);
    // Clicks where the region leaves the window out go to what is below it.
    EXPECT_NE(WindowFromPoint(POINT{11, 11}), round);
    // WindowFromPoint takes screen positions and the window starts at (10, 10), so (60, 50) is its
    // centre at (50, 40), while (11, 11) is the cut-off corner.
    EXPECT_EQ(WindowFromPoint(POINT{60, 50}), round);
    // GetWindowRgn copies into a region that must already exist, so an empty one is made for it.
    // The copy stays with the test, which deletes it.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(round, copy), COMPLEXREGION);
    DeleteObject(copy);

    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = DefWindowProcW;
    // The background is exactly the key colour set below, so everything the tile does not cover
    // becomes transparent. The brush belongs to the class once that is registered.
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    wc.lpszClassName = L"TelvarMagenta";
    RegisterClassExW(&wc);
    HWND keyed = CreateWindowExW(WS_EX_LAYERED, L"TelvarMagenta", L"", WS_POPUP | WS_VISIBLE, 200, 10, 60, 40,
                                 nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(keyed);
    CreateWindowExW(0, L"TelvarTile", L"", WS_CHILD | WS_VISIBLE, 20, 10, 20, 20, keyed, nullptr, nullptr,
                    nullptr);
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    // The first call goes through the address from GetProcAddress, and later ones are direct, so
    // both ways are exercised.
    auto setLayered = reinterpret_cast<BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD)>(
        GetProcAddress(user32, "SetLayeredWindowAttributes"));
    ASSERT_TRUE(setLayered);
    // The alpha of 0 has no effect here, because LWA_ALPHA is not among the flags.
    ASSERT_TRUE(setLayered(keyed, RGB(255, 0, 255), 0, LWA_COLORKEY));
    UpdateWindow(keyed);
    ASSERT_TRUE(Platform::RenderWindow(keyed, px, w, h));
    Platform::SaveWindowPng(keyed, TELVAR_UI_PNG_DIR "/colour-key.png");
    // A keyed pixel becomes zero in all four channels, not just in alpha.
    EXPECT_EQ(At(px, w, 5, 5), 0u);
    // The tile starts at (20, 10), so this point is one pixel inside it and shows its red, 200,
    // 30, 30 or C8, 1E, 1E, fully opaque.
    EXPECT_EQ(At(px, w, 21, 11), 0xFFC81E1Eu);
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed, RGB(255, 0, 255), 128, LWA_COLORKEY | LWA_ALPHA));
    ASSERT_TRUE(Platform::RenderWindow(keyed, px, w, h));
    EXPECT_EQ(At(px, w, 5, 5), 0u);
    // 128 is 0x80 in the alpha channel. The colour channels keep their values and are not
    // multiplied by alpha, and keyed pixels stay at zero.
    EXPECT_EQ(At(px, w, 21, 11), 0x80C81E1Eu);
    COLORREF key;
    BYTE alpha;
    DWORD flags;
    ASSERT_TRUE(GetLayeredWindowAttributes(keyed, &key, &alpha, &flags));
    EXPECT_EQ(alpha, 128);
    // Only layered windows take the attributes.
    EXPECT_FALSE(SetLayeredWindowAttributes(round, 0, 128, LWA_ALPHA));
}
