/*
 * Runs an owner-drawn push button whose look follows m_state. The mouse handlers and the space key
 * branch of WindowProc change that state and call Redraw, which leads to DrawItem; it picks an
 * image from the state, builds the face from slices and draws the caption over it. Notify reports
 * to the parent as WM_COMMAND. Font changes meet in SetLogFont, which rebuilds m_font, and the
 * drawing code asks for the font back through WM_GETFONT. The drop-down variant lets a press run
 * through here first and then hands it to the parent.
 */
#include "VSButton.h"

#include "../engine/VSVersion.h"
#include "DrawHelpers.h"
#include "SkinPalette.h"
#include "UiTestEvents.h"

IMPLEMENT_DYNAMIC(CVSButton, CButton)
IMPLEMENT_DYNAMIC(CVSDropDownButton, CVSButton)

BEGIN_MESSAGE_MAP(CVSButton, CButton)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONDBLCLK()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEHOVER()
ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

CVSButton::CVSButton()
    : m_normalCursor(LoadCursorW(nullptr, IDC_ARROW)), m_hoverCursor(LoadCursorW(nullptr, IDC_ARROW)) {}

CVSButton::~CVSButton() {
    m_font.DeleteObject();
}

// BS_OWNERDRAW is added to the caller's style, because without it Windows sends no WM_DRAWITEM and
// DrawItem would not run.
BOOL CVSButton::Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    if (!CButton::Create(caption, style | BS_OWNERDRAW, rect, parent, id))
        return FALSE;
    // SetImage may have been called before the window existed, when it could only store the list,
    // so the size is taken here.
    if (m_template)
        FitToImage();
    EnableToolTips(TRUE);
    return TRUE;
}

// MFC reads -1 as no tool; 0 makes the whole button count as one.
INT_PTR CVSButton::OnToolHitTest(CPoint, void*) const {
    return 0;
}

void CVSButton::FitToImage() {
    SkinSize size = GetImageListIconSize(m_images);
    SetWindowPos(nullptr, 0, 0, size.first, size.second, SWP_NOMOVE | SWP_NOZORDER);
}

void CVSButton::SetImage(CImageList* images, int baseIndex, BOOL isTemplate) {
    m_images = images;
    m_baseIndex = baseIndex;
    m_template = isTemplate;
    if (m_hWnd && isTemplate)
        FitToImage();
}

void CVSButton::SetOffsets(int left, int right) {
    m_left = left;
    m_right = right;
}

int CVSButton::SetVerticalOffsets(int top, int bottom) {
    m_top = top;
    m_bottom = bottom;
    return top;
}

UINT CVSButton::SetTextFormat(UINT format) {
    if (format == 0)
        return 0;
    UINT previous = m_textFormat;
    m_textFormat = format;
    return previous;
}

void CVSButton::SetTruncateText(BOOL truncate) {
    m_truncate = truncate;
}

void CVSButton::SetTextColors(COLORREF normal, COLORREF selected, COLORREF over, COLORREF focus,
                              COLORREF disabled, COLORREF shadow, BOOL redraw) {
    m_normalColor = normal;
    m_selectedColor = selected;
    m_overColor = over;
    m_focusColor = focus;
    m_disabledColor = disabled;
    m_shadowColor = shadow;
    // From here on CaptionColor takes these colours for every state and no longer asks the
    // palette, so a caller must supply the whole set.
    m_colorsSet = TRUE;
    if (redraw)
        Redraw();
}

// Also turns the font bold, so a caller that wants a regular caption must call SetFontBold(FALSE)
// afterwards.
void CVSButton::ShowWindowText(BOOL show, BOOL redraw) {
    m_showText = show;
    LOGFONTW font = {};
    if (GetObjectW(ButtonFont(), sizeof font, &font)) {
        font.lfWeight = FW_BOLD;
        SetLogFont(font, FALSE);
    }
    if (redraw)
        Redraw();
}

BOOL CVSButton::SetLogFont(const LOGFONTW& font, BOOL redraw) {
    // The font may be a copy of the button's own, so it is read before the old one goes.
    LOGFONTW made = font;
    made.lfCharSet = static_cast<BYTE>(GetVSVersion().GetCharset());
    // A CFont must be empty before it can take a new handle. If creation then fails, m_font stays
    // empty and ButtonFont makes the default font at the next request.
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&made);
    if (redraw)
        Redraw();
    return m_font.GetSafeHandle() != nullptr;
}

// The font is asked for by message, so the window must exist; a button without its own font starts
// from ButtonFont's default. As the result is stored, changes add up: bold and then italic gives
// both.
template <class Change>
void CVSButton::ApplyFontChange(Change change, BOOL redraw) {
    HFONT current = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0));
    LOGFONTW font = {};
    if (!current || !GetObjectW(current, sizeof font, &font))
        return;
    change(font);
    SetLogFont(font, redraw);
}

void CVSButton::SetFontName(LPCWSTR face, BOOL redraw) {
    ApplyFontChange([face](LOGFONTW& font) { lstrcpynW(font.lfFaceName, face, LF_FACESIZE); }, redraw);
}

void CVSButton::SetFontSize(int points, BOOL redraw) {
    if (points <= 0)
        return;
    // Converts points to pixels at 96 dots per inch; the minus sign asks for character height, not
    // cell height. For 8 points, 8 * 96 / 72 is 10.67, rounded to 11, so lfHeight is -11.
    ApplyFontChange([points](LOGFONTW& font) { font.lfHeight = -MulDiv(points, 96, 72); }, redraw);
}

void CVSButton::SetFontBold(BOOL bold, BOOL redraw) {
    ApplyFontChange([bold](LOGFONTW& font) { font.lfWeight = bold ? FW_BOLD : FW_NORMAL; }, redraw);
}

void CVSButton::SetFontUnderline(BOOL underline, BOOL redraw) {
    ApplyFontChange([underline](LOGFONTW& font) { font.lfUnderline = underline ? TRUE : FALSE; }, redraw);
}

void CVSButton::SetFontItalic(BOOL italic, BOOL redraw) {
    ApplyFontChange([italic](LOGFONTW& font) { font.lfItalic = italic ? TRUE : FALSE; }, redraw);
}

// Creates the default font at the first request and keeps it in m_font. The stock font is not
// stored, so a later call tries again.
HFONT CVSButton::ButtonFont() {
    if (!m_font.GetSafeHandle() && !CreateDefaultSkinFont(&m_font))
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return static_cast<HFONT>(m_font.GetSafeHandle());
}

// RDW_UPDATENOW paints before this returns, so DrawItem runs inside the handler that called, and
// it may change m_state itself.
void CVSButton::Redraw() {
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Sent, not posted: the parent has finished handling the notification before the caller goes on.
void CVSButton::Notify(UINT code) {
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code),
                   reinterpret_cast<LPARAM>(m_hWnd));
}

// Uses the cursor's position at this moment, since DrawItem has no mouse message to take a point
// from.
bool CVSButton::CursorInside() const {
    POINT cursor;
    GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    return PtInRect(&client, cursor);
}

// The order sets the priority: disabled, pressed, hover, focus, normal. A focused button under the
// mouse thus gets the hover colour.
COLORREF CVSButton::CaptionColor(UINT itemState) const {
    if (itemState & ODS_DISABLED)
        return m_colorsSet ? m_disabledColor : GetSkinColor(SKCLR_BTNDISABLED);
    if (m_state == StatePressed)
        return m_colorsSet ? m_selectedColor : GetSkinColor(SKCLR_BTNSELECTED);
    if (m_state == StateHover)
        return m_colorsSet ? m_overColor : GetSkinColor(SKCLR_BTNOVER);
    if (itemState & ODS_FOCUS)
        return m_colorsSet ? m_focusColor : GetSkinColor(SKCLR_BTNFOCUS);
    return m_colorsSet ? m_normalColor : GetSkinColor(SKCLR_BTNNORMAL);
}

void CVSButton::DrawItem(LPDRAWITEMSTRUCT item) {
    if (!::IsWindow(m_hWnd))
        return;
    HWND parent = ::GetParent(m_hWnd);
    RECT inParent;
    ::GetWindowRect(m_hWnd, &inParent);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&inParent), 2);
    int width = inParent.right - inParent.left;
    int height = inParent.bottom - inParent.top;

    HDC window = item->hDC;
    HDC memory = nullptr;
    HBITMAP memoryBitmap = nullptr;
    HGDIOBJ memoryOld = nullptr;
    // A parent that answers 1 paints its background into a bitmap, and the button is finished
    // there before it reaches the screen. Another parent repaints itself on the screen under the
    // button; RDW_NOCHILDREN keeps that from asking this button to draw again in the middle of its
    // own drawing.
    if (::SendMessageW(parent, WM_VSCANPAINTBACKGROUND, 0, 0) == 1) {
        memory = CreateCompatibleDC(window);
        memoryBitmap = CreateCompatibleBitmap(window, width, height);
        memoryOld = SelectObject(memory, memoryBitmap);
        ::SendMessageW(parent, WM_VSPAINTBACKGROUND, reinterpret_cast<WPARAM>(memory),
                       reinterpret_cast<LPARAM>(&inParent));
    } else {
        ::RedrawWindow(parent, &inParent, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_NOCHILDREN);
    }
    HDC dc = memory ? memory : window;

    // The offsets count from m_baseIndex: with a base of 10 and the default offsets, normal is 10,
    // pressed 11, hover 12, focus 13 and disabled 14. While hover is suppressed, a hovered button
    // falls through to the focus or normal image.
    int index = m_baseIndex + m_normalOffset;
    if (item->itemState & ODS_DISABLED) {
        index = m_baseIndex + m_disabledOffset;
    } else if (m_state == StateHover && !m_suppressHover) {
        index = m_baseIndex + m_hoverOffset;
    } else if (m_state == StatePressed) {
        // A press of the space key does not follow the cursor.
        if (m_spaceHeld || CursorInside()) {
            index = m_baseIndex + m_pressedOffset;
        } else {
            // The press went out of the button: it looks released again.
            if (item->itemState & ODS_FOCUS)
                index = m_baseIndex + m_focusOffset;
            // Ends the press during painting. With m_capturing clear, a move back into the button
            // gives StateHover and not StatePressed.
            m_state = StateNormal;
            m_capturing = FALSE;
            ::InvalidateRect(m_hWnd, nullptr, TRUE);
        }
    } else if (item->itemState & ODS_FOCUS) {
        index = m_baseIndex + m_focusOffset;
    }

    RECT client;
    ::GetClientRect(m_hWnd, &client);
    if (m_images && m_images->GetSafeHandle()) {
        // A strip may have fewer images than there are states: with base 0 and three images, focus
        // (3) and disabled (4) both show image 0.
        if (index >= m_images->GetImageCount())
            index = m_baseIndex;
        IMAGEINFO info = {};
        if (m_template && m_images->GetImageInfo(index, &info)) {
            HIMAGELIST images = m_images->GetSafeHandle();
            int imageWidth = info.rcImage.right - info.rcImage.left;
            int imageHeight = info.rcImage.bottom - info.rcImage.top;
            int faceWidth = item->rcItem.right - item->rcItem.left;
            int faceHeight = item->rcItem.bottom - item->rcItem.top;
            HDC face = CreateCompatibleDC(window);
            HBITMAP faceBitmap = CreateCompatibleBitmap(window, faceWidth, faceHeight);
            HGDIOBJ faceOld = SelectObject(face, faceBitmap);
            // The outer slices keep their width and the middle takes up the rest. With m_left 4,
            // m_right 6, an image 20 wide and a button 100 wide, source columns 4 to 13 stretch
            // over 90 pixels from x = 4, and the right slice goes from source x = 14 to x = 94.
            // The insets must add up to less than both widths to leave a middle.
            if (m_left > 0)
                CopyImageListSlice(images, index, face, 0, 0, m_left, client.bottom, 0, 0);
            StretchImageListSlice(images, index, face, m_left, 0, client.right - m_left - m_right,
                                  client.bottom, m_left, 0, imageWidth - m_left - m_right, imageHeight);
            if (m_right > 0)
                CopyImageListSlice(images, index, face, client.right - m_right, 0, m_right, client.bottom,
                                   imageWidth - m_right, 0);
            SkinTransparentBlt(dc, 0, 0, faceWidth, faceHeight, face, 0, 0, faceWidth, faceHeight,
                               SKIN_KEY_COLOR);
            // GDI does not delete a bitmap that is still selected into a DC, so the old one goes
            // back first.
            SelectObject(face, faceOld);
            DeleteObject(faceBitmap);
            DeleteDC(face);
        }
    }

    // The colour is worked out after the image choice, which may have set m_state back to normal,
    // so the caption matches a released face.
    DrawCaption(dc, CaptionColor(item->itemState), client, (item->itemState & ODS_DISABLED) != 0);

    if (memory) {
        SkinTransparentBlt(window, 0, 0, width, height, memory, 0, 0, width, height, SKIN_KEY_COLOR);
        SelectObject(memory, memoryOld);
        DeleteObject(memoryBitmap);
        DeleteDC(memory);
    }
}

void CVSButton::DrawCaption(HDC dc, COLORREF color, const RECT& rect, BOOL) {
    if (!m_showText)
        return;
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0)));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    char buffer[512] = {};
    GetWindowTextA(m_hWnd, buffer, sizeof buffer);
    // Shortening works on this copy; the window's own text stays whole.
    std::string text = buffer;
    RECT area = {rect.left + m_left, rect.top + m_top, rect.right - m_right, rect.bottom - m_bottom};
    if (m_state == StatePressed)
        OffsetRect(&area, 1, 1);
    if (m_truncate)
        ShortenTextToWidth(dc, area.right - area.left, text);
    COLORREF oldColor = SetTextColor(dc, color);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area, m_textFormat);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

namespace {

// Measures with the font selected into the DC, so DrawCaption selects its font before it shortens
// the text.
int TextWidth(HDC dc, const std::string& text) {
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void TrimTrailingSpaces(std::string& text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

}  // namespace

// For "Save All Files" the tries are "Save All F.", "Save A.", "S.", "S" and at last an empty
// text, stopping at the first that fits. A negative width leaves the text alone.
void CVSButton::ShortenTextToWidth(HDC dc, int width, std::string& text) {
    if (width < 0)
        return;
    TrimTrailingSpaces(text);
    text.erase(0, text.find_first_not_of(' '));
    // Measured without the padding it is drawn without, so a padded caption that fits stays whole.
    int measured = TextWidth(dc, text);
    while (measured > width && !text.empty()) {
        // Each pass makes the text at least one character shorter, as the period replaces a letter
        // and is not added, so the loop ends.
        TrimTrailingSpaces(text);
        if (!text.empty())
            text.pop_back();
        // Back to the first letter of the last word, which stays with a period.
        while (text.size() >= 2) {
            size_t last = text.size() - 1;
            char before = text[last - 1];
            if (before != ' ' && (last - 1 == 0 || text[last - 2] == ' ')) {
                text[last] = '.';
                break;
            }
            text.pop_back();
        }
        measured = TextWidth(dc, text);
    }
}

// The base handler is not called, so focus and capture are taken here. The capture brings the
// release to OnLButtonUp even when the mouse has left the button.
void CVSButton::OnLButtonDown(UINT, CPoint) {
    m_state = StatePressed;
    SetFocus();
    SetCapture();
    m_capturing = TRUE;
    Redraw();
}

// Windows sends this in place of the second WM_LBUTTONDOWN, so it must also act as a press. A
// double click inside the button thus notifies BN_CLICKED, BN_DOUBLECLICKED and BN_CLICKED again.
void CVSButton::OnLButtonDblClk(UINT flags, CPoint point) {
    OnLButtonDown(flags, point);
    Notify(BN_DOUBLECLICKED);
}

void CVSButton::OnLButtonUp(UINT, CPoint point) {
    if (::GetCapture() == m_hWnd)
        ReleaseCapture();
    m_capturing = FALSE;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    if (!PtInRect(&client, point)) {
        m_state = StateNormal;
    } else {
        // Set before the notification, so a parent that asks for the mouse state while handling
        // the click finds the press over.
        m_state = StateHover;
        Notify(BN_CLICKED);
    }
    Redraw();
}

void CVSButton::OnMouseMove(UINT flags, CPoint point) {
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    if (PtInRect(&client, point)) {
        // Dragging out sets StateNormal below but leaves m_capturing set, so coming back with the
        // button still down looks pressed again. If the button is up by then, the press ends and
        // the move counts as an ordinary entry.
        if (m_capturing) {
            if (flags & MK_LBUTTON) {
                m_state = StatePressed;
            } else {
                m_capturing = FALSE;
                m_state = StateNormal;
            }
        }
        if (m_state != StatePressed && m_state != StateHover) {
            Notify(VSBN_MOUSEENTER);
            m_state = StateHover;
        }
    } else if (!m_spaceHeld) {
        m_state = StateNormal;
    }
    if (m_savedCursor)
        SetCursor(m_hoverCursor);
    // Windows drops the tracking request once it has sent WM_MOUSELEAVE; OnMouseLeave clears
    // m_tracking so that the next move asks again.
    if (!m_capturing && !m_tracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
        m_tracking = TrackMouseEvent(&track);
    }
    Redraw();
}

// Does nothing while both cursors are the same, as the constructor leaves them. A non-null
// m_savedCursor also marks that the hover cursor is showing, which OnMouseMove and WindowProc
// test.
void CVSButton::OnMouseHover(UINT, CPoint) {
    if (m_hoverCursor != m_normalCursor)
        m_savedCursor = SetCursor(m_hoverCursor);
}

void CVSButton::OnMouseLeave() {
    Notify(VSBN_MOUSELEAVE);
    m_tracking = FALSE;
    if (m_savedCursor) {
        SetCursor(m_savedCursor);
        m_savedCursor = nullptr;
    }
    m_state = StateNormal;
    Redraw();
}

LRESULT CVSButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Reports the background as erased, because DrawItem has the parent supply it; erasing
            // first would flicker.
            return TRUE;
        case WM_CREATE:
            return CButton::WindowProc(message, wParam, lParam) == -1 ? -1 : 0;
        case WM_SETFONT: {
            LOGFONTW font = {};
            // Builds a font of the button's own from the description, so the sender keeps its
            // handle. A null font has no description and leaves the current one in place.
            if (GetObjectW(reinterpret_cast<HFONT>(wParam), sizeof font, &font))
                SetLogFont(font, lParam == 1);
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(ButtonFont());
    }
    // This range takes in press, release and double click of the left, right and middle buttons.
    if (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK && m_savedCursor)
        SetCursor(m_hoverCursor);
    LRESULT result = CButton::WindowProc(message, wParam, lParam);
    // The base class has already handled the key, including the standard button's own click; this
    // part keeps the pressed look in step. m_spaceHeld lets that look last while the cursor is
    // elsewhere.
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && wParam == VK_SPACE) {
        if (message == WM_KEYDOWN) {
            m_state = StatePressed;
            m_spaceHeld = TRUE;
        } else {
            if (m_state != StateHover)
                m_state = StateNormal;
            m_spaceHeld = FALSE;
        }
        Redraw();
    }
    return result;
}

LRESULT CVSDropDownButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CVSButton::WindowProc(message, wParam, lParam);
    if (message == WM_LBUTTONDOWN) {
        // The base class has just taken the capture; it is given up so that the mouse messages
        // that follow can reach the parent.
        ReleaseCapture();
        m_capturing = FALSE;
        // The parent expects its own client coordinates: a press at (5, 8) in a button placed at
        // (180, 2) is posted as (185, 10).
        POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        HWND parent = ::GetParent(m_hWnd);
        ::MapWindowPoints(m_hWnd, parent, &at, 1);
        ::PostMessageW(parent, WM_LBUTTONDOWN, wParam, MAKELPARAM(at.x, at.y));
    }
    return result;
}
