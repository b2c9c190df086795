// "RichEdit20A": character formats, RTF in, positions, EN_LINK, EN_MSGFILTER, the event mask, scrolling and
// the classic look.
#include "../../user/tests/ControlTestSupport.h"

#include <richedit.h>

#include <cstring>

using namespace ControlTest;

namespace {

// Tests the rich edit control through its window messages, mostly in a Host that stands in as the
// parent. Text goes in by SetWindowTextW, by typing, or by StreamIn, which passes a Chunks to the
// Read callback through the stream's cookie. FormatAt and Range then read formats and text back by
// character position, where a paragraph end counts as one character. FormatAt moves the selection
// as it reads, so a test that needs a certain selection must set it again afterwards.
struct Chunks {
    std::string data;
    // Offset of the next unread byte. Read never takes more than is left, so it stops at
    // data.size() and the subtraction there can't wrap.
    size_t at = 0;
    size_t most = 7;  // hands out small pieces, as a slow reader would
};

DWORD CALLBACK Read(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* got) {
    auto* c = reinterpret_cast<Chunks*>(cookie);
    // The smallest of the control's buffer, the piece size and what is left. Thirteen bytes go out
    // as 7, 6 and then 0, and the 0 marks the end of the stream.
    size_t n = std::min({static_cast<size_t>(cb), c->most, c->data.size() - c->at});
    memcpy(buf, c->data.data() + c->at, n);
    c->at += n;
    *got = static_cast<LONG>(n);
    // Zero means no error. A nonzero value would stop the stream and end up in the EDITSTREAM's
    // dwError.
    return 0;
}

// Both structures live on the stack, which works because SendMessageW returns only when the stream
// has ended. The result is the control's character count; dwError is not passed on, so the failing
// reader further down builds its own EDITSTREAM.
LRESULT StreamIn(HWND re, const std::string& data, WPARAM flags) {
    Chunks c{data};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&c), 0, Read};
    return SendMessageW(re, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&es));
}

// Selects a to b and asks for the format of that selection. In the result, dwMask names the
// attributes that are the same over the whole range, so test the mask before trusting a value from
// a mixed range.
CHARFORMAT2A FormatAt(HWND re, LONG a, LONG b) {
    CHARRANGE r{a, b};
    SendMessageW(re, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    CHARFORMAT2A cf{};
    // The size tells the control which version of the structure it is filling, so it must be set
    // before the call.
    cf.cbSize = sizeof cf;
    SendMessageW(re, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    return cf;
}

// An end of -1 means up to the end of the text. The message carries no buffer size, so a range may
// hold at most 255 characters plus the terminator.
std::string Range(HWND re, LONG a, LONG b) {
    char buf[256] = {};
    TEXTRANGEA tr{{a, b}, buf};
    SendMessageW(re, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
    return buf;
}

HWND Rich(Host& host, DWORD style, int x, int y, int cx, int cy, int id) {
    return host.Add(L"RichEdit20A", L"", style, x, y, cx, cy, id);
}

}  // namespace

TEST(RichEdit, MessagesAnswerAsWindowsDoes) {
    Host host(300, 200);
    HWND re = Rich(host, ES_MULTILINE, 10, 10, 200, 100, 1);
    ASSERT_TRUE(re);
    SetWindowTextW(re, L"one\r\ntwo three");
    // The window text counts CR and LF separately: 3 + 2 + 9 = 14. Positions count the pair once,
    // so "two" starts at 4 and "three" at 8.
    EXPECT_EQ(GetWindowTextLengthW(re), 14);
    EXPECT_EQ(TextOf(re), L"one\r\ntwo three");
    EXPECT_EQ(Range(re, 0, -1), "one\rtwo three");  // a CR LF pair is one character
    EXPECT_EQ(Range(re, 4, 7), "two");
    EXPECT_EQ(SendMessageW(re, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(re, EM_LINEINDEX, 1, 0), 4);
    EXPECT_EQ(SendMessageW(re, EM_EXLINEFROMCHAR, 0, 5), 1);
    EXPECT_EQ(SendMessageW(re, EM_SETEVENTMASK, 0, ENM_LINK | ENM_MOUSEEVENTS | ENM_KEYEVENTS), ENM_NONE);
    // ENM_LINK is 0x04000000, ENM_MOUSEEVENTS 0x00020000 and ENM_KEYEVENTS 0x00010000; together
    // they give this value.
    EXPECT_EQ(SendMessageW(re, EM_GETEVENTMASK, 0, 0), 0x04030000);
    SendMessageW(re, EM_EXLIMITTEXT, 0, 20);
    EXPECT_EQ(SendMessageW(re, EM_GETLIMITTEXT, 0, 0), 20);
    CHARRANGE r{4, 7};
    EXPECT_EQ(SendMessageW(re, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r)), 7);
    CHARRANGE got{};
    SendMessageW(re, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.cpMin, 4);
    EXPECT_EQ(got.cpMax, 7);
    CHARFORMAT2A cf{};
    cf.cbSize = sizeof cf;
    // Only attributes named in the mask are changed, so the face and size stay as they were.
    // CFM_COLOR without CFE_AUTOCOLOR among the effects makes the colour explicit.
    cf.dwMask = CFM_BOLD | CFM_COLOR;
    cf.dwEffects = CFE_BOLD;
    cf.crTextColor = RGB(255, 0, 0);
    EXPECT_EQ(SendMessageW(re, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)), 1);
    CHARFORMAT2A bold = FormatAt(re, 4, 7);
    EXPECT_TRUE(bold.dwMask & CFM_BOLD);
    EXPECT_TRUE(bold.dwEffects & CFE_BOLD);
    EXPECT_EQ(bold.crTextColor, RGB(255, 0, 0));
    EXPECT_FALSE(bold.dwEffects & CFE_AUTOCOLOR);
    // Characters 2 and 3 are plain, 4 and 5 bold and red. The face is common to all four, so its
    // bit stays in the mask.
    CHARFORMAT2A mixed = FormatAt(re, 2, 6);  // plain and bold: the mask leaves bold out
    EXPECT_FALSE(mixed.dwMask & CFM_BOLD);
    EXPECT_FALSE(mixed.dwMask & CFM_COLOR);
    EXPECT_TRUE(mixed.dwMask & CFM_FACE);
    CHARFORMAT2A plain = FormatAt(re, 0, 1);
    EXPECT_FALSE(plain.dwEffects & CFE_BOLD);
    EXPECT_TRUE(plain.dwEffects & CFE_AUTOCOLOR);
    // A link run, a face and a size, applied to a one-character selection.
    cf.dwMask = CFM_LINK | CFM_FACE | CFM_SIZE;
    cf.dwEffects = CFE_LINK;
    strcpy(cf.szFaceName, "Arial");
    // Heights are in twips, 20 to a point, so 240 is 12 points.
    cf.yHeight = 240;
    // Characters 8 to 13 are the word "three". The FormatAt calls above moved the selection, so it
    // is set again before the format is applied.
    r = CHARRANGE{8, 13};
    SendMessageW(re, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    SendMessageW(re, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    CHARFORMAT2A link = FormatAt(re, 10, 11);
    EXPECT_TRUE(link.dwEffects & CFE_LINK);
    EXPECT_STREQ(link.szFaceName, "Arial");
    EXPECT_EQ(link.yHeight, 240);
    CHARFORMATA small{};
    small.cbSize = sizeof small;  // the short form is answered too
    EXPECT_NE(SendMessageW(re, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&small)), 0);
    EXPECT_TRUE(small.dwEffects & CFE_LINK);
    // 12 matches no version of the structure, so the control must refuse it and answer 0.
    cf.cbSize = 12;
    EXPECT_EQ(SendMessageW(re, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)), 0);
    EXPECT_EQ(SendMessageW(re, EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)),
              static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    // A wParam of 1 goes back to the system colour and ignores lParam; the reply is the colour set
    // just before.
    EXPECT_EQ(SendMessageW(re, EM_SETBKGNDCOLOR, 1, 0), RGB(1, 2, 3));
    // Positions and back.
    POINTL p{};
    SendMessageW(re, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 5);
    // A little right of and below the character's top left corner, so the point falls inside
    // character 5 and not on its border with 4.
    POINTL q{p.x + 1, p.y + 2};
    EXPECT_EQ(SendMessageW(re, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&q)), 5);
}

TEST(RichEdit, StreamsInAnRtfSubsetAndPlainText) {
    Host host(300, 200);
    HWND re = Rich(host, ES_MULTILINE, 10, 10, 250, 150, 1);
    std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "{\\*\\generator Some writer;}\\pard\\f0\\fs20 Plain \\b bold\\b0  \\cf1 red\\cf0 \\par\n"
        "{\\field{\\*\\fldinst{HYPERLINK \"http://example.invalid/\"}}{\\fldrslt{\\ul\\cf2 link}}} "
        "\\i it\\i0 \\u233?\\'e9 {\\f1\\fs30 mono} \\{x\\}}";
    LRESULT n = StreamIn(re, rtf, SF_RTF);
    // \'hh is a byte of the document's Windows-1252 text; the positions count characters.
    std::wstring text = TextOf(re);
    EXPECT_EQ(text, L"Plain bold red\r\nlink it\u00e9\u00e9 mono {x}");
    // One less than the length of the window text, because the paragraph mark counts once: 14 + 1
    // + 18.
    EXPECT_EQ(n, 33);
    // Turns an index in the window text into a control position by taking off one for the LF.
    // "link" is found at 16 and lies at position 15. This holds for one paragraph mark only, and
    // for words that do occur in the text.
    auto at = [&](const wchar_t* word) {
        size_t i = text.find(word);
        return static_cast<LONG>(i > text.find(L'\r') ? i - 1 : i);
    };
    CHARFORMAT2A f = FormatAt(re, at(L"Plain"), at(L"Plain") + 5);
    EXPECT_STREQ(f.szFaceName, "Arial");
    EXPECT_EQ(f.yHeight, 200);
    EXPECT_FALSE(f.dwEffects & CFE_BOLD);
    EXPECT_TRUE(FormatAt(re, at(L"bold"), at(L"bold") + 4).dwEffects & CFE_BOLD);
    f = FormatAt(re, at(L"red"), at(L"red") + 3);
    EXPECT_EQ(f.crTextColor, RGB(255, 0, 0));
    EXPECT_FALSE(f.dwEffects & (CFE_AUTOCOLOR | CFE_BOLD));
    f = FormatAt(re, at(L"link"), at(L"link") + 4);
    EXPECT_TRUE(f.dwEffects & CFE_LINK);
    EXPECT_EQ(f.crTextColor, RGB(0, 0, 255));
    EXPECT_FALSE(FormatAt(re, at(L"it") + 3, at(L"it") + 4).dwEffects & CFE_LINK);  // the field ended
    EXPECT_TRUE(FormatAt(re, at(L"it"), at(L"it") + 2).dwEffects & CFE_ITALIC);
    f = FormatAt(re, at(L"mono"), at(L"mono") + 4);
    EXPECT_STREQ(f.szFaceName, "Courier New");
    EXPECT_EQ(f.yHeight, 300);
    EXPECT_EQ(FormatAt(re, at(L"{x}"), at(L"{x}") + 1).yHeight, 200);  // the group ended
    // Plain text into the selection, with CR LF as one paragraph mark.
    CHARRANGE r{0, 5};
    SendMessageW(re, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    // SFF_SELECTION replaces just "Plain" and keeps the rest, so the space after it follows
    // "stuff". Read's first piece of 7 bytes ends between CR and LF, so the pair must be joined
    // across two reads: 13 bytes become 12 characters.
    EXPECT_EQ(StreamIn(re, "Simple\r\nstuff", SF_TEXT | SFF_SELECTION), 12);
    EXPECT_EQ(Range(re, 0, 13), "Simple\rstuff ");
    // A reader error stops the stream and is kept.
    struct Fail {
        static DWORD CALLBACK Read(DWORD_PTR, LPBYTE, LONG, LONG* got) {
            *got = 0;
            return 5;
        }
    };
    EDITSTREAM es{0, 0, Fail::Read};
    SendMessageW(re, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    EXPECT_EQ(es.dwError, 5u);
}

TEST(RichEdit, LinksAndTheMessageFilterNotifyTheParent) {
    Host host(300, 200);
    HWND re = Rich(host, ES_MULTILINE, 10, 10, 250, 100, 1);
    StreamIn(re, "{\\rtf1 go {\\field{\\*\\fldinst{HYPERLINK x}}{\\fldrslt here}} now}", SF_RTF);
    UpdateWindow(host.hwnd);
    std::vector<ENLINK> links;
    std::vector<UINT> filtered;
    bool eatClicks = false;
    // Runs for the host's messages and records the notifications. ENLINK is copied, since the
    // pointer is good only while the message is handled. Setting done makes the returned 1 the
    // answer to the control.
    host.hook = [&](UINT m, WPARAM, LPARAM l, bool& done) -> LRESULT {
        if (m != WM_NOTIFY)
            return 0;
        auto* hdr = reinterpret_cast<NMHDR*>(l);
        if (hdr->code == EN_LINK)
            links.push_back(*reinterpret_cast<ENLINK*>(l));
        if (hdr->code == EN_MSGFILTER) {
            auto* mf = reinterpret_cast<MSGFILTER*>(l);
            filtered.push_back(mf->msg);
            if (mf->msg == WM_CHAR && mf->wParam == 'a')
                mf->wParam = 'b';  // the parent may change the message
            if (eatClicks && mf->msg == WM_LBUTTONDOWN) {
                done = true;
                return 1;
            }
        }
        return 0;
    };
    POINTL p{};
    // The text reads "go here now", with the link on characters 3 to 7; 4 is inside it.
    SendMessageW(re, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 4);
    // Without the mask bits nothing is told.
    ClickAt(re, p.x + 2, p.y + 4);
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(filtered.empty());
    SendMessageW(re, EM_SETEVENTMASK, 0, ENM_LINK);
    POINT s = Screen(re, p.x + 2, p.y + 4);
    // One pixel away and back gives a real mouse move even if the earlier click left the cursor on
    // this spot. Pumping after each step keeps the two moves from merging into one.
    SetCursorPos(s.x + 1, s.y);
    Pump();
    SetCursorPos(s.x, s.y);
    Pump();
    ClickAt(re, p.x + 2, p.y + 4);
    std::vector<UINT> msgs;
    for (auto& l : links) {
        msgs.push_back(l.msg);
        EXPECT_EQ(l.chrg.cpMin, 3);
        EXPECT_EQ(l.chrg.cpMax, 7);
        EXPECT_EQ(l.nmhdr.hwndFrom, re);
    }
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_SETCURSOR)), msgs.end());
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_MOUSEMOVE)), msgs.end());
    // The second click at the same place may come as a double click.
    EXPECT_TRUE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_LBUTTONDOWN)) != msgs.end() ||
                std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_LBUTTONDBLCLK)) != msgs.end());
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_LBUTTONUP)), msgs.end());
    links.clear();
    SendMessageW(re, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 0);
    ClickAt(re, p.x + 1, p.y + 4);  // over plain text: no link
    EXPECT_TRUE(links.empty());
    // The filter sees mouse and key messages; a nonzero answer drops the message.
    SendMessageW(re, EM_SETEVENTMASK, 0, ENM_MOUSEEVENTS | ENM_KEYEVENTS);
    // With the caret at 0, a click let through at position 9 would show up as a changed selection.
    // It also makes the letter typed later land at 0.
    SendMessageW(re, EM_SETSEL, 0, 0);
    eatClicks = true;
    SendMessageW(re, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 9);
    ClickAt(re, p.x + 1, p.y + 4);
    EXPECT_EQ(SendMessageW(re, EM_GETSEL, 0, 0), MAKELONG(0, 0));  // the click was dropped
    EXPECT_NE(std::find(filtered.begin(), filtered.end(), static_cast<UINT>(WM_LBUTTONDOWN)), filtered.end());
    SetFocus(re);
    Type(L"a");
    // The hook turned the 'a' into 'b' before the control handled it, so the parent's edit of the
    // MSGFILTER counts.
    EXPECT_EQ(Range(re, 0, 1), "b");
    EXPECT_NE(std::find(filtered.begin(), filtered.end(), static_cast<UINT>(WM_KEYDOWN)), filtered.end());
    // Host was declared first and so is destroyed last. Messages during its destruction could
    // otherwise reach the captured vectors after they are gone.
    host.hook = nullptr;
}

TEST(RichEdit, ReadOnlyTypingAndWheelScrolling) {
    Host host(300, 200);
    HWND re = Rich(host, ES_MULTILINE | ES_READONLY | WS_VSCROLL, 10, 10, 150, 50, 1);
    std::wstring many;
    // Twelve lines are far more than a 50 pixel high control shows, so there is room to scroll.
    for (int i = 0; i < 12; ++i)
        many += L"line " + std::to_wstring(i) + L"\r\n";
    SetWindowTextW(re, many.c_str());
    SetFocus(re);
    Type(L"zz");
    Keys({VK_BACK});
    EXPECT_EQ(TextOf(re), many);
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    Wheel(re, 20, 20, -1);
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), 3);  // three lines a notch
    Wheel(re, 20, 20, 1);
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageW(re, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
    SendMessageW(re, EM_SETREADONLY, FALSE, 0);
    SendMessageW(re, EM_SETSEL, 0, 0);
    Type(L"ok ");
    EXPECT_EQ(TextOf(re).substr(0, 7), L"ok line");
}

// The rich label makes a plain control multi-line and read-only after creation; it wraps from then on.
TEST(RichEdit, StyleChangesAfterCreationTakeEffect) {
    Host host(300, 200);
    HWND re = Rich(host, 0, 10, 10, 100, 80, 1);
    SetWindowTextW(re, L"a line long enough to need more than one line here");
    EXPECT_EQ(SendMessageW(re, EM_GETLINECOUNT, 0, 0), 1);
    // Adds to the style of the existing window without creating it again. The line count proves
    // the wrapping, and the ignored "x" the read-only state.
    SetWindowLongW(re, GWL_STYLE, GetWindowLongW(re, GWL_STYLE) | ES_MULTILINE | ES_READONLY);
    EXPECT_GT(SendMessageW(re, EM_GETLINECOUNT, 0, 0), 1);
    SetFocus(re);
    Type(L"x");
    EXPECT_EQ(TextOf(re), L"a line long enough to need more than one line here");
}

TEST(RichEdit, ClassicLookMatchesTheGoldenImage) {
    Host host(280, 150);
    HWND normal = Rich(host, ES_MULTILINE, 10, 10, 260, 60, 1);
    // Set before the stream, because this RTF names no font and so takes the control's default
    // format.
    SendMessageW(normal, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    StreamIn(
        normal,
        "{\\rtf1{\\colortbl;\\red0\\green128\\blue0;}Plain \\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone  "
        "\\cf1 green\\cf0  {\\field{\\*\\fldinst{HYPERLINK x}}{\\fldrslt link}}\\par {\\fs28 bigger} text "
        "that wraps onto the next line}",
        SF_RTF);
    HWND focused = Rich(host, ES_MULTILINE, 10, 80, 125, 30, 2);
    SetWindowTextW(focused, L"Focused selection");
    HWND disabled = Rich(host, ES_MULTILINE | WS_DISABLED, 145, 80, 125, 30, 3);
    SetWindowTextW(disabled, L"Disabled");
    // Goes to host.Add directly, because Rich has no parameter for an extended style.
    HWND border = host.Add(L"RichEdit20A", L"", ES_MULTILINE, 10, 115, 260, 28, 4, WS_EX_CLIENTEDGE);
    SetWindowTextW(border, L"With the client edge");
    SetFocus(focused);
    // Selects "Focused". Without ES_NOHIDESEL a selection is drawn only in the control that has
    // the focus, so SetFocus must go to this one.
    SendMessageW(focused, EM_SETSEL, 0, 7);
    ExpectGolden(host.hwnd, "richedit.png");
    ExpectPrintClientMatches(host.hwnd, normal);
}
