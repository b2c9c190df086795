// Regions (as QRegion bands of rectangles) and clipping.
#include "GdiObjects.h"

#include <cmath>

namespace Gdi {
namespace {

// Creates, combines and queries regions, paints through them and keeps the clip region of a device
// context. Region handles resolve to shared objects whose QRegion is replaced or changed in place,
// so each holder of the handle sees the change. The clip is a separate copy in device units and is
// optional: unset means that no clip was chosen, which differs from an empty clip that hides
// everything. Functions with an int result mostly report the complexity of the region they leave
// behind.
int Complexity(const QRegion& r) {
    if (r.isEmpty())
        return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Corners may come in either order. The QRect is built from a width and height because its own
// right and bottom are inclusive, while the edges here are exclusive.
QRect Rect(int x1, int y1, int x2, int y2) {
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    return QRect(x1, y1, x2 - x1, y2 - y1);
}

HRGN NewRegion(QRegion r) {
    auto obj = std::make_shared<Region>();
    obj->rgn = std::move(r);
    return static_cast<HRGN>(Register(obj));
}

}  // namespace

// One run per scan line, with an inset from each side that the corner ellipse gives; the row's centre is
// tested so that the shape is symmetric.
QRegion Rounded(const QRect& box, double rw, double rh) {
    std::vector<QRect> rows;
    if (box.isEmpty())
        return QRegion();
    // Radii stop at half the box, so that opposite corners meet at most and don't overlap.
    rw = std::min(rw, box.width() / 2.0);
    rh = std::min(rh, box.height() / 2.0);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        // dy is the row's distance from the corner's centre line as a share of the radius, and 0
        // between the corners. For a 10 by 10 ellipse at the origin, row 0 has yc 0.5 and dy 0.9,
        // the inset is about 2.82, and the run goes from 3 to 7.
        double yc = y + 0.5, dy = 0;
        if (rh > 0 && yc < box.top() + rh)
            dy = (box.top() + rh - yc) / rh;
        else if (rh > 0 && yc > box.top() + box.height() - rh)
            dy = (yc - (box.top() + box.height() - rh)) / rh;
        // The max keeps a rounding error from passing a negative number to sqrt.
        double inset = rw > 0 ? rw * (1 - std::sqrt(std::max(0.0, 1 - dy * dy))) : 0;
        int l = static_cast<int>(std::lround(box.left() + inset));
        int r = static_cast<int>(std::lround(box.left() + box.width() - inset));
        if (r > l)
            rows.emplace_back(l, y, r - l, 1);
    }
    QRegion out;
    // setRects needs rectangles that don't overlap and are sorted from top to bottom, which the
    // row loop provides.
    out.setRects(rows.data(), static_cast<int>(rows.size()));
    return out;
}

}  // namespace Gdi

using namespace Gdi;

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
    return NewRegion(QRegion(Rect(x1, y1, x2, y2)));
}
HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
    return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}
HRGN WINAPI CreateEllipticRgn(int x1, int y1, int x2, int y2) {
    QRect box = Rect(x1, y1, x2, y2);
    return NewRegion(Rounded(box, box.width() / 2.0, box.height() / 2.0));
}
HRGN WINAPI CreateEllipticRgnIndirect(const RECT* r) {
    return r ? CreateEllipticRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}
HRGN WINAPI CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    // w and h are the full axes of the corner ellipse, so they are halved to radii; their sign
    // doesn't matter.
    return NewRegion(Rounded(Rect(x1, y1, x2, y2), std::abs(w) / 2.0, std::abs(h) / 2.0));
}
HRGN WINAPI CreatePolygonRgn(const POINT* pts, int n, int mode) {
    if (!pts || n < 2)
        return nullptr;
    QPolygon poly;
    for (int i = 0; i < n; ++i)
        poly << QPoint(pts[i].x, pts[i].y);
    return NewRegion(QRegion(poly, mode == WINDING ? Qt::WindingFill : Qt::OddEvenFill));
}

int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    auto dst = GetRegion(hrgnDst);
    auto a = GetRegion(hrgnSrc1);
    if (!dst || !a)
        return ERROR;
    // Collected apart from dst, so the target may also be one of the sources, and an unknown mode
    // or a bad second source leaves it untouched. RGN_COPY never looks at hrgnSrc2.
    QRegion result;
    if (iMode == RGN_COPY) {
        result = a->rgn;
    } else {
        auto b = GetRegion(hrgnSrc2);
        if (!b)
            return ERROR;
        switch (iMode) {
            case RGN_AND:
                result = a->rgn & b->rgn;
                break;
            case RGN_OR:
                result = a->rgn | b->rgn;
                break;
            case RGN_XOR:
                result = a->rgn ^ b->rgn;
                break;
            case RGN_DIFF:
                result = a->rgn - b->rgn;
                break;
            default:
                return ERROR;
        }
    }
    dst->rgn = result;
    return Complexity(result);
}

BOOL WINAPI SetRectRgn(HRGN hrgn, int l, int t, int r, int b) {
    auto rg = GetRegion(hrgn);
    if (!rg)
        return FALSE;
    rg->rgn = QRegion(Rect(l, t, r, b));
    return TRUE;
}

int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
    auto rg = GetRegion(hrgn);
    if (!rg)
        return ERROR;
    rg->rgn.translate(x, y);
    return Complexity(rg->rgn);
}

int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
    auto rg = GetRegion(hrgn);
    if (!rg || !lprc)
        return ERROR;
    // The lower right corner is computed as left plus width and top plus height, since QRect's
    // right() and bottom() lie one less than the exclusive edges a RECT holds.
    QRect b = rg->rgn.boundingRect();
    *lprc = rg->rgn.isEmpty() ? RECT{0, 0, 0, 0}
                              : RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return Complexity(rg->rgn);
}

BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
    auto rg = GetRegion(hrgn);
    return rg && rg->rgn.contains(QPoint(x, y));
}

BOOL WINAPI RectInRegion(HRGN hrgn, const RECT* r) {
    auto rg = GetRegion(hrgn);
    return rg && r && rg->rgn.intersects(Rect(r->left, r->top, r->right, r->bottom));
}

BOOL WINAPI EqualRgn(HRGN a, HRGN b) {
    auto ra = GetRegion(a), rb = GetRegion(b);
    if (!ra || !rb)
        return ERROR;
    return ra->rgn == rb->rgn;
}

namespace {
// Shifts by the device position of logical point 0,0. This is a pure move, so the size of the
// region does not change.
QRegion ToDevice(const Dc& dc, const QRegion& r) {
    return r.translated(dc.Dx(0), dc.Dy(0));
}
}  // namespace

BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    auto dc = GetDc(hdc);
    auto rg = GetRegion(hrgn);
    // Also accepts a system colour index plus one in place of a real brush handle.
    auto brush = BrushFromHandle(hbr);
    if (!dc || !rg || !brush)
        return FALSE;
    PatternFill(*dc, *brush, ToDevice(*dc, rg->rgn), PATCOPY);
    return TRUE;
}

BOOL WINAPI PaintRgn(HDC hdc, HRGN hrgn) {
    auto dc = GetDc(hdc);
    return dc && dc->s.brush ? FillRgn(hdc, hrgn, static_cast<HBRUSH>(HandleOf(dc->s.brush.get()))) : FALSE;
}

BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
    auto dc = GetDc(hdc);
    auto rg = GetRegion(hrgn);
    auto brush = BrushFromHandle(hbr);
    if (!dc || !rg || !brush || w < 0 || h < 0)
        return FALSE;
    // The frame is what an erosion by (w, h) takes away.
    QRegion inner = rg->rgn;
    // Each step from 1 to w is intersected, not just the last, so that gaps narrower than w also
    // get a frame. A region from 0 to 10 with w = 2 keeps 2 to 8 as its inside. With w and h both
    // 0 nothing is taken away and the frame is empty.
    for (int i = 1; i <= w; ++i)
        inner &= rg->rgn.translated(i, 0) & rg->rgn.translated(-i, 0);
    for (int i = 1; i <= h; ++i)
        inner &= rg->rgn.translated(0, i) & rg->rgn.translated(0, -i);
    PatternFill(*dc, *brush, ToDevice(*dc, rg->rgn - inner), PATCOPY);
    return TRUE;
}

// ---- clipping (regions given to SelectClipRgn are in device units, rectangles in logical units)
int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
    auto dc = GetDc(hdc);
    if (!dc)
        return ERROR;
    if (!hrgn) {
        // A null region is valid only with RGN_COPY, where it removes the clip altogether.
        if (mode != RGN_COPY)
            return ERROR;
        dc->s.clip.reset();
        return SIMPLEREGION;
    }
    auto rg = GetRegion(hrgn);
    if (!rg)
        return ERROR;
    // Without a clip the combination starts from the whole bitmap, or from nothing if no bitmap is
    // selected.
    QRegion current = dc->s.clip ? *dc->s.clip
                                 : QRegion(0, 0, dc->s.bitmap ? dc->s.bitmap->Width() : 0,
                                           dc->s.bitmap ? dc->s.bitmap->Height() : 0);
    switch (mode) {
        case RGN_COPY:
            dc->s.clip = rg->rgn;
            break;
        case RGN_AND:
            dc->s.clip = current & rg->rgn;
            break;
        case RGN_OR:
            dc->s.clip = current | rg->rgn;
            break;
        case RGN_XOR:
            dc->s.clip = current ^ rg->rgn;
            break;
        case RGN_DIFF:
            dc->s.clip = current - rg->rgn;
            break;
        default:
            return ERROR;
    }
    // Reports what is visible now, which may be simpler than the clip just stored.
    return Complexity(dc->Visible());
}

int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) {
    return ExtSelectClipRgn(hdc, hrgn, RGN_COPY);
}

int WINAPI GetClipRgn(HDC hdc, HRGN hrgn) {
    auto dc = GetDc(hdc);
    auto rg = GetRegion(hrgn);
    if (!dc || !rg)
        return -1;
    // 0 means that no clip is set and leaves hrgn as it was; 1 means that it received a copy; -1
    // is an error.
    if (!dc->s.clip)
        return 0;
    rg->rgn = *dc->s.clip;
    return 1;
}

int WINAPI GetClipBox(HDC hdc, LPRECT r) {
    auto dc = GetDc(hdc);
    if (!dc || !r)
        return ERROR;
    QRegion vis = dc->Visible();
    QRect b = vis.boundingRect();
    // Visible() is in device units, so the origin is subtracted to give logical ones: with an
    // origin of 10, a device edge at 15 comes back as 5.
    int ox = dc->Dx(0), oy = dc->Dy(0);
    *r = vis.isEmpty()
             ? RECT{0, 0, 0, 0}
             : RECT{b.left() - ox, b.top() - oy, b.left() + b.width() - ox, b.top() + b.height() - oy};
    return Complexity(vis);
}

int WINAPI IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
    auto dc = GetDc(hdc);
    if (!dc)
        return ERROR;
    // The corners are converted first, because the stored clip is in device units.
    QRegion rect(Rect(dc->Dx(l), dc->Dy(t), dc->Dx(r), dc->Dy(b)));
    dc->s.clip = dc->s.clip ? (*dc->s.clip & rect) : (rect & dc->Visible());
    return Complexity(dc->Visible());
}

int WINAPI ExcludeClipRect(HDC hdc, int l, int t, int r, int b) {
    auto dc = GetDc(hdc);
    if (!dc)
        return ERROR;
    QRegion rect(Rect(dc->Dx(l), dc->Dy(t), dc->Dx(r), dc->Dy(b)));
    // With no clip set, the visible area serves as the start, so there is something to cut the
    // rectangle from.
    dc->s.clip = (dc->s.clip ? *dc->s.clip : dc->Visible()) - rect;
    return Complexity(dc->Visible());
}

int WINAPI OffsetClipRgn(HDC hdc, int x, int y) {
    auto dc = GetDc(hdc);
    if (!dc)
        return ERROR;
    // The offset is applied to the device-unit clip as given, without Dx or Dy. With no clip set
    // there is nothing to move.
    if (dc->s.clip)
        dc->s.clip->translate(x, y);
    return Complexity(dc->Visible());
}

BOOL WINAPI PtVisible(HDC hdc, int x, int y) {
    auto dc = GetDc(hdc);
    return dc && dc->Visible().contains(QPoint(dc->Dx(x), dc->Dy(y)));
}

BOOL WINAPI RectVisible(HDC hdc, const RECT* r) {
    auto dc = GetDc(hdc);
    return dc && r &&
           dc->Visible().intersects(
               Rect(dc->Dx(r->left), dc->Dy(r->top), dc->Dx(r->right), dc->Dy(r->bottom)));
}
