// Fonts through the pinned substitutes, text metrics, TextOut/ExtTextOut and DrawText's layout rules.
#include "GdiObjects.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <cmath>
#include <cwctype>
#include <string>

namespace Gdi {
namespace {

// A null pointer gives an empty string, so a missing face name needs no separate test.
std::wstring Lower(const wchar_t* s) {
    std::wstring out;
    for (; s && *s; ++s)
        out += static_cast<wchar_t>(std::towlower(*s));
    return out;
}

// Expects a face already lowercased by Lower, since these comparisons are exact. Any face not
// listed, including an empty name and "marlett", gets DejaVu Sans.
QString Substitute(const std::wstring& face) {
    if (face == L"tahoma" || face == L"ms shell dlg" || face == L"ms shell dlg 2")
        return QStringLiteral("Tahoma");
    if (face == L"arial")
        return QStringLiteral("Liberation Sans");
    return QStringLiteral("DejaVu Sans");
}

// Converts exactly n characters and doesn't stop at a terminator, so the caller must own that
// many. The cast relies on wchar_t being 32 bits wide and holding one code point. A code point
// above 0xFFFF becomes two QChars, so the result can be longer than n.
QString ToQ(const wchar_t* s, int n) {
    QString out;
    for (int i = 0; i < n; ++i)
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&s[i]), 1);
    return out;
}

// Font measurements in whole pixels, shared by the metrics calls, the text output calls and
// DrawText's layout.
struct Metrics {
    int ascent, descent, height, internalLeading, externalLeading, aveWidth, maxWidth;
};

Metrics MetricsOf(const Font& f) {
    Metrics m{};
    m.ascent = f.ascent;
    m.descent = f.descent;
    m.height = m.ascent + m.descent;
    // Internal leading is what the cell has beyond the em size: a 16 pixel cell on a 13 pixel font
    // gives 3. The max keeps it from going negative when the cell is smaller than the em.
    m.internalLeading = std::max(0, m.height - f.qfont.pixelSize());
    m.externalLeading = f.externalLeading;
    m.aveWidth = f.aveWidth;
    m.maxWidth = f.maxWidth;
    // DrawMarlett draws into square cells one em wide, so the widths of the substitute face don't
    // apply. Advance uses the same cell width.
    if (f.marlett)
        m.aveWidth = m.maxWidth = f.qfont.pixelSize();
    return m;
}

// Values in the face's design units, to be scaled by pixel size / upem. A zero means the table was
// missing or too short, and CreateFontIndirectW tests for that before relying on them.
struct FaceTables {
    double upem = 0, winAscent = 0, winDescent = 0, avgWidth = 0, hheaAscent = 0, hheaDescent = 0,
           lineGap = 0;
};

// Font tables store numbers with the high byte first: 0x07 0xD0 reads as 2000. An offset that
// would run past the end reads as 0 instead of touching memory outside the table.
int U16(const QByteArray& t, int off) {
    return off + 1 < t.size() ? (static_cast<uint8_t>(t[off]) << 8) | static_cast<uint8_t>(t[off + 1]) : 0;
}
// The cast to 16 bits restores the sign: 0xFE0C is 65036 unsigned and becomes -500. The hhea
// descent needs this, as it is normally negative.
int S16(const QByteArray& t, int off) {
    return static_cast<int16_t>(U16(t, off));
}

// Windows sizes a TrueType face by its OS/2 win ascent and descent.
FaceTables TablesOf(const QFont& q) {
    FaceTables t;
    QRawFont raw = QRawFont::fromFont(q);
    QByteArray os2 = raw.fontTable("OS/2"), hhea = raw.fontTable("hhea");
    t.upem = raw.unitsPerEm();
    // The last field read starts at byte 76 and takes two bytes, hence the minimum of 78. A zero
    // upem is refused too, because the caller divides by it.
    if (os2.size() >= 78 && t.upem > 0) {
        t.winAscent = U16(os2, 74);
        t.winDescent = U16(os2, 76);
        t.avgWidth = S16(os2, 2);
    }
    // hhea is read independently of OS/2, and its last field ends at byte 10.
    if (hhea.size() >= 10) {
        t.hheaAscent = S16(hhea, 4);
        t.hheaDescent = S16(hhea, 6);
        t.lineGap = S16(hhea, 8);
    }
    return t;
}

// The width that layout, alignment and hit measuring are built on. A Marlett string takes one em
// for each character, so three characters at 13 pixels are 39 wide, even where DrawMarlett has no
// shape for a character.
int Advance(const Font& f, const QString& s) {
    if (f.marlett)
        return static_cast<int>(s.size()) * f.qfont.pixelSize();
    return QFontMetrics(f.qfont).horizontalAdvance(s);
}

// The Marlett symbols the interface uses, drawn into a cell of the font's size.
void DrawMarlett(QPainter& p, QChar ch, QRectF cell) {
    // Shapes are placed as fractions of the cell, so they scale with the font. White serves purely
    // as coverage here: PaintText reads the alpha and applies the text colour itself.
    double s = cell.width(), x = cell.left(), y = cell.top();
    auto tri = [&](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.fillPath(path, Qt::white);
    };
    // Stroke thickness is an eighth of the cell in whole pixels, at least 1: a 16 pixel cell gives
    // 2, while a 7 pixel cell would round down to 0 and vanish without the max.
    double t = std::max(1.0, std::floor(s / 8));
    switch (ch.unicode()) {
        case '0':
            p.fillRect(QRectF(x + s * 0.2, y + s * 0.7, s * 0.5, t * 2), Qt::white);
            break;
        case '1':
            p.fillRect(QRectF(x + s * 0.15, y + s * 0.15, s * 0.7, t * 2), Qt::white);
            p.fillRect(QRectF(x + s * 0.15, y + s * 0.15, t, s * 0.7), Qt::white);
            p.fillRect(QRectF(x + s * 0.85 - t, y + s * 0.15, t, s * 0.7), Qt::white);
            p.fillRect(QRectF(x + s * 0.15, y + s * 0.85 - t, s * 0.7, t), Qt::white);
            break;
        case '2':
            // Two overlapping frames: the rear one shows just its top edge and part of its right
            // edge, because the front one would cover the rest. Top edges are twice as thick as
            // the others.
            p.fillRect(QRectF(x + s * 0.35, y + s * 0.1, s * 0.55, t * 2), Qt::white);
            p.fillRect(QRectF(x + s * 0.9 - t, y + s * 0.1, t, s * 0.5), Qt::white);
            p.fillRect(QRectF(x + s * 0.1, y + s * 0.35, s * 0.55, t * 2), Qt::white);
            p.fillRect(QRectF(x + s * 0.1, y + s * 0.35, t, s * 0.55), Qt::white);
            p.fillRect(QRectF(x + s * 0.65 - t, y + s * 0.35, t, s * 0.55), Qt::white);
            p.fillRect(QRectF(x + s * 0.1, y + s * 0.9 - t, s * 0.55, t), Qt::white);
            break;
        case 'r': {
            QPen pen(Qt::white, t * 1.5);
            p.setPen(pen);
            p.drawLine(QPointF(x + s * 0.2, y + s * 0.2), QPointF(x + s * 0.8, y + s * 0.8));
            p.drawLine(QPointF(x + s * 0.8, y + s * 0.2), QPointF(x + s * 0.2, y + s * 0.8));
            break;
        }
        case '3':
            tri({x + s * 0.65, y + s * 0.2}, {x + s * 0.65, y + s * 0.8}, {x + s * 0.35, y + s * 0.5});
            break;
        case '4':
        case '8':
            tri({x + s * 0.35, y + s * 0.2}, {x + s * 0.35, y + s * 0.8}, {x + s * 0.65, y + s * 0.5});
            break;
        case '5':
        case 't':
            tri({x + s * 0.2, y + s * 0.65}, {x + s * 0.8, y + s * 0.65}, {x + s * 0.5, y + s * 0.35});
            break;
        case '6':
        case 'u':
            tri({x + s * 0.2, y + s * 0.35}, {x + s * 0.8, y + s * 0.35}, {x + s * 0.5, y + s * 0.65});
            break;
        case 'a': {
            QPen pen(Qt::white, t * 1.5);
            p.setPen(pen);
            p.drawLine(QPointF(x + s * 0.2, y + s * 0.5), QPointF(x + s * 0.4, y + s * 0.7));
            p.drawLine(QPointF(x + s * 0.4, y + s * 0.7), QPointF(x + s * 0.8, y + s * 0.25));
            break;
        }
        case 'h':
        case 'n':
            // The pen is turned off so that an outline doesn't widen the dot. Pen and brush
            // changes stay on the painter after this call, which does no harm because the cases
            // that draw lines set their own pen and the triangles and bars use fills.
            p.setBrush(Qt::white), p.setPen(Qt::NoPen),
                p.drawEllipse(QRectF(x + s * 0.3, y + s * 0.3, s * 0.4, s * 0.4));
            break;
        default:
            break;
    }
}

// Renders text at a baseline into a coverage image and paints it through the clip in the text colour.
void PaintText(Dc& dc, const Font& f, const QString& text, int x, int baseline, const std::vector<int>* dx,
               const QRegion& clip, const std::vector<std::pair<int, int>>& underlines) {
    // With no bitmap selected there are no pixels to write, so drawing quietly does nothing.
    if (!dc.s.bitmap)
        return;
    Metrics m = MetricsOf(f);
    // With explicit spacing the run is as wide as the sum of the steps, whatever the glyphs
    // measure. This width sizes the coverage image, so ink beyond it and the padding is cut off.
    int width = 0;
    if (dx)
        for (int v : *dx)
            width += v;
    else
        width = Advance(f, text);
    // Slanted glyphs lean past their advance width, so italic text gets extra room on the right
    // equal to half the line height.
    int italicPad = f.log.lfItalic ? m.height / 2 : 0;
    // The box is in device pixels, with 2 spare pixels on each side for glyph ink and smoothing
    // that spill over the nominal cell.
    QRect box(x - 2, baseline - m.ascent - 2, width + 4 + italicPad, m.height + 4);
    QImage cov(box.size(), QImage::Format_ARGB32_Premultiplied);
    cov.fill(Qt::transparent);
    {
        QPainter p(&cov);
        p.setRenderHint(QPainter::Antialiasing, f.qfont.styleStrategy() & QFont::PreferAntialias);
        p.setFont(f.qfont);
        p.setPen(Qt::white);
        // Translates the origin into the image. Given the padding, ox is 2 and oy is the ascent
        // plus 2.
        int ox = x - box.left(), oy = baseline - box.top();
        if (f.marlett) {
            int s = f.qfont.pixelSize();
            for (int i = 0; i < text.size(); ++i)
                DrawMarlett(p, text[i], QRectF(ox + i * s, oy - m.ascent + (m.height - s) / 2.0, s, s));
        } else if (dx) {
            // Characters are drawn one at a time so that the caller's steps, not the font's
            // advances, place them. A missing step counts as 0.
            int cx = ox;
            for (int i = 0; i < text.size(); ++i) {
                p.drawText(cx, oy, QString(text[i]));
                cx += i < static_cast<int>(dx->size()) ? (*dx)[i] : 0;
            }
        } else {
            p.drawText(ox, oy, text);
        }
        // Underline positions arrive in device coordinates, like x, and are shifted into the image
        // here. The bar is one pixel high and sits one row below the baseline row.
        for (auto [ux, uw] : underlines)
            p.fillRect(QRect(ux - box.left(), oy + 1, uw, 1), Qt::white);
    }
    // The target's pixels are read and written between Prepare and Finish, so new drawing code
    // belongs inside that pair.
    Prepare(dc);
    QImage& img = dc.s.bitmap->image;
    bool mono = dc.s.bitmap->bitsPixel == 1;
    uint32_t color = mono ? MonoOf(dc.s.textColor) : ToPixel(dc.s.textColor);
    // Intersecting with the box keeps the row and column offsets into the coverage image within
    // its bounds. The caller's clip may be far larger than the surface, so the context's visible
    // region is applied as well.
    QRegion area = clip & dc.Visible() & QRegion(box);
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            const auto* c = reinterpret_cast<const uint32_t*>(cov.constScanLine(y - box.top()));
            for (int xx = r.left(); xx <= r.right(); ++xx) {
                uint32_t a = c[xx - box.left()] >> 24;
                if (!a)
                    continue;
                // A monochrome target can't hold a blend, so coverage is cut at the midpoint: 128
                // sets the pixel and 127 leaves it. Full coverage takes the same path and skips
                // the arithmetic.
                if (a == 255 || mono) {
                    row[xx] = a >= 128 ? color : row[xx];
                    continue;
                }
                // Blends the three colour bytes separately; adding 127 before dividing rounds to
                // nearest. Text value 255 over 0 at coverage 128 gives (32640 + 127) / 255 = 128.
                // The top byte of the result stays 0.
                uint32_t d = row[xx], out = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    uint32_t cv = (color >> (8 * ch)) & 0xFF, dv = (d >> (8 * ch)) & 0xFF;
                    out |= ((cv * a + dv * (255 - a) + 127) / 255) << (8 * ch);
                }
                row[xx] = out;
            }
        }
    Finish(dc);
}

// Fills with the context's background colour, not its selected brush. Callers run this before
// PaintText, as it would otherwise cover the glyphs.
void FillBk(Dc& dc, const QRegion& area) {
    Brush b;
    b.color = dc.s.bkColor;
    PatternFill(dc, b, area, PATCOPY);
}

}  // namespace
}  // namespace Gdi

using namespace Gdi;

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf) {
    if (!lplf)
        return nullptr;
    // Comes before the first QFont, since Qt's font classes depend on the application being set
    // up.
    EnsureQt();
    auto f = std::make_shared<Font>();
    // The request is kept as given, so GetTextFaceW and GetTextMetricsW report the face and style
    // the caller asked for rather than the substitute.
    f->log = *lplf;
    // A name that fills the array may lack a terminator, and both Lower and GetTextFaceW read up
    // to one.
    f->log.lfFaceName[LF_FACESIZE - 1] = 0;
    std::wstring face = Lower(f->log.lfFaceName);
    f->marlett = face == L"marlett";
    QFont q(Substitute(face));
    // Without merging, Qt doesn't borrow glyphs from other faces, so the text stays in the face
    // the metrics were taken from. Smoothing is on just for the two qualities that ask for it;
    // PaintText reads this flag back for its painter.
    q.setStyleStrategy(static_cast<QFont::StyleStrategy>(
        QFont::NoFontMerging | (lplf->lfQuality == ANTIALIASED_QUALITY || lplf->lfQuality == CLEARTYPE_QUALITY
                                    ? QFont::PreferAntialias
                                    : QFont::NoAntialias)));
    q.setHintingPreference(QFont::PreferFullHinting);
    // DrawText and GetTextExtentExPointW find character positions by measuring prefixes. Kerning
    // would let a following letter shift those positions.
    q.setKerning(false);
    // A weight of 0 means no preference and becomes normal. The clamp keeps the value in the range
    // Qt accepts.
    q.setWeight(
        static_cast<QFont::Weight>(std::clamp<int>(lplf->lfWeight ? lplf->lfWeight : FW_NORMAL, 1, 1000)));
    q.setItalic(lplf->lfItalic != 0);
    q.setUnderline(lplf->lfUnderline != 0);
    q.setStrikeOut(lplf->lfStrikeOut != 0);
    int height = lplf->lfHeight;
    // A height of 0 asks for a default, which here is a 12 pixel em.
    if (height == 0)
        height = -12;
    // A provisional size for reading the tables. Their values are in design units, so this number
    // doesn't affect them.
    q.setPixelSize(100);
    FaceTables t = TablesOf(q);
    bool haveTables = t.upem > 0 && t.winAscent + t.winDescent > 0;
    // A negative height is the em size itself: -13 gives 13 pixels.
    if (height < 0) {
        q.setPixelSize(std::min(-height, 4096));
    } else {
        // A positive height is the cell (ascent + descent).
        double cell = haveTables ? (t.winAscent + t.winDescent) / t.upem : 1.2;
        // Example: upem 2048 with win ascent 2000 and descent 472 makes the cell 1.207 em, so a
        // height of 16 gives 16 / 1.207 = 13.26, rounded to 13 pixels. Without tables a cell of
        // 1.2 em is assumed.
        q.setPixelSize(std::clamp(static_cast<int>(std::lround(height / cell)), 1, 4096));
    }
    double px = q.pixelSize();
    if (haveTables) {
        // Ascent and descent are rounded separately, and the line height is later their sum.
        // Continuing the example at 13 pixels, 2000 gives 12.7, rounded to 13, and 472 gives 3, so
        // the height is 16 again.
        f->ascent = static_cast<int>(std::lround(t.winAscent * px / t.upem));
        f->descent = static_cast<int>(std::lround(t.winDescent * px / t.upem));
        f->aveWidth = static_cast<int>(std::lround(t.avgWidth * px / t.upem));
        // The hhea descent is normally negative, so subtracting it adds its depth. External
        // leading is whatever this height has beyond the win cell: 1900 + 500 + 300 = 2700 against
        // 2472 leaves 228 units, or 1 pixel at size 13. A shortfall counts as 0.
        double hheaHeight = t.hheaAscent - t.hheaDescent + t.lineGap;
        f->externalLeading = std::max(
            0, static_cast<int>(std::lround((hheaHeight - t.winAscent - t.winDescent) * px / t.upem)));
    } else {
        QFontMetrics fm(q);
        f->ascent = fm.ascent(), f->descent = fm.descent(), f->aveWidth = fm.averageCharWidth();
    }
    f->maxWidth = QFontMetrics(q).maxWidth();
    // A requested width becomes a stretch percentage of the natural average: 8 wanted over 6
    // natural gives 133. A width of 0 leaves the proportions alone, and the inner test avoids
    // dividing by zero.
    if (lplf->lfWidth > 0) {
        int natural = f->aveWidth > 0 ? f->aveWidth : QFontMetrics(q).averageCharWidth();
        if (natural > 0)
            q.setStretch(std::clamp(lplf->lfWidth * 100 / natural, 1, 4000));
    }
    f->qfont = q;
    return static_cast<HFONT>(Register(f));
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
    if (!lplf)
        return nullptr;
    // The two structures match field for field up to the face name, so that part is copied as
    // bytes and just the name needs converting. The terminator is forced in case the name filled
    // the array.
    LOGFONTW w{};
    std::memcpy(&w, lplf, offsetof(LOGFONTA, lfFaceName));
    MultiByteToWideChar(CP_ACP, 0, lplf->lfFaceName, -1, w.lfFaceName, LF_FACESIZE);
    w.lfFaceName[LF_FACESIZE - 1] = 0;
    return CreateFontIndirectW(&w);
}

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                         LPCWSTR pszFaceName) {
    LOGFONTW lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    lf.lfItalic = static_cast<BYTE>(bItalic);
    lf.lfUnderline = static_cast<BYTE>(bUnderline);
    lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
    lf.lfCharSet = static_cast<BYTE>(iCharSet);
    lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    lf.lfQuality = static_cast<BYTE>(iQuality);
    lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // The structure starts zeroed and the copy stops one short of the end, so the name stays
    // terminated. A null name leaves it empty, which Substitute maps to its default face.
    if (pszFaceName)
        wcsncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    auto dc = GetDc(hdc);
    if (!dc || !tm || !dc->s.font)
        return FALSE;
    const Font& f = *dc->s.font;
    Metrics m = MetricsOf(f);
    *tm = TEXTMETRICW{};
    tm->tmHeight = m.height;
    tm->tmAscent = m.ascent;
    tm->tmDescent = m.descent;
    tm->tmInternalLeading = m.internalLeading;
    tm->tmExternalLeading = m.externalLeading;
    tm->tmAveCharWidth = m.aveWidth;
    tm->tmMaxCharWidth = m.maxWidth;
    tm->tmWeight = f.log.lfWeight ? f.log.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = f.log.lfItalic;
    tm->tmUnderlined = f.log.lfUnderline;
    tm->tmStruckOut = f.log.lfStrikeOut;
    // TMPF_FIXED_PITCH set means a variable pitch, as on Windows.
    tm->tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE | (f.log.lfPitchAndFamily & 0xF0);
    // DEFAULT_CHARSET is a request rather than a real character set, so it is reported as ANSI.
    tm->tmCharSet =
        f.marlett ? SYMBOL_CHARSET : (f.log.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : f.log.lfCharSet);
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, LPSIZE size) {
    auto dc = GetDc(hdc);
    // A null string is accepted when the count is 0; the result is then width 0 with the full line
    // height.
    if (!dc || !size || c < 0 || (c > 0 && !s) || !dc->s.font)
        return FALSE;
    size->cx = Advance(*dc->s.font, ToQ(s, c));
    size->cy = MetricsOf(*dc->s.font).height;
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int c, LPSIZE size) {
    if (c < 0 || (c > 0 && !s))
        return FALSE;
    // MultiByteToWideChar treats a length of 0 as an error, so an empty string skips the call. The
    // count it returns, not a terminator, tells the wide version how much to measure.
    std::wstring w(static_cast<size_t>(c) * 2 + 1, L'\0');
    int n = c ? MultiByteToWideChar(CP_ACP, 0, s, c, w.data(), static_cast<int>(w.size())) : 0;
    return GetTextExtentPoint32W(hdc, w.c_str(), n, size);
}

BOOL WINAPI GetTextExtentExPointW(HDC hdc, LPCWSTR s, int n, int maxExtent, LPINT fit, LPINT dxs,
                                  LPSIZE size) {
    auto dc = GetDc(hdc);
    if (!dc || n < 0 || (n > 0 && !s) || !dc->s.font)
        return FALSE;
    // Widths are cumulative, with each prefix measured afresh from the start. The loop goes on
    // past the limit so that dxs and size cover the whole string. With 5 pixel letters and a limit
    // of 12, "abc" gives 5, 10, 15, a fit of 2 and a width of 15. A negative limit means none.
    int w = 0, count = 0;
    for (int i = 0; i < n; ++i) {
        w = Advance(*dc->s.font, ToQ(s, i + 1));
        if (maxExtent < 0 || w <= maxExtent)
            count = i + 1;
        if (dxs)
            dxs[i] = w;
    }
    if (fit)
        *fit = count;
    if (size)
        *size = SIZE{n ? w : 0, MetricsOf(*dc->s.font).height};
    return TRUE;
}

int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR name) {
    auto dc = GetDc(hdc);
    if (!dc || !dc->s.font)
        return 0;
    const wchar_t* face = dc->s.font->log.lfFaceName;
    int len = static_cast<int>(wcslen(face));
    // With no buffer the result is the size to allocate, terminator included; after a copy it is
    // the character count without the terminator.
    if (!name)
        return len + 1;
    if (c <= 0)
        return 0;
    // One place is held back for the terminator: "Tahoma" into a buffer of 6 is stored as "Tahom"
    // and returns 5.
    int n = std::min(len, c - 1);
    wmemcpy(name, face, n);
    name[n] = 0;
    return n;
}

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rc, LPCWSTR s, UINT c,
                        const INT* lpDx) {
    auto dc = GetDc(hdc);
    if (!dc || !dc->s.font || (c > 0 && !s))
        return FALSE;
    const Font& f = *dc->s.font;
    // The rectangle's right and bottom edges are exclusive, but a QRect built from two points
    // includes both, hence the -1: left 10 and right 20 cover columns 10 to 19.
    QRegion rectRgn;
    if (rc)
        rectRgn = QRegion(QRect(QPoint(dc->Dx(rc->left), dc->Dy(rc->top)),
                                QPoint(dc->Dx(rc->right) - 1, dc->Dy(rc->bottom) - 1)));
    // Filled before the empty-text return below, so a call without text still works as a plain
    // rectangle fill.
    if (rc && (options & ETO_OPAQUE))
        FillBk(*dc, rectRgn);
    if (!c)
        return TRUE;
    QString text = ToQ(s, static_cast<int>(c));
    std::vector<int> dx;
    int width;
    if (lpDx) {
        // The caller must supply c entries; they replace the font's advances for alignment as well
        // as for drawing.
        dx.assign(lpDx, lpDx + c);
        width = 0;
        for (int v : dx)
            width += v;
    } else {
        width = Advance(f, text);
    }
    Metrics m = MetricsOf(f);
    UINT align = dc->s.textAlign;
    // In this mode the passed x and y are ignored and the context's current position is used.
    if (align & TA_UPDATECP)
        x = dc->s.pos.x, y = dc->s.pos.y;
    int left = x;
    // TA_CENTER is 6 and contains the TA_RIGHT bit, 2, so the whole mask has to be compared, and
    // tested first. The same holds below for TA_BASELINE, 24, which contains TA_BOTTOM, 8.
    if ((align & TA_CENTER) == TA_CENTER)
        left = x - width / 2;
    else if (align & TA_RIGHT)
        left = x - width;
    int baseline = y + m.ascent;
    if ((align & TA_BASELINE) == TA_BASELINE)
        baseline = y;
    else if (align & TA_BOTTOM)
        baseline = y - m.descent;
    // Moves the current position so the next call continues the text. From 100 with a width of 30,
    // left-aligned text leaves it at 130 and right-aligned text at 70.
    if (align & TA_UPDATECP)
        dc->s.pos.x = (align & TA_RIGHT) && (align & TA_CENTER) != TA_CENTER ? left : left + width;
    int dl = dc->Dx(left), db = dc->Dy(baseline);
    // The huge region stands for no clipping by the caller; PaintText still limits drawing to the
    // visible region.
    QRegion clip = (rc && (options & ETO_CLIPPED)) ? rectRgn : QRegion(-100000, -100000, 200000, 200000);
    // Opaque mode paints the cell behind the text, unless ETO_OPAQUE is set.
    if (dc->s.bkMode == OPAQUE && !(options & ETO_OPAQUE))
        FillBk(*dc, clip & QRegion(dl, db - m.ascent, width, m.height));
    PaintText(*dc, f, text, dl, db, lpDx ? &dx : nullptr, clip, {});
    return TRUE;
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c) {
    // Must be tested before the cast, where -1 would turn into a count of over four billion.
    if (c < 0)
        return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, s, static_cast<UINT>(c), nullptr);
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int c) {
    if (c < 0 || (c > 0 && !s))
        return FALSE;
    std::wstring w(static_cast<size_t>(c) * 2 + 1, L'\0');
    int n = c ? MultiByteToWideChar(CP_ACP, 0, s, c, w.data(), static_cast<int>(w.size())) : 0;
    return TextOutW(hdc, x, y, w.c_str(), n);
}

// ---- DrawText
namespace {

// One output line after wrapping and shortening. The width is filled in by DrawTextExW once the
// text is final.
struct Line {
    std::wstring text;
    std::vector<int> underline;  // positions in `text`
    int width = 0;
};

// Measures text the way it will be drawn, tabs included. A tabWidth of 0 turns tab expansion off.
// The font is held by reference and must outlive the layout.
struct Layout {
    const Font& font;
    int tabWidth;
    int Width(const std::wstring& s) const {
        if (s.find(L'\t') == std::wstring::npos || tabWidth <= 0)
            return Advance(font, ToQ(s.data(), static_cast<int>(s.size())));
        int x = 0;
        size_t start = 0;
        // Running one step past the end lets the last run be added by the same code as the others.
        for (size_t i = 0; i <= s.size(); ++i) {
            if (i == s.size() || s[i] == L'\t') {
                x += Advance(font, ToQ(s.data() + start, static_cast<int>(i - start)));
                // Moves on to the next stop, and past the current one when already on it. With
                // stops every 48 pixels, 50 goes to 96, and so does exactly 48.
                if (i < s.size())
                    x = (x / tabWidth + 1) * tabWidth;
                start = i + 1;
            }
        }
        return x;
    }
};

// Takes the prefix characters out: "&&" is one '&', "&x" underlines x.
std::wstring StripPrefix(const std::wstring& in, std::vector<int>& underline) {
    // Underline positions index the stripped output, not the input: "A&&B&C" becomes "A&BC" with
    // an underline at 3. A single '&' at the very end has nothing to mark and is dropped.
    std::wstring out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'&' && i + 1 < in.size()) {
            ++i;
            if (in[i] != L'&')
                underline.push_back(static_cast<int>(out.size()));
        } else if (in[i] == L'&') {
            continue;
        }
        out += in[i];
    }
    return out;
}

std::wstring Ellipsize(const Layout& lay, const std::wstring& s, int width, UINT fmt) {
    static const std::wstring dots = L"...";
    if (lay.Width(s) <= width)
        return s;
    // Keeps the last path part, with its separator, and shortens what precedes it, giving results
    // like "C:\d...\file.txt". If that part is too wide even alone, its own end is cut. Text
    // without a separator falls through to the end ellipsis.
    if (fmt & DT_PATH_ELLIPSIS) {
        size_t slash = s.find_last_of(L"\\/");
        if (slash != std::wstring::npos) {
            std::wstring head = s.substr(0, slash), tail = s.substr(slash);
            while (!head.empty() && lay.Width(head + dots + tail) > width)
                head.pop_back();
            if (lay.Width(head + dots + tail) <= width)
                return head + dots + tail;
            std::wstring t = tail;
            while (!t.empty() && lay.Width(dots + t) > width)
                t.pop_back();
            return dots + t;
        }
    }
    std::wstring head = s;
    while (!head.empty() && lay.Width(head + dots) > width)
        head.pop_back();
    if (fmt & DT_WORD_ELLIPSIS) {
        // Cut back to the end of a whole word where one fits.
        size_t space = head.find_last_of(L' ');
        // If "open the file" was cut to "open the fi", the next character is 'l', so a word was
        // split and the result is "open the...". If the next character is a space, the word is
        // already whole. A head with no usable space stays cut mid-word.
        if (space != std::wstring::npos && space > 0 && head.size() < s.size() && s[head.size()] != L' ')
            head = head.substr(0, space);
    }
    std::wstring out = head + dots;
    // When even the dots are too wide, they are trimmed too, possibly to nothing.
    if (lay.Width(out) > width) {
        out = dots;
        while (!out.empty() && lay.Width(out) > width)
            out.pop_back();
    }
    return out;
}

std::vector<Line> Wrap(const Layout& lay, const std::wstring& para, const std::vector<int>& ul, int width,
                       bool editControl) {
    std::vector<Line> lines;
    size_t pos = 0;
    // Cuts one line from the paragraph and rebases the underlines that fall inside it to the
    // line's own start.
    auto mkline = [&](size_t from, size_t to) {
        Line l;
        l.text = para.substr(from, to - from);
        for (int u : ul)
            if (u >= static_cast<int>(from) && u < static_cast<int>(to))
                l.underline.push_back(u - static_cast<int>(from));
        return l;
    };
    // An empty paragraph still gives one line, so blank lines keep their height.
    if (para.empty())
        return {Line{}};
    // With one unit per character and a width of 8, "one two three" tries "one" (3), then "one
    // two" (7), then the full 13, which is too wide. The first line is "one two" and the next
    // starts at "three", after the space.
    while (pos < para.size()) {
        size_t end = pos, lastFit = std::string::npos;
        // Greedy: extend word by word.
        while (end < para.size()) {
            size_t next = end;
            while (next < para.size() && para[next] == L' ')
                ++next;
            while (next < para.size() && para[next] != L' ')
                ++next;
            std::wstring candidate = para.substr(pos, next - pos);
            // Trailing spaces don't count towards the fit, so a space alone can't push a word to
            // the next line.
            while (!candidate.empty() && candidate.back() == L' ')
                candidate.pop_back();
            // The first word is accepted whatever its width, since otherwise a word wider than the
            // line would never be placed.
            if (lay.Width(candidate) <= width || end == pos) {
                if (end == pos && lay.Width(candidate) > width) {
                    if (editControl) {
                        // A word wider than the line breaks between characters.
                        size_t k = pos + 1;
                        while (k < next && lay.Width(para.substr(pos, k + 1 - pos)) <= width)
                            ++k;
                        lastFit = k;
                    } else {
                        // Outside edit-control mode the long word stays whole and overhangs the
                        // line; clipping or an ellipsis deals with it later.
                        lastFit = next;
                    }
                    break;
                }
                lastFit = next;
                end = next;
            } else {
                break;
            }
        }
        // Guarantees that pos moves forward on every pass, which is what ends the outer loop.
        if (lastFit == std::string::npos || lastFit <= pos)
            lastFit = std::max(end, pos + 1);
        size_t lineEnd = lastFit;
        // Spaces at the break belong to neither line: they are trimmed here and skipped below.
        // Spaces at the very start of the paragraph are kept if a word follows them on that line.
        while (lineEnd > pos && para[lineEnd - 1] == L' ')
            --lineEnd;
        lines.push_back(mkline(pos, lineEnd));
        pos = lastFit;
        while (pos < para.size() && para[pos] == L' ')
            ++pos;
    }
    return lines;
}

}  // namespace

int WINAPI DrawTextExW(HDC hdc, LPWSTR lpchText, int cchText, LPRECT lprc, UINT fmt,
                       LPDRAWTEXTPARAMS params) {
    auto dc = GetDc(hdc);
    if (!dc || !lprc || !dc->s.font || (!lpchText && cchText != 0))
        return 0;
    // A negative count means the text is terminated. Otherwise the count rules, and the text needs
    // no terminator.
    if (cchText < 0)
        cchText = lpchText ? static_cast<int>(wcslen(lpchText)) : 0;
    const Font& f = *dc->s.font;
    Metrics m = MetricsOf(f);
    // With DT_TABSTOP, bits 8 to 15 hold the tab size in characters, so they are read here before
    // being cleared below. A positive length in params takes precedence.
    int tabChars = (fmt & DT_TABSTOP) ? ((fmt >> 8) & 0xFF) : 8;
    if (params && params->iTabLength > 0)
        tabChars = params->iTabLength;
    Layout lay{f, (fmt & DT_EXPANDTABS) ? tabChars * m.aveWidth : 0};
    // Those bits double as other DT_ flags: a tab size of 4 is 0x0400, which would read as
    // DT_CALCRECT. They must be cleared before any of those flags is tested.
    if (fmt & DT_TABSTOP)
        fmt &= ~0xFF00u;
    RECT rect = *lprc;
    // Margins narrow a local copy that wrapping, alignment and clipping use; the caller's
    // rectangle is left as it was.
    if (params) {
        rect.left += params->iLeftMargin;
        rect.right -= params->iRightMargin;
    }
    int width = rect.right - rect.left;
    std::wstring text(lpchText ? lpchText : L"", static_cast<size_t>(cchText));
    bool single = fmt & DT_SINGLELINE;
    std::vector<int> ul;
    std::vector<Line> lines;
    // Paragraphs: line ends break lines unless the text is one line.
    std::vector<std::wstring> paras;
    // Line ends are dropped without leaving a space, so "a\r\nb" is laid out as "ab".
    if (single) {
        std::wstring one;
        for (wchar_t ch : text)
            if (ch != L'\r' && ch != L'\n')
                one += ch;
        paras.push_back(one);
    } else {
        std::wstring cur;
        for (size_t i = 0; i < text.size(); ++i) {
            // "\r\n" is one break, while a lone '\r' or '\n' also counts as one. Text ending in a
            // break yields a final empty paragraph, which adds a line to the height.
            if (text[i] == L'\r' || text[i] == L'\n') {
                paras.push_back(cur);
                cur.clear();
                if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                    ++i;
            } else {
                cur += text[i];
            }
        }
        paras.push_back(cur);
    }
    bool ellipsis = fmt & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
    std::wstring modified;
    for (const std::wstring& raw : paras) {
        std::vector<int> pul;
        std::wstring para = (fmt & DT_NOPREFIX) ? raw : StripPrefix(raw, pul);
        std::vector<Line> pl;
        if ((fmt & DT_WORDBREAK) && !single)
            pl = Wrap(lay, para, pul, width, fmt & DT_EDITCONTROL);
        else
            pl.push_back(Line{para, pul, 0});
        for (Line& l : pl) {
            if (ellipsis && lay.Width(l.text) > width) {
                l.text = Ellipsize(lay, l.text, width, fmt);
                std::vector<int> keep;
                // When the dots come last they fill the final three places, so just the underlines
                // before them are kept. The cast to int matters: text shorter than three
                // characters gives a negative limit instead of a huge unsigned one.
                for (int u : l.underline)
                    if (u < static_cast<int>(l.text.size()) - 3)
                        keep.push_back(u);
                l.underline = keep;
            }
            // Measured after any shortening, so alignment and DT_CALCRECT work with the text as it
            // will appear.
            l.width = lay.Width(l.text);
            lines.push_back(l);
        }
        if (!modified.empty() || &raw != &paras.front())
            modified += L"\r\n";
        modified += pl.empty() ? L"" : pl.front().text;
    }
    int lineHeight = m.height + ((fmt & DT_EXTERNALLEADING) ? m.externalLeading : 0);
    int total = lineHeight * static_cast<int>(lines.size());
    int maxWidth = 0;
    for (const Line& l : lines)
        maxWidth = std::max(maxWidth, l.width);
    int top = rect.top;
    // Vertical alignment applies to single-line text alone. A 16 pixel line centred in a 30 pixel
    // rectangle starts 7 below its top, and the returned height is then 7 + 16 = 23, measured from
    // the rectangle's top to the text's bottom.
    if (single) {
        if (fmt & DT_VCENTER)
            top = rect.top + (rect.bottom - rect.top - lineHeight) / 2;
        else if (fmt & DT_BOTTOM)
            top = rect.bottom - lineHeight;
    }
    int result = (single && (fmt & (DT_VCENTER | DT_BOTTOM))) ? (top - rect.top) + total : total;
    if (params)
        params->uiLengthDrawn = static_cast<UINT>(cchText);
    // Measures without drawing: left and top stay, while right and bottom are moved to fit the
    // text. The margins taken off earlier are added back. Wrapping has already used the width
    // passed in, so the caller must set that first.
    if (fmt & DT_CALCRECT) {
        int w = maxWidth;
        lprc->right = lprc->left + w + (params ? params->iLeftMargin + params->iRightMargin : 0);
        lprc->bottom = lprc->top + (single ? lineHeight : total);
        return result;
    }
    if ((fmt & DT_MODIFYSTRING) && ellipsis && lpchText && single && !lines.empty()) {
        std::wstring out = lines.front().text;
        // The result may be up to four characters longer than the input, so a caller using
        // DT_MODIFYSTRING must provide a buffer with that much room. A terminator is written if it
        // fits within the same limit.
        size_t n = std::min<size_t>(out.size(), static_cast<size_t>(cchText) + 4);
        wmemcpy(lpchText, out.data(), n);
        if (n < static_cast<size_t>(cchText) + 4)
            lpchText[n] = 0;
    }
    QRegion clip = (fmt & DT_NOCLIP)
                       ? QRegion(-100000, -100000, 200000, 200000)
                       : QRegion(QRect(QPoint(dc->Dx(rect.left), dc->Dy(rect.top)),
                                       QPoint(dc->Dx(rect.right) - 1, dc->Dy(rect.bottom) - 1)));
    int y = top;
    for (const Line& l : lines) {
        // Each line is aligned by its own width: 40 in a width of 100 starts at 30 when centred. A
        // line wider than the rectangle starts left of it when centred or right-aligned.
        int x = rect.left;
        if (fmt & DT_CENTER)
            x = rect.left + (width - l.width) / 2;
        else if (fmt & DT_RIGHT)
            x = rect.right - l.width;
        int dx = dc->Dx(x), dy = dc->Dy(y);
        std::vector<std::pair<int, int>> under;
        if (!(fmt & DT_HIDEPREFIX))
            for (int u : l.underline) {
                // The underline spans the difference between two prefix widths, which places it
                // correctly after tabs as well.
                int ux = lay.Width(l.text.substr(0, u));
                int uw = lay.Width(l.text.substr(0, u + 1)) - ux;
                under.emplace_back(dx + ux, uw);
            }
        // Painted before the glyphs. The height leaves out external leading, so the gap between
        // lines keeps what was there.
        if (dc->s.bkMode == OPAQUE && !(fmt & DT_PREFIXONLY))
            FillBk(*dc, clip & QRegion(dx, dy, l.width, m.height));
        std::wstring shown = l.text;
        if (lay.tabWidth > 0 && shown.find(L'\t') != std::wstring::npos) {
            // Draw the tab-separated runs at their stops.
            size_t start = 0;
            for (size_t i = 0; i <= shown.size(); ++i)
                if (i == shown.size() || shown[i] == L'\t') {
                    std::wstring run = shown.substr(start, i - start);
                    // The prefix includes the tab itself, so its width is already rounded up to
                    // the stop. With stops every 48 pixels and "ab" 10 wide, the run after "ab\t"
                    // starts at 48.
                    int rx = lay.Width(shown.substr(0, start));
                    PaintText(*dc, f, ToQ(run.data(), static_cast<int>(run.size())), dx + rx, dy + m.ascent,
                              nullptr, clip, {});
                    start = i + 1;
                }
            if (!under.empty())
                PaintText(*dc, f, QString(), dx, dy + m.ascent, nullptr, clip, under);
        } else if (fmt & DT_PREFIXONLY) {
            PaintText(*dc, f, QString(), dx, dy + m.ascent, nullptr, clip, under);
        } else {
            PaintText(*dc, f, ToQ(shown.data(), static_cast<int>(shown.size())), dx, dy + m.ascent, nullptr,
                      clip, under);
        }
        y += lineHeight;
    }
    return result;
}

int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    // The const is cast away for the shared signature. The text is written to just when
    // DT_MODIFYSTRING is combined with an ellipsis flag on single-line text, so a caller passing
    // read-only text must leave that flag out.
    if ((format & DT_MODIFYSTRING) == 0)
        return DrawTextExW(hdc, const_cast<LPWSTR>(lpchText), cchText, lprc, format, nullptr);
    return DrawTextExW(hdc, const_cast<LPWSTR>(lpchText), cchText, lprc, format, nullptr);
}

int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (!lpchText && cchText != 0)
        return 0;
    int n = cchText < 0 ? (lpchText ? static_cast<int>(strlen(lpchText)) : 0) : cchText;
    std::wstring w(static_cast<size_t>(n) + 8, L'\0');
    int wn = n ? MultiByteToWideChar(CP_ACP, 0, lpchText, n, w.data(), static_cast<int>(w.size())) : 0;
    // The wide text is a temporary copy, so changes to it could not reach the caller;
    // DT_MODIFYSTRING is removed for that reason. The converted length is passed on because it may
    // differ from the byte count.
    return DrawTextExW(hdc, w.data(), wn, lprc, format & ~static_cast<UINT>(DT_MODIFYSTRING), nullptr);
}
