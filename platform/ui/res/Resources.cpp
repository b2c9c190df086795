// The resource loaders (strings, bitmaps, icons, cursors), the system's own icons and cursors, and the import
// table through which a skin can answer these calls and the lookups of the module resources.
#include <windows.h>

#include <telvar/Resources.h>
#include <telvar/UiPictures.h>
#include <telvar/Utf16.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "telvar/ResourceRouting.h"

namespace Platform {
namespace {

// Decoded strings handed out by LoadStringW with a size of 0 and shared pictures; they live as long as the
// process.
struct Registry {
    // Guards both maps; held only around map access, never while a picture is being loaded.
    std::mutex lock;
    // Keyed by resolved module and string id. Map nodes stay put when others are inserted, so a
    // pointer into a kept string survives later additions.
    std::map<std::pair<HMODULE, UINT>, std::wstring> strings;
    // Keyed by module, name key, image type and requested width and height, so the same icon asked
    // for in two sizes gets two entries.
    std::map<std::tuple<HMODULE, std::string, UINT, int, int>, HANDLE> shared;
};
Registry& Reg() {
    // Allocated and never deleted, so handed-out pointers stay valid even while static objects are
    // being destroyed at exit.
    static auto* r = new Registry();
    return *r;
}

// Null stands for the program's own executable. Resolving it first makes null and the executable's
// real handle share one cache key.
HMODULE Module(HMODULE h) {
    return h ? h : GetModuleHandleW(nullptr);
}

// The string `id` of the module's string table, decoded from UTF-16; false when absent.
bool StringOf(HINSTANCE inst, UINT id, std::wstring& out) {
    // Strings are stored in blocks of 16: id 37 lies in block (37 >> 4) + 1 = 3 at index 37 & 15 =
    // 5. The lookup calls the system functions directly, not the import table, so replacing
    // FindResourceW there does not change strings; that takes a replacement of the string loaders.
    HRSRC block = SystemResources::FindResourceW(inst, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING);
    const auto* data =
        block ? static_cast<const unsigned char*>(SystemResources::LoadResource(inst, block)) : nullptr;
    if (!data)
        return false;
    const size_t size = SystemResources::SizeofResource(inst, block);
    size_t off = 0;
    // Entries have no index, only a length in front of each, so the earlier ones have to be
    // stepped over to reach the wanted one.
    for (UINT i = 0; i <= (id & 15); ++i) {
        if (off + 2 > size)
            return false;
        // The prefix is little-endian and counts 16-bit units, not bytes, hence the doubling
        // below.
        size_t len = data[off] | (data[off + 1] << 8);
        off += 2;
        // Compared by subtraction: the check above guarantees off <= size, so size - off cannot
        // wrap.
        if (len * 2 > size - off)
            return false;
        if (i == (id & 15)) {
            out = DecodeUtf16LE(data + off, len * 2);
            // An unused id is stored with length 0, so an empty string counts as absent.
            return len > 0;
        }
        off += len * 2;
    }
    return false;
}

// ---- the system's icons and cursors, drawn once
HICON DrawSystemPicture(WORD id, bool cursor) {
    // Draws the shape twice with the same geometry, first into the monochrome mask and then into
    // the colour bitmap, and joins the two into one icon or cursor. The caller owns the result.
    const int size = 32;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(nullptr, size, size);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    HGDIOBJ old = SelectObject(dc, mask);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // The old brush and pen are selected back before the new ones are deleted, because a GDI
    // object must not be deleted while a DC still uses it.
    auto shape = [&](COLORREF fill, COLORREF pen, bool ellipse, const POINT* pts, int n) {
        HBRUSH b = CreateSolidBrush(fill);
        HPEN p = CreatePen(PS_SOLID, 1, pen);
        HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
        if (ellipse)
            Ellipse(dc, 2, 2, 30, 30);
        else
            Polygon(dc, pts, n);
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(b);
        DeleteObject(p);
    };
    // The tip is at (0, 0), matching the zero hotspot given in ICONINFO below.
    const POINT arrow[] = {{0, 0}, {0, 21}, {5, 16}, {9, 25}, {12, 24}, {8, 15}, {15, 15}};
    const POINT triangle[] = {{16, 2}, {30, 29}, {2, 29}};
    const POINT window[] = {{3, 5}, {29, 5}, {29, 27}, {3, 27}};
    auto draw = [&](bool forMask) {
        COLORREF ink = forMask ? RGB(0, 0, 0) : RGB(0, 0, 0);
        // Cursors share this one white arrow with a black outline, whatever their id.
        if (cursor) {
            shape(forMask ? ink : RGB(255, 255, 255), ink, false, arrow, 7);
            return;
        }
        switch (id) {
            case 32513:
                shape(forMask ? ink : RGB(200, 0, 0), ink, true, nullptr, 0);
                break;  // hand
            case 32514:
                shape(forMask ? ink : RGB(0, 64, 200), ink, true, nullptr, 0);
                break;  // question
            case 32515:
                shape(forMask ? ink : RGB(255, 210, 0), ink, false, triangle, 3);
                break;  // exclamation
            case 32516:
                shape(forMask ? ink : RGB(0, 64, 200), ink, true, nullptr, 0);
                break;  // asterisk
            default:
                shape(forMask ? ink : RGB(255, 255, 255), ink, false, window, 4);
        }
        // The glyph lies inside the shape, which the mask already marks opaque, so it is needed in
        // the colour pass only.
        if (!forMask && !cursor) {
            const wchar_t* glyph = id == 32513   ? L"X"
                                   : id == 32514 ? L"?"
                                   : id == 32515 ? L"!"
                                   : id == 32516 ? L"i"
                                                 : L"";
            LOGFONTW lf{};
            // A negative height asks for a character height of 20 pixels rather than a cell
            // height.
            lf.lfHeight = -20;
            lf.lfWeight = FW_BOLD;
            wcscpy(lf.lfFaceName, L"Tahoma");
            HFONT f = CreateFontIndirectW(&lf);
            HGDIOBJ of = SelectObject(dc, f);
            SetBkMode(dc, TRANSPARENT);
            // White text would be hard to read on the yellow triangle, so that one gets black.
            SetTextColor(dc, id == 32515 ? RGB(0, 0, 0) : RGB(255, 255, 255));
            RECT r{0, 2, size, size};
            DrawTextW(dc, glyph, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(dc, of);
            DeleteObject(f);
        }
    };
    draw(true);
    // The mask is inverted: the drawn shape (black) is opaque, the rest transparent (white).
    SelectObject(dc, color);
    // Pixels outside the shape must be black in the colour bitmap: where the mask is white the
    // colour is XORed onto the screen, and only black leaves it unchanged.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    draw(false);
    // Takes the colour bitmap out of the DC before the icon is built from it and before it is
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    ICONINFO ii{!cursor, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so these are still ours to delete.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// Draws a picture on first request and returns the same handle from then on. The cache keeps
// ownership, so a caller that may destroy its picture has to be given a copy.
HICON SystemPicture(WORD id, bool cursor) {
    static std::mutex lock;
    static std::map<std::pair<WORD, bool>, HICON> cache;
    std::lock_guard<std::mutex> guard(lock);
    // Checked before the cache is touched, so unknown ids leave no empty slots behind.
    bool known = cursor ? (id >= 32512 && id <= 32651) : (id >= 32512 && id <= 32518);
    if (!known)
        return nullptr;
    auto& slot = cache[{id, cursor}];
    // A failed drawing leaves the slot null and is tried again on the next request.
    if (!slot)
        slot = DrawSystemPicture(id, cursor);
    return slot;
}

// Appends the file's content to out. False means the file could not be opened or a read failed, in
// which case out may hold a part; an empty file succeeds with nothing added.
bool ReadFileBytes(LPCWSTR name, std::vector<BYTE>& out) {
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BYTE buf[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes marks the end of the file; a failed read ends the loop with ok
    // false.
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got)
        out.insert(out.end(), buf, buf + got);
    CloseHandle(h);
    return ok;
}

// An icon or cursor from the module's group resource.
HICON GroupIcon(HINSTANCE inst, LPCWSTR name, bool icon, int cx, int cy, UINT flags) {
    // Both lookups, the group directory and then the chosen image, go through the import table, so
    // a replacement can supply either.
    auto& t = ResourceImportTable();
    HRSRC group = t.FindResourceW.load()(inst, name, icon ? RT_GROUP_ICON : RT_GROUP_CURSOR);
    if (!group)
        return nullptr;
    DWORD gsize = t.SizeofResource.load()(inst, group);
    auto* gdata = static_cast<BYTE*>(t.LockResource.load()(t.LoadResource.load()(inst, group)));
    // The directory header is three 16-bit words, 6 bytes, with the entry count at offset 4.
    if (!gdata || gsize < 6)
        return nullptr;
    WORD count;
    std::memcpy(&count, gdata + 4, 2);
    // Each entry takes 14 bytes, so 3 images need 6 + 42 = 48. This must come before the call
    // below, which is given no size and relies on the count.
    if (6 + 14 * size_t(count) > gsize)
        return nullptr;  // a group directory that does not fit its resource
    // Picks the entry that best fits the wanted size and returns its resource id, or 0 when there
    // is none.
    int id = LookupIconIdFromDirectoryEx(gdata, icon, cx, cy, flags);
    if (id <= 0)
        return nullptr;
    HRSRC img = t.FindResourceW.load()(inst, MAKEINTRESOURCEW(id), icon ? RT_ICON : RT_CURSOR);
    if (!img)
        return nullptr;
    DWORD size = t.SizeofResource.load()(inst, img);
    auto* data = static_cast<BYTE*>(t.LockResource.load()(t.LoadResource.load()(inst, img)));
    return data ? CreateIconFromResourceEx(data, size, icon, 0x00030000, cx, cy, flags) : nullptr;
}

// Turns a name into a cache key: id 101 becomes "#101", the same text Windows accepts as a
// spelling of that id. Integer names are not pointers and must not be read as strings.
std::string NameKey(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : WideToUtf8(name);
}

std::wstring WideName(LPCSTR name) {
    return IS_INTRESOURCE(name) ? std::wstring() : Utf8ToWide(name ? name : "");
}
// Numeric ids pass through unchanged. Otherwise the result points into buf, which the caller must
// keep alive and unmodified for as long as the name is used.
LPCWSTR AsWide(LPCSTR name, std::wstring& buf) {
    if (IS_INTRESOURCE(name))
        return reinterpret_cast<LPCWSTR>(name);
    buf = WideName(name);
    return buf.c_str();
}

}  // namespace

namespace SystemResources {

// With a size of 0, buf is really the address of a pointer that receives the text. Otherwise the
// text is cut to fit and terminated: size 5 and "Settings" give "Sett" and a return of 4. A
// missing string gives an empty buffer and 0.
int WINAPI LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int size) {
    if (!buf || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring text;
    bool found = StringOf(inst, id, text);
    if (size == 0) {
        // The read-only text itself: a pointer in place of the buffer.
        if (!found)
            return 0;
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.lock);
        // The local text dies on return, so the pointer handed out must refer to this kept copy.
        auto& kept = r.strings[{Module(inst), id}];
        kept = text;
        *reinterpret_cast<LPCWSTR*>(buf) = kept.c_str();
        return static_cast<int>(kept.size());
    }
    // size is at least 1 here, so size - 1 cannot wrap and there is room for the terminator.
    size_t n = found ? std::min<size_t>(text.size(), static_cast<size_t>(size) - 1) : 0;
    wmemcpy(buf, text.data(), n);
    buf[n] = 0;
    return static_cast<int>(n);
}

int WINAPI LoadStringA(HINSTANCE inst, UINT id, LPSTR buf, int size) {
    // Unlike the wide version, a size of 0 is refused; there is no pointer form here.
    if (!buf || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring text;
    std::string narrow;
    if (StringOf(inst, id, text))
        narrow = WideToUtf8(text);
    size_t n = std::min<size_t>(narrow.size(), static_cast<size_t>(size) - 1);
    // Cut at a character boundary.
    while (n > 0 && n < narrow.size() && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buf, narrow.data(), n);
    buf[n] = 0;
    return static_cast<int>(n);
}

HBITMAP WINAPI LoadBitmapW(HINSTANCE inst, LPCWSTR name) {
    if (!inst)
        return nullptr;  // the system's OBM_ bitmaps are not offered
    // Lookup and loading go through the table, so replaced resource functions also change bitmaps.
    // The caller owns the returned bitmap.
    auto& t = ResourceImportTable();
    HRSRC r = t.FindResourceW.load()(inst, name, RT_BITMAP);
    if (!r)
        return nullptr;
    DWORD size = t.SizeofResource.load()(inst, r);
    void* data = t.LockResource.load()(t.LoadResource.load()(inst, r));
    return data ? BitmapFromPackedDib(data, size) : nullptr;
}
HBITMAP WINAPI LoadBitmapA(HINSTANCE inst, LPCSTR name) {
    std::wstring buf;
    // Calls the wide system version directly, not the table's LoadBitmapW slot, so replacing that
    // slot alone does not affect narrow callers.
    return SystemResources::LoadBitmapW(inst, AsWide(name, buf));
}

HANDLE WINAPI LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool icon = type == IMAGE_ICON;
    // Files are handled before the cache is looked at, so LR_SHARED does not make a file's picture
    // shared.
    if (flags & LR_LOADFROMFILE) {
        std::vector<BYTE> bytes;
        // A numeric id cannot be a path, so it is reported as a missing file.
        if (IS_INTRESOURCE(name) || !ReadFileBytes(name, bytes)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (type == IMAGE_BITMAP) {
            HBITMAP bm = BitmapFromBmpFile(bytes.data(), bytes.size());
            if (bm && (cx || cy)) {
                // LR_COPYDELETEORG frees the unscaled bitmap, leaving the caller one handle to
                // own.
                HANDLE scaled = CopyImage(bm, IMAGE_BITMAP, cx, cy, LR_COPYDELETEORG);
                return scaled;
            }
            return bm;
        }
        return IconFromIcoFile(bytes.data(), bytes.size(), icon, cx, cy, flags);
    }
    std::tuple<HMODULE, std::string, UINT, int, int> key{Module(inst), NameKey(name), type, cx, cy};
    if (flags & LR_SHARED) {
        Registry& r = Reg();
        // The lock ends with this block. Loading below calls functions from the table, and one
        // that asked LoadStringW for a pointer would otherwise block on this same mutex.
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.shared.find(key);
        if (it != r.shared.end())
            return it->second;
    }
    HANDLE result = nullptr;
    // Without a module, a numeric icon or cursor id means a system picture. An unknown id ends
    // with null and does not fall back to the executable's resources.
    if (!inst && type != IMAGE_BITMAP && IS_INTRESOURCE(name)) {
        HICON sys = SystemPicture(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), !icon);
        // Only a shared request at the default size gets the cached handle itself; others get a
        // copy, which can be destroyed or resized without harming the cache.
        if (sys && !cx && !cy && (flags & LR_SHARED))
            return sys;
        if (sys)
            result = CopyImage(sys, type, cx, cy, flags & LR_DEFAULTSIZE);
    } else if (type == IMAGE_BITMAP) {
        HBITMAP bm = SystemResources::LoadBitmapW(inst, name);
        result = bm && (cx || cy) ? CopyImage(bm, IMAGE_BITMAP, cx, cy, LR_COPYDELETEORG) : bm;
    } else {
        result = GroupIcon(inst, name, icon, cx, cy, flags);
    }
    // Only successes are stored, so a failed load is tried again next time.
    if (result && (flags & LR_SHARED)) {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.lock);
        r.shared[key] = result;
    }
    return result;
}
HANDLE WINAPI LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    std::wstring buf;
    return SystemResources::LoadImageW(inst, AsWide(name, buf), type, cx, cy, flags);
}

// LoadIcon and LoadCursor hand out shared pictures of the system size.
HICON WINAPI LoadIconW(HINSTANCE inst, LPCWSTR name) {
    // Goes through the table's LoadImageW slot, so replacing that one function changes icons and
    // cursors too. Repeated calls give the same handle, which callers must not destroy.
    return static_cast<HICON>(
        ResourceImportTable().LoadImageW.load()(inst, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
    std::wstring buf;
    // Skips the LoadIconW slot but still reaches the LoadImageW slot through the wide version.
    return SystemResources::LoadIconW(inst, AsWide(name, buf));
}
HCURSOR WINAPI LoadCursorW(HINSTANCE inst, LPCWSTR name) {
    return static_cast<HCURSOR>(
        ResourceImportTable().LoadImageW.load()(inst, name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
    std::wstring buf;
    return SystemResources::LoadCursorW(inst, AsWide(name, buf));
}

// Fetches a string of any length without guessing a buffer size, by asking for the pointer form.
// The language is ignored. On failure or an empty string it returns FALSE and leaves out as it
// was.
BOOL WINAPI StringLoadW(HINSTANCE instance, UINT id, WORD, std::wstring& out) {
    LPWSTR text = nullptr;
    // The global function goes through the table, so a replacement for LoadStringW must support a
    // size of 0 as well.
    int n = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text)
        return FALSE;
    out.assign(text, static_cast<size_t>(n));
    return TRUE;
}

BOOL WINAPI StringLoadA(HINSTANCE instance, UINT id, WORD language, std::string& out) {
    std::wstring text;
    // out is written only after the wide load has succeeded.
    if (!StringLoadW(instance, id, language, text))
        return FALSE;
    out = WideToUtf8(text);
    return TRUE;
}

}  // namespace SystemResources

// Built on first call, so it is ready even when another static initialiser needs it. The entries
// are positional and must stay in the order of the fields of ResourceImports.
ResourceImports& ResourceImportTable() {
    static ResourceImports table{{&SystemResources::FindResourceA},   {&SystemResources::FindResourceW},
                                 {&SystemResources::FindResourceExA}, {&SystemResources::FindResourceExW},
                                 {&SystemResources::LoadResource},    {&SystemResources::SizeofResource},
                                 {&SystemResources::LockResource},    {&SystemResources::LoadStringA},
                                 {&SystemResources::LoadStringW},     {&SystemResources::LoadBitmapA},
                                 {&SystemResources::LoadBitmapW},     {&SystemResources::LoadIconA},
                                 {&SystemResources::LoadIconW},       {&SystemResources::LoadCursorA},
                                 {&SystemResources::LoadCursorW},     {&SystemResources::LoadImageA},
                                 {&SystemResources::LoadImageW},      {&SystemResources::StringLoadA},
                                 {&SystemResources::StringLoadW}};
    return table;
}

namespace {

// The lookups go through the table from the start of the program.
[[maybe_unused]] const bool g_resourceLookupsRouted = (RouteResourceLookups(&ResourceImportTable()), true);

}  // namespace

}  // namespace Platform

using Platform::ResourceImportTable;

// The global functions read their slot on each call, so a replacement takes effect from the next
// call on. A replacement that wants the default behaviour must call the SystemResources version:
// calling the global one would lead back to itself.
int WINAPI LoadStringA(HINSTANCE i, UINT id, LPSTR b, int n) {
    return ResourceImportTable().LoadStringA.load()(i, id, b, n);
}
int WINAPI LoadStringW(HINSTANCE i, UINT id, LPWSTR b, int n) {
    return ResourceImportTable().LoadStringW.load()(i, id, b, n);
}
HBITMAP WINAPI LoadBitmapA(HINSTANCE i, LPCSTR n) {
    return ResourceImportTable().LoadBitmapA.load()(i, n);
}
HBITMAP WINAPI LoadBitmapW(HINSTANCE i, LPCWSTR n) {
    return ResourceImportTable().LoadBitmapW.load()(i, n);
}
HICON WINAPI LoadIconA(HINSTANCE i, LPCSTR n) {
    return ResourceImportTable().LoadIconA.load()(i, n);
}
HICON WINAPI LoadIconW(HINSTANCE i, LPCWSTR n) {
    return ResourceImportTable().LoadIconW.load()(i, n);
}
HCURSOR WINAPI LoadCursorA(HINSTANCE i, LPCSTR n) {
    return ResourceImportTable().LoadCursorA.load()(i, n);
}
HCURSOR WINAPI LoadCursorW(HINSTANCE i, LPCWSTR n) {
    return ResourceImportTable().LoadCursorW.load()(i, n);
}
// The narrow and wide forms have separate slots, and the default narrow one does not consult the
// wide slot, so a replacement has to fill both to cover both kinds of caller.
HANDLE WINAPI LoadImageA(HINSTANCE i, LPCSTR n, UINT t, int cx, int cy, UINT f) {
    return ResourceImportTable().LoadImageA.load()(i, n, t, cx, cy, f);
}
HANDLE WINAPI LoadImageW(HINSTANCE i, LPCWSTR n, UINT t, int cx, int cy, UINT f) {
    return ResourceImportTable().LoadImageW.load()(i, n, t, cx, cy, f);
}
