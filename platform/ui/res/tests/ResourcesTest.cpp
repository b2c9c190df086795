// Resources compiled from data/test.rc into this program: lookups, LoadString's copy and truncation rules,
// pictures, templates, and the import table a skin uses to answer the calls; a PE file loaded as a data
// file answers the same calls.
#include <windows.h>
#include <winver.h>

#include <telvar/Resources.h>

#include "testsupport/PeImage.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "data/resource.h"

namespace {

// Exercises the resource calls against the program's own module, a file loaded as data, and
// functions swapped into the table from Platform::ResourceImportTable. Raw lookups go through
// FindResource, LoadResource and LockResource, and the tests then read the bytes at fixed offsets.
// The table is shared by the whole process, so a test that swaps an entry has to put the saved
// pointer back for the tests after it. Utf16At reads text inside templates by joining two
// little-endian bytes at a time, so it needs no alignment and no particular wchar_t width, but the
// text must end with a zero unit.
std::u16string Utf16At(const BYTE* p) {
    std::u16string s;
    for (;; p += 2) {
        char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
        if (!c)
            return s;
        s += c;
    }
}

TEST(Resources, LoadStringCopiesAndTruncatesAsWindowsDoes) {
    wchar_t buf[64];
    struct Case {
        UINT id;
        // Room in characters, counting the terminating zero: 13 holds all 12 characters of "Hello,
        // world", 12 cuts it to 11.
        int size;
        // Characters copied without the zero, so an empty string and an unknown id both give 0.
        int result;
        const wchar_t* text;
    } cases[] = {{IDS_HELLO, 64, 12, L"Hello, world"},
                 {IDS_HELLO, 5, 4, L"Hell"},
                 {IDS_HELLO, 1, 0, L""},
                 {IDS_HELLO, 13, 12, L"Hello, world"},
                 {IDS_HELLO, 12, 11, L"Hello, worl"},
                 {IDS_EMPTY, 64, 0, L""},
                 {999, 64, 0, L""},
                 {IDS_QUOTE, 64, 12, L"Say \"hi\" \u00e9t\u00e9"},
                 {20, 64, 6, L"Twenty"}};
    for (const Case& c : cases) {
        // The filler removes the text of the previous row, so a row passes only if the call itself
        // wrote the terminating zero.
        wmemset(buf, L'#', 64);
        EXPECT_EQ(LoadStringW(nullptr, c.id, buf, c.size), c.result) << c.id << "/" << c.size;
        EXPECT_EQ(std::wstring(buf), c.text) << c.id << "/" << c.size;
    }
    // Size 0: a read-only pointer to the text instead of a copy.
    const wchar_t* direct = nullptr;
    // With size 0 the buffer argument is really the address of a pointer, hence the cast; the
    // result is the full length.
    EXPECT_EQ(LoadStringW(nullptr, IDS_LONG, reinterpret_cast<LPWSTR>(&direct), 0), 20);
    ASSERT_NE(direct, nullptr);
    // The length is passed because the text in the resource is counted and need not end with a
    // zero.
    EXPECT_EQ(std::wstring(direct, 20), L"Real-time protection");
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, nullptr, 10), 0);
    // The narrow form counts bytes of the ANSI text and never splits a character.
    char a[64];
    // Five bytes hold four letters and the zero.
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, a, 5), 4);
    EXPECT_STREQ(a, "Hell");
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, a, 0), 0);
    // In bytes the text is 14 long, as each accented letter takes two. Room for 12 leaves 11
    // before the zero, which the nine plain bytes and the first accented letter fill exactly.
    EXPECT_EQ(LoadStringA(nullptr, IDS_QUOTE, a, 12), 11);
    EXPECT_STREQ(a, "Say \"hi\" \xC3\xA9");
    EXPECT_EQ(LoadStringA(nullptr, IDS_QUOTE, a, 11),
              9);  // the two-byte \u00e9 does not fit in the tenth byte
    EXPECT_STREQ(a, "Say \"hi\" ");
    // The instance handle of the program is the same as null.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), IDS_HELLO, buf, 64), 12);
}

TEST(Resources, StringBlocksAndLookupErrors) {
    // Strings are stored in blocks of 16, and the block's number is id / 16 + 1, so id 20 lies in
    // block 2 at position 4.
    HRSRC block = FindResourceW(nullptr, MAKEINTRESOURCEW(2), RT_STRING);  // ids 16..31
    ASSERT_NE(block, nullptr);
    DWORD size = SizeofResource(nullptr, block);
    // Each of the 16 strings costs one length word, and "Twenty" adds six units: 22 words, or 44
    // bytes.
    EXPECT_EQ(size, 2u * (16 + 6));
    auto* words = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, block)));
    ASSERT_NE(words, nullptr);
    // The four strings before it are empty and take one zero word each, so the length of id 20
    // starts at byte 8.
    EXPECT_EQ(words[2 * 4], 6);  // the fifth string is id 20, six units long
    EXPECT_EQ(FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(2), 0), block);
    // Clears the error first, so a value left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(77), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Type 99 does not exist at all, which is reported differently from a missing name within a
    // known type.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(99)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // Names are upper-cased text; "#n" is the number n.
    HRSRC note = FindResourceW(nullptr, L"skinnote", RT_RCDATA);
    ASSERT_NE(note, nullptr);
    // SizeofResource supplies the length, since raw data carries no terminating zero of its own.
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, note))),
                          SizeofResource(nullptr, note)),
              "raw bytes\n");
    // Type 5 is RT_DIALOG and 400 is IDD_ABOUT, so the narrow text form and the wide number form
    // must reach the same handle.
    EXPECT_EQ(FindResourceA(nullptr, "#400", MAKEINTRESOURCEA(5)),
              FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_ABOUT), RT_DIALOG));
    // The address of a local variable stands for a handle that belongs to no resource; it has to
    // be refused, not followed.
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&size)), nullptr);
}

TEST(Resources, DialogAndMenuTemplatesHaveTheWindowsLayout) {
    HRSRC dlg = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_ABOUT), RT_DIALOG);
    ASSERT_NE(dlg, nullptr);
    auto* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, dlg)));
    WORD ver, sig, count;
    DWORD style;
    // The fields are copied out with memcpy because the template is packed bytes. In the extended
    // layout the style is at 12, the item count at 16, and x, y, cx, cy at 18 to 24.
    std::memcpy(&ver, p, 2);
    std::memcpy(&sig, p + 2, 2);
    std::memcpy(&style, p + 12, 4);
    std::memcpy(&count, p + 16, 2);
    EXPECT_EQ(ver, 1);
    // This word in second place marks the extended dialog template.
    EXPECT_EQ(sig, 0xFFFF);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(style & 0x40u, 0x40u);  // DS_SETFONT
    // After x, y, cx, cy: no menu, no class, the caption.
    WORD cx;
    std::memcpy(&cx, p + 22, 2);
    EXPECT_EQ(cx, 200);
    // A single zero word means no menu, and the next one no window class, which is why the caption
    // starts at byte 30.
    EXPECT_EQ(p[26] | (p[27] << 8), 0);
    EXPECT_EQ(p[28] | (p[29] << 8), 0);
    EXPECT_EQ(Utf16At(p + 30), u"About");
    HRSRC menu = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_MENU), RT_MENU);
    ASSERT_NE(menu, nullptr);
    auto* m = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, menu)));
    // Four header bytes come before the first item. A popup has no id, so its text follows the
    // flags directly at byte 6.
    EXPECT_EQ(m[4] | (m[5] << 8), 0x10 | 0x80);  // the only popup: MF_POPUP | MF_END
    EXPECT_EQ(Utf16At(m + 6), u"&File");
}

TEST(Resources, PicturesFromResourcesFilesAndTheSystem) {
    HBITMAP bm = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_STRIP));
    ASSERT_NE(bm, nullptr);
    BITMAP info{};
    GetObjectW(bm, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 32);
    EXPECT_EQ(info.bmHeight, 16);
    DeleteObject(bm);
    HINSTANCE self = GetModuleHandleW(nullptr);
    HICON icon = LoadIconW(self, MAKEINTRESOURCEW(IDI_MAIN));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(IDI_MAIN)), icon) << "LoadIcon shares its icons";
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    // GetIconInfo hands out new bitmaps, which the test must delete itself; the icon stays usable.
    GetObjectW(ii.hbmColor, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 32);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // Without LR_SHARED this icon belongs to the test, so it is destroyed below, unlike the one
    // from LoadIconW.
    HICON small = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(small, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(nullptr, 16, 16);
    HGDIOBJ old = SelectObject(dc, canvas);
    DrawIconEx(dc, 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(GetPixel(dc, 8, 8), RGB(0, 255, 0)) << "the 16-pixel image was chosen";
    // The canvas has to leave the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    DestroyIcon(small);
    HCURSOR cur = LoadCursorW(self, MAKEINTRESOURCEW(IDC_POINT));
    ASSERT_NE(cur, nullptr);
    ASSERT_TRUE(GetIconInfo(cur, &ii));
    EXPECT_EQ(ii.xHotspot, 3u);
    EXPECT_EQ(ii.yHotspot, 4u);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // A null instance asks for the system's predefined pictures instead of the program's.
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(12345)), nullptr);
    // From a file.
    TestSupport::TempFolder temp;
    std::ifstream in(std::string(TELVAR_UI_TEST_DATA) + "/strip.bmp", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto path = temp.WriteFile("strip.bmp", bytes);
    HANDLE fromFile =
        LoadImageW(nullptr, TestSupport::WinPath(path).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(fromFile, nullptr);
    DeleteObject(fromFile);
    EXPECT_EQ(LoadImageW(nullptr, L"C:\\no\\such.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    // The id exists, but this picture type is not one the call loads from a resource.
    EXPECT_EQ(LoadImageW(self, MAKEINTRESOURCEW(IDB_STRIP), IMAGE_ENHMETAFILE, 0, 0, 0), nullptr);
}

// A stand-in skin: answers LoadStringW for the program's own module and calls on for everything else.
decltype(Platform::ResourceImports::LoadStringW)::value_type g_saved = nullptr;
int WINAPI SkinLoadString(HINSTANCE inst, UINT id, LPWSTR buf, int size) {
    if ((!inst || inst == GetModuleHandleW(nullptr)) && id == IDS_HELLO && size > 0) {
        wcsncpy(buf, L"Skinned", static_cast<size_t>(size) - 1);
        // wcsncpy writes no zero when it cuts the text. With size 5 it copies "Skin", the zero
        // goes to index 4 and the result is 4; with size 32 the zero is at 7.
        buf[std::min(size - 1, 7)] = 0;
        return std::min(size - 1, 7);
    }
    // Goes to the saved function, because LoadStringW itself would come back here through the
    // table.
    return g_saved(inst, id, buf, size);
}

TEST(Resources, ASkinAnswersThroughTheImportTable) {
    auto& table = Platform::ResourceImportTable();
    // The exchange installs the new function and returns the old one in one step.
    g_saved = table.LoadStringW.exchange(&SkinLoadString);
    wchar_t buf[32];
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, buf, 32), 7);
    EXPECT_EQ(std::wstring(buf), L"Skinned");
    EXPECT_EQ(LoadStringW(nullptr, 20, buf, 32), 6);
    EXPECT_EQ(std::wstring(buf), L"Twenty");
    table.LoadStringW = g_saved;
    EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, buf, 32), 12);
}

HRSRC(WINAPI* g_savedFind)(HMODULE, LPCWSTR, LPCWSTR) = nullptr;
int g_finds = 0;
// Counts the lookups that pass through the table and leaves their results unchanged.
HRSRC WINAPI CountingFindResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    ++g_finds;
    return g_savedFind(module, name, type);
}

// One set of calls for both kinds of module, in a program that has the version calls beside the window
// layer, and both go through the table a skin answers from.
TEST(Resources, APeFileLoadedAsDataAnswersTheSameCallsAsTheProgram) {
    TestSupport::TempFolder temp;
    // Two resources: type 3 (RT_ICON) with id 5, and type 16 (RT_VERSION) with id 1, which the
    // version call at the end needs.
    const std::string image = TestSupport::MakePeImage(
        {{3, u"", 5, 0x409, "pe icon"},
         {16, u"", 1, 0x409,
          TestSupport::MakeVersionResource({{u"040904b0", {{u"FileDescription", u"icons"}}}})}});
    const std::wstring path = TestSupport::WinPath(temp.WriteFile("icons.dll", image));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);

    auto& table = Platform::ResourceImportTable();
    g_savedFind = table.FindResourceW.exchange(&CountingFindResource);
    g_finds = 0;
    HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(5), RT_ICON);
    HRSRC note = FindResourceW(nullptr, L"skinnote", RT_RCDATA);
    // Restored before the assertions, since a failed ASSERT leaves the test at once and would
    // leave the counter installed.
    table.FindResourceW = g_savedFind;
    // One lookup was in the file and one in the program.
    EXPECT_EQ(g_finds, 2);
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(module, icon))),
                          SizeofResource(module, icon)),
              "pe icon");
    EXPECT_EQ(FindResourceA(module, "#5", MAKEINTRESOURCEA(3)), icon);
    EXPECT_EQ(FindResourceExW(module, RT_ICON, MAKEINTRESOURCEW(5), 0x409), icon);
    EXPECT_EQ(FindResourceW(module, L"skinnote", RT_RCDATA), nullptr)
        << "the program's resources are not the file's";
    // The file has no RT_RCDATA at all, so the type is reported missing, not the name.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(LoadResource(module, note), nullptr) << "a handle of the program's is no resource of the file";
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(5), RT_ICON), nullptr);
    EXPECT_GT(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
