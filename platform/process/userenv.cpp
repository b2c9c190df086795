/*
 * Expands %NAME% variables in a string for the user a token belongs to. With no token, or one of
 * the current effective user, the process's own environment is used. For another user the account
 * is looked up in the password database, the variables that name a user are derived from its name
 * and home directory, and the remaining ones still come from this process. The result reaches the
 * caller's buffer only if it fits whole.
 */
#include <windows.h>
#include <userenv.h>

#include <pwd.h>
#include <unistd.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "process/token.h"
#include "telvar/PathMap.h"
#include "telvar/Utf16.h"

#ifndef ERROR_NO_SUCH_USER
#define ERROR_NO_SUCH_USER 1317L
#endif

namespace {

struct Account {
    std::string name;
    std::string home;
};

std::optional<Account> AccountOf(uid_t uid) {
    std::vector<char> buffer(16384);
    // getpwuid_r makes the strings of this entry point into buffer, which dies with the function,
    // so they are copied into the Account. A return of 0 with found still null means there is no
    // such user.
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::wstring WindowsForm(const std::string& native) {
    std::wstring windows;
    // A home that has no Windows form is used as its native path, so the variable still gets a
    // value.
    if (!Platform::ToWindowsPath(native, windows))
        windows = Platform::Utf8ToWide(native);
    return windows;
}

// The value of a variable that names the user, or none for the others.
std::optional<std::wstring> UserVariable(const Account& account, const std::wstring& name) {
    std::wstring profile = WindowsForm(account.home);
    if (_wcsicmp(name.c_str(), L"USERPROFILE") == 0)
        return profile;
    if (_wcsicmp(name.c_str(), L"APPDATA") == 0)
        return WindowsForm(account.home + "/.config");
    if (_wcsicmp(name.c_str(), L"LOCALAPPDATA") == 0)
        return WindowsForm(account.home + "/.local/share");
    if (_wcsicmp(name.c_str(), L"HOMEDRIVE") == 0)
        return profile.substr(0, 2);
    if (_wcsicmp(name.c_str(), L"HOMEPATH") == 0)
        return profile.size() > 2 ? profile.substr(2) : std::wstring(L"\\");
    if (_wcsicmp(name.c_str(), L"USERNAME") == 0)
        return Platform::Utf8ToWide(account.name);
    return std::nullopt;
}

std::wstring ExpandOne(const std::wstring& text) {
    std::vector<wchar_t> buffer(text.size() + 256);
    for (;;) {
        // The returned count includes the terminator. If it exceeds the buffer, the call is
        // repeated with that size, and looping covers an environment that grows in between.
        DWORD needed =
            ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (needed == 0)
            return text;
        if (needed <= buffer.size())
            return buffer.data();
        buffer.resize(needed);
    }
}

}  // namespace

BOOL WINAPI ExpandEnvironmentStringsForUserW(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest, DWORD dwSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<Account> account;
    if (hToken) {
        uid_t uid = 0;
        if (!Platform::TokenUserId(hToken, uid)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (uid != ::geteuid()) {
            account = AccountOf(uid);
            if (!account) {
                SetLastError(ERROR_NO_SUCH_USER);
                return FALSE;
            }
        }
    }
    std::wstring src(lpSrc), out;
    if (!account) {
        out = ExpandOne(src);
    } else {
        // Token by token, as the process's own expansion reads them: "%NAME%" pairs, text between them.
        for (size_t i = 0; i < src.size();) {
            size_t open = src.find(L'%', i);
            size_t close = open == std::wstring::npos ? std::wstring::npos : src.find(L'%', open + 1);
            // A percent sign without a partner is kept as text. In "%A%B%" the first pair is
            // "%A%"; the scan goes on after it, finds one sign left and copies "B%" unchanged.
            if (close == std::wstring::npos) {
                out += src.substr(i);
                break;
            }
            out += src.substr(i, open - i);
            std::wstring token = src.substr(open, close - open + 1);
            auto value = UserVariable(*account, src.substr(open + 1, close - open - 1));
            out += value ? *value : ExpandOne(token);
            i = close + 1;
        }
    }
    // dwSize counts characters, and the terminator needs one of them.
    if (!lpDest || dwSize < out.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(lpDest, out.c_str(), out.size() + 1);
    return TRUE;
}
