// Lines and shapes: pixel sets built on scan lines, painted through the DC's mix mode.
#include "GdiObjects.h"

namespace Gdi {

// A ROP2 code minus one is a 4-entry truth table over pen and destination; a ROP3 byte has 8
// entries, indexed P * 4 + S * 2 + D. Each entry is copied for both values of S, so no source is
// needed. R2_COPYPEN (13) gives t = 12, bits 4 to 7 set, hence 0x00F00000, the operation byte of
// PATCOPY.
DWORD Rop2ToRop3(int rop2) {
    int t = rop2 - 1;  // bit (P * 2 + D) of the ROP2 table
    DWORD r = 0;
    for (int i = 0; i < 8; ++i) {
        int p = (i >> 2) & 1, d = i & 1;
        if (t & (1 << (p * 2 + d)))
            r |= 1u << i;
    }
    return r << 16;
}

namespace {

// The brush lives on the stack and has no handle; its default style is BS_SOLID, so the colour
// alone is the P operand of the DC's mix mode.
void PaintColor(Dc& dc, const QRegion& area, COLORREF color) {
    Brush b;
    b.color = color;
    PatternFill(dc, b, area, Rop2ToRop3(dc.s.rop2));
}

COLORREF PenColor(const Dc& dc) {
    return dc.s.pen->dcPen ? dc.s.dcPenColor : dc.s.pen->color;
}

// Run lengths in pixels, drawn and skipped in turn, starting with drawn. An empty list means an
// unbroken line, which is also the answer for PS_INSIDEFRAME and unknown styles.
const std::vector<int>& StylePattern(UINT style) {
    static const std::vector<int> solid, dash{18, 6}, dot{3, 3}, dashdot{9, 6, 3, 6},
        dashdotdot{9, 3, 3, 3, 3, 3}, alternate{1, 1};
    switch (style) {
        case PS_DASH:
            return dash;
        case PS_DOT:
            return dot;
        case PS_DASHDOT:
            return dashdot;
        case PS_DASHDOTDOT:
            return dashdotdot;
        case PS_ALTERNATE:
            return alternate;
        default:
            return solid;
    }
}

// A cosmetic line from p0 towards p1, its last point left out; pixels land in `on` or, in the style's gaps,
// `off`.
void LinePixels(QPoint p0, QPoint p1, const std::vector<int>& pattern, std::vector<QRect>& on,
                std::vector<QRect>& off) {
    // Bresenham with dy kept negative, so one error term serves all directions.
    int dx = std::abs(p1.x() - p0.x()), dy = -std::abs(p1.y() - p0.y());
    int sx = p0.x() < p1.x() ? 1 : -1, sy = p0.y() < p1.y() ? 1 : -1;
    int err = dx + dy, x = p0.x(), y = p0.y();
    int total = 0;
    for (int v : pattern)
        total += v;
    // Equal end points give no pixel. The style count n restarts at 0 with each call, so each
    // segment begins its pattern afresh.
    for (int n = 0; x != p1.x() || y != p1.y(); ++n) {
        bool draw = true;
        if (total) {
            // For a dash {18, 6}, pixel 20 leaves k = 2 in run 1, an odd run, so it goes to the
            // gaps.
            int k = n % total, i = 0;
            while (k >= pattern[i])
                k -= pattern[i++];
            draw = (i % 2) == 0;
        }
        (draw ? on : off).emplace_back(x, y, 1, 1);
        // Both tests must use the error from before either step; when both hold, the line moves
        // diagonally. From (0,0) to (3,1) the pixels are (0,0), (1,0) and (2,1).
        int e2 = 2 * err;
        if (e2 >= dy)
            err += dy, x += sx;
        if (e2 <= dx)
            err += dx, y += sy;
    }
}

// The union drops duplicates, so a pixel listed twice is still combined once with the destination,
// which matters for mix modes such as XOR.
QRegion FromRects(const std::vector<QRect>& rects) {
    QRegion r;
    for (const QRect& q : rects)
        r += q;
    return r;
}

// Takes logical points and maps them itself, so callers must not pass device coordinates. Omitting
// the end point keeps a one-pixel pen from painting the joint of two segments twice.
void StrokeSegment(Dc& dc, QPoint a, QPoint b) {
    const Pen& pen = *dc.s.pen;
    if (pen.style == PS_NULL)
        return;
    a = QPoint(dc.Dx(a.x()), dc.Dy(a.y()));
    b = QPoint(dc.Dx(b.x()), dc.Dy(b.y()));
    std::vector<QRect> on, off;
    LinePixels(a, b, StylePattern(pen.style), on, off);
    QRegion area = FromRects(on);
    if (pen.width > 1) {
        // A wide pen: the square of its width around every pixel of the centre line.
        QRegion wide;
        // Width 3 covers one pixel on either side of the centre; width 4 covers two before it and
        // one after.
        int h = pen.width / 2;
        for (const QRect& r : on)
            wide += QRect(r.x() - h, r.y() - h, pen.width, pen.width);
        area = wide;
    }
    PaintColor(dc, area, PenColor(dc));
    if (!off.empty() && dc.s.bkMode == OPAQUE)
        PaintColor(dc, FromRects(off), dc.s.bkColor);
}

// Corners may come in any order. Right and bottom are exclusive: x from 10 to 4 covers pixels 4 to
// 9.
QRect Box(int l, int t, int r, int b) {
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    return QRect(l, t, r - l, b - t);
}

// Fills the shape with the brush and outlines it with the pen; a null pen leaves the right and bottom edge
// out as on Windows.
BOOL Shape(HDC hdc, int l, int t, int r, int b, double rw, double rh) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    QRect box = Box(dc->Dx(l), dc->Dy(t), dc->Dx(r), dc->Dy(b));
    const Pen& pen = *dc->s.pen;
    bool nullPen = pen.style == PS_NULL;
    if (nullPen)
        box.adjust(0, 0, -1, -1);
    int w = nullPen ? 0 : pen.width;
    // A wide pen is centred on the box edge: width 3 grows the box by 1 all round, width 4 by 1 at
    // left and top and 2 at right and bottom. PS_INSIDEFRAME keeps the whole width within the box.
    QRect outer = box;
    if (w > 1 && pen.style != PS_INSIDEFRAME)
        outer = box.adjusted(-(w - 1) / 2, -(w - 1) / 2, w / 2, w / 2);
    QRegion shape = Rounded(outer, rw, rh);
    // The brush gets the inner shape and the pen the ring around it. As they don't overlap, a mix
    // mode is applied once per pixel.
    QRegion inner =
        w ? Rounded(outer.adjusted(w, w, -w, -w), std::max(0.0, rw - w), std::max(0.0, rh - w)) : shape;
    if (dc->s.brush && dc->s.brush->style != BS_NULL)
        PatternFill(*dc, *dc->s.brush, inner, Rop2ToRop3(dc->s.rop2));
    if (w) {
        if (pen.style == PS_SOLID || pen.style == PS_INSIDEFRAME || w > 1 || rw > 0 || rh > 0) {
            PaintColor(*dc, shape - inner, PenColor(*dc));
        } else {
            // Styled rectangle outlines follow the style round the frame.
            int x0 = outer.left(), y0 = outer.top(), x1 = outer.right(), y1 = outer.bottom();
            // QRect's right() and bottom() are the last covered pixels. Each side leaves out its
            // end, so each corner comes from the side that starts there.
            POINT pts[5] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
            std::vector<QRect> on, off;
            for (int i = 0; i < 4; ++i)
                LinePixels(QPoint(pts[i].x, pts[i].y), QPoint(pts[i + 1].x, pts[i + 1].y),
                           StylePattern(pen.style), on, off);
            PaintColor(*dc, FromRects(on), PenColor(*dc));
            if (!off.empty() && dc->s.bkMode == OPAQUE)
                PaintColor(*dc, FromRects(off), dc->s.bkColor);
        }
    }
    return TRUE;
}

}  // namespace
}  // namespace Gdi

using namespace Gdi;

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->s.pos;
    // The position stays in logical coordinates and is mapped when a line is drawn, so a change of
    // origin in between moves the start too.
    dc->s.pos = POINT{x, y};
    return TRUE;
}

BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
    auto dc = GetDc(hdc);
    if (!dc || !lppt)
        return FALSE;
    *lppt = dc->s.pos;
    return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    StrokeSegment(*dc, QPoint(dc->s.pos.x, dc->s.pos.y), QPoint(x, y));
    // The position moves even if a null pen drew nothing.
    dc->s.pos = POINT{x, y};
    return TRUE;
}

BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt) {
    auto dc = GetDc(hdc);
    if (!dc || !apt || cpt < 2)
        return FALSE;
    // Neither reads nor moves the current position, unlike PolylineTo, which goes through LineTo.
    for (int i = 0; i + 1 < cpt; ++i)
        StrokeSegment(*dc, QPoint(apt[i].x, apt[i].y), QPoint(apt[i + 1].x, apt[i + 1].y));
    return TRUE;
}

BOOL WINAPI PolylineTo(HDC hdc, const POINT* apt, DWORD cpt) {
    for (DWORD i = 0; i < cpt; ++i)
        if (!LineTo(hdc, apt[i].x, apt[i].y))
            return FALSE;
    return TRUE;
}

BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt) {
    auto dc = GetDc(hdc);
    if (!dc || !apt || cpt < 2)
        return FALSE;
    // The fill region needs device coordinates, while StrokeSegment below takes the logical
    // points. The fill comes first so that the outline lies on top.
    QPolygon poly;
    for (int i = 0; i < cpt; ++i)
        poly << QPoint(dc->Dx(apt[i].x), dc->Dy(apt[i].y));
    if (dc->s.brush && dc->s.brush->style != BS_NULL)
        PatternFill(*dc, *dc->s.brush,
                    QRegion(poly, dc->s.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill),
                    Rop2ToRop3(dc->s.rop2));
    for (int i = 0; i < cpt; ++i) {
        const POINT& a = apt[i];
        // The modulo closes the figure: the last point connects back to point 0.
        const POINT& b = apt[(i + 1) % cpt];
        StrokeSegment(*dc, QPoint(a.x, a.y), QPoint(b.x, b.y));
    }
    return TRUE;
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return Shape(hdc, left, top, right, bottom, 0, 0);
}

BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    // The caller gives the full size of the corner ellipse; Shape wants radii.
    return Shape(hdc, left, top, right, bottom, std::abs(width) / 2.0, std::abs(height) / 2.0);
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    // Radii of half the box make the four corners meet. Mapping only shifts origins, so logical
    // differences equal device sizes.
    return Shape(hdc, left, top, right, bottom, std::abs(right - left) / 2.0, std::abs(bottom - top) / 2.0);
}
