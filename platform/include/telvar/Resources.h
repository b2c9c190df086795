// Module resources compiled from resource scripts (telvar-rc), and the hook through which a loaded skin
// answers the resource calls of the programs instead.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace Platform {

// One compiled resource: a numeric type (RT_x) or a type name, a numeric id or an (upper-case) name.
struct ResourceEntry {
    long long typeId;
    const char* typeName;
    long long nameId;
    const char* name;
    const unsigned char* data;
    size_t size;
};

// Called by the generated source during static initialisation: files the entries under the module that
// contains `anchor`.
bool RegisterModuleResources(const ResourceEntry* entries, size_t count, const void* anchor);

// Every resource call of the programs goes through these entries, as through an import table on Windows: a
// skin replaces an entry (keeping the previous value to call on) and puts the previous value back to undo it.
struct ResourceImports {
    std::atomic<HRSRC(WINAPI*)(HMODULE, LPCSTR, LPCSTR)> FindResourceA;
    std::atomic<HRSRC(WINAPI*)(HMODULE, LPCWSTR, LPCWSTR)> FindResourceW;
    std::atomic<HRSRC(WINAPI*)(HMODULE, LPCSTR, LPCSTR, WORD)> FindResourceExA;
    std::atomic<HRSRC(WINAPI*)(HMODULE, LPCWSTR, LPCWSTR, WORD)> FindResourceExW;
    std::atomic<HGLOBAL(WINAPI*)(HMODULE, HRSRC)> LoadResource;
    std::atomic<DWORD(WINAPI*)(HMODULE, HRSRC)> SizeofResource;
    std::atomic<LPVOID(WINAPI*)(HGLOBAL)> LockResource;
    std::atomic<int(WINAPI*)(HINSTANCE, UINT, LPSTR, int)> LoadStringA;
    std::atomic<int(WINAPI*)(HINSTANCE, UINT, LPWSTR, int)> LoadStringW;
    std::atomic<HBITMAP(WINAPI*)(HINSTANCE, LPCSTR)> LoadBitmapA;
    std::atomic<HBITMAP(WINAPI*)(HINSTANCE, LPCWSTR)> LoadBitmapW;
    std::atomic<HICON(WINAPI*)(HINSTANCE, LPCSTR)> LoadIconA;
    std::atomic<HICON(WINAPI*)(HINSTANCE, LPCWSTR)> LoadIconW;
    std::atomic<HCURSOR(WINAPI*)(HINSTANCE, LPCSTR)> LoadCursorA;
    std::atomic<HCURSOR(WINAPI*)(HINSTANCE, LPCWSTR)> LoadCursorW;
    std::atomic<HANDLE(WINAPI*)(HINSTANCE, LPCSTR, UINT, int, int, UINT)> LoadImageA;
    std::atomic<HANDLE(WINAPI*)(HINSTANCE, LPCWSTR, UINT, int, int, UINT)> LoadImageW;
    // The class library's string class loads its string resources through these (its LoadString overloads,
    // and through them Format and AppendFormat of a string id): TRUE with the text, or FALSE.
    std::atomic<BOOL(WINAPI*)(HINSTANCE, UINT, WORD, std::string&)> StringLoadA;
    std::atomic<BOOL(WINAPI*)(HINSTANCE, UINT, WORD, std::wstring&)> StringLoadW;
};
ResourceImports& ResourceImportTable();

// The platform's own implementations, which the table holds at start.
namespace SystemResources {
HRSRC WINAPI FindResourceA(HMODULE, LPCSTR, LPCSTR);
HRSRC WINAPI FindResourceW(HMODULE, LPCWSTR, LPCWSTR);
HRSRC WINAPI FindResourceExA(HMODULE, LPCSTR, LPCSTR, WORD);
HRSRC WINAPI FindResourceExW(HMODULE, LPCWSTR, LPCWSTR, WORD);
HGLOBAL WINAPI LoadResource(HMODULE, HRSRC);
DWORD WINAPI SizeofResource(HMODULE, HRSRC);
LPVOID WINAPI LockResource(HGLOBAL);
int WINAPI LoadStringA(HINSTANCE, UINT, LPSTR, int);
int WINAPI LoadStringW(HINSTANCE, UINT, LPWSTR, int);
HBITMAP WINAPI LoadBitmapA(HINSTANCE, LPCSTR);
HBITMAP WINAPI LoadBitmapW(HINSTANCE, LPCWSTR);
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR);
HICON WINAPI LoadIconW(HINSTANCE, LPCWSTR);
HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR);
HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR);
HANDLE WINAPI LoadImageA(HINSTANCE, LPCSTR, UINT, int, int, UINT);
HANDLE WINAPI LoadImageW(HINSTANCE, LPCWSTR, UINT, int, int, UINT);
// The module's string table through LoadStringW; the language is not consulted.
BOOL WINAPI StringLoadA(HINSTANCE, UINT, WORD, std::string&);
BOOL WINAPI StringLoadW(HINSTANCE, UINT, WORD, std::wstring&);
}  // namespace SystemResources

}  // namespace Platform
