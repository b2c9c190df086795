// The skin answers the programs' resource calls: the window layer's import table gets our replacements, each
// of which asks the store and otherwise calls the function the table held before.
#include "skin/engine/ResourceRedirection.h"

#include "skin/engine/SkinResources.h"

#include <telvar/Resources.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

using Platform::ResourceImports;
template <class E>
using Fn = typename E::value_type;

// The table's entries as the program started with them: what every replacement falls back on.
struct Saved {
// Each member is initialised from the entry of the same name when the object is built, so a new
// entry needs one more line here and one in ForEachEntry.
#define TELVAR_SAVED(name) \
    Fn<decltype(ResourceImports::name)> name = Platform::ResourceImportTable().name.load();
    TELVAR_SAVED(FindResourceA)
    TELVAR_SAVED(FindResourceW)
    TELVAR_SAVED(FindResourceExA)
    TELVAR_SAVED(FindResourceExW)
    TELVAR_SAVED(LoadResource)
    TELVAR_SAVED(SizeofResource)
    TELVAR_SAVED(LockResource)
    TELVAR_SAVED(LoadStringA)
    TELVAR_SAVED(LoadStringW)
    TELVAR_SAVED(LoadBitmapA)
    TELVAR_SAVED(LoadBitmapW)
    TELVAR_SAVED(LoadIconA)
    TELVAR_SAVED(LoadIconW)
    TELVAR_SAVED(LoadCursorA)
    TELVAR_SAVED(LoadCursorW)
    TELVAR_SAVED(LoadImageA)
    TELVAR_SAVED(LoadImageW)
    TELVAR_SAVED(StringLoadA)
    TELVAR_SAVED(StringLoadW)
#undef TELVAR_SAVED
};
// Reads the table once, on the first call. Were that call to come after installation, the saved
// entries would be our own replacements and each fallback would call itself without end.
const Saved& Originals() {
    static const Saved saved;
    return saved;
}
// Taken during static initialisation, before anything can replace an entry.
[[maybe_unused]] const Saved& g_takenEarly = Originals();

bool OwnModule(HMODULE module) {
    return !module || module == GetModuleHandleW(nullptr);
}

bool IsStringType(const void* type) {
    return IS_INTRESOURCE(type) && reinterpret_cast<ULONG_PTR>(type) == 6;  // RT_STRING
}

// Names for the store: a number stays a number, text goes through the thread's own buffers, cut to 259.
thread_local char t_nameA[260];
thread_local char t_nameW[260];

// The result for a text name points into a buffer of this thread and holds until the next call on
// it. A number comes back unchanged and must not be read as text.
LPCSTR NormalizeResourceNameA(LPCSTR name) {
    if (IS_INTRESOURCE(name))
        return name;
    std::strncpy(t_nameA, name, 259);
    t_nameA[259] = 0;
    return t_nameA;
}

LPCSTR NormalizeResourceNameW(LPCWSTR name) {
    if (IS_INTRESOURCE(name))
        return reinterpret_cast<LPCSTR>(name);
    // n includes the terminator, because -1 makes the call convert it too: "abc" gives 4. The
    // limit of 259 leaves the last byte of the buffer free for the zero written next.
    int n = WideCharToMultiByte(CP_ACP, 0, name, -1, t_nameW, 259, nullptr, nullptr);
    t_nameW[n > 0 ? std::min(n, 259) : 0] = 0;
    return t_nameW;
}

// String blocks built from the skin, and the handles issued for them. Resource calls come from any thread.
std::mutex g_blockLock;
// A map keeps its nodes in place when it grows, and nothing here erases one, so the address of an
// entry can serve as its resource handle.
std::map<WORD, std::vector<WORD>>& Blocks() {
    static std::map<WORD, std::vector<WORD>> blocks;
    return blocks;
}
std::set<const void*>& Handles() {
    static std::set<const void*> handles;
    return handles;
}

// Looks the address up among the issued handles before it is cast, so a handle of the system's own
// is not read as a block. The pointer is used after the lock is gone, which works because a stored
// block is neither moved nor changed.
const std::pair<const WORD, std::vector<WORD>>* BlockOf(const void* handle) {
    std::lock_guard<std::mutex> hold(g_blockLock);
    if (!handle || !Handles().count(handle))
        return nullptr;
    return static_cast<const std::pair<const WORD, std::vector<WORD>>*>(handle);
}

// A block string is counted in UTF-16 code units, at most a word's worth.
std::vector<WORD> Utf16Units(const std::wstring& text) {
    std::vector<WORD> units;
    for (wchar_t c : text) {
        auto u = static_cast<unsigned long>(c);
        // Where wchar_t has 32 bits, a character above 0xFFFF becomes a surrogate pair: 0x1F600
        // leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00. Where it has 16
        // bits, the pairs are there already and pass through below.
        if (u >= 0x10000 && u <= 0x10FFFF) {
            u -= 0x10000;
            units.push_back(static_cast<WORD>(0xD800 + (u >> 10)));
            units.push_back(static_cast<WORD>(0xDC00 + (u & 0x3FF)));
        } else {
            units.push_back(static_cast<WORD>(u));
        }
    }
    // The length goes into one word in front of the text; 65536 units would be written as 0 and a
    // reader would lose its place in the block.
    if (units.size() > 0xFFFF)
        units.resize(0xFFFF);
    return units;
}

// The size counts the terminator and the result does not: "Hello" into a buffer of 4 gives "Hel"
// and returns 3.
template <class Char>
int CopySkinString(const std::basic_string<Char>& text, Char* buffer, int size) {
    if (size <= 0 || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int n = std::min(static_cast<int>(text.size()), size - 1);
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

// Only string blocks are answered here; other types go to the saved function. The cast is possible
// because GetSkinStringBlock takes the pointer's value as a number and reads no characters through
// it.
HRSRC WINAPI SkinFindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (OwnModule(module) && IsStringType(type))
        if (HRSRC block = GetSkinStringBlock(reinterpret_cast<LPCWSTR>(name)))
            return block;
    return Originals().FindResourceA(module, name, type);
}

HRSRC WINAPI SkinFindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (OwnModule(module) && IsStringType(type))
        if (HRSRC block = GetSkinStringBlock(name))
            return block;
    return Originals().FindResourceW(module, name, type);
}

HRSRC WINAPI SkinFindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    if (OwnModule(module) && IsStringType(type))
        if (HRSRC block = GetSkinStringBlock(reinterpret_cast<LPCWSTR>(name)))
            return block;
    return Originals().FindResourceExA(module, type, name, language);
}

HRSRC WINAPI SkinFindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    if (OwnModule(module) && IsStringType(type))
        if (HRSRC block = GetSkinStringBlock(name))
            return block;
    return Originals().FindResourceExW(module, type, name, language);
}

// A block's handle doubles as its loaded handle, so SkinLockResource can recognise the same
// address later.
HGLOBAL WINAPI SkinLoadResource(HMODULE module, HRSRC handle) {
    if (OwnModule(module) && BlockOf(handle))
        return reinterpret_cast<HGLOBAL>(handle);
    return Originals().LoadResource(module, handle);
}

// The size is in bytes: a block of 18 words reports 36.
DWORD WINAPI SkinSizeofResource(HMODULE module, HRSRC handle) {
    if (OwnModule(module))
        if (auto block = BlockOf(handle))
            return static_cast<DWORD>(block->second.size() * sizeof(WORD));
    return Originals().SizeofResource(module, handle);
}

// There is no module to check here, so the set of issued handles alone tells a block from a system
// resource.
LPVOID WINAPI SkinLockResource(HGLOBAL handle) {
    if (auto block = BlockOf(handle))
        return const_cast<WORD*>(block->second.data());
    return Originals().LockResource(handle);
}

// A result of 0 or more counts as found, so an empty skin string is an answer and does not bring
// back the program's own text.
int WINAPI SkinLoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    std::string text;
    if (OwnModule(instance) && GetSkinResources().LoadCStringA(id, text) >= 0)
        return CopySkinString(text, buffer, size);
    return Originals().LoadStringA(instance, id, buffer, size);
}

int WINAPI SkinLoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    std::wstring text;
    if (OwnModule(instance) && GetSkinResources().LoadCStringW(id, text) >= 0)
        return CopySkinString(text, buffer, size);
    return Originals().LoadStringW(instance, id, buffer, size);
}

// The saved function gets the caller's own name, not the shortened copy made for the store.
HBITMAP WINAPI SkinLoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (OwnModule(instance))
        if (HBITMAP bm = GetSkinResources().LoadBitmap(NormalizeResourceNameA(name)))
            return bm;
    return Originals().LoadBitmapA(instance, name);
}

HBITMAP WINAPI SkinLoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    if (OwnModule(instance))
        if (HBITMAP bm = GetSkinResources().LoadBitmap(NormalizeResourceNameW(name)))
            return bm;
    return Originals().LoadBitmapW(instance, name);
}

HICON WINAPI SkinLoadIconA(HINSTANCE instance, LPCSTR name) {
    if (OwnModule(instance))
        if (HICON icon = GetSkinResources().LoadIcon(NormalizeResourceNameA(name), 0, 0, LR_DEFAULTSIZE))
            return icon;
    return Originals().LoadIconA(instance, name);
}

HICON WINAPI SkinLoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (OwnModule(instance))
        if (HICON icon = GetSkinResources().LoadIcon(NormalizeResourceNameW(name), 0, 0, LR_DEFAULTSIZE))
            return icon;
    return Originals().LoadIconW(instance, name);
}

HCURSOR WINAPI SkinLoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (OwnModule(instance))
        if (HCURSOR c = GetSkinResources().LoadCursor(NormalizeResourceNameA(name), 0, 0, LR_DEFAULTSIZE))
            return c;
    return Originals().LoadCursorA(instance, name);
}

HCURSOR WINAPI SkinLoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (OwnModule(instance))
        if (HCURSOR c = GetSkinResources().LoadCursor(NormalizeResourceNameW(name), 0, 0, LR_DEFAULTSIZE))
            return c;
    return Originals().LoadCursorW(instance, name);
}

// Takes a name already normalised. Null tells the caller to fall back, which is also the answer
// for a type outside the three.
HANDLE SkinImage(LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (flags & LR_LOADFROMFILE)
        return nullptr;
    switch (type) {
        case IMAGE_BITMAP:
            return GetSkinResources().LoadBitmap(name);
        case IMAGE_ICON:
            return GetSkinResources().LoadIcon(name, cx, cy, flags);
        case IMAGE_CURSOR:
            return GetSkinResources().LoadCursor(name, cx, cy, flags);
        default:
            return nullptr;
    }
}

HANDLE WINAPI SkinLoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (OwnModule(instance) && !(flags & LR_LOADFROMFILE))
        if (HANDLE h = SkinImage(NormalizeResourceNameA(name), type, cx, cy, flags))
            return h;
    return Originals().LoadImageA(instance, name, type, cx, cy, flags);
}

HANDLE WINAPI SkinLoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (OwnModule(instance) && !(flags & LR_LOADFROMFILE))
        if (HANDLE h = SkinImage(NormalizeResourceNameW(name), type, cx, cy, flags))
            return h;
    return Originals().LoadImageW(instance, name, type, cx, cy, flags);
}

// The string class asks the skin whatever module its instance handle names; the wide class takes the ANSI
// text, as the narrow one does.
BOOL WINAPI SkinStringLoadA(HINSTANCE instance, UINT id, WORD language, std::string& out) {
    std::string text;
    if (GetSkinResources().LoadCStringA(id, text) < 0)
        return Originals().StringLoadA(instance, id, language, out);
    out = std::move(text);
    return TRUE;
}

BOOL WINAPI SkinStringLoadW(HINSTANCE instance, UINT id, WORD language, std::wstring& out) {
    std::string text;
    if (GetSkinResources().LoadCStringA(id, text) < 0)
        return Originals().StringLoadW(instance, id, language, out);
    // The first call measures, the second converts. The length is given explicitly, so no
    // terminator is counted; for empty text n is 0 and out becomes empty, still with TRUE.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    out.assign(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return TRUE;
}

// Puts `replacement` into the entry only while it holds `current`: a second installation changes nothing.
template <class E, class F>
bool ReplaceImportEntry(E& entry, F current, F replacement) {
    // A failed exchange writes the value it found into current, which is why that parameter is a
    // copy: the caller's saved pointer must not change.
    return entry.compare_exchange_strong(current, replacement);
}

// One list serves both directions, so installing and removing cover the same entries. Each line
// must join an entry with its own saved value and replacement.
template <class Apply>
void ForEachEntry(Apply apply) {
    auto& t = Platform::ResourceImportTable();
    const Saved& s = Originals();
    apply(t.FindResourceA, s.FindResourceA, &SkinFindResourceA);
    apply(t.FindResourceW, s.FindResourceW, &SkinFindResourceW);
    apply(t.FindResourceExA, s.FindResourceExA, &SkinFindResourceExA);
    apply(t.FindResourceExW, s.FindResourceExW, &SkinFindResourceExW);
    apply(t.LoadResource, s.LoadResource, &SkinLoadResource);
    apply(t.SizeofResource, s.SizeofResource, &SkinSizeofResource);
    apply(t.LockResource, s.LockResource, &SkinLockResource);
    apply(t.LoadStringA, s.LoadStringA, &SkinLoadStringA);
    apply(t.LoadStringW, s.LoadStringW, &SkinLoadStringW);
    apply(t.LoadBitmapA, s.LoadBitmapA, &SkinLoadBitmapA);
    apply(t.LoadBitmapW, s.LoadBitmapW, &SkinLoadBitmapW);
    apply(t.LoadIconA, s.LoadIconA, &SkinLoadIconA);
    apply(t.LoadIconW, s.LoadIconW, &SkinLoadIconW);
    apply(t.LoadCursorA, s.LoadCursorA, &SkinLoadCursorA);
    apply(t.LoadCursorW, s.LoadCursorW, &SkinLoadCursorW);
    apply(t.LoadImageA, s.LoadImageA, &SkinLoadImageA);
    apply(t.LoadImageW, s.LoadImageW, &SkinLoadImageW);
    apply(t.StringLoadA, s.StringLoadA, &SkinStringLoadA);
    apply(t.StringLoadW, s.StringLoadW, &SkinStringLoadW);
}

}  // namespace

void InstallResourceRedirection() {
    ForEachEntry(
        [](auto& entry, auto saved, auto replacement) { ReplaceImportEntry(entry, saved, replacement); });
}

// Runs the exchange the other way round: an entry that has been changed again since installation
// no longer holds our function and keeps its value.
void RemoveResourceRedirection() {
    ForEachEntry([](auto& entry, auto saved, auto replacement) {
        ReplaceImportEntry(entry, static_cast<decltype(saved)>(replacement), saved);
    });
}

// A number built before gives the same handle without asking the skin again. The lock is held
// while the strings are loaded, and std::mutex does not nest, so that loading must not come back
// into this function or BlockOf.
HRSRC GetSkinStringBlock(LPCWSTR name) {
    WORD number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    if (number == 0)
        return nullptr;  // blocks count from 1
    std::lock_guard<std::mutex> hold(g_blockLock);
    auto& blocks = Blocks();
    if (auto it = blocks.find(number); it != blocks.end())
        return reinterpret_cast<HRSRC>(const_cast<std::pair<const WORD, std::vector<WORD>>*>(&*it));
    std::vector<WORD> image;
    image.reserve(16);
    // Block 7 holds the ids 96 to 111: (7 - 1) * 16 = 96.
    UINT first = (UINT(number) - 1) * 16;
    for (UINT id = first; id < first + 16; ++id) {
        std::wstring text;
        GetSkinResources().LoadCStringW(id, text);
        std::vector<WORD> units = Utf16Units(text);
        image.push_back(static_cast<WORD>(units.size()));
        image.insert(image.end(), units.begin(), units.end());
    }
    // Sixteen words are sixteen zero lengths, so there is no text and nothing is stored. With only
    // "OK" in it the block has 18 words: 16 lengths and 2 characters.
    if (image.size() <= 16)
        return nullptr;
    auto it = blocks.emplace(number, std::move(image)).first;
    const void* handle = &*it;
    Handles().insert(handle);
    return reinterpret_cast<HRSRC>(const_cast<void*>(handle));
}

std::wstring FormatNamedString(std::wstring tpl,
                               std::initializer_list<std::pair<std::wstring, std::wstring>> pairs) {
    // The first character goes without being looked at, so the caller must pass a template that
    // has its marker.
    if (!tpl.empty())
        tpl.erase(0, 1);
    size_t percents = 0;
    bool inside = false;
    for (size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] != L'%')
            continue;
        // Outside a placeholder "%%" is skipped as a pair; inside one, a percent sign closes the
        // name. "50%% of %A%" thus counts 2 signs, one placeholder.
        if (!inside && i + 1 < tpl.size() && tpl[i + 1] == L'%') {
            ++i;
            continue;
        }
        ++percents;
        inside = !inside;
    }
    // Never more pairs than the caller gave.
    size_t wanted = std::min(percents / 2, pairs.size());
    size_t used = 0;
    for (const auto& [name, value] : pairs) {
        if (used++ == wanted)
            break;
        std::wstring placeholder = L"%" + name + L"%";
        // An empty name would make the placeholder "%%" and replace the doubled signs that have to
        // stay.
        if (name.empty())
            continue;
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder does not loop forever.
        for (size_t at = tpl.find(placeholder); at != std::wstring::npos;
             at = tpl.find(placeholder, at + value.size()))
            tpl.replace(at, placeholder.size(), value);
    }
    return tpl;
}
