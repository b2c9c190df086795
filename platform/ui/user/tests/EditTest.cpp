// "Edit": selection and text messages, typing, the caret keys, mouse selection, scrolling, EN_* and the look.
#include "ControlTestSupport.h"

#include <future>
#include <thread>

using namespace ControlTest;

// The rows run in order on one control, so most results rest on the state left by the rows above.
// EM_UNDO, for example, brings back the text that EM_REPLACESEL changed two checks before. Put a
// new row where its effect on text, selection, limit and read-only state suits the rows below it.
TEST(Edit, MessagesAnswerAsWindowsDoes) {
    Host host(300, 200);
    HWND e = host.Add(L"Edit", L"Hello world", ES_AUTOHSCROLL, 10, 10, 150, 21, 1, WS_EX_CLIENTEDGE);
    ASSERT_TRUE(e);
    EXPECT_TRUE(GetWindowLongW(e, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    DWORD a = 0, b = 0;
    struct Case {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
        // Compared after each message, queries included, so a message that should leave the text
        // alone is also checked for that.
        const wchar_t* textAfter;
    } cases[] = {
        {WM_GETTEXTLENGTH, 0, 0, 11, L"Hello world"},
        {EM_SETSEL, 6, 11, 0, L"Hello world"},
        {EM_GETSEL, 0, 0, MAKELONG(6, 11), L"Hello world"},
        {EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"there"), 0, L"Hello there"},
        {EM_GETSEL, 0, 0, MAKELONG(11, 11), L"Hello there"},
        {EM_GETMODIFY, 0, 0, TRUE, L"Hello there"},
        {EM_CANUNDO, 0, 0, TRUE, L"Hello there"},
        {EM_UNDO, 0, 0, TRUE, L"Hello world"},
        {EM_SETSEL, 11, 0, 0, L"Hello world"},  // reversed: the lower end first
        {EM_GETSEL, 0, 0, MAKELONG(0, 11), L"Hello world"},
        {EM_SETSEL, 0, -1, 0, L"Hello world"},  // -1: to the end
        {EM_GETSEL, 0, 0, MAKELONG(0, 11), L"Hello world"},
        {EM_SETSEL, static_cast<WPARAM>(-1), 0, 0, L"Hello world"},  // -1 start: no selection
        {EM_GETLINECOUNT, 0, 0, 1, L"Hello world"},
        {EM_LINELENGTH, 0, 0, 11, L"Hello world"},
        {EM_LINEINDEX, 0, 0, 0, L"Hello world"},
        {EM_SETLIMITTEXT, 5, 0, 0, L"Hello world"},
        {EM_GETLIMITTEXT, 0, 0, 5, L"Hello world"},
        {WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"a\r\nb"), TRUE, L"a\r\nb"},  // kept as given
        {WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abc"), TRUE, L"abc"},        // the limit binds typing only
        {EM_GETMODIFY, 0, 0, FALSE, L"abc"},
        {EM_SETREADONLY, TRUE, 0, TRUE, L"abc"},
        {WM_GETDLGCODE, 0, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS, L"abc"},
    };
    // Counted from zero, so "case 3" in a failure is the EM_REPLACESEL row. One failing row does
    // not stop the loop, and rows after it may fail just because they build on it; look at the
    // lowest number first.
    int i = 0;
    for (auto& c : cases) {
        EXPECT_EQ(SendMessageW(e, c.msg, c.wp, c.lp), c.result) << "case " << i;
        EXPECT_EQ(TextOf(e), c.textAfter) << "case " << i;
        ++i;
    }
    EXPECT_TRUE(GetWindowLongW(e, GWL_STYLE) & ES_READONLY);
    // The pointer form writes both ends as full DWORDs. The last WM_SETTEXT replaced the text, so
    // the selection must be empty; just the equality is checked, not where the caret stands.
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, b);
    // Character positions and back.
    LRESULT pos = SendMessageW(e, EM_POSFROMCHAR, 2, 0);
    // An ASSERT, because the next check unpacks pos into coordinates and -1 is no position.
    ASSERT_NE(pos, -1);
    // The text is now "abc". One pixel right and two down from the corner of "c" is still inside
    // that letter, so the answer must lead back to index 2.
    EXPECT_EQ(LOWORD(SendMessageW(e, EM_CHARFROMPOS, 0, MAKELPARAM(LOWORD(pos) + 1, HIWORD(pos) + 2))), 2);
    EXPECT_EQ(SendMessageW(e, EM_POSFROMCHAR, 50, 0), -1);
}

// Where the first paragraph wraps depends on the font, so the checks count lines from the end:
// "ten" is line lines - 1, the empty line is lines - 2 and "nine" is lines - 3.
TEST(Edit, MultiLineWrapsAndCountsLines) {
    Host host(300, 200);
    // Without ES_AUTOHSCROLL a multi-line field wraps at its width, which the line counts below
    // need.
    HWND e = host.Add(L"Edit", L"", ES_MULTILINE | WS_VSCROLL, 10, 10, 120, 45, 1, WS_EX_CLIENTEDGE);
    SetWindowTextW(e, L"one two three four five six seven eight\r\nnine\r\n\r\nten");
    LRESULT lines = SendMessageW(e, EM_GETLINECOUNT, 0, 0);
    EXPECT_GT(lines, 4);  // the first paragraph wraps
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 0, 0), 0);
    // A character index into the whole text, where each \r\n counts as two characters and a soft
    // wrap adds none. The first paragraph has 39 characters, so "nine" starts at 41, the empty
    // line at 47 and "ten" at 49; ten - 2 is thus the \r of the empty line.
    int ten = static_cast<int>(TextOf(e).find(L"ten"));
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, ten, 0), lines - 1);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, lines - 1, 0), ten);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, ten, 0), 3);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, ten - 2, 0), 0);  // the empty line
    // EM_GETLINE reads the room in the buffer from its first WORD and adds no terminating null, so
    // the string below is built with the returned length of 4.
    wchar_t buf[16] = {};
    *reinterpret_cast<WORD*>(buf) = 15;
    EXPECT_EQ(SendMessageW(e, EM_GETLINE, lines - 3, reinterpret_cast<LPARAM>(buf)), 4);
    EXPECT_EQ(std::wstring(buf, 4), L"nine");
    // Scrolling by lines, the wheel and the scroll bar, told with EN_VSCROLL.
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    EXPECT_TRUE(SendMessageW(e, EM_LINESCROLL, 0, 2));
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
    SetFocus(e);
    UpdateWindow(host.hwnd);
    // Drops what was recorded for EM_LINESCROLL and the focus change, so the list checked at the
    // end holds the notes of the next two scrolls alone.
    host.Take();
    Wheel(e, 20, 20, 1);  // the wheel goes to the focus
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageW(e, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
    // The bar counts in lines: nPos is the first visible line and nMax the index of the last one.
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    EXPECT_EQ(si.nPos, 1);
    EXPECT_EQ(si.nMax, lines - 1);
    // One note for the wheel and one for SB_LINEDOWN.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{EN_VSCROLL, EN_VSCROLL}));
}

// One field goes through all the stages, each starting from the text, selection and limit the one
// before left behind.
TEST(Edit, TypingKeysAndMouseSelection) {
    Host host(300, 200);
    HWND e = host.Add(L"Edit", L"", ES_AUTOHSCROLL, 10, 10, 150, 21, 1, WS_EX_CLIENTEDGE);
    UpdateWindow(host.hwnd);
    ClickAt(e, 5, 5);
    EXPECT_EQ(GetFocus(), e);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{EN_SETFOCUS}));
    Type(L"abcd");
    EXPECT_EQ(TextOf(e), L"abcd");
    auto codes = host.Codes();
    // Four characters with two notes each make 8. The ASSERT also guards the indexing below.
    ASSERT_EQ(codes.size(), 8u);  // EN_UPDATE then EN_CHANGE per character
    EXPECT_EQ(codes[0], static_cast<UINT>(EN_UPDATE));
    EXPECT_EQ(codes[1], static_cast<UINT>(EN_CHANGE));
    // The caret stands at 4 after "abcd". Two steps left put it at 2, so Backspace takes the "b"
    // and leaves it at 1, in front of the "c" that Delete then removes.
    Keys({VK_LEFT, VK_LEFT, VK_BACK});
    EXPECT_EQ(TextOf(e), L"acd");
    Keys({VK_DELETE});
    EXPECT_EQ(TextOf(e), L"ad");
    Keys({VK_HOME});
    // The second argument of Key is true for a release. Shift stays down while End is pressed, so
    // the selection stretches from the caret at 0 to the end at 2.
    UserTest::Key(VK_SHIFT, false);
    Keys({VK_END});
    UserTest::Key(VK_SHIFT, true);
    Pump();
    EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), MAKELONG(0, 2));
    // Both characters are selected, so the typed one replaces them.
    Type(L"x");
    EXPECT_EQ(TextOf(e), L"x");
    // The limit stops typing and says so.
    SendMessageW(e, EM_LIMITTEXT, 3, 0);
    host.Take();
    // "x" is already there and the limit is 3: "y" and "z" fit and "w" is refused, which makes
    // EN_MAXTEXT the last note.
    Type(L"yzw");
    EXPECT_EQ(TextOf(e), L"xyz");
    codes = host.Codes();
    // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), static_cast<UINT>(EN_MAXTEXT));
    // Numbers only.
    SetWindowLongW(e, GWL_STYLE, GetWindowLongW(e, GWL_STYLE) | ES_NUMBER);
    // ES_NUMBER was added to a live control, so typing has to go by the current style and not by
    // the one given at creation.
    SetWindowTextW(e, L"");
    Type(L"1a2");
    EXPECT_EQ(TextOf(e), L"12");
    // Dragging selects; a read-only field keeps its text.
    SetWindowTextW(e, L"drag over me");
    // The left edge of character 4, the space after "drag". Dragging there from the left edge of
    // the field covers characters 0 to 3, hence MAKELONG(0, 4). The 12 characters are accepted
    // although the limit is still 3, since that binds typing alone.
    LRESULT end = SendMessageW(e, EM_POSFROMCHAR, 4, 0);
    POINT from = Screen(e, 1, 5), to = Screen(e, LOWORD(end), 5);
    SetCursorPos(from.x, from.y);
    Button(true);
    // Pumping after each step lets the control handle the press, the move and the release one by
    // one.
    Pump();
    SetCursorPos(to.x, to.y);
    Pump();
    Button(false);
    Pump();
    EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), MAKELONG(0, 4));
    // "drag" is still selected, so in a writable field either key below would remove it.
    SendMessageW(e, EM_SETREADONLY, TRUE, 0);
    Type(L"q");
    Keys({VK_BACK});
    EXPECT_EQ(TextOf(e), L"drag over me");
    // A button without BS_NOTIFY does not report gaining the focus, so EN_KILLFOCUS stands alone
    // in the list.
    HWND other = host.Add(L"Button", L"b", BS_PUSHBUTTON, 200, 10, 40, 20, 2);
    host.Take();
    SetFocus(other);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{EN_KILLFOCUS}));
}

TEST(Edit, AsksTheParentForItsColours) {
    Host host(200, 100);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    std::vector<UINT> asked;
    // Setting done makes the returned brush the answer. For WM_CTLCOLORSTATIC, which a read-only
    // field sends, the hook just records the message and leaves the colour to the default
    // handling.
    host.hook = [&](UINT m, WPARAM, LPARAM, bool& done) -> LRESULT {
        if (m == WM_CTLCOLOREDIT || m == WM_CTLCOLORSTATIC) {
            asked.push_back(m);
            if (m == WM_CTLCOLOREDIT) {
                done = true;
                return reinterpret_cast<LRESULT>(red);
            }
        }
        return 0;
    };
    HWND e = host.Add(L"Edit", L"", 0, 10, 10, 80, 20, 1);
    HWND ro = host.Add(L"Edit", L"", ES_READONLY, 10, 40, 80, 20, 2);
    UpdateWindow(host.hwnd);
    Pump();
    EXPECT_NE(std::find(asked.begin(), asked.end(), static_cast<UINT>(WM_CTLCOLOREDIT)), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), static_cast<UINT>(WM_CTLCOLORSTATIC)), asked.end());
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(Platform::RenderWindow(e, px, w, h));
    // The middle of an 80 by 20 field with no text, so the background shows there. Pixels are
    // 0xRRGGBB while a COLORREF is 0xBBGGRR, so RGB(255, 0, 0) reads as 0xFF0000; the mask drops
    // the top byte.
    EXPECT_EQ(px[static_cast<size_t>(10) * w + 40] & 0xFFFFFF, 0xFF0000u);
    ASSERT_TRUE(Platform::RenderWindow(ro, px, w, h));
    EXPECT_EQ(px[static_cast<size_t>(10) * w + 40] & 0xFFFFFF, 0xD4D0C8u);  // the face colour
    // The hook refers to locals that are destroyed before host, which was declared first. It must
    // be gone by then, and the brush may be deleted once nothing can return it any more.
    host.hook = nullptr;
    DeleteObject(red);
}

TEST(Edit, ClassicLookMatchesTheGoldenImage) {
    Host host(300, 170);
    host.Add(L"Edit", L"Normal", ES_AUTOHSCROLL, 10, 10, 130, 21, 1, WS_EX_CLIENTEDGE);
    HWND focused =
        host.Add(L"Edit", L"Focused, selected", ES_AUTOHSCROLL, 150, 10, 140, 21, 2, WS_EX_CLIENTEDGE);
    host.Add(L"Edit", L"Disabled", ES_AUTOHSCROLL | WS_DISABLED, 10, 40, 130, 21, 3, WS_EX_CLIENTEDGE);
    host.Add(L"Edit", L"Read-only", ES_AUTOHSCROLL | ES_READONLY, 150, 40, 140, 21, 4, WS_EX_CLIENTEDGE);
    host.Add(L"Edit", L"secret", ES_PASSWORD, 10, 70, 130, 21, 5, WS_EX_CLIENTEDGE);
    host.Add(L"Edit", L"Right", ES_RIGHT | WS_BORDER, 150, 70, 140, 21, 6);
    host.Add(L"Edit", L"A multi-line field with text that wraps onto more lines than it shows\r\nand more",
             ES_MULTILINE | WS_VSCROLL, 10, 100, 280, 60, 7, WS_EX_CLIENTEDGE);
    // Set after all the fields exist, as the picture shows the focus and the selection of
    // "Focused,", 8 characters.
    SetFocus(focused);
    SendMessageW(focused, EM_SETSEL, 0, 8);
    ExpectGolden(host.hwnd, "edit.png");
    ExpectPrintClientMatches(host.hwnd, focused);
}

// The clipboard: one opener at a time, the text formats made from each other; Ctrl+C and Ctrl+V carry a
// selection from one field to another, Ctrl+X takes it out, and a password field gives nothing away.
TEST(Edit, CutCopyAndPasteGoThroughTheClipboard) {
    // Another thread holding it open keeps this one out.
    std::promise<bool> held;
    // held reports whether the other thread got the clipboard; release makes it keep it until this
    // thread has tried and been refused.
    std::promise<void> release;
    std::thread other([&] {
        held.set_value(OpenClipboard(nullptr) != FALSE);
        release.get_future().wait();
        CloseClipboard();
    });
    ASSERT_TRUE(held.get_future().get());
    EXPECT_FALSE(OpenClipboard(nullptr));
    release.set_value();
    // set_value just lets the thread go on. The join makes sure CloseClipboard has run before this
    // thread opens the clipboard itself.
    other.join();
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    // Five characters and the terminating zero. SetClipboardData wants movable memory and owns the
    // block once it succeeds, so it is not freed here.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 6);
    memcpy(GlobalLock(g), "scan\n", 6);
    GlobalUnlock(g);
    EXPECT_EQ(SetClipboardData(CF_TEXT, g), g);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Nobody put this format there: it is made from the CF_TEXT block. The handle belongs to the
    // clipboard, so it is unlocked but not freed.
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(wide);
    EXPECT_STREQ(static_cast<const wchar_t*>(GlobalLock(wide)), L"scan\n");
    GlobalUnlock(wide);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr) << "closed";

    // Ctrl has to be down when the letter arrives, and the pump at the end lets the field act
    // before the next check.
    auto ctrl = [](WORD vk) {
        UserTest::Key(VK_CONTROL, false);
        UserTest::Press(vk);
        UserTest::Key(VK_CONTROL, true);
        Pump();
    };
    Host host(300, 200);
    HWND from = host.Add(L"Edit", L"Quarantine", ES_AUTOHSCROLL, 10, 10, 150, 21, 1, WS_EX_CLIENTEDGE);
    HWND to = host.Add(L"Edit", L"", ES_AUTOHSCROLL, 10, 40, 150, 21, 2, WS_EX_CLIENTEDGE);
    HWND secret = host.Add(L"Edit", L"hunter2", ES_AUTOHSCROLL | ES_PASSWORD, 10, 70, 150, 21, 3, 0);
    // A single-line field pastes up to the line break.
    SendMessageW(to, WM_PASTE, 0, 0);
    // The clipboard still holds "scan\n" from the first half of the test.
    EXPECT_EQ(TextOf(to), L"scan");
    SendMessageW(from, EM_SETSEL, 0, 5);
    SetFocus(from);
    ctrl('C');
    SetFocus(to);
    ctrl('V');
    // The paste left the caret behind "scan", so the five copied characters are added there.
    EXPECT_EQ(TextOf(to), L"scanQuara");
    SendMessageW(from, EM_SETSEL, 5, -1);
    SetFocus(from);
    ctrl('X');
    EXPECT_EQ(TextOf(from), L"Quara");
    SendMessageW(secret, EM_SETSEL, 0, -1);
    SendMessageW(secret, WM_COPY, 0, 0);
    SendMessageW(to, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    SendMessageW(to, WM_PASTE, 0, 0);
    // "ntine" is what Ctrl+X took from the first field. Finding it here shows that WM_COPY on the
    // password field left the clipboard as it was.
    EXPECT_EQ(TextOf(to), L"ntine");
}
