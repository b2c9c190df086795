// The "Button" and "Static" classes the dialogs are made of, in the classic look.
#include "User.h"

namespace User {
namespace {

// Two window procedures keep their per-window data in three extra slots of the window: state bits,
// font handle and image handle, so the classes need room for three LONG_PTR values. Button input
// changes the state bits and invalidates; PaintButton later draws from those bits, the style and
// the text. A mouse press takes the capture, and a release inside the button goes to Click, which
// updates the check and then tells the parent. Statics use just the font and image slots, and both
// kinds ask the parent for a background brush or let it draw owner-drawn controls.
enum : int { kState = 0, kFont = sizeof(LONG_PTR), kImage = 2 * sizeof(LONG_PTR) };
// These bits sit above the check value, which fills the low two bits: 0x201 is a checked button
// with the focus.
enum : LONG_PTR { kPushed = 0x100, kFocused = 0x200 };

LONG_PTR State(HWND h) {
    return GetWindowLongPtrW(h, kState);
}
void SetState(HWND h, LONG_PTR s) {
    SetWindowLongPtrW(h, kState, s);
}
// Read from the style on each call, because BM_SETSTYLE can change the type of a live button.
UINT Type(HWND h) {
    return static_cast<UINT>(GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK);
}
bool IsPush(UINT t) {
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_USERBUTTON || t == BS_PUSHBOX;
}

// The parent handles this before the call returns and may destroy the control, so callers make it
// their last step.
void Notify(HWND h, WORD code) {
    SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// The parent may also set the DC's colours while answering. A control without a parent asks itself
// and ends up in DefWindowProcW. The brush stays with whoever supplied it; callers don't delete
// it.
HBRUSH ParentBrush(HWND h, HDC hdc, UINT msg) {
    HWND p = GetParent(h);
    auto b = reinterpret_cast<HBRUSH>(
        SendMessageW(p ? p : h, msg, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(h)));
    return b ? b : GetSysColorBrush(COLOR_3DFACE);
}

// Returns a copy, so the drawing that follows runs without the lock.
std::wstring Text(HWND h) {
    auto w = Get(h);
    if (!w)
        return {};
    Guard g(Lock());
    return w->text;
}

}  // namespace

// Disabled text as the classic look has it: embossed, a highlight one pixel down and right under the shadow.
void DrawDisabledText(HDC hdc, const std::wstring& text, RECT r, UINT format) {
    // The transparent background matters for the second pass: an opaque one would wipe out the
    // highlight just drawn. Mode and colour are put back for the caller.
    int mode = SetBkMode(hdc, TRANSPARENT);
    COLORREF ink = SetTextColor(hdc, GetSysColor(COLOR_3DHILIGHT));
    RECT lit = r;
    OffsetRect(&lit, 1, 1);
    DrawTextW(hdc, text.c_str(), -1, &lit, format);
    SetTextColor(hdc, GetSysColor(COLOR_3DSHADOW));
    DrawTextW(hdc, text.c_str(), -1, &r, format);
    SetTextColor(hdc, ink);
    SetBkMode(hdc, mode);
}

namespace {

// Text placed by the BS_LEFT/RIGHT/CENTER and BS_TOP/BOTTOM/VCENTER bits (the defaults when none is set);
// the rectangle the text took.
RECT DrawAligned(HDC hdc, const std::wstring& text, RECT r, DWORD style, UINT defH, UINT defV, bool enabled) {
    // BS_CENTER is BS_LEFT and BS_RIGHT together, so the full mask has to be tested first;
    // otherwise centred text would match BS_LEFT. BS_VCENTER is likewise BS_TOP plus BS_BOTTOM.
    UINT h = (style & BS_CENTER) == BS_CENTER ? DT_CENTER
             : (style & BS_LEFT)              ? DT_LEFT
             : (style & BS_RIGHT)             ? DT_RIGHT
                                              : defH;
    UINT v = (style & BS_VCENTER) == BS_VCENTER ? DT_VCENTER
             : (style & BS_TOP)                 ? DT_TOP
             : (style & BS_BOTTOM)              ? DT_BOTTOM
                                                : defV;
    bool multi = style & BS_MULTILINE;
    // The text is measured first and placed by hand, since DT_VCENTER and DT_BOTTOM work for
    // single lines only. Text 40 wide in a box from 0 to 100 starts at 30; text 120 wide starts at
    // -10 and sticks out on both sides.
    RECT calc = r;
    DrawTextW(hdc, text.c_str(), -1, &calc, DT_CALCRECT | (multi ? DT_WORDBREAK : DT_SINGLELINE));
    int tw = calc.right - calc.left, th = calc.bottom - calc.top;
    int x = h == DT_CENTER ? (r.left + r.right - tw) / 2 : h == DT_RIGHT ? r.right - tw : r.left;
    int y = v == DT_VCENTER ? (r.top + r.bottom - th) / 2 : v == DT_BOTTOM ? r.bottom - th : r.top;
    RECT at{x, y, x + tw, y + th};
    // The rectangle already fits the text, so the horizontal flag now just aligns the shorter
    // lines of a multi-line label.
    if (enabled)
        DrawTextW(hdc, text.c_str(), -1, &at, h | (multi ? DT_WORDBREAK : DT_SINGLELINE));
    else
        DrawDisabledText(hdc, text, at, h | (multi ? DT_WORDBREAK : DT_SINGLELINE));
    return at;
}

// BS_ICON and BS_BITMAP buttons show their image centred in place of the text.
bool DrawImage(HWND h, HDC hdc, RECT r, DWORD style, bool enabled) {
    // False tells the caller to draw the text instead, which happens when no image is set or the
    // style doesn't ask for one.
    HANDLE img = reinterpret_cast<HANDLE>(GetWindowLongPtrW(h, kImage));
    if (!img || !(style & (BS_ICON | BS_BITMAP)))
        return false;
    if (style & BS_ICON) {
        ICONINFO ii{};
        // Used for centring when the icon's size can't be read.
        int cx = 32, cy = 32;
        if (GetIconInfo(static_cast<HICON>(img), &ii)) {
            BITMAP bm{};
            if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm)) {
                cx = bm.bmWidth;
                // An icon without a colour bitmap stacks its two masks in one bitmap, so a mask 64
                // high means an icon 32 high.
                cy = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
            }
            // GetIconInfo creates these bitmaps for the caller; keeping them would leak on each
            // paint. The icon itself isn't deleted.
            if (ii.hbmColor)
                DeleteObject(ii.hbmColor);
            if (ii.hbmMask)
                DeleteObject(ii.hbmMask);
        }
        DrawIconEx(hdc, (r.left + r.right - cx) / 2, (r.top + r.bottom - cy) / 2, static_cast<HICON>(img), 0,
                   0, 0, nullptr, DI_NORMAL);
    } else {
        BITMAP bm{};
        GetObjectW(img, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ o = SelectObject(mem, img);
        BitBlt(hdc, (r.left + r.right - bm.bmWidth) / 2, (r.top + r.bottom - bm.bmHeight) / 2, bm.bmWidth,
               bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The image is taken out of the DC before the DC goes, so its owner can select or delete
        // it afterwards.
        SelectObject(mem, o);
        DeleteDC(mem);
    }
    (void)enabled;
    return true;
}

// The classic round radio button, pixel by pixel: a two-tone outer and inner ring round a white well.
void RadioRing(HDC hdc, RECT b, bool enabled) {
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // Squared distance from the pixel's centre to the middle of the 12 by 12 box; the
            // limits 16, 25 and 36 are radii 4, 5 and 6. Pixel (0,5) gives 30.25 + 0.25 = 30.5,
            // the outer ring, and its sum 5 puts it on the shadow side. Corner (0,0) gives 60.5
            // and keeps the background.
            double dx = x + 0.5 - 6, dy = y + 0.5 - 6, d2 = dx * dx + dy * dy;
            bool upperLeft = x + y < 11;
            int c = d2 < 16   ? (enabled ? COLOR_WINDOW : COLOR_3DFACE)
                    : d2 < 25 ? (upperLeft ? COLOR_3DDKSHADOW : COLOR_3DLIGHT)
                    : d2 < 36 ? (upperLeft ? COLOR_3DSHADOW : COLOR_3DHILIGHT)
                              : -1;
            if (c >= 0)
                SetPixel(hdc, b.left + x, b.top + y, GetSysColor(c));
        }
}

// Uses the ring's centre. Of the 4 by 4 square the four corners drop out, at 2.25 + 2.25 = 4.5,
// which leaves 12 pixels.
void RadioDot(HDC hdc, RECT b, int colour) {
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) {
            double dx = x + 0.5 - 6, dy = y + 0.5 - 6;
            if (dx * dx + dy * dy < 4)
                SetPixel(hdc, b.left + x, b.top + y, GetSysColor(colour));
        }
}

// Draws into whatever DC it is given, for WM_PAINT and WM_PRINTCLIENT alike. WM_ERASEBKGND paints
// nothing, so the branches here fill the background they need.
void PaintButton(HWND h, HDC hdc) {
    RECT rc;
    GetClientRect(h, &rc);
    DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    UINT type = style & BS_TYPEMASK;
    LONG_PTR st = State(h);
    bool enabled = !(style & WS_DISABLED);
    auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(h, kFont));
    HGDIOBJ oldFont = SelectObject(hdc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    std::wstring text = Text(h);
    // The parent draws the whole button, with the control's font already selected. State bits are
    // translated for it: 0x300 becomes ODS_SELECTED with ODS_FOCUS.
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis{
            ODT_BUTTON,
            static_cast<UINT>(GetDlgCtrlID(h)),
            0,
            ODA_DRAWENTIRE,
            static_cast<UINT>(((st & kPushed) ? ODS_SELECTED : 0) | ((st & kFocused) ? ODS_FOCUS : 0) |
                              (enabled ? 0 : ODS_DISABLED)),
            h,
            hdc,
            rc,
            0};
        SendMessageW(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                     reinterpret_cast<LPARAM>(&dis));
        SelectObject(hdc, oldFont);
        return;
    }
    // This comes before the text colour is set, so a text colour the parent chooses while
    // answering is replaced below.
    HBRUSH bg = ParentBrush(h, hdc, IsPush(type) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // The pushed bit added for a checked push-like button goes into the local copy only; the
    // stored state still tells a real press from a check.
    if (IsPush(type) || (style & BS_PUSHLIKE)) {
        // Push-like check boxes and radio buttons stay pushed in while checked.
        if (!IsPush(type) && (st & 3))
            st |= kPushed;
        FillRect(hdc, &rc, GetSysColorBrush(COLOR_3DFACE));
        RECT r = rc;
        // The outline takes one pixel on each side, so the edge below is drawn inside it.
        if (type == BS_DEFPUSHBUTTON || (st & kPushed)) {
            FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
            InflateRect(&r, -1, -1);
        }
        if (st & kPushed) {
            FrameRect(hdc, &r, GetSysColorBrush(COLOR_3DSHADOW));
            InflateRect(&r, -1, -1);
        } else {
            DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        }
        // A button 75 wide has its content area at 4 to 71 when up. Pushed, the two one-pixel
        // frames and the inset give the same 4 to 71, and the shift makes it 5 to 72, so the label
        // moves by one pixel.
        RECT t = r;
        InflateRect(&t, -2, -2);
        if (st & kPushed)
            OffsetRect(&t, 1, 1);
        if (!DrawImage(h, hdc, t, style, enabled))
            DrawAligned(hdc, text, t, style, DT_CENTER, DT_VCENTER, enabled);
        // Measured from the full client rectangle, so the focus mark doesn't move with the pressed
        // label.
        if (st & kFocused) {
            RECT f = rc;
            InflateRect(&f, -4, -4);
            DrawFocusRect(hdc, &f);
        }
    } else if (type == BS_GROUPBOX) {
        // Only the caption's gap is filled: the inside shows the parent and the controls in the box.
        SIZE sz{};
        // Measuring a fixed letter gives a line height even when the caption is empty. Half of it
        // lowers the top edge to the caption's middle: a height of 13 puts the line at 6.
        GetTextExtentPoint32W(hdc, L"X", 1, &sz);
        RECT frame{rc.left, rc.top + sz.cy / 2, rc.right, rc.bottom};
        DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
        RECT t{rc.left + 8, rc.top, rc.right - 8, rc.top + sz.cy};
        RECT calc = t;
        DrawTextW(hdc, text.c_str(), -1, &calc, DT_SINGLELINE | DT_CALCRECT);
        // The edge is already drawn, so this fill erases the stretch behind the caption, with two
        // pixels to spare at each end. An empty caption leaves the line whole.
        if (!text.empty()) {
            RECT gap{t.left - 2, t.top, calc.right + 2, t.bottom};
            FillRect(hdc, &gap, bg);
        }
        DrawTextW(hdc, text.c_str(), -1, &t, DT_SINGLELINE | DT_LEFT);
    } else {
        FillRect(hdc, &rc, bg);
        bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        int box = 13;
        // Centred vertically: in a client height of 20 the box starts at (20 - 13) / 2 = 3.
        RECT b{rc.left, rc.top + (rc.bottom - rc.top - box) / 2, rc.left + box, 0};
        b.bottom = b.top + box;
        if (style & BS_LEFTTEXT)
            OffsetRect(&b, rc.right - box - rc.left, 0);
        // Check boxes draw in this 13-pixel copy; for radio buttons `b` shrinks to 12, which also
        // brings their text one pixel closer.
        RECT e = b;
        if (radio) {
            b.right = b.left + 12;
            b.bottom = b.top + 12;
            RadioRing(hdc, b, enabled);
        } else {
            FillRect(hdc, &e, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_3DFACE));
            DrawEdge(hdc, &e, EDGE_SUNKEN, BF_RECT);
        }
        LONG_PTR check = st & 3;
        if (check) {
            // Disabled or indeterminate marks are grey.
            int colour = check == BST_INDETERMINATE || !enabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
            HBRUSH ink = GetSysColorBrush(colour);
            if (radio) {
                RadioDot(hdc, b, colour);
            } else {
                // The classic tick: three pixels tall, two columns down and four up.
                for (int i = 0; i < 7; ++i) {
                    // Columns 3 to 9 start at rows 5, 6, 7, 6, 5, 4 and 3 of the box, so the
                    // lowest point is the third column.
                    int x = b.left + 3 + i, y = i < 3 ? b.top + 5 + i : b.top + 7 - (i - 2);
                    RECT s{x, y, x + 1, y + 3};
                    FillRect(hdc, &s, ink);
                }
            }
        }
        RECT t = rc;
        if (style & BS_LEFTTEXT)
            t.right = b.left - 4;
        else
            t.left = b.right + 4;
        // The rectangle returned is where the text really went, so the focus mark hugs the label
        // and not the whole control.
        RECT drawn = DrawAligned(hdc, text, t, style, DT_LEFT, DT_VCENTER, enabled);
        if (st & kFocused) {
            RECT f{drawn.left - 1, drawn.top - 1, drawn.right + 1, drawn.bottom + 1};
            DrawFocusRect(hdc, &f);
        }
    }
    SelectObject(hdc, oldFont);
}

// Shared by mouse release, the space key and BM_CLICK. The check changes before the parent is
// told, so a handler that reads it sees the new value. Types without automatic behaviour just
// notify and leave the check to the parent.
void Click(HWND h) {
    UINT type = Type(h);
    LONG_PTR st = State(h);
    switch (type) {
        case BS_AUTOCHECKBOX:
            // Any mark is cleared, an indeterminate one included: 0 becomes 1, while 1 and 2
            // become 0.
            SetState(h, (st & ~3) | ((st & 3) ? 0 : 1));
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate: 0, 1, 2 and back to 0.
            SetState(h, (st & ~3) | (((st & 3) + 1) % 3));
            break;
        case BS_AUTORADIOBUTTON: {
            SetState(h, (st & ~3) | 1);
            // The other automatic radio buttons of the group are cleared.
            HWND p = GetParent(h);
            // The group walk wraps round, so it ends on coming back to this button. The others are
            // cleared by message, which makes them repaint but sends no click notification for
            // them.
            for (HWND s = GetNextDlgGroupItem(p, h, FALSE); s && s != h; s = GetNextDlgGroupItem(p, s, FALSE))
                if (Type(s) == BS_AUTORADIOBUTTON)
                    SendMessageW(s, BM_SETCHECK, BST_UNCHECKED, 0);
            break;
        }
    }
    InvalidateRect(h, nullptr, FALSE);
    Notify(h, BN_CLICKED);
}

}  // namespace

// State changes only invalidate here; drawing waits for WM_PAINT. Cases that break out of the
// switch continue in DefWindowProcW.
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETDLGCODE: {
            UINT t = Type(h);
            // Tested before IsPush, which also accepts the default button and would report it as
            // an ordinary one.
            if (t == BS_DEFPUSHBUTTON)
                return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (IsPush(t))
                return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON)
                return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (t == BS_GROUPBOX)
                return DLGC_STATIC;
            return DLGC_BUTTON;
        }
        // Claims the erase without drawing, which avoids a flash before the paint and leaves a
        // group box's interior as it was.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(h, &ps);
            PaintButton(h, hdc);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            PaintButton(h, reinterpret_cast<HDC>(wp));
            return 0;
        case WM_NCHITTEST:
            // Lets the mouse through to the controls inside the box.
            if (Type(h) == BS_GROUPBOX)
                return HTTRANSPARENT;
            break;
        case WM_SETFONT:
            // The font is only borrowed: it is never deleted here, and a null handle makes
            // painting use the default GUI font.
            SetWindowLongPtrW(h, kFont, static_cast<LONG_PTR>(wp));
            if (lp)
                InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtrW(h, kFont);
        case WM_SETTEXT:
        case WM_ENABLE: {
            // The default handling runs first, so the repaint finds the new text or enabled state.
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return msg == WM_SETTEXT ? r : 0;
        }
        case WM_SETFOCUS:
            SetState(h, State(h) | kFocused);
            InvalidateRect(h, nullptr, FALSE);
            if (GetWindowLongW(h, GWL_STYLE) & BS_NOTIFY)
                Notify(h, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS: {
            LONG_PTR st = State(h);
            // Losing the focus cancels a press without a click. The pushed bit goes before the
            // capture is released, so the WM_CAPTURECHANGED this causes has nothing left to do.
            SetState(h, st & ~(kFocused | kPushed));
            if (GetCapture() == h)
                ReleaseCapture();
            InvalidateRect(h, nullptr, FALSE);
            if (GetWindowLongW(h, GWL_STYLE) & BS_NOTIFY)
                Notify(h, BN_KILLFOCUS);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            UINT t = Type(h);
            // Radio, owner-drawn and notifying buttons report the double click; the others take a second
            // press.
            if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON || t == BS_OWNERDRAW || t == BS_USERBUTTON ||
                (GetWindowLongW(h, GWL_STYLE) & BS_NOTIFY)) {
                // No capture is taken on this path, so the release that follows doesn't count as
                // another click.
                Notify(h, BN_DOUBLECLICKED);
                return 0;
            }
            [[fallthrough]];
        }
        case WM_LBUTTONDOWN:
            if (Type(h) == BS_GROUPBOX)
                return 0;
            // The capture is taken before the focus moves, so a button losing the focus finds it
            // no longer holds the capture and doesn't release it.
            SetCapture(h);
            SetFocus(h);
            // The state is read again here because SetFocus may just have set the focus bit
            // through WM_SETFOCUS; an older copy would wipe it out.
            SetState(h, State(h) | kPushed);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_MOUSEMOVE:
            if (GetCapture() == h) {
                RECT rc;
                GetClientRect(h, &rc);
                // The capture also brings in moves outside the window, where coordinates can be
                // negative, hence the signed macros.
                POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                LONG_PTR st = State(h);
                LONG_PTR next = PtInRect(&rc, p) ? (st | kPushed) : (st & ~kPushed);
                // Repaints just when the pointer crosses the button's edge.
                if (next != st) {
                    SetState(h, next);
                    InvalidateRect(h, nullptr, FALSE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == h) {
                // Remembered before it is cleared. Dragging out has already cleared the bit, so a
                // release outside does nothing. The capture is given up before Click, because the
                // parent's handler may open another window.
                bool pushed = State(h) & kPushed;
                SetState(h, State(h) & ~kPushed);
                ReleaseCapture();
                if (pushed)
                    Click(h);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture: the press is dropped and no click is sent.
            if (State(h) & kPushed) {
                SetState(h, State(h) & ~kPushed);
                InvalidateRect(h, nullptr, FALSE);
            }
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_SPACE) {
                SetState(h, State(h) | kPushed);
                InvalidateRect(h, nullptr, FALSE);
                return 0;
            }
            break;
        case WM_KEYUP:
            // The bit shows that the press began here and wasn't cancelled, so letting go of a
            // space pressed in another control doesn't click this one.
            if (wp == VK_SPACE && (State(h) & kPushed)) {
                SetState(h, State(h) & ~kPushed);
                Click(h);
                return 0;
            }
            break;
        case BM_CLICK:
            Click(h);
            return 0;
        case BM_GETCHECK:
            return State(h) & 3;
        case BM_SETCHECK:
            // Replaces the check bits alone, keeping press and focus, and doesn't notify the
            // parent.
            SetState(h, (State(h) & ~3) | (wp & 3));
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case BM_GETSTATE: {
            LONG_PTR st = State(h);
            // Maps the internal bits to the public ones: 0x201 is returned as 1 + 8 = 9.
            return (st & 3) | ((st & kPushed) ? BST_PUSHED : 0) | ((st & kFocused) ? BST_FOCUS : 0);
        }
        case BM_SETSTATE:
            SetState(h, wp ? (State(h) | kPushed) : (State(h) & ~kPushed));
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case BM_SETSTYLE: {
            DWORD s = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
            // Only the type bits can change; alignment, BS_NOTIFY and the window styles survive.
            SetWindowLongW(h, GWL_STYLE, static_cast<LONG>((s & ~BS_TYPEMASK) | (wp & BS_TYPEMASK)));
            if (lp)
                InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case BM_SETIMAGE: {
            // The previous handle goes back to the sender, as the button doesn't delete images.
            LONG_PTR old = GetWindowLongPtrW(h, kImage);
            SetWindowLongPtrW(h, kImage, lp);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case BM_GETIMAGE:
            return GetWindowLongPtrW(h, kImage);
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// The style's type bits pick the drawing. Apart from the notifications for clicks, a static takes
// no input and keeps no state between messages.
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_NCHITTEST:
            // Without SS_NOTIFY the mouse goes to whatever lies beneath the label.
            if (!(GetWindowLongW(h, GWL_STYLE) & SS_NOTIFY))
                return HTTRANSPARENT;
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PRINTCLIENT:
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            // WM_PRINTCLIENT brings its own DC, so BeginPaint and the EndPaint below run for
            // WM_PAINT alone.
            HDC hdc = msg == WM_PAINT ? BeginPaint(h, &ps) : reinterpret_cast<HDC>(wp);
            RECT rc;
            GetClientRect(h, &rc);
            DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
            UINT type = style & SS_TYPEMASK;
            auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(h, kFont));
            HGDIOBJ old = SelectObject(hdc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
            // Unlike PaintButton, this keeps a text colour the parent sets while answering;
            // enabled text below is drawn with it.
            HBRUSH bg = ParentBrush(h, hdc, WM_CTLCOLORSTATIC);
            switch (type) {
                case SS_BLACKRECT:
                case SS_GRAYRECT:
                case SS_WHITERECT:
                    FillRect(hdc, &rc,
                             GetSysColorBrush(type == SS_BLACKRECT  ? COLOR_3DDKSHADOW
                                              : type == SS_GRAYRECT ? COLOR_3DSHADOW
                                                                    : COLOR_3DHILIGHT));
                    break;
                case SS_ETCHEDHORZ:
                case SS_ETCHEDVERT:
                case SS_ETCHEDFRAME:
                    FillRect(hdc, &rc, bg);
                    DrawEdge(hdc, &rc, EDGE_ETCHED,
                             type == SS_ETCHEDHORZ   ? BF_TOP | BF_BOTTOM
                             : type == SS_ETCHEDVERT ? BF_LEFT | BF_RIGHT
                                                     : BF_RECT);
                    break;
                case SS_ICON:
                case SS_BITMAP: {
                    FillRect(hdc, &rc, bg);
                    HANDLE img = reinterpret_cast<HANDLE>(GetWindowLongPtrW(h, kImage));
                    if (img && type == SS_ICON) {
                        int x = 0, y = 0;
                        if (style & SS_CENTERIMAGE) {
                            // Centres by the system icon size: with 32-pixel icons, a client width
                            // of 48 gives x = 8.
                            x = (rc.right - GetSystemMetrics(SM_CXICON)) / 2;
                            y = (rc.bottom - GetSystemMetrics(SM_CYICON)) / 2;
                        }
                        DrawIconEx(hdc, x, y, static_cast<HICON>(img), 0, 0, 0, nullptr, DI_NORMAL);
                    }
                    if (img && type == SS_BITMAP) {
                        HDC mem = CreateCompatibleDC(hdc);
                        HGDIOBJ o = SelectObject(mem, img);
                        BITMAP bm{};
                        GetObjectW(img, sizeof bm, &bm);
                        BitBlt(hdc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
                        SelectObject(mem, o);
                        DeleteDC(mem);
                    }
                    break;
                }
                case SS_OWNERDRAW: {
                    DRAWITEMSTRUCT dis{
                        ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE, 0, h, hdc, rc, 0};
                    SendMessageW(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                                 reinterpret_cast<LPARAM>(&dis));
                    break;
                }
                default: {
                    FillRect(hdc, &rc, bg);
                    SetBkMode(hdc, TRANSPARENT);
                    // SS_CENTERIMAGE brings DT_SINGLELINE along because DT_VCENTER has no effect
                    // on wrapped text. Types not named here fall to left-aligned, word-wrapped
                    // text.
                    UINT fmt =
                        (type == SS_CENTER  ? DT_CENTER
                         : type == SS_RIGHT ? DT_RIGHT
                                            : DT_LEFT) |
                        (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK) |
                        ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0) |
                        ((style & SS_CENTERIMAGE) ? DT_VCENTER | DT_SINGLELINE : 0) |
                        ((style & SS_ENDELLIPSIS) ? DT_END_ELLIPSIS : 0) | DT_EXPANDTABS;
                    std::wstring text = Text(h);
                    if (style & WS_DISABLED)
                        DrawDisabledText(hdc, text, rc, fmt);
                    else
                        DrawTextW(hdc, text.c_str(), -1, &rc, fmt);
                }
            }
            // The font goes back before EndPaint, after which the DC may no longer be used.
            SelectObject(hdc, old);
            if (msg == WM_PAINT)
                EndPaint(h, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            if (GetWindowLongW(h, GWL_STYLE) & SS_NOTIFY)
                Notify(h, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongW(h, GWL_STYLE) & SS_NOTIFY)
                Notify(h, STN_DBLCLK);
            return 0;
        case WM_SETFONT:
            SetWindowLongPtrW(h, kFont, static_cast<LONG_PTR>(wp));
            if (lp)
                InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtrW(h, kFont);
        case WM_SETTEXT:
        case WM_ENABLE: {
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return msg == WM_SETTEXT ? r : 0;
        }
        case STM_SETICON:
        case STM_SETIMAGE: {
            LONG_PTR old = GetWindowLongPtrW(h, kImage);
            // STM_SETICON carries the handle in wp and STM_SETIMAGE in lp. Both fill the same
            // slot, so either get message returns what was set last.
            SetWindowLongPtrW(h, kImage, msg == STM_SETICON ? static_cast<LONG_PTR>(wp) : lp);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case STM_GETICON:
        case STM_GETIMAGE:
            return GetWindowLongPtrW(h, kImage);
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace User
