// The date and time picker: messages, the fields stepped by keys, typing and the up-down child, the
// drop-down calendar, DTN_DATETIMECHANGE, and its look.
#include "ControlTest.h"

namespace {

SYSTEMTIME Date(WORD y, WORD m, WORD d, WORD h = 0, WORD min = 0, WORD s = 0) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = m;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = min;
    t.wSecond = s;
    return t;
}

class DateTimeFixture : public ControlTest::Fixture {
protected:
    HWND Picker(DWORD style = 0, int x = 10, int y = 10, int cx = 160, int id = 100) {
        HWND p = Make(DATETIMEPICK_CLASSW, style, x, y, cx, 22, id);
        SYSTEMTIME t = Date(2024, 2, 27, 14, 5, 9);
        DateTime_SetSystemtime(p, GDT_VALID, &t);
        return p;
    }
    static SYSTEMTIME Get(HWND p) {
        SYSTEMTIME t{};
        EXPECT_EQ(DateTime_GetSystemtime(p, &t), static_cast<DWORD>(GDT_VALID));
        return t;
    }
    std::vector<SYSTEMTIME> changes;
    void Watch() {
        m_host.peek = [this](NMHDR* nm) {
            if (nm->code == DTN_DATETIMECHANGE)
                changes.push_back(reinterpret_cast<NMDATETIMECHANGE*>(nm)->st);
        };
    }
};

TEST_F(DateTimeFixture, MessagesAnswerAsWindowsDoes) {
    HWND p = Picker(DTS_SHOWNONE);
    ASSERT_TRUE(p);
    EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    SYSTEMTIME t = Get(p);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wDay, 27);
    EXPECT_EQ(t.wDayOfWeek, 2);  // worked out: a Tuesday
    SYSTEMTIME bad = Date(2023, 2, 29);
    EXPECT_FALSE(DateTime_SetSystemtime(p, GDT_VALID, &bad));
    EXPECT_EQ(Get(p).wYear, 2024);
    EXPECT_TRUE(DateTime_SetSystemtime(p, GDT_NONE, nullptr));
    SYSTEMTIME none{};
    EXPECT_EQ(DateTime_GetSystemtime(p, &none), static_cast<DWORD>(GDT_NONE));
    // A range clamps what is set.
    SYSTEMTIME range[2] = {Date(2024, 1, 1), Date(2024, 12, 31, 23, 59, 59)};
    EXPECT_TRUE(SendMessageW(p, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)));
    SYSTEMTIME read[2]{};
    EXPECT_EQ(SendMessageW(p, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(read)), GDTR_MIN | GDTR_MAX);
    EXPECT_EQ(read[1].wMonth, 12);
    SYSTEMTIME late = Date(2030, 6, 1);
    EXPECT_TRUE(DateTime_SetSystemtime(p, GDT_VALID, &late));
    EXPECT_EQ(Get(p).wYear, 2024);
    EXPECT_EQ(Get(p).wMonth, 12);
    // A picker without DTS_SHOWNONE always holds a date.
    HWND q = Picker(0, 10, 40, 160, 101);
    EXPECT_FALSE(DateTime_SetSystemtime(q, GDT_NONE, nullptr));
    EXPECT_TRUE(DateTime_SetFormat(q, L"yyyy'-'MM'-'dd"));
    EXPECT_EQ(DateTime_GetMonthCal(q), nullptr);
    EXPECT_EQ(SendMessageW(q, DTM_SETMCCOLOR, 0, RGB(1, 2, 3)), 0);
    EXPECT_EQ(SendMessageW(q, DTM_GETMCCOLOR, 0, 0), RGB(1, 2, 3));
    EXPECT_EQ(SendMessageW(q, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

TEST_F(DateTimeFixture, KeysStepAndTypeTheFields) {
    HWND p = Picker();  // M/d/yyyy: month, day, year
    Watch();
    Press(p, VK_UP);  // the month has the focus first
    EXPECT_EQ(Get(p).wMonth, 3);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].wMonth, 3);
    Press(p, VK_RIGHT);
    Press(p, VK_UP);  // day 27 -> 28
    Press(p, VK_UP);
    Press(p, VK_UP);
    Press(p, VK_UP);
    Press(p, VK_UP);  // March has 31 days: 31 -> 1
    EXPECT_EQ(Get(p).wDay, 1);
    Press(p, VK_DOWN);
    EXPECT_EQ(Get(p).wDay, 31);
    Press(p, VK_RIGHT);
    Press(p, VK_DOWN);
    EXPECT_EQ(Get(p).wYear, 2023);
    // Digits typed into a field.
    Press(p, VK_LEFT);
    Press(p, '1');
    Press(p, '5');
    EXPECT_EQ(Get(p).wDay, 15);
    changes.clear();
    Press(p, VK_LEFT);
    Press(p, VK_LEFT);  // round to the year
    EXPECT_EQ(Get(p).wMonth, 3);
    // A month shorter than the day cuts the day.
    HWND q = Picker(0, 10, 40, 160, 101);
    SYSTEMTIME t = Date(2024, 1, 31);
    DateTime_SetSystemtime(q, GDT_VALID, &t);
    Press(q, VK_UP);
    EXPECT_EQ(Get(q).wMonth, 2);
    EXPECT_EQ(Get(q).wDay, 29);
    // Time fields.
    HWND clock = Picker(DTS_TIMEFORMAT, 10, 70, 160, 102);
    Press(clock, VK_DOWN);  // the hour
    EXPECT_EQ(Get(clock).wHour, 13);
    Press(clock, VK_RIGHT);
    Press(clock, VK_RIGHT);
    Press(clock, VK_RIGHT);
    Press(clock, VK_UP);  // AM/PM
    EXPECT_EQ(Get(clock).wHour, 1);
}

TEST_F(DateTimeFixture, TheUpDownChildAndTheCalendarButton) {
    HWND spin = Picker(DTS_UPDOWN, 10, 10, 160, 100);
    HWND child = GetWindow(spin, GW_CHILD);
    ASSERT_TRUE(child);
    EXPECT_EQ(UserTest::ClassOf(child), UPDOWN_CLASSW);
    Watch();
    RECT c;
    GetClientRect(child, &c);
    Click(child, c.right / 2, 2);  // up
    EXPECT_EQ(Get(spin).wMonth, 3);
    EXPECT_EQ(GetFocus(), spin);
    Click(child, c.right / 2, c.bottom - 2);  // down
    Click(child, c.right / 2, c.bottom - 2);
    EXPECT_EQ(Get(spin).wMonth, 1);
    EXPECT_EQ(changes.size(), 3u);
    // Without DTS_UPDOWN the button at the right drops the calendar down.
    HWND drop = Picker(0, 10, 40, 160, 101);
    RECT d;
    GetClientRect(drop, &d);
    m_host.notes.clear();
    Click(drop, d.right - 5, d.bottom / 2);
    HWND calendar = DateTime_GetMonthCal(drop);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(UserTest::ClassOf(calendar), MONTHCAL_CLASSW);
    EXPECT_TRUE(IsWindowVisible(calendar));
    Press(drop, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(calendar));
    std::vector<UINT> fromDrop;
    for (auto& n : m_host.notes)
        if (n.from == drop)
            fromDrop.push_back(n.code);
    EXPECT_EQ(fromDrop, (std::vector<UINT>{NM_SETFOCUS, DTN_DROPDOWN, DTN_CLOSEUP}));
    // F4 opens it too.
    Press(drop, VK_F4);
    EXPECT_TRUE(DateTime_GetMonthCal(drop));
    Press(drop, VK_F4);
    EXPECT_FALSE(DateTime_GetMonthCal(drop));
}

TEST_F(DateTimeFixture, ClassicLookMatchesTheGoldenImage) {
    // Normal, focused (a field highlighted), disabled, and with the drop button held down; one with
    // DTS_UPDOWN.
    HWND normal = Picker(0, 10, 10, 160, 100);
    HWND focused = Picker(DTS_LONGDATEFORMAT, 10, 40, 200, 101);
    HWND disabled = Picker(WS_DISABLED, 10, 70, 160, 102);
    HWND pressed = Picker(0, 10, 100, 160, 103);
    HWND spin = Picker(DTS_UPDOWN | DTS_TIMEFORMAT, 10, 130, 160, 104);
    (void)normal;
    (void)disabled;
    (void)spin;
    RECT d;
    GetClientRect(pressed, &d);
    Click(pressed, d.right - 5, d.bottom / 2);  // the calendar drops down and the button stays in
    SetFocus(focused);
    Press(focused, VK_RIGHT);
    ExpectGolden("datetime.png");
    ExpectPrintClientMatches(focused);
}

}  // namespace
