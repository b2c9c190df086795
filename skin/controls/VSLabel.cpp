/*
 * Paints a static text control without the system's help. WindowProc answers the paint, text and
 * font messages from the label's own members and leaves the rest to CWnd. The text is held in
 * m_text and the font in m_font, with GetTextFont finding a substitute while m_font is empty.
 * Setters change a member and then call Redraw, which makes Paint run at once if there is a
 * window. Paint and TextClipped both take their DrawText flags from StyleFormat, so the style bits
 * shape drawing and measuring alike.
 */
#include "VSLabel.h"

#include "../engine/VSVersion.h"
#include "SkinPalette.h"

IMPLEMENT_DYNAMIC(CVSLabel, CWnd)

CVSLabel::CVSLabel()
    : m_textColor(static_cast<COLORREF>(GetSkinColor(SKCLR_LBTEXT))),
      m_disabledTextColor(static_cast<COLORREF>(GetSkinColor(SKCLR_LBLDISABLEDTEXT))),
      m_backColor(static_cast<COLORREF>(GetSkinColor(SKCLR_LBBACK))),
      m_disabledBackColor(static_cast<COLORREF>(GetSkinColor(SKCLR_LBBACK))) {}

CVSLabel::~CVSLabel() = default;

// Catches the style for windows created through MFC; SubclassLabel does the same for a window that
// already exists.
BOOL CVSLabel::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.dwExStyle & WS_EX_TRANSPARENT)
        m_transparent = TRUE;
    return CWnd::PreCreateWindow(cs);
}

BOOL CVSLabel::SubclassLabel(HWND window) {
    // The text must be read before subclassing: afterwards WM_GETTEXT is answered from m_text,
    // which would still be empty.
    int length = ::GetWindowTextLengthW(window);
    CString text;
    ::GetWindowTextW(window, text.GetBuffer(length + 1), length + 1);
    text.ReleaseBuffer();
    m_text = text;
    BOOL subclassed = SubclassWindow(window);
    LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    // The flag takes over from the style, which is removed from the window; Paint brings in the
    // parent's background itself.
    if (exStyle & WS_EX_TRANSPARENT) {
        m_transparent = TRUE;
        ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
    }
    return subclassed;
}

// The handle may belong to the label, the parent or the system, so a caller must not delete it.
// Without a window no parent is found and the stock font is the fallback.
HFONT CVSLabel::GetTextFont() {
    if (m_font.GetSafeHandle())
        return static_cast<HFONT>(m_font.GetSafeHandle());
    if (HWND parent = ::GetParent(m_hWnd))
        if (auto font = reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)))
            return font;
    return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

HICON CVSLabel::SetIcon(HICON icon) {
    HICON previous = m_icon;
    m_icon = icon;
    // Repaints before returning, so the label no longer shows the previous icon when the caller
    // gets it back and may destroy it.
    Redraw(TRUE);
    return previous;
}

void CVSLabel::Redraw(BOOL redraw) {
    // The handle test lets setters be used before the window exists; RedrawWindow would take a
    // null handle to mean the desktop.
    if (redraw && m_hWnd)
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CVSLabel::SetText(LPCTSTR text, BOOL redraw) {
    m_text = text ? text : L"";
    Redraw(redraw);
}

void CVSLabel::SetBackColor(COLORREF color, BOOL redraw) {
    // One colour serves both states, so disabling a label does not change its background.
    m_backColor = m_disabledBackColor = color;
    Redraw(redraw);
}

void CVSLabel::SetTextColor(COLORREF color, BOOL redraw) {
    m_textColor = color;
    Redraw(redraw);
}

void CVSLabel::SetDisabledTextColor(COLORREF color, BOOL redraw) {
    m_disabledTextColor = color;
    Redraw(redraw);
}

void CVSLabel::SetTransparent(BOOL on, BOOL redraw) {
    // Compares truth values, since a BOOL may hold any non-zero number: 2 on a transparent label
    // counts as no change and causes no repaint.
    if (!on == !m_transparent)
        return;
    m_transparent = on ? TRUE : FALSE;
    Redraw(redraw);
}

// Works without a window too, starting from GetTextFont. A label that was borrowing its parent's
// font gets a changed copy of its own and no longer follows the parent's.
template <class Change>
void CVSLabel::ChangeFont(Change change, BOOL redraw) {
    LOGFONTW description = {};
    HFONT current =
        m_hWnd ? reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)) : GetTextFont();
    if (!current || !::GetObjectW(current, sizeof(description), &description))
        return;
    change(description);
    SetLogFont(&description, redraw);
}

void CVSLabel::SetFontName(LPCTSTR face, BOOL redraw) {
    ChangeFont(
        [&](LOGFONTW& d) {
            lstrcpynW(d.lfFaceName, face ? face : L"", LF_FACESIZE);
            d.lfCharSet = static_cast<BYTE>(GetVSVersion().GetCharset());
        },
        redraw);
}

void CVSLabel::SetFontSize(int points, BOOL redraw) {
    if (points <= 0)
        return;
    // Negative for character height at 96 dots per inch: 12 points give 12 * 96 / 72 = 16, so -16.
    ChangeFont([&](LOGFONTW& d) { d.lfHeight = -MulDiv(points, 96, 72); }, redraw);
}

void CVSLabel::SetFontBold(BOOL on, BOOL redraw) {
    ChangeFont([&](LOGFONTW& d) { d.lfWeight = on ? FW_BOLD : FW_NORMAL; }, redraw);
}

void CVSLabel::SetFontUnderline(BOOL on, BOOL redraw) {
    ChangeFont([&](LOGFONTW& d) { d.lfUnderline = on ? TRUE : FALSE; }, redraw);
}

void CVSLabel::SetFontItalic(BOOL on, BOOL redraw) {
    ChangeFont([&](LOGFONTW& d) { d.lfItalic = on ? TRUE : FALSE; }, redraw);
}

// A null description drops the label's own font, so GetTextFont goes back to the parent's; the
// answer is then FALSE, as it is when creation fails.
BOOL CVSLabel::SetLogFont(const LOGFONT* description, BOOL redraw) {
    m_font.DeleteObject();
    if (description)
        m_font.CreateFontIndirect(description);
    Redraw(redraw);
    return m_font.GetSafeHandle() != nullptr;
}

UINT CVSLabel::StyleFormat() const {
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
    UINT format = DT_WORDBREAK;
    // Right-aligned and centred labels do not wrap.
    if ((style & SS_TYPEMASK) == SS_RIGHT)
        format = DT_RIGHT;
    else if ((style & SS_TYPEMASK) == SS_CENTER)
        format = DT_CENTER;
    // DT_VCENTER works only together with DT_SINGLELINE, so a vertically centred label does not
    // wrap.
    if (style & SS_CENTERIMAGE)
        format |= DT_SINGLELINE | DT_VCENTER;
    if (style & 0xC000)
        format |= DT_WORD_ELLIPSIS | DT_SINGLELINE;
    if (style & 0x8000)
        format |= DT_PATH_ELLIPSIS | DT_SINGLELINE;
    if (style & 0x4000)
        format |= DT_END_ELLIPSIS | DT_SINGLELINE;
    return format;
}

// Draws through GetDC and not BeginPaint, so the window must be validated by hand; otherwise
// Windows would keep sending WM_PAINT. The DC is not clipped to the update region, so the whole
// client area is drawn.
void CVSLabel::Paint() {
    // The label has no frame, so its client DC covers all the window DC would (and the window layer keeps
    // a window's client picture apart from its frame's).
    HDC window = ::GetDC(m_hWnd);
    ::ValidateRect(m_hWnd, nullptr);
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    HWND parent = ::GetParent(m_hWnd);
    RECT inParent = client;
    ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&inParent), 2);
    bool skinned = parent && ::SendMessageW(parent, WM_SKIN_HASBACKGROUND, 0, 0) == 1;
    HDC dc = window;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    // Under a skinned parent the label is put together in a bitmap and copied over in one step,
    // whether it is transparent or not.
    if (skinned) {
        memory = ::CreateCompatibleDC(window);
        bitmap = ::CreateCompatibleBitmap(window, client.right, client.bottom);
        oldBitmap = ::SelectObject(memory, bitmap);
        dc = memory;
    }
    COLORREF oldBack = ::GetBkColor(dc);
    int oldMode = ::GetBkMode(dc);
    bool enabled = ::IsWindowEnabled(m_hWnd);
    // The background has to be down before the text. A skinned parent draws its part for inParent
    // into the bitmap; another parent repaints itself on the screen, with RDW_NOCHILDREN so that
    // this label is not painted again from inside its own paint.
    if (m_transparent) {
        if (skinned)
            ::SendMessageW(parent, WM_SKIN_DRAWBACKGROUND, reinterpret_cast<WPARAM>(memory),
                           reinterpret_cast<LPARAM>(&inParent));
        else if (parent)
            ::RedrawWindow(parent, &inParent, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW);
        ::SetBkMode(dc, TRANSPARENT);
    } else {
        COLORREF back = enabled ? m_backColor : m_disabledBackColor;
        HBRUSH brush = ::CreateSolidBrush(back);
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
        ::SetBkColor(dc, back);
    }
    if (m_icon) {
        ::DrawIcon(dc, 0, 0, m_icon);
    } else if (!m_text.IsEmpty()) {
        // GetTextColor is virtual, so a derived label can choose the enabled colour; the disabled
        // one comes straight from the member.
        COLORREF oldText = ::SetTextColor(dc, enabled ? GetTextColor() : m_disabledTextColor);
        HGDIOBJ oldFont = ::SelectObject(dc, GetTextFont());
        // m_format is combined with the style's flags, so it can add flags but not take one away.
        RECT text = client;
        ::DrawTextW(dc, m_text.GetString(), -1, &text, StyleFormat() | m_format);
        ::SelectObject(dc, oldFont);
        ::SetTextColor(dc, oldText);
    }
    if (m_transparent)
        ::SetBkMode(dc, oldMode);
    else
        ::SetBkColor(dc, oldBack);
    if (memory) {
        ::BitBlt(window, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, oldBitmap);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
    }
    ::ReleaseDC(m_hWnd, window);
}

// Answers 0 for a label that is empty or hidden, also when a parent hides it.
LRESULT CVSLabel::TextClipped() {
    if (m_text.IsEmpty() || !::IsWindowVisible(m_hWnd))
        return 0;
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ oldFont = ::SelectObject(dc, GetTextFont());
    RECT measured = {0, 0, client.right, 32767};
    ::DrawTextW(dc, m_text.GetString(), -1, &measured, StyleFormat() | DT_CALCRECT);
    ::SelectObject(dc, oldFont);
    ::ReleaseDC(m_hWnd, dc);
    return measured.right > client.right || measured.bottom > client.bottom || measured.left < client.left ||
                   measured.top < client.top
               ? 1
               : 0;
}

LRESULT CVSLabel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCPAINT:
            return 0;
        // Claims the erase as done, because Paint covers the whole client area.
        case WM_ERASEBKGND:
            return TRUE;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ENABLE: {
            // The base class goes first; the repaint is then needed because Paint picks its
            // colours by the enabled state.
            LRESULT result = CWnd::WindowProc(message, wParam, lParam);
            ::InvalidateRect(m_hWnd, nullptr, TRUE);
            return result;
        }
        case WM_SETFONT: {
            LOGFONTW description = {};
            if (wParam && ::GetObjectW(reinterpret_cast<HFONT>(wParam), sizeof(description), &description)) {
                // A font that arrives by message gets the product's character set, while one
                // passed straight to SetLogFont keeps its own.
                description.lfCharSet = static_cast<BYTE>(GetVSVersion().GetCharset());
                SetLogFont(&description, LOWORD(lParam) == 1);
            }
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetTextFont());
        case WM_SETTEXT:
            // CWnd does not see the new text, so m_text stays the one copy that drawing and
            // WM_GETTEXT rely on.
            m_text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
            ::InvalidateRect(m_hWnd, nullptr, TRUE);
            return TRUE;
        case WM_GETTEXT: {
            int length = m_text.GetLength();
            // The buffer must hold the whole text and its terminator, or nothing is copied: 5
            // characters need a wParam of at least 6, and the answer is then 5.
            if (static_cast<int>(wParam) < length + 1 || !lParam)
                return 0;
            lstrcpynW(reinterpret_cast<LPWSTR>(lParam), m_text.GetString(), length + 1);
            return length;
        }
        case WM_GETTEXTLENGTH:
            return m_text.GetLength();
        case WM_SKIN_TEXTCLIPPED:
            return TextClipped();
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}
