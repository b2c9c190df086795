// The shell namespace over the drive map: ID lists, the folders of the desktop, My Computer and the file
// system, their enumerators and icon extractors, and the shell's allocator.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

// Answers the shell's folder, icon and path calls from ID lists, which are chains of sized items
// closed by a zero size word. Items unpacks a list into a vector and Make packs one again. A
// Folder keeps its absolute items in m_self, where an empty vector is the desktop, and appends the
// caller's relative items before it asks PathOf, Attributes, DisplayName or IconIndex.
// SHGetDesktopFolder gives the starting folder and BindToObject steps down from it. Lists and
// returned names come from CoTaskMemAlloc and belong to the caller; folders, enumerators and
// extractors live until their last Release.
const IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IExtractIconA = {0x000214EB, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IExtractIconW = {0x000214FA, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- the task allocator: blocks remember their size in front
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // The 16 bytes in front hold the requested size and keep the caller's part as well aligned as
    // malloc's own block. The pointer given out is not the start of the block, so it must come
    // back through CoTaskMemFree or CoTaskMemRealloc, not through free.
    auto* p = static_cast<SIZE_T*>(std::malloc(cb + 16));
    if (!p)
        return nullptr;
    *p = cb;
    return reinterpret_cast<char*>(p) + 16;
}

// Null acts as a plain allocation. When realloc fails, the old block stays valid and still belongs
// to the caller.
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv)
        return CoTaskMemAlloc(cb);
    // Steps back over the 16 bytes to the address malloc gave; the size in front is then rewritten
    // for the new length.
    auto* p = static_cast<SIZE_T*>(std::realloc(static_cast<char*>(pv) - 16, cb + 16));
    if (!p)
        return nullptr;
    *p = cb;
    return reinterpret_cast<char*>(p) + 16;
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    if (pv)
        std::free(static_cast<char*>(pv) - 16);
}

namespace {

// The type byte that follows an item's two size bytes. Attributes, IconIndex and CompareIDs decide
// by it.
enum : BYTE { kRoot = 0x1F, kDrive = 0x2F, kFolder = 0x31, kFile = 0x32 };

// One item id: its type and its name (UTF-8 bytes here, the drive root "C:\" for drives).
struct Item {
    BYTE type;
    std::string name;
};

// Reads the layout Make writes: two size bytes that count themselves, one type byte, then the name
// with its zero. A null list gives an empty vector, the same as the desktop's list.
std::vector<Item> Items(LPCITEMIDLIST pidl) {
    std::vector<Item> out;
    auto* p = reinterpret_cast<const BYTE*>(pidl);
    while (p) {
        USHORT cb;
        // Items follow each other with no padding, so the size may sit at an odd address and is
        // copied instead of read in place.
        memcpy(&cb, p, 2);
        // A size below 3 has no room for the type byte. This also catches the zero that closes the
        // list.
        if (cb < 3)
            break;
        // The search for the zero is bounded by the item's size, so a name without one ends with
        // its item.
        out.push_back(Item{p[2], std::string(reinterpret_cast<const char*>(p + 3),
                                             strnlen(reinterpret_cast<const char*>(p + 3), cb - 3))});
        p += cb;
    }
    return out;
}

// Packs the items into a new block that the caller frees. The item "drives" takes 2 + 1 + 6 + 1 =
// 10 bytes, and with the closing word the list has 12.
LPITEMIDLIST Make(const std::vector<Item>& items) {
    size_t size = 2;
    for (auto& i : items)
        size += 2 + 1 + i.name.size() + 1;
    auto* out = static_cast<BYTE*>(CoTaskMemAlloc(size));
    BYTE* p = out;
    for (auto& i : items) {
        // The size field has 16 bits, so a name must fit in 65,531 bytes.
        auto cb = static_cast<USHORT>(2 + 1 + i.name.size() + 1);
        memcpy(p, &cb, 2);
        p[2] = i.type;
        memcpy(p + 3, i.name.c_str(), i.name.size() + 1);
        p += cb;
    }
    // The closing zero size. For an empty vector it is the whole list, which stands for the
    // desktop.
    p[0] = p[1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(out);
}

// Measures first, then converts. The explicit length keeps a terminating zero out of the result,
// which matters because names are compared and joined as strings.
std::wstring Wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The way back from Wide, used to store names in items.
std::string Utf8(const std::wstring& w) {
    int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The roots of the desktop, with their parsing names (the shell's class ids) and display names.
struct Root {
    // The name stored in the item; the parsing and display names stay in this table and do not
    // enter the list.
    const char* key;
    const wchar_t* parsing;
    const wchar_t* display;
    // An index DrawIcon has a picture for.
    int icon;
};
// The desktop lists its children in this order.
const Root kRoots[] = {
    {"drives", L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", L"My Computer", 15},
    {"controls", L"::{21EC2020-3AEA-1069-A2DD-08002B30309D}", L"Control Panel", 21},
    {"printers", L"::{2227A280-3AEA-1069-A2DE-08002B30309D}", L"Printers", 16},
};

// Null for an item that is not one of the desktop's roots, which callers use to go on to drives,
// folders and files.
const Root* RootOf(const Item& i) {
    for (auto& r : kRoots)
        if (i.type == kRoot && i.name == r.key)
            return &r;
    return nullptr;
}

// The file-system path of an absolute list (My Computer, a drive, folders ...); empty when it has none.
std::wstring PathOf(const std::vector<Item>& items) {
    // A path needs My Computer first and a drive second, so the desktop, My Computer itself,
    // Control Panel and Printers have none.
    if (items.size() < 2 || items[0].type != kRoot || items[0].name != "drives" || items[1].type != kDrive)
        return std::wstring();
    std::wstring path = Wide(items[1].name);
    for (size_t i = 2; i < items.size(); ++i) {
        // The drive's name already ends with a backslash, so none is added after it: "C:\", "Docs"
        // and "a.txt" become C:\Docs\a.txt.
        if (path.back() != L'\\')
            path += L'\\';
        path += Wide(items[i].name);
    }
    return path;
}

// Works from the last item of an absolute list. Except for the drive type, it goes by the item's
// type byte and does not look at the disk.
DWORD Attributes(const std::vector<Item>& absolute) {
    if (absolute.empty())
        return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
    const Item& last = absolute.back();
    switch (last.type) {
        case kRoot:
            // Of the three roots, My Computer alone leads to files; the other two are plain
            // folders.
            return last.name == "drives" ? SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER
                                         : SFGAO_FOLDER;
        case kDrive: {
            DWORD a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
            // The drive's type is asked on each call, since the list does not record it.
            UINT type = GetDriveTypeW(Wide(last.name).c_str());
            if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM)
                a |= SFGAO_REMOVABLE;
            return a;
        }
        case kFolder:
            return SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER |
                   SFGAO_CANRENAME;
        case kFile:
            return SFGAO_FILESYSTEM | SFGAO_STREAM | SFGAO_CANRENAME;
    }
    // An unknown type has no attributes, so BindToObject refuses it as not being a folder.
    return 0;
}

// SHGDN_FORPARSING asks for text that ParseDisplayName can read back, the other forms for text to
// show.
std::wstring DisplayName(const std::vector<Item>& absolute, DWORD flags) {
    if (absolute.empty())
        return (flags & SHGDN_FORPARSING) ? L"" : L"Desktop";
    const Item& last = absolute.back();
    if (const Root* r = RootOf(last))
        return (flags & SHGDN_FORPARSING) ? r->parsing : r->display;
    if (last.type == kDrive) {
        std::wstring root = Wide(last.name);
        if (flags & SHGDN_FORPARSING)
            return root;
        wchar_t label[MAX_PATH] = {};
        // A drive without a label, or one that cannot be read, is named after its type.
        if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0) ||
            !*label) {
            UINT type = GetDriveTypeW(root.c_str());
            wcscpy(label, type == DRIVE_REMOVABLE ? L"Removable Disk"
                          : type == DRIVE_CDROM   ? L"CD Drive"
                          : type == DRIVE_REMOTE  ? L"Network Drive"
                                                  : L"Local Disk");
        }
        // The first two characters of the root are the letter and colon, as in "Local Disk (C:)".
        return std::wstring(label) + L" (" + root.substr(0, 2) + L")";
    }
    // With SHGDN_INFOLDER as well, the name relative to its folder is wanted, so the full path is
    // left out.
    if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER))
        return PathOf(absolute);
    return Wide(last.name);
}

// Returns indexes that DrawIcon has pictures for. A new index here needs a case there too, or
// Extract answers S_FALSE for it.
int IconIndex(const std::vector<Item>& absolute, UINT flags) {
    if (absolute.empty())
        return 34;
    const Item& last = absolute.back();
    if (const Root* r = RootOf(last))
        return r->icon;
    switch (last.type) {
        case kDrive:
            switch (GetDriveTypeW(Wide(last.name).c_str())) {
                case DRIVE_REMOVABLE:
                    return 7;
                case DRIVE_CDROM:
                    return 11;
                case DRIVE_REMOTE:
                    return 9;
            }
            // Fixed drives and any type not named above.
            return 8;
        case kFolder:
            // GetUIObjectOf calls this twice, with and without the flag, to get both the closed
            // and the open index.
            return (flags & GIL_OPENICON) ? 4 : 3;
    }
    // Files share the document picture.
    return 0;
}

// The layer's picture of a shell icon: a 16- or 32-pixel drawing for the indexes the namespace gives.
HICON DrawIcon(int index, int size) {
    // There is nothing to draw at such a size, and the bitmaps below need a positive one.
    if (size <= 0)
        return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP colour = CreateCompatibleBitmap(screen, size, size);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ReleaseDC(nullptr, screen);
    // Fills a box given on a 16 by 16 grid and scaled to the real size: at 32 pixels the columns 1
    // to 15 become 2 to 30.
    auto box = [&](HDC d, int l, int t, int r, int b, COLORREF c) {
        RECT rc{l * size / 16, t * size / 16, r * size / 16, b * size / 16};
        HBRUSH brush = CreateSolidBrush(c);
        FillRect(d, &rc, brush);
        DeleteObject(brush);
    };
    // The mask: white (transparent) everywhere, black where the picture is.
    HGDIOBJ old = SelectObject(dc, mask);
    box(dc, 0, 0, 16, 16, RGB(255, 255, 255));
    // Draws the same box in both bitmaps, so the opaque part of the mask matches the coloured
    // part.
    auto both = [&](int l, int t, int r, int b, COLORREF c) {
        SelectObject(dc, mask);
        box(dc, l, t, r, b, RGB(0, 0, 0));
        SelectObject(dc, colour);
        box(dc, l, t, r, b, c);
    };
    SelectObject(dc, colour);
    // The colour bitmap must be black where the mask is white: drawing combines it with the
    // background by exclusive or, and black leaves the background as it is.
    box(dc, 0, 0, 16, 16, RGB(0, 0, 0));
    switch (index) {
        case 3:
        case 4:  // folder
            both(1, 3, 7, 5, RGB(230, 190, 60));
            both(1, 5, 15, 14, RGB(250, 214, 90));
            break;
        case 7:
        case 8:
        case 9:
        case 11:  // drives
            both(1, 6, 15, 12, RGB(192, 192, 192));
            // The small lamp is blue for a network drive and green for the others.
            both(2, 9, 4, 11, index == 9 ? RGB(0, 128, 255) : RGB(0, 200, 0));
            break;
        case 15:  // My Computer
            both(2, 2, 14, 10, RGB(192, 192, 192));
            both(3, 3, 13, 9, RGB(0, 128, 128));
            both(4, 11, 12, 14, RGB(160, 160, 160));
            break;
        case 16:
        case 21:
        case 34:
            both(2, 2, 14, 14, RGB(128, 128, 192));
            break;
        case 0:  // a document
            both(3, 1, 13, 15, RGB(255, 255, 255));
            both(5, 4, 11, 5, RGB(128, 128, 128));
            both(5, 7, 11, 8, RGB(128, 128, 128));
            break;
        default:
            // An index without a picture. The old bitmap goes back first, as a selected one cannot
            // be deleted. Extract relies on this null to tell which indexes exist.
            SelectObject(dc, old);
            DeleteObject(colour);
            DeleteObject(mask);
            DeleteDC(dc);
            return nullptr;
    }
    // Both bitmaps must be out of the device context before the icon is made from them.
    SelectObject(dc, old);
    DeleteDC(dc);
    ICONINFO ii{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies the bitmaps, so these two still belong to this function.
    DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

// Reference counting for the COM classes below. An object starts with one reference, held by its
// creator, and deletes itself at the last Release, so it must come from new unless its count is
// kept above zero.
template <class Base>
class RefCounted : public Base {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local variable because the member is gone after the delete.
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Walks a list of children fixed when it was made; files that appear or vanish later do not change
// it.
class Enumerator : public RefCounted<IEnumIDList> {
public:
    explicit Enumerator(std::vector<std::vector<Item>> children) : m_children(std::move(children)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumIDList) {
            *ppv = static_cast<IEnumIDList*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Each list handed out is a new block that the caller frees. With three children and celt 2,
    // the first call gives two and S_OK, the second gives one and S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* fetched) override {
        ULONG n = 0;
        while (n < celt && m_at < m_children.size())
            rgelt[n++] = Make(m_children[m_at++]);
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        // The position stops at the end, so a large count cannot carry it past the last child.
        m_at = std::min(m_children.size(), m_at + celt);
        return m_at < m_children.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_at = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** out) override {
        // The clone has its own copy of the children and starts at the same position, after which
        // the two move independently.
        auto* e = new Enumerator(m_children);
        e->m_at = m_at;
        *out = e;
        return S_OK;
    }

private:
    std::vector<std::vector<Item>> m_children;  // each a one-item list
    // Index of the next child to hand out.
    size_t m_at = 0;
};

// The icon of one item: its location in "shell32.dll" and the layer's drawing of it.
template <class Base, class Char>
class Extractor : public RefCounted<Base> {
public:
    // Takes the closed and the open index; they differ for folders.
    Extractor(int index, int openIndex) : m_index(index), m_open(openIndex) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // The interface's id comes from the template argument, so one class serves both the narrow
        // and the wide form.
        if (riid == IID_IUnknown || riid == __uuidof(Base)) {
            *ppv = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(UINT uFlags, Char* file, UINT cchMax, int* piIndex,
                                              UINT* pwFlags) override {
        static const char kFile[] = "shell32.dll";
        // The size of kFile includes its zero, so the buffer needs at least 12 characters.
        if (!file || cchMax < sizeof kFile)
            return E_INVALIDARG;
        // Copying one character at a time, the zero included, works for both character widths.
        for (size_t i = 0; i < sizeof kFile; ++i)
            file[i] = static_cast<Char>(kFile[i]);
        if (piIndex)
            *piIndex = (uFlags & GIL_OPENICON) ? m_open : m_index;
        if (pwFlags)
            *pwFlags = GIL_PERCLASS;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Extract(const Char* file, UINT index, HICON* large, HICON* small,
                                      UINT size) override {
        static const char kFile[] = "shell32.dll";
        bool ours = file != nullptr;
        // Compares without regard to case and includes the zero, so a longer name does not match.
        // It stops at the first difference and so does not read beyond the end of a shorter name.
        for (size_t i = 0; ours && i < sizeof kFile; ++i)
            ours = towlower(static_cast<wint_t>(file[i])) == static_cast<wint_t>(kFile[i]);
        // A trial drawing shows whether the index has a picture, before either output is touched.
        HICON probe = ours ? DrawIcon(static_cast<int>(index), 16) : nullptr;
        if (!probe)
            return S_FALSE;  // not an icon the layer draws: the caller takes its default
        DestroyIcon(probe);
        // The low half of size is for the large icon and the high half for the small one:
        // 0x00100020 asks for 32 and 16. A zero half takes those same defaults. The caller
        // destroys the icons.
        if (large)
            *large = DrawIcon(static_cast<int>(index), LOWORD(size) ? LOWORD(size) : 32);
        if (small)
            *small = DrawIcon(static_cast<int>(index), HIWORD(size) ? HIWORD(size) : 16);
        return S_OK;
    }

private:
    int m_index, m_open;
};

// One class serves as the desktop, My Computer and the folders on disk; the items in m_self decide
// how it behaves. Lists passed to its methods are relative to it.
class Folder : public RefCounted<IShellFolder> {
public:
    explicit Folder(std::vector<Item> absolute) : m_self(std::move(absolute)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IShellFolder) {
            *ppv = static_cast<IShellFolder*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // Turns text into a list relative to this folder. It tries the desktop's class ids first, then
    // a path, which must exist.
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, void*, LPWSTR name, ULONG* eaten, LPITEMIDLIST* ppidl,
                                               ULONG* attributes) override {
        if (!name || !ppidl)
            return E_INVALIDARG;
        *ppidl = nullptr;
        std::vector<Item> rel;
        std::wstring n = name;
        if (m_self.empty()) {
            // Class ids are understood by the desktop alone, since the roots are its direct
            // children.
            for (auto& r : kRoots)
                if (_wcsicmp(n.c_str(), r.parsing) == 0)
                    rel.push_back(Item{kRoot, r.key});
        }
        if (rel.empty()) {
            // A path: absolute from the desktop or My Computer, else below this folder.
            std::wstring full = n;
            std::vector<Item> base;
            // A colon in second place marks a path with a drive letter, which is taken as
            // absolute.
            bool absolutePath = n.size() >= 2 && n[1] == L':';
            if (!absolutePath) {
                std::wstring here = PathOf(m_self);
                // The desktop and the virtual folders have no path to put in front, so they accept
                // absolute paths and no bare names.
                if (here.empty())
                    return E_INVALIDARG;
                full = here + (here.back() == L'\\' ? L"" : L"\\") + n;
            }
            // The attributes show that the path exists and, further down, whether its last part is
            // a file or a folder.
            DWORD a = GetFileAttributesW(full.c_str());
            if (a == INVALID_FILE_ATTRIBUTES)
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            // The list is built from the root whatever this folder is. The letter is upper-cased
            // so that c:\docs and C:\docs give the same drive item.
            std::vector<Item> abs{
                Item{kRoot, "drives"},
                Item{kDrive, Utf8(std::wstring(1, static_cast<wchar_t>(towupper(full[0]))) + L":\\")}};
            // Skips the letter, colon and backslash, which the drive item already covers.
            size_t start = 3;
            while (start < full.size()) {
                size_t end = full.find(L'\\', start);
                if (end == std::wstring::npos)
                    end = full.size();
                // Leaves out the empty parts that doubled or trailing backslashes would give.
                if (end > start)
                    abs.push_back(Item{kFolder, Utf8(full.substr(start, end - start))});
                start = end + 1;
            }
            // Every part was entered as a folder; the last one alone can be a file. With two items
            // the path is just the drive, which keeps its type.
            if (abs.size() > 2 && !(a & FILE_ATTRIBUTE_DIRECTORY))
                abs.back().type = kFile;
            // Relative to this folder: what follows its own items.
            if (abs.size() < m_self.size())
                return E_INVALIDARG;
            // The path must lie below this folder, and names are compared exactly, case included.
            // From C:\Docs, the path C:\Docs\a.txt leaves the item a.txt, while C:\Other is
            // refused. The desktop has no items, so it keeps the whole list.
            for (size_t i = 0; i < m_self.size(); ++i)
                if (abs[i].type != m_self[i].type || abs[i].name != m_self[i].name)
                    return E_INVALIDARG;
            rel.assign(abs.begin() + static_cast<std::ptrdiff_t>(m_self.size()), abs.end());
        }
        if (eaten)
            *eaten = static_cast<ULONG>(n.size());
        if (attributes) {
            // Attributes needs the absolute list. The caller passes in the bits it asks about, and
            // those that do not apply are cleared.
            std::vector<Item> abs = m_self;
            abs.insert(abs.end(), rel.begin(), rel.end());
            *attributes &= Attributes(abs);
        }
        *ppidl = Make(rel);
        return S_OK;
    }

    // Collects the children at once, each as a one-item list relative to this folder, and hands
    // them to an Enumerator. An empty folder still succeeds, with an enumerator that gives
    // nothing.
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
        if (!out)
            return E_INVALIDARG;
        std::vector<std::vector<Item>> children;
        if (m_self.empty()) {
            // The desktop's children are all folders, so without SHCONTF_FOLDERS there are none.
            if (flags & SHCONTF_FOLDERS)
                for (auto& r : kRoots)
                    children.push_back({Item{kRoot, r.key}});
        } else if (m_self.size() == 1 && m_self[0].type == kRoot) {
            // Control Panel and Printers also come this way and list nothing.
            if (m_self[0].name == "drives" && (flags & SHCONTF_FOLDERS)) {
                wchar_t drives[512] = {};
                DWORD n = GetLogicalDriveStringsW(511, drives);
                // The drives come as texts such as "C:\", one after another with a zero after each
                // and an empty one at the end, so each step goes past one text and its zero.
                for (const wchar_t* d = drives; d < drives + n && *d; d += wcslen(d) + 1)
                    children.push_back({Item{kDrive, Utf8(d)}});
            }
        } else {
            std::wstring path = PathOf(m_self);
            if (path.empty())
                return E_FAIL;
            WIN32_FIND_DATAW fd;
            // A drive's path already ends with a backslash; other folders need one before the
            // star.
            HANDLE h = FindFirstFileW((path + (path.back() == L'\\' ? L"*" : L"\\*")).c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE)
                return HRESULT_FROM_WIN32(GetLastError());
            do {
                std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & SHCONTF_INCLUDEHIDDEN))
                    continue;
                bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // Folders and files are wanted or not by separate flags, and each entry is checked
                // against its own.
                if (dir ? !(flags & SHCONTF_FOLDERS) : !(flags & SHCONTF_NONFOLDERS))
                    continue;
                children.push_back({Item{dir ? kFolder : kFile, Utf8(name)}});
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        *out = new Enumerator(std::move(children));
        return S_OK;
    }

    // Opens a subfolder that may lie several levels down: the given items are appended to this
    // folder's own to form the new absolute list.
    HRESULT STDMETHODCALLTYPE BindToObject(LPCITEMIDLIST pidl, void*, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        std::vector<Item> rel = pidl ? Items(pidl) : std::vector<Item>();
        std::vector<Item> abs = m_self;
        abs.insert(abs.end(), rel.begin(), rel.end());
        // An empty list names no subfolder, and files and unknown items cannot be opened as
        // folders.
        if (rel.empty() || !(Attributes(abs) & SFGAO_FOLDER))
            return E_INVALIDARG;
        if (!PathOf(abs).empty() && !(GetFileAttributesW(PathOf(abs).c_str()) & FILE_ATTRIBUTE_DIRECTORY))
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        // The new folder starts with one reference and QueryInterface adds the caller's. The
        // Release leaves just that one, or deletes the folder when the interface is not supported.
        auto* f = new Folder(abs);
        HRESULT hr = f->QueryInterface(riid, ppv);
        f->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(LPCITEMIDLIST, void*, REFIID, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        return E_NOTIMPL;
    }

    // The order used for sorting: files come after everything else, then names count without
    // regard to case.
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, LPCITEMIDLIST a, LPCITEMIDLIST b) override {
        auto x = Items(a), y = Items(b);
        if (x.empty() || y.empty())
            return static_cast<HRESULT>(static_cast<USHORT>(x.size() < y.size() ? -1 : x.size() > y.size()));
        bool xf = x[0].type != kFile, yf = y[0].type != kFile;
        int r = xf != yf ? (xf ? -1 : 1) : _wcsicmp(Wide(x[0].name).c_str(), Wide(y[0].name).c_str());
        if (r == 0 && (x.size() > 1 || y.size() > 1))
            r = x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
        // The result travels in the low 16 bits as a signed number. The cast through USHORT turns
        // -1 into 0xFFFF, which keeps the HRESULT from looking like a failure.
        return static_cast<HRESULT>(static_cast<USHORT>(r < 0 ? -1 : r > 0 ? 1 : 0));
    }

    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT cidl, LPCITEMIDLIST* apidl, ULONG* inOut) override {
        if (!inOut)
            return E_INVALIDARG;
        // With no items the question is about this folder itself, and the answer replaces the
        // caller's value.
        if (cidl == 0) {
            *inOut = Attributes(m_self);
            return S_OK;
        }
        // Starts with all bits set, so that after the loop just the attributes shared by every
        // item are left: a folder and a file together lose SFGAO_FOLDER. The caller's value then
        // masks the result.
        ULONG all = ~static_cast<ULONG>(0);
        for (UINT i = 0; i < cidl; ++i) {
            std::vector<Item> abs = m_self;
            auto rel = Items(apidl[i]);
            abs.insert(abs.end(), rel.begin(), rel.end());
            all &= Attributes(abs);
        }
        *inOut &= all;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT cidl, LPCITEMIDLIST* apidl, REFIID riid, UINT*,
                                            void** ppv) override {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        // An extractor describes one icon, so exactly one item is accepted.
        if (cidl != 1 || !apidl)
            return E_INVALIDARG;
        std::vector<Item> abs = m_self;
        auto rel = Items(apidl[0]);
        abs.insert(abs.end(), rel.begin(), rel.end());
        // Both indexes are worked out now, so the extractor needs neither the list nor this folder
        // later.
        int index = IconIndex(abs, 0), open = IconIndex(abs, GIL_OPENICON);
        IUnknown* u = nullptr;
        if (riid == IID_IExtractIconA)
            u = new Extractor<IExtractIconA, char>(index, open);
        else if (riid == IID_IExtractIconW)
            u = new Extractor<IExtractIconW, wchar_t>(index, open);
        else
            return E_NOINTERFACE;
        // As in BindToObject, the Release drops the creator's reference and leaves the caller's.
        HRESULT hr = u->QueryInterface(riid, ppv);
        u->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD flags, STRRET* name) override {
        if (!name)
            return E_INVALIDARG;
        std::vector<Item> abs = m_self;
        // A null list asks for the name of this folder itself.
        auto rel = pidl ? Items(pidl) : std::vector<Item>();
        abs.insert(abs.end(), rel.begin(), rel.end());
        std::wstring text = DisplayName(abs, flags);
        name->uType = STRRET_WSTR;
        // The text is a separate block with room for the zero. The caller owns it, and
        // StrRetToBufW frees it after copying.
        name->pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        wcscpy(name->pOleStr, text.c_str());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST* out) override {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<Item> m_self;  // the folder's absolute list
};

// The COM face of the CoTaskMem functions. Blocks from either side can be freed by the other, as
// both use the same size header.
class Malloc : public IMalloc {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = riid == IID_IUnknown || riid == IID_IMalloc ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The counts are fixed and nothing is deleted, which is also why QueryInterface above does not
    // call AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }  // one object for the process
    void* STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
    void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
    void STDMETHODCALLTYPE Free(void* pv) override { CoTaskMemFree(pv); }
    SIZE_T STDMETHODCALLTYPE GetSize(void* pv) override {
        // Reads the size that CoTaskMemAlloc stored in front, so pv must be a block from this
        // allocator.
        return pv ? *reinterpret_cast<SIZE_T*>(static_cast<char*>(pv) - 16) : 0;
    }
    // -1 means that it cannot tell; null is known not to be a block.
    int STDMETHODCALLTYPE DidAlloc(void* pv) override { return pv ? -1 : 0; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};

}  // namespace

// Makes a new desktop folder on each call, which the caller releases.
HRESULT WINAPI SHGetDesktopFolder(IShellFolder** ppshf) {
    if (!ppshf)
        return E_INVALIDARG;
    *ppshf = new Folder({});
    return S_OK;
}

HRESULT WINAPI SHGetMalloc(IMalloc** ppMalloc) {
    // Created on the first call and kept for the life of the process.
    static Malloc* m = new Malloc;
    if (!ppMalloc)
        return E_INVALIDARG;
    *ppMalloc = m;
    return S_OK;
}

// Virtual folders get a fixed one-item or empty list. Other ids are turned into a path, which the
// desktop then parses into an absolute list.
HRESULT WINAPI SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* ppidl) {
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    // The flag bits are removed just for this comparison; SHGetFolderPathW below gets them
    // unchanged.
    switch (csidl & ~CSIDL_FLAG_MASK) {
        case CSIDL_DESKTOP:
            *ppidl = Make({});
            return S_OK;
        case CSIDL_DRIVES:
            *ppidl = Make({Item{kRoot, "drives"}});
            return S_OK;
        case CSIDL_CONTROLS:
            *ppidl = Make({Item{kRoot, "controls"}});
            return S_OK;
        case CSIDL_PRINTERS:
            *ppidl = Make({Item{kRoot, "printers"}});
            return S_OK;
    }
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return E_INVALIDARG;
    Folder desktop({});
    // This folder lives on the stack and must not delete itself. The extra reference keeps a
    // balanced AddRef and Release from reaching zero.
    desktop.AddRef();
    return desktop.ParseDisplayName(hwnd, nullptr, path, nullptr, ppidl, nullptr);
}

BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    *pszPath = 0;
    if (!pidl)
        return FALSE;
    std::vector<Item> items = Items(pidl);
    std::wstring path = items.empty() ? std::wstring() : PathOf(items);
    // An empty list is the desktop, which has no path in the namespace, so the directory that
    // holds the desktop's files is given.
    if (items.empty()) {
        wchar_t desk[MAX_PATH];
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desk)))
            path = desk;
    }
    // The caller's buffer is taken to hold MAX_PATH characters, zero included, so the path must be
    // shorter than that.
    if (path.empty() || path.size() >= MAX_PATH)
        return FALSE;
    wcscpy(pszPath, path.c_str());
    return TRUE;
}

BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
    wchar_t wide[MAX_PATH];
    if (!pszPath)
        return FALSE;
    *pszPath = 0;
    if (!SHGetPathFromIDListW(pidl, wide))
        return FALSE;
    // Length -1 converts the zero too. A path that does not fit in MAX_PATH bytes gives 0 and so
    // FALSE.
    return WideCharToMultiByte(CP_ACP, 0, wide, -1, pszPath, MAX_PATH, nullptr, nullptr) > 0;
}

// The length in bytes with the closing word. For My Computer and C: that is 10 + 7 + 2 = 19.
UINT WINAPI ILGetSize(LPCITEMIDLIST pidl) {
    if (!pidl)
        return 0;
    auto* p = reinterpret_cast<const BYTE*>(pidl);
    UINT size = 0;
    // The condition first copies the next size, which may be unaligned, and then tests it; a zero
    // ends the sum.
    for (USHORT cb; memcpy(&cb, p + size, 2), cb != 0;)
        size += cb;
    return size + 2;
}

LPITEMIDLIST WINAPI ILClone(LPCITEMIDLIST pidl) {
    if (!pidl)
        return nullptr;
    // Copies the bytes as they are, so items of types not known here survive unchanged.
    UINT size = ILGetSize(pidl);
    auto* out = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(size));
    memcpy(out, pidl, size);
    return out;
}

// Unpacks the list and packs the first item again. An empty list gives an empty list, and null
// gives null.
LPITEMIDLIST WINAPI ILCloneFirst(LPCITEMIDLIST pidl) {
    auto items = pidl ? Items(pidl) : std::vector<Item>();
    if (items.size() > 1)
        items.resize(1);
    return pidl ? Make(items) : nullptr;
}

LPITEMIDLIST WINAPI ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    if (!pidl1 && !pidl2)
        return nullptr;
    if (!pidl1)
        return ILClone(pidl2);
    if (!pidl2)
        return ILClone(pidl1);
    // The first list loses its closing word and the second keeps its own. My Computer (12 bytes)
    // and C: (9 bytes) make 10 + 9 = 19.
    UINT a = ILGetSize(pidl1) - 2, b = ILGetSize(pidl2);
    auto* out = static_cast<BYTE*>(CoTaskMemAlloc(a + b));
    memcpy(out, pidl1, a);
    memcpy(out + a, pidl2, b);
    return reinterpret_cast<LPITEMIDLIST>(out);
}

void WINAPI ILFree(LPITEMIDLIST pidl) {
    CoTaskMemFree(pidl);
}

// Returns a pointer into the same list, not a copy, and null after the last item rather than a
// pointer to the closing word.
LPITEMIDLIST WINAPI ILGetNext(LPCITEMIDLIST pidl) {
    if (!pidl || pidl->mkid.cb == 0)
        return nullptr;
    auto* next = reinterpret_cast<const BYTE*>(pidl) + pidl->mkid.cb;
    return reinterpret_cast<const ITEMIDLIST*>(next)->mkid.cb
               ? const_cast<LPITEMIDLIST>(reinterpret_cast<const ITEMIDLIST*>(next))
               : nullptr;
}

LPITEMIDLIST WINAPI ILFindLastID(LPCITEMIDLIST pidl) {
    if (!pidl)
        return nullptr;
    // An empty list has no last item, so the list itself is returned.
    LPCITEMIDLIST last = pidl;
    for (LPCITEMIDLIST p = pidl; p && p->mkid.cb; p = ILGetNext(p))
        last = p;
    return const_cast<LPITEMIDLIST>(last);
}

BOOL WINAPI ILIsEqual(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
    if (!pidl1 || !pidl2)
        return pidl1 == pidl2;
    // Compares bytes, so names that differ in case are unequal here although CompareIDs treats
    // them as the same. Two null lists are equal.
    UINT a = ILGetSize(pidl1);
    return a == ILGetSize(pidl2) && memcmp(pidl1, pidl2, a) == 0;
}

BOOL WINAPI ILRemoveLastID(LPITEMIDLIST pidl) {
    if (!pidl || pidl->mkid.cb == 0)
        return FALSE;
    // Writing zero over the last item's size makes it the new end of the list. The block keeps its
    // length, and a list of one item becomes the desktop's.
    ILFindLastID(pidl)->mkid.cb = 0;
    return TRUE;
}

HRESULT WINAPI StrRetToBufW(STRRET* pstr, LPCITEMIDLIST pidl, LPWSTR pszBuf, UINT cchBuf) {
    if (!pstr || !pszBuf || cchBuf == 0)
        return E_INVALIDARG;
    switch (pstr->uType) {
        case STRRET_WSTR:
            // Cuts the text to the buffer and always ends it with a zero.
            lstrcpynW(pszBuf, pstr->pOleStr ? pstr->pOleStr : L"", static_cast<int>(cchBuf));
            CoTaskMemFree(pstr->pOleStr);
            // The text has just been freed, so the pointer is cleared; a second call then gives an
            // empty string instead of reading freed memory.
            pstr->pOleStr = nullptr;
            return S_OK;
        case STRRET_CSTR:
            MultiByteToWideChar(CP_ACP, 0, pstr->cStr, -1, pszBuf, static_cast<int>(cchBuf));
            // The conversion writes no zero when the text is too long, so the last place is set
            // here.
            pszBuf[cchBuf - 1] = 0;
            return S_OK;
        case STRRET_OFFSET:
            // The text lies inside the ID list itself, uOffset bytes from its start, so this form
            // needs the list the name was asked for.
            MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(pidl) + pstr->uOffset, -1, pszBuf,
                                static_cast<int>(cchBuf));
            pszBuf[cchBuf - 1] = 0;
            return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT WINAPI StrRetToBufA(STRRET* pstr, LPCITEMIDLIST pidl, LPSTR pszBuf, UINT cchBuf) {
    if (!pstr || !pszBuf || cchBuf == 0)
        return E_INVALIDARG;
    std::vector<wchar_t> wide(cchBuf + 1);
    // Lets the wide form handle the three kinds of name, and the freeing with them, and then
    // converts its result.
    HRESULT hr = StrRetToBufW(pstr, pidl, wide.data(), cchBuf);
    if (FAILED(hr))
        return hr;
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, pszBuf, static_cast<int>(cchBuf), nullptr, nullptr);
    // A text can need more bytes than wide characters and fill the buffer, so the end is set here
    // as well.
    pszBuf[cchBuf - 1] = 0;
    return S_OK;
}
