// The shell namespace over the drive map: My Computer lists the mapped drives with names and icons, and the
// file-system folders below them list their folders and files.
#include <windows.h>
#include <shlobj.h>
#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// The tests reach folders through IShellFolder, turn each listing into plain records and compare
// those with what the file API reports or with files they have just created. List does the
// enumeration and uses Name for the two strings of each item; SaveListing paints the records to a
// PNG for viewing. Small icons pass from List to the test, which destroys them after the picture
// is saved. Item lists and interfaces are released by hand along the way.
struct Child {
    std::wstring name, parsing;
    ULONG attributes = 0;
    HICON icon = nullptr;
};

// Needs the item as well as the STRRET, since the name may be stored as an offset into the item. A
// failure gives an empty string, which then fails the caller's comparison.
std::wstring Name(IShellFolder* f, LPCITEMIDLIST pidl, DWORD flags) {
    STRRET s;
    wchar_t buf[MAX_PATH] = {};
    if (FAILED(f->GetDisplayNameOf(pidl, flags, &s)) || FAILED(StrRetToBufW(&s, pidl, buf, MAX_PATH)))
        return L"";
    return buf;
}

// Returns an empty vector if the enumeration cannot start. The caller owns the icon in each
// record.
std::vector<Child> List(IShellFolder* f, DWORD flags) {
    std::vector<Child> out;
    IEnumIDList* e = nullptr;
    if (FAILED(f->EnumObjects(nullptr, flags, &e)))
        return out;
    LPITEMIDLIST item;
    ULONG got;
    // Fetches one item at a time; anything but S_OK, such as S_FALSE at the end, stops the loop.
    while (e->Next(1, &item, &got) == S_OK) {
        Child c;
        c.name = Name(f, item, SHGDN_NORMAL);
        c.parsing = Name(f, item, SHGDN_FORPARSING);
        // The mask goes in as the question and comes back as the answer, so the two bits must be
        // set before the call.
        c.attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
        LPCITEMIDLIST one = item;
        f->GetAttributesOf(1, &one, &c.attributes);
        IExtractIconA* x = nullptr;
        if (SUCCEEDED(f->GetUIObjectOf(nullptr, 1, &one, IID_IExtractIconA, nullptr,
                                       reinterpret_cast<void**>(&x)))) {
            char file[MAX_PATH];
            // If either icon call does not return S_OK, the record's icon stays null and the tests
            // report it.
            int index = -1;
            UINT wflags = 0;
            // MAKELONG(32, 16) asks for a 32-pixel large and a 16-pixel small icon. Only the small
            // one is kept, so the large one is destroyed at once.
            HICON large = nullptr;
            if (x->GetIconLocation(0, file, MAX_PATH, &index, &wflags) == S_OK &&
                x->Extract(file, static_cast<UINT>(index), &large, &c.icon, MAKELONG(32, 16)) == S_OK)
                DestroyIcon(large);
            x->Release();
        }
        out.push_back(c);
        // The names have been copied into the record by now, so the item can go.
        ILFree(item);
    }
    e->Release();
    return out;
}

// Rows are 20 pixels high, so three items give 60; an empty listing still gets one row, because a
// bitmap needs some height.
void SaveListing(const std::vector<Child>& items, const char* file) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    int height = 20 * static_cast<int>(std::max<size_t>(items.size(), 1));
    HBITMAP bmp = CreateCompatibleBitmap(screen, 260, height);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, 260, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int y = 0;
    for (auto& c : items) {
        if (c.icon)
            DrawIconEx(dc, 2, y + 2, c.icon, 16, 16, 0, nullptr, DI_NORMAL);
        RECT r{22, y, 258, y + 20};
        DrawTextW(dc, c.name.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        y += 20;
    }
    SelectObject(dc, font);
    SelectObject(dc, old);
    std::filesystem::create_directories(TELVAR_UI_PNG_DIR);
    EXPECT_TRUE(Platform::SaveBitmapPng(bmp, std::filesystem::path(TELVAR_UI_PNG_DIR) / file));
    DeleteObject(bmp);
    DeleteDC(dc);
}

TEST(ShellNamespace, MyComputerListsTheMappedDrivesWithNamesAndIcons) {
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    LPITEMIDLIST drives = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives), S_OK);
    wchar_t path[MAX_PATH];
    EXPECT_FALSE(SHGetPathFromIDListW(drives, path));  // no file-system path
    // My Computer is a virtual folder, so its parsing name is its class id rather than a path.
    EXPECT_EQ(Name(desktop, drives, SHGDN_FORPARSING), L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    IShellFolder* computer = nullptr;
    ASSERT_EQ(desktop->BindToObject(drives, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&computer)),
              S_OK);
    ULONG own = 0;
    // A count of zero asks about the folder itself. The mask goes in as 0, and the folder bit is
    // still expected back.
    EXPECT_EQ(computer->GetAttributesOf(0, nullptr, &own), S_OK);
    EXPECT_TRUE(own & SFGAO_FOLDER);
    EXPECT_FALSE(own & SFGAO_FILESYSTEM);

    auto items = List(computer, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN);
    wchar_t roots[512] = {};
    DWORD n = GetLogicalDriveStringsW(511, roots);
    std::set<std::wstring> expected, seen;
    // The roots stand one after another, each with its own terminator, and an empty string ends
    // them. For "C:\" the step is 3 + 1 characters, which lands on the next root.
    for (const wchar_t* d = roots; d < roots + n && *d; d += wcslen(d) + 1)
        expected.insert(d);
    // Without this, an empty listing would match an empty set and the test would prove nothing.
    ASSERT_FALSE(expected.empty());
    for (auto& c : items) {
        seen.insert(c.parsing);
        // "Local Disk (C:)": the tree control looks drives up by the "(c:)" in their name.
        EXPECT_NE(c.name.find(L"(" + c.parsing.substr(0, 2) + L")"), std::wstring::npos) << c.name;
        EXPECT_TRUE(c.attributes & SFGAO_FOLDER);
        EXPECT_TRUE(c.attributes & SFGAO_FILESYSTEM);
        EXPECT_NE(c.icon, nullptr);
    }
    // Sets make the order irrelevant. The parsing names must match the root strings exactly,
    // including the closing backslash.
    EXPECT_EQ(seen, expected);
    SaveListing(items, "shell-my-computer.png");
    // Only after the listing has been drawn, since SaveListing uses these handles.
    for (auto& c : items)
        DestroyIcon(c.icon);
    computer->Release();
    ILFree(drives);
    desktop->Release();
}

TEST(ShellNamespace, FoldersListTheirFoldersAndFilesAndGiveTheirPaths) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name can be appended directly.
    std::wstring base = std::wstring(temp) + L"ns-test";
    // The results are ignored because the folders may remain from an earlier run; CREATE_ALWAYS
    // likewise accepts an existing file.
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW((base + L"\\Sub folder").c_str(), nullptr);
    HANDLE f = CreateFileW((base + L"\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);

    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    LPITEMIDLIST pidl = nullptr;
    // Goes in as the question and comes back as the answer, like the mask in List.
    ULONG attributes = SFGAO_FOLDER;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, base.data(), nullptr, &pidl, &attributes), S_OK);
    EXPECT_EQ(attributes, static_cast<ULONG>(SFGAO_FOLDER));
    wchar_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
    // Windows paths ignore case, so the round trip may change the letters' case.
    EXPECT_EQ(_wcsicmp(path, base.c_str()), 0);
    // The first item is My Computer, the second the drive: as the tree control classifies them.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(ILGetNext(pidl))[2], 0x2F);

    IShellFolder* folder = nullptr;
    ASSERT_EQ(desktop->BindToObject(pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)),
              S_OK);
    // With folders alone requested, a.txt must not appear; adding SHCONTF_NONFOLDERS brings the
    // count to two.
    auto folders = List(folder, SHCONTF_FOLDERS);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, L"Sub folder");
    EXPECT_EQ(folders[0].parsing, base + L"\\Sub folder");
    auto everything = List(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    ASSERT_EQ(everything.size(), 2u);
    for (auto& c : everything) {
        EXPECT_NE(c.icon, nullptr) << c.name;
        // Checks both directions: the subfolder has the folder bit and the text file does not.
        EXPECT_EQ((c.attributes & SFGAO_FOLDER) != 0, c.name == L"Sub folder");
    }
    SaveListing(everything, "shell-folder.png");
    for (auto& c : everything)
        DestroyIcon(c.icon);

    // A child's absolute list is the folder's combined with the child's.
    LPITEMIDLIST child = nullptr;
    // An array and not a literal, because ParseDisplayName takes a writable string. The name is
    // relative to the folder, and so is the resulting item.
    wchar_t sub[] = L"Sub folder";
    ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, sub, nullptr, &child, nullptr), S_OK);
    // Allocates a new list and leaves both inputs alone, so all three are freed separately.
    LPITEMIDLIST combined = ILCombine(pidl, child);
    ASSERT_TRUE(SHGetPathFromIDListW(combined, path));
    EXPECT_EQ(_wcsicmp(path, (base + L"\\Sub folder").c_str()), 0);
    // ILRemoveLastID shortens a list in place, so it works on a clone. Dropping the last item must
    // give back the folder's own list.
    LPITEMIDLIST copy = ILClone(combined);
    EXPECT_TRUE(ILIsEqual(copy, combined));
    EXPECT_TRUE(ILRemoveLastID(copy));
    EXPECT_TRUE(ILIsEqual(copy, pidl));
    ILFree(copy);
    ILFree(combined);
    ILFree(child);
    IShellFolder* none = nullptr;
    LPITEMIDLIST file = nullptr;
    wchar_t name[] = L"a.txt";
    ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, name, nullptr, &file, nullptr), S_OK);
    // A file is no folder: binding must fail and leave the pointer null, so there is nothing to
    // release.
    EXPECT_NE(folder->BindToObject(file, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&none)), S_OK);
    EXPECT_EQ(none, nullptr);
    ILFree(file);
    folder->Release();
    ILFree(pidl);

    // The desktop is the empty list; the printers have no file-system path.
    LPITEMIDLIST special = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &special), S_OK);
    // Two bytes are just the zero length field that ends every item list.
    EXPECT_EQ(ILGetSize(special), 2u);
    ILFree(special);
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PRINTERS, &special), S_OK);
    EXPECT_FALSE(SHGetPathFromIDListW(special, path));
    ILFree(special);
    desktop->Release();
}

}  // namespace
