// The compositor: a window with its frame, children, region and layered attributes as one picture.
#include "User.h"

#include <telvar/UiCapture.h>

#include <QPainter>

namespace User {

// Builds a window's picture from the back forward: frame, client surface, children, then the
// region and layered attributes applied to the finished pixels. Compose and LayChildren call each
// other, so a window tree is walked depth first and a child arrives as a complete image.
// FillFromBelow reuses the child walk, stopped at one window, to copy what lies under that window
// into its own surface. Window fields are copied out under Lock(), and the lock is released before
// the recursion starts. The Platform functions hand the result out as raw pixels or a PNG.
QImage Compose(HWND hwnd);

// Hidden windows and handles that no longer resolve drop out. WS_EX_TRANSPARENT windows move to
// the end, so that their siblings are already there underneath: A, B (transparent), C becomes A,
// C, B.
std::vector<HWND> PaintOrder(const std::vector<HWND>& kids) {
    std::vector<HWND> out, transparent;
    for (HWND h : kids)
        if (auto c = Get(h); c && (c->style & WS_VISIBLE))
            ((c->exStyle & WS_EX_TRANSPARENT) ? transparent : out).push_back(h);
    out.insert(out.end(), transparent.begin(), transparent.end());
    return out;
}

namespace {

// Lays the parent's children on `p` (the parent's client origin at `origin`), within `area` (the parent's
// client coordinates), up to but not including `stop`.
void LayChildren(QPainter& p, HWND parent, QPoint origin, const QRegion& area, HWND stop) {
    std::vector<HWND> kids;
    {
        // The list is copied so that the lock isn't held across the Compose calls below and a
        // change to the children can't upset the loop.
        Guard g(Lock());
        if (auto w = Get(parent))
            kids = w->children;
    }
    for (HWND h : PaintOrder(kids)) {
        // The stop is looked for in paint order, not list order, so a transparent window still
        // gets its later, non-transparent siblings beneath it.
        if (h == stop)
            break;
        auto c = Get(h);
        if (!c)
            continue;
        RECT cr;
        DWORD style;
        {
            Guard g(Lock());
            cr = c->window;
            style = c->style;
        }
        QRegion clip = area & QRegion(ToQ(cr));
        // Siblings earlier in the list count as above this one, and their whole rectangles are cut
        // out. A child spanning 10 to 60 with an earlier sibling at 40 to 80 keeps 10 to 40.
        // Without the style, the child paints over them.
        if (style & WS_CLIPSIBLINGS)
            for (HWND above : kids) {
                if (above == h)
                    break;
                auto a = Get(above);
                if (a && (a->style & WS_VISIBLE)) {
                    Guard g(Lock());
                    clip -= QRegion(ToQ(a->window));
                }
            }
        if (clip.isEmpty())
            continue;
        QImage ci = Compose(h);
        p.save();
        // The clip moves from the parent's client coordinates to the image's. Intersecting keeps
        // any limit the caller has set, such as Compose's client rectangle.
        p.setClipRegion(clip.translated(origin), Qt::IntersectClip);
        p.drawImage(origin + QPoint(cr.left, cr.top), ci);
        p.restore();
    }
}

}  // namespace

QImage Compose(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w)
        return QImage();
    RECT win, client;
    QImage frame, surface;
    std::optional<QRegion> region;
    std::vector<HWND> kids;
    DWORD exStyle, layeredFlags;
    COLORREF key;
    BYTE alpha;
    {
        Guard g(Lock());
        win = w->window;
        client = w->client;
        if (w->frame)
            frame = w->frame->image;
        if (w->surface)
            surface = w->surface->image;
        region = w->region;
        kids = w->children;
        exStyle = w->exStyle;
        layeredFlags = w->layeredFlags;
        key = w->layeredKey;
        alpha = w->layeredAlpha;
    }
    int cx = win.right - win.left, cy = win.bottom - win.top;
    // A live window with no area still yields at least one transparent pixel; a null image means
    // the handle didn't resolve.
    QImage img(std::max(cx, 1), std::max(cy, 1), QImage::Format_ARGB32);
    img.fill(0u);
    if (cx <= 0 || cy <= 0)
        return img;
    // Copies pixels clipped to source, given size and target, and forces them opaque, since
    // surface pixels may carry zero alpha, as those written by FillFromBelow do.
    auto blit = [&](const QImage& src, int ox, int oy, int w2, int h2) {
        for (int y = 0; y < h2 && y < src.height(); ++y) {
            int dy = y + oy;
            if (dy < 0 || dy >= img.height())
                continue;
            auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
            auto* d = reinterpret_cast<uint32_t*>(img.scanLine(dy));
            for (int x = 0; x < w2 && x < src.width(); ++x) {
                int dx = x + ox;
                if (dx >= 0 && dx < img.width())
                    d[dx] = s[x] | 0xFF000000u;
            }
        }
    };
    if (!frame.isNull())
        blit(frame, 0, 0, cx, cy);
    int ox = client.left - win.left, oy = client.top - win.top;
    int ccx = client.right - client.left, ccy = client.bottom - client.top;
    if (!surface.isNull())
        blit(surface, ox, oy, ccx, ccy);
    if (!kids.empty()) {
        QPainter p(&img);
        // Keeps children from painting over the frame.
        p.setClipRect(ox, oy, ccx, ccy);
        LayChildren(p, hwnd, QPoint(ox, oy), QRegion(0, 0, ccx, ccy), nullptr);
    }
    if (region) {
        for (int y = 0; y < img.height(); ++y) {
            auto* d = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if (!region->contains(QPoint(x, y)))
                    d[x] = 0;
        }
    }
    // With no layered flags set, the window stays as composed.
    if ((exStyle & WS_EX_LAYERED) && layeredFlags) {
        uint32_t keyPixel = Gdi::ToPixel(key);
        for (int y = 0; y < img.height(); ++y) {
            auto* d = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                if ((layeredFlags & LWA_COLORKEY) && (d[x] & 0xFFFFFFu) == keyPixel) {
                    d[x] = 0;
                    continue;
                }
                if (layeredFlags & LWA_ALPHA) {
                    // Only alpha is scaled, as this format isn't premultiplied: 255 with a layered
                    // alpha of 128 gives 128, and pixels cut away by the region stay at 0.
                    uint32_t a = (d[x] >> 24) * alpha / 255;
                    d[x] = (d[x] & 0xFFFFFFu) | (a << 24);
                }
            }
        }
    }
    return img;
}

// `rgn` is in the window's client coordinates. Top-level windows, and those where either surface
// is absent, are left alone.
void FillFromBelow(HWND hwnd, const QRegion& rgn) {
    auto w = Get(hwnd);
    if (!w || rgn.isEmpty())
        return;
    std::shared_ptr<Wnd> p;
    RECT client;
    QImage below;
    std::shared_ptr<Gdi::Bitmap> surface;
    {
        Guard g(Lock());
        if (!(w->style & WS_CHILD) || IsTop(*w))
            return;
        p = Get(w->parent);
        if (!p || !p->surface || !w->surface)
            return;
        client = w->client;
        below = p->surface->image;
        surface = w->surface;
    }
    QRect box = rgn.boundingRect();
    QImage img(box.size(), QImage::Format_ARGB32);
    img.fill(0u);
    {
        // The parent's client pixels, then the siblings painted before this window, seen through its box.
        QPainter painter(&img);
        // Puts the parent's client origin relative to the box: with client.left 30 and box.left 5
        // it is -35, so parent column 35 lands in column 0.
        QPoint origin(-(client.left + box.left()), -(client.top + box.top()));
        painter.drawImage(origin, below);
        LayChildren(painter, p->handle, origin, QRegion(ToQ(client)), hwnd);
    }
    QImage& dst = surface->image;
    // Cropped to the surface, so a region larger than the bitmap can't write past its rows.
    QRegion area = rgn & QRegion(0, 0, dst.width(), dst.height());
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(y));
            const auto* s = reinterpret_cast<const uint32_t*>(img.constScanLine(y - box.top()));
            for (int x = r.left(); x <= r.right(); ++x)
                d[x] = s[x - box.left()] & 0xFFFFFFu;
        }
}

}  // namespace User

namespace Platform {

bool RenderWindow(HWND hwnd, std::vector<uint32_t>& argb, int& width, int& height) {
    if (!IsWindow(hwnd))
        return false;
    QImage img = User::Compose(hwnd);
    width = img.width();
    height = img.height();
    argb.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        memcpy(argb.data() + static_cast<size_t>(y) * width, img.constScanLine(y), width * 4);
    return true;
}

// A failure to create the folder isn't reported by itself; it shows as a failed save.
bool SaveWindowPng(HWND hwnd, const std::filesystem::path& path) {
    if (!IsWindow(hwnd))
        return false;
    Gdi::EnsureQt();
    QImage img = User::Compose(hwnd);
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    return img.save(QString::fromStdString(path.string()), "PNG");
}

unsigned long WindowsGeneration() {
    return User::Generation();
}

}  // namespace Platform
