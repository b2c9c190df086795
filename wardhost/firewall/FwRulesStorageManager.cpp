/*
 * Gives a program file the automatic verdict of the first rule in list order that fits it. Folder
 * macros are resolved in the constructor and applied while a list loads, so matching compares
 * plain path text. Loading builds the new list aside and swaps it in under the exclusive lock,
 * while matching holds the shared lock for its whole walk, file reads included. The product name
 * and signer are read from the file itself at each match, with nothing cached here.
 */
#include "wardhost/firewall/FwRulesStorageManager.h"

#include <windows.h>
#include <shlobj.h>
#include <winver.h>
#include <wintrust.h>

#include <cwchar>
#include <mutex>

FwRulesStorageManager::FwRulesStorageManager() {
    wchar_t folder[MAX_PATH] = {};
    if (GetWindowsDirectoryW(folder, MAX_PATH))
        m_macros.emplace_back(L"%WINDOWS%", folder);
    wchar_t programFiles[MAX_PATH] = {};
    // FALSE means the folder is not created. When the lookup fails the macro stays unregistered,
    // and rule paths that use it keep its text unexpanded.
    if (SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE))
        m_macros.emplace_back(L"%ProgramFiles%", programFiles);
}

void FwRulesStorageManager::ExpandMacros(std::wstring& path) const {
    // At most one macro, the first of the registration order that occurs, once.
    for (const auto& [macro, folder] : m_macros) {
        size_t at = path.find(macro);
        if (at != std::wstring::npos) {
            // With C:\Windows registered, "%WINDOWS%\explorer.exe" becomes
            // "C:\Windows\explorer.exe". The search is case-sensitive.
            path.replace(at, macro.size(), folder);
            return;
        }
    }
}

void FwRulesStorageManager::Load(const std::wstring& path) {
    std::vector<Firewall::PredefinedRule> rules;
    Firewall::ParsePredefinedRules(path, rules);
    for (Firewall::PredefinedRule& rule : rules)
        ExpandMacros(rule.appPath);
    // Parsing and expansion are done before the lock, so matching waits only for the swap. The
    // lock is destroyed before the local vector, so the old rules are freed after it is released.
    std::unique_lock<std::shared_mutex> lock(m_rulesLock);
    m_rules.swap(rules);
}

// An empty field of a rule accepts every file. The tests run from the cheap path compare to the
// signature check, and value is left untouched when nothing matches.
bool FwRulesStorageManager::MatchFile(const std::wstring& path, int& value) {
    std::shared_lock<std::shared_mutex> lock(m_rulesLock);
    for (const Firewall::PredefinedRule& rule : m_rules) {
        // The size test keeps the offset from going below zero. For "C:\Windows\explorer.exe" (23
        // characters) and the rule path "\explorer.exe" (13), the caseless compare starts at
        // offset 10.
        if (!rule.appPath.empty() &&
            (path.size() < rule.appPath.size() ||
             _wcsicmp(path.c_str() + path.size() - rule.appPath.size(), rule.appPath.c_str()) != 0))
            continue;
        if (!rule.appName.empty() && !MatchesProductName(path, rule.appName))
            continue;
        if (!rule.signInfo.empty() && !MatchesSigner(path, rule.signInfo))
            continue;
        value = rule.autoValue;
        return true;
    }
    return false;
}

bool FwRulesStorageManager::MatchesProductName(const std::wstring& path, const std::wstring& name) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    // The pointers VerQueryValueW returns point into this buffer, so it must live until the final
    // compare.
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return false;
    DWORD* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        length < sizeof(DWORD))
        return false;
    wchar_t query[128];
    // The string table is named by language, then code page, which are the low and high words of
    // the first translation: 0x04B00409 gives "040904b0".
    std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", *translation & 0xFFFF, *translation >> 16,
                  L"ProductName");
    wchar_t* value = nullptr;
    if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) || !value)
        return false;
    return name == value;
}

bool FwRulesStorageManager::MatchesSigner(const std::wstring& path, const std::wstring& signInfo) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(WINTRUST_FILE_INFO);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(WINTRUST_DATA);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // VERIFY keeps the provider state open so that the signer's certificate can be read from it
    // below. The CLOSE call releases it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    if (WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) != 0)
        return false;
    // A signer whose name cannot be read does not pass: the rule names a signer.
    bool named = false;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert && cert->pCert) {
        DWORD type = CERT_X500_NAME_STR;
        DWORD length = CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
        // The length counts the terminator, so 1 means an empty name.
        if (length > 1) {
            std::vector<wchar_t> buffer(length);
            CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &type, buffer.data(), length);
            const std::wstring subject = buffer.data();
            const size_t at = subject.find(L"CN=");
            named = at != std::wstring::npos && subject.compare(at + 3, signInfo.size(), signInfo) == 0;
        }
    }
    // The provider, signer and cert pointers belong to this state and are invalid after the close;
    // only the copied result is used from here on.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    const bool closed = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == 0;
    return named && closed;
}
