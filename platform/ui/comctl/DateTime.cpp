// The date and time picker ("SysDateTimePick32"): a date or time shown in fields that the keys and an
// up-down child (DTS_UPDOWN) or a drop-down calendar button change, reported with DTN_DATETIMECHANGE.
#include "Common.h"

#include <vector>

namespace {
namespace dt {

// One piece of the format: a field of the date or a literal.
struct Piece {
    wchar_t kind = 0;  // 'd' day, 'w' weekday, 'M' month, 'y' year, 'h' 'H' hour, 'm' minute, 's' second, 't'
    int width = 0;     // the letter's repeat count
    std::wstring literal;
};

// One per window, made and deleted by StateProc. `st` must hold a real date and time at all times,
// because Text indexes the month names with it unchecked; later changes therefore go through
// Clamp.
struct State {
    SYSTEMTIME st{};
    // False means "no date", shown by the cleared check box. `st` keeps its last value meanwhile,
    // so ticking the box again brings that date back.
    bool valid = true;
    DWORD rangeFlags = 0;
    // Each entry counts only while its flag, GDTR_MIN for the first or GDTR_MAX for the second, is
    // set in `rangeFlags`.
    SYSTEMTIME range[2]{};
    std::wstring format;  // empty: from the style
    int field = -1;       // the piece with the focus
    int typed = 0;        // digits typed into the focused field so far
    // Both fonts belong to whoever set them and are not deleted here.
    HFONT font = nullptr, calendarFont = nullptr;
    // `spin` exists only with DTS_UPDOWN. `calendar` is non-null only while the drop-down is open,
    // and doubles as the test for that.
    HWND spin = nullptr, calendar = nullptr;
    COLORREF calendarColours[6]{};
    bool focused = false, pressed = false;
};

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}

const wchar_t* kMonths[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                            L"July",    L"August",   L"September", L"October", L"November", L"December"};
const wchar_t* kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                          L"Thursday", L"Friday", L"Saturday"};

bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February of a leap year is answered first; the table holds the common year. Adding 12 before
    // the remainder makes month 0 read December's entry rather than one before the array.
    return m == 2 && Leap(y) ? 29 : days[(m - 1 + 12) % 12];
}
int Weekday(int y, int m, int d) {
    // Sakamoto's method; 0 is Sunday.
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as the end of the year before, which puts the leap day last. For
    // 1 January 2024, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 0 + 1 = 2514, which
    // leaves 1, a Monday.
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
bool ValidTime(const SYSTEMTIME& t) {
    // The month is tested before DaysIn uses it. The weekday and milliseconds are not looked at,
    // so a caller may pass a stale weekday; Clamp works it out afresh.
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}
// A number that orders times to the second. Each multiplier is larger than its field's highest
// value (13 for months, 32 for days), so no field spills into the next. It is not a count of
// seconds, since the gaps are uneven: compare keys, don't subtract them. The 13LL matters because
// a present-day key is about 7 * 10^10, too large for 32 bits.
long long Key(const SYSTEMTIME& t) {
    return ((((t.wYear * 13LL + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
}

std::wstring FormatOf(HWND h, const State& s) {
    if (!s.format.empty())
        return s.format;
    DWORD style = Comctl::Style(h);
    // These styles are made of several bits, so the whole mask is compared. DTS_TIMEFORMAT
    // contains the DTS_UPDOWN bit, and a plain non-zero test would turn a date picker with a spin
    // into a time picker.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT)
        return L"h:mm:ss tt";
    // Tested before DTS_LONGDATEFORMAT, whose bit this style contains; the other order would give
    // the long format.
    if ((style & DTS_SHORTDATECENTURYFORMAT) == DTS_SHORTDATECENTURYFORMAT)
        return L"M/d/yyyy";
    if (style & DTS_LONGDATEFORMAT)
        return L"dddd, MMMM dd, yyyy";
    return L"M/d/yyyy";
}

// Splits a format into runs of one letter and the text between them. "h:mm:ss tt" gives seven
// pieces: h, ":", mm, ":", ss, " ", tt. `State::field` is an index into this list, so it holds
// only for the format it was chosen with.
std::vector<Piece> Parse(const std::wstring& f) {
    std::vector<Piece> out;
    // Neighbouring literals join into one piece, so the ", " after "dddd" is a single entry
    // although its characters arrive one at a time.
    auto literal = [&](const std::wstring& text) {
        if (!out.empty() && !out.back().kind)
            out.back().literal += text;
        else
            out.push_back(Piece{0, 0, text});
    };
    for (size_t i = 0; i < f.size();) {
        wchar_t c = f[i];
        if (c == L'\'') {
            // Quoted text is literal even where it holds format letters. Two quotes side by side
            // stand for one quote mark, and a quote that is never closed takes the rest of the
            // format.
            size_t end = f.find(L'\'', i + 1);
            std::wstring text = f.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
            literal(text.empty() && end == i + 1 ? L"'" : text);
            i = end == std::wstring::npos ? f.size() : end + 1;
            continue;
        }
        if (wcschr(L"dMyhHmst", c)) {
            size_t n = 1;
            while (i + n < f.size() && f[i + n] == c)
                ++n;
            // One or two d's are the day number, three or more the weekday name. They need
            // separate kinds because only the number can be edited.
            wchar_t kind = (c == L'd' && n >= 3) ? L'w' : c;
            out.push_back(Piece{kind, static_cast<int>(n), L""});
            i += n;
            continue;
        }
        literal(std::wstring(1, c));
        ++i;
    }
    return out;
}

// Pads with zeros but never cuts: 5 at width 2 is "05", while 12 at width 1 stays "12".
std::wstring Two(int v, int width) {
    std::wstring s = std::to_wstring(v);
    while (static_cast<int>(s.size()) < width)
        s = L"0" + s;
    return s;
}

std::wstring Text(const Piece& p, const SYSTEMTIME& t) {
    switch (p.kind) {
        case 0:
            return p.literal;
        case L'd':
            return Two(t.wDay, p.width);
        case L'w': {
            std::wstring d = kDays[Weekday(t.wYear, t.wMonth, t.wDay)];
            // Three letters give the short name, "Mon"; longer runs give the full one.
            return p.width == 3 ? d.substr(0, 3) : d;
        }
        case L'M':
            if (p.width >= 4)
                return kMonths[t.wMonth - 1];
            if (p.width == 3)
                return std::wstring(kMonths[t.wMonth - 1]).substr(0, 3);
            return Two(t.wMonth, p.width);
        case L'y':
            return p.width <= 2 ? Two(t.wYear % 100, 2) : Two(t.wYear, 4);
        case L'h':
            // On the 12-hour clock, hours 0 and 12 both show as 12, and 13 shows as 1.
            return Two(t.wHour % 12 ? t.wHour % 12 : 12, p.width);
        case L'H':
            return Two(t.wHour, p.width);
        case L'm':
            return Two(t.wMinute, p.width);
        case L's':
            return Two(t.wSecond, p.width);
        case L't':
            return p.width == 1 ? (t.wHour < 12 ? L"A" : L"P") : (t.wHour < 12 ? L"AM" : L"PM");
    }
    return L"";
}

// Zero means there is no drop-down button: with DTS_UPDOWN the spin takes its place. Handle uses
// the zero to skip opening the calendar.
int ButtonWidth(HWND h) {
    return (Comctl::Style(h) & DTS_UPDOWN) ? 0 : GetSystemMetrics(SM_CXVSCROLL);
}
int BoxWidth(HWND h) {
    return (Comctl::Style(h) & DTS_SHOWNONE) ? 16 : 0;
}

// The fields' rectangles in the order of the pieces.
std::vector<RECT> Layout(HWND h, const State& s, const std::vector<Piece>& pieces) {
    RECT c;
    GetClientRect(h, &c);
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, Comctl::FontOr(s.font));
    std::vector<RECT> out;
    // Widths come from the text as it reads now, so going from 9 to 10 moves every later field.
    // Rectangles must be worked out anew for each paint or click, not kept.
    int x = 2 + BoxWidth(h);
    for (auto& p : pieces) {
        int w = Comctl::TextWidth(dc, Text(p, s.st));
        out.push_back(RECT{x, 0, x + w, c.bottom});
        x += w;
    }
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return out;
}

// Literals and the weekday name cannot take the focus; the weekday follows from the date.
bool Editable(const Piece& p) {
    return p.kind && p.kind != L'w';
}

void Notify(HWND h, State& s) {
    NMDATETIMECHANGE nm{};
    nm.dwFlags = s.valid ? GDT_VALID : GDT_NONE;
    // The date is sent even with GDT_NONE, so the parent has to look at `dwFlags` before using it.
    nm.st = s.st;
    Comctl::Notify(h, DTN_DATETIMECHANGE, &nm.nmhdr);
}

SYSTEMTIME Clamp(const State& s, SYSTEMTIME t) {
    // An impossible time yields the current value instead of an error, so callers can try a
    // half-typed or out-of-range date and find nothing changed.
    if (!ValidTime(t))
        return s.st;
    // Limits compare down to the second, not by day: a minimum of 10 May 12:00 lifts 10 May 09:00
    // to noon.
    if ((s.rangeFlags & GDTR_MIN) && Key(t) < Key(s.range[0]))
        t = s.range[0];
    if ((s.rangeFlags & GDTR_MAX) && Key(t) > Key(s.range[1]))
        t = s.range[1];
    t.wDayOfWeek = static_cast<WORD>(Weekday(t.wYear, t.wMonth, t.wDay));
    return t;
}

// Steps the focused field by delta, wrapping inside the field as the native picker does.
void Step(HWND h, State& s, int delta) {
    auto pieces = Parse(FormatOf(h, s));
    if (s.field < 0 || s.field >= static_cast<int>(pieces.size()) ||
        !Editable(pieces[static_cast<size_t>(s.field)]))
        return;
    SYSTEMTIME t = s.st;
    auto wrap = [](int v, int lo, int hi) {
        // The second addition of the span keeps the remainder from being negative. Month 1 less 1
        // gives v = 0: (-1 % 12 + 12) % 12 = 11, plus lo is 12, December.
        return lo + ((v - lo) % (hi - lo + 1) + (hi - lo + 1)) % (hi - lo + 1);
    };
    switch (pieces[static_cast<size_t>(s.field)].kind) {
        case L'd':
            t.wDay = static_cast<WORD>(wrap(t.wDay + delta, 1, DaysIn(t.wYear, t.wMonth)));
            break;
        case L'M':
            t.wMonth = static_cast<WORD>(wrap(t.wMonth + delta, 1, 12));
            // The day is cut to the new month's length, so 31 January stepped on by one month
            // becomes 28 or 29 February.
            t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
            break;
        case L'y':
            // Years stop at the ends instead of wrapping. The day is then cut as for months, which
            // turns 29 February into the 28th in a common year.
            t.wYear = static_cast<WORD>(std::clamp(t.wYear + delta, 1601, 9999));
            t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
            break;
        case L'h':
        case L'H':
            t.wHour = static_cast<WORD>(wrap(t.wHour + delta, 0, 23));
            break;
        case L'm':
            t.wMinute = static_cast<WORD>(wrap(t.wMinute + delta, 0, 59));
            break;
        case L's':
            t.wSecond = static_cast<WORD>(wrap(t.wSecond + delta, 0, 59));
            break;
        case L't':
            // Half a day either way gives the same hour, so the size and sign of delta don't
            // matter.
            t.wHour = static_cast<WORD>((t.wHour + 12) % 24);
            break;
    }
    t = Clamp(s, t);
    s.typed = 0;
    // A step that a limit undoes leaves the key unchanged, and then the parent hears nothing.
    if (Key(t) == Key(s.st))
        return;
    s.st = t;
    InvalidateRect(h, nullptr, TRUE);
    Notify(h, s);
}

void Type(HWND h, State& s, int digit) {
    auto pieces = Parse(FormatOf(h, s));
    if (s.field < 0 || s.field >= static_cast<int>(pieces.size()))
        return;
    const Piece& p = pieces[static_cast<size_t>(s.field)];
    // Digits build up from the left. Typing 1 then 5 in a day field tries 1 and then 15, and both
    // are applied and reported if they fit.
    int value = s.typed * 10 + digit;
    SYSTEMTIME t = s.st;
    switch (p.kind) {
        case L'd':
            if (value >= 1 && value <= DaysIn(t.wYear, t.wMonth))
                t.wDay = static_cast<WORD>(value);
            break;
        case L'M':
            if (value >= 1 && value <= 12)
                t.wMonth = static_cast<WORD>(value);
            break;
        case L'y':
            // Short year fields always land in 2000 to 2099. In a long one, 2, 20 and 202 fall
            // before 1601, so Clamp rejects them and the shown year stays until the fourth digit
            // makes, say, 2024.
            t.wYear = static_cast<WORD>(p.width <= 2 ? 2000 + value % 100 : std::max(value, 1));
            break;
        case L'h':
        case L'H':
            if (value < 24)
                t.wHour = static_cast<WORD>(value);
            break;
        case L'm':
            if (value < 60)
                t.wMinute = static_cast<WORD>(value);
            break;
        case L's':
            if (value < 60)
                t.wSecond = static_cast<WORD>(value);
            break;
        default:
            return;
    }
    // Two digits finish most fields and four finish a year; the next digit then starts afresh.
    // Month 13 is not applied but still ends the entry, leaving the 1 typed first.
    s.typed = value >= 1000 || (p.kind != L'y' && value >= 10) ? 0 : value;
    // The likely misfit is a day past the end of the month: 31 January with month 2 typed becomes
    // the last of February. If the year is what is wrong, the time stays invalid and Clamp drops
    // it.
    if (!ValidTime(t))
        t.wDay = static_cast<WORD>(DaysIn(t.wYear, t.wMonth));
    t = Clamp(s, t);
    if (Key(t) != Key(s.st)) {
        s.st = t;
        Notify(h, s);
    }
    InvalidateRect(h, nullptr, TRUE);
}

void MoveField(HWND h, State& s, int dir) {
    auto pieces = Parse(FormatOf(h, s));
    int n = static_cast<int>(pieces.size());
    // With no field yet, the search starts just outside the list, so moving right first tries
    // piece 0 and moving left the last one.
    int start = s.field < 0 ? (dir > 0 ? -1 : n) : s.field;
    for (int k = 1; k <= n; ++k) {
        // Wraps at both ends. The n-th try comes back to the start, so a lone editable field keeps
        // the focus, and a format with none leaves `field` as it was.
        int i = ((start + dir * k) % n + n) % n;
        if (Editable(pieces[static_cast<size_t>(i)])) {
            s.field = i;
            break;
        }
    }
    s.typed = 0;
    InvalidateRect(h, nullptr, TRUE);
}

void CloseUp(HWND h, State& s) {
    // Makes a second call harmless and keeps DTN_CLOSEUP from being sent without an open calendar.
    if (!s.calendar)
        return;
    DestroyWindow(s.calendar);
    s.calendar = nullptr;
    s.pressed = false;
    InvalidateRect(h, nullptr, TRUE);
    Comctl::Notify(h, DTN_CLOSEUP);
}

// The calendar is a "SysMonthCal32" pop-up below the picker.
void DropDown(HWND h, State& s) {
    // The same button or key that opens the calendar closes it.
    if (s.calendar) {
        CloseUp(h, s);
        return;
    }
    s.pressed = true;
    InvalidateRect(h, nullptr, TRUE);
    RECT r;
    GetWindowRect(h, &r);
    s.calendar = CreateWindowExW(WS_EX_TOOLWINDOW, MONTHCAL_CLASSW, L"", WS_POPUP | WS_BORDER, r.left,
                                 r.bottom, 180, 150, h, nullptr, nullptr, nullptr);
    if (s.calendarFont && s.calendar)
        SendMessageW(s.calendar, WM_SETFONT, reinterpret_cast<WPARAM>(s.calendarFont), FALSE);
    // Sent after the calendar exists but before it is shown, so the parent can fetch it with
    // DTM_GETMONTHCAL and set it up unseen.
    Comctl::Notify(h, DTN_DROPDOWN);
    if (s.calendar)
        ShowWindow(s.calendar, SW_SHOWNOACTIVATE);
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    bool enabled = IsWindowEnabled(h);
    // StateProc answers WM_ERASEBKGND without erasing, so the whole client area has to be filled
    // here.
    FillRect(hdc, &c, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ old = SelectObject(hdc, Comctl::FontOr(s->font));
    SetBkMode(hdc, TRANSPARENT);
    if (Comctl::Style(h) & DTS_SHOWNONE) {
        RECT box{2, (c.bottom - 13) / 2, 15, (c.bottom - 13) / 2 + 13};
        FillRect(hdc, &box, GetSysColorBrush(COLOR_WINDOW));
        DrawEdge(hdc, &box, EDGE_SUNKEN, BF_RECT);
        static const int rise[7] = {2, 3, 4, 3, 2, 1, 0};
        // The tick is drawn only while a date is set; testing `valid` in the loop condition skips
        // it otherwise.
        for (int k = 0; s->valid && k < 7; ++k) {
            RECT t{box.left + 3 + k, box.top + 5 + rise[k], box.left + 4 + k, box.top + 8 + rise[k]};
            FillRect(hdc, &t, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
    }
    auto pieces = Parse(FormatOf(h, *s));
    auto rects = Layout(h, *s, pieces);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::wstring text = Text(pieces[i], s->st);
        RECT r = rects[i];
        // The field highlight is hidden while the calendar is open.
        bool current = s->focused && static_cast<int>(i) == s->field && !s->calendar;
        COLORREF fg = GetSysColor(!enabled || !s->valid ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
        if (current && enabled && s->valid) {
            int th = Comctl::LineHeight(hdc, s->font);
            // The highlight is as tall as the font and centred, to match where DT_VCENTER puts the
            // text.
            RECT hl{r.left, (c.bottom - th) / 2, r.right, (c.bottom - th) / 2 + th};
            FillRect(hdc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
            fg = GetSysColor(COLOR_HIGHLIGHTTEXT);
        }
        SetTextColor(hdc, fg);
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (int bw = ButtonWidth(h)) {
        RECT b{c.right - bw, 0, c.right, c.bottom};
        Comctl::ButtonFace(hdc, b, s->pressed);
        // Moving the arrow one pixel right and down makes the button look pushed in.
        if (s->pressed)
            OffsetRect(&b, 1, 1);
        Comctl::Triangle(hdc, b, 'd', 4, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    SelectObject(hdc, old);
}

void PlaceSpin(HWND h, State& s) {
    if (!s.spin)
        return;
    RECT c;
    GetClientRect(h, &c);
    int w = GetSystemMetrics(SM_CXVSCROLL);
    SetWindowPos(s.spin, nullptr, c.right - w, 0, w, c.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // Meaningful only for mouse messages. The casts to short keep negative coordinates negative.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_CREATE:
            if (Comctl::Style(h) & DTS_UPDOWN) {
                s->spin = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, h,
                                          nullptr, nullptr, nullptr);
                // The spin sits at 1 in 0..2: each step is read back as the field's delta.
                SendMessageW(s->spin, UDM_SETRANGE32, 0, 2);
                SendMessageW(s->spin, UDM_SETPOS32, 0, 1);
                PlaceSpin(h, *s);
            }
            return 0;
        case WM_DESTROY:
            // The calendar is a pop-up of its own, not a child. It goes here, while the state
            // still exists, and without the DTN_CLOSEUP that CloseUp would send.
            if (s->calendar)
                DestroyWindow(s->calendar);
            s->calendar = nullptr;
            break;
        case WM_SIZE:
            PlaceSpin(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            break;
        case WM_SETFONT:
            return Comctl::KeepFont(h, s->font, wp, lp);
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ENABLE:
            if (s->spin)
                EnableWindow(s->spin, static_cast<BOOL>(wp));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // Without this a dialog would take the arrow keys to move between its controls.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            s->focused = true;
            // The first focus picks the first editable field; later ones return to the field used
            // last.
            if (s->field < 0)
                MoveField(h, *s, 1);
            InvalidateRect(h, nullptr, TRUE);
            Comctl::Notify(h, NM_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            s->typed = 0;
            InvalidateRect(h, nullptr, TRUE);
            Comctl::Notify(h, NM_KILLFOCUS);
            return 0;
        case WM_VSCROLL:
        case WM_HSCROLL:
            if (reinterpret_cast<HWND>(lp) == s->spin && s->spin && LOWORD(wp) == SB_THUMBPOSITION) {
                // Position 2 gives +1 and position 0 gives -1. The spin goes back to 1 before
                // anything else, so it has room to move either way next time.
                int delta = static_cast<short>(HIWORD(wp)) - 1;
                SendMessageW(s->spin, UDM_SETPOS32, 0, 1);
                if (GetFocus() != h)
                    SetFocus(h);
                if (s->field < 0)
                    MoveField(h, *s, 1);
                if (delta)
                    Step(h, *s, delta);
                return 0;
            }
            break;
        case WM_LBUTTONDOWN: {
            // SetFocus runs the WM_SETFOCUS case before it returns, and that may pick the first
            // field; the field under the mouse then replaces it below.
            if (GetFocus() != h)
                SetFocus(h);
            RECT c;
            GetClientRect(h, &c);
            if (ButtonWidth(h) && pt.x >= c.right - ButtonWidth(h)) {
                DropDown(h, *s);
                return 0;
            }
            // The 2 is the left margin, so this area ends exactly where Layout starts the first
            // field.
            if (BoxWidth(h) && pt.x < BoxWidth(h) + 2) {
                s->valid = !s->valid;
                InvalidateRect(h, nullptr, TRUE);
                Notify(h, *s);
                return 0;
            }
            auto pieces = Parse(FormatOf(h, *s));
            auto rects = Layout(h, *s, pieces);
            for (size_t i = 0; i < pieces.size(); ++i)
                if (Editable(pieces[i]) && pt.x >= rects[i].left && pt.x < rects[i].right) {
                    s->field = static_cast<int>(i);
                    s->typed = 0;
                    InvalidateRect(h, nullptr, TRUE);
                }
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Alt+Down arrives as WM_SYSKEYDOWN, which is why both messages share this case.
            if (wp == VK_F4 || (wp == VK_DOWN && GetKeyState(VK_MENU) < 0)) {
                if (ButtonWidth(h))
                    DropDown(h, *s);
                return 0;
            }
            if (wp == VK_ESCAPE && s->calendar) {
                CloseUp(h, *s);
                return 0;
            }
            // Other Alt combinations go on to DefWindowProcW, which gives them their system
            // meaning.
            if (msg == WM_SYSKEYDOWN)
                break;
            switch (wp) {
                case VK_LEFT:
                    MoveField(h, *s, -1);
                    return 0;
                case VK_RIGHT:
                    MoveField(h, *s, 1);
                    return 0;
                case VK_UP:
                    Step(h, *s, 1);
                    return 0;
                case VK_DOWN:
                    Step(h, *s, -1);
                    return 0;
                case VK_PRIOR:
                    // Page Up and Page Down step by ten and wrap like single steps: minute 55
                    // becomes 5.
                    Step(h, *s, 10);
                    return 0;
                case VK_NEXT:
                    Step(h, *s, -10);
                    return 0;
                case VK_SPACE:
                    if (Comctl::Style(h) & DTS_SHOWNONE) {
                        s->valid = !s->valid;
                        InvalidateRect(h, nullptr, TRUE);
                        Notify(h, *s);
                    }
                    return 0;
            }
            break;
        case WM_CHAR:
            if (wp >= L'0' && wp <= L'9')
                Type(h, *s, static_cast<int>(wp - L'0'));
            return 0;
        case DTM_GETSYSTEMTIME: {
            auto* t = reinterpret_cast<SYSTEMTIME*>(lp);
            if (!t)
                return GDT_ERROR;
            // With no date set, the caller's structure is left untouched.
            if (!s->valid)
                return GDT_NONE;
            *t = s->st;
            return GDT_VALID;
        }
        case DTM_SETSYSTEMTIME: {
            if (wp == GDT_NONE) {
                // "No date" is accepted only where there is a check box to show it.
                if (!(Comctl::Style(h) & DTS_SHOWNONE))
                    return FALSE;
                s->valid = false;
                InvalidateRect(h, nullptr, TRUE);
                return TRUE;
            }
            auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
            if (wp != GDT_VALID || !t || !ValidTime(*t))
                return FALSE;
            // A date outside the range is moved to the nearest limit and still reported as
            // success. No notification is sent, so a parent may set the date while handling
            // DTN_DATETIMECHANGE without setting off another.
            s->st = Clamp(*s, *t);
            s->st.wMilliseconds = 0;
            s->valid = true;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case DTM_GETRANGE: {
            if (auto* r = reinterpret_cast<SYSTEMTIME*>(lp)) {
                r[0] = (s->rangeFlags & GDTR_MIN) ? s->range[0] : SYSTEMTIME{};
                r[1] = (s->rangeFlags & GDTR_MAX) ? s->range[1] : SYSTEMTIME{};
            }
            return s->rangeFlags;
        }
        case DTM_SETRANGE: {
            auto* r = reinterpret_cast<const SYSTEMTIME*>(lp);
            DWORD flags = static_cast<DWORD>(wp) & (GDTR_MIN | GDTR_MAX);
            // Null is fine when no limit is asked for; that call removes both limits.
            if (flags && !r)
                return FALSE;
            // Both limits are checked before anything is stored, so a refused call leaves the old
            // range whole. An entry whose flag is not set is never read.
            if (((flags & GDTR_MIN) && !ValidTime(r[0])) || ((flags & GDTR_MAX) && !ValidTime(r[1])))
                return FALSE;
            s->rangeFlags = flags;
            if (flags & GDTR_MIN)
                s->range[0] = r[0];
            if (flags & GDTR_MAX)
                s->range[1] = r[1];
            // The current date is brought inside the new range at once, without telling the
            // parent.
            s->st = Clamp(*s, s->st);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case DTM_SETFORMATW:
            // The text is copied. Null or an empty string goes back to the format the style
            // implies.
            s->format = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
            // The old index may point at a literal or past the end of the new list, so the choice
            // of field starts over.
            s->field = -1;
            if (s->focused)
                MoveField(h, *s, 1);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case DTM_GETMONTHCAL:
            // Null while the calendar is closed; the handle is good only until CloseUp destroys
            // it.
            return reinterpret_cast<LRESULT>(s->calendar);
        case DTM_SETMCCOLOR: {
            if (wp >= 6)
                return static_cast<LRESULT>(CLR_NONE);
            COLORREF old = s->calendarColours[wp];
            s->calendarColours[wp] = static_cast<COLORREF>(lp);
            return static_cast<LRESULT>(old);
        }
        case DTM_GETMCCOLOR:
            return wp < 6 ? static_cast<LRESULT>(s->calendarColours[wp]) : static_cast<LRESULT>(CLR_NONE);
        case DTM_SETMCFONT:
            // Used when the calendar is next opened; one already open keeps its font.
            s->calendarFont = reinterpret_cast<HFONT>(wp);
            return 0;
        case DTM_GETMCFONT:
            return reinterpret_cast<LRESULT>(s->calendarFont);
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void Made(HWND h, State& s) {
    // StateProc calls this during WM_NCCREATE, before the client area is first measured, so the
    // edge added below is allowed for from the start.
    GetLocalTime(&s.st);
    s.st.wMilliseconds = 0;
    // The picker draws the sunken client edge of an edit field.
    SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
}

LRESULT CALLBACK DateTimeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // No `ending` hook is passed: the fonts are the caller's, the calendar goes in WM_DESTROY, and
    // the spin is destroyed with its parent window.
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle, Made);
}

}  // namespace dt
}  // namespace

void Comctl::RegisterDateTime() {
    Register(DATETIMEPICK_CLASSW, dt::DateTimeProc, CS_DBLCLKS);
}
