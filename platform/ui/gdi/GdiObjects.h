// The window layer's GDI objects behind their handles. Private to platform/ui.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include <memory>
#include <optional>
#include <vector>

namespace Gdi {

enum class Kind { Bitmap, Brush, Pen, Font, Region, Dc, Icon, ImageList };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
};

// Pixels are 32-bit values in memory order B, G, R, A (QImage::Format_RGB32's layout, used as a plain
// container: Qt never paints into it). As on Windows, GDI drawing writes 0 into the alpha byte and blits copy
// it; only AlphaBlend and the icon code read it. A 1-bit bitmap holds only 0x000000 and 0xFFFFFF.
struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    QImage image;
    int bitsPixel = 32;
    // A DIB section: the caller's bits are the truth; `image` is filled from them before GDI reads and
    // written back after GDI writes.
    bool dib = false;
    std::vector<BYTE> dibInfo;  // BITMAPINFOHEADER, masks and palette as created
    BYTE* dibBits = nullptr;
    size_t dibSize = 0;
    int selectedInto = 0;
    void SyncFromDib();
    void SyncToDib();
    int Width() const { return image.width(); }
    int Height() const { return image.height(); }
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    QImage pattern;  // BS_PATTERN: the pattern's pixels
    bool patternMono = false;
    bool dcBrush = false;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTW log{};
    QFont qfont;
    bool marlett = false;
    // Windows metrics from the font's OS/2 and hhea tables at this size.
    int ascent = 0, descent = 0, aveWidth = 0, maxWidth = 0, externalLeading = 0;
};

struct Region : Object {
    Region() : Object(Kind::Region) {}
    QRegion rgn;
};

struct DcState {
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Font> font;
    std::optional<QRegion> clip;  // device coordinates
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF dcBrushColor = 0xFFFFFF;
    COLORREF dcPenColor = 0;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
    UINT textAlign = TA_LEFT | TA_TOP;
    POINT brushOrg{0, 0};
    POINT pos{0, 0};
    POINT windowOrg{0, 0};
    POINT viewportOrg{0, 0};
};

struct Dc : Object {
    Dc() : Object(Kind::Dc) {}
    DcState s;
    std::vector<DcState> saved;
    bool screen = false;
    // Logical to device coordinates (MM_TEXT: origins only).
    int Dx(int x) const { return x - s.windowOrg.x + s.viewportOrg.x; }
    int Dy(int y) const { return y - s.windowOrg.y + s.viewportOrg.y; }
    // Where drawing may touch, in device coordinates: the bitmap bounds within the clip region.
    QRegion Visible() const;
};

// An icon or cursor: colour pixels (with alpha when `alpha`) and the AND mask (white = transparent).
struct Icon : Object {
    Icon() : Object(Kind::Icon) {}
    QImage color;
    QImage mask;
    bool alpha = false;
    bool isIcon = true;
    POINT hotspot{0, 0};
};
HICON NewIcon(std::shared_ptr<Icon> icon);
// Paints an icon scaled to w x h at device (x, y) with DI_ flags.
void PaintIcon(Dc& dc, const Icon& icon, int x, int y, int w, int h, UINT flags);
// Where a DIB's bits start after its header and colour table, within `size` bytes; 0 when it does not fit.
size_t DibBitsOffset(const BYTE* info, size_t size);

// ---- handle table
HGDIOBJ Register(std::shared_ptr<Object> obj);
std::shared_ptr<Object> Find(HGDIOBJ h);
void Unregister(HGDIOBJ h);
template <class T>
std::shared_ptr<T> Get(HGDIOBJ h, Kind k) {
    auto o = Find(h);
    if (!o || o->kind != k)
        return nullptr;
    return std::static_pointer_cast<T>(o);
}
inline std::shared_ptr<Dc> GetDc(HDC h) {
    return Get<Dc>(h, Kind::Dc);
}
inline std::shared_ptr<Bitmap> GetBitmap(HBITMAP h) {
    return Get<Bitmap>(h, Kind::Bitmap);
}
inline std::shared_ptr<Brush> GetBrush(HBRUSH h) {
    return Get<Brush>(h, Kind::Brush);
}
inline std::shared_ptr<Pen> GetPen(HPEN h) {
    return Get<Pen>(h, Kind::Pen);
}
inline std::shared_ptr<Font> GetFont(HFONT h) {
    return Get<Font>(h, Kind::Font);
}
inline std::shared_ptr<Region> GetRegion(HRGN h) {
    return Get<Region>(h, Kind::Region);
}
inline std::shared_ptr<Icon> GetIcon(HICON h) {
    return Get<Icon>(h, Kind::Icon);
}
HGDIOBJ HandleOf(const Object* obj);

// ---- Qt and fonts
// Starts the GUI application object (offscreen platform unless QT_QPA_PLATFORM says otherwise) with the
// private font configuration; every font use calls it first.
void EnsureQt();

// ---- the screen
// 1024x768 with the whole screen as work area, unless the display bridge reports the size and work area of
// the X display it shows.
void SetScreen(SIZE size, RECT workArea);
RECT WorkArea();

// ---- pixels
inline uint32_t ToPixel(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
inline COLORREF ToColor(uint32_t p) {
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}
inline uint32_t MonoOf(COLORREF c) {
    // Nearest of black and white by intensity.
    int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
    return sum > 382 ? 0xFFFFFFu : 0u;
}
void NormalizeMono(QImage& img);

std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp);
// A DIB's header, masks and palette read into 32-bit pixels; false for a header or bit run that does not
// fit `bitsSize` bytes (with `bitsSize` SIZE_MAX the caller vouches for the length).
bool DecodeDib(const BITMAPINFO* bmi, size_t infoSize, UINT usage, const void* bits, size_t bitsSize,
               QImage& out, int* bpp);
size_t DibInfoSize(const BITMAPINFOHEADER& h);
size_t DibStride(int width, int bpp);
// Writes rows of `img` into a DIB of the given header (its palette used for indexed formats).
void EncodeDib(const QImage& img, const BITMAPINFO* bmi, void* bits, int startScan, int lines);
// A bitmap's pixels as a device image of its own format (for drawing into and reading back).
QImage& Pixels(Bitmap& bm);

// System colours.
COLORREF SysColor(int index);
std::shared_ptr<Brush> BrushFromHandle(HBRUSH h);

// Raw ROP3 combining; s/d/p are 32-bit pixels.
uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d);
uint32_t PatternPixel(const Dc& dc, const Brush& brush, int x, int y, bool monoDest);
// Fills a region of the DC's surface with the brush and a pattern ROP.
void PatternFill(Dc& dc, const Brush& brush, const QRegion& area, DWORD rop);
// Scan-line shapes shared by regions and shape drawing: a box with elliptic corners of radii rw, rh.
QRegion Rounded(const QRect& box, double rw, double rh);
// ROP2 as the equivalent pattern ROP3.
DWORD Rop2ToRop3(int rop2);
// Mark the surface as changed by drawing (mono normalisation and the DIB write-back).
void Finish(Dc& dc);
void Prepare(Dc& dc);

}  // namespace Gdi
