// With a skin loaded the program's resource calls answer from it, and from the program's own resources
// (data/own.rc) once the skin is unloaded or its load failed.
#include "skin/engine/ResourceRedirection.h"
#include "skin/engine/SkinResources.h"
#include "skin/tests/SkinFixture.h"

#include <telvar/Resources.h>
#include <afx.h>
#include <telvar/Utf16.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using SkinTest::BinItem;

std::wstring String(HINSTANCE instance, UINT id) {
    wchar_t buf[64] = L"";
    int n = LoadStringW(instance, id, buf, 64);
    return n > 0 ? std::wstring(buf, n) : L"<none>";
}

// The 16 strings of a string-table block.
std::vector<std::wstring> Block(WORD number) {
    // A block number is id / 16 + 1 and a string's place in the block is id % 16, so id 20 is
    // entry 4 of block 2. The null module means the running program.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(number), RT_STRING);
    // A missing block gives an empty vector, so callers assert a size of 16 before they index the
    // result.
    if (!found)
        return {};
    auto* p = static_cast<const WORD*>(LockResource(LoadResource(nullptr, found)));
    DWORD size = SizeofResource(nullptr, found);
    std::vector<std::wstring> out;
    DWORD at = 0;
    // Entries are counted, not terminated: one length word, then that many UTF-16 units. An unused
    // id still takes a length word of 0, which keeps the positions aligned. The bound stops the
    // loop before a length word that would lie outside the resource.
    for (int i = 0; i < 16 && (at + 1) * 2 <= size; ++i) {
        WORD n = p[at++];
        // The length counts 16-bit units while the decoder takes bytes, hence the multiplication.
        // Decoding rather than casting keeps this independent of the width of wchar_t.
        out.push_back(Platform::DecodeUtf16LE(p + at, n * sizeof(WORD)));
        at += n;
    }
    return out;
}

// The zeroed struct makes a null or failed bitmap measure 0 by 0, so a size check fails on it
// rather than comparing garbage.
SIZE BitmapSize(HBITMAP bm) {
    BITMAP info{};
    GetObject(bm, sizeof(info), &info);
    return {info.bmWidth, info.bmHeight};
}

// Numeric picture ids are stored as 0xFFFF0000 plus the id, in decimal: 4294901760 + 200 =
// 4294901960 is bitmap 200, and 4294901760 + 32512 = 4294934272 is IDI_APPLICATION. The bitmap is
// 3 pixels wide where the program's own is 2, which tells them apart. String 21 is present but
// empty, and 40 is left out to exercise the fallback.
std::string Skin() {
    auto bmp = SkinTest::MakeBmp(3, 3, [](int, int) { return RGB(255, 0, 0); });
    auto ico = SkinTest::MakeIconFile({{32, 32, RGB(255, 0, 0), 0}}, false);
    return SkinTest::SkinXml(
        "<strings><s id=\"1\">Skin one</s><s id=\"5\">0123456789</s>"
        "<s id=\"20\">Skin twenty</s><s id=\"21\"/></strings><bitmaps>" +
        BinItem("4294901960", bmp) + "</bitmaps><icons>" + BinItem("4294934272", ico) + BinItem("app", ico) +
        "</icons>");
}

TEST(SkinRedirection, StringsAnswerFromTheSkinUntilUnload) {
    EXPECT_EQ(String(nullptr, 1), L"Own one");
    {
        // The braces matter: the skin is unloaded when this object leaves scope, and the checks
        // after them rely on that.
        SkinTest::LoadedSkin skin(Skin());
        ASSERT_EQ(skin.Result(), S_OK);
        EXPECT_EQ(String(nullptr, 1), L"Skin one");
        EXPECT_EQ(String(GetModuleHandleW(nullptr), 1), L"Skin one");
        EXPECT_EQ(String(nullptr, 40), L"Own forty");  // not in the skin
        // Only lookups in the program itself are redirected; another module's handle must not get
        // the skin's text.
        if (HMODULE other = GetModuleHandleW(L"kernel32.dll")) {
            EXPECT_NE(String(other, 1), L"Skin one");
        }

        // The ten-character string is cut to four characters plus the terminator, and the return
        // value counts what was copied, not the full length.
        wchar_t w[5];
        EXPECT_EQ(LoadStringW(nullptr, 5, w, 5), 4);
        EXPECT_EQ(std::wstring(w), L"0123");
        char a[5];
        EXPECT_EQ(LoadStringA(nullptr, 5, a, 5), 4);
        EXPECT_EQ(std::string(a), "0123");
        // Clearing the last error first proves that the zero-sized call is what sets
        // ERROR_INVALID_PARAMETER.
        SetLastError(0);
        EXPECT_EQ(LoadStringA(nullptr, 5, a, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(LoadStringW(nullptr, 5, w, -1), 0);
        EXPECT_EQ(LoadStringW(nullptr, 21, w, 5), 0);  // an empty skin string
        char big[16];
        EXPECT_EQ(LoadStringA(nullptr, 5, big, 16), 10);

        // Block 2 holds ids 16..31: the skin's 20 is its fifth string.
        HRSRC block = FindResourceW(nullptr, MAKEINTRESOURCEW(2), RT_STRING);
        ASSERT_NE(block, nullptr);
        // Repeated lookups give the same handle through each entry point. FindResourceExW takes
        // the type before the name, the reverse of FindResourceW, and 6 is the numeric value of
        // RT_STRING.
        EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(2), RT_STRING), block);
        EXPECT_EQ(FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(2), 0), block);
        EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(6)), block);
        EXPECT_EQ(LoadResource(nullptr, block), reinterpret_cast<HGLOBAL>(block));
        // Sixteen length words plus the 11 characters of "Skin twenty" make 27 words, or 54 bytes;
        // the other fifteen entries are empty.
        EXPECT_EQ(SizeofResource(nullptr, block), 2u * (16 + 11));
        std::vector<std::wstring> strings = Block(2);
        ASSERT_EQ(strings.size(), 16u);
        EXPECT_EQ(strings[4], L"Skin twenty");
        EXPECT_EQ(strings[5], L"");
        // A block the skin has nothing of comes from the program.
        strings = Block(3);
        ASSERT_EQ(strings.size(), 16u);
        // Id 40 is in block 40 / 16 + 1 = 3, at entry 40 % 16 = 8.
        EXPECT_EQ(strings[8], L"Own forty");
        // Other types reach the program's resources with their arguments in order.
        EXPECT_NE(FindResourceExW(nullptr, RT_BITMAP, MAKEINTRESOURCEW(200), 0), nullptr);
    }
    EXPECT_EQ(String(nullptr, 1), L"Own one");
    // The block is looked up afresh after the unload, since the handle found above belonged to the
    // skin's data.
    std::vector<std::wstring> own = Block(2);
    ASSERT_EQ(own.size(), 16u);
    EXPECT_EQ(own[4], L"Own twenty");
}

TEST(SkinRedirection, PicturesAnswerFromTheSkinUntilUnload) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    HBITMAP before = LoadBitmapW(self, MAKEINTRESOURCEW(200));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(BitmapSize(before).cx, 2);
    DeleteObject(before);
    {
        SkinTest::LoadedSkin skin(Skin());
        ASSERT_EQ(skin.Result(), S_OK);
        HBITMAP skinned = LoadBitmapW(self, MAKEINTRESOURCEW(200));
        ASSERT_NE(skinned, nullptr);
        EXPECT_EQ(BitmapSize(skinned).cx, 3);
        DeleteObject(skinned);
        HBITMAP narrow = LoadBitmapA(nullptr, MAKEINTRESOURCEA(200));
        EXPECT_EQ(BitmapSize(narrow).cx, 3);
        DeleteObject(narrow);
        // With zero sizes and no LR_DEFAULTSIZE flag the image keeps its real size, so the width
        // still identifies the skin's bitmap.
        HANDLE image = LoadImageW(nullptr, MAKEINTRESOURCEW(200), IMAGE_BITMAP, 0, 0, 0);
        EXPECT_EQ(BitmapSize(static_cast<HBITMAP>(image)).cx, 3);
        DeleteObject(image);
        // With LR_LOADFROMFILE the name is a path, so a missing file must fail rather than be
        // answered from the skin. The next call asks for an unsuitable image type under an id the
        // skin does have.
        EXPECT_EQ(LoadImageW(nullptr, L"/no/such.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
        EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(200), IMAGE_ENHMETAFILE, 0, 0, 0), nullptr);

        // Three routes to an icon: a predefined number, a name, and LoadImageW with an explicit
        // size. Both skin icons are solid red, so one pixel drawn to a memory bitmap shows where
        // they came from.
        for (HICON icon : {LoadIconW(nullptr, IDI_APPLICATION), LoadIconW(nullptr, L"app"),
                           static_cast<HICON>(LoadImageW(nullptr, L"app", IMAGE_ICON, 32, 32, 0))}) {
            ASSERT_NE(icon, nullptr);
            HDC dc = CreateCompatibleDC(nullptr);
            HBITMAP canvas = CreateCompatibleBitmap(nullptr, 32, 32);
            HGDIOBJ old = SelectObject(dc, canvas);
            DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
            EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 0, 0));
            // A bitmap cannot be deleted while it is selected into a device context, so the old
            // one goes back first.
            SelectObject(dc, old);
            DeleteObject(canvas);
            DeleteDC(dc);
            DestroyIcon(icon);
        }
    }
    HBITMAP after = LoadBitmapW(self, MAKEINTRESOURCEW(200));
    EXPECT_EQ(BitmapSize(after).cx, 2);
    DeleteObject(after);
}

// The class library's string class answers from the skin whatever instance handle it is given, and
// Format and AppendFormat of a string id take their format from there too.
TEST(SkinRedirection, TheStringClassLoadsAndFormatsFromTheSkin) {
    HMODULE other = GetModuleHandleW(L"kernel32.dll");
    CStringW before;
    ASSERT_TRUE(before.LoadString(1u));
    EXPECT_EQ(std::wstring(before.GetString()), L"Own one");
    {
        SkinTest::LoadedSkin skin(
            SkinTest::SkinXml("<strings><s id=\"1\">Skin one</s><s id=\"7\">%d of %s</s>"
                              "<s id=\"8\">caf\xC3\xA9</s><s id=\"9\"/></strings>"));
        ASSERT_EQ(skin.Result(), S_OK);
        CStringW wide;
        CStringA narrow;
        EXPECT_TRUE(wide.LoadString(1u));
        EXPECT_EQ(std::wstring(wide.GetString()), L"Skin one");
        // Unlike LoadStringW, which leaves other modules alone, the string class finds skin text
        // even when handed the handle of kernel32.dll.
        EXPECT_TRUE(wide.LoadString(other, 8u));
        EXPECT_EQ(std::wstring(wide.GetString()), L"caf\u00E9");
        EXPECT_TRUE(narrow.LoadString(other, 1u, 0x0409));
        EXPECT_EQ(std::string(narrow.GetString()), "Skin one");
        // LoadString returns TRUE here, so callers of the class can tell an empty string from a
        // missing one, which the 0 of LoadStringW does not allow.
        EXPECT_TRUE(narrow.LoadString(9u)) << "an empty skin string is found";
        EXPECT_TRUE(narrow.IsEmpty());
        EXPECT_TRUE(wide.LoadString(40u));
        EXPECT_EQ(std::wstring(wide.GetString()), L"Own forty")
            << "what the skin lacks comes from the module";
        EXPECT_FALSE(wide.LoadString(4242u));
        EXPECT_EQ(std::wstring(wide.GetString()), L"Own forty") << "a failed load leaves the text";

        // One skin format serves both classes, but %s takes an argument of the class's own
        // character width: L"five" for the wide string, "two" for the narrow one.
        wide.Format(7u, 3, L"five");
        EXPECT_EQ(std::wstring(wide.GetString()), L"3 of five");
        wide.AppendFormat(7u, 4, L"six");
        EXPECT_EQ(std::wstring(wide.GetString()), L"3 of five4 of six");
        narrow.Format(7u, 1, "two");
        EXPECT_EQ(std::string(narrow.GetString()), "1 of two");
        // Unlike a failed LoadString, Format replaces the text, so the earlier "1 of two" is gone.
        narrow.Format(4242u);
        EXPECT_TRUE(narrow.IsEmpty()) << "an id nobody has gives an empty format";
    }
    CStringW after;
    ASSERT_TRUE(after.LoadString(1u));
    EXPECT_EQ(std::wstring(after.GetString()), L"Own one");
}

TEST(SkinRedirection, FailedLoadsAndRepeatedInstallsLeaveTheTableAsItWas) {
    auto& table = Platform::ResourceImportTable();
    {
        // The stray text "y" directly inside <strings> makes the load fail. The redirection table
        // must then still point at the system functions.
        SkinTest::LoadedSkin bad(SkinTest::SkinXml("<strings><s id=\"1\">x</s><!-- -->y</strings>"));
        EXPECT_EQ(bad.Result(), E_NOINTERFACE);
        EXPECT_EQ(String(nullptr, 1), L"Own one");
        EXPECT_EQ(table.LoadStringW.load(), &Platform::SystemResources::LoadStringW);
    }
    // Installs do not nest: after two of them a single removal restores the system entries. A
    // second install that saved the already redirected entries as originals would break this.
    InstallResourceRedirection();
    InstallResourceRedirection();
    EXPECT_NE(table.FindResourceW.load(), &Platform::SystemResources::FindResourceW);
    RemoveResourceRedirection();
    EXPECT_EQ(table.FindResourceW.load(), &Platform::SystemResources::FindResourceW);
    EXPECT_EQ(table.LockResource.load(), &Platform::SystemResources::LockResource);
    EXPECT_EQ(table.LoadImageA.load(), &Platform::SystemResources::LoadImageA);
    EXPECT_EQ(table.LoadCursorW.load(), &Platform::SystemResources::LoadCursorW);
}

TEST(SkinRedirection, WorkerThreadsLoadStringsAndBlocksTogether) {
    // Declared before the threads and destroyed after they are joined, so no worker runs while the
    // skin unloads.
    SkinTest::LoadedSkin skin(Skin());
    ASSERT_EQ(skin.Result(), S_OK);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Neighbouring threads start on different blocks: at i = 0 thread 0 asks for block
                // 1 and thread 1 for block 2, then they swap each round. Block and string lookups
                // thus overlap.
                WORD block = static_cast<WORD>(1 + (i + t) % 2);
                if (!FindResourceW(nullptr, MAKEINTRESOURCEW(block), RT_STRING))
                    ++wrong;
                if (String(nullptr, 20) != L"Skin twenty")
                    ++wrong;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SkinRedirection, NamedPlaceholders) {
    // The leading # is dropped from the result. When a name is given twice the first pair wins, so
    // T becomes 9:00 in both places. A doubled %% stays as it is, and inserted values are not
    // expanded again.
    struct {
        const wchar_t* tpl;
        std::initializer_list<std::pair<std::wstring, std::wstring>> pairs;
        const wchar_t* result;
    } const cases[] = {
        {L"#Every %NUMVAL% days", {{L"NUMVAL", L"3"}}, L"Every 3 days"},
        {L"#100%% at %T% and %T%", {{L"T", L"9:00"}, {L"T", L"x"}}, L"100%% at 9:00 and 9:00"},
        {L"#%A% and %B%", {{L"A", L"1"}}, L"1 and %B%"},  // fewer pairs than placeholders
        {L"#no placeholders", {{L"A", L"1"}}, L"no placeholders"},
        {L"#%A%", {{L"A", L"%A%"}}, L"%A%"},  // a value naming its own placeholder ends
        {L"", {}, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNamedString(c.tpl, c.pairs), c.result) << c.tpl;
}

}  // namespace
