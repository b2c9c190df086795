// The Reg* functions: predefined keys, handles, access rights and the W/A value forms.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/config.h"
#include "base/time.h"
#include "registry/hive.h"
#include "telvar/Utf16.h"

namespace Platform {
namespace {

// Rights that change a key; a hive this process may not write refuses them at open, as Windows does
// for a non-elevated caller on HKLM.
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Guards the hive cache; never held while a hive runs a transaction.
std::mutex g_hivesLock;
// Keyed by file path and created on first use, so requests for the same file share one hive
// object, and with it one connection and one transaction lock. Nothing deletes the map itself, so
// it stays usable during static destruction.
std::map<std::string, std::shared_ptr<CRegistryHive>>* g_hives = nullptr;

// This empties only the cache. Open keys hold their own shared_ptr and go on with the old hive
// object, while the next HiveFor for the same path builds a new one.
void DropHives() {
    std::lock_guard<std::mutex> lock(g_hivesLock);
    if (g_hives)
        g_hives->clear();
}

std::shared_ptr<CRegistryHive> HiveFor(const std::string& file, bool writable, int owner, unsigned mode) {
    static std::once_flag once;
    // The hook is registered once per process, and before g_hivesLock is taken, so registration
    // never runs under that lock.
    std::call_once(once, [] { OnConfigurationReload(&DropHives); });
    std::lock_guard<std::mutex> lock(g_hivesLock);
    if (!g_hives)
        g_hives = new std::map<std::string, std::shared_ptr<CRegistryHive>>;
    // operator[] adds an empty slot for a new path, which the next step fills while the lock is
    // still held. `writable`, `owner` and `mode` count only for the call that creates the hive;
    // later callers get the existing object whatever they pass.
    auto& slot = (*g_hives)[file];
    if (!slot)
        slot = std::make_shared<CRegistryHive>(file, writable, owner, mode);
    return slot;
}

std::shared_ptr<CRegistryHive> MachineHive() {
    // Root's alone: it holds keys and passwords (a package key, a proxy's); other users' processes read
    // no machine values and take their defaults.
    return HiveFor(RootPath("/var/lib/telvar/registry.db"), ::geteuid() == 0, -1, 0600);
}

// The path is worked out again on each call, so a changed environment leads to another cache
// entry. With XDG_DATA_HOME unset or empty and HOME=/home/u the result is
// /home/u/.local/share/telvar/user-registry.db.
std::string OwnUserHiveFile() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string data;
    if (xdg && *xdg) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return data + "/telvar/user-registry.db";
}

std::shared_ptr<CRegistryHive> CurrentUserHive() {
    return HiveFor(OwnUserHiveFile(), true, -1, 0600);
}

// HKU\<uid>: the caller's own hive, or (root only) the hive another user already has.
LSTATUS UserHive(const std::wstring& name, std::shared_ptr<CRegistryHive>& hive) {
    // Ten digits are enough for any 32-bit uid and keep the conversion below far from overflow.
    if (name.empty() || name.size() > 10 || !std::all_of(name.begin(), name.end(), iswdigit))
        return ERROR_FILE_NOT_FOUND;  // ".DEFAULT", SIDs and anything else have no hive here
    unsigned long long uid = std::wcstoull(name.c_str(), nullptr, 10);
    // 4294967295 is uid_t's -1, which names no user; cast to int below it would also read as
    // "leave ownership alone". 4294967294 is the highest uid let through.
    if (uid > 0xFFFFFFFEull)
        return ERROR_FILE_NOT_FOUND;
    // The caller's own uid is tested first, so it needs no root rights and finds the same file as
    // HKEY_CURRENT_USER, environment settings included.
    if (uid == ::geteuid()) {
        hive = CurrentUserHive();
        return ERROR_SUCCESS;
    }
    // Refused before the password lookup, so the answer is the same whether or not the uid exists.
    if (::geteuid() != 0)
        return ERROR_ACCESS_DENIED;
    passwd pw{};
    passwd* found = nullptr;
    // Holds the strings that `pw` points to, so pw_dir must be copied out before this function
    // returns. An entry too long for the buffer makes the call fail and ends as
    // ERROR_FILE_NOT_FOUND.
    char buffer[4096];
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return ERROR_FILE_NOT_FOUND;
    // Another user's environment is not known here, so the path comes from the home directory in
    // the password entry, not from XDG_DATA_HOME.
    std::string file = std::string(found->pw_dir) + "/.local/share/telvar/user-registry.db";
    std::error_code ec;
    // A hive is never started on another user's behalf. With the error_code form, a path that
    // cannot be examined counts as missing instead of throwing.
    if (!std::filesystem::exists(file, ec))
        return ERROR_FILE_NOT_FOUND;
    // Root is the one writing here, so the uid goes along as the owner the hive's files must keep.
    hive = HiveFor(file, true, static_cast<int>(uid), 0600);
    return ERROR_SUCCESS;
}

// The uids whose hives HKU lists: the caller's own, and for root every user that has one.
std::vector<std::wstring> UserHiveNames() {
    // The caller's own uid is listed even if its hive file does not exist yet, since UserHive
    // accepts it in that case too.
    std::vector<std::wstring> names{std::to_wstring(::geteuid())};
    if (::geteuid() == 0) {
        static std::mutex pwLock;  // getpwent walks one process-wide cursor
        std::lock_guard<std::mutex> lock(pwLock);
        ::setpwent();
        while (passwd* pw = ::getpwent()) {
            // Root is the caller in this branch and is already in the list.
            if (pw->pw_uid == 0)
                continue;
            std::error_code ec;
            if (std::filesystem::exists(std::string(pw->pw_dir) + "/.local/share/telvar/user-registry.db",
                                        ec))
                names.push_back(std::to_wstring(pw->pw_uid));
        }
        ::endpwent();
    }
    // The order is that of text, not of numbers: "1000" comes before "999". Each enumeration call
    // rebuilds the list, so a fixed order is what lets an index mean the same entry from call to
    // call while the set of users stays the same.
    std::sort(names.begin(), names.end());
    // Several password entries may share one uid; unique() drops only neighbours, so it has to
    // follow the sort.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// These four are constants rather than entries in the handle table. Any other value is looked up
// as an open key.
bool IsPredefined(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS;
}

// Turns a requested mask into the specific rights a key handle stores. The WOW64 flags are dropped
// because there is a single view of the keys. GENERIC_WRITE becomes KEY_WRITE even on a read-only
// hive, which the caller then refuses, while MAXIMUM_ALLOWED shrinks to KEY_READ there and so
// succeeds.
REGSAM MapAccess(REGSAM sam, bool writable) {
    REGSAM rights = sam & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY | GENERIC_READ | GENERIC_WRITE |
                            GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (sam & (GENERIC_READ | GENERIC_EXECUTE))
        rights |= KEY_READ;
    if (sam & GENERIC_WRITE)
        rights |= KEY_WRITE;
    if (sam & GENERIC_ALL)
        rights |= KEY_ALL_ACCESS;
    if (sam & MAXIMUM_ALLOWED)
        rights |= writable ? KEY_ALL_ACCESS : KEY_READ;
    return rights;
}

// What a handle, and a path below it, names.
struct Target {
    // Stays null when usersRoot is set, so every user of a Target must deal with usersRoot before
    // touching the hive.
    std::shared_ptr<CRegistryHive> hive;
    // The key meant is the one reached by walking `path` from this id; an empty path means the
    // base key itself.
    int64_t base = kHiveRootKey;
    KeyPath path;
    // Predefined keys keep this default; for a handle Resolve replaces it with the rights granted
    // at open.
    REGSAM access = KEY_ALL_ACCESS;
    bool usersRoot = false;  // HKEY_USERS itself, which holds hives rather than keys
};

// Splits a subkey string into components. Null and "" both give an empty path, the key itself;
// "A\B" and "A\B\" both give {A, B}; a leading or doubled backslash is refused. On failure `path`
// may already hold the components before the bad one.
LSTATUS ParsePath(const wchar_t* sub, KeyPath& path) {
    path.clear();
    if (!sub || !*sub)
        return ERROR_SUCCESS;
    std::wstring_view rest(sub);
    if (rest.front() == L'\\')
        return ERROR_BAD_PATHNAME;
    while (!rest.empty()) {
        size_t cut = rest.find(L'\\');
        // Without a further backslash `cut` is npos, and substr then takes all that is left.
        std::wstring_view part = rest.substr(0, cut);
        if (part.empty())
            return ERROR_BAD_PATHNAME;  // "a\\b"
        if (part.size() > 255)
            return ERROR_INVALID_PARAMETER;
        path.emplace_back(part);
        if (cut == std::wstring_view::npos)
            break;
        // For "A\" this leaves nothing and the loop ends. With two backslashes at the end one
        // remains, and the next round refuses its empty component.
        rest.remove_prefix(cut + 1);  // a single trailing backslash is accepted
    }
    return ERROR_SUCCESS;
}

// Maps a handle plus parsed subkey to hive, base id and full path without checking that the key
// exists; the hive operation does that. HKEY_CLASSES_ROOT with {.txt} becomes the machine hive
// with {Software, Classes, .txt}, walked from its top key.
LSTATUS Resolve(HKEY h, const KeyPath& sub, Target& t) {
    t = Target();
    if (h == HKEY_LOCAL_MACHINE) {
        t.hive = MachineHive();
    } else if (h == HKEY_CLASSES_ROOT) {
        t.hive = MachineHive();
        t.path = {L"Software", L"Classes"};
    } else if (h == HKEY_CURRENT_USER) {
        t.hive = CurrentUserHive();
    } else if (h == HKEY_USERS) {
        if (sub.empty()) {
            t.usersRoot = true;
            return ERROR_SUCCESS;
        }
        // Below HKEY_USERS the first component selects the hive and the rest is the path inside
        // it: {1000, Software} gives the hive of uid 1000 and the path {Software}. The branch
        // returns early because the common step at the end would append the whole of `sub` again.
        LSTATUS status = UserHive(sub.front(), t.hive);
        if (status != ERROR_SUCCESS)
            return status;
        t.path.assign(sub.begin() + 1, sub.end());
        return ERROR_SUCCESS;
    } else {
        auto key = LookupHandleAs<CRegistryKey>(h);
        if (!key)
            return ERROR_INVALID_HANDLE;
        t.hive = key->Hive();
        t.base = key->Id();
        // The handle's prefix goes first, so that `sub` is appended below it.
        t.path = key->Prefix();
        t.access = key->Access();
    }
    t.path.insert(t.path.end(), sub.begin(), sub.end());
    return ERROR_SUCCESS;
}

// Parses before it looks at the handle, so a malformed path is reported even for an invalid
// handle. No rights are tested here; that is left to the caller.
LSTATUS ResolveSub(HKEY h, const wchar_t* sub, Target& t) {
    KeyPath path;
    LSTATUS status = ParsePath(sub, path);
    return status != ERROR_SUCCESS ? status : Resolve(h, path, t);
}

// A handle of the caller's key, needing `right`.
LSTATUS ResolveKey(HKEY h, REGSAM right, Target& t) {
    LSTATUS status = Resolve(h, {}, t);
    if (status != ERROR_SUCCESS)
        return status;
    // Every bit of `right` must have been granted. HKEY_USERS passes with its default full access
    // and a null hive, which is why callers test usersRoot next.
    if ((t.access & right) != right)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

HKEY NewHandle(const Target& t, int64_t id, REGSAM rights) {
    return reinterpret_cast<HKEY>(
        InsertHandle(std::make_shared<CRegistryKey>(t.hive, id, KeyPath(), rights)));
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// W callers hand text as WCHAR units; the store keeps UTF-16LE, as the Windows hive does.
std::string StoreFromWide(DWORD type, const BYTE* data, DWORD cb) {
    if (!IsText(type) && type != REG_LINK)
        return std::string(reinterpret_cast<const char*>(data), cb);
    // The division drops bytes that do not fill a whole WCHAR: where WCHAR has 4 bytes, 10 bytes
    // give 2 characters. The copy by memcpy also means the caller's buffer need not be aligned.
    std::wstring text(cb / sizeof(WCHAR), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * sizeof(WCHAR));
    return EncodeUtf16LE(text);
}

// The inverse of StoreFromWide. Callers must take sizes from this result and not from the stored
// bytes: "ab" with its terminator is 6 bytes in the store but 3 * sizeof(WCHAR) for the caller.
std::string WideFromStore(DWORD type, const std::string& stored) {
    if (!IsText(type) && type != REG_LINK)
        return stored;
    std::wstring text = DecodeUtf16LE(stored.data(), stored.size());
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
}

// A callers' text is in the ANSI code page, which is UTF-8 here.
std::string StoreFromAnsi(DWORD type, const BYTE* data, DWORD cb) {
    // Built with an explicit length, so the NULs between the strings of a REG_MULTI_SZ do not cut
    // it short.
    std::string raw(reinterpret_cast<const char*>(data), cb);
    return IsText(type) ? EncodeUtf16LE(Utf8ToWide(raw)) : raw;
}

// Text sizes for A callers are UTF-8 bytes, so "é" without a terminator is 4 bytes or fewer in
// either form, yet 2 bytes here and one WCHAR for a W caller.
std::string AnsiFromStore(DWORD type, const std::string& stored) {
    return IsText(type) ? WideToUtf8(DecodeUtf16LE(stored.data(), stored.size())) : stored;
}

// The buffer protocol of RegQueryValueEx and RegEnumValue: a size query without a buffer, and
// ERROR_MORE_DATA with the size needed when the buffer is short.
LSTATUS GiveData(const std::string& bytes, LPBYTE lpData, LPDWORD lpcbData) {
    // Without a size pointer the caller wants only the type or the fact that the value exists. The
    // callers refuse a data buffer without a size, so no data is asked for here.
    if (!lpcbData)
        return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(bytes.size());
    if (lpData) {
        // A 12-byte value offered an 8-byte buffer sets *lpcbData to 12 and copies nothing, so the
        // caller can allocate and retry.
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size)
            std::memcpy(lpData, bytes.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *cch characters; *cch becomes the length.
LSTATUS GiveName(const std::wstring& name, LPWSTR buffer, LPDWORD cch) {
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    // "abc" needs room for 4 characters and reports 3. Unlike GiveData, a short buffer leaves *cch
    // as it was, so the caller does not learn the size needed from this call.
    if (*cch < name.size() + 1)
        return ERROR_MORE_DATA;
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// REG_EXPAND_SZ text with its %NAME% references replaced, for RegGetValue.
std::wstring ExpandRegistryString(const std::wstring& text) {
    // Measures first; the count includes the terminator. c_str() ends at the first NUL, so a
    // terminator stored with the value does not reach the result, and RegGetValueW adds one back.
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0)
        return text;
    std::wstring out(needed, L'\0');
    DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), needed);
    // The environment may grow between the two calls, making the second report more than was
    // allocated. The unexpanded text is then returned rather than a partial one.
    if (written == 0 || written > needed)
        return text;
    // Removes the terminator from the length: "%X%\bin" with X=ab reports 7 and leaves the 6
    // characters of "ab\bin".
    out.resize(written - 1);
    return out;
}

// Null and "" both become empty, which suits value names, where either means the default value.
// For subkeys the callers keep the null themselves where it matters.
std::wstring Wide(LPCSTR s) {
    return s ? Utf8ToWide(s) : std::wstring();
}

LSTATUS OpenKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LSTATUS status = ResolveSub(hKey, lpSubKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    // Must come before any use of t.hive, which is null for HKEY_USERS.
    if (t.usersRoot) {
        *phkResult = HKEY_USERS;
        return ERROR_SUCCESS;
    }
    // A predefined key opened without a subkey is its own result: no handle is added and the
    // requested rights are not looked at. RegCloseKey accepts it all the same.
    if (IsPredefined(hKey) && (!lpSubKey || !*lpSubKey)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    // The new handle's rights depend on the request and the hive, not on the rights of the handle
    // it is opened through.
    REGSAM rights = MapAccess(samDesired, t.hive->Writable());
    // Tested before the key is looked up, so write access to a read-only hive gives
    // ERROR_ACCESS_DENIED even if the key is missing.
    if ((rights & kWriteRights) && !t.hive->Writable())
        return ERROR_ACCESS_DENIED;
    int64_t id = 0;
    status = t.hive->OpenKey(t.base, t.path, id);
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = NewHandle(t, id, rights);
    return ERROR_SUCCESS;
}

LSTATUS CreateKey(HKEY hKey, LPCWSTR lpSubKey, const std::wstring& className, DWORD dwOptions,
                  REGSAM samDesired, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (dwOptions & REG_OPTION_CREATE_LINK)
        return ERROR_INVALID_PARAMETER;  // links are not kept here
    Target t;
    LSTATUS status = ResolveSub(hKey, lpSubKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    // These keys are always there, so the call turns into an open and reports an existing key. It
    // also keeps a null hive from being used below.
    if (t.usersRoot || (IsPredefined(hKey) && (!lpSubKey || !*lpSubKey))) {
        *phkResult = t.usersRoot ? HKEY_USERS : hKey;
        if (lpdwDisposition)
            *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    REGSAM rights = MapAccess(samDesired, t.hive->Writable());
    if ((rights & kWriteRights) && !t.hive->Writable())
        return ERROR_ACCESS_DENIED;
    int64_t id = 0;
    bool created = false;
    // This tests the parent handle's rights, whereas samDesired governs only the handle that comes
    // back. Predefined parents have full access and take this branch.
    if (t.access & KEY_CREATE_SUB_KEY) {
        status =
            t.hive->CreateKey(t.base, t.path, (dwOptions & REG_OPTION_VOLATILE) != 0, className, id, created);
    } else {
        // A handle without the right to create may still open what exists.
        status = t.hive->OpenKey(t.base, t.path, id);
        // The key would have to be created, which this handle may not do, so the missing right is
        // the reason reported. `created` stays false on this path.
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_ACCESS_DENIED;
    }
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = NewHandle(t, id, rights);
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Fetches type and data as stored; the W and A entry points convert them and fill the buffer.
// lpData and lpcbData are passed only to be validated together.
LSTATUS QueryValue(HKEY hKey, const std::wstring& name, LPDWORD lpReserved, DWORD& type, std::string& data,
                   LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (t.usersRoot)
        return ERROR_FILE_NOT_FOUND;
    return t.hive->QueryValue(t.base, t.path, name, type, data);
}

// Expects `data` in store form already, with text as UTF-16LE. The right tested is the one
// recorded in the handle at open.
LSTATUS SetValue(HKEY hKey, const std::wstring& name, DWORD type, const std::string& data) {
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_SET_VALUE, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (t.usersRoot)
        return ERROR_ACCESS_DENIED;
    return t.hive->SetValue(t.base, t.path, name, type, data);
}

LSTATUS DeleteValue(HKEY hKey, const std::wstring& name) {
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_SET_VALUE, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (t.usersRoot)
        return ERROR_FILE_NOT_FOUND;
    return t.hive->DeleteValue(t.base, t.path, name);
}

LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
    Target t;
    LSTATUS status = ResolveSub(hKey, lpSubKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    // A null subkey in a tree delete empties the handle's key but keeps it; a named subkey goes
    // together with its contents. The plain delete never sets this.
    bool keepTop = tree && !lpSubKey;
    // A hive's top (and HKCR's "Software\Classes") is never deleted or emptied through a predefined key.
    if (t.usersRoot || (IsPredefined(hKey) && (!lpSubKey || !*lpSubKey)))
        return ERROR_ACCESS_DENIED;
    return t.hive->DeleteKey(t.base, t.path, tree, keepTop);
}

}  // namespace
}  // namespace Platform

using namespace Platform;

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    std::wstring sub = Wide(lpSubKey);
    // The pointer refers into `sub`, which therefore has to be a local that outlives the call.
    // Null stays null.
    return OpenKey(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    // MAXIMUM_ALLOWED lets this form, which has no access argument, succeed read-only on a hive
    // that cannot be written.
    return OpenKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    return CreateKey(hKey, lpSubKey, lpClass ? std::wstring(lpClass) : std::wstring(), dwOptions, samDesired,
                     phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    std::wstring sub = Wide(lpSubKey);
    return CreateKey(hKey, lpSubKey ? sub.c_str() : nullptr, Wide(lpClass), dwOptions, samDesired, phkResult,
                     lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return CreateKey(hKey, lpSubKey, std::wstring(), 0, MAXIMUM_ALLOWED, phkResult, nullptr);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    std::wstring sub = Wide(lpSubKey);
    return CreateKey(hKey, lpSubKey ? sub.c_str() : nullptr, std::wstring(), 0, MAXIMUM_ALLOWED, phkResult,
                     nullptr);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    // The type test comes first, so a handle to some other kind of object is refused and not
    // removed. Closing the same key twice gives ERROR_INVALID_HANDLE the second time, unless the
    // value has been reused.
    if (!LookupHandleAs<CRegistryKey>(hKey) || !RemoveHandle(hKey))
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

// Only checks the handle. Each change is its own transaction when it is made, so there is no
// pending data to write.
LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    Target t;
    return Resolve(hKey, {}, t);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    DWORD type = REG_NONE;
    std::string stored;
    LSTATUS status =
        QueryValue(hKey, lpValueName ? lpValueName : L"", lpReserved, type, stored, lpData, lpcbData);
    if (status != ERROR_SUCCESS)
        return status;
    // Set before the buffer is tried, so the type is known even when ERROR_MORE_DATA follows.
    if (lpType)
        *lpType = type;
    return GiveData(WideFromStore(type, stored), lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    DWORD type = REG_NONE;
    std::string stored;
    LSTATUS status = QueryValue(hKey, Wide(lpValueName), lpReserved, type, stored, lpData, lpcbData);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = type;
    return GiveData(AnsiFromStore(type, stored), lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    return SetValue(hKey, lpValueName ? lpValueName : L"", dwType, StoreFromWide(dwType, lpData, cbData));
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    return SetValue(hKey, Wide(lpValueName), dwType, StoreFromAnsi(dwType, lpData, cbData));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return DeleteValue(hKey, lpValueName ? lpValueName : L"");
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return DeleteValue(hKey, Wide(lpValueName));
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // DeleteKey would take null as the handle's own key, so the plain delete refuses it here.
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // throughout the call.
    return DeleteKey(hKey, Wide(lpSubKey).c_str(), false);
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) {
    return RegDeleteKeyW(hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return DeleteKey(hKey, lpSubKey, true);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpReserved || !lpName || !lpcchName || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_ENUMERATE_SUB_KEYS, t);
    if (status != ERROR_SUCCESS)
        return status;
    std::wstring name, className;
    uint64_t written = 0;
    // HKEY_USERS entries come from the user list; their class stays empty and their write time 0.
    if (t.usersRoot) {
        auto names = UserHiveNames();
        if (dwIndex >= names.size())
            return ERROR_NO_MORE_ITEMS;
        name = names[dwIndex];
    } else {
        status = t.hive->EnumKey(t.base, t.path, dwIndex, name, className, written);
        if (status != ERROR_SUCCESS)
            return status;
    }
    // The length is both input and output, so callers must reset it for each index: after "abc" it
    // holds 3, too small for another three-letter name. If the class buffer then proves short, the
    // name has already been delivered.
    status = GiveName(name, lpName, lpcchName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpClass) {
        status = GiveName(className, lpClass, lpcchClass);
        if (status != ERROR_SUCCESS)
            return status;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = TicksToFileTime(written);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
    // cchName is a by-value copy, so the length written back is discarded and the caller relies on
    // the terminator.
    return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (t.usersRoot)
        return ERROR_NO_MORE_ITEMS;
    std::wstring name;
    DWORD type = REG_NONE;
    std::string stored;
    status = t.hive->EnumValue(t.base, t.path, dwIndex, name, type, stored);
    if (status != ERROR_SUCCESS)
        return status;
    // The name is written before the data is tried; with ERROR_MORE_DATA from the data buffer the
    // name and type are already set, and the name length must be reset before a retry.
    status = GiveName(name, lpValueName, lpcchValueName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = type;
    return GiveData(WideFromStore(type, stored), lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS status = ResolveKey(hKey, KEY_QUERY_VALUE, t);
    if (status != ERROR_SUCCESS)
        return status;
    KeySummary summary;
    if (t.usersRoot) {
        // The key count and longest name come from the same list RegEnumKeyExW walks, so buffers
        // sized from them fit while the users stay the same.
        auto names = UserHiveNames();
        summary.subKeys = static_cast<DWORD>(names.size());
        for (const auto& n : names)
            summary.maxSubKeyLen = std::max<DWORD>(summary.maxSubKeyLen, n.size());
    } else {
        status = t.hive->Summarize(t.base, t.path, summary);
        if (status != ERROR_SUCCESS)
            return status;
    }
    // A short class buffer ends the call before any count is written. Without a buffer, lpcchClass
    // simply receives the length.
    if (lpClass) {
        status = GiveName(summary.className, lpClass, lpcchClass);
        if (status != ERROR_SUCCESS)
            return status;
    } else if (lpcchClass) {
        *lpcchClass = static_cast<DWORD>(summary.className.size());
    }
    if (lpcSubKeys)
        *lpcSubKeys = summary.subKeys;
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = summary.maxSubKeyLen;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = summary.maxClassLen;
    if (lpcValues)
        *lpcValues = summary.values;
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = summary.maxValueNameLen;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = summary.maxValueLen;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;  // keys carry no security descriptor here
    if (lpftLastWriteTime)
        *lpftLastWriteTime = TicksToFileTime(summary.lastWrite);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData) {
    DWORD allowed = dwFlags & RRF_RT_ANY;
    if (!allowed || (pvData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    // Without RRF_NOEXPAND an expandable string is handed out expanded, so asking for that type is a
    // contradiction.
    if ((allowed & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) && allowed != RRF_RT_ANY)
        return ERROR_INVALID_PARAMETER;
    // Remembered now because GiveData overwrites *pcbData with the size needed. With 8 bytes
    // offered and 12 needed, clearing must stop at 8.
    DWORD offered = pcbData ? *pcbData : 0;
    auto fail = [&](LSTATUS status) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && offered)
            std::memset(pvData, 0, offered);
        return status;
    };
    HKEY key = hkey;
    HKEY opened = nullptr;
    if (lpSubKey && *lpSubKey) {
        // The temporary key asks for KEY_QUERY_VALUE only, so it opens on read-only hives too.
        LSTATUS status = OpenKey(hkey, lpSubKey, KEY_QUERY_VALUE, &opened);
        if (status != ERROR_SUCCESS)
            return fail(status);
        key = opened;
    }
    DWORD type = REG_NONE;
    std::string stored;
    // No buffer is passed, since expansion and termination below may still change the size and
    // type.
    LSTATUS status = QueryValue(key, lpValue ? lpValue : L"", nullptr, type, stored, nullptr, nullptr);
    // Closed before the status is tested, so a failed query does not leak the handle.
    if (opened)
        RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return fail(status);

    std::string bytes = WideFromStore(type, stored);
    DWORD reported = type;
    if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(WCHAR));
        text = ExpandRegistryString(text);
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
        // The type filter below sees the expanded type, so a stored REG_EXPAND_SZ satisfies a
        // request for RRF_RT_REG_SZ.
        reported = REG_SZ;
    }
    // Types outside the switch leave this at 0 and so pass only with RRF_RT_ANY.
    DWORD bit = 0;
    switch (reported) {
        case REG_NONE:
            bit = RRF_RT_REG_NONE;
            break;
        case REG_SZ:
            bit = RRF_RT_REG_SZ;
            break;
        case REG_EXPAND_SZ:
            bit = RRF_RT_REG_EXPAND_SZ;
            break;
        case REG_BINARY:
            bit = RRF_RT_REG_BINARY;
            break;
        case REG_DWORD:
            bit = RRF_RT_REG_DWORD;
            break;
        case REG_MULTI_SZ:
            bit = RRF_RT_REG_MULTI_SZ;
            break;
        case REG_QWORD:
            bit = RRF_RT_REG_QWORD;
            break;
        default:
            break;
    }
    if (allowed != RRF_RT_ANY && !(allowed & bit))
        return fail(ERROR_UNSUPPORTED_TYPE);
    // Binary data passes as a DWORD or QWORD only when it has that size.
    if (reported == REG_BINARY && (allowed == RRF_RT_DWORD || allowed == RRF_RT_QWORD) &&
        bytes.size() != (allowed == RRF_RT_DWORD ? 4u : 8u))
        return fail(ERROR_DATATYPE_MISMATCH);
    // Applies whatever types were allowed, so a caller never gets a number of the wrong width.
    if ((reported == REG_DWORD && bytes.size() != 4) || (reported == REG_QWORD && bytes.size() != 8))
        return fail(ERROR_DATATYPE_MISMATCH);
    // Strings always come back terminated (a multi-string with its final empty string).
    if (IsText(reported)) {
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(WCHAR));
        if (text.empty() || text.back() != L'\0')
            text.push_back(L'\0');
        // A multi-string needs two NULs at its end. "a" plus one NUL gets a second; an empty value
        // gets one from the step above and one here.
        if (reported == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != L'\0'))
            text.push_back(L'\0');
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
    }
    if (pdwType)
        *pdwType = reported;
    status = GiveData(bytes, static_cast<LPBYTE>(pvData), pcbData);
    // A pure size query succeeds and keeps its result. When the buffer is short, `fail` may clear
    // it, but *pcbData still holds the size needed.
    return status == ERROR_SUCCESS ? status : fail(status);
}
