// The "Edit" control: single and multi-line text fields in the classic look, with the keyboard and mouse
// handling, selection, scrolling and notifications of Windows' edit control.
#include "ControlKit.h"

#include <algorithm>
#include <cwctype>

namespace User {
namespace {

// One displayed row. `start` and `len` index into the text and leave out the line break; a row
// that merely wraps has `brk` 0. For example, "ab\r\ncd" in a multi-line field gives the rows {0,
// 2, 2} and {4, 2, 0}.
struct EditLine {
    int start = 0, len = 0, brk = 0;  // brk: characters of the line break after it (2 for CR LF)
    // Holds `len` + 1 entries, so xs[i] is the left edge of character i and xs.back() the width of
    // the row. It must never be empty, because back() is read without a test; an empty row holds a
    // single 0.
    std::vector<int> xs;              // cumulative widths of its characters
};

// `text`, the font, the rectangle and the style are the source; `lines` and `lineHeight` are a
// cache derived from them. Code that changes a source sets `dirty`, and Layout rebuilds the cache
// before the rows are read again.
struct EditState {
    std::wstring text;
    // Character positions in `text`. The caret is the end that moves and may lie before the
    // anchor, so users of the selection take min and max. Equal values mean that nothing is
    // selected.
    int anchor = 0, caret = 0;
    // Enforced in Replace. Text set at creation or by WM_SETTEXT is stored without this check, so
    // the text can be longer than the limit.
    int limit = 30000;
    bool modified = false, focused = false, tracking = false;
    // Zero shows the real text.
    wchar_t password = 0;
    int leftMargin = 1, rightMargin = 1;
    // `firstLine` counts displayed rows, wrapped ones included, not paragraphs; `xScroll` is in
    // pixels.
    int firstLine = 0, xScroll = 0;
    HFONT font = nullptr;
    // A copy of the whole text and selection from before the last undoable edit. There is one
    // level, and undoing swaps it with the current state.
    std::wstring undoText;
    int undoAnchor = 0, undoCaret = 0;
    bool canUndo = false;
    std::vector<EditLine> lines;
    bool dirty = true;
    int lineHeight = 13;
    // When set, it takes the place of the client area and margins in FormatRect.
    std::optional<RECT> formatRect;
};

EditState* St(HWND h) {
    return Kit::StateOf<EditState>(h);
}
bool Multi(HWND h) {
    return Kit::StyleOf(h) & ES_MULTILINE;
}
bool ReadOnly(HWND h) {
    return Kit::StyleOf(h) & ES_READONLY;
}
void Notify(HWND h, WORD code) {
    Kit::Command(h, GetParent(h), code);
}

// The area the text is laid out in. A single-line field taller than its text starts one pixel
// lower: with a line height of 13 and a client height of 20, top becomes 1.
RECT FormatRect(HWND h, const EditState& s) {
    if (s.formatRect)
        return *s.formatRect;
    RECT rc;
    GetClientRect(h, &rc);
    rc.left += s.leftMargin;
    rc.right -= s.rightMargin;
    if (Multi(h))
        rc.top += 0;
    else if (rc.bottom - rc.top > s.lineHeight)
        rc.top += std::min(1, rc.bottom - rc.top - s.lineHeight);
    // Margins wider than the window give an area of zero width, not a negative one; Layout then
    // does not wrap.
    if (rc.right < rc.left)
        rc.right = rc.left;
    return rc;
}

// A multi-line field wraps unless it can scroll sideways. ShowCaretPos asks the same question, so
// a wrapping field is not scrolled horizontally to follow the caret.
bool Wraps(HWND h) {
    DWORD st = Kit::StyleOf(h);
    return (st & ES_MULTILINE) && !(st & (ES_AUTOHSCROLL | WS_HSCROLL));
}

// The password look puts out one character for each real one, so positions in the shown string, in
// `xs` and in `text` stay interchangeable.
std::wstring Shown(const EditState& s, int start, int len) {
    if (s.password)
        return std::wstring(static_cast<size_t>(len), s.password);
    return s.text.substr(static_cast<size_t>(start), static_cast<size_t>(len));
}

// Rebuilds the rows if something changed, and returns at once otherwise. It must run before
// `lines` is indexed, and it leaves at least one row even for empty text, which is why callers can
// use lines[0] or a clamped index.
void Layout(HWND h, EditState& s) {
    if (!s.dirty)
        return;
    s.dirty = false;
    s.lines.clear();
    Kit::Measure m(s.font);
    // Set before FormatRect is called, since the top edge of a single-line field depends on the
    // line height.
    s.lineHeight = m.Height();
    RECT fr = FormatRect(h, s);
    int width = fr.right - fr.left;
    bool multi = Multi(h), wrap = Wraps(h);
    const std::wstring& t = s.text;
    int n = static_cast<int>(t.size());
    int at = 0;
    for (;;) {
        int end = at;
        int brk = 0;
        if (multi) {
            // Only the pair CR LF ends a line; a lone CR or LF stays in the row like any other
            // character. In a single-line field even the pair does not split the row.
            while (end < n && !(t[end] == L'\r' && end + 1 < n && t[end + 1] == L'\n'))
                ++end;
            if (end < n)
                brk = 2;
        } else {
            end = n;
        }
        // One hard line, cut into soft lines where it does not fit.
        int pos = at;
        // The test comes last so that an empty line between two breaks still yields a row of
        // length 0.
        do {
            EditLine line;
            line.start = pos;
            std::wstring shown = Shown(s, pos, end - pos);
            m.Extents(shown.c_str(), static_cast<int>(shown.size()), line.xs);
            int len = end - pos;
            if (wrap && width > 0 && line.xs.back() > width) {
                // Counts the whole characters that fit. Reading entry fit + 1 is within bounds
                // because `fit` stays below `len` and `xs` has one entry more than the row has
                // characters.
                int fit = 0;
                while (fit < len && line.xs[static_cast<size_t>(fit) + 1] <= width)
                    ++fit;
                // Moves back to a place next to a space. If 7 characters of "hello world" fit, the
                // cut goes from 7 to 6, just after the space, giving "hello " and "world".
                int cut = fit;
                while (cut > 0 && t[static_cast<size_t>(pos + cut)] != L' ' &&
                       t[static_cast<size_t>(pos + cut - 1)] != L' ')
                    --cut;
                // A word that fills the row from its start is split where it stops fitting. At
                // least one character is taken even if it is wider than the row, or the loop would
                // never advance.
                if (cut == 0)
                    cut = std::max(1, fit);
                // Spaces after the cut stay at the end of the line.
                while (pos + cut < end && t[static_cast<size_t>(pos + cut)] == L' ')
                    ++cut;
                len = cut;
                // Drops the widths of the characters that go to the next row. Because trailing
                // spaces were kept, the last entry can still be larger than the available width.
                line.xs.resize(static_cast<size_t>(len) + 1);
            }
            line.len = len;
            // Only the last piece of a wrapped line is followed by the real break.
            line.brk = pos + len == end ? brk : 0;
            s.lines.push_back(std::move(line));
            pos += len;
        } while (pos < end);
        if (!brk)
            break;
        at = end + 2;
        if (at > n)
            break;
        // Text that ends in a break gets an empty last row for the caret to stand on: "ab\r\n" has
        // its second row at position 4.
        if (at == n) {
            EditLine last;
            last.start = n;
            last.xs = {0};
            s.lines.push_back(std::move(last));
            break;
        }
    }
    if (s.lines.empty()) {
        EditLine e;
        e.xs = {0};
        s.lines.push_back(e);
    }
}

// Takes the last row that starts at or before the position, so the rows must be up to date. In
// "ab\r\ncd" positions 2 and 3 give row 0 and position 4 gives row 1.
int LineOf(EditState& s, int pos) {
    int i = 0;
    for (int k = 0; k < static_cast<int>(s.lines.size()); ++k)
        if (s.lines[static_cast<size_t>(k)].start <= pos)
            i = k;
    // A position at a soft wrap belongs to the next line; the end of a line with a break to itself.
    return i;
}

// Counts fully visible rows: a height of 40 with rows of 13 gives 3. The result is at least 1, so
// paging moves even in a very low field.
int VisibleLines(HWND h, EditState& s) {
    RECT fr = FormatRect(h, s);
    return std::max(1, (fr.bottom - fr.top) / std::max(1, s.lineHeight));
}

// Shift of a row from the left edge. In a 200 pixel area a 150 pixel row moves by 50 when
// right-aligned and by 25 when centred. Rows that fill or exceed the area start at the left, so
// their beginning stays reachable.
int AlignOffset(HWND h, EditState& s, const EditLine& l) {
    RECT fr = FormatRect(h, s);
    DWORD st = Kit::StyleOf(h);
    int w = l.xs.back(), room = fr.right - fr.left;
    if ((st & ES_RIGHT) && w < room)
        return room - w;
    if ((st & ES_CENTER) && w < room)
        return (room - w) / 2;
    return 0;
}

// Client coordinates of the left edge of a character, the counterpart of CharAt. They can lie
// outside the window when the position is scrolled out of view.
POINT PosOf(HWND h, EditState& s, int pos) {
    Layout(h, s);
    int li = LineOf(s, pos);
    const EditLine& l = s.lines[static_cast<size_t>(li)];
    // A position inside the line break counts as the end of the row, which keeps the index into
    // `xs` valid.
    int off = std::clamp(pos - l.start, 0, l.len);
    RECT fr = FormatRect(h, s);
    int x = fr.left + AlignOffset(h, s, l) + l.xs[static_cast<size_t>(off)] - s.xScroll;
    int y = fr.top + (li - s.firstLine) * s.lineHeight;
    return POINT{x, y};
}

// Finds the gap between characters nearest to the point, by comparing x with the middle of each
// character. With edges 0, 8 and 16 the middles are 4 and 12, so x = 3 gives 0 and x = 5 gives 1.
int CharAt(HWND h, EditState& s, POINT p, int* lineOut = nullptr) {
    Layout(h, s);
    RECT fr = FormatRect(h, s);
    // A point above the area means the row before the first visible one, so dragging upwards out
    // of the field scrolls. The sign is tested because dividing a small negative distance would
    // round to 0 and stay on the first row.
    int li = s.firstLine + (p.y - fr.top >= 0 ? (p.y - fr.top) / std::max(1, s.lineHeight) : -1);
    li = std::clamp(li, 0, static_cast<int>(s.lines.size()) - 1);
    const EditLine& l = s.lines[static_cast<size_t>(li)];
    int x = p.x - fr.left - AlignOffset(h, s, l) + s.xScroll;
    int best = 0;
    // The last round compares with INT32_MAX, so a point to the right of the text ends up after
    // the last character.
    for (int i = 0; i <= l.len; ++i) {
        int mid =
            i < l.len ? (l.xs[static_cast<size_t>(i)] + l.xs[static_cast<size_t>(i) + 1]) / 2 : INT32_MAX;
        if (x < mid) {
            best = i;
            break;
        }
        best = i;
    }
    // Past the end of a soft-wrapped line the caret stays before the next line's first character.
    if (best == l.len && l.brk == 0 && li + 1 < static_cast<int>(s.lines.size()) && l.len > 0)
        best = l.len - (s.text[static_cast<size_t>(l.start + l.len - 1)] == L' ' ? 0 : 0);
    if (lineOut)
        *lineOut = li;
    return l.start + best;
}

void UpdateScrollBars(HWND h, EditState& s) {
    DWORD st = Kit::StyleOf(h);
    if (!(st & ES_MULTILINE))
        return;
    Layout(h, s);
    if (st & WS_VSCROLL) {
        // The range includes its maximum, hence the count minus 1. With 10 rows and 3 visible,
        // Windows lets the thumb reach 9 - 3 + 1 = 7, the same end that Scroll computes as 10 - 3.
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                      0,
                      static_cast<int>(s.lines.size()) - 1,
                      static_cast<UINT>(VisibleLines(h, s)),
                      s.firstLine,
                      0};
        SetScrollInfo(h, SB_VERT, &si, TRUE);
    }
    if (st & WS_HSCROLL) {
        // The horizontal range is in pixels and follows the widest row of the whole text, not just
        // of the visible part.
        int widest = 0;
        for (auto& l : s.lines)
            widest = std::max(widest, l.xs.back());
        RECT fr = FormatRect(h, s);
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,     0,
                      widest,    static_cast<UINT>(std::max<LONG>(1, fr.right - fr.left)), s.xScroll,
                      0};
        SetScrollInfo(h, SB_HORZ, &si, TRUE);
    }
}

void Redraw(HWND h) {
    // No background erase is requested because Paint fills the whole client area itself.
    InvalidateRect(h, nullptr, FALSE);
}

// Scrolls so that the caret is in view.
void ShowCaretPos(HWND h, EditState& s) {
    Layout(h, s);
    RECT fr = FormatRect(h, s);
    int li = LineOf(s, s.caret);
    int vis = VisibleLines(h, s);
    // Scrolls no further than needed: with 3 visible rows from row 0, a caret in row 5 makes row 3
    // the first one.
    if (Multi(h)) {
        if (li < s.firstLine)
            s.firstLine = li;
        else if (li >= s.firstLine + vis)
            s.firstLine = li - vis + 1;
    }
    const EditLine& l = s.lines[static_cast<size_t>(li)];
    int x = l.xs[static_cast<size_t>(std::clamp(s.caret - l.start, 0, l.len))];
    int room = fr.right - fr.left;
    // Jumps a third of the width beyond the caret so that typing at the edge does not scroll on
    // every character. With a width of 90, no scroll and x = 100, the new offset is 100 - 90 + 1 +
    // 30 = 41.
    if (!Wraps(h)) {
        if (x < s.xScroll)
            s.xScroll = std::max(0, x - room / 3);
        else if (x > s.xScroll + room - 1)
            s.xScroll = x - room + 1 + room / 3;
        // A row that fits completely is shown from its start, which also undoes an earlier scroll
        // after text was deleted.
        if (l.xs.back() <= room)
            s.xScroll = 0;
    }
    UpdateScrollBars(h, s);
}

// Sets both ends, limits them to the text, brings the caret into view and repaints. An edit must
// store its new text and set `dirty` before calling this, as the limits and the layout are taken
// from the current text.
void SetSel(HWND h, EditState& s, int anchor, int caret, bool scroll = true) {
    int n = static_cast<int>(s.text.size());
    anchor = std::clamp(anchor, 0, n);
    caret = std::clamp(caret, 0, n);
    // Never between the CR and LF of a line break.
    auto fix = [&](int p) {
        // In "a\r\nb" position 2 becomes 1, so later edits cannot split the pair.
        return p > 0 && p < n && s.text[p - 1] == L'\r' && s.text[p] == L'\n' ? p - 1 : p;
    };
    s.anchor = fix(anchor);
    s.caret = fix(caret);
    if (scroll)
        ShowCaretPos(h, s);
    Redraw(h);
}

// Replaces the selection with `ins` as typing does; false when nothing could change.
bool Replace(HWND h, EditState& s, std::wstring ins, bool user, bool undoable = true) {
    // Typing, deleting, pasting and EM_REPLACESEL all come through here. `user` decides only
    // whether EN_MAXTEXT is sent, `undoable` whether the old state is saved first.
    DWORD st = Kit::StyleOf(h);
    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    if (st & ES_UPPERCASE)
        for (auto& c : ins)
            c = static_cast<wchar_t>(std::towupper(c));
    if (st & ES_LOWERCASE)
        for (auto& c : ins)
            c = static_cast<wchar_t>(std::towlower(c));
    // The selected characters are about to go, so their space counts as free: with a limit of 10,
    // 8 characters of text and 3 selected, 5 can be inserted. The value is negative when the text
    // already exceeds the limit, hence the max below.
    int room = s.limit - (static_cast<int>(s.text.size()) - (b - a));
    bool cutShort = false;
    if (static_cast<int>(ins.size()) > room) {
        ins.resize(static_cast<size_t>(std::max(0, room)));
        cutShort = true;
    }
    // With nothing to insert or remove, the text, the undo copy and the modified flag stay as they
    // are. If there is a selection, it is still deleted even when none of the new text fits.
    if (ins.empty() && a == b) {
        if (cutShort && user)
            Notify(h, EN_MAXTEXT);
        return false;
    }
    // Saved before the text and selection change, so that undo also brings back the old selection.
    if (undoable) {
        s.undoText = s.text;
        s.undoAnchor = s.anchor;
        s.undoCaret = s.caret;
        s.canUndo = true;
    }
    s.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), ins);
    s.dirty = true;
    s.modified = true;
    int at = a + static_cast<int>(ins.size());
    // Puts the caret after the inserted text and lays out the rows before the parent is notified,
    // so a parent that asks for lines in its handler gets the new ones.
    SetSel(h, s, at, at);
    Notify(h, EN_UPDATE);
    Notify(h, EN_CHANGE);
    if (cutShort && user)
        Notify(h, EN_MAXTEXT);
    return true;
}

// Words are separated by white space only; punctuation belongs to the word, so "a,b" is one.
bool IsWordChar(wchar_t c) {
    return !(c == L' ' || c == L'\t' || c == L'\r' || c == L'\n');
}

// Skips blanks, then the word before them, ending at the start of a word: in "one two" position 7
// leads to 4 and position 4 to 0.
int WordLeft(const std::wstring& t, int p) {
    while (p > 0 && !IsWordChar(t[static_cast<size_t>(p) - 1]))
        --p;
    while (p > 0 && IsWordChar(t[static_cast<size_t>(p) - 1]))
        --p;
    return p;
}
// Skips the rest of the word and then the blanks, ending at the start of the next word: position 0
// in "one two" leads to 4. Line breaks count as blanks, so it carries on into the next line.
int WordRight(const std::wstring& t, int p) {
    int n = static_cast<int>(t.size());
    while (p < n && IsWordChar(t[static_cast<size_t>(p)]))
        ++p;
    while (p < n && !IsWordChar(t[static_cast<size_t>(p)]))
        ++p;
    return p;
}

// Moves the view by a number of rows, positive towards the end, and leaves the caret where it is.
// Requests beyond either end are cut to the last possible row, so callers may pass more than
// enough.
void Scroll(HWND h, EditState& s, int lines) {
    Layout(h, s);
    int maxFirst = std::max(0, static_cast<int>(s.lines.size()) - VisibleLines(h, s));
    int next = std::clamp(s.firstLine + lines, 0, maxFirst);
    if (next == s.firstLine)
        return;
    s.firstLine = next;
    UpdateScrollBars(h, s);
    Redraw(h);
}

void KeyDown(HWND h, EditState& s, WPARAM vk) {
    Layout(h, s);
    bool shift = Kit::KeyDown(VK_SHIFT), ctrl = Kit::KeyDown(VK_CONTROL);
    int n = static_cast<int>(s.text.size());
    int caret = s.caret;
    int li = LineOf(s, caret);
    // Left or Right without Shift and Ctrl first collapses a selection to its edge: with 2 to 5
    // selected, Left goes to 2 and Right to 5, whatever target was computed.
    auto move = [&](int to) {
        if (!shift && s.anchor != s.caret && (vk == VK_LEFT || vk == VK_RIGHT) && !ctrl)
            to = vk == VK_LEFT ? std::min(s.anchor, s.caret) : std::max(s.anchor, s.caret);
        // With Shift the anchor stays and the selection grows or shrinks; otherwise both ends move
        // together.
        SetSel(h, s, shift ? s.anchor : to, to);
    };
    // Keeps the caret's pixel column, not its character index, when it changes rows. The column is
    // read from the caret on each key press, so after a short row it is that row's end that
    // counts.
    auto vertical = [&](int toLine) {
        toLine = std::clamp(toLine, 0, static_cast<int>(s.lines.size()) - 1);
        POINT p = PosOf(h, s, caret);
        RECT fr = FormatRect(h, s);
        // The target row is scrolled into view first, because CharAt finds the row from a y
        // coordinate relative to the first visible one. Scrolling is vertical only, so the x taken
        // before it still holds.
        if (toLine < s.firstLine || toLine >= s.firstLine + VisibleLines(h, s)) {
            int delta = toLine - li;
            Scroll(h, s, delta);
        }
        p.y = fr.top + (toLine - s.firstLine) * s.lineHeight;
        move(CharAt(h, s, p));
    };
    switch (vk) {
        case VK_LEFT:
            // A line break is stepped over as one character: in "a\r\nb" Left goes from 3 to 1.
            move(ctrl ? WordLeft(s.text, caret)
                      : std::max(
                            0, caret - (caret >= 2 && s.text[caret - 1] == L'\n' && s.text[caret - 2] == L'\r'
                                            ? 2
                                            : 1)));
            break;
        case VK_RIGHT:
            move(ctrl ? WordRight(s.text, caret)
                      : std::min(
                            n, caret + (caret + 1 < n && s.text[caret] == L'\r' && s.text[caret + 1] == L'\n'
                                            ? 2
                                            : 1)));
            break;
        case VK_HOME:
            // The start of the displayed row, which in a wrapped line is not the start of the
            // paragraph.
            move(ctrl ? 0 : s.lines[static_cast<size_t>(li)].start);
            break;
        case VK_END: {
            const EditLine& l = s.lines[static_cast<size_t>(li)];
            move(ctrl ? n : l.start + l.len);
            break;
        }
        // A single-line field has no other row, so Up and Down act as Left and Right. Passing the
        // new key code on matters, since `move` looks at it to collapse a selection.
        case VK_UP:
            if (Multi(h))
                vertical(li - 1);
            else
                KeyDown(h, s, VK_LEFT);
            break;
        case VK_DOWN:
            if (Multi(h))
                vertical(li + 1);
            else
                KeyDown(h, s, VK_RIGHT);
            break;
        case VK_PRIOR:
            if (Multi(h))
                vertical(li - VisibleLines(h, s));
            break;
        case VK_NEXT:
            if (Multi(h))
                vertical(li + VisibleLines(h, s));
            break;
        case VK_DELETE:
            if (ReadOnly(h))
                break;
            // Without a selection the next character, or the whole CR LF, is selected by moving
            // the anchor so that Replace removes it. The undo copy is taken after this, so undoing
            // brings the character back selected.
            if (s.anchor == s.caret) {
                if (caret >= n)
                    break;
                int end =
                    caret + (caret + 1 < n && s.text[caret] == L'\r' && s.text[caret + 1] == L'\n' ? 2 : 1);
                s.anchor = end;
            }
            Replace(h, s, L"", true);
            break;
        case 'A':
            if (ctrl)
                SetSel(h, s, 0, n);
            break;
        case 'C':
        case 'X':
        case 'V':
            // Sent as messages so that the keys take the same path as a program that sends
            // WM_COPY, WM_CUT or WM_PASTE, including its read-only test.
            if (ctrl)
                SendMessageW(h, vk == 'C' ? WM_COPY : vk == 'X' ? WM_CUT : WM_PASTE, 0, 0);
            break;
    }
}

// The selection to the clipboard as text; never from a password field.
bool CopySelection(HWND h, const EditState& s) {
    if (Kit::StyleOf(h) & ES_PASSWORD)
        return false;
    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    // The empty selection is tested first, so the clipboard is neither opened nor emptied when
    // there is nothing to copy.
    if (a == b || !OpenClipboard(h))
        return false;
    std::wstring part = s.text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(wchar_t));
    bool ok = false;
    if (auto* p = g ? static_cast<wchar_t*>(GlobalLock(g)) : nullptr) {
        memcpy(p, part.c_str(), (part.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(g);
        // EmptyClipboard makes this window the owner, which has to happen before data is set. Once
        // SetClipboardData succeeds the memory belongs to the system.
        ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, g);
    }
    // The block is still ours if it was not handed over, and freeing it after a successful
    // hand-over would destroy the clipboard's data.
    if (!ok && g)
        GlobalFree(g);
    CloseClipboard();
    return ok;
}

// The clipboard's text, up to its first line break for a single-line field.
std::wstring ClipboardText(HWND h) {
    std::wstring text;
    if (!OpenClipboard(h))
        return text;
    if (HANDLE g = GetClipboardData(CF_UNICODETEXT))
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(g))) {
            // The size of the block bounds the search for the terminator, so data without one is
            // not read past its end. The handle stays the clipboard's; only a copy of the text is
            // kept.
            text.assign(p, wcsnlen(p, GlobalSize(g) / sizeof(wchar_t)));
            GlobalUnlock(g);
        }
    CloseClipboard();
    // Either character ends the text: "one\r\ntwo" becomes "one". Text that begins with a break
    // becomes empty, and WM_PASTE then changes nothing.
    if (!(Kit::StyleOf(h) & ES_MULTILINE))
        if (size_t cut = text.find_first_of(L"\r\n"); cut != std::wstring::npos)
            text.resize(cut);
    return text;
}

void Char(HWND h, EditState& s, wchar_t c) {
    DWORD st = Kit::StyleOf(h);
    // Windows also sends these as characters after the key message, and KeyDown has already acted
    // on them.
    if (c == 0x01 || c == 0x03 || c == 0x18 || c == 0x16)  // ^A ^C ^X ^V: handled as keys
        return;
    if (c == 0x1A) {  // ^Z
        SendMessageW(h, EM_UNDO, 0, 0);
        return;
    }
    if (st & ES_READONLY)
        return;
    // Backspace without a selection selects the character before the caret, or both halves of a
    // line break, and lets Replace delete it, as the Delete key does forwards.
    if (c == L'\b') {
        if (s.anchor == s.caret) {
            if (s.caret == 0)
                return;
            int p = s.caret;
            s.anchor = p - (p >= 2 && s.text[p - 1] == L'\n' && s.text[p - 2] == L'\r' ? 2 : 1);
        }
        Replace(h, s, L"", true);
        return;
    }
    // Enter is stored as the full pair, since that is the only break Layout recognises.
    if (c == L'\r' || c == L'\n') {
        if (st & ES_MULTILINE)
            Replace(h, s, L"\r\n", true);
        return;
    }
    if (c == L'\t' && !(st & ES_MULTILINE))
        return;
    if (c < 0x20 && c != L'\t')
        return;
    // Applies to typed characters; pasted or replaced text goes straight to Replace without this
    // test.
    if ((st & ES_NUMBER) && !(c >= L'0' && c <= L'9')) {
        MessageBeep(0);
        return;
    }
    Replace(h, s, std::wstring(1, c), true);
}

void Paint(HWND h, HDC hdc) {
    EditState* sp = St(h);
    if (!sp)
        return;
    EditState& s = *sp;
    Layout(h, s);
    RECT rc;
    GetClientRect(h, &rc);
    DWORD st = Kit::StyleOf(h);
    bool enabled = !(st & WS_DISABLED);
    HGDIOBJ oldFont = SelectObject(hdc, Kit::FontOr(s.font));
    // Read-only and disabled fields take the static colours, as Windows asks for them.
    HBRUSH bg = Kit::CtlColor(h, GetParent(h), hdc,
                              enabled && !(st & ES_READONLY) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    // The parent may set the text colour while it is asked for the brush, so the colour is read
    // from the device context after that call. A disabled field is grey regardless.
    COLORREF ink = enabled ? GetTextColor(hdc) : GetSysColor(COLOR_GRAYTEXT);
    FillRect(hdc, &rc, bg);
    RECT fr = FormatRect(h, s);
    // Limits text to the formatting area at the sides but lets it run to the bottom of the window,
    // so a partly visible last row is drawn. The background was filled before clipping, which is
    // how the margins get their colour.
    HRGN clip = CreateRectRgn(fr.left, fr.top, fr.right, rc.bottom);
    SelectClipRgn(hdc, clip);
    bool showSel = s.focused || (st & ES_NOHIDESEL);
    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    SetBkMode(hdc, TRANSPARENT);
    // One more than the full rows, for the row cut off at the bottom.
    int vis = VisibleLines(h, s) + 1;
    for (int li = s.firstLine; li < static_cast<int>(s.lines.size()) && li < s.firstLine + vis; ++li) {
        const EditLine& l = s.lines[static_cast<size_t>(li)];
        int x0 = fr.left + AlignOffset(h, s, l) - s.xScroll;
        int y = fr.top + (li - s.firstLine) * s.lineHeight;
        if (y >= rc.bottom)
            break;
        std::wstring shown = Shown(s, l.start, l.len);
        SetTextColor(hdc, ink);
        TextOutW(hdc, x0, y, shown.c_str(), static_cast<int>(shown.size()));
        // The part of the selection in this row, relative to its start: for a row at 4 with 3
        // characters, a selection from 2 to 6 becomes 0 to 2. Rows outside the selection get two
        // equal values and no highlight.
        int sa = std::clamp(a - l.start, 0, l.len), sb = std::clamp(b - l.start, 0, l.len);
        if (showSel && sb > sa) {
            RECT hl{x0 + l.xs[static_cast<size_t>(sa)], y, x0 + l.xs[static_cast<size_t>(sb)],
                    y + s.lineHeight};
            FillRect(hdc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            // The row was already drawn in the normal colour; the selected part is drawn again
            // over the highlight.
            TextOutW(hdc, hl.left, y, shown.c_str() + sa, sb - sa);
        }
    }
    // The caret: a solid bar of the text colour where the selection is empty.
    if (s.focused && a == b) {
        POINT p = PosOf(h, s, s.caret);
        RECT c{p.x, p.y, p.x + 1, p.y + s.lineHeight};
        HBRUSH cb = CreateSolidBrush(ink);
        FillRect(hdc, &c, cb);
        DeleteObject(cb);
    }
    // The clip and the old font are put back because the device context belongs to the caller.
    SelectClipRgn(hdc, nullptr);
    DeleteObject(clip);
    SelectObject(hdc, oldFont);
}

// Answers EM_GETLINE once the rows are laid out. The result is the number of characters copied; no
// terminator is written, so the caller must rely on the count.
LRESULT GetLine(EditState& s, WPARAM line, LPARAM lp, bool multi) {
    auto* buf = reinterpret_cast<wchar_t*>(lp);
    if (!buf)
        return 0;
    // The caller passes the buffer's size in its first WORD, so it has to be read before the copy
    // overwrites it. With a size of 10 and a row of 25, 10 characters are copied.
    WORD room = *reinterpret_cast<WORD*>(buf);
    int li = multi ? static_cast<int>(line) : 0;
    if (li < 0 || li >= static_cast<int>(s.lines.size()))
        return 0;
    const EditLine& l = s.lines[static_cast<size_t>(li)];
    int n = std::min<int>(l.len, room);
    std::copy_n(s.text.begin() + l.start, n, buf);
    return n;
}

}  // namespace

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // Attached in WM_NCCREATE so that the messages that follow during creation find their
        // state.
        auto* s = Kit::Attach<EditState>(h);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            s->text = cs->lpszName;
        if (cs->style & ES_PASSWORD)
            s->password = L'*';
        DefWindowProcW(h, msg, wp, lp);
        return TRUE;
    }
    EditState* sp = St(h);
    // Some windows get a message before WM_NCCREATE, when there is no state yet; such messages
    // take the default handling.
    if (!sp)
        return DefWindowProcW(h, msg, wp, lp);
    EditState& s = *sp;
    bool multi = Multi(h);
    // The length on entry; a handler that changes the text must not use it afterwards.
    int n = static_cast<int>(s.text.size());
    switch (msg) {
        case WM_NCDESTROY:
            // `s` must not be touched after this.
            Kit::Detach<EditState>(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_CREATE:
            UpdateScrollBars(h, s);
            return 0;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            auto* m = reinterpret_cast<MSG*>(lp);
            // Claims Enter only for fields with ES_WANTRETURN; in others the dialog keeps it for
            // its default button.
            if (multi && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN &&
                (Kit::StyleOf(h) & ES_WANTRETURN))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_ERASEBKGND:
            // Reports the background as done; Paint fills it together with the text, which avoids
            // flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            Kit::PaintOrPrint(h, msg, wp, Paint);
            return 0;
        case WM_SIZE:
            // A new width moves the wrap points, so the rows are invalidated before ShowCaretPos
            // lays them out again.
            s.dirty = true;
            ShowCaretPos(h, s);
            Redraw(h);
            return 0;
        case WM_STYLECHANGED:
            // Wrapping, alignment and the password look follow the style.
            s.dirty = true;
            if (Kit::StyleOf(h) & ES_PASSWORD) {
                // Keeps a character that was chosen earlier through EM_SETPASSWORDCHAR.
                if (!s.password)
                    s.password = L'*';
            }
            ShowCaretPos(h, s);
            Redraw(h);
            return 0;
        case WM_SETFONT:
            // The font stays the property of whoever sent the message and is not deleted here.
            s.font = reinterpret_cast<HFONT>(wp);
            s.dirty = true;
            if (lp)
                Redraw(h);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s.font);
        case WM_SETTEXT: {
            // A single line keeps line breaks it is given as they are, as Windows does.
            s.text = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
            s.dirty = true;
            s.modified = false;
            // The saved copy belongs to the replaced text, so it can no longer be undone.
            s.canUndo = false;
            s.firstLine = 0;
            s.xScroll = 0;
            SetSel(h, s, 0, 0);
            Notify(h, EN_UPDATE);
            // Windows does not send EN_CHANGE when a multi-line field is set through WM_SETTEXT.
            if (!multi)
                Notify(h, EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT: {
            if (!wp || !lp)
                return 0;
            auto* out = reinterpret_cast<LPWSTR>(lp);
            // The given size includes the terminator: a size of 5 for "abcdef" copies 4 characters
            // and a zero, and returns 4.
            size_t k = std::min<size_t>(wp - 1, s.text.size());
            std::copy_n(s.text.begin(), k, out);
            out[k] = 0;
            return static_cast<LRESULT>(k);
        }
        case WM_GETTEXTLENGTH:
            return n;
        case WM_ENABLE:
            Redraw(h);
            return 0;
        case WM_SETFOCUS:
            s.focused = true;
            Redraw(h);
            Notify(h, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            Redraw(h);
            Notify(h, EN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            KeyDown(h, s, wp);
            return 0;
        case WM_CHAR:
            Char(h, s, static_cast<wchar_t>(wp));
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != h)
                SetFocus(h);
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            int at = CharAt(h, s, p);
            // With Shift the old anchor stays, so the click extends the selection. The capture
            // taken below keeps the drag going when the mouse leaves the window.
            SetSel(h, s, (wp & MK_SHIFT) ? s.anchor : at, at);
            s.tracking = true;
            SetCapture(h);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            int at = CharAt(h, s, p);
            // Grows in both directions to the nearest blanks: a double click at position 5 in "one
            // two" selects 4 to 7.
            int a = at, b = at;
            while (a > 0 && IsWordChar(s.text[static_cast<size_t>(a) - 1]))
                --a;
            while (b < n && IsWordChar(s.text[static_cast<size_t>(b)]))
                ++b;
            SetSel(h, s, a, b);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s.tracking && GetCapture() == h) {
                POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                SetSel(h, s, s.anchor, CharAt(h, s, p));
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.tracking) {
                // Cleared before the capture is released, since ReleaseCapture sends
                // WM_CAPTURECHANGED back to this window at once.
                s.tracking = false;
                if (GetCapture() == h)
                    ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture, so no button-up may arrive here; the drag ends now.
            s.tracking = false;
            return 0;
        case WM_MOUSEWHEEL:
            if (multi) {
                int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
                // Three rows a notch. Turning the wheel away from the user is positive and must
                // scroll up, hence the minus: a delta of 240 gives -6 rows.
                Scroll(h, s, -3 * notches);
                Notify(h, EN_VSCROLL);
                return 0;
            }
            break;
        case WM_VSCROLL: {
            if (!multi)
                return 0;
            int page = VisibleLines(h, s);
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    Scroll(h, s, -1);
                    break;
                case SB_LINEDOWN:
                    Scroll(h, s, 1);
                    break;
                case SB_PAGEUP:
                    Scroll(h, s, -page);
                    break;
                case SB_PAGEDOWN:
                    Scroll(h, s, page);
                    break;
                case SB_TOP:
                    Scroll(h, s, -s.firstLine);
                    break;
                case SB_BOTTOM:
                    Scroll(h, s, static_cast<int>(s.lines.size()));
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The thumb reports an absolute row, while Scroll wants a distance.
                    Scroll(h, s, static_cast<short>(HIWORD(wp)) - s.firstLine);
                    break;
                default:
                    return 0;
            }
            Notify(h, EN_VSCROLL);
            return 0;
        }
        case WM_HSCROLL: {
            RECT fr = FormatRect(h, s);
            int step = std::max(1, (fr.right - fr.left) / 8);
            switch (LOWORD(wp)) {
                case SB_LINELEFT:
                    s.xScroll = std::max(0, s.xScroll - step);
                    break;
                case SB_LINERIGHT:
                    s.xScroll += step;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    s.xScroll = static_cast<short>(HIWORD(wp));
                    break;
                default:
                    return 0;
            }
            UpdateScrollBars(h, s);
            Redraw(h);
            Notify(h, EN_HSCROLL);
            return 0;
        }
        case WM_CLEAR:
            if (!ReadOnly(h))
                Replace(h, s, L"", false);
            return 0;
        case WM_COPY:
            CopySelection(h, s);
            return 0;
        case WM_CUT:
            // The text is removed only once it is on the clipboard, so a failed copy loses
            // nothing. That also means a password field cannot be cut.
            if (!ReadOnly(h) && CopySelection(h, s))
                Replace(h, s, L"", true);
            return 0;
        case WM_PASTE:
            if (!ReadOnly(h))
                if (std::wstring t = ClipboardText(h); !t.empty())
                    Replace(h, s, t.c_str(), true);
            return 0;
        case WM_UNDO:
        case EM_UNDO: {
            if (!s.canUndo)
                return FALSE;
            // Taken out first because the current state is saved into the same fields. After the
            // swap `canUndo` stays set, so a second undo restores the edit.
            std::wstring t = s.undoText;
            int ua = s.undoAnchor, uc = s.undoCaret;
            s.undoText = s.text;
            s.undoAnchor = s.anchor;
            s.undoCaret = s.caret;
            s.text = t;
            s.dirty = true;
            s.modified = true;
            SetSel(h, s, ua, uc);
            Notify(h, EN_UPDATE);
            Notify(h, EN_CHANGE);
            return TRUE;
        }
        case EM_CANUNDO:
            return s.canUndo;
        case EM_EMPTYUNDOBUFFER:
            s.canUndo = false;
            return 0;
        case EM_GETSEL: {
            DWORD a = static_cast<DWORD>(std::min(s.anchor, s.caret)),
                  b = static_cast<DWORD>(std::max(s.anchor, s.caret));
            if (wp)
                *reinterpret_cast<DWORD*>(wp) = a;
            if (lp)
                *reinterpret_cast<DWORD*>(lp) = b;
            // The packed result has 16 bits for each end, so larger positions return -1; the two
            // pointers still receive the full values. The smaller position comes first, whichever
            // end the caret is at.
            return a > 0xFFFF || b > 0xFFFF ? -1 : static_cast<LRESULT>(MAKELONG(a, b));
        }
        case EM_SETSEL: {
            int a = static_cast<int>(static_cast<INT_PTR>(wp)), b = static_cast<int>(lp);
            // A start of -1 drops the selection and leaves the caret in place. Start 0 with end -1
            // selects the whole text, because a negative end becomes the length.
            if (a == -1) {
                SetSel(h, s, s.caret, s.caret);
                return 0;
            }
            if (b < 0)
                b = n;
            if (a < 0)
                a = n;
            // The caret goes to the end the call names last.
            SetSel(h, s, a, b);
            return 0;
        }
        case EM_REPLACESEL:
            // Carries out a program's request, so it sends no EN_MAXTEXT and ignores the read-only
            // style. `wp` tells whether it can be undone.
            if (lp)
                Replace(h, s, reinterpret_cast<LPCWSTR>(lp), false, wp != 0);
            return 0;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit. Text already longer than the new limit is not
            // shortened.
            s.limit = wp ? static_cast<int>(std::min<WPARAM>(wp, 0x7FFFFFFE)) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return s.limit;
        case EM_GETMODIFY:
            return s.modified;
        case EM_SETMODIFY:
            s.modified = wp != 0;
            return 0;
        case EM_SETREADONLY: {
            DWORD st = Kit::StyleOf(h);
            // The style bit is the sole record of this state, and ReadOnly and Paint read it from
            // there.
            SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(wp ? st | ES_READONLY : st & ~ES_READONLY));
            Redraw(h);
            return TRUE;
        }
        case EM_SETPASSWORDCHAR:
            if (!multi) {
                s.password = static_cast<wchar_t>(wp);
                DWORD st = Kit::StyleOf(h);
                // The style has to follow the character: drawing looks at `password`, but
                // CopySelection refuses to copy by looking at the style.
                SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(wp ? st | ES_PASSWORD : st & ~ES_PASSWORD));
                s.dirty = true;
                Redraw(h);
            }
            return 0;
        case EM_GETPASSWORDCHAR:
            return s.password;
        case EM_SETMARGINS:
            // The flags in `wp` choose which side changes. A request to derive the margin from the
            // font gives one pixel.
            if (wp & EC_LEFTMARGIN)
                s.leftMargin = LOWORD(lp) == EC_USEFONTINFO ? 1 : LOWORD(lp);
            if (wp & EC_RIGHTMARGIN)
                s.rightMargin = HIWORD(lp) == EC_USEFONTINFO ? 1 : HIWORD(lp);
            s.dirty = true;
            Redraw(h);
            return 0;
        case EM_GETMARGINS:
            return MAKELONG(s.leftMargin, s.rightMargin);
        case EM_GETRECT:
            if (lp)
                *reinterpret_cast<RECT*>(lp) = FormatRect(h, s);
            return 0;
        case EM_SETRECT:
        case EM_SETRECTNP:
            if (lp)
                s.formatRect = *reinterpret_cast<RECT*>(lp);
            else
                s.formatRect.reset();
            s.dirty = true;
            if (msg == EM_SETRECT)
                Redraw(h);
            return 0;
        case EM_GETLINECOUNT:
            Layout(h, s);
            return multi ? static_cast<LRESULT>(s.lines.size()) : 1;
        case EM_LINEINDEX: {
            Layout(h, s);
            int li = static_cast<int>(static_cast<INT_PTR>(wp));
            // A negative index asks for the caret's row.
            if (li < 0)
                li = LineOf(s, s.caret);
            if (li >= static_cast<int>(s.lines.size()))
                return -1;
            return s.lines[static_cast<size_t>(li)].start;
        }
        case EM_LINELENGTH: {
            Layout(h, s);
            int at = static_cast<int>(static_cast<INT_PTR>(wp));
            if (at < 0) {
                if (s.anchor != s.caret) {
                    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
                    const EditLine& la = s.lines[static_cast<size_t>(LineOf(s, a))];
                    const EditLine& lb = s.lines[static_cast<size_t>(LineOf(s, b))];
                    // With a selection and a negative position, the answer is the number of
                    // unselected characters in the rows it touches: in "hello" with 1 to 3
                    // selected, 1 + 2 = 3.
                    return (a - la.start) + (lb.start + lb.len - b);
                }
                at = s.caret;
            }
            if (at > n)
                return 0;
            // The message names a character position, not a row number, so the row is looked up
            // first.
            return s.lines[static_cast<size_t>(LineOf(s, at))].len;
        }
        case EM_GETLINE:
            Layout(h, s);
            return GetLine(s, wp, lp, multi);
        case EM_LINEFROMCHAR: {
            Layout(h, s);
            int at = static_cast<int>(static_cast<INT_PTR>(wp));
            return LineOf(s, at < 0 ? s.caret : std::min(at, n));
        }
        case EM_GETFIRSTVISIBLELINE: {
            Layout(h, s);
            if (multi)
                return s.firstLine;
            // For a single line the answer is the first character whose left edge is not scrolled
            // out: with edges 0, 8, 16, 24 and a scroll of 10 it is 2.
            const EditLine& l = s.lines[0];
            int i = 0;
            while (i < l.len && l.xs[static_cast<size_t>(i)] < s.xScroll)
                ++i;
            return i;
        }
        case EM_LINESCROLL:
            if (!multi)
                return FALSE;
            Scroll(h, s, static_cast<int>(lp));
            return TRUE;
        case EM_SCROLL: {
            if (!multi)
                return FALSE;
            int before = s.firstLine, page = VisibleLines(h, s);
            int by = wp == SB_LINEUP     ? -1
                     : wp == SB_LINEDOWN ? 1
                     : wp == SB_PAGEUP   ? -page
                     : wp == SB_PAGEDOWN ? page
                                         : 0;
            if (!by && wp != SB_LINEUP)
                return FALSE;
            Scroll(h, s, by);
            // Reports the rows really moved, which can be fewer than asked: from row 5 with a last
            // possible row of 7, a page of 3 returns 2.
            return MAKELONG(static_cast<WORD>(s.firstLine - before), TRUE);
        }
        case EM_SCROLLCARET:
            ShowCaretPos(h, s);
            Redraw(h);
            return TRUE;
        case EM_POSFROMCHAR: {
            int at = static_cast<int>(wp);
            // The position just after the last character is allowed, as the caret can stand there.
            if (at < 0 || at > n)
                return -1;
            POINT p = PosOf(h, s, at);
            return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
        }
        case EM_CHARFROMPOS: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            int line = 0;
            int at = CharAt(h, s, p, &line);
            // The character position is in the low word and the row in the high word.
            return MAKELONG(static_cast<WORD>(at), static_cast<WORD>(line));
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace User
