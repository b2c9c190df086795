// Handle table, Qt start-up with pinned fonts, stock objects and system colours.
#include "GdiObjects.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace Gdi {

namespace {

// Maps drawing objects to opaque handles: a handle is the object's own address, and a map under
// g_tableLock keeps the object alive until it is unregistered. Stock objects are built together on
// the first request and registered in that same map, while system colours, their cached brushes
// and the screen geometry sit behind g_sysLock. GetSysColorBrush registers a brush while it holds
// g_sysLock, so the order is g_sysLock first and g_tableLock inside it; the reverse order could
// deadlock. The metric, scaling and rectangle functions further down are plain arithmetic beside
// this state.
std::mutex g_tableLock;
std::unordered_map<void*, std::shared_ptr<Object>>& Table() {
    // The map is allocated and never deleted, so no static destructor takes it away at process
    // exit while other objects may still look up or drop handles.
    static auto* table = new std::unordered_map<void*, std::shared_ptr<Object>>();
    return *table;
}

// The exact font files that stand in for the Windows faces; nothing else is visible to the layer.
const char* const kFontFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// XDG_RUNTIME_DIR comes first, then TELVAR_RUN_DIR, and an empty value counts as unset. The shared
// temporary folder is the last choice, so the user id goes into the name there: user 1000 gets
// telvar-ui-fonts-1000 and does not collide with another user.
std::filesystem::path PrivateFontDir() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base || !*base)
        base = std::getenv("TELVAR_RUN_DIR");
    std::filesystem::path dir;
    if (base && *base)
        dir = std::filesystem::path(base) / "telvar-ui-fonts";
    else
        dir = std::filesystem::temp_directory_path() / ("telvar-ui-fonts-" + std::to_string(::getuid()));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// A fontconfig configuration without font folders, so that the machine's fonts stay out; the substitutes
// are added one file at a time after Qt starts.
void PinFontConfig() {
    auto dir = PrivateFontDir();
    auto conf = dir / "fonts.conf";
    // The process id keeps two processes that start together from writing into the same temporary
    // file.
    auto temp = dir / ("fonts.conf." + std::to_string(::getpid()));
    {
        // The inner block closes and flushes the stream before the rename below, so that the file
        // is complete when it gets its final name.
        std::ofstream out(temp, std::ios::trunc);
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
            << "  <config><rescan><int>0</int></rescan></config>\n</fontconfig>\n";
    }
    std::error_code ec;
    // A rename within one folder replaces the target in one step, so a process reading fonts.conf
    // meets the old file or the new one, not half of one.
    std::filesystem::rename(temp, conf, ec);
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    ::unsetenv("FONTCONFIG_PATH");
}

}  // namespace

HGDIOBJ Register(std::shared_ptr<Object> obj) {
    // The address has to be read before obj is moved into the map, because the move leaves obj
    // empty.
    void* h = obj.get();
    std::lock_guard<std::mutex> lock(g_tableLock);
    Table()[h] = std::move(obj);
    return h;
}

// The caller gets its own shared reference, so the object stays alive for the caller even if
// another thread unregisters the handle right afterwards. Null and unknown handles both give null.
std::shared_ptr<Object> Find(HGDIOBJ h) {
    if (!h)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = Table().find(h);
    return it == Table().end() ? nullptr : it->second;
}

void Unregister(HGDIOBJ h) {
    // Declared before the lock, so it is destroyed after the lock is released. The object's
    // destructor then runs with the table unlocked and may call Unregister itself; under the lock
    // that would deadlock, as the mutex is not recursive.
    std::shared_ptr<Object> keep;
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = Table().find(h);
    if (it != Table().end()) {
        keep = std::move(it->second);
        Table().erase(it);
    }
}

HGDIOBJ HandleOf(const Object* obj) {
    // No lookup is needed since handle and address are the same, but Find knows the result only if
    // the object went through Register.
    return const_cast<Object*>(obj);
}

void EnsureQt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An application object that the host program already made is left as it is; its fonts are
        // then neither pinned nor extended here.
        if (QCoreApplication::instance())
            return;
        // Qt reads this variable, and fontconfig its own, while the application object is
        // constructed, so both must be set before that. A platform chosen by the user wins over
        // offscreen.
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        PinFontConfig();
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these must be static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "telvar-ui";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        for (const char* file : kFontFiles)
            QFontDatabase::addApplicationFont(QString::fromUtf8(file));
    });
}

// Works in place and treats each pixel as a 32-bit word, so the image must have a 32-bit format
// such as the RGB32 that NewBitmap creates.
void NormalizeMono(QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = MonoOf(ToColor(row[x]));
    }
}

std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp) {
    auto bm = std::make_shared<Bitmap>();
    // Pixels are stored as 32-bit whatever bpp says; the requested depth is only recorded in
    // bitsPixel.
    bm->image = QImage(w, h, QImage::Format_RGB32);
    // QImage is null both for a failed allocation and for an empty size. Only the first is an
    // error: 0 by 5 still returns a Bitmap, with a null image.
    if (bm->image.isNull() && w > 0 && h > 0)
        return nullptr;
    bm->image.fill(0u);
    bm->bitsPixel = bpp;
    return bm;
}

// ---- system colours: the classic scheme
namespace {
// Indexed by the COLOR_ constants from 0 to 30; entry 5, COLOR_WINDOW, is white. The length is
// repeated in g_sysBrushes, in the range checks and in BrushFromHandle, so these have to change
// together.
COLORREF g_sysColors[31] = {RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
                            RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
                            RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
                            RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
                            RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
                            RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),
                            RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240),
                            RGB(192, 192, 192), RGB(49, 106, 197),  RGB(212, 208, 200)};
std::mutex g_sysLock;
// Filled on demand by GetSysColorBrush; an entry stays null until its brush is first asked for.
std::shared_ptr<Brush> g_sysBrushes[31];
HGDIOBJ g_stock[20];
SIZE g_screen{1024, 768};
RECT g_workArea{0, 0, 1024, 768};

std::shared_ptr<Object> MakeStock(std::shared_ptr<Object> o) {
    o->stock = true;
    return o;
}

// Threads that arrive during the first call wait until it ends, so g_stock can be read without a
// lock afterwards. Code run inside must not call GetStockObject or StockBitmap, since entering the
// same once_flag again would deadlock.
void MakeStockObjects() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto brush = [](UINT style, COLORREF c, bool dc = false) {
            auto b = std::make_shared<Brush>();
            b->style = style;
            b->color = c;
            b->dcBrush = dc;
            return Register(MakeStock(b));
        };
        auto pen = [](UINT style, COLORREF c, bool dc = false) {
            auto p = std::make_shared<Pen>();
            p->style = style;
            p->color = c;
            p->dcPen = dc;
            return Register(MakeStock(p));
        };
        g_stock[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
        g_stock[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
        g_stock[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
        g_stock[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
        g_stock[BLACK_BRUSH] = brush(BS_SOLID, RGB(0, 0, 0));
        g_stock[NULL_BRUSH] = brush(BS_NULL, 0);
        g_stock[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
        g_stock[BLACK_PEN] = pen(PS_SOLID, 0);
        g_stock[NULL_PEN] = pen(PS_NULL, 0);
        g_stock[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255), true);
        g_stock[DC_PEN] = pen(PS_SOLID, 0, true);
        auto font = [](const wchar_t* face, int height, int weight) {
            LOGFONTW lf{};
            lf.lfHeight = height;
            lf.lfWeight = weight;
            // lf starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
            // keeps its terminator.
            wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
            HFONT f = CreateFontIndirectW(&lf);
            // CreateFontIndirectW returns a handle and not an object, so the stock mark is set
            // through a lookup instead of MakeStock.
            Find(f)->stock = true;
            return static_cast<HGDIOBJ>(f);
        };
        // A negative height asks for the character height, here 11 pixels, while the positive
        // heights below mean the whole cell including internal leading.
        g_stock[DEFAULT_GUI_FONT] = font(L"MS Shell Dlg", -11, FW_NORMAL);
        g_stock[SYSTEM_FONT] = font(L"System", 16, FW_BOLD);
        // These aliases share one handle, so the font they copy must be created first.
        g_stock[DEVICE_DEFAULT_FONT] = g_stock[SYSTEM_FONT];
        g_stock[ANSI_VAR_FONT] = font(L"MS Sans Serif", 13, FW_NORMAL);
        g_stock[ANSI_FIXED_FONT] = font(L"Courier", 13, FW_NORMAL);
        g_stock[OEM_FIXED_FONT] = g_stock[ANSI_FIXED_FONT];
        g_stock[SYSTEM_FIXED_FONT] = g_stock[ANSI_FIXED_FONT];
        auto bm = NewBitmap(1, 1, 1);
        bm->stock = true;
        // Slot 9 has no public stock constant: GetStockObject refuses it and only StockBitmap
        // hands it out.
        g_stock[9] = Register(bm);  // the memory DC's first bitmap
    });
}

}  // namespace

COLORREF SysColor(int index) {
    // An index out of range gives 0, which a caller can't tell from real black.
    if (index < 0 || index > 30)
        return 0;
    std::lock_guard<std::mutex> lock(g_sysLock);
    return g_sysColors[index];
}

std::shared_ptr<Brush> BrushFromHandle(HBRUSH h) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
    // Windows lets a brush handle be a colour index plus one instead of a real handle. Handle 6
    // means index 5 and gives a white brush under the default colours. The brush is made anew on
    // each call with the current colour and is not put in the handle table.
    if (v >= 1 && v <= 31) {
        auto b = std::make_shared<Brush>();
        b->color = SysColor(static_cast<int>(v - 1));
        return b;
    }
    return GetBrush(h);
}

HGDIOBJ StockBitmap() {
    MakeStockObjects();
    return g_stock[9];
}

}  // namespace Gdi

using namespace Gdi;

HGDIOBJ WINAPI GetStockObject(int i) {
    MakeStockObjects();
    // DC_PEN is 19, the last slot of g_stock. Slots that are not filled, such as DEFAULT_PALETTE,
    // are zero and so also give null.
    if (i < 0 || i > DC_PEN || i == 9)
        return nullptr;
    return g_stock[i];
}

DWORD WINAPI GetSysColor(int nIndex) {
    return SysColor(nIndex);
}

HBRUSH WINAPI GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex > 30)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_sysLock);
    // Later calls return the same handle. The cache holds a reference of its own next to the one
    // in the handle table, so unregistering the handle would not destroy the brush.
    if (!g_sysBrushes[nIndex]) {
        auto b = std::make_shared<Brush>();
        b->color = g_sysColors[nIndex];
        b->stock = true;
        g_sysBrushes[nIndex] = b;
        Register(b);
    }
    return static_cast<HBRUSH>(HandleOf(g_sysBrushes[nIndex].get()));
}

BOOL WINAPI SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues) {
    // A count of zero succeeds even with null arrays.
    if (cElements < 0 || (cElements > 0 && (!lpaElements || !lpaRgbValues)))
        return FALSE;
    std::lock_guard<std::mutex> lock(g_sysLock);
    for (int i = 0; i < cElements; ++i) {
        int idx = lpaElements[i];
        // A bad index is skipped and the other entries still apply, with TRUE as the result.
        if (idx < 0 || idx > 30)
            continue;
        // Keeps the three colour bytes and drops the top byte of the COLORREF.
        g_sysColors[idx] = lpaRgbValues[i] & 0xFFFFFF;
        // The cached brush is recoloured in place, so handles given out earlier paint with the new
        // colour.
        if (g_sysBrushes[idx])
            g_sysBrushes[idx]->color = g_sysColors[idx];
    }
    return TRUE;
}

namespace Gdi {
void SetScreen(SIZE size, RECT workArea) {
    std::lock_guard<std::mutex> lock(g_sysLock);
    g_screen = size;
    g_workArea = workArea;
}
RECT WorkArea() {
    std::lock_guard<std::mutex> lock(g_sysLock);
    return g_workArea;
}
}  // namespace Gdi

int WINAPI GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            std::lock_guard<std::mutex> lock(g_sysLock);
            return nIndex == SM_CXSCREEN ? g_screen.cx : g_screen.cy;
        }
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB:
            return 16;
        case SM_CYCAPTION:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        case SM_CYMENU:
            return 19;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CXMENUSIZE:
        case SM_CYMENUSIZE:
            return 18;
        case SM_CXMENUCHECK:
        case SM_CYMENUCHECK:
            return 13;
        case SM_CXFRAME:
        case SM_CYFRAME:
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG:
            return 4;
        case SM_CXSIZE:
        case SM_CYSIZE:
            return 18;
        case SM_CYSMCAPTION:
            return 16;
        case SM_CXSMSIZE:
        case SM_CYSMSIZE:
            return 15;
        case SM_CXMIN:
        case SM_CXMINTRACK:
            return 112;
        case SM_CYMIN:
        case SM_CYMINTRACK:
            return 27;
        case SM_CMOUSEBUTTONS:
            return 3;
        case SM_CXFULLSCREEN:
        case SM_CYFULLSCREEN: {
            // WorkArea takes g_sysLock itself, so it must not be held here. The height leaves out
            // the 19 pixels of SM_CYCAPTION: the default work area of 768 gives 749.
            RECT work = Gdi::WorkArea();
            return nIndex == SM_CXFULLSCREEN ? work.right - work.left : work.bottom - work.top - 19;
        }
        default:
            return 0;
    }
}

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0)
        return -1;
    // The 64-bit product of two ints can't overflow, and negating the widened denominator below is
    // fine even for INT32_MIN.
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long den = nDenominator;
    if (den < 0) {
        den = -den;
        product = -product;
    }
    // Adding half the denominator to the magnitude rounds halves away from zero: 5 * 1 / 2 gives
    // (5 + 1) / 2 = 3, and -5 gives -3.
    long long result = product >= 0 ? (product + den / 2) / den : -((-product + den / 2) / den);
    // The error value -1 is also a possible true result, as for -1 * 1 / 1.
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}

// ---- rectangles
BOOL WINAPI SetRect(LPRECT r, int l, int t, int rr, int b) {
    if (!r)
        return FALSE;
    *r = RECT{l, t, rr, b};
    return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT r) {
    return SetRect(r, 0, 0, 0, 0);
}
BOOL WINAPI CopyRect(LPRECT d, const RECT* s) {
    if (!d || !s)
        return FALSE;
    *d = *s;
    return TRUE;
}
// Negative amounts shrink the rectangle and may turn it inside out: 0 to 10 with dx -6 becomes 6
// to 4, which IsRectEmpty reports as empty.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
BOOL WINAPI IsRectEmpty(const RECT* r) {
    return !r || r->right <= r->left || r->bottom <= r->top;
}
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
    // Left and top edges belong to the rectangle, right and bottom do not, so adjoining rectangles
    // never share a point.
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL WINAPI IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // Worked out in a local so that d may be the same rectangle as a or b. Rectangles that only
    // touch, 0 to 10 and 10 to 20, give left = right = 10 and count as no overlap.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(a) || IsRectEmpty(b) || r.left >= r.right || r.top >= r.bottom) {
        SetRectEmpty(d);
        return FALSE;
    }
    *d = r;
    return TRUE;
}
BOOL WINAPI UnionRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    // An empty rectangle adds nothing to the union, wherever its coordinates lie.
    bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
    if (ea && eb) {
        SetRectEmpty(d);
        return FALSE;
    }
    if (ea)
        *d = *b;
    else if (eb)
        *d = *a;
    else
        *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
    return TRUE;
}
BOOL WINAPI SubtractRect(LPRECT d, const RECT* a, const RECT* b) {
    if (!d || !a || !b)
        return FALSE;
    RECT r = *a;
    RECT i;
    if (IntersectRect(&i, a, b)) {
        // The rest is a single rectangle only if b covers the full height or width of a and
        // reaches one of its edges. For a = 0,0,10,10 and b = 6,0,20,10 the right edge moves to 6.
        // A hole, a corner or a middle strip leaves a unchanged; full cover makes left = right and
        // ends in the empty case.
        if (i.top == r.top && i.bottom == r.bottom) {
            if (i.left == r.left)
                r.left = i.right;
            else if (i.right == r.right)
                r.right = i.left;
        } else if (i.left == r.left && i.right == r.right) {
            if (i.top == r.top)
                r.top = i.bottom;
            else if (i.bottom == r.bottom)
                r.bottom = i.top;
        }
    }
    if (IsRectEmpty(&r)) {
        SetRectEmpty(d);
        return FALSE;
    }
    *d = r;
    return TRUE;
}

// Fontconfig keeps its configuration for the life of the process (the layer never tears Qt down); under
// LeakSanitizer that is no finding.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
