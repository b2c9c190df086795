// Dialogs from in-memory templates: the modal loop, tab order, the default button, Escape, mnemonics, units.
#include "UserTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace UserTest;

namespace {

// Builds dialog templates in memory, in either form.
class TemplateBuilder {
public:
    // True selects the extended template layout, false the classic one. Call Dialog once, first,
    // then Item for each control, then Get.
    explicit TemplateBuilder(bool ex) : m_ex(ex) {}
    void Dialog(DWORD style, short x, short y, short cx, short cy, const wchar_t* title, WORD points,
                const wchar_t* face) {
        // The point size and face are written in both forms, and a reader looks for them only when
        // this bit is set.
        m_style = style | DS_SETFONT;
        if (m_ex) {
            // Version 1 and the 0xFFFF signature mark the extended form. It places the style after
            // the help id and extended style, while the classic form starts with the style.
            Word(1);
            Word(0xFFFF);
            Dword(0);  // help id
            Dword(0);  // extended style
            Dword(m_style);
        } else {
            Dword(m_style);
            Dword(0);
        }
        // Remembers where the item count sits, byte 16 in the extended form and 8 in the classic,
        // so that Item can patch it. An offset survives the vector's reallocations; a pointer
        // would not.
        m_countAt = m_bytes.size();
        Word(0);
        Word(x), Word(y), Word(cx), Word(cy);
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(title);
        Word(points);
        if (m_ex) {
            Word(FW_NORMAL);
            m_bytes.push_back(0);  // italic
            m_bytes.push_back(DEFAULT_CHARSET);
        }
        Text(face);
    }
    void Item(WORD classOrdinal, const wchar_t* title, DWORD id, DWORD style, short x, short y, short cx,
              short cy) {
        // Each item must start on a DWORD boundary. In the classic form of Options the label ends
        // at byte 114, so two zero bytes put the next item at 116.
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        if (m_ex) {
            Dword(0);
            Dword(0);
            Dword(style | WS_CHILD | WS_VISIBLE);
        } else {
            Dword(style | WS_CHILD | WS_VISIBLE);
            Dword(0);
        }
        Word(x), Word(y), Word(cx), Word(cy);
        // The id is the one field whose width differs between the forms: 32 bits extended, 16
        // classic.
        if (m_ex)
            Dword(id);
        else
            Word(static_cast<WORD>(id));
        // 0xFFFF says that a predefined class number follows instead of a class name: 0x80 is a
        // button, 0x82 a static.
        Word(0xFFFF);
        Word(classOrdinal);
        Text(title);
        Word(0);  // no creation data
        ++m_count;
        // Patched after each item, so the template is complete whenever Get is called.
        memcpy(m_bytes.data() + m_countAt, &m_count, 2);
    }
    // The pointer leads into m_aligned and holds until the next Get or the builder's end.
    const DLGTEMPLATE* Get() { return reinterpret_cast<const DLGTEMPLATE*>(m_words().data()); }

private:
    const std::vector<WORD>& m_words() {
        // Rounds an odd byte count up to whole words, the spare byte staying zero: 101 bytes take
        // 51 words.
        m_aligned.assign((m_bytes.size() + 1) / 2, 0);
        memcpy(m_aligned.data(), m_bytes.data(), m_bytes.size());
        return m_aligned;
    }
    void Word(WORD w) {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<BYTE*>(&w), reinterpret_cast<BYTE*>(&w) + 2);
    }
    void Dword(DWORD d) {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
    }
    // Writes 16-bit units whatever the width of wchar_t, with the terminator; an empty string
    // becomes a single zero word.
    void Text(const wchar_t* s) {
        for (; *s; ++s)
            Word(static_cast<WORD>(*s));
        Word(0);
    }
    bool m_ex;
    DWORD m_style = 0;
    size_t m_countAt = 0;
    WORD m_count = 0;
    std::vector<BYTE> m_bytes;
    std::vector<WORD> m_aligned;
};

enum { kFirst = 100, kSecond = 101, kCheck = 102, kLabel = 103 };

// The order of the items is the tab order. The label has no tab stop, so First gets the initial
// focus, and OK is the default button.
void Options(TemplateBuilder& t) {
    t.Dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 10, 10, 180, 90,
             L"Scan options", 8, L"MS Shell Dlg");
    t.Item(0x82, L"&Name:", kLabel, SS_LEFT, 7, 7, 40, 8);
    t.Item(0x80, L"&First", kFirst, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 7, 20, 50, 14);
    t.Item(0x80, L"Second", kSecond, BS_PUSHBUTTON | WS_TABSTOP, 60, 20, 50, 14);
    t.Item(0x80, L"&Archives", kCheck, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 40, 80, 10);
    t.Item(0x80, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 70, 70, 50, 14);
    t.Item(0x80, L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 124, 70, 50, 14);
}

// WM_ENTERIDLE arrives once the dialog's queue is empty, so each step sees the finished effect of
// the input injected by the one before.
struct Script {
    std::vector<std::function<void(HWND dlg)>> steps;
    size_t next = 0;
    HWND dlg = nullptr;
    std::vector<int> commands;
};
// Points to a local of the running test. While it is null the dialog procedure records nothing and
// the owner ignores idle messages.
Script* g_script;

INT_PTR CALLBACK OptionsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG:
            if (g_script)
                g_script->dlg = dlg;
            EXPECT_EQ(lp, 1234);
            // TRUE leaves the initial focus to the dialog manager, which picks the first tab stop.
            return TRUE;
        case WM_COMMAND:
            if (g_script)
                g_script->commands.push_back(LOWORD(wp));
            // Other commands are only logged, so the modal loop goes on and a script can press
            // several controls.
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
                EndDialog(dlg, LOWORD(wp));
            return TRUE;
    }
    return FALSE;
}

// The owner runs the script: each time the modal loop goes idle, the next step injects input.
LRESULT CALLBACK OwnerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ENTERIDLE && wp == MSGF_DIALOGBOX && g_script) {
        // The index advances before the step runs, so an idle message arriving inside a step
        // cannot start that step again.
        if (g_script->next < g_script->steps.size())
            g_script->steps[g_script->next++](reinterpret_cast<HWND>(lp));
        else
            EndDialog(reinterpret_cast<HWND>(lp), -2);  // the script ran out: stop rather than hang
    }
    return DefWindowProcW(h, msg, wp, lp);
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = L"TelvarOwner";
        RegisterClassExW(&wc);
        m_owner = CreateWindowExW(0, L"TelvarOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                  300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_owner);
    }
    void TearDown() override {
        // The script was a local of the test body and is gone by now; destroying the owner still
        // sends messages to OwnerProc.
        g_script = nullptr;
        DestroyWindow(m_owner);
    }
    HWND m_owner = nullptr;
};

int FocusId() {
    return GetDlgCtrlID(GetFocus());
}

}  // namespace

TEST_F(DialogFixture, ModalDialogTabsInOrderEnterPressesDefaultEscapeCancels) {
    TemplateBuilder t(true);
    Options(t);
    Script s;
    g_script = &s;
    std::vector<int> focus;
    auto tab = [&](bool back) {
        return [&, back](HWND) {
            // Records the focus before pressing, so each entry shows where the previous step's Tab
            // landed: six presses and the closing step give seven entries.
            focus.push_back(FocusId());
            // The second argument of Key is true for release, so Shift is held just around the
            // Tab.
            if (back)
                Key(VK_SHIFT, false);
            Press(VK_TAB);
            if (back)
                Key(VK_SHIFT, true);
        };
    };
    s.steps = {tab(false), tab(false), tab(false), tab(false), tab(false), tab(true), [&](HWND dlg) {
                   focus.push_back(FocusId());
                   EndDialog(dlg, -2);
               }};
    INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Get(), m_owner, OptionsProc, 1234);
    EXPECT_EQ(r, -2);
    // The label has no tab stop; the order wraps; Shift+Tab goes back.
    EXPECT_EQ(focus, (std::vector<int>{kFirst, kSecond, kCheck, IDOK, IDCANCEL, kFirst, IDCANCEL}));
    EXPECT_TRUE(IsWindowEnabled(m_owner));

    // Enter with the focus on the check box presses the default button, OK.
    s = Script{};
    s.steps = {[](HWND dlg) {
                   // With TRUE the wParam is a control's handle. Unlike a bare SetFocus, this
                   // message also keeps the default button's state right.
                   SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, kCheck)), TRUE);
               },
               [](HWND) { Press(VK_RETURN); }};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), m_owner, OptionsProc, 1234), IDOK);
    EXPECT_EQ(s.commands, std::vector<int>{IDOK});

    // Enter on a push button presses that button; Escape ends with IDCANCEL.
    s = Script{};
    // Tab moves from First to Second, Enter logs kSecond without closing the dialog, and Escape
    // arrives as the IDCANCEL command that ends it.
    s.steps = {[](HWND) { Press(VK_TAB); }, [](HWND) { Press(VK_RETURN); }, [](HWND) { Press(VK_ESCAPE); }};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), m_owner, OptionsProc, 1234), IDCANCEL);
    EXPECT_EQ(s.commands, (std::vector<int>{kSecond, IDCANCEL}));
}

TEST_F(DialogFixture, MnemonicsClickTheirControlAndTheOwnerIsDisabledWhileModal) {
    TemplateBuilder t(true);
    Options(t);
    Script s;
    g_script = &s;
    bool ownerDisabled = false;
    int checked = -1;
    s.steps = {[&](HWND) {
                   // Read inside the modal loop, as the owner is enabled again by the time the
                   // call returns.
                   ownerDisabled = !IsWindowEnabled(m_owner);
                   Key(VK_MENU, false);
                   Press('A');  // Alt+A: &Archives
                   Key(VK_MENU, true);
               },
               [&](HWND dlg) {
                   // Runs in the next idle step, when Alt+A has been handled; 1 is BST_CHECKED.
                   checked = static_cast<int>(IsDlgButtonChecked(dlg, kCheck));
                   Press('F');  // a plain letter works too when the focus takes no characters
               },
               [](HWND) { Press(VK_ESCAPE); }};
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), m_owner, OptionsProc, 1234), IDCANCEL);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(s.commands, (std::vector<int>{kCheck, kFirst, IDCANCEL}));
}

TEST_F(DialogFixture, BothTemplateFormsBuildTheSameDialogInDialogUnits) {
    for (bool ex : {false, true}) {
        TemplateBuilder t(ex);
        Options(t);
        g_script = nullptr;
        // Modeless: no loop runs and no script is needed, and the window is closed with
        // DestroyWindow rather than EndDialog.
        HWND dlg = CreateDialogIndirectParamW(nullptr, t.Get(), m_owner, OptionsProc, 1234);
        ASSERT_TRUE(dlg) << ex;
        EXPECT_EQ(ClassOf(dlg), L"#32770");
        wchar_t text[32];
        GetDlgItemTextW(dlg, kSecond, text, 32);
        EXPECT_STREQ(text, L"Second");
        EXPECT_EQ(ClassOf(GetDlgItem(dlg, kLabel)), L"Static");
        // The dialog font is the template's, and dialog units follow it.
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
        ASSERT_TRUE(font);
        LOGFONTW lf{};
        GetObjectW(font, sizeof lf, &lf);
        // 8 points at 96 dpi are 8 * 96 / 72 = 10.67, rounded to 11; the minus sign means
        // character height without internal leading.
        EXPECT_EQ(lf.lfHeight, -11);
        // Four by eight dialog units make one base unit, the font's average character width and
        // its height, so the result is the base unit itself in pixels.
        RECT unit{0, 0, 4, 8};
        MapDialogRect(dlg, &unit);
        EXPECT_GE(unit.right, 5);
        EXPECT_LE(unit.right, 7);
        EXPECT_GE(unit.bottom, 12);
        EXPECT_LE(unit.bottom, 14);
        // With a base unit of 6 by 13, y 20 maps to 33 and height 14 to 23, giving a bottom of 56;
        // mapping the sum 34 would give 55.
        RECT item{60, 20, 50, 14};  // place and size, each mapped on its own as the dialog does
        MapDialogRect(dlg, &item);
        item.right += item.left;
        item.bottom += item.top;
        RECT got;
        GetWindowRect(GetDlgItem(dlg, kSecond), &got);
        // Converts both corners from screen to dialog client coordinates, the ones the template's
        // places use.
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_TRUE(EqualRect(&got, &item));
        RECT client;
        GetClientRect(dlg, &client);
        // The template's size is that of the client area; the caption and frame come on top.
        RECT size{0, 0, 180, 90};
        MapDialogRect(dlg, &size);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        EXPECT_EQ(HIWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), DC_HASDEFID);
        EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), IDOK);
        DestroyWindow(dlg);
    }
    // A damaged template is refused.
    WORD bad[] = {1, 0xFFFF, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0};
    bad[2] = 0xFFFF;
    EXPECT_EQ(
        CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE*>(bad + 8), m_owner, OptionsProc, 0),
        nullptr);
}
