// Painting: window DCs on the window surfaces, update regions, WM_PAINT and erasing, the non-client area,
// window regions and layered windows.
#include "User.h"

#include "telvar/Modules.h"

#include <algorithm>

namespace User {
namespace {

// Maps each DC handed out by SurfaceDc to its window, or to null for a screen DC. The map is
// allocated once and not freed, so it stays usable during static destruction. Hold Lock() around
// any access.
std::map<HDC, HWND>& DcWindows() {
    static auto* m = new std::map<HDC, HWND>;
    return *m;
}

// One bitmap shared by all the screen DCs. It stays null until GetDCEx is first asked for the
// desktop.
std::shared_ptr<Gdi::Bitmap>& ScreenSurface() {
    static auto* s = new std::shared_ptr<Gdi::Bitmap>;
    return *s;
}

// Builds a DC that draws straight on `bm`, limited to `clip`, with the stock white brush, black
// pen and system font selected. GetDCEx calls this while it already holds Lock(), so the guard has
// to be reentrant.
HDC SurfaceDc(const std::shared_ptr<Gdi::Bitmap>& bm, const QRegion& clip, HWND owner) {
    auto dc = std::make_shared<Gdi::Dc>();
    dc->screen = true;
    dc->s.bitmap = bm;
    if (bm)
        ++bm->selectedInto;
    dc->s.brush = Gdi::GetBrush(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    dc->s.pen = Gdi::GetPen(static_cast<HPEN>(GetStockObject(BLACK_PEN)));
    dc->s.font = Gdi::GetFont(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    dc->s.clip = clip;
    HDC h = static_cast<HDC>(Gdi::Register(dc));
    Guard g(Lock());
    // This entry is what makes the handle a window DC: ReleaseDC refuses handles that are not in
    // the map, and WindowFromDC looks them up here.
    DcWindows()[h] = owner;
    return h;
}

// The client size moved to the origin: a client rectangle of {4, 23, 204, 123} gives the region
// 0,0 to 200,100.
QRegion ClientArea(const Wnd& w) {
    return QRegion(0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top);
}

// Applies RDW_ flags to one window and then to its children. `rgn` is in client coordinates of
// `hwnd`. A window with redraw switched off ends the walk, so its children are not touched either.
void AddUpdate(HWND hwnd, const QRegion& rgn, UINT flags) {
    auto w = Get(hwnd);
    if (!w)
        return;
    bool wake = false;
    {
        Guard g(Lock());
        if (!w->redraw)
            return;
        QRegion area = rgn & ClientArea(*w);
        if (flags & RDW_INVALIDATE) {
            if (!area.isEmpty()) {
                w->update |= area;
                // `filled` records which pixels already got the picture from below. Newly invalid
                // pixels leave it, so the next erase or BeginPaint fills them again.
                w->filled -= area;
                wake = true;
            }
            if ((flags & RDW_ERASE) && !area.isEmpty())
                w->erase = true;
            // A frame repaint is noted even when the client part of the area is empty, but only
            // together with RDW_INVALIDATE.
            if (flags & RDW_FRAME)
                w->ncPaint = wake = true;
        }
        if (flags & RDW_INTERNALPAINT)
            w->internalPaint = wake = true;
        if (flags & RDW_VALIDATE) {
            // Validating part of the area keeps a pending erase; the erase is dropped once nothing
            // is left to update.
            w->update -= area;
            if (w->update.isEmpty())
                w->erase = false;
            if (flags & RDW_NOFRAME)
                w->ncPaint = false;
        }
        if (flags & RDW_NOINTERNALPAINT)
            w->internalPaint = false;
        if (flags & RDW_NOERASE)
            w->erase = false;
    }
    // RDW_ALLCHILDREN wins over the rest. With neither child flag set, children are included only
    // when the parent lacks WS_CLIPCHILDREN, because such a parent draws over them.
    bool kids = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (kids)
        for (HWND c : Snapshot(hwnd)) {
            auto cw = Get(c);
            if (!cw)
                continue;
            // Child rectangles are relative to the parent's client area. For a child client at
            // 10,20 the parent area 0,0 to 50,50 becomes -10,-20 to 40,30, and the child's own
            // clipping cuts that to 0,0 to 40,30.
            QRegion sub = rgn.translated(-(cw->client.left), -(cw->client.top));
            UINT f = flags;
            if (f & RDW_FRAME) {
                // The child's frame is in the area when its window rectangle is.
                if (!rgn.intersects(ToQ(cw->window)))
                    f &= ~RDW_FRAME;
            }
            AddUpdate(c, sub, f);
        }
    // Waking the queue lets the window's thread notice the pending paint. Validation alone leaves
    // `wake` false.
    if (wake && w->queue)
        w->queue->Wake();
    Changed();
}

HFONT CaptionFont() {
    static HFONT f = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    return f;
}

// Keeps one symbol font for each pixel height for the life of the process. Callers select it and
// must not delete it, since later buttons share the handle.
HFONT MarlettFont(int height) {
    static std::map<int, HFONT> fonts;
    Guard g(Lock());
    auto& f = fonts[height];
    if (!f)
        f = CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett");
    return f;
}

}  // namespace

// Divides the window rectangle from the outside in: frame, caption, menu, edges, scroll bars, and
// the rest is client. `r` is what remains after each step, in coordinates where the window's
// corner is 0,0. Painting, hit testing and NcCalc all use this result, so a change in order here
// moves all three together.
NcLayout Layout(const Wnd& w) {
    NcLayout l;
    int cx = w.window.right - w.window.left, cy = w.window.bottom - w.window.top;
    l.window = RECT{0, 0, cx, cy};
    RECT r = l.window;
    DWORD s = w.style, ex = w.exStyle;
    l.thick = (s & WS_THICKFRAME) != 0;
    // WS_CAPTION contains the WS_DLGFRAME bit, so a captioned window without a sizing frame gets
    // the dialog frame. A thick frame takes precedence over both other kinds.
    bool dlg = (ex & WS_EX_DLGMODALFRAME) || (!l.thick && (s & WS_DLGFRAME));
    bool thin = !l.thick && !dlg && (s & WS_BORDER);
    if (l.thick)
        l.frame = GetSystemMetrics(SM_CXFRAME);
    else if (dlg)
        l.frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (thin)
        l.frame = GetSystemMetrics(SM_CXBORDER);
    InflateRect(&r, -l.frame, -l.frame);
    l.inner = r;
    // WS_CAPTION is two bits, one of them WS_BORDER. The whole mask must match, or a window with a
    // plain border would get a caption.
    if ((s & WS_CAPTION) == WS_CAPTION) {
        l.hasCaption = true;
        bool tool = ex & WS_EX_TOOLWINDOW;
        int h = GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION);
        // The caption is one row shorter than the space it takes. With h = 19 and r.top = 4 it
        // covers rows 4 to 21, and row 22 is left for the line DefNcPaint draws below it.
        l.caption = RECT{r.left, r.top, r.right, r.top + h - 1};
        r.top += h;
        int bw = GetSystemMetrics(tool ? SM_CXSMSIZE : SM_CXSIZE) - 2;
        int bh = GetSystemMetrics(tool ? SM_CYSMSIZE : SM_CYSIZE) - 4;
        int top = l.caption.top + 2;
        if (s & WS_SYSMENU) {
            // Buttons are placed from the right. With the caption ending at 200 and bw = 16, close
            // spans 182 to 198, maximize 164 to 180 and minimize 148 to 164, so the last two
            // touch.
            l.close = RECT{l.caption.right - 2 - bw, top, l.caption.right - 2, top + bh};
            // The two buttons come as a pair when either style is present; DefNcPaint draws the
            // one without its style as disabled.
            if (!tool && (s & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX))) {
                l.max = RECT{l.close.left - 2 - bw, top, l.close.left - 2, top + bh};
                l.min = RECT{l.max.left - bw, top, l.max.left, top + bh};
            }
            if (!tool)
                l.icon = RECT{l.caption.left + 2, l.caption.top + 1, l.caption.left + 18, l.caption.top + 17};
        }
    }
    // A child window gets no menu bar, whatever w.menu holds.
    if (!(s & WS_CHILD) && w.menu) {
        l.hasMenu = true;
        int h = MenuBarHeight(w.handle, r.right - r.left);
        l.menu = RECT{r.left, r.top, r.right, r.top + h};
        r.top += h;
    }
    if (ex & WS_EX_CLIENTEDGE)
        InflateRect(&r, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    if (ex & WS_EX_STATICEDGE)
        InflateRect(&r, -GetSystemMetrics(SM_CXBORDER), -GetSystemMetrics(SM_CYBORDER));
    // A bar is left out when the remaining space is narrower than the bar itself. The vertical bar
    // is taken first, so the horizontal one ends at its left side.
    if ((s & WS_VSCROLL) && r.right - r.left >= GetSystemMetrics(SM_CXVSCROLL)) {
        l.vscroll = RECT{r.right - GetSystemMetrics(SM_CXVSCROLL), r.top, r.right, r.bottom};
        r.right = l.vscroll.left;
    }
    if ((s & WS_HSCROLL) && r.bottom - r.top >= GetSystemMetrics(SM_CYHSCROLL)) {
        l.hscroll = RECT{r.left, r.bottom - GetSystemMetrics(SM_CYHSCROLL), r.right, r.bottom};
        r.bottom = l.hscroll.top;
        // With both bars present the vertical one is cut short, which leaves the corner square
        // that DefNcPaint fills and DefHitTest reports as HTGROWBOX.
        if (l.vscroll.right)
            l.vscroll.bottom = r.bottom;
    }
    // A window smaller than its own frame ends up with an empty client rectangle instead of an
    // inverted one.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    l.client = r;
    return l;
}

// Turns a proposed window rectangle into its client rectangle in place, using a copy of the window
// so that `w` stays unchanged. With nothing but a 4 pixel frame, {100, 50, 300, 200} becomes {104,
// 54, 296, 196}.
void NcCalc(const Wnd& w, RECT& rect) {
    Wnd probe = w;
    probe.window = rect;
    NcLayout l = Layout(probe);
    RECT c = l.client;
    OffsetRect(&c, rect.left, rect.top);
    rect = c;
}

namespace {

void CaptionButton(HDC hdc, RECT r, const wchar_t* glyph, bool pushed, bool disabled) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_3DFACE));
    RECT e = r;
    DrawEdge(hdc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The glyph is 4 pixels lower than the box, which leaves room for the two-pixel edge at top
    // and bottom.
    HGDIOBJ old = SelectObject(hdc, MarlettFont(r.bottom - r.top - 4));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    // The edge is already drawn from its own copy, so this shifts just the glyph and the button
    // looks pressed in.
    if (pushed)
        OffsetRect(&r, 1, 1);
    DrawTextW(hdc, glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(hdc, old);
}

}  // namespace

// Draws the frame, caption, menu bar, edges and scroll bars. `hdc` must have its origin at the
// window's corner, because the rectangles come from Layout. Layout, text and icon are copied under
// the lock and the drawing runs without it.
void DefNcPaint(HWND hwnd, HDC hdc, bool active) {
    auto w = Get(hwnd);
    if (!w)
        return;
    NcLayout l;
    std::wstring text;
    HICON icon;
    {
        Guard g(Lock());
        l = Layout(*w);
        text = w->text;
        icon = w->cls->iconSm ? w->cls->iconSm : w->cls->icon;
    }
    RECT r = l.window;
    if (l.frame) {
        if ((w->style & (WS_THICKFRAME | WS_DLGFRAME)) || (w->exStyle & WS_EX_DLGMODALFRAME)) {
            DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
            HBRUSH b = GetSysColorBrush(l.thick ? (active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER)
                                                : COLOR_3DFACE);
            // DrawEdge has used up the outer two pixels and BF_ADJUST moved `r` inside them, so
            // the rings start at 2: a frame of 4 gets two more rings of one pixel.
            for (int i = 2; i < l.frame; ++i) {
                FrameRect(hdc, &r, b);
                InflateRect(&r, -1, -1);
            }
        } else {
            FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
            InflateRect(&r, -1, -1);
        }
    }
    if (l.hasCaption) {
        RECT c = l.caption;
        COLORREF from = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        COLORREF to = GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
        int width = std::max<int>(1, c.right - c.left);
        // The gradient is painted in columns one pixel wide, each mixed from the two caption
        // colours. For a component going from 10 to 110 over a width of 200, column 50 gives 10 +
        // 100 * 50 / 200 = 35.
        for (int x = c.left; x < c.right; ++x) {
            int t = x - c.left;
            auto mix = [&](int a, int b) { return a + (b - a) * t / width; };
            HBRUSH b =
                CreateSolidBrush(RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                                     mix(GetBValue(from), GetBValue(to))));
            RECT col{x, c.top, x + 1, c.bottom};
            FillRect(hdc, &col, b);
            // A brush is made for each column, so it has to be released here or one paint would
            // leak hundreds of GDI objects.
            DeleteObject(b);
        }
        RECT line{c.left, c.bottom, c.right, c.bottom + 1};
        FillRect(hdc, &line, GetSysColorBrush(COLOR_3DFACE));
        int textLeft = c.left + 2;
        if (l.icon.right && icon) {
            DrawIconEx(hdc, l.icon.left, l.icon.top, icon, 16, 16, 0, nullptr, DI_NORMAL);
            textLeft = l.icon.right + 2;
        }
        // The title stops two pixels before the leftmost button present, or before the caption's
        // end when there is none.
        int textRight = (l.min.left ? l.min.left : l.close.left ? l.close.left : c.right) - 2;
        // ncPressed is compared with hit-test codes, so at most one button is drawn pushed.
        int pressed = w->ncPressed;
        if (l.close.right)
            CaptionButton(hdc, l.close, L"r", pressed == HTCLOSE, false);
        if (l.max.right) {
            CaptionButton(hdc, l.max, (w->style & WS_MAXIMIZE) ? L"2" : L"1", pressed == HTMAXBUTTON,
                          !(w->style & WS_MAXIMIZEBOX));
            CaptionButton(hdc, l.min, L"0", pressed == HTMINBUTTON, !(w->style & WS_MINIMIZEBOX));
        }
        HGDIOBJ old = SelectObject(hdc, CaptionFont());
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        RECT tr{textLeft, c.top, textRight, c.bottom};
        DrawTextW(hdc, text.c_str(), -1, &tr,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(hdc, old);
    }
    if (l.hasMenu)
        DrawMenuBarInto(hwnd, hdc, l.menu);
    RECT e = l.inner;
    // Edges begin where Layout left off: below the menu, else below the caption and its extra
    // line, else at the inner frame. They must be drawn in Layout's order, client edge before
    // static edge, to land around the client area.
    e.top = l.hasMenu ? l.menu.bottom : l.hasCaption ? l.caption.bottom + 1 : e.top;
    if (w->exStyle & WS_EX_CLIENTEDGE)
        DrawEdge(hdc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    if (w->exStyle & WS_EX_STATICEDGE)
        DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    DrawScrollBars(hwnd, hdc, l.vscroll, l.hscroll);
    if (l.vscroll.right && l.hscroll.right) {
        RECT corner{l.vscroll.left, l.hscroll.top, l.vscroll.right, l.hscroll.bottom};
        FillRect(hdc, &corner, GetSysColorBrush(COLOR_3DFACE));
    }
}

// Translates a screen point into an HT code with the same Layout that painting uses. The order of
// the tests decides where areas overlap, for example a button lying inside the caption.
int DefHitTest(HWND hwnd, POINT screen) {
    auto w = Get(hwnd);
    if (!w)
        return HTNOWHERE;
    RECT wr = ScreenRect(*w);
    if (!PtInRect(&wr, screen))
        return HTNOWHERE;
    POINT p{screen.x - wr.left, screen.y - wr.top};
    // The window region is in window coordinates, so it is tested after the point has been moved
    // there. Points cut away by it do not hit the window at all.
    if (w->region && !w->region->contains(QPoint(p.x, p.y)))
        return HTNOWHERE;
    NcLayout l;
    {
        Guard g(Lock());
        l = Layout(*w);
    }
    if (PtInRect(&l.client, p))
        return HTCLIENT;
    if (l.thick && !PtInRect(&l.inner, p)) {
        // Corners reach along the edges by the height of a caption. If that is 19, x from 0 to 18
        // on the top edge gives HTTOPLEFT and x = 19 gives HTTOP.
        int corner = GetSystemMetrics(SM_CYCAPTION);
        bool left = p.x < l.inner.left, right = p.x >= l.inner.right;
        bool top = p.y < l.inner.top, bottom = p.y >= l.inner.bottom;
        if (top || bottom) {
            if (p.x < corner)
                return top ? HTTOPLEFT : HTBOTTOMLEFT;
            if (p.x >= l.window.right - corner)
                return top ? HTTOPRIGHT : HTBOTTOMRIGHT;
            return top ? HTTOP : HTBOTTOM;
        }
        if (p.y < corner)
            return left ? HTTOPLEFT : HTTOPRIGHT;
        if (p.y >= l.window.bottom - corner)
            return left ? HTBOTTOMLEFT : HTBOTTOMRIGHT;
        return left ? HTLEFT : right ? HTRIGHT : HTBORDER;
    }
    if (l.hasCaption) {
        RECT cap = l.caption;
        // Takes in the row below the caption that Layout keeps for the line, so that dragging
        // works there too.
        cap.bottom += 1;
        if (PtInRect(&cap, p)) {
            // The parts inside the caption go before HTCAPTION, which would otherwise swallow
            // them. Absent buttons rely on an empty rectangle, which PtInRect never matches.
            if (PtInRect(&l.close, p))
                return HTCLOSE;
            if (PtInRect(&l.max, p))
                return HTMAXBUTTON;
            if (PtInRect(&l.min, p))
                return HTMINBUTTON;
            if (PtInRect(&l.icon, p))
                return HTSYSMENU;
            return HTCAPTION;
        }
    }
    if (l.hasMenu && PtInRect(&l.menu, p))
        return HTMENU;
    if (PtInRect(&l.vscroll, p))
        return HTVSCROLL;
    if (PtInRect(&l.hscroll, p))
        return HTHSCROLL;
    if (l.vscroll.right && l.hscroll.right && p.x >= l.vscroll.left && p.y >= l.hscroll.top)
        return HTGROWBOX;
    // What is left is the thin or dialog frame and the sunken edges, none of which can be used for
    // sizing.
    return HTBORDER;
}

// Sends the pending WM_NCPAINT and WM_ERASEBKGND without waiting for WM_PAINT. The update region
// stays in place, so the window still gets its paint afterwards.
void EraseNow(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w)
        return;
    bool nc, erase;
    QRegion clip;
    {
        Guard g(Lock());
        nc = w->ncPaint;
        // The flags are cleared before any message goes out. A handler that invalidates again sets
        // them anew, and that request is not lost.
        w->ncPaint = false;
        erase = w->erase;
        w->erase = false;
        clip = w->update;
    }
    // A wParam of 1 stands for the whole frame instead of a region handle.
    if (nc && Visible(*w))
        SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    if (erase && Visible(*w)) {
        FillFromBelow(hwnd, clip);
        {
            Guard g(Lock());
            // Marks the area as filled so that BeginPaint does not fill it again, which would wipe
            // out what the window draws in the WM_ERASEBKGND below.
            w->filled |= clip;
        }
        HDC hdc = SurfaceDc(w->surface, clip, hwnd);
        SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
        ReleaseDC(hwnd, hdc);
    }
}

// Paints synchronously, parent before children. A window that is not visible ends the walk for
// everything below it.
void PaintNow(HWND hwnd, bool children) {
    auto w = Get(hwnd);
    if (!w || !Visible(*w))
        return;
    EraseNow(hwnd);
    bool paint;
    {
        Guard g(Lock());
        // Read after EraseNow, because its handlers can change the update region. That region is
        // not cleared here; BeginPaint does it while WM_PAINT is handled.
        paint = !w->update.isEmpty() || w->internalPaint;
        w->internalPaint = false;
    }
    if (paint)
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    // Handlers may destroy windows during the walk. It runs over a snapshot, and PaintNow returns
    // at once for a handle that Get no longer finds.
    if (children)
        for (HWND c : PaintOrder(Snapshot(hwnd)))
            PaintNow(c, true);
}

}  // namespace User

using namespace User;

HDC WINAPI GetDCEx(HWND hwnd, HRGN clipRgn, DWORD flags) {
    if (!hwnd || hwnd == Desktop()) {
        auto& s = ScreenSurface();
        // The screen bitmap takes its size from the metrics at first use and keeps it.
        if (!s)
            s = Gdi::NewBitmap(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32);
        return SurfaceDc(s, QRegion(0, 0, s->Width(), s->Height()), nullptr);
    }
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Guard g(Lock());
    QRegion area;
    std::shared_ptr<Gdi::Bitmap> bm;
    // Frame and client area are separate bitmaps, so drawing through a client DC cannot reach the
    // frame.
    if (flags & DCX_WINDOW) {
        bm = w->frame;
        area = QRegion(0, 0, w->window.right - w->window.left, w->window.bottom - w->window.top);
    } else {
        bm = w->surface;
        area = ClientArea(*w);
    }
    // The region counts only with one of the two flags; if both are set, intersecting wins.
    if (clipRgn && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)))
        if (auto r = Gdi::GetRegion(clipRgn)) {
            QRegion rr = r->rgn;
            // The region arrives relative to the window's corner. With the client 4,23 inside the
            // window, 0,0 to 100,100 becomes -4,-23 to 96,77.
            if (!(flags & DCX_WINDOW))
                rr.translate(-(w->client.left - w->window.left), -(w->client.top - w->window.top));
            area = (flags & DCX_INTERSECTRGN) ? area & rr : area - rr;
        }
    return SurfaceDc(bm, area, hwnd);
}

HDC WINAPI GetDC(HWND hwnd) {
    return GetDCEx(hwnd, nullptr, 0);
}

HDC WINAPI GetWindowDC(HWND hwnd) {
    return GetDCEx(hwnd, nullptr, DCX_WINDOW);
}

// The window argument is ignored. Removing the map entry under the lock decides who may delete the
// DC, so a second release of the same handle returns 0.
int WINAPI ReleaseDC(HWND, HDC hdc) {
    {
        Guard g(Lock());
        if (!DcWindows().erase(hdc))
            return 0;
    }
    DeleteDC(hdc);
    Changed();
    return 1;
}

// Returns null for screen DCs, which are stored without an owner, as well as for handles that are
// not in the map.
HWND WINAPI WindowFromDC(HDC hdc) {
    Guard g(Lock());
    auto it = DcWindows().find(hdc);
    return it == DcWindows().end() ? nullptr : it->second;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    auto w = Get(hwnd);
    if (!w || !ps) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    bool nc;
    {
        Guard g(Lock());
        nc = w->ncPaint;
        w->ncPaint = false;
    }
    // The frame goes first, so anything its handler invalidates is still part of the region taken
    // below.
    if (nc)
        SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    QRegion rgn, filled;
    bool erase;
    {
        Guard g(Lock());
        rgn = w->update & ClientArea(*w);
        // The whole paint state is taken and reset in one locked step before WM_ERASEBKGND is
        // sent. Whatever is invalidated from here on collects in a fresh region and leads to
        // another paint.
        w->update = QRegion();
        w->internalPaint = false;
        erase = w->erase;
        w->erase = false;
        filled = w->filled;
        w->filled = QRegion();
    }
    // Leaves out what EraseNow has already filled and had erased. If the left half of the area was
    // done earlier, only the right half is filled now.
    FillFromBelow(hwnd, rgn - filled);
    memset(ps, 0, sizeof *ps);
    ps->hdc = SurfaceDc(w->surface, rgn, hwnd);
    ps->rcPaint = FromQ(rgn.boundingRect());
    if (rgn.isEmpty())
        ps->rcPaint = RECT{0, 0, 0, 0};
    // fErase is TRUE when an erase was due but the handler returned 0, which leaves the background
    // to the caller.
    ps->fErase = erase ? !SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) : FALSE;
    return ps->hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps)
        return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    // A WS_EX_TRANSPARENT sibling painted after this window shows it through: it paints again over the new
    // picture.
    if (auto w = Get(hwnd); w && (w->style & WS_CHILD) && !IsRectEmpty(&ps->rcPaint)) {
        // Brings the painted rectangle into the parent's client coordinates, the ones sibling
        // rectangles use. Painting 0,0 to 50,50 in a window at 10,10 gives 10,10 to 60,60; a
        // sibling at 40,40 is then invalidated from 0,0 to 20,20 in its own coordinates.
        RECT painted = ps->rcPaint;
        OffsetRect(&painted, w->client.left, w->client.top);
        auto order = PaintOrder(Snapshot(w->parent));
        // Starts at this window's place in the paint order, so only siblings painted later are
        // looked at.
        for (auto it = std::find(order.begin(), order.end(), hwnd); it != order.end(); ++it)
            if (auto s = Get(*it); s && *it != hwnd && (s->exStyle & WS_EX_TRANSPARENT)) {
                RECT hit, sr = s->client;
                if (IntersectRect(&hit, &painted, &sr)) {
                    OffsetRect(&hit, -sr.left, -sr.top);
                    InvalidateRect(*it, &hit, FALSE);
                }
            }
    }
    return TRUE;
}

// The common route for invalidating, validating and immediate painting. A region takes precedence
// over a rectangle, and with neither the whole client area is meant.
BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rc, HRGN rgn, UINT flags) {
    if (!hwnd) {
        for (HWND h : Snapshot(Desktop()))
            RedrawWindow(h, rc, rgn, flags | RDW_ALLCHILDREN);
        return TRUE;
    }
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QRegion area;
    {
        Guard g(Lock());
        area = ClientArea(*w);
    }
    if (rgn) {
        if (auto r = Gdi::GetRegion(rgn))
            area &= r->rgn;
    } else if (rc) {
        area &= ToQ(*rc);
    }
    AddUpdate(hwnd, area, flags);
    // Painting already includes erasing, so RDW_ERASENOW matters only without RDW_UPDATENOW.
    if (flags & RDW_UPDATENOW)
        PaintNow(hwnd, !(flags & RDW_NOCHILDREN));
    else if (flags & RDW_ERASENOW) {
        EraseNow(hwnd);
        if (!(flags & RDW_NOCHILDREN))
            for (HWND c : Snapshot(hwnd))
                if (auto cw = Get(c); cw && (flags & RDW_ALLCHILDREN))
                    EraseNow(c);
    }
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase) {
    return RedrawWindow(hwnd, rc, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL WINAPI InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    if (!rgn)
        return InvalidateRect(hwnd, nullptr, erase);
    return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

// RDW_NOCHILDREN keeps the children's own update regions, which still need their paint.
BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rc) {
    return RedrawWindow(hwnd, rc, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL WINAPI ValidateRgn(HWND hwnd, HRGN rgn) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    PaintNow(hwnd, true);
    return TRUE;
}

// The region is copied before any erasing, so rectangle and result describe the state at the time
// of the call.
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rc, BOOL erase) {
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    QRegion u;
    {
        Guard g(Lock());
        u = w->update;
    }
    if (rc)
        *rc = u.isEmpty() ? RECT{0, 0, 0, 0} : FromQ(u.boundingRect());
    if (erase && !u.isEmpty())
        EraseNow(hwnd);
    return !u.isEmpty();
}

int WINAPI GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    auto w = Get(hwnd);
    auto r = Gdi::GetRegion(rgn);
    if (!w || !r)
        return ERROR;
    {
        Guard g(Lock());
        r->rgn = w->update;
    }
    if (erase)
        EraseNow(hwnd);
    return r->rgn.isEmpty() ? NULLREGION : r->rgn.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL WINAPI LockWindowUpdate(HWND) {
    return TRUE;
}

// Copies the region into the window, and null removes it. A bad region handle returns 0 with
// nothing changed, and the handle then stays with the caller.
int WINAPI SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    {
        Guard g(Lock());
        if (rgn) {
            auto r = Gdi::GetRegion(rgn);
            if (!r)
                return 0;
            w->region = r->rgn;
        } else {
            w->region.reset();
        }
    }
    // The system owns the region from now on.
    if (rgn)
        DeleteObject(rgn);
    // RDW_FRAME is needed because the new outline affects the frame as well as the client area.
    if (redraw)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    Changed();
    return 1;
}

int WINAPI GetWindowRgn(HWND hwnd, HRGN rgn) {
    auto w = Get(hwnd);
    auto r = Gdi::GetRegion(rgn);
    if (!w || !r || !w->region)
        return ERROR;
    Guard g(Lock());
    r->rgn = *w->region;
    return r->rgn.isEmpty() ? NULLREGION : r->rgn.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// No pixels are copied: the area is invalidated and drawn again by the window. Children move along
// only when no rectangle is given.
BOOL WINAPI ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rc, const RECT*) {
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    if (!rc)
        for (HWND c : Snapshot(hwnd))
            if (auto cw = Get(c)) {
                RECT r = cw->window;
                SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
    return InvalidateRect(hwnd, rc, TRUE);
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    auto w = Get(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
        // Separates a missing window from one without WS_EX_LAYERED.
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        Guard g(Lock());
        w->layeredKey = key & 0xFFFFFF;
        w->layeredAlpha = alpha;
        w->layeredFlags = flags & (LWA_COLORKEY | LWA_ALPHA);
    }
    Changed();
    return TRUE;
}

// Fails until SetLayeredWindowAttributes has stored at least one of the two flags. Each output
// pointer may be null.
BOOL WINAPI GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    auto w = Get(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED) || !w->layeredFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard g(Lock());
    if (key)
        *key = w->layeredKey;
    if (alpha)
        *alpha = w->layeredAlpha;
    if (flags)
        *flags = w->layeredFlags;
    return TRUE;
}

BOOL WINAPI FlashWindow(HWND hwnd, BOOL) {
    return IsWindow(hwnd);
}

// The interface binds this at run time from user32.dll.
static Platform::CBuiltinExport s_setLayered(L"user32.dll", "SetLayeredWindowAttributes",
                                             reinterpret_cast<void*>(&SetLayeredWindowAttributes));
