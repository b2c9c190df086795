// The rich edit control ("RichEdit20A"): text in runs of character formats, a subset of RTF for EM_STREAMIN,
// word-wrapped layout, links (EN_LINK), the message filter (EN_MSGFILTER) and the event mask.
#include "ui/user/ControlKit.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace User;

// One character format, held by value. Text doesn't carry these directly: each character holds an
// index into ReState::fmts, and Intern keeps that list free of duplicates.
struct Fmt {
    DWORD effects = CFE_AUTOCOLOR;  // CFE_* bits
    // The default of 165 twips is 11 pixels at 96 dpi: 165 * 96 / 1440.
    LONG height = 165;              // twips
    LONG offset = 0;
    COLORREF color = 0;
    COLORREF back = 0;
    // While this is set, `back` is ignored and Paint draws no rectangle behind the run.
    bool autoBack = true;
    BYTE charset = DEFAULT_CHARSET;
    std::wstring face = L"Tahoma";
    // Every field has to take part. If one were left out, Intern would hand back the index of a
    // format that differs in it, and the new value would be lost.
    bool operator==(const Fmt& o) const {
        return effects == o.effects && height == o.height && offset == o.offset && color == o.color &&
               back == o.back && autoBack == o.autoBack && charset == o.charset && face == o.face;
    }
};

// One displayed line as cut by Layout, covering text[start, start + len). Together, `start + len +
// brk` gives the start of the next line, for wrapped pieces and for ends of paragraphs alike.
struct ReLine {
    int start = 0, len = 0;  // characters shown; a paragraph end after them counts in `brk`
    int brk = 0;
    // `y` is in layout coordinates, before scrolling; ScrollY is subtracted to get a client
    // position. `ascent` is the baseline that runs in different fonts share.
    int y = 0, height = 0, ascent = 0;
    // Holds len + 1 entries, beginning with 0, so widths 5 and 7 give {0, 5, 12}. Character k
    // spans xs[k] to xs[k + 1], and xs.back() is the width of the line.
    std::vector<int> xs;  // cumulative widths
};

// The state of one control window. `text` and `fmt` run in parallel and must change together,
// while `lines` is a cache derived from them that can be trusted only after Layout has run.
struct ReState {
    std::wstring text;  // paragraphs end with CR
    // One index into `fmts` per character of `text`, paragraph ends included, so both have the
    // same size.
    std::vector<int> fmt;
    // Entries are appended and not removed, which keeps the indices in `fmt` and `typing` valid
    // after text is deleted.
    std::vector<Fmt> fmts;
    Fmt deflt;
    // -1 means none is chosen. SetSel resets it, so the choice lasts until the next selection
    // change or insertion; after that the inserted character passes the format on through
    // InsertFormat.
    int typing = -1;  // the format typed text takes at an empty selection
    // The anchor stays put while the caret moves, so either may be the larger. Code that needs a
    // range takes the min and max of the two.
    int anchor = 0, caret = 0;
    // ENM_* bits. Zero at the start, so change, selection, scroll, link and filter notifications
    // stay off until the parent asks for them; the focus commands are sent regardless.
    DWORD mask = 0;
    // Counted in stored characters, where a paragraph end is one, not the two that WM_GETTEXT
    // writes.
    int limit = 32767;
    // `tracking` is true during a mouse drag that selects text. `hideSel` hides the highlight
    // while the control lacks the focus.
    bool focused = false, tracking = false, hideSel = true, modified = false;
    COLORREF back = 0;
    bool sysBack = true;
    // An index into `lines`: the view scrolls by whole lines, though the scroll bar counts pixels.
    int firstLine = 0;
    std::vector<ReLine> lines;
    // Must be set after any change to the text, formats, width or wrapping style. Otherwise Layout
    // returns early and the old lines are used with the new text.
    bool dirty = true;
    // Colours are not part of the key, so formats that differ only in colour share one font
    // handle. The handles belong to this map and are deleted by FreeFonts.
    std::map<std::tuple<DWORD, LONG, BYTE, std::wstring>, HFONT> fonts;
    // The handle passed in WM_SETFONT, kept so that WM_GETFONT can return it. It isn't in `fonts`,
    // so FreeFonts doesn't delete it.
    HFONT font = nullptr;
};

ReState* Re(HWND h) {
    return Kit::StateOf<ReState>(h);
}

// Returns the index of an equal format, adding it if there is none. Equal formats therefore have
// equal indices, and runs can be found by comparing integers. Adding may move the vector's
// storage, so a reference from FmtAt must not be used after this call.
int Intern(ReState& s, const Fmt& f) {
    for (size_t i = 0; i < s.fmts.size(); ++i)
        if (s.fmts[i] == f)
            return static_cast<int>(i);
    s.fmts.push_back(f);
    return static_cast<int>(s.fmts.size()) - 1;
}

// Returns a cached font for the attributes that affect glyph shape, creating it on first use.
// Callers select it into a device context but don't delete it.
HFONT FontFor(ReState& s, const Fmt& f) {
    DWORD look = f.effects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT | CFE_LINK);
    auto key = std::make_tuple(look, f.height, f.charset, f.face);
    auto it = s.fonts.find(key);
    if (it != s.fonts.end())
        return it->second;
    // Twips become pixels at 96 dpi, so 240 gives 16. The minus sign asks for character height
    // rather than cell height. Link text is underlined here, without CFE_UNDERLINE being set in
    // its format.
    HFONT hf =
        CreateFontW(-MulDiv(f.height, 96, 1440), 0, 0, 0, (look & CFE_BOLD) ? FW_BOLD : FW_NORMAL,
                    (look & CFE_ITALIC) != 0, (look & (CFE_UNDERLINE | CFE_LINK)) != 0,
                    (look & CFE_STRIKEOUT) != 0, f.charset, 0, 0, NONANTIALIASED_QUALITY, 0, f.face.c_str());
    s.fonts[key] = hf;
    return hf;
}

// The fonts must not be selected into a device context at this point. Layout and Paint both put
// the previous font back before they finish.
void FreeFonts(ReState& s) {
    for (auto& [k, f] : s.fonts)
        DeleteObject(f);
    s.fonts.clear();
}

bool Multi(HWND h) {
    return Kit::StyleOf(h) & ES_MULTILINE;
}

// The area text is laid out in: the client area less one pixel at the left and right. Layout, hit
// testing and painting all take their left edge from here, so they agree.
RECT Format(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    rc.left += 1;
    rc.right -= 1;
    return rc;
}

int N(const ReState& s) {
    return static_cast<int>(s.text.size());
}

// Needs 0 <= i < N(s); the position after the last character has no format. The reference points
// into `fmts`, so copy it before calling Intern.
const Fmt& FmtAt(const ReState& s, int i) {
    return s.fmts[static_cast<size_t>(s.fmt[static_cast<size_t>(i)])];
}

// Rebuilds the lines if something has changed: measures each character, then cuts each paragraph
// into lines that fit. Afterwards there is at least one line, even for empty text, and other
// functions rely on this when they read lines[0] or lines.back().
void Layout(HWND h, ReState& s) {
    if (!s.dirty)
        return;
    s.dirty = false;
    s.lines.clear();
    RECT fr = Format(h);
    int width = fr.right - fr.left;
    // Without wrapping, lines end only at paragraph marks. That holds for single-line controls and
    // for styles that scroll sideways.
    bool wrap = Multi(h) && !(Kit::StyleOf(h) & (ES_AUTOHSCROLL | WS_HSCROLL));
    HDC dc = CreateCompatibleDC(nullptr);
    int n = N(s);
    // Widths of every character, measured run by run in its own font.
    std::vector<int> w(static_cast<size_t>(n), 0), asc(static_cast<size_t>(n), 0),
        desc(static_cast<size_t>(n), 0);
    // Walks runs that share one format index, so each run is measured in one call. A paragraph
    // mark is a run of its own: the inner loop stops on it at once and leaves j equal to i.
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && s.fmt[static_cast<size_t>(j)] == s.fmt[static_cast<size_t>(i)] && s.text[j] != L'\r')
            ++j;
        if (j == i) {
            ++j;  // a paragraph end: no width
        }
        HGDIOBJ old = SelectObject(dc, FontFor(s, FmtAt(s, i)));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        std::vector<int> dx(static_cast<size_t>(j - i));
        int fit = 0;
        SIZE sz{};
        // A mark isn't measured, but its font metrics are still recorded below, so an empty
        // paragraph gets the height of its mark's font.
        if (s.text[i] != L'\r')
            GetTextExtentExPointW(dc, s.text.c_str() + i, j - i, 0x7FFFFFFF, &fit, dx.data(), &sz);
        for (int k = i; k < j; ++k) {
            // The extents are cumulative, so the width is the difference from the one before: {6,
            // 11, 18} gives widths 6, 5 and 7.
            int prev = k == i ? 0 : dx[static_cast<size_t>(k - i - 1)];
            w[static_cast<size_t>(k)] = s.text[k] == L'\r' ? 0 : dx[static_cast<size_t>(k - i)] - prev;
            asc[static_cast<size_t>(k)] = tm.tmAscent;
            desc[static_cast<size_t>(k)] = tm.tmDescent;
        }
        SelectObject(dc, old);
        i = j;
    }
    // Metrics for lines that have neither characters nor a mark. The typing format comes first, so
    // the empty line already has the height of what will be typed there.
    HGDIOBJ old =
        SelectObject(dc, FontFor(s, s.typing >= 0 ? s.fmts[static_cast<size_t>(s.typing)] : s.deflt));
    TEXTMETRICW dtm{};
    GetTextMetricsW(dc, &dtm);
    SelectObject(dc, old);
    DeleteDC(dc);
    int y = fr.top;
    int at = 0;
    // Appends one line and moves `y` below it. The height is the largest ascent plus the largest
    // descent, taken separately, so that runs in different fonts fit on a common baseline.
    auto finish = [&](int start, int len, int brk) {
        ReLine l;
        l.start = start;
        l.len = len;
        l.brk = brk;
        l.xs.assign(static_cast<size_t>(len) + 1, 0);
        int a = 0, d = 0;
        for (int k = 0; k < len; ++k) {
            l.xs[static_cast<size_t>(k) + 1] =
                l.xs[static_cast<size_t>(k)] + w[static_cast<size_t>(start + k)];
            a = std::max(a, asc[static_cast<size_t>(start + k)]);
            d = std::max(d, desc[static_cast<size_t>(start + k)]);
        }
        // The mark's own font counts towards the height, though the mark isn't part of `len`.
        if (brk && start + len < n) {
            a = std::max(a, asc[static_cast<size_t>(start + len)]);
            d = std::max(d, desc[static_cast<size_t>(start + len)]);
        }
        if (a + d == 0) {
            a = dtm.tmAscent;
            d = dtm.tmDescent;
        }
        l.ascent = a;
        l.height = a + d;
        l.y = y;
        y += l.height;
        s.lines.push_back(std::move(l));
    };
    // The test is `<=` so that empty text still goes through once and produces a line.
    while (at <= n) {
        int end = at;
        while (end < n && s.text[end] != L'\r')
            ++end;
        int brk = end < n ? 1 : 0;
        int pos = at;
        // A do loop, because an empty paragraph must still give one line.
        do {
            int len = end - pos;
            if (wrap && width > 0) {
                int x = 0, fit = 0;
                // Counts the characters that fit into the width; `fit` is less than `len` only if
                // the paragraph has to be broken here.
                while (fit < len && x + w[static_cast<size_t>(pos + fit)] <= width)
                    x += w[static_cast<size_t>(pos + fit++)];
                if (fit < len) {
                    int cut = fit;
                    // Steps back to a place next to a space. With "one two three" and 9 characters
                    // fitting, the cut moves from 9 to 8, just after the second space, and "three"
                    // starts the next line.
                    while (cut > 0 && s.text[pos + cut] != L' ' && s.text[pos + cut - 1] != L' ')
                        --cut;
                    // No space was found, so the word is broken where the width ends. At least one
                    // character is taken, or `pos` would not advance in a window narrower than a
                    // single character.
                    if (cut == 0)
                        cut = std::max(1, fit);
                    // Spaces at the cut stay with this line even if they exceed the width, so that
                    // the next line doesn't begin with them.
                    while (pos + cut < end && s.text[pos + cut] == L' ')
                        ++cut;
                    len = cut;
                }
            }
            // Only the last piece of a paragraph carries its mark; pieces ended by wrapping get 0.
            finish(pos, len, pos + len == end ? brk : 0);
            pos += len;
        } while (pos < end);
        if (!brk)
            break;
        at = end + 1;
        // Text that ends in a mark gets an empty line after it where the caret can stand: "ab"
        // plus a mark gives one line starting at 0 and another at 3.
        if (at == n) {
            finish(n, 0, 0);
            break;
        }
    }
    if (s.lines.empty())
        finish(0, 0, 0);
}

int LineOf(const ReState& s, int pos) {
    int i = 0;
    for (int k = 0; k < static_cast<int>(s.lines.size()); ++k)
        if (s.lines[static_cast<size_t>(k)].start <= pos)
            i = k;
    return i;
}

// The height in pixels of the lines above the first visible one. If the text has shrunk and
// `firstLine` is past the end, the result is 0 rather than a read outside the vector.
int ScrollY(const ReState& s) {
    return s.firstLine < static_cast<int>(s.lines.size())
               ? s.lines[static_cast<size_t>(s.firstLine)].y - s.lines[0].y
               : 0;
}

// The client position of the left edge of a character. For the end of a line, or the mark there,
// it is the right edge of the last character. The y value is negative for lines scrolled off the
// top.
POINT PosOf(HWND h, ReState& s, int pos) {
    Layout(h, s);
    RECT fr = Format(h);
    const ReLine& l = s.lines[static_cast<size_t>(LineOf(s, pos))];
    int off = std::clamp(pos - l.start, 0, l.len);
    return POINT{fr.left + l.xs[static_cast<size_t>(off)], l.y - ScrollY(s)};
}

// The character whose cell holds the point; past a line's end, the position after its last character.
int CharAt(HWND h, ReState& s, POINT p, bool* onText = nullptr) {
    Layout(h, s);
    RECT fr = Format(h);
    // The point is moved into layout coordinates, the reverse of what PosOf does. Points above the
    // text end up on the first line and points below it on the last.
    int y = p.y + ScrollY(s);
    size_t li = 0;
    while (li + 1 < s.lines.size() && y >= s.lines[li].y + s.lines[li].height)
        ++li;
    const ReLine& l = s.lines[li];
    int x = p.x - fr.left;
    // The returned position is pulled to the nearest character, so this flag is how callers tell a
    // real hit on text from a click in the empty area beside or below it.
    if (onText)
        *onText = x >= 0 && x < l.xs.back() && y >= l.y && y < l.y + l.height;
    int k = 0;
    // With xs = {0, 5, 12}, x = 4 gives 0, x = 5 gives 1, and x = 12 or more gives 2, the end of
    // the line. A negative x gives 0.
    while (k < l.len && x >= l.xs[static_cast<size_t>(k) + 1])
        ++k;
    return l.start + k;
}

// Fills in the header only. It must come before SendNotify, which takes the control id from the
// header.
void Notify(HWND h, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = h;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
    hdr->code = code;
}

// Waits for the parent and returns its answer, which EN_MSGFILTER and EN_LINK use to learn whether
// the message was taken.
LRESULT SendNotify(HWND h, NMHDR* hdr) {
    return SendMessageW(GetParent(h), WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

// Called after an edit is complete. The modified flag is set whatever the mask says; the two
// commands go out only if asked for, EN_UPDATE first.
void Changed(HWND h, ReState& s) {
    s.modified = true;
    if (s.mask & ENM_UPDATE)
        Kit::Command(h, GetParent(h), EN_UPDATE);
    if (s.mask & ENM_CHANGE)
        Kit::Command(h, GetParent(h), EN_CHANGE);
}

// The scroll bar counts pixels from the top of the first line. The range ends at total - 1, so a
// text 100 pixels high has the range 0 to 99.
void UpdateScroll(HWND h, ReState& s) {
    if (!(Kit::StyleOf(h) & WS_VSCROLL))
        return;
    Layout(h, s);
    RECT fr = Format(h);
    int total = s.lines.back().y + s.lines.back().height - s.lines[0].y;
    SCROLLINFO si{sizeof si,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  std::max(0, total - 1),
                  static_cast<UINT>(std::max<LONG>(1, fr.bottom - fr.top)),
                  ScrollY(s),
                  0};
    SetScrollInfo(h, SB_VERT, &si, TRUE);
}

// The number of whole lines that fit from `first` down: 40 pixels of room and lines of 15 give 2.
// It returns at least 1, so that paging moves even when a single line is taller than the window.
// The lines must be laid out already.
int VisibleFrom(HWND h, ReState& s, int first) {
    RECT fr = Format(h);
    int room = fr.bottom - fr.top, k = 0;
    for (int i = first; i < static_cast<int>(s.lines.size()); ++i) {
        room -= s.lines[static_cast<size_t>(i)].height;
        if (room < 0)
            break;
        ++k;
    }
    return std::max(1, k);
}

int MaxFirst(HWND h, ReState& s) {
    RECT fr = Format(h);
    int room = fr.bottom - fr.top, i = static_cast<int>(s.lines.size());
    while (i > 0 && room - s.lines[static_cast<size_t>(i) - 1].height >= 0) {
        room -= s.lines[static_cast<size_t>(i) - 1].height;
        --i;
    }
    return std::max(0, i);
}

// The target is clamped, so callers may pass more lines than there are, as SB_BOTTOM does. If the
// position doesn't change, nothing is repainted and no EN_VSCROLL is sent.
void ScrollBy(HWND h, ReState& s, int lines) {
    Layout(h, s);
    int next = std::clamp(s.firstLine + lines, 0, MaxFirst(h, s));
    if (next == s.firstLine)
        return;
    // Set before UpdateScroll, which derives the thumb position from it.
    s.firstLine = next;
    UpdateScroll(h, s);
    InvalidateRect(h, nullptr, FALSE);
    if (s.mask & ENM_SCROLL)
        Kit::Command(h, GetParent(h), EN_VSCROLL);
}

// Scrolls just far enough to bring the caret's line into view, up or down. The test `firstLine <
// li` ends the loop once that line is at the top, even if it doesn't fit completely.
void ShowCaret(HWND h, ReState& s) {
    Layout(h, s);
    int li = LineOf(s, s.caret);
    if (li < s.firstLine)
        s.firstLine = li;
    else
        while (li >= s.firstLine + VisibleFrom(h, s, s.firstLine) && s.firstLine < li)
            ++s.firstLine;
    UpdateScroll(h, s);
}

// Sets the selection, clamped to the text, and scrolls the caret into view. Both ends equal means
// a plain caret. It lays out the text through ShowCaret, so text, formats and `dirty` must already
// be up to date.
void SetSel(HWND h, ReState& s, int anchor, int caret) {
    int n = N(s);
    anchor = std::clamp(anchor, 0, n);
    caret = std::clamp(caret, 0, n);
    // Compared after clamping and before storing, so setting the same selection again doesn't send
    // EN_SELCHANGE.
    bool changed = anchor != s.anchor || caret != s.caret;
    s.anchor = anchor;
    s.caret = caret;
    s.typing = -1;
    ShowCaret(h, s);
    InvalidateRect(h, nullptr, FALSE);
    if (changed && (s.mask & ENM_SELCHANGE)) {
        SELCHANGE sc{};
        Notify(h, EN_SELCHANGE, &sc.nmhdr);
        sc.chrg = CHARRANGE{std::min(anchor, caret), std::max(anchor, caret)};
        sc.seltyp = sc.chrg.cpMin == sc.chrg.cpMax ? SEL_EMPTY : SEL_TEXT;
        SendNotify(h, &sc.nmhdr);
    }
}

// Chooses the format for text inserted at `at`: the typing format, else that of the character
// before, else that of the character there, else -1 for empty text. Typing after a bold word
// therefore stays bold.
int InsertFormat(const ReState& s, int at) {
    if (s.typing >= 0)
        return s.typing;
    if (at > 0 && at <= N(s))
        return s.fmt[static_cast<size_t>(at) - 1];
    if (at < N(s))
        return s.fmt[static_cast<size_t>(at)];
    return -1;
}

// Puts characters with their formats in place of [a, b); the count put in.
int Put(HWND h, ReState& s, int a, int b, const std::wstring& t, const std::vector<int>& f) {
    // The replaced characters count as free room: with a limit of 10, 8 characters present and 3
    // replaced, 5 may go in. Text beyond that is cut off and the returned count shows it. A text
    // already over the limit gives no room.
    int room = s.limit - (N(s) - (b - a));
    int k = std::clamp(static_cast<int>(t.size()), 0, std::max(0, room));
    // Text and formats are replaced over the same range with the same count `k`, which keeps them
    // parallel. `f` must hold at least `k` entries.
    s.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), t.substr(0, static_cast<size_t>(k)));
    s.fmt.erase(s.fmt.begin() + a, s.fmt.begin() + b);
    s.fmt.insert(s.fmt.begin() + a, f.begin(), f.begin() + k);
    // Must come before SetSel, which lays out the text again to place the caret.
    s.dirty = true;
    SetSel(h, s, a + k, a + k);
    InvalidateRect(h, nullptr, FALSE);
    return k;
}

// Turns CR LF pairs and single LFs into the one CR that is stored, and keeps single CRs:
// "a\r\nb\nc" becomes "a\rb\rc". For a pair, the CR is stepped over and the LF is then translated.
std::wstring ToParagraphs(const std::wstring& in) {
    std::wstring out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n')
            ++i;
        out += in[i] == L'\n' ? L'\r' : in[i];
    }
    return out;
}

// Replaces the selection in a single format; an empty string deletes it. ES_READONLY is tested by
// the keyboard handlers and not here, so EM_REPLACESEL also works on a read-only control.
int ReplaceSel(HWND h, ReState& s, const std::wstring& raw) {
    std::wstring t = ToParagraphs(raw);
    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    // Looked up before Put, because the SetSel inside Put clears the typing format and the
    // characters it depends on may be removed.
    int fi = InsertFormat(s, a);
    if (fi < 0)
        fi = Intern(s, s.deflt);
    int k = Put(h, s, a, b, t, std::vector<int>(t.size(), fi));
    Changed(h, s);
    return k;
}

// Copies into `f` only the attributes named in dwMask and leaves the others alone. `two` says that
// the caller passed the longer structure, so the weight and background fields hold real values.
void Apply(Fmt& f, const CHARFORMAT2A& cf, bool two) {
    DWORD m = cf.dwMask;
    // For these attributes the CFM_ mask and the CFE_ effect have the same bit value, so one
    // constant serves for both.
    for (DWORD bit : {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_STRIKEOUT, CFM_PROTECTED, CFM_LINK})
        if (m & bit)
            f.effects = (f.effects & ~bit) | (cf.dwEffects & bit);
    if (m & CFM_COLOR) {
        // Automatic colour sets only the flag and leaves the stored colour; an explicit colour has
        // to clear the flag, or Paint would go on using the system colour.
        if (cf.dwEffects & CFE_AUTOCOLOR) {
            f.effects |= CFE_AUTOCOLOR;
        } else {
            f.effects &= ~CFE_AUTOCOLOR;
            f.color = cf.crTextColor;
        }
    }
    if ((m & CFM_SIZE) && cf.yHeight > 0)
        f.height = cf.yHeight;
    if (m & CFM_OFFSET)
        f.offset = cf.yOffset;
    if (m & CFM_CHARSET)
        f.charset = cf.bCharSet;
    if (m & CFM_FACE) {
        // The name may fill the whole array with no terminator, hence strnlen. Converting into one
        // less than the size keeps the final zero.
        wchar_t face[LF_FACESIZE] = {};
        MultiByteToWideChar(CP_ACP, 0, cf.szFaceName, static_cast<int>(strnlen(cf.szFaceName, LF_FACESIZE)),
                            face, LF_FACESIZE - 1);
        f.face = face;
    }
    if (two) {
        // Handled after CFM_BOLD, so the weight decides when both are given. Only bold or not is
        // stored: 600 becomes normal, 700 and above bold.
        if (m & CFM_WEIGHT)
            f.effects = (f.effects & ~CFE_BOLD) | (cf.wWeight >= FW_BOLD ? CFE_BOLD : 0);
        if (m & CFM_BACKCOLOR) {
            f.autoBack = cf.dwEffects & CFE_AUTOBACKCOLOR;
            f.back = cf.crBackColor;
        }
    }
}

// The reverse of Apply: writes out every attribute. The caller sets dwMask to say which of them
// hold for the whole range.
void Fill(CHARFORMAT2A& cf, const Fmt& f, bool two) {
    cf.dwEffects = f.effects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT | CFE_PROTECTED |
                                CFE_LINK | CFE_AUTOCOLOR);
    cf.yHeight = f.height;
    cf.yOffset = f.offset;
    cf.crTextColor = f.color;
    cf.bCharSet = f.charset;
    cf.bPitchAndFamily = 0;
    memset(cf.szFaceName, 0, sizeof cf.szFaceName);
    WideCharToMultiByte(CP_ACP, 0, f.face.c_str(), -1, cf.szFaceName, LF_FACESIZE - 1, nullptr, nullptr);
    if (two) {
        cf.wWeight = (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
        cf.crBackColor = f.back;
        if (f.autoBack)
            cf.dwEffects |= CFE_AUTOBACKCOLOR;
    }
}

// Returns the CFM_ bits of the attributes in which two formats differ, for GetFormat to remove
// from its mask.
DWORD Differs(const Fmt& a, const Fmt& b) {
    DWORD m = 0;
    for (DWORD bit : {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_STRIKEOUT, CFM_PROTECTED, CFM_LINK})
        if ((a.effects ^ b.effects) & bit)
            m |= bit;
    if (((a.effects ^ b.effects) & CFE_AUTOCOLOR) || a.color != b.color)
        m |= CFM_COLOR;
    if (a.height != b.height)
        m |= CFM_SIZE;
    if (a.offset != b.offset)
        m |= CFM_OFFSET;
    if (a.charset != b.charset)
        m |= CFM_CHARSET;
    if (a.face != b.face)
        m |= CFM_FACE;
    // Weight is derived from the bold flag, so a difference in bold is reported under both bits.
    if ((a.effects ^ b.effects) & CFE_BOLD)
        m |= CFM_WEIGHT;
    if (a.autoBack != b.autoBack || a.back != b.back)
        m |= CFM_BACKCOLOR;
    return m;
}

// Applies a format to the text, the default format or the typing format, depending on `scope`.
// Both structure sizes are accepted, told apart by cbSize; any other size returns 0 with nothing
// changed.
LRESULT SetFormat(HWND h, ReState& s, WPARAM scope, const CHARFORMAT2A* cf) {
    if (!cf || (cf->cbSize != sizeof(CHARFORMATA) && cf->cbSize != sizeof(CHARFORMAT2A)))
        return 0;
    bool two = cf->cbSize == sizeof(CHARFORMAT2A);
    CHARFORMAT2A c{};
    // The caller's memory may be only as long as the shorter structure, so just cbSize bytes are
    // read; the rest of the local copy stays zero.
    memcpy(&c, cf, cf->cbSize);
    // Each character's format is copied, changed and interned again, so attributes outside the
    // mask keep their differences along the range. The copy is needed because Intern may move
    // `fmts`.
    auto each = [&](int a, int b) {
        for (int i = a; i < b; ++i) {
            Fmt f = FmtAt(s, i);
            Apply(f, c, two);
            s.fmt[static_cast<size_t>(i)] = Intern(s, f);
        }
    };
    if (scope & SCF_ALL) {
        each(0, N(s));
        Apply(s.deflt, c, two);
    } else if (scope & SCF_SELECTION) {
        int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
        // Widens the range to the surrounding spaces or paragraph marks: in "one two" with the
        // caret at 5, it becomes 4 to 7.
        if (scope & SCF_WORD) {
            while (a > 0 && s.text[a - 1] != L' ' && s.text[a - 1] != L'\r')
                --a;
            while (b < N(s) && s.text[b] != L' ' && s.text[b] != L'\r')
                ++b;
        }
        // With nothing selected, the format is kept for the next typed text. In an empty control
        // it also becomes the default, so it outlives the next SetSel, which clears `typing`.
        if (a == b) {
            int fi = InsertFormat(s, a);
            Fmt f = fi >= 0 ? s.fmts[static_cast<size_t>(fi)] : s.deflt;
            Apply(f, c, two);
            s.typing = Intern(s, f);
            if (!N(s))
                s.deflt = f;
        } else {
            each(a, b);
        }
    } else {
        // With neither bit set, which is SCF_DEFAULT, the existing text is changed along with the
        // default.
        Apply(s.deflt, c, two);
        each(0, N(s));
    }
    s.dirty = true;
    InvalidateRect(h, nullptr, FALSE);
    return 1;
}

// Reports the format of the selection, of the insertion point if nothing is selected, or else the
// default. The returned mask, also put in dwMask, names the attributes that are the same
// throughout.
LRESULT GetFormat(ReState& s, WPARAM scope, CHARFORMAT2A* cf) {
    if (!cf || (cf->cbSize != sizeof(CHARFORMATA) && cf->cbSize != sizeof(CHARFORMAT2A)))
        return 0;
    bool two = cf->cbSize == sizeof(CHARFORMAT2A);
    DWORD all = CFM_ALL | (two ? CFM_WEIGHT | CFM_BACKCOLOR : 0);
    Fmt f = s.deflt;
    DWORD mask = all;
    if (scope & SCF_SELECTION) {
        int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
        if (a == b) {
            int fi = InsertFormat(s, a);
            if (fi >= 0)
                f = s.fmts[static_cast<size_t>(fi)];
        } else {
            f = FmtAt(s, a);
            // Comparing with the first character is enough: an attribute stays in the mask only if
            // every other character agrees with that one.
            for (int i = a + 1; i < b; ++i)
                mask &= ~Differs(f, FmtAt(s, i));
        }
    }
    // Built in a local of the longer type and copied back by cbSize, so a caller with the shorter
    // structure isn't written past its end.
    CHARFORMAT2A out{};
    out.cbSize = cf->cbSize;
    Fill(out, f, two);
    out.dwMask = mask;
    memcpy(cf, &out, cf->cbSize);
    return mask;
}

// ---- RTF in

// RTF text bytes are Windows-1252 (\ansi, \ansicpg1252), whatever the process's own code page is.
wchar_t Cp1252(unsigned char b) {
    static const wchar_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Only 0x80 to 0x9F need the table; 0x80 picks entry 0. Other bytes have the same value in
    // Unicode.
    return b >= 0x80 && b < 0xA0 ? high[b - 0x80] : static_cast<wchar_t>(b);
}

// The state that RTF limits to a pair of braces. It is copied at '{' and dropped at '}', so a
// format or destination set inside a group ends with that group.
struct RtfGroup {
    Fmt fmt;
    // Says where characters go: into the output, into one of the tables or the field instruction,
    // or nowhere.
    enum Dest { Text, FontTable, ColorTable, FieldInst, FieldResult, Skip } dest = Text;
    int uc = 1;
    bool link = false;
};

// Reads RTF in one pass and produces characters and formats side by side. Font and colour tables
// are used as soon as they are read, so they must come before the text that refers to them, as is
// usual in RTF. The input is held by reference and must outlive the reader.
class RtfReader {
public:
    // The start format sits at the bottom of the stack, where \plain finds it again. This extra
    // entry also means that the document's own closing brace doesn't leave the stack empty.
    RtfReader(const std::string& in, const Fmt& start) : m_in(in) { m_stack.push_back(RtfGroup{start}); }
    void Run(std::wstring& text, std::vector<Fmt>& fmts) {
        m_text = &text;
        m_fmts = &fmts;
        size_t i = 0, n = m_in.size();
        int skipChars = 0;
        while (i < n) {
            char c = m_in[i];
            if (c == '{') {
                m_stack.push_back(m_stack.back());
                // Font entries usually have a group each, so a new group starts a new name.
                if (m_stack.back().dest == RtfGroup::FontTable)
                    m_fontName.clear();
                ++i;
                continue;
            }
            if (c == '}') {
                EndGroup();
                ++i;
                // An extra closing brace has removed the last entry. Reading stops, because Top
                // needs a stack that isn't empty.
                if (m_stack.empty())
                    break;
                continue;
            }
            // Line breaks in the source are only layout of the RTF itself; paragraphs come from
            // \par.
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                if (skipChars > 0)
                    --skipChars;
                else
                    Byte(static_cast<unsigned char>(c));
                ++i;
                continue;
            }
            // A control word or symbol.
            ++i;
            if (i >= n)
                break;
            char d = m_in[i];
            if (d == '\\' || d == '{' || d == '}') {
                Byte(static_cast<unsigned char>(d));
                ++i;
                continue;
            }
            // A byte given as two hex digits: \'e9 is 0xE9. The step of 3 covers the quote and
            // both digits, and the length test makes sure that both are there.
            if (d == '\'') {
                if (i + 2 < n) {
                    int v = static_cast<int>(std::strtol(m_in.substr(i + 1, 2).c_str(), nullptr, 16));
                    if (skipChars > 0)
                        --skipChars;
                    else
                        Byte(static_cast<unsigned char>(v));
                }
                i += 3;
                continue;
            }
            // The star marks the destination named by the next control word as optional. It is
            // remembered until Word has seen that control word.
            if (d == '*') {
                m_star = true;
                ++i;
                continue;
            }
            if (d == '~') {
                Char(0xA0);
                ++i;
                continue;
            }
            if (!isalpha(static_cast<unsigned char>(d))) {
                ++i;  // \- \_ \| and the like
                continue;
            }
            size_t w = i;
            // A control word is a run of letters with an optional signed number: \fs24 gives the
            // word "fs" and the number 24.
            while (i < n && isalpha(static_cast<unsigned char>(m_in[i])))
                ++i;
            std::string word = m_in.substr(w, i - w);
            bool has = false;
            long arg = 0;
            if (i < n && (m_in[i] == '-' || isdigit(static_cast<unsigned char>(m_in[i])))) {
                size_t a = i;
                ++i;
                while (i < n && isdigit(static_cast<unsigned char>(m_in[i])))
                    ++i;
                arg = std::strtol(m_in.substr(a, i - a).c_str(), nullptr, 10);
                has = true;
            }
            // One space after a control word is its delimiter and not text; a second one would be.
            if (i < n && m_in[i] == ' ')
                ++i;
            // Handled here because it has to set `skipChars`. RTF writes code units above 32767 as
            // negative numbers, and the casts turn them back: -4051 becomes 61485.
            if (word == "u" && has) {
                Char(static_cast<wchar_t>(static_cast<unsigned short>(static_cast<short>(arg))));
                skipChars = m_stack.back().uc;
                continue;
            }
            Word(word, has, arg);
            // Cleared only after Word, which reads it.
            m_star = false;
        }
    }

private:
    RtfGroup& Top() { return m_stack.back(); }

    // Drops the innermost group, which brings back the format and destination of the one around
    // it.
    void EndGroup() {
        if (m_stack.empty())
            return;
        RtfGroup g = m_stack.back();
        m_stack.pop_back();
        // Groups nested in the instruction inherit its destination, so only the outermost one gets
        // past this test, once the whole instruction has been collected.
        if (g.dest == RtfGroup::FieldInst && !m_stack.empty() && m_stack.back().dest != RtfGroup::FieldInst) {
            // The field's instruction decides whether its result is a link.
            m_fieldLink = m_fieldInst.find("HYPERLINK") != std::string::npos;
            m_fieldInst.clear();
        }
    }

    // Acts on the current group, so changes last until its closing brace. The order of the tests
    // matters: destinations first, then the star rule, then words inside the tables, and
    // formatting last, so that \f inside the font table names an entry instead of changing the
    // text's font.
    void Word(const std::string& w, bool has, long arg) {
        RtfGroup& g = Top();
        // A switch without a number, or with a number other than 0, turns the attribute on: \b and
        // \b1 do, \b0 turns it off.
        bool on = !has || arg != 0;
        if (w == "fonttbl") {
            g.dest = RtfGroup::FontTable;
        } else if (w == "colortbl") {
            g.dest = RtfGroup::ColorTable;
            m_colors.clear();
            m_color = 0;
            m_colorSet = false;
        } else if (w == "fldinst") {
            // Tested before the star rule, so that "\*\fldinst" is collected rather than skipped.
            g.dest = RtfGroup::FieldInst;
        } else if (w == "fldrslt") {
            // The instruction group comes before the result in a field, and EndGroup has by then
            // worked out whether the field is a link. Setting the flag in this group's format
            // marks the result's characters.
            g.dest = RtfGroup::Text;
            g.link = m_fieldLink;
            if (g.link)
                g.fmt.effects |= CFE_LINK;
        } else if (w == "field") {
            // Cleared for each field, so that one without an instruction doesn't take over the
            // link of the field before.
            m_fieldLink = false;
        } else if (w == "stylesheet" || w == "info" || w == "pict" || w == "object" || w == "header" ||
                   w == "footer" || w == "generator" || w == "listtable" || w == "listoverridetable" ||
                   w == "themedata" || w == "colorschememapping" || w == "latentstyles" || w == "datastore" ||
                   w == "xmlnstbl" || w == "rsidtbl" || w == "mmathPr" || w == "pgdsctbl") {
            g.dest = RtfGroup::Skip;
        } else if (m_star && g.dest == RtfGroup::Text) {
            g.dest = RtfGroup::Skip;  // an optional destination this reader does not know
        } else if (g.dest == RtfGroup::ColorTable) {
            // Components are collected in a COLORREF, which has red in the low byte:
            // \red255\green128\blue0 gives 0x0080FF. The entry is stored when Byte meets the
            // semicolon.
            int v = static_cast<int>(std::clamp<long>(arg, 0, 255));
            if (w == "red")
                m_color = (m_color & 0xFFFF00) | static_cast<COLORREF>(v), m_colorSet = true;
            else if (w == "green")
                m_color = (m_color & 0xFF00FF) | (static_cast<COLORREF>(v) << 8), m_colorSet = true;
            else if (w == "blue")
                m_color = (m_color & 0x00FFFF) | (static_cast<COLORREF>(v) << 16), m_colorSet = true;
        } else if (g.dest == RtfGroup::FontTable) {
            if (w == "f" && has)
                m_fontNo = static_cast<int>(arg);
            else if (w == "fcharset" && has)
                m_charsets[m_fontNo] = static_cast<BYTE>(arg);
        } else if (w == "b") {
            g.fmt.effects = on ? g.fmt.effects | CFE_BOLD : g.fmt.effects & ~CFE_BOLD;
        } else if (w == "i") {
            g.fmt.effects = on ? g.fmt.effects | CFE_ITALIC : g.fmt.effects & ~CFE_ITALIC;
        } else if (w == "ul") {
            g.fmt.effects = on ? g.fmt.effects | CFE_UNDERLINE : g.fmt.effects & ~CFE_UNDERLINE;
        } else if (w == "ulnone") {
            g.fmt.effects &= ~CFE_UNDERLINE;
        } else if (w == "strike") {
            g.fmt.effects = on ? g.fmt.effects | CFE_STRIKEOUT : g.fmt.effects & ~CFE_STRIKEOUT;
        } else if (w == "plain") {
            // The link flag is carried over, because \plain resets the look of the text and must
            // not end the link it stands in.
            DWORD link = g.fmt.effects & CFE_LINK;
            Fmt base = m_stack.front().fmt;
            g.fmt = base;
            g.fmt.effects = (g.fmt.effects & ~CFE_LINK) | link;
        } else if (w == "fs" && has) {
            // The number is in half-points and a half-point is 10 twips: \fs24 is 12 points, or
            // 240.
            g.fmt.height = arg * 10;
        } else if (w == "f" && has) {
            // A font number that isn't in the table leaves the current face as it is.
            auto it = m_fonts.find(static_cast<int>(arg));
            if (it != m_fonts.end())
                g.fmt.face = it->second;
            auto cs = m_charsets.find(static_cast<int>(arg));
            if (cs != m_charsets.end())
                g.fmt.charset = cs->second;
        } else if (w == "cf" && has) {
            size_t k = static_cast<size_t>(std::max<long>(arg, 0));
            // Index 0, an index past the table and an entry without components all mean the
            // automatic colour. A negative index was raised to 0 above.
            if (k == 0 || k >= m_colors.size() || m_colors[k] == CLR_DEFAULT) {
                g.fmt.effects |= CFE_AUTOCOLOR;
            } else {
                g.fmt.effects &= ~CFE_AUTOCOLOR;
                g.fmt.color = m_colors[k];
            }
        } else if (w == "uc" && has) {
            g.uc = static_cast<int>(arg);
        } else if (w == "par" || w == "line" || w == "sect" || w == "page") {
            // Each of these becomes a paragraph end, the only kind of break the stored text has.
            Char(L'\r');
        } else if (w == "tab") {
            Char(L'\t');
        } else if (w == "emdash") {
            Char(0x2014);
        } else if (w == "endash") {
            Char(0x2013);
        } else if (w == "bullet") {
            Char(0x2022);
        } else if (w == "lquote") {
            Char(0x2018);
        } else if (w == "rquote") {
            Char(0x2019);
        } else if (w == "ldblquote") {
            Char(0x201C);
        } else if (w == "rdblquote") {
            Char(0x201D);
        }
    }

    // Sends one byte to wherever the current destination wants it. Table and field bytes are kept
    // raw; only document text is decoded as Windows-1252.
    void Byte(unsigned char b) {
        RtfGroup& g = Top();
        switch (g.dest) {
            case RtfGroup::FontTable:
                // A semicolon ends the name, which is then stored under the number from the last
                // \f.
                if (b == ';') {
                    wchar_t face[LF_FACESIZE] = {};
                    MultiByteToWideChar(CP_ACP, 0, m_fontName.c_str(), static_cast<int>(m_fontName.size()),
                                        face, LF_FACESIZE - 1);
                    m_fonts[m_fontNo] = face;
                    m_fontName.clear();
                } else {
                    m_fontName += static_cast<char>(b);
                }
                return;
            case RtfGroup::ColorTable:
                if (b == ';') {
                    // An entry with no components, such as the leading ";" of many colour tables,
                    // is stored as CLR_DEFAULT. \cf then turns it into the automatic colour.
                    m_colors.push_back(m_colorSet ? m_color : CLR_DEFAULT);
                    m_color = 0;
                    m_colorSet = false;
                }
                return;
            case RtfGroup::FieldInst:
                m_fieldInst += static_cast<char>(b);
                return;
            case RtfGroup::Skip:
                return;
            default:
                break;
        }
        Char(Cp1252(b));
    }

    // Adds one character together with its format, so the two outputs stay the same length. Word
    // and Run call it directly, so it needs its own test to keep, for example, a \tab in a skipped
    // group out of the text.
    void Char(wchar_t c) {
        RtfGroup& g = Top();
        if (g.dest != RtfGroup::Text)
            return;
        m_text->push_back(c);
        m_fmts->push_back(g.fmt);
    }

    const std::string& m_in;
    std::vector<RtfGroup> m_stack;
    std::wstring* m_text = nullptr;
    std::vector<Fmt>* m_fmts = nullptr;
    std::map<int, std::wstring> m_fonts;
    std::map<int, BYTE> m_charsets;
    std::string m_fontName;
    int m_fontNo = 0;
    std::vector<COLORREF> m_colors;
    COLORREF m_color = 0;
    // `m_colorSet` tells an entry that spells out black from one that gives no colour, since
    // `m_color` is 0 for both.
    bool m_colorSet = false, m_star = false, m_fieldLink = false;
    std::string m_fieldInst;
};

// Collects the whole stream, turns it into characters and formats, and puts them in place of the
// selection or the entire text. Returns the number of characters put in, which may be lower than
// the number read because of the limit.
LRESULT StreamIn(HWND h, ReState& s, WPARAM flags, EDITSTREAM* es) {
    if (!es || !es->pfnCallback)
        return 0;
    std::string data;
    es->dwError = 0;
    for (;;) {
        BYTE buf[4096];
        LONG got = 0;
        DWORD err = es->pfnCallback(es->dwCookie, buf, sizeof buf, &got);
        // The error is left in dwError for the caller. What was read before it is still put into
        // the control.
        if (err) {
            es->dwError = err;
            break;
        }
        if (got <= 0)
            break;
        data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(std::min<LONG>(got, sizeof buf)));
    }
    int a = 0, b = N(s);
    if (flags & SFF_SELECTION) {
        a = std::min(s.anchor, s.caret);
        b = std::max(s.anchor, s.caret);
    }
    // Inserted text starts from the format at the insertion point; a whole document starts from
    // the default. For RTF this is also what \plain goes back to.
    int fi = (flags & SFF_SELECTION) ? InsertFormat(s, a) : -1;
    Fmt start = fi >= 0 ? s.fmts[static_cast<size_t>(fi)] : s.deflt;
    std::wstring text;
    std::vector<Fmt> fmts;
    // Data without the RTF header is read as plain text even if SF_RTF was asked for.
    if ((flags & SF_RTF) && data.compare(0, 5, "{\\rtf") == 0) {
        RtfReader r(data, start);
        r.Run(text, fmts);
    } else {
        // The first call gives the length and the second converts. Empty data gives 0 and an empty
        // string.
        int wn = MultiByteToWideChar(CP_ACP, 0, data.data(), static_cast<int>(data.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(wn), L'\0');
        MultiByteToWideChar(CP_ACP, 0, data.data(), static_cast<int>(data.size()), wide.data(), wn);
        text = ToParagraphs(wide);
        fmts.assign(text.size(), start);
    }
    // A document's last paragraph mark is not kept when the whole text is replaced.
    if (!(flags & SFF_SELECTION) && !text.empty() && text.back() == L'\r') {
        text.pop_back();
        fmts.pop_back();
    }
    std::vector<int> idx;
    idx.reserve(fmts.size());
    for (auto& f : fmts)
        idx.push_back(Intern(s, f));
    // Reset before Put, because the SetSel in there scrolls relative to the first visible line.
    if (!(flags & SFF_SELECTION))
        s.firstLine = 0;
    int k = Put(h, s, a, b, text, idx);
    // Put leaves the caret after the new text; a freshly loaded document is shown from its start.
    if (!(flags & SFF_SELECTION))
        SetSel(h, s, 0, 0);
    Changed(h, s);
    return k;
}

// ---- painting

void Paint(HWND h, HDC hdc) {
    // Draws the background, then the visible lines run by run, and the caret last. It lays out the
    // text first, so it may be called at any time.
    ReState* sp = Re(h);
    if (!sp)
        return;
    ReState& s = *sp;
    Layout(h, s);
    RECT rc;
    GetClientRect(h, &rc);
    DWORD st = Kit::StyleOf(h);
    bool enabled = !(st & WS_DISABLED);
    // System brushes belong to the system, so only the one created here is deleted.
    HBRUSH bg =
        s.sysBack ? GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_3DFACE) : CreateSolidBrush(s.back);
    FillRect(hdc, &rc, bg);
    if (!s.sysBack)
        DeleteObject(bg);
    RECT fr = Format(h);
    int dy = ScrollY(s);
    int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    bool showSel = s.focused || !s.hideSel;
    SetBkMode(hdc, TRANSPARENT);
    // Selected mainly to get hold of the original font. That font is put back at the end, so no
    // cached font stays selected where FreeFonts could not delete it.
    HGDIOBJ oldFont = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    for (int li = s.firstLine; li < static_cast<int>(s.lines.size()); ++li) {
        const ReLine& l = s.lines[static_cast<size_t>(li)];
        int top = l.y - dy;
        if (top >= rc.bottom)
            break;
        for (int i = 0; i < l.len;) {
            int j = i;
            while (j < l.len &&
                   s.fmt[static_cast<size_t>(l.start + j)] == s.fmt[static_cast<size_t>(l.start + i)])
                ++j;
            const Fmt& f = FmtAt(s, l.start + i);
            SelectObject(hdc, FontFor(s, f));
            TEXTMETRICW tm{};
            GetTextMetricsW(hdc, &tm);
            int x = fr.left + l.xs[static_cast<size_t>(i)];
            // Puts the run on the line's baseline: with a line ascent of 20 and a font ascent of
            // 12, the text starts 8 pixels lower.
            int base = top + l.ascent - tm.tmAscent;
            if (!f.autoBack) {
                RECT br{x, top, fr.left + l.xs[static_cast<size_t>(j)], top + l.height};
                HBRUSH bb = CreateSolidBrush(f.back);
                FillRect(hdc, &br, bb);
                DeleteObject(bb);
            }
            // A disabled control draws its text grey, whatever colour the format has.
            COLORREF ink = !enabled                      ? GetSysColor(COLOR_GRAYTEXT)
                           : (f.effects & CFE_AUTOCOLOR) ? GetSysColor(COLOR_WINDOWTEXT)
                                                         : f.color;
            SetTextColor(hdc, ink);
            TextOutW(hdc, x, base, s.text.c_str() + l.start + i, j - i);
            // Limits the selection to this run. A selection of 3 to 8 and a run of 5 to 10 give 5
            // to 8; if they don't meet, both ends are equal and nothing is highlighted.
            int sa = std::clamp(a - l.start, i, j), sb = std::clamp(b - l.start, i, j);
            if (showSel && sb > sa) {
                RECT hl{fr.left + l.xs[static_cast<size_t>(sa)], top, fr.left + l.xs[static_cast<size_t>(sb)],
                        top + l.height};
                // The selected part is drawn again over the normal text, with the same baseline
                // and x positions, so glyphs don't shift.
                FillRect(hdc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                TextOutW(hdc, hl.left, base, s.text.c_str() + l.start + sa, sb - sa);
            }
            i = j;
        }
    }
    // The caret is painted here as a bar one pixel wide, so moving it requires a repaint, which
    // SetSel asks for. It is left out when text is selected or the control is read-only.
    if (s.focused && a == b && !(st & ES_READONLY)) {
        POINT p = PosOf(h, s, s.caret);
        const ReLine& l = s.lines[static_cast<size_t>(LineOf(s, s.caret))];
        RECT c{p.x, p.y, p.x + 1, p.y + l.height};
        FillRect(hdc, &c, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SelectObject(hdc, oldFont);
}

// ---- input

bool Filtered(HWND h, ReState& s, UINT& msg, WPARAM& wp, LPARAM& lp) {
    // Offers keyboard and mouse messages to the parent before the control acts on them. True means
    // that the parent took the message. Otherwise the references carry back whatever the parent
    // changed in it.
    bool key = msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN ||
               msg == WM_SYSKEYUP || msg == WM_SYSCHAR;
    // The wheel message lies outside the range of the other mouse messages, so it needs its own
    // test.
    bool mouse = (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) || msg == WM_MOUSEWHEEL;
    if (!((key && (s.mask & ENM_KEYEVENTS)) || (mouse && (s.mask & ENM_MOUSEEVENTS))))
        return false;
    MSGFILTER mf{};
    Notify(h, EN_MSGFILTER, &mf.nmhdr);
    mf.msg = msg;
    mf.wParam = wp;
    mf.lParam = lp;
    if (SendNotify(h, &mf.nmhdr))
        return true;
    msg = mf.msg;
    wp = mf.wParam;
    lp = mf.lParam;
    return false;
}

// The range of the link run holding `at`, if it is one.
bool LinkAt(const ReState& s, int at, CHARRANGE& r) {
    if (at < 0 || at >= N(s) || !(FmtAt(s, at).effects & CFE_LINK))
        return false;
    // Extends over neighbouring characters that have the link flag, whatever else differs in their
    // formats, so a link that is partly bold is still reported as one range.
    int a = at, b = at + 1;
    while (a > 0 && (FmtAt(s, a - 1).effects & CFE_LINK))
        --a;
    while (b < N(s) && (FmtAt(s, b).effects & CFE_LINK))
        ++b;
    r = CHARRANGE{a, b};
    return true;
}

// EN_LINK for a mouse message over link text; true when the parent took it.
bool LinkNotify(HWND h, ReState& s, UINT msg, WPARAM wp, LPARAM lp, POINT p, bool* over = nullptr) {
    bool onText = false;
    int at = CharAt(h, s, p, &onText);
    CHARRANGE r{};
    // Without `onText`, a click in the space after a line would count as a hit on a link near its
    // end.
    bool link = onText && LinkAt(s, at, r);
    // Set before the event mask is looked at, so the hand cursor also appears over links when the
    // parent hasn't asked for EN_LINK.
    if (over)
        *over = link;
    if (!link || !(s.mask & ENM_LINK))
        return false;
    ENLINK el{};
    Notify(h, EN_LINK, &el.nmhdr);
    el.msg = msg;
    el.wParam = wp;
    el.lParam = lp;
    el.chrg = r;
    return SendNotify(h, &el.nmhdr) != 0;
}

// Handles navigation and deletion; typed characters arrive through CharIn. Positions are computed
// from the layout as it is on entry.
void Key(HWND h, ReState& s, WPARAM vk) {
    Layout(h, s);
    bool shift = Kit::KeyDown(VK_SHIFT), ctrl = Kit::KeyDown(VK_CONTROL);
    int n = N(s), c = s.caret;
    int li = LineOf(s, c);
    // With Shift the anchor stays and the selection grows or shrinks; without it both ends move
    // together.
    auto move = [&](int to) { SetSel(h, s, shift ? s.anchor : to, to); };
    // Keeps the caret's x position and hit-tests it on the target line. The target is clamped, so
    // paging past either end stops at the first or last line.
    auto vertical = [&](int toLine) {
        toLine = std::clamp(toLine, 0, static_cast<int>(s.lines.size()) - 1);
        POINT p = PosOf(h, s, c);
        const ReLine& l = s.lines[static_cast<size_t>(toLine)];
        p.y = l.y - ScrollY(s);
        move(CharAt(h, s, p));
    };
    switch (vk) {
        case VK_LEFT:
            move(std::max(0, c - 1));
            break;
        case VK_RIGHT:
            move(std::min(n, c + 1));
            break;
        case VK_HOME:
            move(ctrl ? 0 : s.lines[static_cast<size_t>(li)].start);
            break;
        case VK_END:
            move(ctrl ? n : s.lines[static_cast<size_t>(li)].start + s.lines[static_cast<size_t>(li)].len);
            break;
        case VK_UP:
            vertical(li - 1);
            break;
        case VK_DOWN:
            vertical(li + 1);
            break;
        case VK_PRIOR:
            vertical(li - VisibleFrom(h, s, s.firstLine));
            break;
        case VK_NEXT:
            vertical(li + VisibleFrom(h, s, s.firstLine));
            break;
        case VK_DELETE:
            if (Kit::StyleOf(h) & ES_READONLY)
                break;
            // With nothing selected, the character after the caret is selected first, so
            // ReplaceSel can delete it like any selection.
            if (s.anchor == s.caret && c < n)
                s.anchor = c + 1;
            ReplaceSel(h, s, L"");
            break;
        case 'A':
            if (ctrl)
                SetSel(h, s, 0, n);
            break;
    }
}

void CharIn(HWND h, ReState& s, wchar_t c) {
    if (Kit::StyleOf(h) & ES_READONLY)
        return;
    if (c == L'\b') {
        // Backspace does the same with the character before the caret.
        if (s.anchor == s.caret && s.caret > 0)
            s.anchor = s.caret - 1;
        ReplaceSel(h, s, L"");
        return;
    }
    if (c == L'\r' && !Multi(h))
        return;
    // Drops other control characters, such as the 0x01 that follows Ctrl+A after Key has already
    // handled it.
    if (c < L' ' && c != L'\r' && c != L'\t')
        return;
    ReplaceSel(h, s, std::wstring(1, c));
}

LRESULT CALLBACK RichEditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // The state is attached at the first message of window creation, so that the messages that
        // follow find it.
        auto* s = Kit::Attach<ReState>(h);
        LOGFONTW lf{};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
        s->deflt.face = lf.lfFaceName;
        // Pixels to twips, the reverse of FontFor: 11 pixels give 165.
        s->deflt.height = MulDiv(std::abs(lf.lfHeight), 1440, 96);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        // The window name may be missing or a resource ordinal, which is not a string pointer. The
        // initial text is stored directly, without notifications, and is laid out on first use
        // because `dirty` starts out true.
        if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName) && *cs->lpszName) {
            s->text = ToParagraphs(cs->lpszName);
            s->fmt.assign(s->text.size(), Intern(*s, s->deflt));
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
    ReState* sp = Re(h);
    // Some messages arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no state.
    if (!sp)
        return DefWindowProcW(h, msg, wp, lp);
    ReState& s = *sp;
    // Comes before the switch, because the parent may replace the message and its parameters, and
    // the handlers below must see the new ones.
    if (Filtered(h, s, msg, wp, lp))
        return 0;
    int n = N(s);
    switch (msg) {
        case WM_NCDESTROY:
            // Done while the state that lists the fonts is still attached.
            FreeFonts(s);
            Kit::Detach<ReState>(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            auto* m = reinterpret_cast<MSG*>(lp);
            // Claims the Return key, so that a dialog passes it on as text instead of pressing its
            // default button.
            if (Multi(h) && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN &&
                (Kit::StyleOf(h) & ES_WANTRETURN))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_ERASEBKGND:
            // Paint fills the whole background, so erasing here would only cause flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            Kit::PaintOrPrint(h, msg, wp, Paint);
            return 0;
        case WM_SIZE:
        case WM_STYLECHANGED:
            // A new width or style can change where lines wrap.
            s.dirty = true;
            UpdateScroll(h, s);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_SETFONT: {
            s.font = reinterpret_cast<HFONT>(wp);
            LOGFONTW lf{};
            if (GetObjectW(Kit::FontOr(s.font), sizeof lf, &lf)) {
                // The font is translated into a character format and applied to the whole text and
                // the default. Colours aren't in the mask, so they stay as they are.
                CHARFORMAT2A cf{};
                cf.cbSize = sizeof cf;
                cf.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_CHARSET;
                WideCharToMultiByte(CP_ACP, 0, lf.lfFaceName, -1, cf.szFaceName, LF_FACESIZE - 1, nullptr,
                                    nullptr);
                cf.yHeight = MulDiv(std::abs(lf.lfHeight), 1440, 96);
                cf.dwEffects = (lf.lfWeight >= FW_BOLD ? CFE_BOLD : 0) | (lf.lfItalic ? CFE_ITALIC : 0) |
                               (lf.lfUnderline ? CFE_UNDERLINE : 0);
                cf.bCharSet = lf.lfCharSet;
                SetFormat(h, s, SCF_ALL, &cf);
            }
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s.font);
        case WM_SETTEXT: {
            std::wstring t = lp ? ToParagraphs(reinterpret_cast<LPCWSTR>(lp)) : L"";
            s.typing = -1;
            s.firstLine = 0;
            // The old text is removed first, so that Put inserts into an empty control and the
            // full limit is available.
            s.text.clear();
            s.fmt.clear();
            s.anchor = s.caret = 0;
            int fi = Intern(s, s.deflt);
            Put(h, s, 0, 0, t, std::vector<int>(t.size(), fi));
            SetSel(h, s, 0, 0);
            // Cleared last: text set by the program doesn't count as modified. That is also why
            // EN_CHANGE is sent here instead of through Changed, which would set the flag.
            s.modified = false;
            if (s.mask & ENM_CHANGE)
                Kit::Command(h, GetParent(h), EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT: {
            if (!wp || !lp)
                return 0;
            std::wstring crlf;
            for (wchar_t c : s.text)
                crlf += c == L'\r' ? std::wstring(L"\r\n") : std::wstring(1, c);
            // `wp` counts the terminator, so at most wp - 1 characters are copied. Each stored CR
            // has become CR LF by now.
            size_t k = std::min<size_t>(wp - 1, crlf.size());
            std::copy_n(crlf.begin(), k, reinterpret_cast<LPWSTR>(lp));
            reinterpret_cast<LPWSTR>(lp)[k] = 0;
            return static_cast<LRESULT>(k);
        }
        case WM_GETTEXTLENGTH:
            // Each paragraph end counts twice, to match what WM_GETTEXT writes: "a", a mark and
            // "b" give 4.
            return n + std::count(s.text.begin(), s.text.end(), L'\r');
        case WM_ENABLE:
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_SETFOCUS:
            s.focused = true;
            InvalidateRect(h, nullptr, FALSE);
            Kit::Command(h, GetParent(h), EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            InvalidateRect(h, nullptr, FALSE);
            Kit::Command(h, GetParent(h), EN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            Key(h, s, wp);
            return 0;
        case WM_CHAR:
            CharIn(h, s, static_cast<wchar_t>(wp));
            return 0;
        case WM_SETCURSOR: {
            if (LOWORD(lp) != HTCLIENT)
                break;
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(h, &p);
            bool over = false;
            // A nonzero answer means that the parent has dealt with the cursor, so it isn't set
            // here.
            if (LinkNotify(h, s, WM_SETCURSOR, wp, lp, p, &over))
                return TRUE;
            SetCursor(LoadCursorW(nullptr, over ? IDC_HAND : IDC_IBEAM));
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            // The parent sees a click on a link first. If it takes it, neither the focus nor the
            // selection changes.
            if (LinkNotify(h, s, msg, wp, lp, p))
                return 0;
            if (GetFocus() != h)
                SetFocus(h);
            int at = CharAt(h, s, p);
            SetSel(h, s, (wp & MK_SHIFT) ? s.anchor : at, at);
            s.tracking = true;
            // With the capture, the drag goes on when the pointer leaves the window.
            SetCapture(h);
            return 0;
        }
        case WM_MOUSEMOVE: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (s.tracking && GetCapture() == h) {
                SetSel(h, s, s.anchor, CharAt(h, s, p));
                return 0;
            }
            LinkNotify(h, s, msg, wp, lp, p);
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            bool was = s.tracking;
            if (msg == WM_LBUTTONUP && s.tracking) {
                // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this
                // procedure.
                s.tracking = false;
                if (GetCapture() == h)
                    ReleaseCapture();
            }
            if (LinkNotify(h, s, msg, wp, lp, p))
                return 0;
            (void)was;
            // Left to DefWindowProcW, which turns it into WM_CONTEXTMENU.
            if (msg == WM_RBUTTONUP)
                break;
            return 0;
        }
        case WM_CAPTURECHANGED:
            s.tracking = false;
            return 0;
        case WM_MOUSEWHEEL: {
            int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
            // Three lines a notch. Turning the wheel forward gives a positive delta, which has to
            // scroll up, hence the minus sign.
            ScrollBy(h, s, -3 * notches);
            return 0;
        }
        case WM_VSCROLL: {
            // VisibleFrom reads the lines without laying them out itself.
            Layout(h, s);
            int page = VisibleFrom(h, s, s.firstLine);
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    ScrollBy(h, s, -1);
                    break;
                case SB_LINEDOWN:
                    ScrollBy(h, s, 1);
                    break;
                case SB_PAGEUP:
                    ScrollBy(h, s, -page);
                    break;
                case SB_PAGEDOWN:
                    ScrollBy(h, s, page);
                    break;
                case SB_TOP:
                    ScrollBy(h, s, -s.firstLine);
                    break;
                case SB_BOTTOM:
                    ScrollBy(h, s, static_cast<int>(s.lines.size()));
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: {
                    int y = static_cast<short>(HIWORD(wp));
                    int li = 0;
                    while (li + 1 < static_cast<int>(s.lines.size()) &&
                           s.lines[static_cast<size_t>(li) + 1].y - s.lines[0].y <= y)
                        ++li;
                    ScrollBy(h, s, li - s.firstLine);
                    break;
                }
            }
            return 0;
        }
        case EM_GETSEL: {
            DWORD a = static_cast<DWORD>(std::min(s.anchor, s.caret)),
                  b = static_cast<DWORD>(std::max(s.anchor, s.caret));
            if (wp)
                *reinterpret_cast<DWORD*>(wp) = a;
            if (lp)
                *reinterpret_cast<DWORD*>(lp) = b;
            // The return value has 16 bits for each end, so -1 says that they don't fit. The two
            // pointers receive the full values.
            return a > 0xFFFF || b > 0xFFFF ? -1 : static_cast<LRESULT>(MAKELONG(a, b));
        }
        case EM_SETSEL:
        case EM_EXSETSEL: {
            LONG a, b;
            if (msg == EM_SETSEL) {
                a = static_cast<LONG>(static_cast<INT_PTR>(wp));
                b = static_cast<LONG>(lp);
            } else {
                auto* r = reinterpret_cast<CHARRANGE*>(lp);
                if (!r)
                    return 0;
                a = r->cpMin;
                b = r->cpMax;
            }
            // A negative start drops the selection and leaves the caret where it is. A negative
            // end means the end of the text, so 0 and -1 select everything.
            if (a < 0) {
                SetSel(h, s, s.caret, s.caret);
            } else {
                if (b < 0)
                    b = n;
                // The lower end is the anchor; the caret goes to the far end.
                SetSel(h, s, std::min(a, b), std::max(a, b));
            }
            return std::max(s.anchor, s.caret);
        }
        case EM_EXGETSEL:
            if (auto* r = reinterpret_cast<CHARRANGE*>(lp))
                *r = CHARRANGE{std::min(s.anchor, s.caret), std::max(s.anchor, s.caret)};
            return 0;
        case EM_REPLACESEL:
            if (lp)
                ReplaceSel(h, s, reinterpret_cast<LPCWSTR>(lp));
            return 0;
        case EM_GETSELTEXT: {
            int a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
            std::wstring t = s.text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
            // The message carries no buffer size, so the caller must provide room for the
            // converted text and its terminator. Without a buffer, only the length is returned.
            int k = WideCharToMultiByte(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()),
                                        reinterpret_cast<LPSTR>(lp), lp ? 0x7FFFFFFF : 0, nullptr, nullptr);
            if (lp)
                reinterpret_cast<LPSTR>(lp)[k] = 0;
            return k;
        }
        case EM_GETTEXTRANGE: {
            auto* tr = reinterpret_cast<TEXTRANGEA*>(lp);
            if (!tr || !tr->lpstrText)
                return 0;
            int a = std::clamp<int>(tr->chrg.cpMin, 0, n);
            // A negative end means up to the end of the text. Otherwise it is kept between `a` and
            // `n`, so a reversed range gives an empty string.
            int b = tr->chrg.cpMax < 0 ? n : std::clamp<int>(tr->chrg.cpMax, a, n);
            std::wstring t = s.text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
            int k = WideCharToMultiByte(CP_ACP, 0, t.c_str(), static_cast<int>(t.size()), tr->lpstrText,
                                        0x7FFFFFFF, nullptr, nullptr);
            tr->lpstrText[k] = 0;
            return k;
        }
        case EM_SETCHARFORMAT:
            return SetFormat(h, s, wp, reinterpret_cast<const CHARFORMAT2A*>(lp));
        case EM_GETCHARFORMAT:
            return GetFormat(s, wp, reinterpret_cast<CHARFORMAT2A*>(lp));
        case EM_SETEVENTMASK: {
            DWORD old = s.mask;
            s.mask = static_cast<DWORD>(lp);
            return old;
        }
        case EM_GETEVENTMASK:
            return s.mask;
        case EM_EXLIMITTEXT:
            // Zero selects 65536. EM_LIMITTEXT below does the same, but takes its value from `wp`
            // instead of `lp`.
            s.limit = lp ? static_cast<int>(std::min<LPARAM>(lp, 0x7FFFFFFE)) : 65536;
            return 0;
        case EM_LIMITTEXT:
            s.limit = wp ? static_cast<int>(std::min<WPARAM>(wp, 0x7FFFFFFE)) : 65536;
            return 0;
        case EM_GETLIMITTEXT:
            return s.limit;
        case EM_STREAMIN:
            if (Kit::StyleOf(h) & ES_READONLY) {
                // Streaming is the program's own change: it goes in even when the user may not type.
            }
            return StreamIn(h, s, wp, reinterpret_cast<EDITSTREAM*>(lp));
        case EM_SETBKGNDCOLOR: {
            COLORREF old = s.sysBack ? GetSysColor(COLOR_WINDOW) : s.back;
            s.sysBack = wp != 0;
            s.back = static_cast<COLORREF>(lp);
            InvalidateRect(h, nullptr, FALSE);
            return old;
        }
        case EM_SETREADONLY: {
            DWORD st = Kit::StyleOf(h);
            // The window style is the only record of the read-only state; Key, CharIn and Paint
            // look it up there each time.
            SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(wp ? st | ES_READONLY : st & ~ES_READONLY));
            InvalidateRect(h, nullptr, FALSE);
            return TRUE;
        }
        case EM_HIDESELECTION:
            s.hideSel = wp != 0;
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case EM_GETMODIFY:
            return s.modified;
        case EM_SETMODIFY:
            s.modified = wp != 0;
            return 0;
        // Answered with 0: the control keeps no undo history and doesn't look for addresses in the
        // text.
        case EM_CANUNDO:
        case EM_UNDO:
        case EM_CANPASTE:
        case EM_AUTOURLDETECT:
            return 0;
        case EM_GETLINECOUNT:
            Layout(h, s);
            return static_cast<LRESULT>(s.lines.size());
        case EM_LINEINDEX: {
            Layout(h, s);
            int li = static_cast<int>(static_cast<INT_PTR>(wp));
            // A negative index stands for the line with the caret. An index past the last line
            // returns -1.
            if (li < 0)
                li = LineOf(s, s.caret);
            return li < static_cast<int>(s.lines.size()) ? s.lines[static_cast<size_t>(li)].start : -1;
        }
        case EM_LINELENGTH: {
            Layout(h, s);
            int at = static_cast<int>(static_cast<INT_PTR>(wp));
            if (at < 0)
                at = s.caret;
            return at > n ? 0 : s.lines[static_cast<size_t>(LineOf(s, at))].len;
        }
        case EM_LINEFROMCHAR:
        case EM_EXLINEFROMCHAR: {
            Layout(h, s);
            // The two messages carry the position in different parameters. A negative one means
            // the caret.
            int at = static_cast<int>(msg == EM_LINEFROMCHAR ? static_cast<INT_PTR>(wp) : lp);
            return LineOf(s, at < 0 ? s.caret : std::min(at, n));
        }
        case EM_GETFIRSTVISIBLELINE:
            return s.firstLine;
        case EM_LINESCROLL:
            ScrollBy(h, s, static_cast<int>(lp));
            return TRUE;
        case EM_SCROLL: {
            Layout(h, s);
            // Remembered because ScrollBy clamps: the low word of the result is the number of
            // lines really scrolled, which may be less than asked for.
            int before = s.firstLine, page = VisibleFrom(h, s, s.firstLine);
            int by = wp == SB_LINEUP     ? -1
                     : wp == SB_LINEDOWN ? 1
                     : wp == SB_PAGEUP   ? -page
                     : wp == SB_PAGEDOWN ? page
                                         : 0;
            ScrollBy(h, s, by);
            return MAKELONG(static_cast<WORD>(s.firstLine - before), TRUE);
        }
        case EM_SCROLLCARET:
            ShowCaret(h, s);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case EM_CHARFROMPOS: {
            auto* pt = reinterpret_cast<POINTL*>(lp);
            if (!pt)
                return -1;
            return CharAt(h, s, POINT{pt->x, pt->y});
        }
        case EM_POSFROMCHAR: {
            auto* pt = reinterpret_cast<POINTL*>(wp);
            int at = static_cast<int>(lp);
            // `n` itself is allowed: it is the position after the last character.
            if (!pt || at < 0 || at > n)
                return -1;
            POINT p = PosOf(h, s, at);
            pt->x = p.x;
            pt->y = p.y;
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

namespace User {

LRESULT CALLBACK TooltipProc(HWND, UINT, WPARAM, LPARAM);

void RegisterRichControls() {
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive.
    WNDCLASSEXW rich{
        sizeof(rich), CS_DBLCLKS | CS_GLOBALCLASS,     RichEditProc, 0,       sizeof(LONG_PTR), nullptr,
        nullptr,      LoadCursorW(nullptr, IDC_IBEAM), nullptr,      nullptr, L"RichEdit20A",   nullptr};
    AddClass(rich, true);
    // Both class names share one procedure, so messages such as EM_GETSELTEXT return ANSI text
    // under either name.
    rich.lpszClassName = L"RichEdit20W";
    AddClass(rich, true);
    WNDCLASSEXW tip{sizeof(tip),      CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS,
                    TooltipProc,      0,
                    sizeof(LONG_PTR), nullptr,
                    nullptr,          LoadCursorW(nullptr, IDC_ARROW),
                    nullptr,          nullptr,
                    TOOLTIPS_CLASSW,  nullptr};
    AddClass(tip, true);
}

}  // namespace User
